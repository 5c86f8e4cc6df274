// The box drivers: the active boxes of a DIURN run one after the other on the
// run's state, or at the same time on copies of it merged back in box order.

#include "quarvo/integration/drivers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/box_solve.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/reports.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/integration/unit7.hpp"
#include "quarvo/integration/worker_pool.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "integration/orbit_steps.hpp"
#include "integration/trial_helpers.hpp"

namespace quarvo {
namespace {

// Accumulators written back by the average report: positions 0-429 map one to
// one onto the arrays they were accumulated from.
constexpr std::size_t kMeanSlots = 30;
constexpr std::size_t kMeanReactions = 250;

std::int64_t box_level_number(const ModelState& s, std::size_t b) {
  check_index(b, kBoxes);
  return std::abs(static_cast<std::int64_t>(s.BOXDO[b]));
}

// The 0-based level of an active box.
std::size_t box_level(const ModelState& s, std::size_t b) {
  return static_cast<std::size_t>(box_level_number(s, b) - 1);
}

void check_box_count(const ModelState& s) {
  if (s.NBOX > kBoxes) internal_failure(fmt("box drivers: {} boxes above {}", s.NBOX, kBoxes));
}

// A box whose computation ended in an error is counted and reported like a
// box that did not converge; its densities and the orbit the driver stores
// for it are NaN, so no invented state passes for a result. A run without its
// initial conditions fails at its first orbit: the reason names that deck.
// Returns the box's error with that reason, which the run raises when no box
// succeeds.
Error record_failed_box(ModelState& s, std::size_t b, const Error& e) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t sp = 0; sp < kSpecies; ++sp) den_set(s, b, sp, nan);
  s.history.fill(nan);
  s.daily_mean.fill(nan);
  s.rafday_nonconvergence_count += 1;
  std::string reason = e.message;
  if (!s.initial_conditions_error.empty()) reason += fmt(" ({})", s.initial_conditions_error);
  s.rafday_warnings.push_back(fmt("DIURN failed for box {} at {:.3} km: {}. Its values are NaN.", b + 1,
                                  s.z_cm.at(box_level(s, b)) * 1e-5, reason));
  Error failure = e;
  failure.message = std::move(reason);
  return failure;
}

// The steady state for a positive BOXDO, one plain orbit from the box's
// densities for a negative one; `box` and `alt` are already set. An error
// fails this box alone and is returned as its value (empty when the box
// succeeded); a cancellation ends the run, and so does a J-value of the box
// that is not finite, before the box runs: the J table is the run's, made
// here when it is due. `helpers`: as for solve_diurnal_box.
Result<std::optional<Error>> run_box(ModelState& s, std::size_t b, TrialHelpers* helpers = nullptr) {
  if (s.recompute_jtable) refill_jtable(s);
  QUARVO_TRY(check_jtable_column(s, b));
  Status r;
  if (s.BOXDO[b] < 0) {
    rplace(s, s.x_start, b);
    r = daily(s, kPlainOrbit);
  } else {
    r = solve_diurnal_box(s, b, helpers);
  }
  if (r) return std::nullopt;
  if (r.error().cancelled) return std::unexpected(r.error());
  return record_failed_box(s, b, r.error());
}

// A run that succeeds from initial conditions with gaps says so once, after
// its boxes: the species and families the deck left out start at 0, which a
// run can survive with results that are quietly wrong. Zeros the deck gives
// are its values, not gaps.
void note_initial_gaps(ModelState& s) {
  if (s.initial_conditions_gaps && !s.initial_conditions_error.empty())
    s.rafday_warnings.push_back(
        fmt("DIURN ran from incomplete initial conditions, whose gaps start at 0: {}", s.initial_conditions_error));
}

// The boxes' failures of a run in box order: a run in which every active box
// failed has no result, and ends with the first box's error.
class BoxFailures {
 public:
  void add(std::optional<Error> failure) {
    if (!failure) {
      any_succeeded_ = true;
      return;
    }
    if (!first_) first_ = std::move(failure);
  }
  Status status() const {
    if (first_ && !any_succeeded_) return fail(*first_);
    return {};
  }

 private:
  std::optional<Error> first_;
  bool any_succeeded_ = false;
};

