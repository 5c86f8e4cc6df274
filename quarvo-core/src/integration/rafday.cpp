// The steady-state search: Newton iteration over whole days.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "integration/rafday_unknowns.hpp"
#include "integration/trial_helpers.hpp"
#include "quarvo/cancel.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"

namespace quarvo {

using namespace rafday_detail;

namespace {

constexpr double kSolveAccuracy = 1e-10;  // componentwise relative residual of the linear solve

// The last validated cycle of a search, with the search's correction figures
// as they stood then. Light, it keeps the search fields only: nothing else
// changes while the search runs, so putting them back restores the state as a
// whole copy would, report writers aside.
class LastCycle {
 public:
  explicit LastCycle(SearchCopies copies) : copies_(copies) {}
  bool empty() const { return !fields_ && !whole_; }

  void take(const ModelState& s, double relative, std::uint64_t iterations) {
    auto note = [&](auto& c) {
      c.rafday_max_final_relative_correction = std::max(c.rafday_max_final_relative_correction, relative);
      c.rafday_max_correction_iterations = std::max(c.rafday_max_correction_iterations, iterations);
    };
    if (copies_ == SearchCopies::light) {
      if (!fields_) fields_ = std::make_unique<SearchFields>();
      copy_search_fields(s, *fields_);
      note(*fields_);
    } else {
      if (!whole_) whole_ = ModelState::create();
      s.clone_into(*whole_);
      note(*whole_);
    }
  }

  // The state takes the cycle's contents; its report writers and its counts
  // of Newton work (restore_cycle) stay its own.
  void restore(ModelState& s) const {
    if (fields_) {
      restore_cycle(*fields_, s);
      return;
    }
    ReportWriter unit7 = std::move(s.unit7_out), rates = std::move(s.rates_out), path = std::move(s.path_out);
    const double raxloop = s.raxloop, radcount = s.radcount;
    whole_->clone_into(s);
    s.unit7_out = std::move(unit7);
    s.rates_out = std::move(rates);
    s.path_out = std::move(path);
    s.raxloop = raxloop;
    s.radcount = radcount;
  }

 private:
  SearchCopies copies_;
  std::unique_ptr<SearchFields> fields_;
  std::unique_ptr<ModelState> whole_;
};

// Column j of the Jacobian from the trial orbit of unknown j perturbed by
// RALERR[5] of itself. The orbits all start from the state as it is (a trial
// orbit leaves it as it was), so their candidates are made first and the
// orbits may run at the same time; the first failure in column order counts.
Status fill_jacobian(ModelState& s, RafdayWork& work, std::size_t n) {
  const bool lprtx = s.LPRTX;
  s.LPRTX = false;
  SlowVector d{};
  std::size_t ready = n;
  Status perturbation;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t sj = unknown_slot(s, j);
    NewtonVector& v = work.candidates[j];
    rplace(s, v, s.box);
    d[j] = s.RALERR[5] * v[sj];
    if (!(std::isfinite(d[j]) && d[j] > 0.0)) {
      perturbation = fail(fmt("RAFDAY: invalid Jacobian perturbation for {}", s.species_names[unknown_species(s, j)]));
      ready = j;
      break;
    }
    v[sj] += d[j];
    fixrat(v, s, s.box);
  }
  // A perturbed candidate's orbit stays close to the base orbit just run:
  // its steps start from that orbit's values.
  std::array<Status, kSlowSpecies> outcome;
  const std::span<const NewtonVector> candidates(work.candidates.data(), ready);
  const std::span<DailyMeans> means(work.column_means.data(), ready);
  const std::span<Status> status(outcome.data(), ready);
  if (work.helpers != nullptr) work.helpers->run_trials(work.search, s, work.trial, candidates, means, status);
  else run_trials_alone(s, work.trial, candidates, means, status);
  for (std::size_t j = 0; j < ready; ++j)
    if (!outcome[j]) return std::move(outcome[j]);
  QUARVO_TRY(perturbation);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i)
      work.jacobian[i][j] = (net_production(work.column_means[j], unknown_slot(s, i)) - work.residual[i]) / d[j];
  s.LPRTX = lprtx;
  return {};
}

enum class SolveCheck { ok, singular, inaccurate };

// A zero or non-finite pivot of U, correction or residual in row i.
bool singular_row(const ModelState& s, const SlowVector& R, const SlowVector& dx, std::size_t i) {
  const double pivot = s.a_mat(i, i);
  return pivot == 0.0 || !std::isfinite(pivot) || !std::isfinite(dx[i]) || !std::isfinite(R[i]);
}

