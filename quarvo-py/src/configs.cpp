// The configuration classes: value holders with defaults, attributes that
// convert what they are given, and the copies handed to a run.

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "classes.hpp"
#include "quarvo/format.hpp"

namespace quarvo::py {
namespace {

// ---------------------------------------------------------------------------
// Conversions by attribute type: each takes the value and the attribute's
// name (for messages) and returns the converted value.

// A list of the records of binding class P, copied from any sequence but str.
template <class P>
auto list_of(PyObject* object, const char* name) {
  // Each item must be an instance of P; the first that is not throws a TypeError naming the
  // argument, and the partly filled vector is dropped. When this is used as a setter's converter,
  // the field therefore keeps its old list. For example, [DiurnBoxSpec(1), 3] fails at the second
  // item and leaves boxes as it was.
  std::vector<decltype(P::record)> records;
  for (const Ref& item : sequence_items(object, name)) records.push_back(instance_of<P>(item.get(), name).record);
  return records;
}

// None becomes an empty optional; any other value goes through Convert, whose return type fixes
// the optional's value type, so optional_of<to_f64> yields std::optional<double>. Being a template
// on a function, it is itself a converter and can wrap another, as in optional_of<list_of<...>>.
template <auto Convert>
auto optional_of(PyObject* object, const char* name) -> std::optional<decltype(Convert(object, name))> {
  if (object == Py_None) return std::nullopt;
  return Convert(object, name);
}

// Named pointers to the unsigned conversions, so each width can be handed to take() or used as a
// template argument of field<>. The width chosen must match the record field it fills.
constexpr auto to_u8 = &to_unsigned<std::uint8_t>;
constexpr auto to_u16 = &to_unsigned<std::uint16_t>;
constexpr auto to_u32 = &to_unsigned<std::uint32_t>;
constexpr auto to_usize = &to_unsigned<std::uint64_t>;

// ---------------------------------------------------------------------------
// Attributes

// A read/write attribute of the record field `Member`: the value is converted
// in full before the field is written, so a refused value changes nothing.
template <class T, auto Member, auto Convert>
void write_member(T& self, PyObject* value, const char* name, void*) {
  auto converted = Convert(value, name);
  // Moving the converted value avoids a second copy when it is a list.
  self.record.*Member = std::move(converted);
}
template <class T, auto Member, auto Convert>
PyGetSetDef field(const char* name) {
  // The setter uses the same converter the constructor passes to take(), so an assigned value is
  // checked as it would be at construction; the two must be changed together.
  return attribute<T, &read_member<T, Member>, &write_member<T, Member, Convert>>(name);
}

// A read/write attribute with its own getter and setter.
template <class T, auto Get, auto Set>
PyGetSetDef custom_field(const char* name) {
  // Used where the value is not a plain record field with one converter: o3_kind lives outside the
  // record, integration_days is shown unsigned but stored signed, and atmosphere and diurn carry
  // an ozone-kind text alongside the record.
  return attribute<T, Get, Set>(name);
}

// Constructor arguments: `given[i]` is the argument of parameter i or nullptr.
// Parameters are converted in order, so the first refused one is reported.
template <class Value, class Convert>
void take(PyObject* given, const char* name, Value& target, Convert convert) {
  // nullptr means the argument was not passed, and the target keeps the record's default. A passed
  // None is not nullptr, so it reaches convert; only optional_of turns it into an empty value.
  if (given != nullptr) target = convert(given, name);
}

// ---------------------------------------------------------------------------
// Number forms of the summaries

std::string shown(double value) { return format_plain(value); }

// An optional value as "None" or "Some(x)", x with a decimal point, or in
// exponent form for non-zero magnitudes below 1e-4 or from 1e16.
std::string shown(const std::optional<double>& value) {
  // An absent value is written as the bare word None, without the Some wrapper.
  if (!value) return "None";
  const double v = *value;
  std::string text;
  // NaN and the infinities never reach to_chars. NaN is tested first because every comparison with
  // it is false, so it would otherwise fall into the fixed branch.
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-inf" : "inf";
  } else {
    // 64 bytes hold either form, since fixed notation is used only below 1e16.
    std::array<char, 64> buffer{};
    const double magnitude = std::fabs(v);
    // Zero takes the fixed branch even though its magnitude is below 1e-4. Example: 1e-5 comes out
    // of to_chars as "1e-05"; the sign is taken off and the leading zero stripped, giving "1e-5".
    // 1.5e16 gives "1.5e+16", which becomes "1.5e16".
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
      auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::scientific).ptr;
      const std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
      const std::size_t e = digits.find('e');
      // e + 1 skips the 'e' itself, so the view starts at the exponent's sign.
      std::string_view exponent = digits.substr(e + 1);
      const bool negative = exponent.front() == '-';
      exponent.remove_prefix(1);  // the sign, always written by to_chars
      while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
      // A plus sign is dropped and a minus sign is put back.
      text = std::string(digits.substr(0, e)) + "e" + (negative ? "-" : "") + std::string(exponent);
    } else {
      // Shortest round-trip digits in fixed form: 0.25 gives "0.25", while 5 gives "5", which the
      // next line turns into "5.0". Zero gives "0.0".
      auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed).ptr;
      text.assign(buffer.data(), end);
      if (text.find('.') == std::string::npos) text += ".0";
    }
  }
  return "Some(" + text + ")";
}

