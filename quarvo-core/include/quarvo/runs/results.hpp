#pragma once
// Result records of the model runs and their extraction from a finished state.
//
// The records own their data and outlive the state they were read from.
// Extraction only reads the state; a broken invariant of the state (a box or
// step beyond its capacity, a J-table time point beyond the table) is an
// internal failure, never an error value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/names.hpp"
#include "quarvo/runs/config.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

#define QUARVO_RECORD_FIELD(name) double name = 0.0;

// Number densities (cm^-3) of the 40 implicit species, in
// IMPLICIT_SPECIES_NAMES order; field k is species k of the state.
struct ImplicitSpecies {
  QUARVO_IMPLICIT_SPECIES(QUARVO_RECORD_FIELD)

  double& operator[](Sp k) noexcept;
  double operator[](Sp k) const noexcept;
  // By 0-based index; an index of 40 or more is an internal failure.
  double at(std::size_t k) const;

  // The species of `box` at time step `step` of the box's final orbit: the
  // time series for species solved in a slot in use, else the stored density.
  static ImplicitSpecies from_timeseries(const ModelState& s, std::size_t box, std::size_t step);
};

// Photolysis rates (s^-1) of the 52 J-values, in JVALUE_NAMES order; field j
// is J-value j of the state.
struct JValues {
  QUARVO_JVALUES(QUARVO_RECORD_FIELD)

  double& operator[](Jv j) noexcept;
  double operator[](Jv j) const noexcept;
  // By 0-based index; an index of 52 or more is an internal failure.
  double at(std::size_t j) const;
};

#undef QUARVO_RECORD_FIELD

// The state of one box after its run: the noon densities of its cycle and
// the daily-mean J-values. A box whose computation failed holds NaN densities.
struct BoxSnapshot {
  std::size_t box_index = 0;     // 0-based box index in the state
  double altitude_km = 0.0;      // altitude of the box's level, km
  double pressure_mb = 0.0;      // pressure of the level, mb
  double temperature_k = 0.0;    // level temperature plus the box's offset, K
  double air_density_cm3 = 0.0;  // air number density of the level (offset not applied), cm^-3
  // Densities, cm^-3, not daily means. DIURN: the noon state of the box's
  // final orbit, its start after a steady-state search (for a converged box
  // where the converged cycle ended), its end after day-by-day orbits or an
  // ozone relaxation. CTM: the densities at the end of the box's integration.
  ImplicitSpecies implicit{};
  LongLivedMixingRatios long_lived{};  // long-lived mole fractions of the box
  JValues jvalues{};                   // daily means over the day's time grid, s^-1
};

// One output time of a DIURN box.
struct DiurnTimeStep {
  double elapsed_seconds = 0.0;  // seconds since the local noon the orbit starts at
  std::int32_t time_hhmm = 0;    // local clock label HHMM (1200 = noon)
  ImplicitSpecies implicit{};    // densities at this step, cm^-3
};

// The final orbit of one DIURN box.
struct DiurnBoxTimeSeries {
  std::size_t box_index = 0;           // 0-based box index in the state
  double altitude_km = 0.0;            // km
  double pressure_mb = 0.0;            // mb
  std::vector<DiurnTimeStep> steps{};  // one per time step, in time order
};

// Counters and warnings of a whole run.
struct Diagnostics {
  double raxloop = 0.0;   // chemistry evaluations inside Newton iterations, of the orbits kept and given up
  double radcount = 0.0;  // Newton-solver calls, of the same orbits (trial orbits are counted in neither)
  std::uint64_t newraf_nonconvergence_count = 0;       // implicit steps failed after all step cuts
  std::uint64_t rafday_nonconvergence_count = 0;       // boxes not converged, not periodic or failed
  std::vector<std::string> rafday_warnings{};          // warning texts in recording order
  double rafday_max_final_relative_correction = 0.0;   // largest final relative correction over the boxes
  std::uint64_t rafday_max_correction_iterations = 0;  // largest iteration count over the boxes
};

// A dense, owned, row-major 2-D array of shape (rows, cols).
struct Grid2 {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values{};  // rows * cols entries, element (r, c) at r * cols + c

  double operator()(std::size_t r, std::size_t c) const { return values.at(r * cols + c); }
};

// Pick one value of a record. Build them with jvalue_selector and
// species_selector, which refuse an index or name outside the tables.
using JValueSelector = std::function<double(const JValues&)>;
using SpeciesSelector = std::function<double(const ImplicitSpecies&)>;

// A selector of J-value j (0-based) or of the J-value of that name; an index
// of 52 or more, or an unknown name, is an internal failure.
JValueSelector jvalue_selector(std::size_t j);
JValueSelector jvalue_selector(std::string_view name);
// A selector of implicit species k (0-based) or of the species of that name;
// an index of 40 or more, or an unknown name, is an internal failure.
SpeciesSelector species_selector(std::size_t k);
SpeciesSelector species_selector(std::string_view name);

// The result of a DIURN run. Entry i of boxes and of time_series describe the same box.
struct DiurnOutput {
  std::vector<BoxSnapshot> boxes{};
  std::vector<DiurnBoxTimeSeries> time_series{};
  Diagnostics diagnostics{};

  // Boxes x time steps; each row repeats that box's daily mean.
  Grid2 jvalue_grid(const JValueSelector& select) const;
  // Time series x time steps; columns beyond a shorter series stay 0.
  Grid2 species_grid(const SpeciesSelector& select) const;
};

// The result of a CTM run.
struct CtmOutput {
  std::vector<BoxSnapshot> boxes{};
  Diagnostics diagnostics{};

  // One value per box, in box order: the daily-mean J-value, the box's
  // snapshot density of the species.
  std::vector<double> jvalue_profile(const JValueSelector& select) const;
  std::vector<double> species_profile(const SpeciesSelector& select) const;
};

// The result of an NO2-constrained DIURN run.
struct No2ConstrainedDiurnOutput {
  DiurnOutput output{};                   // the final DIURN run
  std::vector<double> noy_scale{};        // final NOy factor per box
  std::vector<double> modeled_no2_cm3{};  // modelled NO2 per box at the target time in the final run, cm^-3
};

// 0-based level index of a box: |BOXDO| - 1 (0 for an inactive box), at most
// the top level in use (that of a box above the atmosphere).
std::size_t box_level_index(const ModelState& s, std::size_t box);
// The long-lived values of a box (families 1 to 19).
LongLivedMixingRatios long_lived_of_box(const ModelState& s, std::size_t box);
// The state of a box (0 to 24): noon densities, daily-mean J-values.
BoxSnapshot extract_box_snapshot(const ModelState& s, std::size_t box);
// The time steps of a box's final orbit (nstep entries).
std::vector<DiurnTimeStep> extract_diurn_timeseries(const ModelState& s, std::size_t box);
// The run's counters and warnings.
Diagnostics extract_diagnostics(const ModelState& s);
// Snapshots and time series of every active box (BOXDO not 0), and the diagnostics.
DiurnOutput extract_diurn_output(const ModelState& s);
// Snapshots of every active box, and the diagnostics.
CtmOutput extract_ctm_output(const ModelState& s);

}  // namespace quarvo
