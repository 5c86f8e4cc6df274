// The path-segment day step: whole days of one box at the current atmosphere,
// each day guessed from the day before, with the long-lived families updated
// at the end of every day.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/integration/reports.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/integration/unit7.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/names.hpp"
#include "quarvo/parse.hpp"
#include "integration/orbit_steps.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kSnapshotRows = decltype(ModelState::snapshot)::rows;
constexpr std::size_t kFamilyRows = 40;   // first snapshot row of the family means
constexpr std::size_t kSummedSlots = 30;  // slots whose densities enter the family sums

// Table row of the J(H2O) rate for an altitude (km): the interval that holds
// it, or the first row when the altitude lies outside the table.
std::size_t jh2o_row(const ModelState& s, double z_km) {
  for (std::size_t i = 0; i + 1 < kJh2oRows; ++i)
    if (s.jh2o_alt_km[i] <= z_km && z_km < s.jh2o_alt_km[i + 1]) return i;
  return 0;
}

// A family member's density for the family sums: its slot's entry of x when
// the slot is one of the first 30, else 0.
double member(const ModelState& s, const NewtonVector& x, Sp sp) {
  const std::uint64_t r = s.species_slot[idx(sp)];
  return r >= 1 && r <= kSummedSlots ? x[r - 1] : 0.0;
}

// NOy, Cly and Bry summed again from their members, each unless it is carried.
void sum_families(ModelState& s, std::size_t box, double m) {
  NewtonVector x{};
  rplace(s, x, box);
  auto v = [&](Sp sp) { return member(s, x, sp); };
  if (s.NFLO[idx(Ll::noy)] <= 0)
    s.fff[idx(Ll::noy)][box] = (v(Sp::no) + v(Sp::no2) + v(Sp::no3) + 2.0 * v(Sp::n2o5) + v(Sp::hno3) + v(Sp::hno2) +
                                v(Sp::hno4) + v(Sp::clono2) + v(Sp::brono2)) /
                               m;
  if (s.NFLO[idx(Ll::clx)] <= 0)
    s.fff[idx(Ll::clx)][box] = (v(Sp::hcl) + v(Sp::cl) + 2.0 * v(Sp::cl2) + v(Sp::clo) + v(Sp::hocl) + v(Sp::oclo) +
                                2.0 * v(Sp::cl2o2) + v(Sp::clono2) + v(Sp::brcl)) /
                               m;
  if (s.NFLO[idx(Ll::brx)] <= 0)
    s.fff[idx(Ll::brx)][box] = (v(Sp::bro) + v(Sp::br) + v(Sp::hbr) + v(Sp::hobr) + v(Sp::brono2) + v(Sp::brcl)) / m;
}

// An explicit species with a diff digit: outside the Newton system, it moves on
// at the end of every day by the day's mean net production, with no floor.
bool advanced_by_net_production(const ModelState& s, std::size_t sp) {
  return sp < s.nrad && s.radical_slot[sp] > s.nsp && s.ISED[sp] != 0;
}

