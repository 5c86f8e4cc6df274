#include "quarvo/runs/ctm_decks.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decks/deck_checks.hpp"
#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"

namespace quarvo {

namespace {

constexpr std::size_t kLabelBytes = 3;  // row label, e.g. "T1 "
constexpr std::size_t kMonths = 12;
constexpr std::size_t kLatitudes = 18;
constexpr std::size_t kBlocks = kMonths * kLatitudes;
constexpr std::size_t kTemperatures = 41;   // 0-80 km
constexpr std::size_t kProfileValues = 31;  // 0-60 km

// A fixed-width field: blank, non-numeric, or cut through a multi-byte
// character, it reads 0.0.
double field_value(std::string_view line, std::size_t begin, std::size_t width) {
  auto f = byte_field(line, begin, begin + width);
  if (!f) return 0.0;
  return parse_f64(trim(*f)).value_or(0.0);
}

// Where a value of a group was read: its row's label and its field in that row (1-based).
struct FieldPosition {
  std::string_view row;
  std::size_t field = 0;
};

// Reads a group as read_f7_1 / read_f8_1 do, passing each value with its
// position to `check` as it is read; the first error of `check` ends the read.
template <class Check>
Result<std::vector<double>> read_group(LineReader& reader, std::size_t n, std::size_t width, bool trim_row,
                                       Check&& check) {
  std::vector<double> values;
  values.reserve(n);
  std::string line;
  while (values.size() < n) {
    QUARVO_TRY_ASSIGN(bool more, reader.read_line(line));
    if (!more) break;
    std::string_view row(line);  // with its line terminator
    const std::size_t start = row.size() >= kLabelBytes + 1 ? kLabelBytes : 0;
    if (trim_row) row = row.substr(0, start + trim_end(row.substr(start)).size());
    const std::string_view label = trim(row.substr(0, start));
    std::size_t field = 0;
    for (std::size_t pos = start; pos + width <= row.size() && values.size() < n; pos += width) {
      const double v = field_value(row, pos, width);
      QUARVO_TRY(check(FieldPosition{label, ++field}, v));
      values.push_back(v);
    }
  }
  return values;
}

Status no_check(FieldPosition, double) { return {}; }

template <class Table>
void store(Table& table, std::size_t month, std::size_t lat, const std::vector<double>& values, std::size_t n) {
  const std::size_t count = std::min(values.size(), n);
  for (std::size_t k = 0; k < count; ++k) table(month, lat, k) = values[k];
}

Status drop_line(LineReader& reader) {
  std::string line;
  QUARVO_TRY(reader.read_line(line));
  return {};
}

// The physical range of one kind of climatology value, in the deck's unit.
struct ValueRule {
  bool (*allowed)(double);  // whether a value, in the deck's unit, lies in the range
  std::string_view text;    // the rule as the message states it
};

constexpr ValueRule kTemperatureRule{deck_checks::is_temperature, deck_checks::kNotATemperature};
constexpr ValueRule kPpmvRule{[](double v) { return deck_checks::is_mixing_ratio(v, 1e6); },
                              "not a mixing ratio of at least 0 and below 1 (1000000 ppmv)"};
constexpr ValueRule kPpbvRule{[](double v) { return deck_checks::is_mixing_ratio(v, 1e9); },
                              "not a mixing ratio of at least 0 and below 1 (1000000000 ppbv)"};

// Reading one deck: its name as messages give it and the block being read.
struct DeckBlock {
  std::string_view source;  // the deck, and the file when it is not the built-in copy
  std::size_t month = 0;
  std::size_t lat = 0;

