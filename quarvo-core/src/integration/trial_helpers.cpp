#include "integration/trial_helpers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>

#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"

namespace quarvo {
namespace {

// How often a waiting helper looks whether the run was cancelled: a cancelled
// run may stop handing out box tasks without any of them ending.
constexpr auto kCancelLook = std::chrono::milliseconds(20);

}  // namespace

// The trial orbits of one Jacobian. The counters are guarded by the helpers'
// mutex; each orbit's outcome is written by the one thread that ran it and
// read by the search once every orbit has ended.
struct TrialHelpers::Job {
  Job(std::uint64_t id, const ModelState& s, std::span<const NewtonVector> c, std::span<DailyMeans> m,
      std::span<Status> st)
      : search(id), source(s), candidates(c), means(m), status(st) {}

  std::uint64_t search;      // the search the orbits are of
  const ModelState& source;  // the searched state, left alone until every helper has copied it
  std::span<const NewtonVector> candidates;
  std::span<DailyMeans> means;
  std::span<Status> status;
  std::array<std::exception_ptr, kSlowSpecies> failure{};  // an internal failure of orbit j
  std::atomic<std::size_t> next{0};                        // the next orbit to take
  std::size_t places = 0;                                  // helper places not yet taken
  std::size_t copied = 0;                                  // helpers that have their copy
  std::size_t left = 0;                                    // helpers done with the job
  std::size_t finished = 0;                                // orbits ended

  std::size_t count() const { return candidates.size(); }

  // Orbit j on `s`, a state equal to the source.
  void run(std::size_t j, ModelState& s, TrialState& trial) {
    try {
      status[j] = trial.run(s, candidates[j], TrialGuess::history, means[j]);
    } catch (...) {
      failure[j] = std::current_exception();
    }
  }
};

void run_trials_alone(ModelState& s, TrialState& own, std::span<const NewtonVector> candidates,
                      std::span<DailyMeans> means, std::span<Status> status) {
  for (std::size_t j = 0; j < candidates.size(); ++j) {
    status[j] = own.run(s, candidates[j], TrialGuess::history, means[j]);
    if (!status[j]) return;
  }
}

bool TrialHelpers::run_over() const { return boxes_left_ == 0 || (cancel_ != nullptr && cancel_->cancelled()); }

void TrialHelpers::box_done() {
  {
    std::lock_guard lock(mutex_);
    if (boxes_left_ > 0) --boxes_left_;
  }
  work_.notify_all();
}

void TrialHelpers::abandon() {
  {
    std::lock_guard lock(mutex_);
    boxes_left_ = 0;
  }
  work_.notify_all();
}

void TrialHelpers::serve(ModelState& copy) {
  TrialState trial;
  std::uint64_t holds = 0;  // the search `copy` is a copy of (0: none)
  std::unique_lock lock(mutex_);
  // Waiting helpers are the idle ones plus one per open place: a search
  // counts the places it opens off idle_, and any waiting helper may take one.
  ++idle_;
  for (;;) {
    if (!open_.empty()) {
      Job& job = *open_.front();
      if (--job.places == 0) open_.pop_front();
      lock.unlock();
      help(job, copy, holds, trial);
      lock.lock();
      ++idle_;
      continue;
    }
    if (run_over()) {
      --idle_;
      return;
    }
    work_.wait_for(lock, kCancelLook);
  }
}

void TrialHelpers::help(Job& job, ModelState& copy, std::uint64_t& holds, TrialState& trial) {
  const std::size_t count = job.count();
  bool ready = true;
  try {
    // Once a search has run its first orbit only its search fields change:
    // a copy of the same search needs only those.
    if (holds == job.search) copy_search_fields(job.source, copy);
    else job.source.clone_into(copy);
    holds = job.search;
  } catch (...) {
    holds = 0;
    ready = false;  // the search and its other helpers run the orbits
  }
  std::size_t j = count;
  {
    std::lock_guard lock(mutex_);
    ++job.copied;
    if (ready) j = job.next++;
    if (j >= count) ++job.left;
  }
  done_.notify_all();
  // The job lives until every helper has left it: the next orbit is taken
  // before this one is reported, and the last report is the leaving, after
  // which nothing here touches the job.
  while (j < count) {
    job.run(j, copy, trial);
    orbits_helped_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t next = job.next++;
    {
      std::lock_guard lock(mutex_);
      ++job.finished;
      if (next >= count) ++job.left;
    }
    done_.notify_all();
    j = next;
  }
}

void TrialHelpers::run_trials(std::uint64_t search, ModelState& s, TrialState& own,
                              std::span<const NewtonVector> candidates, std::span<DailyMeans> means,
                              std::span<Status> status) {
  const std::size_t count = candidates.size();
  if (count > kSlowSpecies || means.size() < count || status.size() < count)
    internal_failure(
        fmt("trial helpers: {} trial orbits for {} means and {} outcomes", count, means.size(), status.size()));
  Job job(search, s, candidates, means, status);
  std::size_t helpers = 0;
  {
    std::lock_guard lock(mutex_);
    helpers = std::min(idle_, count > 0 ? count - 1 : 0);
    if (helpers > 0) {
      idle_ -= helpers;
      job.places = helpers;
      open_.push_back(&job);
    }
  }
  if (helpers == 0) {
    run_trials_alone(s, own, candidates, means, status);
    return;
  }
  work_.notify_all();
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job.copied == helpers; });
  }
  // The helpers hold their copies: the search's own orbits may change `s` now.
  for (std::size_t j = job.next++; j < count; j = job.next++) {
    job.run(j, s, own);
    std::lock_guard lock(mutex_);
    ++job.finished;
  }
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job.finished == count && job.left == helpers; });
  }
  // As the orbits one after the other: the first failure in column order ends them.
  for (std::size_t j = 0; j < count; ++j) {
    if (job.failure[j]) std::rethrow_exception(job.failure[j]);
    if (!status[j]) return;
  }
}

}  // namespace quarvo