// ---------------------------------------------------------------------------
// Ozone kinds

O3Kind o3_kind_of(const std::string& text) {
  // Accepted spellings and the kind each one maps to; several aliases share a kind.
  struct Entry {
    std::string_view text;
    O3Kind kind;
  };
  static constexpr Entry kKinds[] = {
      {"mixing_ratio", O3Kind::MixingRatio}, {"vmr", O3Kind::MixingRatio},   {"number_density", O3Kind::NumberDensity},
      {"density", O3Kind::NumberDensity},    {"cm3", O3Kind::NumberDensity}, {"cm-3", O3Kind::NumberDensity},
  };
  for (const Entry& entry : kKinds) {
    // The comparison is exact and case-sensitive, so "VMR" or "Mixing_Ratio" is refused.
    if (entry.text == text) return entry.kind;
  }
  // The message names only the two main spellings, though the aliases in kKinds are accepted too.
  raise(PyExc_ValueError, "Unknown o3_kind '" + text + "'. Use 'mixing_ratio' or 'number_density'.");
}

// ---------------------------------------------------------------------------
// DiurnBoxSpec

constexpr const char* kDiurnBoxParameters[] = {"altitude_level", "aerosol_surface_area_um2_cm3",
                                               "sea_salt_surface_area_um2_cm3", "temp_offset_k", "altitude_km"};

// The 1 in the Signature matches the one leading parameter that the text signature in
// description() shows without a default, altitude_level.
PyDiurnBoxSpec construct_diurn_box(PyObject* args, PyObject* kwargs) {
  const auto& names = kDiurnBoxParameters;
  // Zero-initialised, so every parameter that bind_arguments leaves unbound stays nullptr, which
  // take() reads as "not given".
  std::array<PyObject*, std::size(kDiurnBoxParameters)> given{};
  bind_arguments(Signature{"DiurnBoxSpec()", names, given.size(), 1}, args, kwargs, given);
  // Parameters not given keep the defaults of the core record. The text signature in description()
  // states those defaults and has to be kept in step with them.
  PyDiurnBoxSpec made{};
  auto& r = made.record;
  // Each index must match the position of the name in kDiurnBoxParameters. That array puts
  // altitude_km last, while the repr shows it second.
  take(given[0], names[0], r.altitude_level, to_u8);
  take(given[1], names[1], r.aerosol_surface_area_um2_cm3, to_f64);
  take(given[2], names[2], r.sea_salt_surface_area_um2_cm3, to_f64);
  take(given[3], names[3], r.temp_offset_k, to_f64);
  take(given[4], names[4], r.altitude_km, optional_of<to_f64>);
  return made;
}

