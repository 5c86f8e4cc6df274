/*
 * Tests the worker pool. `worker_count_from` turns two environment strings and a usable-CPU count
 * into a thread count plus an optional note, and `usable_cpu_count` follows the affinity mask.
 * `map` runs n tasks and returns their results by index. It also takes an optional hand-out order,
 * which must be a permutation, and an optional cancellation token. It returns one recorded error,
 * carries worker exceptions to the caller, and runs a nested `map` inline. `instance()` is one
 * shared pool per process, and a forked child gets its own.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quarvo/integration/worker_pool.hpp"
#include "support.hpp"

using namespace quarvo;

TEST(WorkerPool, SizeFromTheEnvironmentCappedAtTheUsableCpus) {
  struct Case {
    const char* num_threads;
    const char* rs_num_cpus;
    std::size_t usable_cpus;
    std::size_t expect;
    const char* note;
  };
  // From these cases: the first string wins when it parses as a positive number, and "+" and
  // leading zeros are accepted. A zero from either string means the usable CPUs. A string that is
  // unparsable, empty, negative or starts with a space falls through to the next source, and with
  // both sources gone the usable CPUs are used. A usable count of 0 means unknown: then a request
  // is taken as given and the fallback is 1.
  const Case cases[] = {
      {"3", "5", 8, 3, ""},
      {"0", "5", 8, 8, ""},
      {nullptr, "5", 8, 5, ""},
      {"abc", "5", 8, 5, ""},
      {"", "5", 8, 5, ""},
      {"-2", "5", 8, 5, ""},
      {" 4", nullptr, 8, 8, ""},
      {"+4", nullptr, 8, 4, ""},
      {nullptr, "0", 8, 8, ""},
      {nullptr, "x", 6, 6, ""},
      {nullptr, nullptr, 0, 1, ""},
      {"0", nullptr, 0, 1, ""},
      {"0000", "2", 8, 8, ""},
      // No variable: the CPUs of the affinity mask; a request above them is capped.
      {nullptr, nullptr, 3, 3, ""},
      {"8", nullptr, 8, 8, ""},
      {"1000", "2", 8, 8,
       "RAYON_NUM_THREADS asks for 1000 worker threads, more than the 8 CPUs this process may use: the pool has 8"},
      {"9", nullptr, 8, 8,
       "RAYON_NUM_THREADS asks for 9 worker threads, more than the 8 CPUs this process may use: the pool has 8"},
      {nullptr, "64", 2, 2,
       "RAYON_RS_NUM_CPUS asks for 64 worker threads, more than the 2 CPUs this process may use: the pool has 2"},
      {"+0012", nullptr, 8, 8,
       "RAYON_NUM_THREADS asks for 12 worker threads, more than the 8 CPUs this process may use: the pool has 8"},
      // Numbers too large for a size_t are requests above the CPUs too.
      {"18446744073709551616", "2", 8, 8,
       "RAYON_NUM_THREADS asks for 18446744073709551616 worker threads, more than the 8 CPUs this process may use: "
       "the pool has 8"},
      {"abc", "+00099999999999999999999", 4, 4,
       "RAYON_RS_NUM_CPUS asks for 99999999999999999999 worker threads, more than the 4 CPUs this process may use: "
       "the pool has 4"},
      // Unknown CPUs: a request is taken as given; one too large has no cap and is no number.
      {"1000", nullptr, 0, 1000, ""},
      {"99999999999999999999", "3", 0, 3, ""},
      {nullptr, "99999999999999999999", 0, 1, ""},
  };
  for (const auto& c : cases) {
    // The note stays empty unless a request was capped. When it is capped, the note names the
    // variable and the parsed number, so "+0012" reads 12.
    const PoolSize size = worker_count_from(c.num_threads, c.rs_num_cpus, c.usable_cpus);
    EXPECT_EQ(size.threads, c.expect) << (c.num_threads ? c.num_threads : "unset") << " / "
                                      << (c.rs_num_cpus ? c.rs_num_cpus : "unset");
    EXPECT_EQ(size.note, c.note);
  }
}

// The pool's CPU count must equal `CPU_COUNT` of this process's affinity mask.
TEST(WorkerPool, UsableCpusFollowTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(usable_cpu_count(), static_cast<std::size_t>(CPU_COUNT(&mask)));
  // A process narrowed to one CPU sees one.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // Only the child narrows its mask, to the first CPU set in the parent's mask, so the parent and
  // the later tests keep every CPU.
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &one);
        break;
      }
    // The exit code is 0 only if narrowing succeeded and exactly one CPU is then seen. `_exit`
    // ends the child at once, so it never runs on through the remaining tests.
    _exit(sched_setaffinity(0, sizeof one, &one) == 0 && usable_cpu_count() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The result type is move-only, and results must land at their index whether indices are handed
// out in ascending or reversed order.
TEST(WorkerPool, ResultsComeBackByIndexInAnyHandOutOrder) {
  for (std::size_t threads : {1u, 2u, 8u}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (bool reversed : {false, true}) {
      std::vector<std::size_t> order(25);
      std::iota(order.begin(), order.end(), 0);
      if (reversed) std::reverse(order.begin(), order.end());
      // Tasks run on several workers at once, so the record of start order is guarded by a mutex.
      std::mutex m;
      std::vector<std::size_t> started;
      auto out = pool.map<std::unique_ptr<std::size_t>>(
          25,
          [&](std::size_t i) -> Result<std::unique_ptr<std::size_t>> {
            std::lock_guard lock(m);
            started.push_back(i);
            return std::make_unique<std::size_t>(i * i);
          },
          order);
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(out->size(), 25u);
      for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(*(*out)[i], i * i);
      // One worker takes the indices exactly in the order given.
      if (threads == 1) {
        EXPECT_EQ(started, order);
      }
    }
  }
}

// Zero tasks give an empty vector. An order containing a duplicate index fails with a message
// naming both sizes.
TEST(WorkerPool, NoTasksAndBadOrders) {
  WorkerPool pool(2);
  auto none = pool.map<int>(0, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  const std::vector<std::size_t> repeated{0, 0, 1};
  EXPECT_EQ(quarvo::testing::failure_message([&] {
              (void)pool.map<int>(
                  3, [](std::size_t) -> Result<int> { return 1; }, repeated);
            }),
            "WorkerPool: the order of 3 entries is no permutation of 3 tasks");
}

TEST(WorkerPool, FirstRecordedErrorWinsAndStopsTheHandingOut) {
  // One worker: the error of index 2 is recorded and no later index starts.
  WorkerPool one(1);
  std::atomic<int> ran{0};
  auto out = one.map<int>(10, [&](std::size_t i) -> Result<int> {
    ++ran;
    if (i >= 2) return fail("box " + std::to_string(i + 1) + " failed");
    return int(i);
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "box 3 failed");
  // Only indices 0, 1 and 2 ran, so nothing was handed out after the failure at index 2.
  EXPECT_EQ(ran.load(), 3);

  // Many workers, two failing tasks: one of the two errors comes back.
  WorkerPool eight(8);
  // Which of the two failures is recorded depends on scheduling, so each round accepts either one,
  // and twenty rounds exercise different timings.
  for (int round = 0; round < 20; ++round) {
    auto r = eight.map<int>(25, [](std::size_t i) -> Result<int> {
      if (i == 4 || i == 17) return fail("task " + std::to_string(i));
      return 0;
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message == "task 4" || r.error().message == "task 17") << r.error().message;
  }
}

// An `internal_failure` on a worker reaches the caller with its message intact. Any other
// exception is rethrown with its type.
TEST(WorkerPool, ExceptionsOnWorkersReachTheCallingThread) {
  WorkerPool pool(4);
  EXPECT_EQ(quarvo::testing::failure_message([&] {
              (void)pool.map<int>(16, [](std::size_t i) -> Result<int> {
                if (i == 9) internal_failure("index out of bounds: the len is 3 but the index is 9");
                return 0;
              });
            }),
            "index out of bounds: the len is 3 but the index is 9");
  EXPECT_THROW((void)pool.map<int>(16,
                                   [](std::size_t i) -> Result<int> {
                                     if (i == 3) throw std::runtime_error("other");
                                     return 0;
                                   }),
               std::runtime_error);
  // The pool is still usable afterwards.
  auto again = pool.map<int>(3, [](std::size_t i) -> Result<int> { return int(i); });
  // The pool must still run work after both throwing maps.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (std::vector<int>{0, 1, 2}));
}

// The inner map runs inside a pool task. Task i sums i*10 + k over k = 0, 1, 2, which is 30i + 3,
// giving 3, 33, 63 and 93.
TEST(WorkerPool, NestedMapRunsInlineInsteadOfDeadlocking) {
  WorkerPool pool(2);
  auto out = pool.map<int>(4, [&](std::size_t i) -> Result<int> {
    auto inner = pool.map<int>(3, [&](std::size_t k) -> Result<int> { return int(i * 10 + k); });
    if (!inner) return std::unexpected(inner.error());
    return std::accumulate(inner->begin(), inner->end(), 0);
  });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (std::vector<int>{3, 33, 63, 93}));
}

// The sum of 0..49 is 1225. The child must get a different instance of the same size that still
// runs tasks, and the parent's pool must keep working after the fork.
TEST(WorkerPool, ProcessPoolWorksInAForkedChild) {
  auto sum_of = [](WorkerPool& pool) {
    auto out = pool.map<int>(50, [](std::size_t i) -> Result<int> { return int(i); });
    return out ? std::accumulate(out->begin(), out->end(), 0) : -1;
  };
  WorkerPool& parent = WorkerPool::instance();
  EXPECT_EQ(&parent, &WorkerPool::instance());
  ASSERT_EQ(sum_of(parent), 1225);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    WorkerPool& mine = WorkerPool::instance();
    const bool ok = &mine != &parent && mine.size() == parent.size() && sum_of(mine) == 1225;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sum_of(WorkerPool::instance()), 1225);
}

// Every task waits for the cancellation, so the map ends only through the
// calling thread's poll; after that no task starts and none is left running.
TEST(WorkerPool, TheWaitingThreadPollsTheCancellationAndNoTaskOutlivesTheMap) {
  // Every task blocks until the token is cancelled, so at most one task starts per worker. The
  // test then expects exactly three polls, all on this thread, and no task still running once
  // `map` returns.
  for (std::size_t threads : {1u, 3u}) {
    WorkerPool pool(threads);
    quarvo::testing::CountingCancel cancel(3);
    std::atomic<int> started{0}, running{0};
    auto out = pool.map<int>(
        50,
        [&](std::size_t i) -> Result<int> {
          ++started;
          ++running;
          while (!cancel.token.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --running;
          return int(i);
        },
        {}, &cancel.token);
    ASSERT_FALSE(out.has_value()) << threads;
    EXPECT_TRUE(out.error().cancelled);
    EXPECT_EQ(running.load(), 0);
    EXPECT_LE(started.load(), static_cast<int>(threads));
    EXPECT_EQ(cancel.polls(), 3u);
    EXPECT_EQ(cancel.poll_threads(), std::set{std::this_thread::get_id()});
  }

  // A flag raised by a task (any thread may raise it) stops the handing out too.
  WorkerPool one(1);
  // The flag is raised inside task 3, and `ran` of 4 shows that indices 4..9 were never handed
  // out.
  RunCancellation flag;
  std::atomic<int> ran{0};
  auto out = one.map<int>(
      10,
      [&](std::size_t i) -> Result<int> {
        ++ran;
        if (i == 3) flag.cancel();
        return int(i);
      },
      {}, &flag);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().cancelled);
  EXPECT_EQ(ran.load(), 4);
}
