#pragma once
// The built-in decks, compiled into the library as static bytes.

#include <span>
#include <string_view>

namespace quarvo {

struct BuiltinDeck {
  std::string_view name;
  std::string_view bytes;
};

// Every deck file of quarvo-core/decks, by file name.
std::span<const BuiltinDeck> builtin_decks();

}  // namespace quarvo