// The box's final orbit, in slot order, as its column of `timeseries`.
void store_timeseries_column(ModelState& dst, std::size_t b, const Table2<kSpecies, kSteps>& history) {
  for (std::size_t k = 0; k < dst.nrad; ++k)
    for (std::size_t t = 0; t < dst.nstep; ++t) dst.timeseries.at(k, t, b) = history.at(k, t);
  stamp_series_grid(dst, b);
}

// The 24-hour means of box b in the box report's layout: the means are put
// back where they were accumulated from and reported at the noon clock.
void average_report(ModelState& s, std::size_t b, std::ostream& console) {
  s.ittt = 1;
  print_console(console, fmt("\n ----AVERAGE(OVER 24 HRS)-----L=AVG(P-L)-----Box:{:5}\n", b + 1));
  const auto& dm = s.daily_mean;
  for (std::size_t k = 0; k < kMeanSlots; ++k) s.newton_x[k] = dm[k];
  for (std::size_t r = 0; r < kMeanReactions; ++r) s.rates[r] = dm[kMeanSlots + r];
  for (std::size_t k = 0; k < kMeanSlots; ++k) {
    s.prod[k] = dm[kMeanProd + k];
    s.loss[k] = dm[kMeanLoss + k];
    s.family_prod[k] = dm[kMeanFamilyProd + k];
    s.family_loss[k] = dm[kMeanFamilyLoss + k];
    s.unit_weights[k] = dm[kMeanWeight + k];
  }
  prtall(s, 2, s.BOXPR[b] - 2, s.nrad, console);
  prtall(s, 11, 0, static_cast<std::uint64_t>(std::max(s.NFVAL, 0)), console);
}

// Hand-out order of the listed boxes: steady states before single orbits, and
// within each group the levels from both ends of the column inwards (lowest,
// highest, second lowest, ...). Measured with the control deck's layout
// (levels 30 to 6, equator, day 120), a search takes longest at levels 7 to
// 13 (30 to 37 ms), 25 ms at levels 6 and 14 to 16, 20 to 22 ms at the top
// and least in between (18 ms at levels 20 to 26), so no long box starts
// last. (Neither the levels in rising order nor the measured times longest
// first did better; at the end of a run the searches left share their
// Jacobian orbits with the idle workers.)
std::vector<std::size_t> expensive_first(const ModelState& s, const std::vector<std::size_t>& boxes) {
  std::vector<std::size_t> by_level(boxes.size());
  std::iota(by_level.begin(), by_level.end(), std::size_t{0});
  std::stable_sort(by_level.begin(), by_level.end(), [&](std::size_t i, std::size_t j) {
    const bool steady_i = s.BOXDO[boxes[i]] > 0, steady_j = s.BOXDO[boxes[j]] > 0;
    if (steady_i != steady_j) return steady_i;
    return box_level_number(s, boxes[i]) < box_level_number(s, boxes[j]);
  });
  const auto first_orbit =
      std::find_if(by_level.begin(), by_level.end(), [&](std::size_t i) { return s.BOXDO[boxes[i]] < 0; });
  std::vector<std::size_t> order;
  order.reserve(boxes.size());
  auto ends_inwards = [&order](auto lo, auto hi) {
    for (bool low = true; lo != hi; low = !low) order.push_back(low ? *lo++ : *--hi);
  };
  ends_inwards(by_level.begin(), first_orbit);
  ends_inwards(first_orbit, by_level.end());
  return order;
}

void reset_run_diagnostics(ModelState& s) {
  s.raxloop = 0.0;
  s.radcount = 0.0;
  s.newraf_nonconvergence_count = 0;
  s.rafday_nonconvergence_count = 0;
  s.sparse_lu_fallback_count = 0;
  s.rafday_warnings.clear();
  s.rafday_max_final_relative_correction = 0.0;
  s.rafday_max_correction_iterations = 0;
}

