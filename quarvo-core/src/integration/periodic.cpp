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

Result<bool> periodic_detail::mix_until_periodic(ModelState& s, std::size_t box, int max_orbits, int& orbits,
                                                 const StageOrbit& orbit) {
  // The last orbit gives the first pair: its start and its end, families held.
  NewtonVector x, g;
  rplace(s, x, box);
  g = s.x_start;
  fixrat(g, s, box);
  AndersonMixer mixer(s.nrad);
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
      if (!ok) return false;
    }
    x = next;
    g = end;
    if (closure_between(s, x, end).change <= kMixedTolerance) {
      splace(s, x, box);
      return true;
    }
    fixrat(g, s, box);
  }
  return false;
}

CycleClosure cycle_closure(const ModelState& s) {
  if (s.nstep < 1 || s.nstep > kSteps) internal_failure(fmt("cycle closure of an orbit of {} steps", s.nstep));
  return largest_change(
      s, [&](std::size_t k) { return s.history.at(k, 0); },
      [&](std::size_t k) { return s.history.at(k, s.nstep - 1); });
}

namespace {

// A search from the box's densities (the last mixed orbit's start), without
// spin-up days. Converged, the state holds its cycle; otherwise the state is
// as it was before, the search's count and warning taken back.
Result<bool> search_again(ModelState& s) {
  auto mixed = std::make_unique<SearchFields>();
  copy_search_fields(s, *mixed);
  const std::int64_t rlx = s.RLX;
  const std::size_t warnings = s.rafday_warnings.size();
  s.RLX = 0;
  s.history_ready = false;
  Status r = rafday(s);
  s.RLX = rlx;
  if (!r && r.error().cancelled) return fail(std::move(r).error());
  if (r && s.rafday_nonconvergence_count == mixed->rafday_nonconvergence_count) return true;
  copy_search_fields(*mixed, s);
  s.rafday_warnings.resize(warnings);
  return false;
}

// Rounds of mixed orbits from the cycle in the state, each after the first
// from a search started where the last one stopped: the search settles the
// slow species that the mixing leaves, the mixing the others. After a search
// that does not converge, the orbits go on to the cap from where they
// stopped. True when an orbit closed (the state holds it); otherwise the
// state is as it was. `orbits` counts the orbits run.
Result<bool> periodic_rounds(ModelState& s, std::size_t box, int max_orbits, int& orbits) {
  auto before = std::make_unique<SearchFields>();
  copy_search_fields(s, *before);
  bool periodic = false, search = true;
  while (!periodic && orbits < max_orbits) {
    const int round_end = search ? std::min(max_orbits, orbits + kOrbitsBeforeSearch) : max_orbits;
    QUARVO_TRY_ASSIGN(periodic, mix_until_periodic(s, box, round_end, orbits, stage_orbit));
    if (periodic || orbits < round_end || orbits >= max_orbits) break;
    QUARVO_TRY_ASSIGN(search, search_again(s));
  }
  if (!periodic) copy_search_fields(*before, s);
  return periodic;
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
  QUARVO_TRY_ASSIGN(const bool periodic, periodic_rounds(s, box, max_orbits, orbits));
  if (periodic) return {};
  s.rafday_nonconvergence_count += 1;
  rafday_warn(s, closure_message(s, closure, orbits));
  return {};
}

Status close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings, int max_orbits) {
  if (!sunlit(s)) return {};
  int orbits = 0;
  QUARVO_TRY_ASSIGN(const bool periodic, periodic_rounds(s, box, max_orbits, orbits));
  if (!periodic) return {};
  s.rafday_nonconvergence_count -= 1;
  s.rafday_warnings.resize(warnings);
  return {};
}

}  // namespace quarvo
