#pragma once
// The built-in decks, compiled into the library as static bytes.

#include <optional>
#include <span>
#include <string_view>

namespace quarvo {

struct BuiltinDeck {
  std::string_view name;
  std::string_view bytes;
};

// Every deck file of quarvo-core/decks, by file name.
std::span<const BuiltinDeck> builtin_decks();
// The bytes of the built-in deck of that exact name, if there is one.
std::optional<std::string_view> find_builtin_deck(std::string_view name);

}  // namespace quarvo