  // The value check of a group whose values follow `rule`.
  auto checker(const ValueRule& rule) const {
    return [this, &rule](FieldPosition at, double v) -> Status {
      if (rule.allowed(v)) return {};
      const int latitude = -85 + 10 * static_cast<int>(lat);
      return deck_checks::bad_value(source,
                                    fmt("month {}, latitude {}, row \"{}\"", month + 1, latitude, utf8_lossy(at.row)),
                                    fmt("value {}", at.field), v, rule.text);
    };
  }
};

// Two header lines, then per month and latitude a label line and the blocks
// that `read_block` reads (true when the block was read whole). Returns the
// number of blocks read whole before the deck ended.
template <class F>
Result<std::size_t> read_blocks(LineReader& reader, std::string_view source, F&& read_block) {
  QUARVO_TRY(drop_line(reader));
  QUARVO_TRY(drop_line(reader));
  std::size_t whole = 0;
  bool ended = false;
  for (std::size_t m = 0; m < kMonths; ++m) {
    for (std::size_t lat = 0; lat < kLatitudes; ++lat) {
      QUARVO_TRY(drop_line(reader));
      QUARVO_TRY_ASSIGN(const bool complete, read_block(DeckBlock{source, m, lat}));
      ended = ended || !complete;
      if (!ended) ++whole;
    }
  }
  return whole;
}

// The deck's file when its metadata can be read, nullopt otherwise.
Result<std::optional<LineReader>> open_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<LineReader>();
  QUARVO_TRY_ASSIGN(LineReader reader, LineReader::open_file(path));
  return std::optional<LineReader>(std::move(reader));
}

// A deck as located: its reader (none when it is skipped) and how messages name it.
struct LocatedDeck {
  std::optional<LineReader> reader;
  std::string source;  // "fort05.x", or "fort05.x read from /dir/fort05.x" for a file
};

// The file that was read, as the operating system names it from the root.
std::string file_source(std::string_view name, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return fmt("{} read from {}", name, utf8_lossy((ec ? path : full).string()));
}

// The deck to read: the file, else (with the fallback) the built-in copy, else none.
Result<LocatedDeck> locate(const ModelState& s, std::string_view name, bool embedded_fallback) {
  // The directory's bytes are used as the operating system gave them, whatever their encoding.
  const std::filesystem::path path =
      s.data_dir.empty() ? std::filesystem::path(name) : std::filesystem::path(s.data_dir) / name;
  QUARVO_TRY_ASSIGN(auto file, open_if_present(path));
  if (!file && embedded_fallback) {
    // Looked for once more: a file that has appeared since is preferred to the built-in copy.
    QUARVO_TRY_ASSIGN(file, open_if_present(path));
  }
  if (file) return LocatedDeck{std::move(file), file_source(name, path)};
  const auto bytes = embedded_fallback ? find_builtin_deck(name) : std::nullopt;
  if (!bytes) return LocatedDeck{std::nullopt, std::string(name)};
  return LocatedDeck{LineReader::over_bytes(*bytes), std::string(name)};
}

}  // namespace

Result<std::vector<double>> read_f7_1(LineReader& reader, std::size_t n) {
  return read_group(reader, n, 7, false, no_check);
}

Result<std::vector<double>> read_f8_1(LineReader& reader, std::size_t n) {
  return read_group(reader, n, 8, true, no_check);
}

Result<std::size_t> read_fort03_llm(LineReader& reader, ModelState& s, std::string_view source) {
  return read_blocks(reader, source, [&](const DeckBlock& b) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto temps, read_group(reader, kTemperatures, 7, false, b.checker(kTemperatureRule)));
    store(s.ctm_temp_clim, b.month, b.lat, temps, kTemperatures);
    QUARVO_TRY_ASSIGN(auto ozone, read_group(reader, kProfileValues, 7, false, b.checker(kPpmvRule)));
    store(s.ctm_o3_clim, b.month, b.lat, ozone, kProfileValues);
    return temps.size() == kTemperatures && ozone.size() == kProfileValues;
  });
}

Result<std::size_t> read_fort05(LineReader& reader, ModelState& s, std::string_view source) {
  return read_blocks(reader, source, [&](const DeckBlock& b) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto noy, read_group(reader, kProfileValues, 7, false, b.checker(kPpbvRule)));
    store(s.ctm_noy_clim, b.month, b.lat, noy, kProfileValues);
    return noy.size() == kProfileValues;
  });
}

Result<std::size_t> read_fort51(LineReader& reader, ModelState& s, std::string_view source) {
  return read_blocks(reader, source, [&](const DeckBlock& b) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto n2o, read_group(reader, kProfileValues, 8, true, b.checker(kPpbvRule)));
    store(s.ctm_n2o_clim, b.month, b.lat, n2o, kProfileValues);
    return n2o.size() == kProfileValues;
  });
}

Result<CtmClimatologyLoad> load_ctm_climatologies(ModelState& s, bool embedded_fallback) {
  using DeckReader = Result<std::size_t> (*)(LineReader&, ModelState&, std::string_view);
  struct Deck {
    std::string_view name;
    DeckReader read;
  };
  static constexpr Deck decks[] = {
      {"fort03_LLM.x", read_fort03_llm}, {"fort05.x", read_fort05}, {"fort51.x", read_fort51}};
  CtmClimatologyLoad load;
  for (const Deck& deck : decks) {
    QUARVO_TRY_ASSIGN(LocatedDeck located, locate(s, deck.name, embedded_fallback));
    std::string gap;
    if (!located.reader) {
      gap = fmt("{} is not in the data directory {}", deck.name, utf8_lossy(s.data_dir));
    } else {
      QUARVO_TRY_ASSIGN(const std::size_t whole, deck.read(*located.reader, s, located.source));
      if (whole < kBlocks) gap = fmt("{} ends after {} of its {} blocks", located.source, whole, kBlocks);
    }
    if (deck.name == "fort03_LLM.x") load.temperature_gap = std::move(gap);
  }
  return load;
}

}  // namespace quarvo