// The end of a day: the box takes the last step's densities and the day's
// means, and its slow species, carried families and ozone move on by them.
void end_of_day(ModelState& s, std::size_t box, double m) {
  const std::size_t nrad = s.nrad, nsp = s.nsp;
  const std::size_t last = s.nstep > 0 ? s.nstep - 1 : 0;
  NewtonVector y{};
  for (std::size_t k = 0; k < nrad; ++k) y[k] = s.history(k, last);
  splace(s, y, box);
  store_snapshot_column(s, box, s.daily_mean);

  // Species outside the Newton system that the day integrates: their mean net
  // production over the day.
  for (std::size_t sp = 0; sp < nrad; ++sp) {
    if (!advanced_by_net_production(s, sp)) continue;
    const std::uint64_t r = s.radical_slot[sp];
    check_index(r - 1, kSpecies);
    const double v = den_get(s, box, sp) + s.snapshot(r - 1, box) * s.day_length;
    den_set(s, box, sp, v);
    s.history(r - 1, 0) = v;
  }

  // Carried families advance by their mean net production.
  const std::size_t nfval = static_cast<std::size_t>(std::max(s.NFVAL, 0));
  for (std::size_t f = 0; f < nfval && f < kFamilies; ++f)
    if (s.NFLO[f] > 0) s.fff[f][box] += s.snapshot(kFamilyRows + f, box) * s.day_length / m;

  // Ozone: the family follows a solved ozone density, else sets it.
  const std::uint64_t r_o3 = s.species_slot[idx(Sp::o3)];
  if (r_o3 <= nsp) {
    s.fff[idx(Ll::o3)][box] = den_get(s, box, idx(Sp::o3)) / m;
  } else {
    const double v = s.fff[idx(Ll::o3)][box] * m;
    den_set(s, box, idx(Sp::o3), v);
    check_index(r_o3 - 1, kSpecies);
    s.history(r_o3 - 1, 0) = v;
  }

  sum_families(s, box, m);
  for (std::size_t k = 0; k < nrad; ++k)
    for (std::size_t t = 0; t < s.nstep; ++t) s.timeseries(k, t, box) = s.history(k, t);
  stamp_series_grid(s, box);
}

// One day of the box from its densities, each step guessed from the same step
// of the day before (in `history`), or, with `guess_step_before`, from the
// solution of the step before.
void integrate_day(ModelState& s, std::size_t box, std::size_t h2o_row, bool guess_step_before) {
  const std::size_t nrad = s.nrad, nsp = s.nsp, nstep = s.nstep;
  for (std::size_t row = 0; row < kSnapshotRows; ++row) s.snapshot(row, box) = 0.0;
  s.daily_mean.fill(0.0);

  NewtonVector x{};
  rplace(s, x, box);
  for (std::size_t k = 0; k < nrad; ++k) s.history(k, 0) = x[k];
  // Rows the Newton system does not solve stay at their start value all day.
  for (std::size_t k = nsp; k < nrad; ++k)
    for (std::size_t t = 1; t < nstep; ++t) s.history(k, t) = s.history(k, 0);

  const double h2o_overhead = std::max(s.jh2o_sza0[h2o_row], 0.0);
  for (std::size_t t = 1; t < nstep; ++t) {
    s.ittt = static_cast<std::int32_t>(t + 1);
    s.gmu = s.cos_sza[t];
    s.night = s.mu_night > s.gmu;
    load_step_jvalues(s, t, box);
    const double dt = s.time_s[t] - s.time_s[t - 1];
    s.deltt = 1.0 / dt;
    x.fill(0.0);
    for (std::size_t k = 0; k < nrad; ++k) {
      s.x_start[k] = s.history(k, t - 1);
      x[k] = guess_step_before ? s.x_start[k] : s.history(k, t);
    }
    // The table holds J(H2O) times the water density, so it is the rate itself.
    s.h2o_photolysis_rate = h2o_overhead * std::max(s.gmu, 0.0);
    // newraf reports a failed step only through newraf_nonconvergence_count.
    newraf(s, x, nsp, 0.5);
    for (std::size_t k = 0; k < nrad; ++k) s.newton_x[k] = x[k];
    chems(s);
    accumulate_daily_means(s, dt / s.day_length);
    for (std::size_t k = 0; k < nrad; ++k) s.history(k, t) = x[k];
  }
}

// The worse of two densities: one that is not a finite number, else the lower.
double worse_density(double a, double b) {
  if (!std::isfinite(a)) return a;
  if (!std::isfinite(b)) return b;
  return std::min(a, b);
}

// A density that a run returns for a box and that is negative or not a finite number.
struct InvalidDensity {
  std::size_t species = 0;
  double value = 0.0;  // cm^-3
  bool at_end = true;  // the box's end density; else a value of its diurnal series
};