// The checks of the solve, row by row, the first failing row telling which:
// a singular row, or a componentwise relative residual of J dx = R (in the
// unscaled quantities) above the test.
SolveCheck check_solve(const ModelState& s, const SlowMatrix& J, const SlowVector& R, const SlowVector& dx,
                       std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (singular_row(s, R, dx, i)) return SolveCheck::singular;
    double jdx = 0.0, size = std::fabs(R[i]);
    for (std::size_t j = 0; j < n; ++j) jdx += J[i][j] * dx[j];
    for (std::size_t j = 0; j < n; ++j) size += std::fabs(J[i][j] * dx[j]);
    const double r = jdx - R[i];
    if (!std::isfinite(r) || !std::isfinite(size) || std::fabs(r) > kSolveAccuracy * size)
      return SolveCheck::inaccurate;
  }
  return SolveCheck::ok;
}

// One step of iterative refinement of the scaled solve A y = b, A = J c / w,
// with the LU factors that linslv left in a_mat.
void refine_once(const ModelState& s, const SlowMatrix& J, const SlowVector& c, const SlowVector& w,
                 const SlowVector& b, SlowVector& y, std::size_t n) {
  SlowVector r{}, dy{};
  for (std::size_t i = 0; i < n; ++i) {
    double ay = 0.0;
    for (std::size_t j = 0; j < n; ++j) ay += J[i][j] * c[j] / w[i] * y[j];
    r[i] = b[i] - ay;
  }
  resolv_in_place(s, std::span<const double>(r.data(), n), std::span<double>(dy.data(), n));
  for (std::size_t i = 0; i < n; ++i) y[i] += dy[i];
}

// The box's noon densities become the end of the orbit just run, with the
// families held to the box's totals.
void start_from_orbit_end(ModelState& s, std::size_t box) {
  NewtonVector end = s.x_start;
  fixrat(end, s, box);
  splace(s, end, box);
}

}  // namespace

Status rafday_inner(ModelState& s, std::int64_t k, RafdayWork& work) {
  const std::size_t n = unknown_count(s);
  const std::size_t box = s.box;
  auto& J = work.jacobian;
  auto& R = work.residual;
  for (std::size_t i = 0; i < n; ++i) R[i] = net_production(s.daily_mean, unknown_slot(s, i));

  if (!(work.reuse_ready && k % 2 == 1)) QUARVO_TRY(fill_jacobian(s, work, n));

  // Without bromine chemistry HBr must sit still: a unit row gives it a zero correction.
  if (!s.bromine) {
    for (std::size_t i = 0; i < n; ++i) {
      if (unknown_species(s, i) != idx(Sp::hbr)) continue;
      if (!(R[i] == 0.0)) return fail("RAFDAY: nonzero HBr residual with bromine disabled");
      for (std::size_t j = 0; j < n; ++j) J[i][j] = 0.0;
      J[i][i] = 1.0;
    }
  }

  // With evolving ozone the unknowns span many decades: scale columns and rows.
  SlowVector c, w;
  c.fill(1.0);
  w.fill(1.0);
  if (s.evolve_ozone) {
    for (std::size_t j = 0; j < n; ++j) {
      const double a = std::fabs(den_get(s, box, unknown_species(s, j)));
      c[j] = a > 1e-36 ? a : 1e-36;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double r = std::fabs(R[i]);
      double m = r > 1e-36 ? r : 1e-36;
      for (std::size_t j = 0; j < n; ++j) {
        const double t = std::fabs(J[i][j] * c[j]);
        if (t > m) m = t;
      }
      w[i] = m;
    }
  }

  SlowVector b{}, y{};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) s.a_mat(i, j) = J[i][j] * c[j] / w[i];
    b[i] = R[i] / w[i];
  }
  linslv(s, std::span<const double>(b.data(), n), std::span<double>(y.data(), n), n);
  auto& dx = work.correction;
  for (std::size_t j = 0; j < n; ++j) dx[j] = y[j] * c[j];

  SolveCheck check = check_solve(s, J, R, dx, n);
  bool regular = true;
  for (std::size_t i = 0; i < n; ++i) regular = regular && !singular_row(s, R, dx, i);
  if (check == SolveCheck::inaccurate && regular) {
    // Rows that differ by many decades in scale can leave plain LU short of
    // the test; one step of refinement with the same factors recovers it.
    refine_once(s, J, c, w, b, y, n);
    for (std::size_t j = 0; j < n; ++j) dx[j] = y[j] * c[j];
    check = check_solve(s, J, R, dx, n);
  }
  if (check == SolveCheck::singular) return fail(fmt("RAFDAY: singular or nonfinite Newton system (box {})", box + 1));
  if (check == SolveCheck::inaccurate) return fail(fmt("RAFDAY: inaccurate Newton solve (box {})", box + 1));
  return {};
}