// The repr lists the fields in an order that differs from the constructor's. The optional altitude
// shows as None or Some(x) through the overload of shown() for optionals.
std::string diurn_box_repr(PyDiurnBoxSpec& self) {
  const auto& r = self.record;
  return fmt(
      "DiurnBoxSpec(altitude_level={}, altitude_km={}, aerosol_surface_area_um2_cm3={}, "
      "sea_salt_surface_area_um2_cm3={}, temp_offset_k={})",
      r.altitude_level, shown(r.altitude_km), shown(r.aerosol_surface_area_um2_cm3),
      shown(r.sea_salt_surface_area_um2_cm3), shown(r.temp_offset_k));
}

// ---------------------------------------------------------------------------
// CustomAtmosphereProfile

constexpr const char* kAtmosphereParameters[] = {"pressure_mb", "temperature_k", "o3",
                                                 "o3_kind",     "altitude_km",   "aerosol_surface_area_um2_cm3"};

// Three parameters are required: pressure_mb, temperature_k and o3. The o3_kind text is stored
// unchecked, and a wrong spelling is only found when to_core_config runs.
PyCustomAtmosphereProfile construct_atmosphere(PyObject* args, PyObject* kwargs) {
  const auto& names = kAtmosphereParameters;
  std::array<PyObject*, std::size(kAtmosphereParameters)> given{};
  bind_arguments(Signature{"CustomAtmosphereProfile()", names, given.size(), 3}, args, kwargs, given);
  PyCustomAtmosphereProfile made{};
  auto& r = made.record;
  take(given[0], names[0], r.pressure_mb, to_f64_list);
  take(given[1], names[1], r.temperature_k, to_f64_list);
  take(given[2], names[2], r.o3, to_f64_list);
  // Any text is accepted here; without the argument the struct's "mixing_ratio" stays.
  take(given[3], names[3], made.o3_kind, to_text);
  take(given[4], names[4], r.altitude_km, optional_of<to_f64_list>);
  take(given[5], names[5], r.aerosol_surface_area_um2_cm3, optional_of<to_f64_list>);
  return made;
}

// o3_kind lives outside the record, so the read_member/field templates cannot reach it.
Ref get_o3_kind(PyCustomAtmosphereProfile& self, void*) { return to_python(self.o3_kind); }
void set_o3_kind(PyCustomAtmosphereProfile& self, PyObject* value, const char* name, void*) {
  self.o3_kind = to_text(value, name);
}

// The level count is the length of pressure_mb alone.
std::string atmosphere_repr(PyCustomAtmosphereProfile& self) {
  return fmt("CustomAtmosphereProfile({} levels, o3_kind='{}')", self.record.pressure_mb.size(), self.o3_kind);
}

// ---------------------------------------------------------------------------
// DiurnConfig

constexpr const char* kDiurnParameters[] = {"latitude_deg",
                                            "julian_day",
                                            "integration_days",
                                            "boxes",
                                            "bromine",
                                            "iodine",
                                            "parallel_boxes",
                                            "cpp_compatibility",
                                            "elapsed_time_hours",
                                            "solar_flux_scale",
                                            "surface_albedo",
                                            "heterogeneous_chemistry",
                                            "radiative_aerosol",
                                            "atmosphere",
                                            "initial_mixing_ratios",
                                            "evolve_ozone"};

// The day count is unsigned to Python and kept bit for bit in the core's
// signed field, where the run's day-count check refuses 2^31 and above.
std::int32_t to_day_count(PyObject* object, const char* name) {
  // Example: 3000000000 passes to_u32 and is stored as -1294967296. The getter casts it back to
  // 3000000000, and the run's check refuses it.
  return static_cast<std::int32_t>(to_u32(object, name));
}