// The invalid density of species sp that a run returns for the box: its end
// density when that is one, else the worst value of its row of the box's
// diurnal series; none when both are valid.
std::optional<InvalidDensity> invalid_density(const ModelState& s, std::size_t box, std::size_t sp) {
  const double end = den_get(s, box, sp);
  if (!finite_non_negative(end)) return InvalidDensity{sp, end, true};
  const std::uint64_t slot = s.species_slot[sp];
  if (slot < 1 || slot > s.nrad) return std::nullopt;
  double worst = end;
  for (std::size_t t = 0; t < s.nstep; ++t) worst = worse_density(worst, s.timeseries(slot - 1, t, box));
  if (finite_non_negative(worst)) return std::nullopt;
  return InvalidDensity{sp, worst, false};
}

// The first species that the run solves (Newton slot 1 to nsp) and that the
// run returns at 0 for the box, at its end or in its diurnal series; the
// chemistry solver never gives such a species 0, so the 0 is a value no step
// solved for. Also counts the others.
struct ZeroDensity {
  std::size_t species = 0;
  bool at_end = true;  // the box's end density; else a value of its diurnal series
  std::size_t others = 0;
};

std::optional<ZeroDensity> zero_density(const ModelState& s, std::size_t box) {
  std::optional<ZeroDensity> first;
  for (std::size_t sp = 0; sp < kSpecies; ++sp) {
    const std::uint64_t slot = s.species_slot[sp];
    if (slot < 1 || slot > s.nsp) continue;
    bool at_end = den_get(s, box, sp) == 0.0, in_series = false;
    for (std::size_t t = 0; t < s.nstep && !at_end && !in_series; ++t)
      in_series = s.timeseries(slot - 1, t, box) == 0.0;
    if (!at_end && !in_series) continue;
    if (first) ++first->others;
    else first = ZeroDensity{sp, at_end, 0};
  }
  return first;
}

// The words that begin a box's warning: the run, the box and its level, or
// the two levels it lies between.
std::string box_warning_head(const ModelState& s, std::size_t box, std::size_t level, std::string_view run) {
  const double km = s.z_cm[level - 1] * 1e-5;
  if (box_between_levels(s, box))
    return fmt("{} of box {} between levels {} and {} ({:.3} km): ", run, box + 1, s.box_jlev_lo[box] + 1,
               s.box_jlev_hi[box] + 1, km);
  return fmt("{} of box {} at level {} ({:.3} km): ", run, box + 1, level, km);
}

// The invalid density and its cause, in whole sentences.
std::string invalid_density_text(const ModelState& s, const InvalidDensity& d) {
  const std::string_view name = IMPLICIT_SPECIES_NAMES[d.species];
  const std::string_view where = d.at_end ? "at the end of the integration" : "in the box's diurnal series";
  if (!std::isfinite(d.value)) return fmt("{} has a density of {} {}, not a finite number.", name, d.value, where);
  if (advanced_by_net_production(s, d.species))
    return fmt(
        "{0} has a density of {1:.3e} cm^-3 {2}. {0} is an explicit species with a diff digit in the control deck's "
        "RADICALS list: it is advanced outside the chemistry solver by its mean net production over each day, which "
        "took it below zero.",
        name, d.value, where);
  return fmt("{} has a density of {:.3e} cm^-3 {}, which is negative.", name, d.value, where);
}

// Whether family f is carried: its L-LIVED NFLO column is above 0, and
// end_of_day advances it by its mean net production with no floor.
bool carried(const ModelState& s, std::size_t f) {
  return f < static_cast<std::size_t>(std::max(s.NFVAL, 0)) && f < s.NFLO.size() && s.NFLO[f] > 0;
}

// Whether family f is NOy, Cly or Bry, which end_of_day sums from their members
// unless they are carried.
bool summed_from_members(std::size_t f) { return f == idx(Ll::noy) || f == idx(Ll::clx) || f == idx(Ll::brx); }

