#pragma once
// The periodic stage's parts: the Anderson mixing of its orbits, and the
// mixed iteration with the orbit it integrates as a parameter, so that tests
// can make an orbit fail.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "quarvo/error.hpp"
#include "quarvo/integration/periodic.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/state.hpp"

namespace quarvo::periodic_detail {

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

// One orbit of the stage from the noon state `start` (families held): true
// with its end in `end`, false when it is not a valid cycle (the state then
// as if it had not run, but for its history).
using StageOrbit =
    std::function<Result<bool>(ModelState& s, std::size_t box, const NewtonVector& start, NewtonVector& end)>;

// The model's own orbit of the stage: the box's densities set to `start`.
Result<bool> stage_orbit(ModelState& s, std::size_t box, const NewtonVector& start, NewtonVector& end);

// A search of the stage from the box's densities, paced by `course` (none:
// the deck's limits): true when it converged (the state holds its cycle);
// otherwise the state is as before, its count and warning taken back (its
// Newton work stays counted).
using StageSearch = std::function<Result<bool>(ModelState& s, SearchCourse* course)>;

// The model's own search of the stage, without spin-up days.
Result<bool> stage_search(ModelState& s, SearchCourse* course);

// The orbit and the search the stage runs, so that tests can count them.
struct StageHooks {
  StageOrbit orbit = stage_orbit;
  StageSearch search = stage_search;
};

// close_unconverged_cycle with the stage's orbit and search given.
Status close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings, const SearchCourse& first,
                               int max_orbits, const StageHooks& hooks);

// How a run of mixed orbits ended.
enum class MixEnd : std::uint8_t {
  closed,   // an orbit closed within the stage's tolerance: the state holds it
  stalled,  // the best closure did not halve over the orbits that may show progress
  capped,   // the orbit limit was reached
  failed,   // an orbit failed even from the plain map's value
};

struct MixOutcome {
  MixEnd end = MixEnd::capped;
  double best_closure = INFINITY;  // the smallest noon-to-noon change (fraction) of its orbits
};

// Mixed orbits (each by `orbit`) from the cycle in the state until one closes
// within the stage's tolerance; then the state holds that orbit with its
// start as the box's densities. A failed mixed orbit is followed by the plain
// orbit from the last end, and the mixing starts afresh. With `stall_orbits`
// above 0 they also stop once that many orbits have passed without halving
// the best closure. Unless closed, the state is to be restored by the caller.
// `orbits` counts the orbits run, `max_orbits` bounds it.
Result<MixOutcome> mix_until_periodic(ModelState& s, std::size_t box, int max_orbits, int& orbits,
                                      const StageOrbit& orbit, int stall_orbits = 0);

}  // namespace quarvo::periodic_detail