// Box b's results from its task's copy `t`.
void take_box_results(ModelState& t, std::size_t b, BoxDiurnResult& r) {
  r.box = b;
  for (std::size_t sp = 0; sp < kSpecies; ++sp) r.den[sp] = den_get(t, b, sp);
  for (std::size_t f = 0; f < kFamilies; ++f) r.fff[f] = t.fff[f][b];
  for (std::size_t j = 0; j < kJValues; ++j) {
    r.jval[j] = jval_get(t, b, j);
    for (std::size_t p = 0; p < kSteps; ++p) r.jtable[j][p] = t.jtable.at(j, p, b);
  }
  r.history = t.history;
  r.daily_mean = t.daily_mean;
  r.raxloop = t.raxloop;
  r.radcount = t.radcount;
  r.newraf_nonconvergence_count = t.newraf_nonconvergence_count;
  r.rafday_nonconvergence_count = t.rafday_nonconvergence_count;
  r.sparse_lu_fallback_count = t.sparse_lu_fallback_count;
  r.rafday_max_final_relative_correction = t.rafday_max_final_relative_correction;
  r.rafday_max_correction_iterations = t.rafday_max_correction_iterations;
  r.rafday_warnings = std::move(t.rafday_warnings);
}

// A task's results for its box into the run's state `s`.
void merge_box(ModelState& s, BoxDiurnResult& r) {
  const std::size_t b = r.box;
  for (std::size_t sp = 0; sp < kSpecies; ++sp) den_set(s, b, sp, r.den[sp]);
  for (std::size_t f = 0; f < kFamilies; ++f) s.fff[f][b] = r.fff[f];
  for (std::size_t j = 0; j < s.njval; ++j) {
    jval_set(s, b, j, r.jval.at(j));
    for (std::size_t p = 0; p < kSteps; ++p) s.jtable.at(j, p, b) = r.jtable.at(j)[p];
  }
  store_timeseries_column(s, b, r.history);
  store_snapshot_column(s, b, r.daily_mean);

  s.raxloop += r.raxloop;
  s.radcount += r.radcount;
  s.newraf_nonconvergence_count += r.newraf_nonconvergence_count;
  s.rafday_nonconvergence_count += r.rafday_nonconvergence_count;
  s.sparse_lu_fallback_count += r.sparse_lu_fallback_count;
  for (auto& w : r.rafday_warnings) s.rafday_warnings.push_back(std::move(w));
  // fmax ignores a value that is not a number.
  s.rafday_max_final_relative_correction =
      std::fmax(s.rafday_max_final_relative_correction, r.rafday_max_final_relative_correction);
  s.rafday_max_correction_iterations = std::max(s.rafday_max_correction_iterations, r.rafday_max_correction_iterations);
}

// Makes box b current on `copy`, a task's copy of the run's state, runs it
// there and takes its results. The copy's counters start at zero, so that the
// run's sums hold each box's own counts once, whatever the run's state held.
Result<BoxDiurnResult> run_box_task(ModelState& copy, std::size_t b, TrialHelpers* helpers) {
  reset_run_diagnostics(copy);
  copy.unit7_out.reset();
  copy.rates_out.reset();
  copy.path_out.reset();
  copy.box = b;
  copy.alt = box_level(copy, b);
  copy.reuse_lu = false;
  copy.history_ready = false;
  BoxDiurnResult r;
  QUARVO_TRY_ASSIGN(r.failure, run_box(copy, b, helpers));
  take_box_results(copy, b, r);
  return r;
}

// Copies of the run's state for the tasks of a parallel run. A task holds one
// while it runs and the next task on any worker takes it over, so no more
// copies exist than tasks run at once, and each copy's 2 MB is allocated and
// first touched once per run rather than once per task.
class CopyShelf {
 public:
  explicit CopyShelf(const ModelState& run) : run_(run) {}

  class Lease {
   public:
    Lease(CopyShelf& shelf, std::unique_ptr<ModelState> copy, bool fresh)
        : shelf_(shelf), copy_(std::move(copy)), fresh_(fresh) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { shelf_.put_back(std::move(copy_)); }
    ModelState& operator*() const { return *copy_; }
    // Whether the copy was made for this lease: as the run's state, until the task changes it.
    bool fresh() const { return fresh_; }

   private:
    CopyShelf& shelf_;
    std::unique_ptr<ModelState> copy_;
    bool fresh_;
  };

  // A copy of the run's state, or one that an earlier task has changed.
  Lease any() {
    std::unique_ptr<ModelState> copy;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        copy = std::move(free_.back());
        free_.pop_back();
      }
    }
    const bool fresh = !copy;
    if (fresh) copy = run_.clone();
    return Lease(*this, std::move(copy), fresh);
  }

 private:
  void put_back(std::unique_ptr<ModelState> copy) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(copy));
  }

  const ModelState& run_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ModelState>> free_;
};