// Long-lived value f of the box, negative or not a finite number, and its
// cause, in whole sentences.
std::string invalid_long_lived_text(const ModelState& s, std::size_t box, std::size_t f) {
  const std::string_view name = LONG_LIVED_NAMES[f];
  const double v = s.fff[f][box];
  std::string text =
      std::isfinite(v)
          ? fmt("{} has a mixing ratio of {:.3e} at the end of the integration.", name, v)
          : fmt("{} has a mixing ratio of {} at the end of the integration, not a finite number.", name, v);
  if (carried(s, f))
    return text + fmt(" {0} is a carried family: its line in the control deck's L-LIVED list ({1}) sets NFLO to {2}, "
                      "so it is advanced outside the chemistry solver by its mean net production over each day, which "
                      "took it {3}.",
                      name, trim(s.long_lived_labels[f]), s.NFLO[f],
                      std::isfinite(v) ? "below zero" : "to no finite number");
  if (summed_from_members(f))
    return text +
           fmt(" {} is summed each day from its members, and one of them has a negative or non-finite density.", name);
  return text;
}

}  // namespace

bool box_between_levels(const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  const std::size_t l = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[box])));
  return l > s.nlev && l <= s.nlev_chem && s.box_jlev_hi[box] == s.box_jlev_lo[box] + 1 && s.box_jlev_hi[box] < s.nlev;
}

std::optional<std::size_t> dstep_level(const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  const std::int32_t level = s.BOXDO[box];
  const std::size_t l = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(level)));
  if (level == 0 || (l > s.nlev && !box_between_levels(s, box))) return std::nullopt;
  return l;
}

void warn_invalid_densities(ModelState& s, std::size_t box, std::size_t level, std::string_view run) {
  check_index(box, kBoxes);
  check_index(level - 1, kLevels);
  if (s.nstep > kSteps) internal_failure(fmt("warn_invalid_densities: {} steps above {}", s.nstep, kSteps));
  if (s.nrad > kSpecies) internal_failure(fmt("warn_invalid_densities: nrad {} above {}", s.nrad, kSpecies));
  std::optional<InvalidDensity> first;
  std::size_t others = 0;
  for (std::size_t sp = 0; sp < kSpecies; ++sp) {
    const std::optional<InvalidDensity> found = invalid_density(s, box, sp);
    if (!found) continue;
    if (first) ++others;
    else first = found;
  }
  if (!first) return;
  std::string text = box_warning_head(s, box, level, run);
  text += invalid_density_text(s, *first);
  if (others > 0)
    text += fmt(" {} other species also {} a negative or non-finite density.", others, others == 1 ? "has" : "have");
  text += " The box's values are not reliable.";
  s.rafday_warnings.push_back(std::move(text));
}

void warn_invalid_long_lived(ModelState& s, std::size_t box, std::size_t level, std::string_view run) {
  check_index(box, kBoxes);
  check_index(level - 1, kLevels);
  std::optional<std::size_t> first;
  std::size_t others = 0;
  for (std::size_t f = 0; f < kFamilies; ++f) {
    if (finite_non_negative(s.fff[f][box])) continue;
    if (first) ++others;
    else first = f;
  }
  if (!first) return;
  std::string text = box_warning_head(s, box, level, run);
  text += invalid_long_lived_text(s, box, *first);
  if (others > 0)
    text += fmt(" {} other long-lived value{} also negative or not a finite number.", others,
                others == 1 ? " is" : "s are");
  text += " The box's values are not reliable.";
  s.rafday_warnings.push_back(std::move(text));
}

