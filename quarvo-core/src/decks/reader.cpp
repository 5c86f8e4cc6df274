#include "quarvo/decks/reader.hpp"

#include <filesystem>

#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {

FortranReader FortranReader::embedded() {
  FortranReader r;
  for (const BuiltinDeck& deck : builtin_decks()) r.embedded_.emplace(std::string(deck.name), deck.bytes);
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
  std::filesystem::path path = data_dir_.empty() ? std::filesystem::path(name)
                                                 : std::filesystem::path(data_dir_) / std::filesystem::path(name);
  auto reader = LineReader::open_file(path);
  if (!reader) return fail(Error(fmt("cannot open {}", path.string()), reader.error()));
  reader->set_name(std::string(name));
  return reader;
}

}  // namespace quarvo

namespace quarvo {

Status FortranReader::read_all(ModelState& s) const {
  if (auto st = read_spectral_data(s); !st) return st;
  if (auto st = read_rate_constants(s); !st) return st;
  if (auto st = read_control_params(s); !st) return st;
  QUARVO_TRY(deck_checks::species_set(s));
  if (s.iodine && s.njval != kJValues)
    return fail(fmt("iodine species are active but the spectral file provides {} of {} J-value slots", s.njval,
                    kJValues));
  if (auto st = read_atmosphere(s); !st) return st;
  if (auto st = read_ozone_profile(s); !st) return st;
  if (auto st = read_jh2o(s); !st) return st;
  // A missing or broken initial-conditions deck leaves the densities as they are
  // (the reader stores nothing unless the whole deck reads).
  if (s.ND216 < 1) (void)read_initial_densities(s);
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
