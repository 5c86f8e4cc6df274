#include "quarvo/runs/ctm_decks.hpp"

#include <algorithm>
#include <cmath>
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

// Reads a group as read_f7_1 / read_f8_1 do.
Result<std::vector<double>> read_group(LineReader& reader, std::size_t n, std::size_t width, bool trim_row) {
  std::vector<double> values;
  values.reserve(n);
  std::string line;
  while (values.size() < n) {
    QUARVO_TRY_ASSIGN(bool more, reader.read_line(line));
    if (!more) break;
    std::string_view row(line);  // with its line terminator
    const std::size_t start = row.size() >= kLabelBytes + 1 ? kLabelBytes : 0;
    if (trim_row) row = row.substr(0, start + trim_end(row.substr(start)).size());
    for (std::size_t pos = start; pos + width <= row.size() && values.size() < n; pos += width)
      values.push_back(field_value(row, pos, width));
  }
  return values;
}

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

// Two header lines, then per month and latitude a label line and the groups
// that `read_block(month, latitude)` reads (true when they were read whole).
// Returns the number of blocks read whole before the deck ended.
template <class F>
Result<std::size_t> read_blocks(LineReader& reader, F&& read_block) {
  QUARVO_TRY(drop_line(reader));
  QUARVO_TRY(drop_line(reader));
  std::size_t whole = 0;
  bool ended = false;
  for (std::size_t m = 0; m < kMonths; ++m) {
    for (std::size_t lat = 0; lat < kLatitudes; ++lat) {
      QUARVO_TRY(drop_line(reader));
      QUARVO_TRY_ASSIGN(const bool complete, read_block(m, lat));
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

// The file that was read, as the operating system names it from the root.
std::string file_source(std::string_view name, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return fmt("{} read from {}", name, utf8_lossy((ec ? path : full).string()));
}

// A deck as located: its reader and how messages name it.
struct LocatedDeck {
  LineReader reader;
  std::string source;
};

// The deck to read: the file, else (with the fallback) the built-in copy. A
// run needs every deck: one that is not there is the error.
Result<LocatedDeck> locate(const ModelState& s, std::string_view name, std::string_view content,
                           bool embedded_fallback) {
  // The directory's bytes are used as the operating system gave them, whatever their encoding.
  const std::filesystem::path path =
      s.data_dir.empty() ? std::filesystem::path(name) : std::filesystem::path(s.data_dir) / name;
  auto file = open_if_present(path);
  if (file && !*file && embedded_fallback) {
    // Looked for once more: a file that has appeared since is preferred to the built-in copy.
    file = open_if_present(path);
  }
  // An error of opening the deck, with the deck and its file in front.
  if (!file) return fail(with_context(file_source(name, path), std::move(file).error()));
  if (*file) {
    std::string source = file_source(name, path);
    (*file)->set_name(source);
    return LocatedDeck{std::move(**file), std::move(source)};
  }
  if (const auto bytes = embedded_fallback ? find_builtin_deck(name) : std::nullopt) {
    LineReader reader = LineReader::over_bytes(*bytes);
    reader.set_name(std::string(name));
    return LocatedDeck{std::move(reader), std::string(name)};
  }
  const std::string where =
      s.data_dir.empty() ? std::string("the working directory") : fmt("the data directory {}", utf8_lossy(s.data_dir));
  return fail(fmt("{} is not in {}: a CTM run needs its {} climatology", name, where, content));
}

// The range of one kind of climatology value, in the deck's unit.
struct ValueRule {
  bool (*allowed)(double);  // whether a value lies in the range
  std::string_view text;    // the rule as the message states it
};

// A mixing ratio of the climatologies: no level of 0 to 60 km is without
// ozone, NOy or N2O, so a 0 (a field that does not parse reads 0) is refused.
template <int kUnitsPerMole>
bool is_climatology_mixing_ratio(double v) {
  return std::isfinite(v) && v > 0.0 && v < kUnitsPerMole;
}

constexpr ValueRule kTemperatureRule{deck_checks::is_temperature, deck_checks::kNotATemperature};
constexpr ValueRule kPpmvRule{is_climatology_mixing_ratio<1000000>,
                              "not a mixing ratio above 0 and below 1 (1000000 ppmv)"};
constexpr ValueRule kPpbvRule{is_climatology_mixing_ratio<1000000000>,
                              "not a mixing ratio above 0 and below 1 (1000000000 ppbv)"};

// The blocks `path` averages: those of its terms whose weight is not 0.
std::vector<CtmClimatologyTerm> used_blocks(const CtmPath& path) {
  std::vector<CtmClimatologyTerm> blocks;
  for (const CtmClimatologyTerm& t : ctm_climatology_terms(path))
    if (t.weight != 0.0) blocks.push_back(t);
  return blocks;
}

Status check_whole(const CtmDeckLoad& deck, const std::vector<CtmClimatologyTerm>& blocks) {
  for (const CtmClimatologyTerm& b : blocks)
    if (b.month * kLatitudes + b.lat >= deck.whole_blocks)
      return fail(
          fmt("{} ends after {} of its {} blocks, before the block of month {}, latitude {} that the run "
              "needs",
              deck.source, deck.whole_blocks, kBlocks, b.month + 1, ctm_climatology_latitude_deg(b.lat)));
  return {};
}

template <class Table>
Status check_values(const Table& table, std::size_t from, std::size_t to, const char* what, const ValueRule& rule,
                    const CtmDeckLoad& deck, const std::vector<CtmClimatologyTerm>& blocks) {
  for (const CtmClimatologyTerm& b : blocks)
    for (std::size_t k = from; k < to; ++k) {
      const double v = table(b.month, b.lat, k);
      if (!rule.allowed(v))
        return deck_checks::bad_value(deck.source,
                                      fmt("month {}, latitude {}", b.month + 1, ctm_climatology_latitude_deg(b.lat)),
                                      fmt("{} of level {}", what, k + 1), v, rule.text);
    }
  return {};
}

}  // namespace

Result<std::vector<double>> read_f7_1(LineReader& reader, std::size_t n) { return read_group(reader, n, 7, false); }

Result<std::vector<double>> read_f8_1(LineReader& reader, std::size_t n) { return read_group(reader, n, 8, true); }

Result<std::size_t> read_fort03_llm(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto temps, read_f7_1(reader, kTemperatures));
    store(s.ctm_temp_clim, m, lat, temps, kTemperatures);
    QUARVO_TRY_ASSIGN(auto ozone, read_f7_1(reader, kProfileValues));
    store(s.ctm_o3_clim, m, lat, ozone, kProfileValues);
    return temps.size() == kTemperatures && ozone.size() == kProfileValues;
  });
}

