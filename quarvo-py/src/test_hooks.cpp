#include "test_hooks.hpp"

#include <stdexcept>
#include <string_view>

#include "classes.hpp"

namespace quarvo::py {
namespace {

// _force_failure(kind, message): a failure inside a guarded call. kind
// "internal" is a broken invariant, "error" an error value over a cause,
// "exception" any other C++ exception.
PyObject* force_failure(PyObject*, PyObject* args) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* kind = nullptr;
    const char* message = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &kind, &message)) throw PythonError{};
    const std::string_view k(kind);
    if (k == "internal") internal_failure(message);
    if (k == "error") (void)value_or_raise(Result<int>(fail(Error(message, Error("the cause underneath")))));
    throw std::runtime_error(message);
  });
}

// _warn_rafday(texts): the warning step of a run, for a list of str.
PyObject* warn_rafday_hook(PyObject*, PyObject* texts) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    std::vector<std::string> warnings;
    const Py_ssize_t n = PyList_Size(texts);
    if (n < 0) throw PythonError{};
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref bytes = check(PyUnicode_AsUTF8String(PyList_GetItem(texts, i)));
      warnings.emplace_back(PyBytes_AsString(bytes.get()));
    }
    warn_rafday(warnings);
    Py_RETURN_NONE;
  });
}

// Synthetic records whose every number tells where it sits: for box b (from
// 0), field k of `implicit` is (b + 1) * 1000 + k, of `long_lived` that plus
// 0.5, of `jvalues` that plus 0.25; species k at step t of series b is
// (b + 1) * 1000 + k + t / 100. Step t lies 1800 t seconds after noon.
BoxSnapshot synthetic_box(std::size_t b) {
  BoxSnapshot box;
  box.box_index = b;
  box.altitude_km = 20.0 + 2.0 * static_cast<double>(b);
  box.pressure_mb = 100.0 / static_cast<double>(b + 1);
  box.temperature_k = 200.25 + static_cast<double>(b);
  box.air_density_cm3 = 1e17 * static_cast<double>(b + 1);
  const double base = static_cast<double>((b + 1) * 1000);
  for (std::size_t k = 0; k < kSpecies; ++k) box.implicit[static_cast<Sp>(k)] = base + static_cast<double>(k);
  for (std::size_t k = 0; k < kFamilies; ++k) box.long_lived.at(k) = base + static_cast<double>(k) + 0.5;
  for (std::size_t j = 0; j < kJValues; ++j) box.jvalues[static_cast<Jv>(j)] = base + static_cast<double>(j) + 0.25;
  return box;
}

DiurnBoxTimeSeries synthetic_series(std::size_t b, std::size_t n_steps) {
  DiurnBoxTimeSeries series{.box_index = b,
                            .altitude_km = 20.0 + 2.0 * static_cast<double>(b),
                            .pressure_mb = 100.0 / static_cast<double>(b + 1),
                            .steps = {}};
  series.steps.resize(n_steps);
  for (std::size_t t = 0; t < n_steps; ++t) {
    DiurnTimeStep& step = series.steps[t];
    step.elapsed_seconds = 1800.0 * static_cast<double>(t);
    const std::size_t minutes = (720 + 30 * t) % 1440;
    step.time_hhmm = static_cast<std::int32_t>(minutes / 60 * 100 + minutes % 60);
    for (std::size_t k = 0; k < kSpecies; ++k) {
      step.implicit[static_cast<Sp>(k)] = static_cast<double>((b + 1) * 1000 + k) + static_cast<double>(t) / 100.0;
    }
  }
  return series;
}

Diagnostics synthetic_diagnostics() {
  return Diagnostics{.raxloop = 1234.0,
                     .radcount = 56.5,
                     .newraf_nonconvergence_count = 3,
                     .rafday_nonconvergence_count = 2,
                     .rafday_warnings = {"box 1: no convergence", "box 2: no convergence"},
                     .rafday_max_final_relative_correction = 0.125,
                     .rafday_max_correction_iterations = 7};
}

