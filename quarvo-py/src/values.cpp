#include "values.hpp"

#include <cstdint>

#include "quarvo/format.hpp"

namespace quarvo::py {
namespace {

// Field k of a record travels as the getset closure.
void* closure_of(std::size_t k) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(k)); }
std::size_t index_of(void* closure) { return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure)); }

template <class T>
double get_field(T& self, void* closure) {
  return self.record[index_of(closure)];
}

template <class T>
void set_field(T& self, PyObject* value, void* closure) {
  self.record[index_of(closure)] = to_f64(value, "v");
}

template <class T>
Ref to_dict(T& self, std::span<const char* const> names) {
  Ref dict = check(PyDict_New());
  for (std::size_t k = 0; k < names.size(); ++k) {
    check_status(PyDict_SetItemString(dict.get(), names[k], to_python(self.record[k]).get()));
  }
  return dict;
}

template <class T>
std::optional<double> field_by_name(const T& record, std::span<const char* const> names, std::string_view name) {
  if (auto k = index_of_name(names, name)) return record[*k];
  return std::nullopt;
}

// The description shared by the three classes: one attribute per name, in
// tuple order, read-only unless `writable`, and `to_dict`.
template <class T, auto ToDict>
ClassDescription value_class(const char* python_name, std::span<const char* const> names, bool writable,
                             const char* to_dict_doc) {
  ClassDescription d = describe<T>(python_name);
  for (std::size_t k = 0; k < names.size(); ++k) {
    d.getset.push_back(writable ? attribute<T, &get_field<T>, &set_field<T>>(names[k], nullptr, closure_of(k))
                                : attribute<T, &get_field<T>>(names[k], nullptr, closure_of(k)));
  }
  d.methods.push_back(method_noargs<T, ToDict>("to_dict", to_dict_doc));
  return d;
}

Ref implicit_to_dict(PyImplicitSpecies& self) { return to_dict(self, IMPLICIT_SPECIES_NAMES); }
Ref jvalues_to_dict(PyJValues& self) { return to_dict(self, JVALUE_NAMES); }
Ref long_lived_to_dict(PyLongLivedMixingRatios& self) { return to_dict(self, LONG_LIVED_NAMES); }

std::string implicit_repr(PyImplicitSpecies& self) {
  const auto& r = self.record;
  return fmt("ImplicitSpecies(o3={:.3e}, oh={:.3e}, no={:.3e}, no2={:.3e})", r[idx(Sp::o3)], r[idx(Sp::oh)],
             r[idx(Sp::no)], r[idx(Sp::no2)]);
}

std::string jvalues_repr(PyJValues& self) {
  const auto& r = self.record;
  return fmt("JValues(no2={:.3e}, o3={:.3e}, no={:.3e})", r[idx(Jv::no2)], r[idx(Jv::o3)], r[idx(Jv::no)]);
}

std::string long_lived_repr(PyLongLivedMixingRatios& self) {
  const auto& r = self.record;
  return fmt("LongLivedMixingRatios(o3={:.3e}, n2o={:.3e}, ch4={:.3e})", r[idx(Ll::o3)], r[idx(Ll::n2o)],
             r[idx(Ll::ch4)]);
}

// Keyword-only: every field may be given by name; the rest keep their defaults.
PyLongLivedMixingRatios construct_long_lived(PyObject* args, PyObject* kwargs) {
  static const Signature signature{"LongLivedMixingRatios()", LONG_LIVED_NAMES, 0, 0};
  std::array<PyObject*, kFamilies> given{};
  bind_arguments(signature, args, kwargs, given);
  PyLongLivedMixingRatios made{default_long_lived()};
  for (std::size_t k = 0; k < kFamilies; ++k) {
    if (given[k] != nullptr) made.record[k] = to_f64(given[k], LONG_LIVED_NAMES[k]);
  }
  return made;
}

}  // namespace