// The atmosphere with its ozone-kind text, copied.
void take_atmosphere(PyObject* object, const char* name, PyDiurnConfig& target) {
  // None clears the atmosphere but leaves atmosphere_o3_kind as it is. That text is harmless,
  // because core_diurn_config reads it only when an atmosphere is present.
  if (object == Py_None) {
    target.record.atmosphere.reset();
    return;
  }
  // instance_of throws before anything is written, so a value of the wrong type leaves both the
  // record and the kind text unchanged.
  const PyCustomAtmosphereProfile& given = instance_of<PyCustomAtmosphereProfile>(object, name);
  // The profile and its kind text are copied together so they stay paired. Later changes to the
  // given Python object do not reach this config.
  target.record.atmosphere = given.record;
  target.atmosphere_o3_kind = given.o3_kind;
}

// No parameter is required (the 0), so DiurnConfig() alone gives a configuration made entirely of
// record defaults.
PyDiurnConfig construct_diurn(PyObject* args, PyObject* kwargs) {
  const auto& names = kDiurnParameters;
  std::array<PyObject*, std::size(kDiurnParameters)> given{};
  bind_arguments(Signature{"DiurnConfig()", names, given.size(), 0}, args, kwargs, given);
  PyDiurnConfig made{};
  auto& r = made.record;
  take(given[0], names[0], r.latitude_deg, to_f64);
  take(given[1], names[1], r.julian_day, to_u16);
  take(given[2], names[2], r.integration_days, to_day_count);
  // None keeps the record's one default box.
  if (given[3] != Py_None) take(given[3], names[3], r.boxes, list_of<PyDiurnBoxSpec>);
  take(given[4], names[4], r.bromine, to_bool);
  take(given[5], names[5], r.iodine, to_bool);
  take(given[6], names[6], r.parallel_boxes, to_bool);
  take(given[7], names[7], r.cpp_compatibility, to_bool);
  take(given[8], names[8], r.elapsed_time_hours, optional_of<to_f64_list>);
  take(given[9], names[9], r.solar_flux_scale, to_f64);
  take(given[10], names[10], r.surface_albedo, to_f64);
  take(given[11], names[11], r.heterogeneous_chemistry, to_bool);
  take(given[12], names[12], r.radiative_aerosol, to_bool);
  // Only a passed argument reaches take_atmosphere, which handles None itself by clearing the
  // atmosphere.
  if (given[13] != nullptr) take_atmosphere(given[13], names[13], made);
  // None gives no initial ratios; a sequence gives a vector of copies of each
  // LongLivedMixingRatios record.
  take(given[14], names[14], r.initial_mixing_ratios, optional_of<list_of<PyLongLivedMixingRatios>>);
  take(given[15], names[15], r.evolve_ozone, to_bool);
  return made;
}

// The value is cast back to unsigned, so Python reads the same number it assigned, even from 2^31
// upward.
Ref get_integration_days(PyDiurnConfig& self, void*) {
  return to_python(static_cast<std::uint32_t>(self.record.integration_days));
}
void set_integration_days(PyDiurnConfig& self, PyObject* value, const char* name, void*) {
  self.record.integration_days = to_day_count(value, name);
}

// A new profile is built from copies, so changing it does not change this config.
// config.atmosphere.o3 = [...] alters only the copy; the whole profile has to be assigned back.
Ref get_atmosphere(PyDiurnConfig& self, void*) {
  if (!self.record.atmosphere) return Ref::borrow(Py_None);
  return wrap(PyCustomAtmosphereProfile{*self.record.atmosphere, self.atmosphere_o3_kind});
}
void set_atmosphere(PyDiurnConfig& self, PyObject* value, const char* name, void*) {
  take_atmosphere(value, name, self);
}

// integration_days is shown unsigned, as the getter gives it, and boxes is shown as a count.
std::string diurn_repr(PyDiurnConfig& self) {
  const auto& r = self.record;
  return fmt(
      "DiurnConfig(latitude_deg={}, julian_day={}, integration_days={}, boxes={}, bromine={}, iodine={}, "
      "parallel_boxes={}, evolve_ozone={})",
      shown(r.latitude_deg), r.julian_day, static_cast<std::uint32_t>(r.integration_days), r.boxes.size(), r.bromine,
      r.iodine, r.parallel_boxes, r.evolve_ozone);
}

