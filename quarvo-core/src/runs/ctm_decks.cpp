#include "quarvo/runs/ctm_decks.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarvo/decks/decks.hpp"

namespace quarvo {

namespace {

constexpr std::size_t kLabelBytes = 3;  // row label, e.g. "T1 "
constexpr std::size_t kMonths = 12;
constexpr std::size_t kLatitudes = 18;
constexpr std::size_t kTemperatures = 41;   // 0-80 km
constexpr std::size_t kProfileValues = 31;  // 0-60 km

// A fixed-width field: blank, non-numeric, or cut through a multi-byte
// character, it reads 0.0.
double field_value(std::string_view line, std::size_t begin, std::size_t width) {
  auto f = byte_field(line, begin, begin + width);
  if (!f) return 0.0;
  return parse_f64(trim(*f)).value_or(0.0);
}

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

// Two header lines, then per month and latitude a label line and the blocks
// that `read_block` reads.
template <class F>
Status read_blocks(LineReader& reader, F&& read_block) {
  QUARVO_TRY(drop_line(reader));
  QUARVO_TRY(drop_line(reader));
  for (std::size_t m = 0; m < kMonths; ++m) {
    for (std::size_t lat = 0; lat < kLatitudes; ++lat) {
      QUARVO_TRY(drop_line(reader));
      QUARVO_TRY(read_block(m, lat));
    }
  }
  return {};
}

// The deck's file when its metadata can be read, nullopt otherwise.
Result<std::optional<LineReader>> open_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<LineReader>();
  QUARVO_TRY_ASSIGN(LineReader reader, LineReader::open_file(path));
  return std::optional<LineReader>(std::move(reader));
}

// The deck to read: the file, else (with the fallback) the built-in copy, else none.
Result<std::optional<LineReader>> locate(const ModelState& s, std::string_view name, bool embedded_fallback) {
  // The directory's bytes are used as the operating system gave them, whatever their encoding.
  const std::filesystem::path path =
      s.data_dir.empty() ? std::filesystem::path(name) : std::filesystem::path(s.data_dir) / name;
  QUARVO_TRY_ASSIGN(auto file, open_if_present(path));
  if (file || !embedded_fallback) return file;
  // Looked for once more: a file that has appeared since is preferred to the built-in copy.
  QUARVO_TRY_ASSIGN(file, open_if_present(path));
  if (file) return file;
  const auto bytes = find_builtin_deck(name);
  if (!bytes) return std::optional<LineReader>();
  return std::optional<LineReader>(LineReader::over_bytes(*bytes));
}

}  // namespace

Result<std::vector<double>> read_f7_1(LineReader& reader, std::size_t n) { return read_group(reader, n, 7, false); }

Result<std::vector<double>> read_f8_1(LineReader& reader, std::size_t n) { return read_group(reader, n, 8, true); }

Status read_fort03_llm(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Status {
    QUARVO_TRY_ASSIGN(auto temps, read_f7_1(reader, kTemperatures));
    store(s.ctm_temp_clim, m, lat, temps, kTemperatures);
    QUARVO_TRY_ASSIGN(auto ozone, read_f7_1(reader, kProfileValues));
    store(s.ctm_o3_clim, m, lat, ozone, kProfileValues);
    return {};
  });
}

Status read_fort05(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Status {
    QUARVO_TRY_ASSIGN(auto noy, read_f7_1(reader, kProfileValues));
    store(s.ctm_noy_clim, m, lat, noy, kProfileValues);
    return {};
  });
}

Status read_fort51(LineReader& reader, ModelState& s) {
  return read_blocks(reader, [&](std::size_t m, std::size_t lat) -> Status {
    QUARVO_TRY_ASSIGN(auto n2o, read_f8_1(reader, kProfileValues));
    store(s.ctm_n2o_clim, m, lat, n2o, kProfileValues);
    return {};
  });
}

Status load_ctm_climatologies(ModelState& s, bool embedded_fallback) {
  using DeckReader = Status (*)(LineReader&, ModelState&);
  struct Deck {
    std::string_view name;
    DeckReader read;
  };
  static constexpr Deck decks[] = {
      {"fort03_LLM.x", read_fort03_llm}, {"fort05.x", read_fort05}, {"fort51.x", read_fort51}};
  for (const Deck& deck : decks) {
    QUARVO_TRY_ASSIGN(auto reader, locate(s, deck.name, embedded_fallback));
    if (reader) QUARVO_TRY(deck.read(*reader, s));
  }
  return {};
}

}  // namespace quarvo
