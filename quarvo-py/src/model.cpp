// `QuarvoModel`: the entry point of a Python program. It holds the optional
// data directory and offers the three runs. A run converts its configuration
// once, runs the core in the calling thread with the interpreter lock held
// (the workers of a parallel run never touch Python objects), lets the
// interpreter's signal handlers run between orbits, and moves the core result
// into a new Python object.

#include "classes.hpp"
#include "quarvo/cancel.hpp"

namespace quarvo::py {
namespace {

// A run's cancellation by the interpreter's pending signals. Between orbits,
// and every few milliseconds while a parallel run waits for its workers, the
// run lets the interpreter run its signal handlers (on the calling thread,
// which holds the interpreter lock). A handler that raises, as Ctrl-C's
// KeyboardInterrupt does, cancels the run; its exception is kept and raised
// once the run has returned, whatever the run's outcome.
class SignalCancellation {
 public:
  SignalCancellation() = default;
  SignalCancellation(const SignalCancellation&) = delete;
  SignalCancellation& operator=(const SignalCancellation&) = delete;
  ~SignalCancellation() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  RunCancellation* token() { return &token_; }

  // The run's value; the handler's exception when one was raised.
  template <class T>
  T value_or_raise(Result<T>&& result) {
    if (type_ != nullptr) {
      PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
      throw PythonError{};
    }
    return py::value_or_raise(std::move(result));
  }

 private:
  static bool poll(void* self) noexcept {
    if (PyErr_CheckSignals() == 0) return false;
    auto& c = *static_cast<SignalCancellation*>(self);
    PyErr_Fetch(&c.type_, &c.value_, &c.traceback_);
    return true;
  }

  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  RunCancellation token_{&poll, this};
};

// None: the built-in decks; anything else a path, stored as given.
QuarvoModel model_over(PyObject* data_dir) {
  if (data_dir == nullptr || data_dir == Py_None) return QuarvoModel::with_defaults();
  return QuarvoModel::from_data_dir(to_path(data_dir, "data_dir"));
}

PyQuarvoModel construct_model(PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"data_dir"};
  PyObject* given[1];
  bind_arguments(Signature{"QuarvoModel()", names, 1, 0}, args, kwargs, given);
  return PyQuarvoModel{model_over(given[0])};
}

PyObject* with_defaults(PyObject*, PyObject*) {
  return guard<PyObject*>(nullptr, [] { return wrap(PyQuarvoModel{QuarvoModel::with_defaults()}).release(); });
}

PyObject* from_data_dir(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] {
    PyObject* data_dir = single_argument("from_data_dir()", "data_dir", args, kwargs);
    return wrap(PyQuarvoModel{QuarvoModel::from_data_dir(to_path(data_dir, "data_dir"))}).release();
  });
}

Ref run_diurn(PyQuarvoModel& self, PyObject* args, PyObject* kwargs) {
  const auto& cfg = instance_of<PyDiurnConfig>(single_argument("run_diurn()", "cfg", args, kwargs), "cfg");
  // The converted configuration lives only as long as the core run.
  SignalCancellation signals;
  DiurnOutput output = signals.value_or_raise(self.model.run_diurn(to_core_config(cfg), signals.token()));
  warn_pool_size();
  warn_rafday(output.diagnostics.rafday_warnings);
  return wrap(PyDiurnOutput{std::move(output)});
}

Ref run_diurn_no2_constrained(PyQuarvoModel& self, PyObject* args, PyObject* kwargs) {
  const auto& cfg = instance_of<PyNo2ConstrainedDiurnConfig>(
      single_argument("run_diurn_no2_constrained()", "cfg", args, kwargs), "cfg");
  SignalCancellation signals;
  No2ConstrainedDiurnOutput result =
      signals.value_or_raise(self.model.run_diurn_no2_constrained(to_core_config(cfg), signals.token()));
  warn_pool_size();
  // Only the final run's warnings: the earlier runs of the iteration are corrections.
  warn_rafday(result.output.diagnostics.rafday_warnings);
  return wrap(PyNo2ConstrainedDiurnOutput{std::move(result)});
}

Ref run_ctm(PyQuarvoModel& self, PyObject* args, PyObject* kwargs) {
  const auto& cfg = instance_of<PyCtmConfig>(single_argument("run_ctm()", "cfg", args, kwargs), "cfg");
  CtmConfig core = cfg.record;
  SignalCancellation signals;
  CtmOutput output = signals.value_or_raise(self.model.run_ctm(core, signals.token()));
  // Boxes with failed chemistry steps, as a DIURN run warns of its boxes.
  warn_rafday(output.diagnostics.rafday_warnings);
  return wrap(PyCtmOutput{std::move(output)});
}

std::string model_repr(PyQuarvoModel&) { return "QuarvoModel()"; }

}  // namespace

ClassDescription PyQuarvoModel::description() {
  using T = PyQuarvoModel;
  ClassDescription d = describe<T>("QuarvoModel");
  d.signature = "QuarvoModel(data_dir=None)";
  d.construct = &construct_slot<T, &construct_model>;
  d.methods = {
      PyMethodDef{"with_defaults", &with_defaults, METH_NOARGS | METH_STATIC, "with_defaults()"},
      PyMethodDef{"from_data_dir", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&from_data_dir)),
                  METH_VARARGS | METH_KEYWORDS | METH_STATIC, "from_data_dir(data_dir)"},
      method_with_arguments<T, &run_diurn>("run_diurn", "run_diurn($self, cfg)"),
      method_with_arguments<T, &run_diurn_no2_constrained>("run_diurn_no2_constrained",
                                                           "run_diurn_no2_constrained($self, cfg)"),
      method_with_arguments<T, &run_ctm>("run_ctm", "run_ctm($self, cfg)"),
  };
  d.repr = &repr_slot<T, &model_repr>;
  return d;
}

}  // namespace quarvo::py