// ---------------------------------------------------------------------------
// No2ConstrainedDiurnConfig

constexpr const char* kNo2Parameters[] = {"diurn", "observed_no2_cm3", "target_hhmm", "iterations"};

// diurn, observed_no2_cm3 and target_hhmm are the parameters that the text signature shows without
// defaults; given[0] is read here without a nullptr check.
PyNo2ConstrainedDiurnConfig construct_no2(PyObject* args, PyObject* kwargs) {
  const auto& names = kNo2Parameters;
  std::array<PyObject*, std::size(kNo2Parameters)> given{};
  bind_arguments(Signature{"No2ConstrainedDiurnConfig()", names, given.size(), 3}, args, kwargs, given);
  PyNo2ConstrainedDiurnConfig made{};
  auto& r = made.record;
  // The DiurnConfig's record and its ozone-kind text are copied together. Later changes to that
  // Python object do not reach this config.
  const PyDiurnConfig& diurn = instance_of<PyDiurnConfig>(given[0], names[0]);
  r.diurn = diurn.record;
  made.atmosphere_o3_kind = diurn.atmosphere_o3_kind;
  take(given[1], names[1], r.observed_no2_cm3, to_f64_list);
  take(given[2], names[2], r.target_hhmm, to_i32);
  // Without the argument, the record's default for iterations stays; the text signature shows it
  // as 3.
  take(given[3], names[3], r.iterations, to_usize);
  return made;
}

// A fresh DiurnConfig built from copies. cfg.diurn.latitude_deg = 10 changes only that copy, so
// the edited config must be assigned back to cfg.diurn.
Ref get_diurn(PyNo2ConstrainedDiurnConfig& self, void*) {
  return wrap(PyDiurnConfig{self.record.diurn, self.atmosphere_o3_kind});
}
// The type is checked before either member is written, so a refused value changes nothing.
void set_diurn(PyNo2ConstrainedDiurnConfig& self, PyObject* value, const char* name, void*) {
  const PyDiurnConfig& diurn = instance_of<PyDiurnConfig>(value, name);
  self.record.diurn = diurn.record;
  self.atmosphere_o3_kind = diurn.atmosphere_o3_kind;
}

// "boxes" counts the observed NO2 values, not the diurn boxes. {:04} pads the time, so a
// target_hhmm of 930 shows as 0930.
std::string no2_repr(PyNo2ConstrainedDiurnConfig& self) {
  const auto& r = self.record;
  return fmt("No2ConstrainedDiurnConfig(boxes={}, target_hhmm={:04}, iterations={})", r.observed_no2_cm3.size(),
             r.target_hhmm, r.iterations);
}

// ---------------------------------------------------------------------------
// CtmBoxSpec and CtmConfig

constexpr const char* kCtmBoxParameters[] = {"altitude_level", "aerosol_surface_area_um2_cm3",
                                             "sea_salt_surface_area_um2_cm3", "temp_offset_k"};

// Built like construct_diurn_box but without altitude_km. The text signature shows a different
// aerosol default here (0.0 against 0.25), taken from each record's own default.
PyCtmBoxSpec construct_ctm_box(PyObject* args, PyObject* kwargs) {
  const auto& names = kCtmBoxParameters;
  std::array<PyObject*, std::size(kCtmBoxParameters)> given{};
  bind_arguments(Signature{"CtmBoxSpec()", names, given.size(), 1}, args, kwargs, given);
  PyCtmBoxSpec made{};
  auto& r = made.record;
  take(given[0], names[0], r.altitude_level, to_u8);
  take(given[1], names[1], r.aerosol_surface_area_um2_cm3, to_f64);
  take(given[2], names[2], r.sea_salt_surface_area_um2_cm3, to_f64);
  take(given[3], names[3], r.temp_offset_k, to_f64);
  return made;
}