bool SearchCourse::record(double distance) {
  iterations += 1;
  distances = {distance, distances[0]};
  if (!paced) return false;
  if (iterations == far_check && distance >= kFar) return true;
  return iterations >= kFreeIterations && !(distance <= kShrink * distances[1]);
}

Status rafday(ModelState& s, SearchCopies copies, TrialHelpers* helpers, SearchCourse* course) {
  const bool caller_lprtx = s.LPRTX;
  std::int64_t xrf = s.XRF;  // lowered where a paced search stops
  const std::int64_t rlx = s.RLX;
  const std::size_t n = unknown_count(s);
  const bool reuse = rafday_reuse_jacobian_enabled();
  const std::size_t box = s.box;

  // Some 50 KB: on the heap, once per search.
  auto work_area = std::make_unique<RafdayWork>();
  RafdayWork& work = *work_area;
  work.trial = TrialState(copies);
  work.helpers = helpers;
  if (helpers != nullptr) work.search = helpers->new_search();
  std::uint64_t iterations = 0;
  double relative = 0.0;
  bool converged = false;
  LastCycle snapshot(copies);

  auto exit_error = [&](Error e) -> Status {
    s.LPRTX = caller_lprtx;
    // A cancelled run ends at once, with no fallback to the last cycle.
    if (s.cancel != nullptr && s.cancel->cancelled()) return fail(Error::cancellation());
    if (snapshot.empty()) return fail(std::move(e));
    snapshot.restore(s);
    s.LPRTX = caller_lprtx;
    s.rafday_nonconvergence_count += 1;
    rafday_warn(s, e.message);
    return {};
  };

  for (std::int64_t k = 0;; ++k) {
    s.reuse_lu = false;
    if (n != 0) s.LPRTX = false;

    // The search starts from densities that hold the box's families: those
    // at the end of the spin-up, or without one the box's own. Initial
    // conditions need not hold them (the decks' are balanced against the air
    // density before its final factor).
    if (k == 0) {
      if (rlx > 0) {
        rplace(s, s.x_start, box);
        for (std::int64_t d = 0; d < rlx; ++d)
          if (auto r = daily(s, kSpinUpOrbit); !r) return exit_error(std::move(r).error());
        splace(s, s.x_start, box);
      }
      fixmix(s);
    }

    // After convergence the last orbit starts from where the converged one
    // ended, so every species, not only the unknowns, starts the recorded
    // cycle at its own noon value.
    if (converged) start_from_orbit_end(s, box);

    // Base orbit from the current iterate.
    rplace(s, s.x_start, box);
    s.LPRTX = (k >= xrf || converged) ? caller_lprtx : false;
    const std::uint64_t failures_before = s.newraf_nonconvergence_count;
    s.history_ready = false;
    if (auto r = daily(s, kSearchOrbit); !r) return exit_error(std::move(r).error());

    NewtonVector start;
    rplace(s, start, box);
    if (!rafday_orbit_valid(s, start, failures_before))
      return exit_error(Error(fmt("RAFDAY: invalid daily orbit (box {}): {}", box + 1,
                                  rafday_orbit_fault(s, start, failures_before).value_or(""))));

    snapshot.take(s, relative, iterations);

    if (n == 0 || k >= xrf || converged) break;

    if (auto r = rafday_inner(s, k, work); !r) return exit_error(std::move(r).error());
    auto outcome = rafday_correction(s, work.residual, work.correction, work.trial);
    if (!outcome) return exit_error(std::move(outcome).error());
    converged = outcome->converged;
    relative = outcome->relative_correction;
    iterations += 1;
    // A paced search that stops runs its last base orbit from the step just
    // taken, as one at its iteration limit does.
    if (course != nullptr && course->record(outcome->distance) && !converged) xrf = std::min(xrf, k + 1);
    work.reuse_ready = reuse;
  }

  s.LPRTX = caller_lprtx;
  s.rafday_max_final_relative_correction = std::max(s.rafday_max_final_relative_correction, relative);
  s.rafday_max_correction_iterations = std::max(s.rafday_max_correction_iterations, iterations);
  if (n != 0 && !converged) {
    s.rafday_nonconvergence_count += 1;
    rafday_warn(s, "Newton iteration limit reached");
    if (course != nullptr) course->at_limit = true;
  }
  return {};
}

}  // namespace quarvo
