#pragma once
// A small pool of worker threads for independent indexed tasks (the boxes of a
// parallel run). The calling thread hands out the indices through an atomic
// counter and blocks until every started task has finished, polling the run's
// cancellation while it waits. Tasks share nothing writable: each owns
// whatever state copy it works on.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarvo/cancel.hpp"
#include "quarvo/error.hpp"

namespace quarvo {

// The size of the process-wide pool and, when a request was capped, why.
struct PoolSize {
  std::size_t threads = 1;
  std::string note;  // empty, or why the pool is smaller than the environment asked
};

// The pool size for the values of RAYON_NUM_THREADS and RAYON_RS_NUM_CPUS
// (null when unset) and the CPUs the process may use (0 when unknown): a
// positive RAYON_NUM_THREADS, 0 there meaning the usable CPUs; an unset or
// non-numeric one defers to a positive RAYON_RS_NUM_CPUS; else the usable
// CPUs, at least 1. A request above the usable CPUs is capped at them (the
// box tasks only compute, so more threads than CPUs gain nothing) and the
// note names the variable, the request as written and the cap. A number too
// large for a size_t is such a request; with the CPUs unknown it has no cap
// and counts as no number.
PoolSize worker_count_from(const char* rayon_num_threads, const char* rayon_rs_num_cpus, std::size_t usable_cpus);

// The CPUs in this process's affinity mask, else the hardware threads; 0 when
// neither is known.
std::size_t usable_cpu_count();

class WorkerPool {
 public:
  // The process-wide pool, created at its first use with the size the
  // environment gives (read once per process). A forked child that uses it
  // gets a pool of its own (the parent's threads do not exist in the child).
  static WorkerPool& instance();

  // The size note of this process's pool the first time it is taken: empty
  // while this process has made no pool, when its pool has no note, and once
  // the note was taken. A caller reports it apart from any run's results.
  static std::string take_process_size_note();

  // A pool of `threads` workers (at least 1), joined when it is destroyed;
  // `size_note` says why the size differs from the one requested.
  explicit WorkerPool(std::size_t threads, std::string size_note = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const noexcept { return threads_.size(); }
  // Empty, or why the pool is smaller than the environment asked, the first
  // time it is taken; empty afterwards.
  std::string take_size_note();

  // Runs task(i) -> Result<T> for every i in [0, count) and returns the
  // results by index, or the first error recorded. Indices are handed out in
  // `order` when given (a permutation of 0..count-1, e.g. the most expensive
  // tasks first), else ascending. Once an error is recorded no further task
  // starts; tasks already running finish and their results are dropped. An
  // exception thrown by a task (an internal failure or any other) is re-thrown
  // here on the calling thread once every started task has finished. Called
  // from inside a task of this pool, the tasks run inline on that thread.
  // With `cancel`, the calling thread checks it every few milliseconds while
  // it waits (its poll runs there); once it is cancelled no further task
  // starts, and after the started tasks have finished the result is
  // Error::cancellation().
  template <class T, class Task>
  Result<std::vector<T>> map(std::size_t count, Task&& task, std::span<const std::size_t> order = {},
                             RunCancellation* cancel = nullptr);

 private:
  // One body call per index; false stops the handing out.
  struct Body {
    void* context;
    bool (*call)(void* context, std::size_t index);
  };
  struct Job;

  void run(std::size_t count, std::span<const std::size_t> order, Body body, RunCancellation* cancel);
  void worker_loop();

  std::vector<std::thread> threads_;
  std::mutex submit_;  // one job at a time
  std::mutex mutex_;   // guards the fields below
  std::string size_note_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;  // workers still inside the current job
  bool stopping_ = false;
};

template <class T, class Task>
Result<std::vector<T>> WorkerPool::map(std::size_t count, Task&& task, std::span<const std::size_t> order,
                                       RunCancellation* cancel) {
  struct Context {
    Task& task;
    std::vector<std::optional<T>> results;
    std::mutex error_slot;
    std::optional<Error> error;
  } ctx{task, std::vector<std::optional<T>>(count), {}, {}};

  Body body{&ctx, [](void* p, std::size_t i) {
              auto& c = *static_cast<Context*>(p);
              Result<T> r = c.task(i);
              if (r) {
                c.results[i].emplace(std::move(r).value());
                return true;
              }
              // The first error recorded wins; a task that cannot take the slot
              // at once while another records its error loses its own.
              if (c.error_slot.try_lock()) {
                if (!c.error) c.error = std::move(r).error();
                c.error_slot.unlock();
              }
              return false;
            }};
  run(count, order, body, cancel);

  if (cancel != nullptr && cancel->cancelled()) return std::unexpected<Error>(Error::cancellation());
  if (ctx.error) return std::unexpected<Error>(std::move(*ctx.error));
  std::vector<T> out;
  out.reserve(count);
  for (auto& r : ctx.results) {
    if (!r) internal_failure("WorkerPool::map: a task left no result");
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace quarvo
