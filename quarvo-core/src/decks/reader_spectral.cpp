// The spectral deck fort10_vok06.x: wavelength bins, solar flux, the
// Schumann-Runge ODF tables and the cross sections of every J-value.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::string_view kDeck = "fort10_vok06.x";
constexpr std::size_t kFirstIodineJ = idx(Jv::io);
// Cross-section pairs read by position: the J-values from the first table one up to the iodine ones.
constexpr std::size_t kPositionalPairs = kFirstIodineJ - kFirstTableJ;
constexpr std::size_t kIodineTables = 8;
static_assert(kPositionalPairs == 40 && kFirstIodineJ + kIodineTables == kJValues);

// Header labels of the iodine tables, in J-value order from J(IO).
constexpr std::array<std::string_view, kIodineTables> kIodineNames = {"J(IO)", "J(HOI)",  "J(IONO2)", "J(OIO)",
                                                                      "J(I2)", "J(I2O2)", "J(I2O3)",  "J(I2O4)"};

// Bytes [begin, end) of a line as text; nullopt when beyond the line or not valid text.
std::optional<std::string_view> text_field(std::string_view line, std::size_t begin, std::size_t end) {
  auto field = byte_field(line, begin, end);
  if (!field || !is_valid_utf8(*field)) return std::nullopt;
  return field;
}

// A cross-section header: the label in columns 1-20 and the reference
// temperature in columns 21-25; `rest` keeps the text after the label.
struct Header {
  std::string label;
  std::string rest;
  double temperature = 0.0;
};

Header parse_header(std::string_view line) {
  Header h;
  if (line.size() >= 20) {
    if (auto f = text_field(line, 0, 20)) h.label = trim(*f);
  }
  if (line.size() >= 25) {
    if (auto f = text_field(line, 20, 25)) h.temperature = parse_f64(trim(*f)).value_or(0.0);
  }
  if (auto f = text_field(line, 20, line.size())) h.rest = trim(*f);
  return h;
}

// A J-value's label record: the header's label and the rest of its text.
std::pair<std::string, std::string> label_record(Header h) { return {std::move(h.label), std::move(h.rest)}; }

// One ODF fraction row: n_odf fields of 10 columns, then the number of
// sub-intervals used as the first token after them (0 when unreadable).
void parse_odf_row(std::string_view line, std::size_t n_odf, ModelState& s, std::size_t sr) {
  for (std::size_t k = 0; k < n_odf; ++k) {
    double v = 0.0;
    if (auto f = text_field(line, 10 * k, 10 * (k + 1))) v = parse_f64(trim(*f)).value_or(0.0);
    s.odf_flux_frac(k, sr) = v;
  }
  std::uint64_t count = 0;
  if (auto rest = text_field(line, 10 * n_odf, line.size())) {
    auto tokens = split_whitespace(*rest);
    if (!tokens.empty()) count = parse_count(tokens[0]).value_or(0);
  }
  s.sr_odf_count[sr] = count;
}

// The dimension record is line 2; a deck whose dimensions exceed the fixed
// tables does not fit the model and is refused before anything is stored.
constexpr std::string_view kDimensionRecord = "line 2, header NW--QQQQQQ";

Result<std::size_t> checked_dimension(std::int32_t value, std::size_t capacity, const char* what) {
  if (value < 0 || static_cast<std::size_t>(value) > capacity)
    return fail(fmt("{}: {}: {} {} is outside 0 to {}, the size of the tables", kDeck, kDimensionRecord, what, value,
                    capacity));
  return static_cast<std::size_t>(value);
}

// Reads `n` numbers and hands each to `store(k, value)`, k from 0.
template <class Store>
Status read_numbers(LineReader& deck, std::size_t n, Store&& store) {
  QUARVO_TRY_ASSIGN(const std::vector<double> values, read_f64_array(deck, n));
  for (std::size_t k = 0; k < n; ++k) store(k, values[k]);
  return {};
}

Result<Header> read_header(LineReader& deck) {
  QUARVO_TRY_ASSIGN(const std::string line, next_line(deck));
  return parse_header(line);
}

// Spreads each J(NO) band's integrated cross section over its ODF
// sub-intervals: per unit wavenumber width of the bin and per unit flux fraction.
void convert_no_cross_sections(ModelState& s, std::size_t n_sr, std::size_t n_odf, std::size_t sr_offset) {
  for (std::size_t sr = 0; sr < n_sr; ++sr) {
    const double f = s.no_band_strength[sr];
    if (!(f > 0.0)) continue;
    const std::size_t b = sr + sr_offset;
    const double l1 = s.bin_edges[b], l2 = s.bin_edges[b + 1];
    for (std::size_t k = 0; k < n_odf; ++k) {
      const double q = s.odf_flux_frac(k, sr);
      if (q == 0.0) continue;
      s.no_odf_xs(k, sr) = s.no_odf_xs(k, sr) * ((f * 8.85e-13) / ((1.0 / l1 - 1.0 / l2) * 10000000.0)) / q;
    }
  }
}