// Tells the helpers when a box task ends; one that ends without its result
// (an error or an exception) ends the run's box tasks.
class BoxTaskEnd {
 public:
  explicit BoxTaskEnd(TrialHelpers& helpers) : helpers_(helpers) {}
  BoxTaskEnd(const BoxTaskEnd&) = delete;
  BoxTaskEnd& operator=(const BoxTaskEnd&) = delete;
  ~BoxTaskEnd() {
    if (ok_) helpers_.box_done();
    else helpers_.abandon();
  }
  void ok() { ok_ = true; }

 private:
  TrialHelpers& helpers_;
  bool ok_ = false;
};

// The run's J table, which depends only on the atmosphere, sun and time grid
// that all boxes share: the first tasks of the run compute its points
// together, each on its copy of the run's state, taking the points still left
// one by one.
class SharedJTable {
 public:
  explicit SharedJTable(std::size_t points) : points_(points) {}

  // Computes points on `s` while any is left; whether it computed one (then
  // `s` holds what sol left). `s` is a fresh copy of the run's state or one
  // that has served only sol calls, which depend on nothing sol writes: a box
  // task starts its box only once every point is there. A failing point
  // fails its task.
  bool compute_left(ModelState& s) {
    bool computed = false;
    for (std::size_t p = next_.fetch_add(1); p < points_.size(); p = next_.fetch_add(1)) {
      try {
        sol(s, jtable_point_mu(s, p));
      } catch (...) {
        failed_.store(true);
        throw;
      }
      for (std::size_t j = 0; j < s.njval; ++j)
        for (std::size_t b = 0; b < s.NBOX; ++b) points_[p][j][b] = jval_get(s, b, j);
      computed = true;
      done_.fetch_add(1, std::memory_order_release);
    }
    return computed;
  }

  // Waits until the other tasks' points are there too: a sol call at most.
  // False when one of them failed.
  bool wait() const {
    while (done_.load(std::memory_order_acquire) < points_.size()) {
      if (failed_.load()) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Every J-value that the orbits of `boxes` take from the complete table is
  // finite; else the error that a serial run gives, naming the first box in
  // box order that has one which is not. Checked by the first task to ask;
  // the others wait for its answer.
  Status check(const ModelState& s, std::span<const std::size_t> boxes) {
    std::call_once(checked_, [&] { check_ = check_point_jvalues(s, boxes, points_); });
    return check_;
  }

  // Box b's column of the table into `s`. Of the rest that a serial fill
  // leaves (the other boxes' columns, the last point's J-values and sun), the
  // box's computation reads nothing: every step of an orbit loads the box's
  // J-values from its column before its chemistry.
  void put_column(ModelState& s, std::size_t b) const {
    for (std::size_t p = 0; p < points_.size(); ++p)
      for (std::size_t j = 0; j < s.njval; ++j) s.jtable.at(j, p, b) = points_[p][j][b];
    s.recompute_jtable = false;
  }

 private:
  std::vector<PointJValues> points_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> failed_{false};
  std::once_flag checked_;
  Status check_;
};

}  // namespace

bool box_active(const ModelState& s, std::size_t b) {
  const std::int64_t level = box_level_number(s, b);
  return level != 0 && static_cast<std::size_t>(level) <= chemistry_levels(s);
}

Status diurn(ModelState& s) { return diurn(s, std::cout); }

Status diurn(ModelState& s, std::ostream& console) {
  check_box_count(s);
  s.recompute_jtable = true;
  diurn_unit7_header(s);
  BoxFailures failures;
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    QUARVO_TRY(check_cancelled(s.cancel));
    s.box = b;
    if (!box_active(s, b)) continue;
    s.alt = box_level(s, b);
    s.reuse_lu = false;
    s.history_ready = false;
    QUARVO_TRY_ASSIGN(std::optional<Error> failure, run_box(s, b));
    failures.add(std::move(failure));

    if (b == 0) punch(s, 0, 0);
    punch(s, b + 1, 1);
    store_timeseries_column(s, b, s.history);
    store_snapshot_column(s, b, s.daily_mean);
    if (s.LPRTX && s.BOXPR[b] >= 2) {
      average_report(s, b, console);
      QUARVO_TRY(check_console(console));
    }
    QUARVO_TRY(check_report_writers(s));
  }
  // Cancelled during its last box, a run has no results to report either.
  QUARVO_TRY(check_cancelled(s.cancel));
  QUARVO_TRY(failures.status());
  note_initial_gaps(s);
  if (s.BOXWT[0] != 0) {
    prtrat(s, 1, console);
    if (!s.lprt8) QUARVO_TRY(check_console(console));
  }
  s.reuse_lu = false;
  s.history_ready = false;
  return check_report_writers(s);
}