std::string ctm_box_repr(PyCtmBoxSpec& self) {
  const auto& r = self.record;
  return fmt(
      "CtmBoxSpec(altitude_level={}, aerosol_surface_area_um2_cm3={}, sea_salt_surface_area_um2_cm3={}, "
      "temp_offset_k={})",
      r.altitude_level, shown(r.aerosol_surface_area_um2_cm3), shown(r.sea_salt_surface_area_um2_cm3),
      shown(r.temp_offset_k));
}

// The constructor indexes this array by position, so its order is the positional order of the
// arguments.
constexpr const char* kCtmParameters[] = {"latitude_deg", "julian_day", "integration_days", "boxes",
                                          "bromine",      "iodine",     "solar_flux_scale"};

PyCtmConfig construct_ctm(PyObject* args, PyObject* kwargs) {
  const auto& names = kCtmParameters;
  std::array<PyObject*, std::size(kCtmParameters)> given{};
  bind_arguments(Signature{"CtmConfig()", names, given.size(), 0}, args, kwargs, given);
  PyCtmConfig made{};
  auto& r = made.record;
  take(given[0], names[0], r.latitude_deg, to_f64);
  take(given[1], names[1], r.julian_day, to_u16);
  // Unlike DiurnConfig, the value goes through to_u32 straight into the record and is exposed as a
  // plain field with no custom getter.
  take(given[2], names[2], r.integration_days, to_u32);
  // None keeps the record's four default boxes.
  if (given[3] != Py_None) take(given[3], names[3], r.boxes, list_of<PyCtmBoxSpec>);
  take(given[4], names[4], r.bromine, to_bool);
  take(given[5], names[5], r.iodine, to_bool);
  take(given[6], names[6], r.solar_flux_scale, to_f64);
  return made;
}

// The output shows boxes as a count and omits solar_flux_scale.
std::string ctm_repr(PyCtmConfig& self) {
  const auto& r = self.record;
  return fmt("CtmConfig(latitude_deg={}, julian_day={}, integration_days={}, boxes={}, bromine={}, iodine={})",
             shown(r.latitude_deg), r.julian_day, r.integration_days, r.boxes.size(), r.bromine, r.iodine);
}

}  // namespace

// ---------------------------------------------------------------------------

// The core record of DIURN settings whose atmosphere, if any, has the ozone
// kind `o3_kind`: one copy, made after the kind is known.
static DiurnConfig core_diurn_config(const DiurnConfig& settings, const std::string& o3_kind) {
  // The kind is resolved before any copy is made, so an unknown kind raises the ValueError first.
  // With no atmosphere the text is never checked: atmosphere=None together with o3_kind "xyz"
  // gives no error.
  std::optional<O3Kind> kind;
  if (settings.atmosphere) kind = o3_kind_of(o3_kind);
  // The single copy of the settings, including any atmosphere, that the run receives.
  DiurnConfig core = settings;
  // Only the copy's profile gets the kind; the Python object's record is left untouched.
  if (kind) core.atmosphere->o3_kind = *kind;
  return core;
}

DiurnConfig to_core_config(const PyDiurnConfig& config) {
  return core_diurn_config(config.record, config.atmosphere_o3_kind);
}

// Designated initialisers must follow the struct's member order. A member added to
// No2ConstrainedDiurnConfig and not listed here would be value-initialised rather than copied, so
// each new member has to be added to this list.
No2ConstrainedDiurnConfig to_core_config(const PyNo2ConstrainedDiurnConfig& config) {
  return No2ConstrainedDiurnConfig{
      .diurn = core_diurn_config(config.record.diurn, config.atmosphere_o3_kind),
      .observed_no2_cm3 = config.record.observed_no2_cm3,
      .target_hhmm = config.record.target_hhmm,
      .iterations = config.record.iterations,
  };
}

// Used by the list overload of to_python when boxes is read, so each read gives new objects.
// cfg.boxes.append(...) therefore leaves the config unchanged.
Ref to_python(const DiurnBoxSpec& record) { return wrap(PyDiurnBoxSpec{record}); }
Ref to_python(const CtmBoxSpec& record) { return wrap(PyCtmBoxSpec{record}); }

