/*
 * Latches cancellation when the poll callback, run only on the owner thread, reports true.
 */
#include "quarvo/cancel.hpp"

namespace quarvo {

bool RunCancellation::check() noexcept {
  if (poll_ != nullptr && std::this_thread::get_id() == owner_ && !cancelled() && poll_(context_)) cancel();
  return cancelled();
}

}  // namespace quarvo
