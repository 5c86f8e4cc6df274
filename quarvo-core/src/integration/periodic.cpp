// The periodic cycle of every species: day-by-day orbits of the whole noon
// state, accelerated by Anderson mixing, after a search that has converged.

#include "quarvo/integration/periodic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"

namespace quarvo {
namespace {

// Orbits mixed together: the last kDepth differences of the iterates. Depth 5
// settles the few slow modes of a lower-stratosphere box in tens of orbits,
// where plain orbits need hundreds.
constexpr std::size_t kDepth = 5;
// A mixed density below this fraction of its plain orbit's value falls back
// to that value: the mixing extrapolates, and must not drive a species to 0.
constexpr double kGuardFraction = 0.2;
// Columns of the least-squares problem that are this close to dependent on
// the newer ones are dropped.
constexpr double kDependentColumn = 1e-10;

// Where the mixed orbits stop: far inside the tolerance, since a species that
// remembers its start for a hundred days is off its cycle by a hundred times
// its noon-to-noon change.
constexpr double kMixedTolerance = 1e-6;

// Relative noon-to-noon change of a slot from a to b; 0 when neither is above
// the floor, which also bounds the divisor from below.
double slot_change(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return INFINITY;
  if (!(std::max(std::fabs(a), std::fabs(b)) > kClosureFloor)) return 0.0;
  return std::fabs(b - a) / std::max(std::fabs(a), kClosureFloor);
}

CycleClosure closure_between(const ModelState& s, const NewtonVector& a, const NewtonVector& b) {
  CycleClosure c;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const double d = slot_change(a[k], b[k]);
    if (d > c.change) c = {d, k};
  }
  return c;
}

// Type-II Anderson mixing of the fixed-point map x -> G(x) (the noon state
// after one orbit, families held), over relative differences so that every
// species counts alike whatever its density.
class AndersonMixer {
 public:
  explicit AndersonMixer(std::size_t n) : n_(n) {}

  void restart() { count_ = 0; }

  // The next iterate from the newest pair (x, g = G(x)).
  NewtonVector next(const NewtonVector& x, const NewtonVector& g) {
    xs_[head_] = x;
    gs_[head_] = g;
    const std::size_t newest = head_;
    head_ = (head_ + 1) % (kDepth + 1);
    count_ = std::min(count_ + 1, kDepth + 1);
    if (count_ < 2) return g;

    std::array<double, kSpecies> w{};
    for (std::size_t j = 0; j < n_; ++j) w[j] = 1.0 / std::max(std::fabs(g[j]), kClosureFloor);
    auto residual = [&](std::size_t i, std::size_t j) { return (gs_[i][j] - xs_[i][j]) * w[j]; };

    // Columns newest first: column c is the difference of entries c and c + 1 back.
    const std::size_t m = count_ - 1;
    std::array<std::array<double, kSpecies>, kDepth> q{};
    std::array<std::array<double, kDepth>, kDepth> r{};
    std::array<std::size_t, kDepth> kept{};
    std::size_t used = 0;
    auto back = [&](std::size_t c) { return (newest + kDepth + 1 - c) % (kDepth + 1); };
    for (std::size_t c = 0; c < m; ++c) {
      const std::size_t i1 = back(c), i0 = back(c + 1);
      std::array<double, kSpecies> v{};
      double norm0 = 0.0;
      for (std::size_t j = 0; j < n_; ++j) {
        v[j] = residual(i1, j) - residual(i0, j);
        norm0 += v[j] * v[j];
      }
      std::array<double, kDepth> rc{};
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < used; ++k) {
          double d = 0.0;
          for (std::size_t j = 0; j < n_; ++j) d += q[k][j] * v[j];
          rc[k] += d;
          for (std::size_t j = 0; j < n_; ++j) v[j] -= d * q[k][j];
        }
      double norm = 0.0;
      for (std::size_t j = 0; j < n_; ++j) norm += v[j] * v[j];
      norm = std::sqrt(norm);
      if (!(norm > kDependentColumn * std::sqrt(norm0))) continue;
      for (std::size_t j = 0; j < n_; ++j) q[used][j] = v[j] / norm;
      for (std::size_t k = 0; k < used; ++k) r[k][used] = rc[k];
      r[used][used] = norm;
      kept[used++] = c;
    }

