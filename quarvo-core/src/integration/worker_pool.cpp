#include "quarvo/integration/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "quarvo/format.hpp"

namespace quarvo {
namespace {

// A whole-string unsigned integer: an optional "+" and decimal digits.
struct Count {
  std::size_t value = 0;    // the number, the largest size_t when it is larger
  std::string_view digits;  // as written, without the sign and leading zeros
  bool too_large = false;   // above the largest size_t
};

std::optional<Count> parse_count(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  Count count{0, digits, false};
  if (std::from_chars(digits.data(), digits.data() + digits.size(), count.value).ec != std::errc()) {
    count.value = std::numeric_limits<std::size_t>::max();
    count.too_large = true;
  }
  return count;
}

const PoolSize& configured_size() {
  static const PoolSize size =
      worker_count_from(std::getenv("RAYON_NUM_THREADS"), std::getenv("RAYON_RS_NUM_CPUS"), usable_cpu_count());
  return size;
}

// How often a waiting calling thread checks the run's cancellation.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

// Set on the pool's own threads: a map called from a task runs inline.
thread_local const WorkerPool* current_pool = nullptr;

// The process-wide pool and the process that created it. The creation lock is
// held across fork() so that a child never inherits it locked.
std::mutex pool_creation;
WorkerPool* process_pool = nullptr;
pid_t process_pool_owner = 0;

void lock_pool_creation() { pool_creation.lock(); }
void unlock_pool_creation() { pool_creation.unlock(); }

}  // namespace

PoolSize worker_count_from(const char* rayon_num_threads, const char* rayon_rs_num_cpus, std::size_t usable_cpus) {
  const std::size_t usable = usable_cpus == 0 ? 1 : usable_cpus;
  // A count the pool can be sized by: a too-large one only when the CPUs cap it.
  auto count_of = [&](const char* text) {
    std::optional<Count> count = parse_count(text);
    if (count && count->too_large && usable_cpus == 0) count.reset();
    return count;
  };
  auto requested = [&](const char* variable, const Count& n) {
    if (usable_cpus == 0 || n.value <= usable_cpus) return PoolSize{n.value, {}};
    return PoolSize{usable_cpus, fmt("{} asks for {} worker threads, more than the {} CPUs this process may use: "
                                     "the pool has {}",
                                     variable, n.digits, usable_cpus, usable_cpus)};
  };
  if (auto n = count_of(rayon_num_threads))
    return n->value > 0 ? requested("RAYON_NUM_THREADS", *n) : PoolSize{usable, {}};
  if (auto n = count_of(rayon_rs_num_cpus); n && n->value > 0) return requested("RAYON_RS_NUM_CPUS", *n);
  return PoolSize{usable, {}};
}

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::thread::hardware_concurrency();
}

WorkerPool& WorkerPool::instance() {
  static const bool fork_handlers = [] {
    pthread_atfork(lock_pool_creation, unlock_pool_creation, unlock_pool_creation);
    return true;
  }();
  (void)fork_handlers;
  std::lock_guard lock(pool_creation);
  const pid_t pid = getpid();
  if (process_pool == nullptr || process_pool_owner != pid) {
    // Kept until the process ends. In a forked child the parent's pool is left
    // alone: its threads do not exist here, so it can be neither used nor joined.
    const PoolSize& size = configured_size();
    process_pool = new WorkerPool(size.threads, size.note);
    process_pool_owner = pid;
  }
  return *process_pool;
}

std::string WorkerPool::take_process_size_note() {
  std::lock_guard lock(pool_creation);
  if (process_pool == nullptr || process_pool_owner != getpid()) return {};
  return process_pool->take_size_note();
}

std::string WorkerPool::take_size_note() {
  std::lock_guard lock(mutex_);
  return std::exchange(size_note_, {});
}

struct WorkerPool::Job {
  Job(std::size_t n, std::span<const std::size_t> o, Body b, RunCancellation* c)
      : count(n), order(o), body(b), cancel(c) {}

  std::size_t count;
  std::span<const std::size_t> order;
  Body body;
  RunCancellation* cancel;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_slot;
  std::exception_ptr failure;

  // Takes indices until they run out, a task asks to stop or the run is cancelled.
  void work() {
    while (!stop.load(std::memory_order_acquire) && !(cancel != nullptr && cancel->cancelled())) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return;
      const std::size_t index = order.empty() ? k : order[k];
      try {
        if (!body.call(body.context, index)) stop.store(true, std::memory_order_release);
      } catch (...) {
        {
          std::lock_guard lock(failure_slot);
          if (!failure) failure = std::current_exception();
        }
        stop.store(true, std::memory_order_release);
      }
    }
  }
};

WorkerPool::WorkerPool(std::size_t threads, std::string size_note) : size_note_(std::move(size_note)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { worker_loop(); });
    } catch (...) {
      // Fewer threads give the same results; none at all is a failure.
      if (threads_.empty()) throw;
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::worker_loop() {
  current_pool = this;
  std::uint64_t seen = 0;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    job->work();
    {
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    }
  }
}

void WorkerPool::run(std::size_t count, std::span<const std::size_t> order, Body body, RunCancellation* cancel) {
  if (!order.empty()) {
    std::vector<bool> seen(count, false);
    bool permutation = order.size() == count;
    for (std::size_t i : order) {
      if (!permutation || i >= count || seen[i]) {
        permutation = false;
        break;
      }
      seen[i] = true;
    }
    if (!permutation)
      internal_failure(fmt("WorkerPool: the order of {} entries is no permutation of {} tasks", order.size(), count));
  }
  if (count == 0) return;

  Job job(count, order, body, cancel);
  if (current_pool == this) {
    job.work();
  } else {
    std::lock_guard submit(submit_);
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    if (cancel == nullptr) {
      done_.wait(lock, [&] { return busy_ == 0; });
    } else {
      // The poll may run an interpreter's signal handlers: not under the lock.
      while (!done_.wait_for(lock, kCancelPoll, [&] { return busy_ == 0; })) {
        lock.unlock();
        (void)cancel->check();
        lock.lock();
      }
    }
    job_ = nullptr;
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace quarvo
