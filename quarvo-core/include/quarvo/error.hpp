#pragma once
// Error values for fallible operations and the one exception type for broken
// invariants.

#include <cstddef>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarvo {

// A failure that callers are expected to handle: a message and, optionally,
// the error underneath it (for example the operating-system error of a file
// that cannot be opened).
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error underneath)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(underneath))) {}

  // An operating-system error, worded as the system words it.
  static Error from_os(const std::error_code& ec) { return Error(ec.message()); }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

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
  if (index >= len) [[unlikely]] index_out_of_range(index, len);
}

}  // namespace quarvo
