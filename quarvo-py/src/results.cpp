/*
 * Python classes over the per-box and per-step records of a run and over its diagnostics. Each
 * description exposes the record's fields as attributes under their core names and sets a repr
 * that summarises a few of them. Only the time series also answers len(). The to_python overloads
 * copy a core record into a new instance of its class.
 */
#include "classes.hpp"
#include "quarvo/format.hpp"

namespace quarvo::py {
namespace {

std::string box_snapshot_repr(PyBoxSnapshot& self) {
  const auto& r = self.record;
  // The repr shows position and state only; the species and J-value arrays are left to the
  // attributes.
  return fmt("BoxSnapshot(box={}, alt={:.1}km, p={:.1}mb, T={:.1}K)", r.box_index, r.altitude_km, r.pressure_mb,
             r.temperature_k);
}

std::string time_step_repr(PyDiurnTimeStep& self) {
  return fmt("DiurnTimeStep(elapsed_seconds={}, time_hhmm={:04})", self.record.elapsed_seconds, self.record.time_hhmm);
}

std::string time_series_repr(PyDiurnBoxTimeSeries& self) {
  const auto& r = self.record;
  return fmt("DiurnBoxTimeSeries(box={}, alt={:.1}km, {} steps)", r.box_index, r.altitude_km, r.steps.size());
}
// len(series) is its number of steps.
std::size_t time_series_length(PyDiurnBoxTimeSeries& self) { return self.record.steps.size(); }

std::string diagnostics_repr(PyDiagnostics& self) {
  const auto& r = self.record;
  // Every diagnostic except rafday_warnings appears here; the warning texts are read through the
  // attribute instead.
  return fmt(
      "Diagnostics(raxloop={}, radcount={}, newraf_nonconvergence_count={}, rafday_nonconvergence_count={}, "
      "rafday_max_final_relative_correction={}, rafday_max_correction_iterations={})",
      r.raxloop, r.radcount, r.newraf_nonconvergence_count, r.rafday_nonconvergence_count,
      r.rafday_max_final_relative_correction, r.rafday_max_correction_iterations);
}

}  // namespace

// Each overload copies the const record into the wrapper, so the Python object does not follow
// later changes to the source record.
Ref to_python(const BoxSnapshot& record) { return wrap(PyBoxSnapshot{record}); }
Ref to_python(const DiurnTimeStep& record) { return wrap(PyDiurnTimeStep{record}); }
Ref to_python(const DiurnBoxTimeSeries& record) { return wrap(PyDiurnBoxTimeSeries{record}); }
Ref to_python(const Diagnostics& record) { return wrap(PyDiagnostics{record}); }

ClassDescription PyBoxSnapshot::description() {
  using T = PyBoxSnapshot;
  ClassDescription d = describe<T>("BoxSnapshot");
  // Position k of implicit, long_lived and jvalues is the k-th name of the matching name tuple,
  // which is the order the outputs' profile methods index by.
  d.getset = {
      member<T, &BoxSnapshot::box_index>("box_index"),
      member<T, &BoxSnapshot::altitude_km>("altitude_km"),
      member<T, &BoxSnapshot::pressure_mb>("pressure_mb"),
      member<T, &BoxSnapshot::temperature_k>("temperature_k"),
      member<T, &BoxSnapshot::air_density_cm3>("air_density_cm3"),
      member<T, &BoxSnapshot::implicit>("implicit"),
      member<T, &BoxSnapshot::long_lived>("long_lived"),
      member<T, &BoxSnapshot::jvalues>("jvalues"),
  };
  d.repr = &repr_slot<T, &box_snapshot_repr>;
  return d;
}

ClassDescription PyDiurnTimeStep::description() {
  using T = PyDiurnTimeStep;
  ClassDescription d = describe<T>("DiurnTimeStep");
  // A time step carries only the implicit species, not the long-lived values or J-values that a
  // snapshot has.
  d.getset = {
      member<T, &DiurnTimeStep::elapsed_seconds>("elapsed_seconds"),
      member<T, &DiurnTimeStep::time_hhmm>("time_hhmm"),
      member<T, &DiurnTimeStep::implicit>("implicit"),
  };
  d.repr = &repr_slot<T, &time_step_repr>;
  return d;
}

ClassDescription PyDiurnBoxTimeSeries::description() {
  using T = PyDiurnBoxTimeSeries;
  ClassDescription d = describe<T>("DiurnBoxTimeSeries");
  // Unlike a snapshot, a series keeps altitude and pressure but no temperature or density.
  d.getset = {
      member<T, &DiurnBoxTimeSeries::box_index>("box_index"),
      member<T, &DiurnBoxTimeSeries::altitude_km>("altitude_km"),
      member<T, &DiurnBoxTimeSeries::pressure_mb>("pressure_mb"),
      member<T, &DiurnBoxTimeSeries::steps>("steps"),
  };
  d.repr = &repr_slot<T, &time_series_repr>;
  d.length = &length_slot<T, &time_series_length>;
  return d;
}

ClassDescription PyDiagnostics::description() {
  using T = PyDiagnostics;
  ClassDescription d = describe<T>("Diagnostics");
  d.getset = {
      member<T, &Diagnostics::raxloop>("raxloop"),
      member<T, &Diagnostics::radcount>("radcount"),
      member<T, &Diagnostics::newraf_nonconvergence_count>("newraf_nonconvergence_count"),
      member<T, &Diagnostics::rafday_nonconvergence_count>("rafday_nonconvergence_count"),
      member<T, &Diagnostics::rafday_warnings>("rafday_warnings"),
      member<T, &Diagnostics::rafday_max_final_relative_correction>("rafday_max_final_relative_correction"),
      member<T, &Diagnostics::rafday_max_correction_iterations>("rafday_max_correction_iterations"),
  };
  d.repr = &repr_slot<T, &diagnostics_repr>;
  return d;
}

}  // namespace quarvo::py
