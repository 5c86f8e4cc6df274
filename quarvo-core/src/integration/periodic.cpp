// The periodic cycle of every species: day-by-day orbits of the whole noon
// state, accelerated by Anderson mixing, after a search that has converged
// or, where the sun rises, one that has not.

#include "quarvo/integration/periodic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"
#include "integration/periodic_stage.hpp"
#include "integration/search_limits.hpp"

namespace quarvo {

using namespace periodic_detail;

namespace {

// Where the mixed orbits stop: far inside the tolerance, since a species that
// remembers its start for a hundred days is off its cycle by a hundred times
// its noon-to-noon change.
constexpr double kMixedTolerance = 1e-6;
// Mixed orbits before a box that has not closed is searched again from the
// mixed state, once a search has converged.
constexpr int kOrbitsBeforeSearch = 100;
// A stall of the mixing after a search that did not converge: this many
// orbits without halving the closure.
constexpr int kStallOrbits = 7;
// A box whose orbits have brought its closure below this is nearly periodic:
// it is given the patient rounds of a converged search's box even where its
// closure no longer falls fast enough to reach kMixedTolerance in time (its
// orbits then wander near the solver's tolerance, and hit it by chance).
constexpr double kNearlyPeriodic = 1e-4;

// Relative noon-to-noon change of a slot from a to b; 0 when neither is above
// the floor, which also bounds the divisor from below.
double slot_change(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return INFINITY;
  if (!(std::max(std::fabs(a), std::fabs(b)) > kClosureFloor)) return 0.0;
  return std::fabs(b - a) / std::max(std::fabs(a), kClosureFloor);
}

// The largest change over the slots in use, slot k going from start(k) to end(k).
template <class Start, class End>
CycleClosure largest_change(const ModelState& s, Start start, End end) {
  CycleClosure c;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const double d = slot_change(start(k), end(k));
    if (d > c.change) c = {d, k};
  }
  return c;
}

CycleClosure closure_between(const ModelState& s, const NewtonVector& a, const NewtonVector& b) {
  return largest_change(
      s, [&](std::size_t k) { return a[k]; }, [&](std::size_t k) { return b[k]; });
}

std::string closure_message(const ModelState& s, const CycleClosure& c, int orbits) {
  return fmt(
      "the cycle does not repeat itself: {} changes by {:.3e} from noon to noon (more than {:.3e}), and {} "
      "accelerated orbits did not close it",
      s.slot_names[c.slot], c.change, kClosureTolerance, orbits);
}

}  // namespace

// The box's densities are the orbit's start, as in every other orbit of the
// model: the aerosol reactions read HCl, ClONO2 and HBr from them. An orbit
// that the search would not take as a cycle changes nothing that counts: its
// chemistry failures are taken back and the next orbit starts with a fresh
// history.
Result<bool> periodic_detail::stage_orbit(ModelState& s, std::size_t box, const NewtonVector& x, NewtonVector& end) {
  const std::uint64_t failures = s.newraf_nonconvergence_count;
  splace(s, x, box);
  s.x_start = x;
  QUARVO_TRY(daily(s, kPeriodicOrbit));
  end = s.x_start;
  if (!rafday_orbit_valid(s, x, failures)) {
    s.newraf_nonconvergence_count = failures;
    s.history_ready = false;
    return false;
  }
  return true;
}

Result<MixOutcome> periodic_detail::mix_until_periodic(ModelState& s, std::size_t box, int max_orbits, int& orbits,
                                                       const StageOrbit& orbit, int stall_orbits) {
  // The last orbit gives the first pair: its start and its end, families held.
  NewtonVector x, g;
  rplace(s, x, box);
  g = s.x_start;
  fixrat(g, s, box);
  AndersonMixer mixer(s.nrad);
  MixOutcome outcome;
  double halved = INFINITY;  // the closure that last halved the one before it
  int halved_at = orbits;
  while (orbits < max_orbits) {
    NewtonVector next = mixer.next(x, g);
    fixrat(next, s, box);
    if (!rafday_family_valid(s, next)) next = g;  // a mixture the families cannot hold
    NewtonVector end;
    QUARVO_TRY_ASSIGN(bool ok, orbit(s, box, next, end));
    ++orbits;
    if (!ok) {
      // The plain orbit from G(x) instead, with the mixing started afresh.
      mixer.restart();
      next = g;
      QUARVO_TRY_ASSIGN(ok, orbit(s, box, next, end));
      ++orbits;
      if (!ok) {
        outcome.end = MixEnd::failed;
        return outcome;
      }
    }
    x = next;
    g = end;
    const double change = closure_between(s, x, end).change;
    outcome.best_closure = std::min(outcome.best_closure, change);
    if (change <= kMixedTolerance) {
      splace(s, x, box);
      outcome.end = MixEnd::closed;
      return outcome;
    }
    if (change < 0.5 * halved) {
      halved = change;
      halved_at = orbits;
    }
    if (stall_orbits > 0 && orbits - halved_at >= stall_orbits) {
      outcome.end = MixEnd::stalled;
      return outcome;
    }
    fixrat(g, s, box);
  }
  outcome.end = MixEnd::capped;
  return outcome;
}

