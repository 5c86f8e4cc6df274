#pragma once
// Workers of a parallel run that have no box left to start lend themselves to
// the searches still running. The trial orbits of a search's Jacobian are
// independent orbits from one state; a helper runs some of them on its own
// copy of that state, taken while the search leaves it alone, so every orbit
// gives the bits it gives when the search runs it itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>

#include "quarvo/integration/rafday.hpp"

namespace quarvo {

class RunCancellation;

class TrialHelpers {
 public:
  // Helpers for a run of `boxes` box tasks; `cancel` is the run's (or null).
  TrialHelpers(std::size_t boxes, RunCancellation* cancel) : boxes_left_(boxes), cancel_(cancel) {}
  TrialHelpers(const TrialHelpers&) = delete;
  TrialHelpers& operator=(const TrialHelpers&) = delete;

  // A worker with no box to start: runs trial orbits of the searches on
  // `copy`, its own state, until every box task has ended, one ended the run
  // early (abandon) or the run is cancelled.
  void serve(ModelState& copy);

  // A box task has ended.
  void box_done();
  // A box task ends the run early: no further box task starts, and helpers
  // stop waiting for them.
  void abandon();

  // Helpers waiting for work.
  std::size_t idle() {
    std::lock_guard lock(mutex_);
    return idle_;
  }
  // Trial orbits run by helpers so far.
  std::size_t orbits_helped() const { return orbits_helped_.load(std::memory_order_relaxed); }

  // A number that tells one search from every other of the run.
  std::uint64_t new_search() { return ++searches_; }

  // The trial orbits from candidates[j] (TrialGuess::history) of search
  // `search` on `s`, which has run its first orbit: outcome in status[j],
  // daily means in means[j]. Helpers waiting for work take some, `own` runs
  // the rest on `s`. An internal failure of any orbit is re-thrown here, after
  // every orbit has ended.
  void run_trials(std::uint64_t search, ModelState& s, TrialState& own, std::span<const NewtonVector> candidates,
                  std::span<DailyMeans> means, std::span<Status> status);

 private:
  struct Job;
  void help(Job& job, ModelState& copy, std::uint64_t& holds, TrialState& trial);
  bool run_over() const;

  std::mutex mutex_;              // guards everything below and the counters of open jobs
  std::condition_variable work_;  // helpers wait here for a job or the end of the run
  std::condition_variable done_;  // searches wait here for their helpers
  std::deque<Job*> open_;         // jobs with helper places not yet taken
  std::size_t idle_ = 0;          // helpers waiting for a job
  std::size_t boxes_left_;        // box tasks not yet ended
  RunCancellation* cancel_;
  std::atomic<std::uint64_t> searches_{0};
  std::atomic<std::size_t> orbits_helped_{0};
};

// The trial orbits of run_trials one after the other on `s`, without helpers.
void run_trials_alone(ModelState& s, TrialState& own, std::span<const NewtonVector> candidates,
                      std::span<DailyMeans> means, std::span<Status> status);

}  // namespace quarvo
