#pragma once
// The binding classes of the module. Each holds one core record by value; a
// Python object of one class never refers to another Python object, so every
// read of a nested record or list builds new Python objects from copies.
//
// Adding a class: declare a struct here with the record and a static
// `description()`, define the description in the .cpp of its group (one line
// per attribute with `member<>`, one per method with its text signature), add
// a `to_python` for its record when other classes hand it out, list
// `type_of<PyName>` in the module's class table at its registration position,
// and document the class and its members in the type stubs, from which the
// build takes their docstrings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding.hpp"
#include "names.hpp"
#include "quarvo/runs/config.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/results.hpp"

namespace quarvo::py {

// ---------------------------------------------------------------------------
// Configuration classes. They check nothing but the type of each value; the
// core validates a configuration when a run starts.

struct PyDiurnBoxSpec {
  DiurnBoxSpec record{};
  static ClassDescription description();
};

// The ozone kind is any text here; only the conversion for a run interprets it.
struct PyCustomAtmosphereProfile {
  CustomAtmosphereProfile record{};  // its o3_kind is set by the conversion
  std::string o3_kind = "mixing_ratio";
  static ClassDescription description();
};

// `record.atmosphere`, when present, has its ozone kind in `atmosphere_o3_kind`;
// `record.integration_days` holds the unsigned Python value bit for bit.
struct PyDiurnConfig {
  DiurnConfig record{};
  std::string atmosphere_o3_kind{};
  static ClassDescription description();
};

struct PyNo2ConstrainedDiurnConfig {
  No2ConstrainedDiurnConfig record{};
  std::string atmosphere_o3_kind{};  // as in PyDiurnConfig, for record.diurn
  static ClassDescription description();
};

struct PyCtmBoxSpec {
  CtmBoxSpec record{};
  static ClassDescription description();
};

struct PyCtmConfig {
  CtmConfig record{};
  static ClassDescription description();
};

// The value behind `object` when it is an instance of binding class P; a
// TypeError about the argument `name` otherwise.
template <class P>
const P& instance_of(PyObject* object, const char* name) {
  PyTypeObject* type = type_of<P>();
  if (!PyObject_TypeCheck(object, type)) {
    Ref expected = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    PyErr_Format(PyExc_TypeError, "argument '%s': expected %U, got %s", name, expected.get(),
                 type_name(object).c_str());
    throw PythonError{};
  }
  return value_of<P>(object);
}

// The core record a run is given: a copy that shares nothing with the Python
// object. An unknown ozone kind is a ValueError.
DiurnConfig to_core_config(const PyDiurnConfig& config);
No2ConstrainedDiurnConfig to_core_config(const PyNo2ConstrainedDiurnConfig& config);

// ---------------------------------------------------------------------------
// Model

struct PyQuarvoModel {
  QuarvoModel model;
  static ClassDescription description();
};

// ---------------------------------------------------------------------------
// Value classes

struct PyImplicitSpecies {
  ImplicitSpecies record{};
  static ClassDescription description();
};

struct PyJValues {
  JValues record{};
  static ClassDescription description();
};

struct PyLongLivedMixingRatios {
  LongLivedMixingRatios record{};
  static ClassDescription description();
};

// Exact lookups by field name (byte for byte); no value for an unknown name.
std::optional<double> implicit_field_by_name(const ImplicitSpecies& record, std::string_view name);
std::optional<double> jvalue_field_by_name(const JValues& record, std::string_view name);
std::optional<double> long_lived_field_by_name(const LongLivedMixingRatios& record, std::string_view name);

// ---------------------------------------------------------------------------
// Result classes

struct PyBoxSnapshot {
  BoxSnapshot record{};
  static ClassDescription description();
};

struct PyDiurnTimeStep {
  DiurnTimeStep record{};
  static ClassDescription description();
};

struct PyDiurnBoxTimeSeries {
  DiurnBoxTimeSeries record{};
  static ClassDescription description();
};

struct PyDiagnostics {
  Diagnostics record{};
  static ClassDescription description();
};

// ---------------------------------------------------------------------------
// Output classes

struct PyDiurnOutput {
  DiurnOutput record{};
  static ClassDescription description();
};

struct PyCtmOutput {
  CtmOutput record{};
  static ClassDescription description();
};

struct PyNo2ConstrainedDiurnOutput {
  No2ConstrainedDiurnOutput record{};
  static ClassDescription description();
};

// ---------------------------------------------------------------------------
// Records as new Python objects, each built from a copy.

Ref to_python(const ImplicitSpecies& record);
Ref to_python(const JValues& record);
Ref to_python(const LongLivedMixingRatios& record);
Ref to_python(const BoxSnapshot& record);
Ref to_python(const DiurnTimeStep& record);
Ref to_python(const DiurnBoxTimeSeries& record);
Ref to_python(const Diagnostics& record);
Ref to_python(const DiurnOutput& record);
Ref to_python(const DiurnBoxSpec& record);
Ref to_python(const CtmBoxSpec& record);
inline Ref to_python(std::uint8_t value) { return to_python(std::int32_t{value}); }
inline Ref to_python(std::uint16_t value) { return to_python(std::int32_t{value}); }
inline Ref to_python(std::uint32_t value) { return to_python(std::uint64_t{value}); }
inline Ref to_python(const std::string& text) { return to_python(std::string_view(text)); }

// A new list of new objects, one per item.
template <class Item>
Ref to_python(const std::vector<Item>& items) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // PyList_SetItem steals the reference, also on failure.
    check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), to_python(items[i]).release()));
  }
  return list;
}

// None for an absent value.
template <class Item>
Ref to_python(const std::optional<Item>& value) {
  return value ? to_python(*value) : Ref::borrow(Py_None);
}

// A read-only attribute giving the record field `Member` of class T.
template <class T, auto Member>
Ref read_member(T& self, void*) {
  return to_python(self.record.*Member);
}
template <class T, auto Member>
PyGetSetDef member(const char* name) {
  return attribute<T, &read_member<T, Member>>(name);
}

}  // namespace quarvo::py