    // gamma minimises |f - dF gamma|: R gamma = Q^T f.
    std::array<double, kDepth> gamma{};
    for (std::size_t k = 0; k < used; ++k) {
      double d = 0.0;
      for (std::size_t j = 0; j < n_; ++j) d += q[k][j] * residual(newest, j);
      gamma[k] = d;
    }
    for (std::size_t k = used; k-- > 0;) {
      for (std::size_t l = k + 1; l < used; ++l) gamma[k] -= r[k][l] * gamma[l];
      gamma[k] /= r[k][k];
    }

    NewtonVector mixed = g;
    for (std::size_t k = 0; k < used; ++k) {
      const std::size_t i1 = back(kept[k]), i0 = back(kept[k] + 1);
      for (std::size_t j = 0; j < n_; ++j) mixed[j] -= gamma[k] * (gs_[i1][j] - gs_[i0][j]);
    }
    for (std::size_t j = 0; j < n_; ++j)
      if (!std::isfinite(mixed[j]) || mixed[j] < kGuardFraction * g[j]) mixed[j] = g[j];
    return mixed;
  }

 private:
  std::size_t n_;
  std::array<NewtonVector, kDepth + 1> xs_{}, gs_{};
  std::size_t count_ = 0, head_ = 0;
};

// One orbit from the noon state x (families held); on success `end` is its
// end. An orbit that the search would not take as a cycle changes nothing
// that counts: its chemistry failures are taken back and the next orbit
// starts with a fresh history.
Result<bool> mixed_orbit(ModelState& s, const NewtonVector& x, NewtonVector& end) {
  const std::uint64_t failures = s.newraf_nonconvergence_count;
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

std::string closure_message(const ModelState& s, const CycleClosure& c, int orbits) {
  return fmt(
      "the cycle does not repeat itself: {} changes by {:.3e} from noon to noon (more than {:.3e}), and {} "
      "accelerated orbits did not close it",
      s.slot_names[c.slot], c.change, kClosureTolerance, orbits);
}

// Mixed orbits from the cycle in the state until one closes within
// kMixedTolerance; then the state holds that orbit with its start as the
// box's densities. False when the cap is reached or an orbit fails even from
// the plain map's value; the state is then to be restored by the caller.
Result<bool> mix_until_periodic(ModelState& s, std::size_t box, int max_orbits, int& orbits) {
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
    QUARVO_TRY_ASSIGN(bool ok, mixed_orbit(s, next, end));
    ++orbits;
    if (!ok) {
      // The plain orbit from G(x) instead, with the mixing started afresh.
      mixer.restart();
      next = g;
      QUARVO_TRY_ASSIGN(ok, mixed_orbit(s, next, end));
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

}  // namespace

CycleClosure cycle_closure(const ModelState& s) {
  if (s.nstep < 1 || s.nstep > kSteps) internal_failure(fmt("cycle closure of an orbit of {} steps", s.nstep));
  CycleClosure c;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const double d = slot_change(s.history.at(k, 0), s.history.at(k, s.nstep - 1));
    if (d > c.change) c = {d, k};
  }
  return c;
}

Status close_cycle(ModelState& s, std::size_t box, int max_orbits) {
  const CycleClosure closure = cycle_closure(s);
  if (closure.change <= kClosureTolerance) return {};

  // The search's cycle stays the box's result should the stage not succeed.
  auto searched = std::make_unique<SearchFields>();
  copy_search_fields(s, *searched);
  int orbits = 0;
  QUARVO_TRY_ASSIGN(const bool periodic, mix_until_periodic(s, box, max_orbits, orbits));
  if (periodic) return {};
  copy_search_fields(*searched, s);
  s.rafday_nonconvergence_count += 1;
  rafday_warn(s, closure_message(s, closure, orbits));
  return {};
}

}  // namespace quarvo