void warn_zero_densities(ModelState& s, std::size_t box, std::size_t level, std::string_view run) {
  check_index(box, kBoxes);
  check_index(level - 1, kLevels);
  if (s.nstep > kSteps) internal_failure(fmt("warn_zero_densities: {} steps above {}", s.nstep, kSteps));
  if (s.nsp > kSpecies) internal_failure(fmt("warn_zero_densities: nsp {} above {}", s.nsp, kSpecies));
  const std::optional<ZeroDensity> zero = zero_density(s, box);
  if (!zero) return;
  std::string text = box_warning_head(s, box, level, run);
  text += fmt("{} has a density of 0 cm^-3 {}.", IMPLICIT_SPECIES_NAMES[zero->species],
              zero->at_end ? "at the end of the integration" : "in the box's diurnal series");
  if (zero->others > 0)
    text += fmt(" {} other species also {} a density of 0.", zero->others, zero->others == 1 ? "has" : "have");
  text +=
      " The chemistry solver keeps every species it solves above zero, so a 0 is a value that no time step solved "
      "for; the box's values are not reliable.";
  s.rafday_warnings.push_back(std::move(text));
}

void warn_failed_steps(ModelState& s, std::size_t box, std::size_t level, std::string_view run,
                       const FailedSteps& failed) {
  if (failed.count == 0) return;
  check_index(box, kBoxes);
  check_index(level - 1, kLevels);
  s.rafday_warnings.push_back(box_warning_head(s, box, level, run) +
                              fmt("{} over {} day{}{}. Each failed step kept the solution of a shorter step or its "
                                  "first guess; the box's values are not reliable.",
                                  failed_steps_text(failed.count), failed.days, failed.days == 1 ? "" : "s",
                                  failed.cause));
}

void warn_integrated_box(ModelState& s, std::size_t box, std::size_t level, std::string_view run,
                         const FailedSteps& failed) {
  warn_failed_steps(s, box, level, run, failed);
  warn_invalid_densities(s, box, level, run);
  warn_invalid_long_lived(s, box, level, run);
}

Status dstep(ModelState& s, std::size_t path_index, std::size_t box) {
  check_index(box, kBoxes);
  s.box = box;
  const std::optional<std::size_t> box_level = dstep_level(s, box);
  if (!box_level) return {};
  const std::size_t l = *box_level;
  if (s.nstep > kSteps) internal_failure(fmt("dstep: {} steps above {}", s.nstep, kSteps));
  if (s.nrad > kSpecies) internal_failure(fmt("dstep: nrad {} above {}", s.nrad, kSpecies));
  if (path_index > std::numeric_limits<std::uint32_t>::max())
    internal_failure(fmt("dstep: path index {} out of range", path_index));
  check_index(l - 1, kLevels);
  s.alt = l - 1;
  const double m = s.air_cm3[s.alt];

  // The first day guesses each step from the same step of the box's stored
  // series only when that lies on the current grid; a series of another grid
  // (another latitude or declination, a user grid, the equal-cosine grid) has
  // other times of day at its steps, or none, so the first day then guesses
  // each step from the solution of the step before.
  const bool guess_step_before = !series_on_current_grid(s, box);
  for (std::size_t k = 0; k < s.nrad; ++k)
    for (std::size_t t = 0; t < s.nstep; ++t) s.history(k, t) = s.timeseries(k, t, box);

  if (s.recompute_jtable) {
    s.recompute_jtable = false;
    fill_jtable(s, true);
  }
  QUARVO_TRY(check_jtable_column(s, box));

  const std::size_t h2o_row = jh2o_row(s, s.z_cm[s.alt] * 1e-5);
  for (std::int32_t d = 1; d <= s.NDAYSD; ++d) {
    QUARVO_TRY(check_cancelled(s.cancel));
    integrate_day(s, box, h2o_row, guess_step_before && d == 1);
    end_of_day(s, box, m);
    if (s.LPRTX) {
      prtpth(s, static_cast<std::uint32_t>(path_index), static_cast<std::uint32_t>(d), box + 1);
      punch(s, box + 1, static_cast<std::uint32_t>(d));
    }
  }
  return {};
}

}  // namespace quarvo
