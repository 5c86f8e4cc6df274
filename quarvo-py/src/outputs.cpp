/*
 * Python classes over the three run outputs, built from shared templates because DIURN and CTM
 * outputs both hold `boxes` of BoxSnapshot. Attribute getters and methods copy numbers out of the
 * record into fresh vectors, which float64_array or int32_array turn into NumPy arrays, so each
 * access yields a new array. Methods that take a name resolve it with resolve_name. They then
 * either read that index from every box's snapshot or, for CTM profiles and DIURN grids, ask the
 * core record through a selector. The NO2-constrained output only exposes its record's fields and
 * a repr.
 */
#include <type_traits>

#include "classes.hpp"
#include "quarvo/format.hpp"

namespace quarvo::py {
namespace {

// ---------------------------------------------------------------------------
// Arrays shared by DiurnOutput and CtmOutput (both hold `boxes`)

// One coordinate per box, in box order.
template <class T, double BoxSnapshot::*Field>
Ref box_coordinate(T& self, void*) {
  // Field points to one double member of BoxSnapshot, so one template serves all four coordinates;
  // the array has one entry per box and is empty for a run with no boxes.
  const auto& boxes = self.record.boxes;
  std::vector<double> values;
  values.reserve(boxes.size());
  for (const auto& box : boxes) values.push_back(box.*Field);
  return float64_array(std::move(values));
}

template <class T, double BoxSnapshot::*Field>
PyGetSetDef coordinate(const char* name) {
  return attribute<T, &box_coordinate<T, Field>>(name);
}

// Field k of one part of every box's snapshot, in box order.
template <class Part>
std::vector<double> per_box(const std::vector<BoxSnapshot>& boxes, Part BoxSnapshot::*part, std::size_t k) {
  std::vector<double> values;
  values.reserve(boxes.size());
  // k comes from the vocabulary lookup, so position k of the part is taken to be the k-th name of
  // its tuple; at() throws std::out_of_range if the part is shorter.
  for (const auto& box : boxes) values.push_back((box.*part).at(k));
  return values;
}

// The index of the name that the caller passed as the one argument `parameter`.
std::size_t name_argument(const Vocabulary& vocabulary, const char* function, const char* parameter, PyObject* args,
                          PyObject* kwargs) {
  // `function` names the call in binding errors, while `parameter` is both the keyword accepted
  // and the name shown in resolve_name's TypeError.
  return resolve_name(vocabulary, single_argument(function, parameter, args, kwargs), parameter);
}

template <class T>
Ref species_profile(T& self, PyObject* args, PyObject* kwargs) {
  const std::size_t k = name_argument(kImplicitVocabulary, "species_profile()", "species_name", args, kwargs);
  // Chosen at compile time: a CTM output asks its record for the profile, while a DIURN output
  // reads the implicit field of each box snapshot directly.
  if constexpr (std::is_same_v<T, PyCtmOutput>) {
    return float64_array(self.record.species_profile(species_selector(k)));
  } else {
    return float64_array(per_box(self.record.boxes, &BoxSnapshot::implicit, k));
  }
}

template <class T>
Ref long_lived_profile(T& self, PyObject* args, PyObject* kwargs) {
  const std::size_t k = name_argument(kLongLivedVocabulary, "long_lived_profile()", "species_name", args, kwargs);
  // Both output kinds read long-lived values straight from the snapshots; there is no CTM-specific
  // path here.
  return float64_array(per_box(self.record.boxes, &BoxSnapshot::long_lived, k));
}

template <class T>
Ref jvalue_profile(T& self, PyObject* args, PyObject* kwargs) {
  const std::size_t j = name_argument(kJValueVocabulary, "jvalue_profile()", "jvalue_name", args, kwargs);
  if constexpr (std::is_same_v<T, PyCtmOutput>) {
    return float64_array(self.record.jvalue_profile(jvalue_selector(j)));
  } else {
    return float64_array(per_box(self.record.boxes, &BoxSnapshot::jvalues, j));
  }
}

// The grid's storage becomes the array's buffer as it is.
Ref grid_array(Grid2 grid) { return float64_array(std::move(grid.values), grid.rows, grid.cols); }

// ---------------------------------------------------------------------------
// DiurnOutput

// The steps of the first time series: every series of a run shares its time grid.
const std::vector<DiurnTimeStep>* shared_steps(const DiurnOutput& output) {
  return output.time_series.empty() ? nullptr : &output.time_series.front().steps;
}

Ref elapsed_seconds(PyDiurnOutput& self, void*) {
  std::vector<double> values;
  // With no time series, both time arrays come out empty rather than raising.
  if (const auto* steps = shared_steps(self.record)) {
    values.reserve(steps->size());
    for (const auto& step : *steps) values.push_back(step.elapsed_seconds);
  }
  return float64_array(std::move(values));
}

Ref time_hhmm(PyDiurnOutput& self, void*) {
  std::vector<std::int32_t> values;
  if (const auto* steps = shared_steps(self.record)) {
    values.reserve(steps->size());
    // Times are kept as integers in hour-minute form, so 13:30 is the value 1330.
    for (const auto& step : *steps) values.push_back(step.time_hhmm);
  }
  return int32_array(std::move(values));
}

Ref species_grid(PyDiurnOutput& self, PyObject* args, PyObject* kwargs) {
  const std::size_t k = name_argument(kImplicitVocabulary, "species_grid()", "species_name", args, kwargs);
  // The core builds the grid, and its values move into the array unchanged with shape rows by
  // columns, so the array's layout is the grid's.
  return grid_array(self.record.species_grid(species_selector(k)));
}

Ref jvalue_grid(PyDiurnOutput& self, PyObject* args, PyObject* kwargs) {
  const std::size_t j = name_argument(kJValueVocabulary, "jvalue_grid()", "jvalue_name", args, kwargs);
  return grid_array(self.record.jvalue_grid(jvalue_selector(j)));
}

template <class T>
std::size_t box_count(T& self) {
  return self.record.boxes.size();
}

std::string diurn_output_repr(PyDiurnOutput& self) {
  return fmt("DiurnOutput({} boxes, {} time series)", self.record.boxes.size(), self.record.time_series.size());
}

std::string ctm_output_repr(PyCtmOutput& self) { return fmt("CtmOutput({} boxes)", self.record.boxes.size()); }

std::string no2_output_repr(PyNo2ConstrainedDiurnOutput& self) {
  // Counts boxes by the NOy scale list, one entry per box: three scales print as
  // "No2ConstrainedDiurnOutput(3 boxes)".
  return fmt("No2ConstrainedDiurnOutput({} boxes)", self.record.noy_scale.size());
}

// The four coordinate arrays, in attribute order.
template <class T>
void add_coordinates(ClassDescription& d) {
  // Appended after the member attributes, so these four follow boxes, time_series and diagnostics
  // in the class's attribute list.
  d.getset.push_back(coordinate<T, &BoxSnapshot::altitude_km>("altitude_km"));
  d.getset.push_back(coordinate<T, &BoxSnapshot::pressure_mb>("pressure_mb"));
  d.getset.push_back(coordinate<T, &BoxSnapshot::temperature_k>("temperature_k"));
  d.getset.push_back(coordinate<T, &BoxSnapshot::air_density_cm3>("air_density_cm3"));
}

}  // namespace

// Copies the record into a new Python DiurnOutput.
Ref to_python(const DiurnOutput& record) { return wrap(PyDiurnOutput{record}); }

ClassDescription PyDiurnOutput::description() {
  using T = PyDiurnOutput;
  ClassDescription d = describe<T>("DiurnOutput");
  d.getset = {
      member<T, &DiurnOutput::boxes>("boxes"),
      member<T, &DiurnOutput::time_series>("time_series"),
      member<T, &DiurnOutput::diagnostics>("diagnostics"),
  };
  add_coordinates<T>(d);
  d.getset.push_back(attribute<T, &elapsed_seconds>("elapsed_seconds"));
  d.getset.push_back(attribute<T, &time_hhmm>("time_hhmm"));
  d.methods = {
      method_with_arguments<T, &species_profile<T>>("species_profile", "species_profile($self, species_name)"),
      method_with_arguments<T, &long_lived_profile<T>>("long_lived_profile", "long_lived_profile($self, species_name)"),
      method_with_arguments<T, &jvalue_profile<T>>("jvalue_profile", "jvalue_profile($self, jvalue_name)"),
      method_with_arguments<T, &species_grid>("species_grid", "species_grid($self, species_name)"),
      method_with_arguments<T, &jvalue_grid>("jvalue_grid", "jvalue_grid($self, jvalue_name)"),
  };
  d.repr = &repr_slot<T, &diurn_output_repr>;
  // len() gives the number of boxes, not the number of time series or steps.
  d.length = &length_slot<T, &box_count<T>>;
  return d;
}

ClassDescription PyCtmOutput::description() {
  using T = PyCtmOutput;
  ClassDescription d = describe<T>("CtmOutput");
  d.getset = {
      member<T, &CtmOutput::boxes>("boxes"),
      member<T, &CtmOutput::diagnostics>("diagnostics"),
  };
  add_coordinates<T>(d);
  // A CTM output has no time axis, so unlike DiurnOutput it gets no elapsed_seconds, no time_hhmm
  // and no grid methods.
  d.methods = {
      method_with_arguments<T, &species_profile<T>>("species_profile", "species_profile($self, species_name)"),
      method_with_arguments<T, &long_lived_profile<T>>("long_lived_profile", "long_lived_profile($self, species_name)"),
      method_with_arguments<T, &jvalue_profile<T>>("jvalue_profile", "jvalue_profile($self, jvalue_name)"),
  };
  d.repr = &repr_slot<T, &ctm_output_repr>;
  d.length = &length_slot<T, &box_count<T>>;
  return d;
}

ClassDescription PyNo2ConstrainedDiurnOutput::description() {
  using T = PyNo2ConstrainedDiurnOutput;
  ClassDescription d = describe<T>("No2ConstrainedDiurnOutput");
  d.getset = {
      member<T, &No2ConstrainedDiurnOutput::output>("output"),
      member<T, &No2ConstrainedDiurnOutput::noy_scale>("noy_scale"),
      member<T, &No2ConstrainedDiurnOutput::modeled_no2_cm3>("modeled_no2_cm3"),
  };
  // Only a repr: no length slot is set here, and the per-box results are reached through `output`.
  d.repr = &repr_slot<T, &no2_output_repr>;
  return d;
}

}  // namespace quarvo::py