// The attribute converters are the same ones construct_diurn_box passes to take(), so assigning an
// attribute refuses what the constructor would refuse.
ClassDescription PyDiurnBoxSpec::description() {
  using T = PyDiurnBoxSpec;
  using R = DiurnBoxSpec;
  ClassDescription d = describe<T>("DiurnBoxSpec");
  d.signature =
      "DiurnBoxSpec(altitude_level, aerosol_surface_area_um2_cm3=0.25, sea_salt_surface_area_um2_cm3=0.0, "
      "temp_offset_k=0.0, altitude_km=None)";
  // construct_slot turns the made value into the new object, and repr_slot below uses the text
  // from diurn_box_repr.
  d.construct = &construct_slot<T, &construct_diurn_box>;
  d.getset = {
      field<T, &R::altitude_level, to_u8>("altitude_level"),
      field<T, &R::altitude_km, optional_of<to_f64>>("altitude_km"),
      field<T, &R::aerosol_surface_area_um2_cm3, to_f64>("aerosol_surface_area_um2_cm3"),
      field<T, &R::sea_salt_surface_area_um2_cm3, to_f64>("sea_salt_surface_area_um2_cm3"),
      field<T, &R::temp_offset_k, to_f64>("temp_offset_k"),
  };
  d.repr = &repr_slot<T, &diurn_box_repr>;
  return d;
}

// o3_kind is a custom_field because it is not in the record. The text signature shows it as "..."
// rather than its default.
ClassDescription PyCustomAtmosphereProfile::description() {
  using T = PyCustomAtmosphereProfile;
  using R = CustomAtmosphereProfile;
  ClassDescription d = describe<T>("CustomAtmosphereProfile");
  d.signature =
      "CustomAtmosphereProfile(pressure_mb, temperature_k, o3, o3_kind=..., altitude_km=None, "
      "aerosol_surface_area_um2_cm3=None)";
  d.construct = &construct_slot<T, &construct_atmosphere>;
  d.getset = {
      field<T, &R::pressure_mb, to_f64_list>("pressure_mb"),
      field<T, &R::temperature_k, to_f64_list>("temperature_k"),
      field<T, &R::altitude_km, optional_of<to_f64_list>>("altitude_km"),
      field<T, &R::o3, to_f64_list>("o3"),
      custom_field<T, &get_o3_kind, &set_o3_kind>("o3_kind"),
      field<T, &R::aerosol_surface_area_um2_cm3, optional_of<to_f64_list>>("aerosol_surface_area_um2_cm3"),
  };
  d.repr = &repr_slot<T, &atmosphere_repr>;
  return d;
}

// integration_days and atmosphere use custom getters and setters for the reasons given at
// custom_field. All other fields share their converter with construct_diurn.
ClassDescription PyDiurnConfig::description() {
  using T = PyDiurnConfig;
  using R = DiurnConfig;
  ClassDescription d = describe<T>("DiurnConfig");
  d.signature =
      "DiurnConfig(latitude_deg=0.0, julian_day=120, integration_days=20, boxes=None, bromine=True, iodine=False, "
      "parallel_boxes=False, cpp_compatibility=False, elapsed_time_hours=None, solar_flux_scale=1.0, "
      "surface_albedo=0.20, heterogeneous_chemistry=True, radiative_aerosol=False, atmosphere=None, "
      "initial_mixing_ratios=None, evolve_ozone=False)";
  d.construct = &construct_slot<T, &construct_diurn>;
  d.getset = {
      field<T, &R::latitude_deg, to_f64>("latitude_deg"),
      field<T, &R::julian_day, to_u16>("julian_day"),
      custom_field<T, &get_integration_days, &set_integration_days>("integration_days"),
      field<T, &R::boxes, list_of<PyDiurnBoxSpec>>("boxes"),
      field<T, &R::bromine, to_bool>("bromine"),
      field<T, &R::iodine, to_bool>("iodine"),
      field<T, &R::parallel_boxes, to_bool>("parallel_boxes"),
      field<T, &R::cpp_compatibility, to_bool>("cpp_compatibility"),
      field<T, &R::elapsed_time_hours, optional_of<to_f64_list>>("elapsed_time_hours"),
      field<T, &R::solar_flux_scale, to_f64>("solar_flux_scale"),
      field<T, &R::surface_albedo, to_f64>("surface_albedo"),
      field<T, &R::heterogeneous_chemistry, to_bool>("heterogeneous_chemistry"),
      field<T, &R::radiative_aerosol, to_bool>("radiative_aerosol"),
      custom_field<T, &get_atmosphere, &set_atmosphere>("atmosphere"),
      field<T, &R::initial_mixing_ratios, optional_of<list_of<PyLongLivedMixingRatios>>>("initial_mixing_ratios"),
      field<T, &R::evolve_ozone, to_bool>("evolve_ozone"),
  };
  d.repr = &repr_slot<T, &diurn_repr>;
  return d;
}