// Reads the deck; `nb` receives its bin count.
Status read_spectral_tables(const FortranReader& reader, ModelState& s, std::size_t& nb);
Status check_spectral_tables(const ModelState& s, std::size_t nb);

}  // namespace

Status FortranReader::read_spectral_data(ModelState& s) const {
  std::size_t nb = 0;
  QUARVO_TRY(read_spectral_tables(*this, s, nb));
  return check_spectral_tables(s, nb);
}

namespace {

Status read_spectral_tables(const FortranReader& reader, ModelState& s, std::size_t& nb) {
  QUARVO_TRY_ASSIGN(LineReader deck, reader.open(kDeck));
  std::vector<std::pair<std::string, std::string>> labels;
  labels.reserve(kJValues);

  QUARVO_TRY(next_line(deck));  // title
  QUARVO_TRY_ASSIGN(const std::string dims_line, next_line(deck));
  const auto dims = parse_fixed_i32s(dims_line, 10, 5, 14);
  const std::int32_t nw = dims[0];
  QUARVO_TRY_ASSIGN(nb, checked_dimension(dims[1], kBins, "bin count"));
  QUARVO_TRY_ASSIGN(const std::size_t n_sr, checked_dimension(dims[5], kSrBins, "SR bin count"));
  QUARVO_TRY_ASSIGN(const std::size_t n_odf, checked_dimension(dims[6], kOdf, "ODF column count"));
  if (n_sr > 0 && (dims[4] < 0 || static_cast<std::size_t>(dims[4]) + n_sr > kBins))
    return fail(fmt("{}: {}: SR bins {} to {} lie outside 1 to {}, the bins of the tables", kDeck, kDimensionRecord,
                    static_cast<std::int64_t>(dims[4]) + 1,
                    static_cast<std::int64_t>(dims[4]) + static_cast<std::int64_t>(n_sr), kBins));
  const std::size_t sr_offset = n_sr > 0 ? static_cast<std::size_t>(dims[4]) : 0;
  s.first_bin = dims[2];
  s.last_bin = dims[3];
  s.sr_offset = dims[4];
  s.n_sr = static_cast<std::int64_t>(n_sr);
  s.n_odf = static_cast<std::int64_t>(n_odf);
  s.njval = static_cast<std::size_t>(std::max<std::int64_t>(static_cast<std::int64_t>(nw) + kFirstTableJ, 0));

  // Scattering line and bin caption.
  QUARVO_TRY(next_line(deck));
  QUARVO_TRY(skip_line(deck));

  QUARVO_TRY(read_numbers(deck, nb + 1, [&](std::size_t k, double v) { s.bin_edges[k] = v; }));
  for (std::size_t i = 0; i < nb; ++i) s.bin_centers[i] = (s.bin_edges[i] + s.bin_edges[i + 1]) * 0.5;

  QUARVO_TRY(skip_line(deck));
  QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t k, double v) { s.solar_flux[k] = v; }));

  // ODF flux fractions, one row per SR bin.
  QUARVO_TRY(skip_line(deck));
  for (std::size_t sr = 0; sr < n_sr; ++sr) {
    QUARVO_TRY_ASSIGN(const std::string row, next_line(deck));
    parse_odf_row(row, n_odf, s, sr);
  }

  // J(NO): band strength, then the ODF cross sections of each SR bin.
  QUARVO_TRY_ASSIGN(Header no_header, read_header(deck));
  labels.push_back(label_record(std::move(no_header)));
  QUARVO_TRY(skip_line(deck));
  for (std::size_t sr = 0; sr < n_sr; ++sr) {
    QUARVO_TRY(read_numbers(deck, n_odf + 1, [&](std::size_t k, double v) {
      if (k == 0) s.no_band_strength[sr] = v;
      else s.no_odf_xs(k - 1, sr) = v;
    }));
  }
  convert_no_cross_sections(s, n_sr, n_odf, sr_offset);

  // J(O2) at three temperatures, each with its ODF table.
  for (std::size_t t = 0; t < 3; ++t) {
    QUARVO_TRY_ASSIGN(Header h, read_header(deck));
    s.xs_temps(t, idx(Jv::o2)) = h.temperature;
    if (t == 0) labels.push_back(label_record(std::move(h)));
    QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t k, double v) { s.o2_xs(k, t) = v; }));
    QUARVO_TRY(skip_line(deck));
    for (std::size_t sr = 0; sr < n_sr; ++sr)
      QUARVO_TRY(read_numbers(deck, n_odf, [&](std::size_t k, double v) { s.o2_odf_xs(k, sr, t) = v; }));
  }

  // J(O3) and the O(1D) yield at three temperatures.
  for (const Jv j : {Jv::o3, Jv::o3_o1d}) {
    auto& table = j == Jv::o3 ? s.o3_xs : s.o1d_yield;
    for (std::size_t t = 0; t < 3; ++t) {
      QUARVO_TRY_ASSIGN(Header h, read_header(deck));
      s.xs_temps(t, idx(j)) = h.temperature;
      if (t == 0) labels.push_back(label_record(std::move(h)));
      QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t k, double v) { table(k, t) = v; }));
    }
  }

  // The J-values up to the iodine ones by position, at two temperatures each.
  for (std::size_t i = 0; i < kPositionalPairs; ++i) {
    for (std::size_t t = 0; t < 2; ++t) {
      QUARVO_TRY_ASSIGN(Header h, read_header(deck));
      s.xs_temps(t, kFirstTableJ + i) = h.temperature;
      if (t == 0) labels.push_back(label_record(std::move(h)));
      QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t k, double v) { s.jvalue_xs(k, t, i) = v; }));
    }
  }
  s.jvalue_labels = labels;

  if (static_cast<std::uint32_t>(nw) <= kPositionalPairs) {
    s.njval = static_cast<std::size_t>(nw) + kFirstTableJ;
    s.LB = 1;
    return {};
  }

  // The iodine tables, found by label anywhere in the rest of the deck. A
  // header is read with its line end, which counts toward its columns; a
  // header that is not valid text is an input error like any other line.
  s.njval = kJValues;
  std::array<bool, kIodineTables> found{};
  std::array<std::pair<std::string, std::string>, kIodineTables> iodine_labels;
  std::size_t count = 0;
  std::string raw;
  while (count < kIodineTables) {
    QUARVO_TRY_ASSIGN(const bool got_first, deck.read_line(raw));
    if (!got_first) break;
    Header first = parse_header(raw);
    std::vector<double> cold;
    QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t, double v) { cold.push_back(v); }));
    QUARVO_TRY_ASSIGN(const bool got_second, deck.read_line(raw));
    if (!got_second) break;
    Header second = parse_header(raw);
    std::vector<double> warm;
    QUARVO_TRY(read_numbers(deck, nb, [&](std::size_t, double v) { warm.push_back(v); }));

    std::size_t which = 0;
    while (which < kIodineTables && first.label.find(kIodineNames[which]) == std::string::npos) ++which;
    if (which == kIodineTables) continue;  // a table no J-value uses
    const std::size_t j = kFirstIodineJ + which;
    s.xs_temps(0, j) = first.temperature;
    s.xs_temps(1, j) = second.temperature;
    for (std::size_t k = 0; k < nb; ++k) {
      s.jvalue_xs(k, 0, j - kFirstTableJ) = cold[k];
      s.jvalue_xs(k, 1, j - kFirstTableJ) = warm[k];
    }
    iodine_labels[which] = label_record(std::move(first));
    // A repeated table replaces the earlier one but does not count twice.
    if (!found[which]) {
      found[which] = true;
      ++count;
    }
  }

  if (count == 0) {
    s.njval = kFirstIodineJ;
  } else if (count != kIodineTables) {
    return fail(fmt("incomplete iodine spectral extension: found {} of {} required tables", count, kIodineTables));
  } else {
    for (auto& record : iodine_labels) s.jvalue_labels.push_back(std::move(record));
  }
  s.LB = 1;
  return {};
}

}  // namespace

}  // namespace quarvo

