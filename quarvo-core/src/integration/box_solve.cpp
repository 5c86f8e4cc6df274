// Per-box convergence control: one steady-state search, ozone-relaxation
// cycles of searches, or day-by-day orbits.

#include "quarvo/integration/box_solve.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/periodic.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"
#include "integration/box_solve_detail.hpp"
#include "integration/search_limits.hpp"

namespace quarvo {
namespace {

constexpr double kDayByDayTolerance = 0.005;
constexpr double kSmallDensity = 0.01;         // below this a noon value is too small to divide by
constexpr double kSmallDensityTerm = 0.00025;  // the day-by-day term of such a slot

int day_count(const ModelState& s, std::size_t box) { return s.BOXMX[box] < 2 ? 1 : s.BOXMX[box]; }

double altitude_km(const ModelState& s) { return s.z_cm.at(s.alt) * 1e-5; }

// Largest noon-to-noon change of the last orbit over the Newton slots. A start
// or end value that is not finite makes the change NaN: such an orbit never
// counts as converged.
template <class Term>
double noon_to_noon_change(const ModelState& s, Term term) {
  if (s.nstep < 1 || s.nstep > kSteps) internal_failure(fmt("noon-to-noon change of an orbit of {} steps", s.nstep));
  double d = 0.0;
  for (std::size_t k = 0; k < s.nsp; ++k) {
    const double a = s.history.at(k, 0), b = s.history.at(k, s.nstep - 1);
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nan("");
    const double e = term(a, b);
    if (e > d) d = e;
  }
  return d;
}

double relaxation_change(const ModelState& s) {
  return noon_to_noon_change(
      s, [](double a, double b) { return std::fabs(b - a) / std::max(std::fabs(a), kSmallDensity); });
}

double day_by_day_change(const ModelState& s) {
  return noon_to_noon_change(s, [](double a, double b) {
    return std::fabs(a) >= kSmallDensity ? std::fabs(b - a) / std::fabs(a) : kSmallDensityTerm;
  });
}

void update_ozone(ModelState& s, std::size_t box) {
  s.fff[idx(Ll::o3)][box] = den_get(s, box, idx(Sp::o3)) / s.air_cm3.at(s.alt);
}

Status ozone_relaxation(ModelState& s, std::size_t box, TrialHelpers* helpers) {
  const int n = day_count(s, box);
  RestoreSearchLimits restore(s);
  std::uint64_t newraf_before = s.newraf_nonconvergence_count;
  std::uint64_t rafday_before = s.rafday_nonconvergence_count;
  QUARVO_TRY(rafday(s, SearchCopies::light, helpers));
  for (int c = 1;; ++c) {
    splace(s, s.x_start, box);
    update_ozone(s, box);
    // A search that did not converge has counted and warned already.
    if (s.rafday_nonconvergence_count != rafday_before) return {};
    if (s.newraf_nonconvergence_count != newraf_before) {
      s.rafday_nonconvergence_count = rafday_before + 1;
      rafday_warn(s, "timestep failures during ozone relaxation: " +
                         failed_steps_fault(s, s.newraf_nonconvergence_count - newraf_before));
      return {};
    }
    const double d = relaxation_change(s);
    if (s.RALERR[6] > d) return {};
    if (c == n) {
      s.rafday_nonconvergence_count = rafday_before + 1;
      rafday_warn(
          s, fmt("noon-to-noon relative change {:.3e} exceeds {:.3e} after {} convergence cycles", d, s.RALERR[6], n));
      return {};
    }
    s.history_ready = false;
    s.RLX = 0;  // the first search did the spin-up; the next holds the families before it starts
    newraf_before = s.newraf_nonconvergence_count;
    rafday_before = s.rafday_nonconvergence_count;
    QUARVO_TRY(rafday(s, SearchCopies::light, helpers));
  }
}

// The first species negative or not finite at the start of the orbit, else at
// its end; empty when both ends are valid.
std::string orbit_endpoint_fault(const ModelState& s) {
  for (std::size_t t : {std::size_t{0}, s.nstep - 1})
    for (std::size_t k = 0; k < s.nsp; ++k)
      if (auto fault = slot_density_fault(s, k, s.history.at(k, t))) return fmt("{} {}", *fault, step_label(s, t));
  return "";
}

// Why the day-by-day orbit just run is not a cycle the box may return, as
// the search judges its orbits: its end (where the families were held at
// every step) not holding the box's totals, a failed chemistry step, a
// density negative or not finite, or a daily mean not finite. The first
// orbit starts from the initial conditions, which need not hold the totals.
std::optional<std::string> day_orbit_fault(const ModelState& s, std::uint64_t failures_before) {
  // A density that is not sound at either end spoils the family sums: the
  // run's own fault names it.
  if (orbit_endpoint_fault(s).empty())
    if (auto miss = rafday_family_miss(s, s.x_start)) return "at its end " + miss->text;
  return orbit_run_fault(s, failures_before);
}

std::string invalid_day_warning(const ModelState& s, std::size_t box, int day, std::string_view fault) {
  return fmt(
      "DIURN did not converge for box {} at {:.3} km: its day-by-day orbit of day {} is not a valid cycle: {}. "
      "Returning the last valid diurnal cycle; photochemical equilibrium is not established.",
      box + 1, altitude_km(s), day, fault);
}

}  // namespace

Status box_solve_detail::day_by_day(ModelState& s, std::size_t box, const DayOrbit& orbit) {
  rplace(s, s.x_start, box);
  s.history_ready = false;
  const int n = day_count(s, box);
  bool converged = true;
  // The last orbit that is a valid cycle, for a later one that is not.
  auto last_valid = std::make_unique<SearchFields>();
  std::optional<std::string> invalid;  // why the orbit after it was not
  for (int d = 0;; ++d) {
    // Each day starts with the box's densities at its start: the aerosol
    // reactions read HCl, ClONO2 and HBr from them.
    splace(s, s.x_start, box);
    const std::uint64_t failures_before = s.newraf_nonconvergence_count;
    QUARVO_TRY(orbit(s));
    if (s.evolve_ozone && s.newraf_nonconvergence_count != failures_before)
      return fail(fmt("evolving ozone: timestep integration failed (box {}): {}", box + 1,
                      failed_steps_fault(s, s.newraf_nonconvergence_count - failures_before)));
    if (s.evolve_ozone)
      if (const std::string fault = orbit_endpoint_fault(s); !fault.empty())
        return fail(fmt("evolving ozone: invalid daily orbit (box {}): {}", box + 1, fault));
    if (auto fault = day_orbit_fault(s, failures_before)) {
      // As in the search: no valid orbit yet fails the box, a later one
      // stops at the last valid cycle.
      if (d == 0) return fail(fmt("DIURN: invalid daily orbit (box {}): {}", box + 1, *fault));
      restore_cycle(*last_valid, s);
      invalid = invalid_day_warning(s, box, d + 1, *fault);
      break;
    }
    copy_search_fields(s, *last_valid);
    const double change = s.evolve_ozone ? relaxation_change(s) : day_by_day_change(s);
    if (kDayByDayTolerance > change) break;
    if (d + 1 == n) {
      converged = false;
      break;
    }
    if (s.evolve_ozone) {
      splace(s, s.x_start, box);
      fixmix(s);
      rplace(s, s.x_start, box);
      s.history_ready = false;
    }
  }
  splace(s, s.x_start, box);
  if (s.evolve_ozone) update_ozone(s, box);
  if (invalid) {
    s.rafday_nonconvergence_count += 1;
    s.rafday_warnings.push_back(std::move(*invalid));
  } else if (!converged) {
    s.rafday_nonconvergence_count += 1;
    s.rafday_warnings.push_back(
        fmt("DIURN did not converge for box {} at {:.3} km: noon-to-noon endpoint tolerance {:.3e} not reached "
            "after {} days. Returning the last valid diurnal cycle; photochemical equilibrium is not established.",
            box + 1, altitude_km(s), kDayByDayTolerance, n));
  }
  return {};
}

Status solve_diurnal_box(ModelState& s, std::size_t box, TrialHelpers* helpers) {
  check_index(box, kBoxes);
  if (s.cpp_compatibility)
    return box_solve_detail::day_by_day(s, box, [](ModelState& t) { return daily(t, kPlainOrbit); });
  if (s.evolve_ozone) return ozone_relaxation(s, box, helpers);
  const std::uint64_t not_converged = s.rafday_nonconvergence_count;
  const std::size_t warnings = s.rafday_warnings.size();
  SearchCourse course;
  QUARVO_TRY(rafday(s, SearchCopies::light, helpers, &course));
  // A search that did not converge has counted and warned already.
  if (s.rafday_nonconvergence_count != not_converged) return close_unconverged_cycle(s, box, warnings, course);
  return close_cycle(s, box);
}

}  // namespace quarvo
