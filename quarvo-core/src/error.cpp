/*
 * Joins an error's cause chain with colons, prefixes context while keeping the old error as its
 * cause, and throws InternalFailure with a message.
 */
#include "quarvo/error.hpp"

#include "quarvo/format.hpp"

namespace quarvo {

std::string error_chain_text(const Error& error) {
  std::string text = error.message;
  for (const Error* e = error.cause.get(); e != nullptr; e = e->cause.get()) text += ": " + e->message;
  return text;
}

Error with_context(std::string_view context, Error error) {
  // A message that already starts with the context is returned as is, so no prefix repeats.
  if (error.message.starts_with(context)) return error;
  std::string message = fmt("{}: {}", context, error.message);
  return Error(std::move(message), std::move(error));
}

void internal_failure(const std::string& message) { throw InternalFailure(message); }

void index_out_of_range(std::size_t index, std::size_t len) {
  throw InternalFailure(fmt("index out of bounds: the len is {} but the index is {}", len, index));
}

}  // namespace quarvo
