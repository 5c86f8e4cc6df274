// Result records and their extraction from a finished state.

#include "quarvo/runs/results.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quarvo/format.hpp"

namespace quarvo {
namespace {

// Index k of every accessor below is the k-th member in the order QUARVO_IMPLICIT_SPECIES lists
// them. from_timeseries and extract_box_snapshot pass the same k to den_get and species_slot, so
// the macro's order must be the state's species order.
#define QUARVO_SPECIES_MEMBER(name) &ImplicitSpecies::name,
constexpr std::array<double ImplicitSpecies::*, kSpecies> kSpeciesMembers{
    QUARVO_IMPLICIT_SPECIES(QUARVO_SPECIES_MEMBER)};
#undef QUARVO_SPECIES_MEMBER

// Position j is the j-th member QUARVO_JVALUES names, and daily_mean_jvalues fills it from jtable
// row j.
#define QUARVO_JVALUE_MEMBER(name) &JValues::name,
constexpr std::array<double JValues::*, kJValues> kJValueMembers{QUARVO_JVALUES(QUARVO_JVALUE_MEMBER)};
#undef QUARVO_JVALUE_MEMBER

// Steps of one orbit; more than the table holds is a broken state.
std::size_t orbit_steps(const ModelState& s) {
  // An nstep equal to kSteps still passes; only a larger count is fatal, so callers may index
  // time_s up to nstep - 1.
  if (s.nstep > kSteps) internal_failure(fmt("nstep {} above the {} steps of the time grid", s.nstep, kSteps));
  return s.nstep;
}

// Index of `name` in a name table, or the table's size.
template <std::size_t N>
std::size_t find_name(const std::array<const char*, N>& names, std::string_view name) {
  // std::find compares each const char* with the string_view by content. A missing name yields N,
  // which the selector overloads test against kJValues or kSpecies.
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Daily mean of every J-value of a box: each interval of the day's grid,
// weighted by its share of the diurnal period, carries the J-value of the step
// at its end.
JValues daily_mean_jvalues(const ModelState& s, std::size_t box) {
  const std::size_t n = orbit_steps(s);
  JValues out;
  for (std::size_t j = 0; j < kJValues; ++j) {
    double sum = 0.0;
    // Runs over the n - 1 intervals between grid points, so with fewer than two steps every mean
    // is 0. Example: steps at 0, 3600 and 7200 s with a day_length of 86400 give two weights of
    // 1/24 each.
    for (std::size_t k = 0; k + 1 < n; ++k) {
      // jtime_index is 1-based. An entry of 0 gives -1 here, which is clamped to time column 0
      // instead of wrapping to a huge size_t.
      const std::int64_t point = static_cast<std::int64_t>(s.jtime_index[k + 1]) - 1;
      const std::size_t q = point < 0 ? 0 : static_cast<std::size_t>(point);
      sum += ((s.time_s[k + 1] - s.time_s[k]) / s.day_length) * s.jtable.at(j, q, box);
    }
    out.*kJValueMembers[j] = sum;
  }
  return out;
}

// Only zero marks an unused box; the sign of BOXDO does not matter, since box_level_index takes
// its absolute value.
bool active(const ModelState& s, std::size_t box) { return s.BOXDO[box] != 0; }

// Boxes in use; more than the state holds is a broken state.
std::size_t boxes_in_use(const ModelState& s) {
  if (s.NBOX > kBoxes) internal_failure(fmt("NBOX {} above the {} boxes of the state", s.NBOX, kBoxes));
  return s.NBOX;
}

std::size_t widest_series(const std::vector<DiurnBoxTimeSeries>& series) {
  std::size_t cols = 0;
  for (const auto& ts : series) cols = std::max(cols, ts.steps.size());
  return cols;
}

}  // namespace

// Unchecked: idx(k) goes straight into the table, whereas at() runs check_index first.
double& ImplicitSpecies::operator[](Sp k) noexcept { return this->*kSpeciesMembers[idx(k)]; }
double ImplicitSpecies::operator[](Sp k) const noexcept { return this->*kSpeciesMembers[idx(k)]; }
double ImplicitSpecies::at(std::size_t k) const {
  check_index(k, kSpecies);
  return this->*kSpeciesMembers[k];
}

double& JValues::operator[](Jv j) noexcept { return this->*kJValueMembers[idx(j)]; }
double JValues::operator[](Jv j) const noexcept { return this->*kJValueMembers[idx(j)]; }
double JValues::at(std::size_t j) const {
  check_index(j, kJValues);
  return this->*kJValueMembers[j];
}

// box and step are checked against the state's fixed bounds, not against NBOX or nstep.
ImplicitSpecies ImplicitSpecies::from_timeseries(const ModelState& s, std::size_t box, std::size_t step) {
  check_index(box, kBoxes);
  check_index(step, kSteps);
  ImplicitSpecies out;
  for (std::size_t k = 0; k < kSpecies; ++k) {
    // The time series is kept by Newton slot; species outside the slots in
    // use keep their stored density all day.
    const std::uint64_t slot = s.species_slot[k];
    // species_slot is 1-based, with 0 meaning no slot. Example: with nrad 5, slot 3 reads
    // timeseries row 2, while slot 6 falls back to den_get.
    out.*kSpeciesMembers[k] =
        (slot >= 1 && slot - 1 < s.nrad) ? s.timeseries.at(slot - 1, step, box) : den_get(s, box, k);
  }
  return out;
}

// The lambda keeps only the index, so one selector works on any JValues. The index is checked here
// and again by at() on each call.
JValueSelector jvalue_selector(std::size_t j) {
  if (j >= kJValues) internal_failure(fmt("J-value selector index {} out of range", j));
  return [j](const JValues& v) { return v.at(j); };
}

JValueSelector jvalue_selector(std::string_view name) {
  const std::size_t j = find_name(JVALUE_NAMES, name);
  if (j == kJValues) internal_failure(fmt("no J-value named {}", name));
  return jvalue_selector(j);
}

SpeciesSelector species_selector(std::size_t k) {
  if (k >= kSpecies) internal_failure(fmt("species selector index {} out of range", k));
  return [k](const ImplicitSpecies& v) { return v.at(k); };
}

SpeciesSelector species_selector(std::string_view name) {
  const std::size_t k = find_name(IMPLICIT_SPECIES_NAMES, name);
  if (k == kSpecies) internal_failure(fmt("no implicit species named {}", name));
  return species_selector(k);
}

// BOXDO holds a 1-based level whose sign is dropped. Example: with 40 chemistry levels, a BOXDO of
// -45 gives index 39, and a BOXDO of 0 gives index 0. With no levels, top is still 1, so the
// subtraction never underflows.
std::size_t box_level_index(const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  const std::int64_t level = std::abs(static_cast<std::int64_t>(s.BOXDO[box]));
  // A box that a path record moved above the atmosphere holds the densities
  // of its top level, and takes that level's coordinates.
  const std::size_t top = std::max<std::size_t>(chemistry_levels(s), 1);
  return level == 0 ? 0 : std::min(static_cast<std::size_t>(level), top) - 1;
}

LongLivedMixingRatios long_lived_of_box(const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  LongLivedMixingRatios out;
  // Here fff is indexed by a 0-based family, unlike fff_get, which takes a 1-based family number.
  for (std::size_t f = 0; f < kFamilies; ++f) out.at(f) = s.fff[f][box];
  return out;
}

BoxSnapshot extract_box_snapshot(const ModelState& s, std::size_t box) {
  // All level data come from the box's level except temperature, which adds the box's own BOXTT
  // offset. z_cm times 1e-5 turns centimetres into kilometres.
  const std::size_t l = box_level_index(s, box);
  BoxSnapshot out;
  out.box_index = box;
  out.altitude_km = s.z_cm[l] * 1e-5;
  out.pressure_mb = s.press_mb[l];
  out.temperature_k = s.temp_k[l] + s.BOXTT[box];
  out.air_density_cm3 = s.air_cm3[l];
  for (std::size_t k = 0; k < kSpecies; ++k) out.implicit.*kSpeciesMembers[k] = den_get(s, box, k);
  out.long_lived = long_lived_of_box(s, box);
  out.jvalues = daily_mean_jvalues(s, box);
  return out;
}

// One entry per orbit step holds the elapsed time, the clock time and the slot-based densities of
// that step.
std::vector<DiurnTimeStep> extract_diurn_timeseries(const ModelState& s, std::size_t box) {
  const std::size_t n = orbit_steps(s);
  std::vector<DiurnTimeStep> steps(n);
  for (std::size_t t = 0; t < n; ++t) {
    steps[t].elapsed_seconds = s.time_s[t];
    steps[t].time_hhmm = static_cast<std::int32_t>(s.hhmm[t]);
    steps[t].implicit = ImplicitSpecies::from_timeseries(s, box, t);
  }
  return steps;
}

Diagnostics extract_diagnostics(const ModelState& s) {
  Diagnostics d;
  d.raxloop = s.raxloop;
  d.radcount = s.radcount;
  d.newraf_nonconvergence_count = s.newraf_nonconvergence_count;
  d.rafday_nonconvergence_count = s.rafday_nonconvergence_count;
  d.rafday_warnings = s.rafday_warnings;
  d.rafday_max_final_relative_correction = s.rafday_max_final_relative_correction;
  d.rafday_max_correction_iterations = s.rafday_max_correction_iterations;
  return d;
}

// Both loops apply the same active() test in the same box order, so boxes[i] and time_series[i]
// describe the same box; jvalue_grid relies on that pairing.
DiurnOutput extract_diurn_output(const ModelState& s) {
  DiurnOutput out;
  const std::size_t nbox = boxes_in_use(s);
  for (std::size_t b = 0; b < nbox; ++b)
    if (active(s, b)) out.boxes.push_back(extract_box_snapshot(s, b));
  for (std::size_t b = 0; b < nbox; ++b) {
    if (!active(s, b)) continue;
    const std::size_t l = box_level_index(s, b);
    out.time_series.push_back({.box_index = b,
                               .altitude_km = s.z_cm[l] * 1e-5,
                               .pressure_mb = s.press_mb[l],
                               .steps = extract_diurn_timeseries(s, b)});
  }
  out.diagnostics = extract_diagnostics(s);
  return out;
}

CtmOutput extract_ctm_output(const ModelState& s) {
  CtmOutput out;
  const std::size_t nbox = boxes_in_use(s);
  for (std::size_t b = 0; b < nbox; ++b)
    if (active(s, b)) out.boxes.push_back(extract_box_snapshot(s, b));
  out.diagnostics = extract_diagnostics(s);
  return out;
}

// One row per box snapshot, each filled across every column with that box's daily mean, so it
// lines up cell for cell with species_grid. With no time series the width is 0 and values stays
// empty.
Grid2 DiurnOutput::jvalue_grid(const JValueSelector& select) const {
  Grid2 g{.rows = boxes.size(), .cols = widest_series(time_series), .values = {}};
  g.values.assign(g.rows * g.cols, 0.0);
  for (std::size_t b = 0; b < g.rows; ++b) {
    const double mean = select(boxes[b].jvalues);
    std::fill_n(g.values.begin() + static_cast<std::ptrdiff_t>(b * g.cols), g.cols, mean);
  }
  return g;
}

// Row-major by box, then step. A series shorter than the widest leaves its trailing cells at 0.0.
Grid2 DiurnOutput::species_grid(const SpeciesSelector& select) const {
  if (time_series.empty()) return {};
  Grid2 g{.rows = time_series.size(), .cols = widest_series(time_series), .values = {}};
  g.values.assign(g.rows * g.cols, 0.0);
  for (std::size_t b = 0; b < g.rows; ++b) {
    const auto& steps = time_series[b].steps;
    for (std::size_t t = 0; t < steps.size(); ++t) g.values[b * g.cols + t] = select(steps[t].implicit);
  }
  return g;
}

// One value per active box, in the box order extract_ctm_output collected them.
std::vector<double> CtmOutput::jvalue_profile(const JValueSelector& select) const {
  std::vector<double> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.push_back(select(b.jvalues));
  return out;
}

std::vector<double> CtmOutput::species_profile(const SpeciesSelector& select) const {
  std::vector<double> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.push_back(select(b.implicit));
  return out;
}

}  // namespace quarvo