Result<std::size_t> read_fort05(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto noy, read_f7_1(reader, kProfileValues));
    store(s.ctm_noy_clim, m, lat, noy, kProfileValues);
    return noy.size() == kProfileValues;
  });
}

Result<std::size_t> read_fort51(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Result<bool> {
    QUARVO_TRY_ASSIGN(auto n2o, read_f8_1(reader, kProfileValues));
    store(s.ctm_n2o_clim, m, lat, n2o, kProfileValues);
    return n2o.size() == kProfileValues;
  });
}

Result<CtmClimatologyLoad> load_ctm_climatologies(ModelState& s, bool embedded_fallback) {
  using DeckReader = Result<std::size_t> (*)(LineReader&, ModelState&);
  struct Deck {
    std::string_view name;
    std::string_view content;  // what the deck holds, for messages
    DeckReader read;
    CtmDeckLoad CtmClimatologyLoad::*load;
  };
  static constexpr Deck decks[] = {
      {"fort03_LLM.x", "temperature and ozone", read_fort03_llm, &CtmClimatologyLoad::temperature_ozone},
      {"fort05.x", "NOy", read_fort05, &CtmClimatologyLoad::noy},
      {"fort51.x", "N2O", read_fort51, &CtmClimatologyLoad::n2o}};
  CtmClimatologyLoad load;
  for (const Deck& deck : decks) {
    QUARVO_TRY_ASSIGN(LocatedDeck located, locate(s, deck.name, deck.content, embedded_fallback));
    auto whole = deck.read(located.reader, s);
    // The reader's own errors name the deck already.
    if (!whole) return fail(with_context(located.source, std::move(whole).error()));
    load.*deck.load = CtmDeckLoad{std::move(located.source), *whole};
  }
  return load;
}

Status check_ctm_climatologies(const ModelState& s, const CtmPath& path, const CtmClimatologyLoad& load,
                               std::size_t given_temperatures) {
  const std::vector<CtmClimatologyTerm> blocks = used_blocks(path);
  const std::size_t temperatures = std::min(s.nlev, kTemperatures);
  const std::size_t profiles = std::min(s.nlev, kProfileValues);
  QUARVO_TRY(check_whole(load.temperature_ozone, blocks));
  QUARVO_TRY(check_values(s.ctm_temp_clim, given_temperatures, temperatures, "temperature", kTemperatureRule,
                          load.temperature_ozone, blocks));
  QUARVO_TRY(check_values(s.ctm_o3_clim, 0, profiles, "ozone", kPpmvRule, load.temperature_ozone, blocks));
  QUARVO_TRY(check_whole(load.noy, blocks));
  QUARVO_TRY(check_values(s.ctm_noy_clim, 0, profiles, "NOy", kPpbvRule, load.noy, blocks));
  QUARVO_TRY(check_whole(load.n2o, blocks));
  return check_values(s.ctm_n2o_clim, 0, profiles, "N2O", kPpbvRule, load.n2o, blocks);
}

}  // namespace quarvo