CycleClosure cycle_closure(const ModelState& s) {
  if (s.nstep < 1 || s.nstep > kSteps) internal_failure(fmt("cycle closure of an orbit of {} steps", s.nstep));
  return largest_change(
      s, [&](std::size_t k) { return s.history.at(k, 0); },
      [&](std::size_t k) { return s.history.at(k, s.nstep - 1); });
}

// A search from the box's densities (a mixed orbit's start, or the cycle in
// the state), without spin-up days; with `course`, paced. Converged, the
// state holds its cycle; otherwise the state is as it was before, the
// search's count and warning taken back (its Newton work stays counted).
Result<bool> periodic_detail::stage_search(ModelState& s, SearchCourse* course) {
  auto mixed = std::make_unique<SearchFields>();
  copy_search_fields(s, *mixed);
  const std::size_t warnings = s.rafday_warnings.size();
  Status r;
  {
    RestoreSearchLimits limits(s);
    s.RLX = 0;
    s.history_ready = false;
    r = rafday(s, SearchCopies::light, nullptr, course);
  }
  if (!r && r.error().cancelled) return fail(std::move(r).error());
  if (r && s.rafday_nonconvergence_count == mixed->rafday_nonconvergence_count) return true;
  restore_cycle(*mixed, s);
  s.rafday_warnings.resize(warnings);
  return false;
}