DiurnOutput synthetic_diurn(std::size_t n_boxes, std::size_t n_steps) {
  DiurnOutput out;
  for (std::size_t b = 0; b < n_boxes; ++b) {
    out.boxes.push_back(synthetic_box(b));
    out.time_series.push_back(synthetic_series(b, n_steps));
  }
  out.diagnostics = synthetic_diagnostics();
  return out;
}

// _synthetic_output(kind, n_boxes, n_steps): a new DiurnOutput ("diurn"),
// CtmOutput ("ctm") or No2ConstrainedDiurnOutput ("no2", NOy scale
// 1 + b / 10 and NO2 1e9 (b + 1) per box) of synthetic records.
PyObject* synthetic_output(PyObject*, PyObject* args) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* kind = nullptr;
    Py_ssize_t n_boxes = 0, n_steps = 0;
    if (!PyArg_ParseTuple(args, "snn", &kind, &n_boxes, &n_steps)) throw PythonError{};
    if (n_boxes < 0 || n_steps < 0) raise(PyExc_ValueError, "negative size");
    const auto boxes = static_cast<std::size_t>(n_boxes), steps = static_cast<std::size_t>(n_steps);
    const std::string_view k(kind);
    if (k == "diurn") return wrap(PyDiurnOutput{synthetic_diurn(boxes, steps)}).release();
    if (k == "ctm") {
      CtmOutput out{.boxes = std::move(synthetic_diurn(boxes, 0).boxes), .diagnostics = synthetic_diagnostics()};
      return wrap(PyCtmOutput{std::move(out)}).release();
    }
    if (k == "no2") {
      No2ConstrainedDiurnOutput out{.output = synthetic_diurn(boxes, steps), .noy_scale = {}, .modeled_no2_cm3 = {}};
      for (std::size_t b = 0; b < boxes; ++b) {
        out.noy_scale.push_back(1.0 + static_cast<double>(b) / 10.0);
        out.modeled_no2_cm3.push_back(1e9 * static_cast<double>(b + 1));
      }
      return wrap(PyNo2ConstrainedDiurnOutput{std::move(out)}).release();
    }
    raise(PyExc_ValueError, "unknown kind");
  });
}

// _core_config(cfg): the core DIURN record a run converts a DiurnConfig or the
// `diurn` of a No2ConstrainedDiurnConfig into, as a dict of the fields the
// conversion maps rather than copies: "o3_kind" ("mixing_ratio",
// "number_density" or None without an atmosphere), "integration_days" (signed)
// and "parallel_boxes". An unknown ozone kind raises the conversion's ValueError.
PyObject* core_config(PyObject*, PyObject* cfg) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const DiurnConfig core = PyObject_TypeCheck(cfg, type_of<PyNo2ConstrainedDiurnConfig>())
                                 ? to_core_config(value_of<PyNo2ConstrainedDiurnConfig>(cfg)).diurn
                                 : to_core_config(instance_of<PyDiurnConfig>(cfg, "cfg"));
    Ref kind = Ref::borrow(Py_None);
    if (core.atmosphere) {
      kind = to_python(core.atmosphere->o3_kind == O3Kind::MixingRatio ? std::string_view("mixing_ratio")
                                                                       : std::string_view("number_density"));
    }
    Ref dict = check(PyDict_New());
    check_status(PyDict_SetItemString(dict.get(), "o3_kind", kind.get()));
    check_status(PyDict_SetItemString(dict.get(), "integration_days", to_python(core.integration_days).get()));
    check_status(PyDict_SetItemString(dict.get(), "parallel_boxes", to_python(core.parallel_boxes).get()));
    return dict.release();
  });
}

}  // namespace

PyMethodDef kTestHooks[] = {
    {"_core_config", &core_config, METH_O, nullptr},
    {"_force_failure", &force_failure, METH_VARARGS, nullptr},
    {"_warn_rafday", &warn_rafday_hook, METH_O, nullptr},
    {"_synthetic_output", &synthetic_output, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace quarvo::py
