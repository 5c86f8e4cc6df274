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
// mixed state.
constexpr int kOrbitsBeforeSearch = 100;
// A stall of the mixing: this many orbits without halving the closure.
constexpr int kStallOrbits = 7;
// Newton iterations of a second search after a search that did not converge.
// Most that lead to a closed box converge within 6. The deck's 9 close 10
// more of the 243 such boxes of 24 cold terminator columns of both poles, but
// take several columns above twice the CPU of their searches alone.
constexpr std::int64_t kSecondSearchIterations = 6;
// What a round of mixed orbits after a second search must gain on the best
// closure before it.
constexpr double kRoundProgress = 0.5;

// How the stage goes on with a box, by how its first search ended.
struct StagePolicy {
  int stall_orbits;                // a round also ends at a stall of this many orbits (0: only after its orbits)
  std::int64_t search_iterations;  // iteration limit of a second search (0: the deck's XRF)
  bool progress_required;          // a round after a search that does not gain kRoundProgress ends the stage,
                                   // and so does a second search that does not converge
};

// After a search that converged the stage is patient: rounds of
// kOrbitsBeforeSearch orbits, each followed by a search with the deck's
// limits; after a second search that does not converge the orbits go on from
// the mixed state to the cap. Some boxes close only after 250 orbits.
constexpr StagePolicy kAfterConvergedSearch{0, 0, false};
// After a search that did not converge, where most boxes do not close (near
// the terminator), the stage must show progress: a search at every stall of
// the mixing, and no more orbits once a search fails or a round gains
// nothing. A box it cannot close costs about one more search.
constexpr StagePolicy kAfterFailedSearch{kStallOrbits, kSecondSearchIterations, true};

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

namespace {

// A search from the box's densities (the last mixed orbit's start), without
// spin-up days and with at most `iterations` Newton iterations (0: the deck's
// limit). Converged, the state holds its cycle; otherwise the state is as it
// was before, the search's count and warning taken back.
Result<bool> search_again(ModelState& s, std::int64_t iterations) {
  auto mixed = std::make_unique<SearchFields>();
  copy_search_fields(s, *mixed);
  const std::size_t warnings = s.rafday_warnings.size();
  Status r;
  {
    RestoreSearchLimits limits(s);
    s.RLX = 0;
    if (iterations > 0) s.XRF = std::min(s.XRF, iterations);
    s.history_ready = false;
    r = rafday(s);
  }
  if (!r && r.error().cancelled) return fail(std::move(r).error());
  if (r && s.rafday_nonconvergence_count == mixed->rafday_nonconvergence_count) return true;
  copy_search_fields(*mixed, s);
  s.rafday_warnings.resize(warnings);
  return false;
}

// Rounds of mixed orbits from the cycle in the state, each after the first
// from a search started where the last one stopped: the search settles the
// slow species that the mixing leaves, the mixing the others. `policy` says
// when a round ends and when the stage gives up. True when an orbit closed
// (the state holds it); otherwise the state is as it was. `orbits` counts the
// orbits run.
Result<bool> periodic_rounds(ModelState& s, std::size_t box, int max_orbits, int& orbits, const StagePolicy& policy) {
  auto before = std::make_unique<SearchFields>();
  copy_search_fields(s, *before);
  bool last_search_converged = true;  // none has run yet
  bool searched = false;
  double best_before_search = INFINITY;  // the best closure of the rounds before the last search
  while (orbits < max_orbits) {
    const int round_end = last_search_converged ? std::min(max_orbits, orbits + kOrbitsBeforeSearch) : max_orbits;
    QUARVO_TRY_ASSIGN(const MixOutcome round,
                      mix_until_periodic(s, box, round_end, orbits, stage_orbit, policy.stall_orbits));
    if (round.end == MixEnd::closed) return true;
    if (round.end == MixEnd::failed || orbits >= max_orbits || !last_search_converged) break;
    if (policy.progress_required && searched && !(round.best_closure < kRoundProgress * best_before_search)) break;
    best_before_search = std::min(best_before_search, round.best_closure);
    QUARVO_TRY_ASSIGN(last_search_converged, search_again(s, policy.search_iterations));
    searched = true;
    if (!last_search_converged && policy.progress_required) break;
  }
  copy_search_fields(*before, s);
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
  QUARVO_TRY_ASSIGN(const bool periodic, periodic_rounds(s, box, max_orbits, orbits, kAfterConvergedSearch));
  if (periodic) return {};
  s.rafday_nonconvergence_count += 1;
  rafday_warn(s, closure_message(s, closure, orbits));
  return {};
}

Status close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings, int max_orbits) {
  if (!sunlit(s)) return {};
  int orbits = 0;
  QUARVO_TRY_ASSIGN(const bool periodic, periodic_rounds(s, box, max_orbits, orbits, kAfterFailedSearch));
  if (!periodic) return {};
  s.rafday_nonconvergence_count -= 1;
  s.rafday_warnings.resize(warnings);
  return {};
}

}  // namespace quarvo
