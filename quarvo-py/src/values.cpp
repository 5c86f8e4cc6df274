/*
 * Builds the Python class descriptions for three value classes, each holding a fixed-size array of
 * doubles, and converts records into Python objects. Each field becomes a getset attribute whose
 * closure pointer carries the field's index, so one getter template serves every field of every
 * class. All three classes get `to_dict` and a repr; only LongLivedMixingRatios also gets a setter
 * and a constructor. The `*_field_by_name` functions find a field by its position in the class's
 * name tuple.
 */
#include <cstdint>
#include <utility>

#include "classes.hpp"
#include "quarvo/format.hpp"

namespace quarvo::py {
namespace {

// Field k of a record travels as the attribute's data.
void* closure_of(std::size_t k) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(k)); }
// Reverses closure_of: the index lives in the pointer's bits and is never dereferenced, so field 3
// travels as the address 3.
std::size_t index_of(void* data) { return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(data)); }

template <class T>
double get_field(T& self, void* data) {
  // `as_const` selects the const `at()`, so a read cannot modify the record, and an index past the
  // record's size throws instead of reading outside it.
  return std::as_const(self.record).at(index_of(data));
}

void set_long_lived(PyLongLivedMixingRatios& self, PyObject* value, const char* name, void* data) {
  // Converted first: a refused value leaves the field as it was.
  const double converted = to_f64(value, name);
  self.record.at(index_of(data)) = converted;
}

template <class T>
Ref to_dict(T& self, std::span<const char* const> names) {
  // Keys go in as name-tuple order, so `names[k]` pairs with field k; each value is a fresh Python
  // float from to_python.
  Ref dict = check(PyDict_New());
  for (std::size_t k = 0; k < names.size(); ++k) {
    check_status(PyDict_SetItemString(dict.get(), names[k], to_python(std::as_const(self.record).at(k)).get()));
  }
  return dict;
}

template <class Record>
std::optional<double> field_by_name(const Record& record, std::span<const char* const> names, std::string_view name) {
  // An unknown name yields no index and so an empty optional, never an error.
  if (auto k = index_of_name(names, name)) return record.at(*k);
  return std::nullopt;
}

// The description shared by the three classes: one attribute per name, in
// tuple order, read-only unless `Set` is given, and `to_dict`.
template <class T, auto ToDict, auto Set = nullptr>
ClassDescription value_class(const char* python_name, std::span<const char* const> names) {
  ClassDescription d = describe<T>(python_name);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Every attribute shares get_field and the same Set; only the closure, holding k, tells them
    // apart.
    d.getset.push_back(attribute<T, &get_field<T>, Set>(names[k], closure_of(k)));
  }
  d.methods.push_back(method_noargs<T, ToDict>("to_dict", "to_dict($self)"));
  return d;
}

// Named wrappers so each `to_dict` can be passed as a non-type template argument to method_noargs.
Ref implicit_to_dict(PyImplicitSpecies& self) { return to_dict(self, IMPLICIT_SPECIES_NAMES); }
Ref jvalues_to_dict(PyJValues& self) { return to_dict(self, JVALUE_NAMES); }
Ref long_lived_to_dict(PyLongLivedMixingRatios& self) { return to_dict(self, LONG_LIVED_NAMES); }

std::string implicit_repr(PyImplicitSpecies& self) {
  const auto& r = self.record;
  return fmt("ImplicitSpecies(o3={:.3e}, oh={:.3e}, no={:.3e}, no2={:.3e})", r.o3, r.oh, r.no, r.no2);
}

std::string jvalues_repr(PyJValues& self) {
  const auto& r = self.record;
  return fmt("JValues(no2={:.3e}, o3={:.3e}, no={:.3e})", r.no2, r.o3, r.no);
}

std::string long_lived_repr(PyLongLivedMixingRatios& self) {
  const auto& r = self.record;
  return fmt("LongLivedMixingRatios(o3={:.3e}, n2o={:.3e}, ch4={:.3e})", r.o3, r.n2o, r.ch4);
}

// Keyword-only: every field may be given by name; the rest keep the record's defaults.
PyLongLivedMixingRatios construct_long_lived(PyObject* args, PyObject* kwargs) {
  static const Signature signature{"LongLivedMixingRatios()", LONG_LIVED_NAMES, 0, 0};
  // bind_arguments fills one slot per LONG_LIVED_NAMES entry; a slot left null means that keyword
  // was not given.
  std::array<PyObject*, kFamilies> given{};
  bind_arguments(signature, args, kwargs, given);
  PyLongLivedMixingRatios made{};
  for (std::size_t k = 0; k < kFamilies; ++k) {
    // to_f64 receives the field's name along with the value; any slot that was not given keeps the
    // value from `made{}`.
    if (given[k] != nullptr) made.record.at(k) = to_f64(given[k], LONG_LIVED_NAMES[k]);
  }
  return made;
}

}  // namespace

std::optional<double> implicit_field_by_name(const ImplicitSpecies& record, std::string_view name) {
  // Each wrapper binds one record type to its own name tuple, so positions and names stay in step.
  return field_by_name(record, IMPLICIT_SPECIES_NAMES, name);
}
std::optional<double> jvalue_field_by_name(const JValues& record, std::string_view name) {
  return field_by_name(record, JVALUE_NAMES, name);
}
std::optional<double> long_lived_field_by_name(const LongLivedMixingRatios& record, std::string_view name) {
  return field_by_name(record, LONG_LIVED_NAMES, name);
}

// The record is copied into the wrapper by value, so later changes to the caller's record do not
// reach the Python object.
Ref to_python(const ImplicitSpecies& record) { return wrap(PyImplicitSpecies{record}); }
Ref to_python(const JValues& record) { return wrap(PyJValues{record}); }
Ref to_python(const LongLivedMixingRatios& record) { return wrap(PyLongLivedMixingRatios{record}); }

ClassDescription PyImplicitSpecies::description() {
  ClassDescription d = value_class<PyImplicitSpecies, &implicit_to_dict>("ImplicitSpecies", IMPLICIT_SPECIES_NAMES);
  d.repr = &repr_slot<PyImplicitSpecies, &implicit_repr>;
  return d;
}

ClassDescription PyJValues::description() {
  ClassDescription d = value_class<PyJValues, &jvalues_to_dict>("JValues", JVALUE_NAMES);
  d.repr = &repr_slot<PyJValues, &jvalues_repr>;
  return d;
}

ClassDescription PyLongLivedMixingRatios::description() {
  ClassDescription d = value_class<PyLongLivedMixingRatios, &long_lived_to_dict, &set_long_lived>(
      "LongLivedMixingRatios", LONG_LIVED_NAMES);
  d.signature =
      "LongLivedMixingRatios(*, o3=5.0e-6, n2o=300.0e-9, noy=10.0e-9, ch4=1.7e-6, co=50.0e-9, clx=3.0e-9, "
      "cf2cl2=500.0e-12, cfcl3=250.0e-12, ccl4=90.0e-12, ch3cl=550.0e-12, ch3ccl3=20.0e-12, h2=500.0e-9, "
      "h2o=5.0e-6, nh3=0.0, c5h8=0.0, brx=20.0e-12, ch3br=10.0e-12, ocs=500.0e-12, iodx=1.0e-12)";
  // Only this class gets a construct slot; the other two are created from C++ through to_python.
  d.construct = &construct_slot<PyLongLivedMixingRatios, &construct_long_lived>;
  d.repr = &repr_slot<PyLongLivedMixingRatios, &long_lived_repr>;
  return d;
}

}  // namespace quarvo::py