// diurn is a custom_field so that the record and its ozone-kind text are read and written
// together.
ClassDescription PyNo2ConstrainedDiurnConfig::description() {
  using T = PyNo2ConstrainedDiurnConfig;
  using R = No2ConstrainedDiurnConfig;
  ClassDescription d = describe<T>("No2ConstrainedDiurnConfig");
  d.signature = "No2ConstrainedDiurnConfig(diurn, observed_no2_cm3, target_hhmm, iterations=3)";
  d.construct = &construct_slot<T, &construct_no2>;
  d.getset = {
      custom_field<T, &get_diurn, &set_diurn>("diurn"),
      field<T, &R::observed_no2_cm3, to_f64_list>("observed_no2_cm3"),
      field<T, &R::target_hhmm, to_i32>("target_hhmm"),
      field<T, &R::iterations, to_usize>("iterations"),
  };
  d.repr = &repr_slot<T, &no2_repr>;
  return d;
}

// The same converters as construct_ctm_box, one attribute per constructor parameter.
ClassDescription PyCtmBoxSpec::description() {
  using T = PyCtmBoxSpec;
  using R = CtmBoxSpec;
  ClassDescription d = describe<T>("CtmBoxSpec");
  d.signature =
      "CtmBoxSpec(altitude_level, aerosol_surface_area_um2_cm3=0.0, sea_salt_surface_area_um2_cm3=0.0, "
      "temp_offset_k=0.0)";
  d.construct = &construct_slot<T, &construct_ctm_box>;
  d.getset = {
      field<T, &R::altitude_level, to_u8>("altitude_level"),
      field<T, &R::aerosol_surface_area_um2_cm3, to_f64>("aerosol_surface_area_um2_cm3"),
      field<T, &R::sea_salt_surface_area_um2_cm3, to_f64>("sea_salt_surface_area_um2_cm3"),
      field<T, &R::temp_offset_k, to_f64>("temp_offset_k"),
  };
  d.repr = &repr_slot<T, &ctm_box_repr>;
  return d;
}

// Unlike DiurnConfig, every attribute here is a plain record field, including integration_days.
ClassDescription PyCtmConfig::description() {
  using T = PyCtmConfig;
  using R = CtmConfig;
  ClassDescription d = describe<T>("CtmConfig");
  d.signature =
      "CtmConfig(latitude_deg=60.0, julian_day=75, integration_days=40, boxes=None, bromine=True, iodine=False, "
      "solar_flux_scale=1.0)";
  d.construct = &construct_slot<T, &construct_ctm>;
  d.getset = {
      field<T, &R::latitude_deg, to_f64>("latitude_deg"),
      field<T, &R::julian_day, to_u16>("julian_day"),
      field<T, &R::integration_days, to_u32>("integration_days"),
      field<T, &R::boxes, list_of<PyCtmBoxSpec>>("boxes"),
      field<T, &R::bromine, to_bool>("bromine"),
      field<T, &R::iodine, to_bool>("iodine"),
      field<T, &R::solar_flux_scale, to_f64>("solar_flux_scale"),
  };
  d.repr = &repr_slot<T, &ctm_repr>;
  return d;
}

}  // namespace quarvo::py