Result<BoxDiurnResult> diurn_box_task(const ModelState& tmpl, std::size_t b, bool table_filled) {
  check_index(b, kBoxes);
  auto copy = tmpl.clone();
  if (!table_filled) copy->recompute_jtable = true;
  return run_box_task(*copy, b, nullptr);
}

namespace {

// A run with a report writer open (its records come in box order) or with
// fewer than two boxes runs serially.
bool runs_serially(const ModelState& s) {
  return s.unit7_out.present() || s.rates_out.present() || s.path_out.present() || s.NBOX < 2;
}

}  // namespace

// The serial fallback is decided first, so a run that takes it makes no pool.
Status diurn_parallel_boxes(ModelState& s) {
  if (runs_serially(s)) return diurn(s);
  return diurn_parallel_boxes(s, WorkerPool::instance());
}

Status diurn_parallel_boxes(ModelState& s, WorkerPool& pool) {
  if (runs_serially(s)) return diurn(s);
  check_box_count(s);

  std::vector<std::size_t> boxes;
  for (std::size_t b = 0; b < s.NBOX; ++b)
    if (box_active(s, b)) boxes.push_back(b);
  const std::vector<std::size_t> order = expensive_first(s, boxes);

  CopyShelf shelf(s);
  SharedJTable table(boxes.empty() ? 0 : jtable_point_count(s));
  // Workers with no box left to start help the searches still running, so the
  // last boxes of a run finish sooner. Their tasks come after every box's.
  TrialHelpers helpers(boxes.size(), s.cancel);
  const std::size_t helper_tasks = boxes.empty() ? 0 : pool.size() - 1;
  std::vector<std::size_t> hand_out = order;
  for (std::size_t h = 0; h < helper_tasks; ++h) hand_out.push_back(boxes.size() + h);
  std::vector<std::optional<BoxDiurnResult>> results;
  QUARVO_TRY_ASSIGN(results, pool.map<std::optional<BoxDiurnResult>>(
                                 boxes.size() + helper_tasks,
                                 [&](std::size_t i) -> Result<std::optional<BoxDiurnResult>> {
                                   if (i >= boxes.size()) {
                                     CopyShelf::Lease copy = shelf.any();
                                     table.compute_left(*copy);  // a helper's copy is overwritten anyway
                                     helpers.serve(*copy);
                                     return std::nullopt;
                                   }
                                   BoxTaskEnd end(helpers);
                                   CopyShelf::Lease copy = shelf.any();
                                   const bool computed = table.compute_left(*copy);
                                   // Another task's failure ends the run: it re-throws.
                                   if (!table.wait()) return std::nullopt;
                                   // Whichever task fails first, the run names the serial run's box.
                                   QUARVO_TRY(table.check(s, boxes));
                                   if (computed || !copy.fresh()) s.clone_into(*copy);
                                   table.put_column(*copy, boxes[i]);
                                   QUARVO_TRY_ASSIGN(BoxDiurnResult r, run_box_task(*copy, boxes[i], &helpers));
                                   end.ok();
                                   return r;
                                 },
                                 hand_out, s.cancel));
  // The tasks' results are in box order, so that the first failure is the serial run's.
  BoxFailures failures;
  for (auto& r : results)
    if (r) failures.add(r->failure);
  QUARVO_TRY(failures.status());

  reset_run_diagnostics(s);
  for (auto& r : results)
    if (r) merge_box(s, *r);
  note_initial_gaps(s);
  s.reuse_lu = false;
  s.history_ready = false;
  return {};
}

}  // namespace quarvo