namespace {

// Rounds of mixed orbits from a converged search's cycle in the state, each
// after the first from a search started where the last one stopped: the
// search settles the slow species that the mixing leaves, the mixing the
// others. After a search that does not converge the orbits go on from the
// mixed state to the cap. True when an orbit closed (the state holds it);
// otherwise the state is as it was, but for the Newton work counted.
// `orbits` counts the orbits run.
Result<bool> patient_rounds(ModelState& s, std::size_t box, int max_orbits, int& orbits, const StageHooks& hooks) {
  auto before = std::make_unique<SearchFields>();
  copy_search_fields(s, *before);
  bool last_search_converged = true;  // none has run yet
  while (orbits < max_orbits) {
    const int round_end = last_search_converged ? std::min(max_orbits, orbits + kOrbitsBeforeSearch) : max_orbits;
    QUARVO_TRY_ASSIGN(const MixOutcome round, mix_until_periodic(s, box, round_end, orbits, hooks.orbit));
    if (round.end == MixEnd::closed) return true;
    if (round.end == MixEnd::failed || orbits >= max_orbits || !last_search_converged) break;
    QUARVO_TRY_ASSIGN(last_search_converged, hooks.search(s, nullptr));
  }
  restore_cycle(*before, s);
  return false;
}

// The best closure of the mixed orbits up to some orbit, and that orbit's count.
struct ClosureMark {
  double closure = INFINITY;
  int orbits = 0;
};

// Whether the closure, falling from `before` to `now` at its mean rate per
// orbit, would reach kMixedTolerance within the orbits left.
bool falls_in_time(const ClosureMark& before, const ClosureMark& now, int max_orbits) {
  if (!(now.closure < before.closure) || now.orbits <= before.orbits) return false;
  const double per_orbit = std::log(now.closure / before.closure) / (now.orbits - before.orbits);
  return std::log(now.closure) + per_orbit * (max_orbits - now.orbits) <= std::log(kMixedTolerance);
}

// Whether a search that did not converge stopped at its iteration limit on
// its way there: its last distance below 1 and at most half the one before.
bool was_converging(const SearchCourse& c) {
  return c.at_limit && c.distances[0] < SearchCourse::kFar && c.distances[0] <= SearchCourse::kShrink * c.distances[1];
}

// A paced search of the stage; once one has converged, the next ones may take
// one more iteration to come within kFar of the solution.
Result<bool> paced_search(ModelState& s, const StageHooks& hooks, bool after_converged) {
  SearchCourse course;
  course.paced = true;
  course.far_check = after_converged ? 4 : 3;
  return hooks.search(s, &course);
}

// The stage after a search that did not converge, from its last valid cycle
// in the state. A search stopped at its limit on its way to converge goes on
// first, from where it stopped. Then rounds of mixed orbits, each ending at a
// stall: until a search converges, a stall is followed by a search from the
// mixed state, and the stage ends when that search does not converge; once
// one has, the rounds are judged by the fall of their best closure, which
// must reach kMixedTolerance by the cap, unless the box is nearly periodic
// (the patient rounds of a converged search's box follow). Every search is
// paced: it stops where it no longer converges. True when an orbit closed
// (the state holds it); otherwise the state is as it was, but for the Newton
// work counted.
Result<bool> rescue_rounds(ModelState& s, std::size_t box, const SearchCourse& first, int max_orbits, int& orbits,
                           const StageHooks& hooks) {
  auto before = std::make_unique<SearchFields>();
  copy_search_fields(s, *before);
  bool converged = false;  // a search of the stage has converged
  bool patient = false;    // nearly periodic: rounds without stalls, a search after each
  ClosureMark mark;        // the best closure before the last search
  if (was_converging(first)) {
    QUARVO_TRY_ASSIGN(converged, paced_search(s, hooks, false));
    if (converged) mark.closure = cycle_closure(s).change;
  }
  while (orbits < max_orbits) {
    const int round_end = converged ? std::min(max_orbits, orbits + kOrbitsBeforeSearch) : max_orbits;
    QUARVO_TRY_ASSIGN(const MixOutcome round,
                      mix_until_periodic(s, box, round_end, orbits, hooks.orbit, patient ? 0 : kStallOrbits));
    if (round.end == MixEnd::closed) return true;
    if (round.end == MixEnd::failed || orbits >= max_orbits) break;
    const ClosureMark now{std::min(mark.closure, round.best_closure), orbits};
    if (converged && !patient && !falls_in_time(mark, {round.best_closure, orbits}, max_orbits)) {
      if (!(now.closure < kNearlyPeriodic)) break;
      patient = true;
    }
    mark = now;
    QUARVO_TRY_ASSIGN(const bool search_converged, paced_search(s, hooks, converged));
    if (!search_converged) break;
    converged = true;
  }
  restore_cycle(*before, s);
  return false;
}

// Whether the sun rises above the night threshold at some step of the day.
bool sunlit(const ModelState& s) {
  for (std::size_t t = 0; t < s.nstep && t < kSteps; ++t)
    if (s.cos_sza[t] > s.mu_night) return true;
  return false;
}

}  // namespace

Status close_cycle(ModelState& s, std::size_t box, int max_orbits) {
  const CycleClosure closure = cycle_closure(s);
  if (closure.change <= kClosureTolerance) return {};
  int orbits = 0;
  QUARVO_TRY_ASSIGN(const bool periodic, patient_rounds(s, box, max_orbits, orbits, StageHooks{}));
  if (periodic) return {};
  s.rafday_nonconvergence_count += 1;
  rafday_warn(s, closure_message(s, closure, orbits));
  return {};
}

Status periodic_detail::close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings,
                                                const SearchCourse& first, int max_orbits, const StageHooks& hooks) {
  if (!sunlit(s)) return {};
  int orbits = 0;
  QUARVO_TRY_ASSIGN(const bool periodic, rescue_rounds(s, box, first, max_orbits, orbits, hooks));
  if (!periodic) return {};
  s.rafday_nonconvergence_count -= 1;
  s.rafday_warnings.resize(warnings);
  return {};
}

Status close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings, const SearchCourse& first,
                               int max_orbits) {
  return periodic_detail::close_unconverged_cycle(s, box, warnings, first, max_orbits, StageHooks{});
}

}  // namespace quarvo
