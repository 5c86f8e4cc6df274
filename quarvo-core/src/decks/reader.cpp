#include "quarvo/decks/reader.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {

namespace {

// The decks a FortranReader reads; the other built-in decks belong to the CTM mode.
constexpr std::array<std::string_view, 7> kModelDecks = {"fort01.x", "fort02.x", "fort10_vok06.x", "fort11_jpl09.x",
                                                         "fort13.x", "fort14.x", "J_H2O_SZA0.dat"};

}  // namespace

std::optional<std::string_view> find_builtin_deck(std::string_view name) {
  for (const BuiltinDeck& deck : builtin_decks())
    if (deck.name == name) return deck.bytes;
  return std::nullopt;
}

FortranReader FortranReader::embedded() {
  FortranReader r;
  for (const BuiltinDeck& deck : builtin_decks())
    if (std::ranges::find(kModelDecks, deck.name) != kModelDecks.end())
      r.embedded_.emplace(std::string(deck.name), deck.bytes);
  return r;
}

FortranReader FortranReader::over_directory(std::string data_dir) {
  FortranReader r;
  r.data_dir_ = std::move(data_dir);
  return r;
}

Result<LineReader> FortranReader::open(std::string_view name) const {
  if (!embedded_.empty()) {
    if (auto it = embedded_.find(name); it != embedded_.end()) {
      auto reader = LineReader::over_bytes(it->second);
      reader.set_name(std::string(name));
      return reader;
    }
  }
  std::filesystem::path path =
      data_dir_.empty() ? std::filesystem::path(name) : std::filesystem::path(data_dir_) / std::filesystem::path(name);
  auto reader = LineReader::open_file(path);
  if (!reader)
    return fail(with_context(fmt("cannot open {}", path_for_message(path.native())), std::move(reader).error()));
  reader->set_name(std::string(name));
  return reader;
}

}  // namespace quarvo

namespace quarvo {

Status FortranReader::read_all(ModelState& s, FamilyBalance& balance) const {
  QUARVO_TRY(read_spectral_data(s));
  QUARVO_TRY(read_rate_constants(s));
  QUARVO_TRY(read_control_params(s));
  QUARVO_TRY(deck_checks::species_set(s));
  if (s.iodine && s.njval != kJValues)
    return fail(
        fmt("iodine species are active but the spectral file provides {} of {} J-value slots", s.njval, kJValues));
  QUARVO_TRY(read_atmosphere(s));
  QUARVO_TRY(read_ozone_profile(s));
  QUARVO_TRY(read_jh2o(s));
  // A missing or broken initial-conditions deck leaves the densities as they are
  // (the reader stores nothing unless the whole deck reads); the reader keeps
  // what is wrong with it for the message of a box that fails on them.
  s.initial_conditions_error.clear();
  s.initial_conditions_gaps = false;
  s.initial_o3_gap.fill(false);
  s.initial_conditions_mismatch.clear();
  if (s.ND216 < 1) (void)read_initial_densities(s, balance);
  // Final factors on the finished profiles.
  const std::size_t levels = std::min(s.nlev, kLevels);
  for (std::size_t i = 0; i < levels; ++i) {
    s.o3_cm3[i] *= 1.066;
    s.o3_column[i] *= 1.066;
    s.air_cm3[i] *= 1.049;
  }
  return {};
}

}  // namespace quarvo
