#pragma once
// Cancellation of a run: an atomic flag that any thread may raise, and an
// optional poll that the run calls on the thread that made the token, between
// orbits and while that thread waits for the workers of a parallel run (an
// embedding interpreter looks at its pending signals there). Workers only read
// the flag. A cancelled run ends with Error::cancellation() at its next check.

#include <atomic>
#include <thread>

#include "quarvo/error.hpp"

namespace quarvo {

class RunCancellation {
 public:
  // Returns true to cancel the run; called only on the thread that made the token.
  using Poll = bool (*)(void* context) noexcept;

  // A flag only, raised by cancel().
  RunCancellation() noexcept : owner_(std::this_thread::get_id()) {}
  // A flag also raised when `poll(context)` returns true.
  RunCancellation(Poll poll, void* context) noexcept
      : poll_(poll), context_(context), owner_(std::this_thread::get_id()) {}
  RunCancellation(const RunCancellation&) = delete;
  RunCancellation& operator=(const RunCancellation&) = delete;

  // Raises the flag; from any thread.
  void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
  // Whether the flag is raised (no poll).
  bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }
  // On the owning thread the poll first, then the flag; elsewhere the flag.
  bool check() noexcept;

 private:
  std::atomic<bool> flag_{false};
  Poll poll_ = nullptr;
  void* context_ = nullptr;
  std::thread::id owner_;
};

// The check between orbits: Ok without a token or while it is not cancelled,
// else Error::cancellation().
inline Status check_cancelled(RunCancellation* cancel) {
  if (cancel != nullptr && cancel->check()) return fail(Error::cancellation());
  return {};
}

}  // namespace quarvo