std::optional<double> implicit_field_by_name(const ImplicitSpeciesRecord& record, std::string_view name) {
  return field_by_name(record, IMPLICIT_SPECIES_NAMES, name);
}
std::optional<double> jvalue_field_by_name(const JValuesRecord& record, std::string_view name) {
  return field_by_name(record, JVALUE_NAMES, name);
}
std::optional<double> long_lived_field_by_name(const LongLivedRecord& record, std::string_view name) {
  return field_by_name(record, LONG_LIVED_NAMES, name);
}

LongLivedRecord default_long_lived() {
  LongLivedRecord r{};
  r[idx(Ll::o3)] = 5.0e-6;
  r[idx(Ll::n2o)] = 300.0e-9;
  r[idx(Ll::noy)] = 10.0e-9;
  r[idx(Ll::ch4)] = 1.7e-6;
  r[idx(Ll::co)] = 50.0e-9;
  r[idx(Ll::clx)] = 3.0e-9;
  r[idx(Ll::cf2cl2)] = 500.0e-12;
  r[idx(Ll::cfcl3)] = 250.0e-12;
  r[idx(Ll::ccl4)] = 90.0e-12;
  r[idx(Ll::ch3cl)] = 550.0e-12;
  r[idx(Ll::ch3ccl3)] = 20.0e-12;
  r[idx(Ll::h2)] = 500.0e-9;
  r[idx(Ll::h2o)] = 5.0e-6;
  r[idx(Ll::nh3)] = 0.0;
  r[idx(Ll::c5h8)] = 0.0;
  r[idx(Ll::brx)] = 20.0e-12;
  r[idx(Ll::ch3br)] = 10.0e-12;
  r[idx(Ll::ocs)] = 500.0e-12;
  r[idx(Ll::iodx)] = 1.0e-12;
  return r;
}

ClassDescription PyImplicitSpecies::description() {
  ClassDescription d = value_class<PyImplicitSpecies, &implicit_to_dict>(
      "ImplicitSpecies", IMPLICIT_SPECIES_NAMES, false,
      "to_dict($self)\n--\n\nReturn all 40 species as a ``{name: value}`` dict (cm\u207b\u00b3).");
  d.repr = &repr_slot<PyImplicitSpecies, &implicit_repr>;
  return d;
}

ClassDescription PyJValues::description() {
  ClassDescription d = value_class<PyJValues, &jvalues_to_dict>(
      "JValues", JVALUE_NAMES, false,
      "to_dict($self)\n--\n\nReturn all 52 J-values as a ``{name: value}`` dict (s\u207b\u00b9).");
  d.repr = &repr_slot<PyJValues, &jvalues_repr>;
  return d;
}

ClassDescription PyLongLivedMixingRatios::description() {
  ClassDescription d = value_class<PyLongLivedMixingRatios, &long_lived_to_dict>(
      "LongLivedMixingRatios", LONG_LIVED_NAMES, true,
      "to_dict($self)\n--\n\nReturn all 19 species as a ``{name: value}`` dict (dimensionless mixing ratios).");
  d.doc =
      "LongLivedMixingRatios(*, o3=5.0e-6, n2o=300.0e-9, noy=10.0e-9, ch4=1.7e-6, co=50.0e-9, clx=3.0e-9, "
      "cf2cl2=500.0e-12, cfcl3=250.0e-12, ccl4=90.0e-12, ch3cl=550.0e-12, ch3ccl3=20.0e-12, h2=500.0e-9, "
      "h2o=5.0e-6, nh3=0.0, c5h8=0.0, brx=20.0e-12, ch3br=10.0e-12, ocs=500.0e-12, iodx=1.0e-12)\n--\n\n";
  d.construct = &construct_slot<PyLongLivedMixingRatios, &construct_long_lived>;
  d.repr = &repr_slot<PyLongLivedMixingRatios, &long_lived_repr>;
  return d;
}

}  // namespace quarvo::py
