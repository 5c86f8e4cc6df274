#pragma once
// The box drivers of a DIURN run: every active box brought to its diurnal
// cycle, serially on the run's state or in parallel on copies of it, with the
// results (time series, snapshot columns, counters, warnings) left in the
// run's state.

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

class WorkerPool;

// The outcome of one parallel box task: what the merge takes from the task's
// state copy for its box (the copy itself is dropped when the task ends), and
// the box index (0-based), by which the results are merged.
struct BoxDiurnResult {
  std::size_t box = 0;
  std::array<double, kSpecies> den{};                         // densities of the box (cm^-3)
  std::array<double, kFamilies> fff{};                        // long-lived mole fractions of the box
  std::array<double, kJValues> jval{};                        // J-values at the box's position (s^-1)
  std::array<std::array<double, kSteps>, kJValues> jtable{};  // [j][point] the box's J table column (s^-1)
  Table2<kSpecies, kSteps> history;                           // [slot - 1][step] the box's final orbit (cm^-3)
  std::array<double, kDailyMeans> daily_mean{};               // the means of that orbit
  double raxloop = 0.0;                                       // the task's counters, maxima and warnings
  double radcount = 0.0;
  std::uint64_t newraf_nonconvergence_count = 0;
  std::uint64_t rafday_nonconvergence_count = 0;
  std::uint64_t sparse_lu_fallback_count = 0;
  double rafday_max_final_relative_correction = 0.0;
  std::uint64_t rafday_max_correction_iterations = 0;
  std::vector<std::string> rafday_warnings;
  std::optional<Error> failure;  // the box's error, with its reason, when its computation failed
};

// Whether box b (0-based) runs: BOXDO[b] is not 0 and its level |BOXDO[b]|
// (1-based) lies within the larger of nlev and nlev_chem.
bool box_active(const ModelState& s, std::size_t b);

// Runs the active boxes one after the other on `s`: a positive BOXDO the
// periodic steady state, a negative one a single orbit from the box's
// densities. Stores each box's time series and snapshot column, writes the
// unit-7 records, and prints the average report (LPRTX with BOXPR >= 2) and
// the mean-rate table (BOXWT of the first box not 0) on std::cout. A box whose
// computation ends in an error fails alone: it is counted as not converged,
// a warning names it with the reason, and its densities, time series and
// snapshot column are NaN; every other box runs as it would without it. When
// every active box fails, the run has no result: it ends with the first
// box's error, its reason added as in the warning. A J-value of a box that is
// not finite ends the run before that box with an error naming it. A report
// writer (or standard output) that failed to write ends the run after the box
// it wrote for (after the mean-rate table), and a cancelled run (the state's
// `cancel`) ends before its next box or orbit.
Status diurn(ModelState& s);
// The same, printing on `console`.
Status diurn(ModelState& s, std::ostream& console);

// Runs the active boxes at the same time on the process-wide worker pool, each
// on its own copy of `s`, and merges the copies into `s` in box order; the
// run's counters and warnings become the sums of the boxes', as a serial run
// leaves them (the pool's size note is not among them:
// WorkerPool::take_process_size_note). Workers with no box left run trial
// orbits of the searches still running, with the same bits. Prints nothing.
// Falls back to `diurn` while a report writer is open or NBOX is below 2,
// before it takes the pool (so such a run makes none). A failing box is
// recorded as `diurn` records it, so both give the same bits, and a run in
// which every active box fails ends with the first box's error, as `diurn`
// ends; so does a run with a J-value that is not finite, naming the box that
// `diurn` names. On an error of the run (the first one recorded, the run's
// cancellation, or every box failed) `s` is left as it was.
Status diurn_parallel_boxes(ModelState& s);
// The same on `pool`.
Status diurn_parallel_boxes(ModelState& s, WorkerPool& pool);

// The task of box b on its own copy of `tmpl`: the box made current, then its
// steady state or single orbit (a failure recorded in the copy and in the
// result's `failure`), and the box's
// results taken from the copy. The copy refills the J table first unless
// `table_filled` says that the template already holds the run's table (the
// table depends only on the atmosphere, sun and time grid shared by all boxes).
Result<BoxDiurnResult> diurn_box_task(const ModelState& tmpl, std::size_t b, bool table_filled);

}  // namespace quarvo