namespace quarvo {
namespace {

// The label of J-value j's table as the deck gives it, for messages.
std::string table_label(const ModelState& s, std::size_t j) {
  if (j < s.jvalue_labels.size() && !s.jvalue_labels[j].first.empty()) return s.jvalue_labels[j].first;
  return std::string(JVALUE_NAMES[j]);
}

// The bins and sub-intervals the photolysis step will use must lie within the
// tables the deck filled.
Status check_dimensions(const ModelState& s, std::size_t nb) {
  const auto bins = static_cast<std::int64_t>(nb);
  if (s.first_bin < 1 || s.first_bin > bins)
    return fail(fmt("{}: header NW--QQQQQQ: first bin {} is outside 1 to {}", kDeck, s.first_bin, nb));
  if (s.last_bin < s.first_bin || s.last_bin > bins)
    return fail(fmt("{}: header NW--QQQQQQ: last bin {} is outside {} to {}", kDeck, s.last_bin, s.first_bin, nb));
  if (s.n_sr > 0 && s.sr_offset + s.n_sr > bins)
    return fail(fmt("{}: header NW--QQQQQQ: SR bins {} to {} lie beyond the {} bins of the deck", kDeck,
                    s.sr_offset + 1, s.sr_offset + s.n_sr, nb));
  const auto n_odf = static_cast<std::size_t>(s.n_odf);
  for (std::size_t sr = 0; sr < static_cast<std::size_t>(s.n_sr); ++sr)
    if (s.sr_odf_count[sr] > n_odf)
      return fail(fmt("{}: ODF row {}: {} sub-intervals, more than the {} ODF columns", kDeck, sr + 1,
                      s.sr_odf_count[sr], n_odf));
  return {};
}

Status check_bin_edges(const ModelState& s, std::size_t nb) {
  for (std::size_t k = 0; k <= nb; ++k) {
    const std::string what = fmt("edge {}", k + 1);
    QUARVO_TRY(deck_checks::finite(kDeck, "bin edges", what, s.bin_edges[k]));
    if (k > 0 && !(s.bin_edges[k] > s.bin_edges[k - 1]))
      return deck_checks::bad_value(kDeck, "bin edges", what, s.bin_edges[k],
                                    fmt("not above the edge {} before it", s.bin_edges[k - 1]));
  }
  return {};
}

Status check_values(const ModelState& s, std::size_t nb) {
  using deck_checks::non_negative;
  const auto n_sr = static_cast<std::size_t>(s.n_sr), n_odf = static_cast<std::size_t>(s.n_odf);
  for (std::size_t b = 0; b < nb; ++b)
    QUARVO_TRY(non_negative(kDeck, "SOLAR FLUX", fmt("bin {}", b + 1), s.solar_flux[b]));
  for (std::size_t sr = 0; sr < n_sr; ++sr) {
    const std::string row = fmt("row {}", sr + 1);
    const std::string no_label = table_label(s, idx(Jv::no));
    QUARVO_TRY(non_negative(kDeck, no_label, row + " band strength", s.no_band_strength[sr]));
    for (std::size_t k = 0; k < n_odf; ++k) {
      const std::string what = fmt("{} column {}", row, k + 1);
      QUARVO_TRY(non_negative(kDeck, "ODF flux fractions", what, s.odf_flux_frac(k, sr)));
      QUARVO_TRY(non_negative(kDeck, no_label, what, s.no_odf_xs(k, sr)));
      for (std::size_t t = 0; t < 3; ++t)
        QUARVO_TRY(
            non_negative(kDeck, table_label(s, idx(Jv::o2)), fmt("table {} {}", t + 1, what), s.o2_odf_xs(k, sr, t)));
    }
  }
  for (std::size_t j = 0; j < kJValues; ++j)
    for (std::size_t t = 0; t < 3; ++t)
      QUARVO_TRY(deck_checks::finite(kDeck, table_label(s, j), fmt("temperature {}", t + 1), s.xs_temps(t, j)));
  for (std::size_t b = 0; b < nb; ++b) {
    const std::string bin = fmt("bin {}", b + 1);
    for (std::size_t t = 0; t < 3; ++t) {
      const std::string what = fmt("table {} {}", t + 1, bin);
      QUARVO_TRY(non_negative(kDeck, table_label(s, idx(Jv::o2)), what, s.o2_xs(b, t)));
      QUARVO_TRY(non_negative(kDeck, table_label(s, idx(Jv::o3)), what, s.o3_xs(b, t)));
      QUARVO_TRY(non_negative(kDeck, table_label(s, idx(Jv::o3_o1d)), what, s.o1d_yield(b, t)));
    }
    for (std::size_t j = 4; j < kJValues; ++j)
      for (std::size_t t = 0; t < 2; ++t)
        QUARVO_TRY(non_negative(kDeck, table_label(s, j), fmt("table {} {}", t + 1, bin), s.jvalue_xs(b, t, j - 4)));
  }
  return {};
}

// Every table the photolysis step reads is finite and not negative, and its
// bins increase.
Status check_spectral_tables(const ModelState& s, std::size_t nb) {
  QUARVO_TRY(check_dimensions(s, nb));
  QUARVO_TRY(check_bin_edges(s, nb));
  return check_values(s, nb);
}

}  // namespace
}  // namespace quarvo
