#pragma once
// Error values for fallible operations and the one exception type for broken
// invariants.

#include <cstddef>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quarvo {

// A failure that callers are expected to handle: a message and, optionally,
// the error underneath it (for example the operating-system error of a file
// that cannot be opened).
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
  bool cancelled = false;  // the run was cancelled (see cancel.hpp) rather than failed

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error underneath)
      : message(std::move(msg)),
        cause(std::make_shared<const Error>(std::move(underneath))),
        cancelled(cause->cancelled) {}

  // An operating-system error, worded as the system words it.
  static Error from_os(const std::error_code& ec) { return Error(ec.message()); }
  // The outcome of a cancelled run: "run cancelled".
  static Error cancellation() {
    Error e("run cancelled");
    e.cancelled = true;
    return e;
  }
};

// The error's message followed by those of the errors underneath it, joined by ": ".
std::string error_chain_text(const Error& error);

// The error with `context` in front of its message ("{context}: {message}"),
// kept underneath as the cause; an error whose message starts with the
// context already is returned as it is.
Error with_context(std::string_view context, Error error);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Error propagation: return the error of a failed Result/Status from the
// enclosing function, which returns a Result or Status itself.
//   QUARVO_TRY(read_deck(r, s));            // a Status or a Result whose value is unused
//   QUARVO_TRY_ASSIGN(auto n, parse_i32(f)); // binds the value on success
#define QUARVO_TRY(expr)                                                              \
  do {                                                                                \
    if (auto quarvo_try_result_ = (expr); !quarvo_try_result_)                        \
      return std::unexpected<::quarvo::Error>(std::move(quarvo_try_result_).error()); \
  } while (false)
#define QUARVO_TRY_CONCAT_INNER(a, b) a##b
#define QUARVO_TRY_CONCAT(a, b) QUARVO_TRY_CONCAT_INNER(a, b)
#define QUARVO_TRY_ASSIGN_IMPL(tmp, lhs, expr)                               \
  auto tmp = (expr);                                                         \
  if (!tmp) return std::unexpected<::quarvo::Error>(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define QUARVO_TRY_ASSIGN(lhs, expr) QUARVO_TRY_ASSIGN_IMPL(QUARVO_TRY_CONCAT(quarvo_try_value_, __LINE__), lhs, expr)

// A broken invariant (an index beyond a fixed capacity, a table shape
// violated). Aborts the call; the Python layer turns it into PanicException.
class InternalFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void internal_failure(const std::string& message);
// The failure of an indexed access: "index out of bounds: the len is {len} but
// the index is {index}".
[[noreturn]] void index_out_of_range(std::size_t index, std::size_t len);

inline void check_index(std::size_t index, std::size_t len) {
  if (index >= len) [[unlikely]]
    index_out_of_range(index, len);
}

}  // namespace quarvo
