// The control deck fort01.x: the science set-up, the box table, single-reaction
// overrides, the report selections, the two species lists (which define the
// Newton slots) and the path records. Records are identified by position only.

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "numeric.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::string_view kDeck = "fort01.x";
constexpr std::size_t kFalloffColumns = 50;
constexpr std::size_t kIsedEntries = 59;
constexpr std::size_t kLongLivedLines = 20;

std::unexpected<Error> deck_error(std::string_view what) { return fail(fmt("{}: {}", kDeck, what)); }

// The numbers among the white-space tokens from column 11 on; a line that does
// not reach column 11 holds none.
std::vector<double> numbers_record(std::string_view line) {
  auto rest = byte_field(line, 10, line.size());
  return rest ? parse_f64s(*rest) : std::vector<double>{};
}

double number_or(const std::vector<double>& v, std::size_t i, double fallback) {
  return i < v.size() ? v[i] : fallback;
}

// The trimmed bytes of columns first..last when the line reaches `last`.
std::optional<std::string_view> full_field(std::string_view line, std::size_t first, std::size_t last) {
  if (line.size() < last) return std::nullopt;
  auto f = byte_field(line, first - 1, last);
  if (!f) return std::nullopt;
  return trim(*f);
}

std::string name_field(std::string_view line) { return std::string(full_field(line, 1, 8).value_or("")); }

// A count in columns 9-10; nullopt when the line is short or the text invalid.
std::optional<std::uint64_t> count_field(std::string_view line) {
  auto f = full_field(line, 9, 10);
  return f ? parse_count(*f) : std::nullopt;
}

// An I5 column group that must be complete; 0 when short, blank or invalid.
std::int32_t int_field(std::string_view line, std::size_t first, std::size_t last) {
  auto f = full_field(line, first, last);
  return f ? parse_i32(*f).value_or(0) : 0;
}

// One ISED digit column, read alone.
std::int32_t digit(std::string_view line, std::size_t col) {
  auto f = byte_field(line, col - 1, col);
  return f ? parse_i32(trim(*f)).value_or(0) : 0;
}

void warn(const std::string& text) { std::fputs(text.c_str(), stderr); }

void read_title(ModelState& s, std::string_view line) {
  for (std::size_t w = 0; w < 5; ++w) {
    std::optional<std::string_view> word;
    if (line.size() >= 8 * (w + 1)) word = byte_field(line, 8 * w, 8 * (w + 1));
    s.title[w] = word ? std::string(*word) : std::string(8, ' ');
  }
}

void read_profile_names(ModelState& s, std::string_view line) {
  s.temp_profile_name = std::string(full_field(line, 3, 10).value_or(""));
  s.o3_profile_name = std::string(full_field(line, 13, 20).value_or(""));
}

void read_location(ModelState& s, std::string_view line) {
  auto v = numbers_record(line);
  s.lat_deg = number_or(v, 0, 0.0);
  s.dec_deg = number_or(v, 1, 0.0);
  s.flux_factor = number_or(v, 2, 1.0);
  s.o3_column_target = number_or(v, 3, 0.0);
  s.day_length = number_or(v, 4, 86400.0);
  s.mu_night = number_or(v, 5, -0.14);
  s.lat_rad = s.lat_deg / kDegPerRad;
  s.dec_rad = s.dec_deg / kDegPerRad;
}

void read_air(ModelState& s, std::string_view line) {
  auto v = numbers_record(line);
  s.n2_frac = number_or(v, 0, 0.0);
  s.o2_frac = number_or(v, 1, 0.0);
  s.scale_height = number_or(v, 3, 6.3e5);
}

void read_day_intval(ModelState& s, std::string_view line) {
  auto v = parse_fixed_f64s_fw(line);
  std::copy(v.begin(), v.end(), s.day_intval.begin());
}

void read_nit_intval(ModelState& s, std::string_view line) {
  auto v = parse_fixed_f64s_fw(line);
  std::copy(v.begin(), v.end(), s.nit_intval.begin());
}

void read_cloud_rain(ModelState& s, std::string_view line) { s.albedo = number_or(numbers_record(line), 0, 0.0); }

void read_aerosol(ModelState& s, std::string_view line) {
  auto v = numbers_record(line);
  for (std::size_t i = 0; i < s.AERSOL.size() && i < v.size(); ++i) s.AERSOL[i] = v[i];
  s.aerosol_column = number_or(v, 4, 0.0);
}

void read_ralerr(ModelState& s, std::string_view line) {
  static constexpr std::array<double, 7> defaults = {0.1, 1.0e+04, 1.0e-10, 1.0e-04, 1.0e-06, 1.0e-03, 3.0e-05};
  auto v = numbers_record(line);
  for (std::size_t i = 0; i < defaults.size(); ++i) s.RALERR[i] = number_or(v, i, defaults[i]);
}

std::vector<std::int32_t> i5_fields(std::string_view line) { return parse_fixed_i32s(line, 10, 5, 14); }
std::vector<std::int32_t> i3_fields(std::string_view line) { return parse_fixed_i32s(line, 5, 3, 25); }

// Line 10: iteration controls and the CTM path range; returns the number of
// RATE/ records that follow the box table.
std::int32_t read_iteration(ModelState& s, std::string_view line) {
  auto f = i5_fields(line);
  s.XRF = f[0];
  s.RLX = f[1];
  s.LB = f[2];
  s.ND216 = f[4];
  s.ND216_LAST = f[5] == 0 ? f[4] : f[5];
  return f[3];
}

// Line 11: the counts of the box table and of the species lists. Values that
// would index past the state's tables are refused here, before any is used.
Status read_counts(ModelState& s, std::string_view line) {
  auto f = i5_fields(line);
  const std::int64_t nbox = f[1];
  const std::int64_t nbox_abs = nbox < 0 ? -nbox : nbox;
  if (nbox_abs > static_cast<std::int64_t>(kBoxes)) return deck_error(fmt("NBOX {} is above {}", nbox_abs, kBoxes));
  const std::int32_t ndval = f[2], nfval = f[3];
  if (nfval < 0 || nfval > static_cast<std::int32_t>(kLongLivedLines))
    return deck_error(fmt("NFVAL {} is outside 0 to {}", nfval, kLongLivedLines));
  if (ndval < 0) return deck_error(fmt("NDVAL {} is negative", ndval));
  if (static_cast<std::int64_t>(ndval) + nfval > static_cast<std::int64_t>(kIsedEntries))
    return deck_error(fmt("NDVAL + NFVAL = {} is above {}", static_cast<std::int64_t>(ndval) + nfval, kIsedEntries));
  s.NDAY = f[0];
  s.NBOX = static_cast<std::size_t>(nbox_abs);
  s.ic_values_per_species = nbox >= 0 ? static_cast<std::size_t>(nbox) : 1;
  s.NDVAL = ndval;
  s.NFVAL = nfval;
  s.NDAYSD = f[5];
  return {};
}

void store_box_row(BoxI32& row, std::string_view line, std::size_t nbox) {
  auto f = i3_fields(line);
  for (std::size_t b = 0; b < nbox; ++b) row[b] = f[b];
}

// One RATE/ record with its continuation lines: replaces reaction r's
// coefficients. Continuation pairs go to free falloff columns after those of
// the rate deck, so that no other reaction's pairs are overwritten.
Status read_override(ModelState& s, LineReader& in) {
  QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
  const RateLine rec = parse_rate_line(line);
  if (rec.reaction > kReactions)
    return deck_error(fmt("RATE/ override of reaction {} is above reaction {}", rec.reaction, kReactions));
  const std::size_t i = rec.reaction == 0 ? 0 : static_cast<std::size_t>(rec.reaction) - 1;
  s.rate_ae(0, i) = rec.first;
  s.rate_ae(1, i) = rec.second;
  s.falloff_index[i] = 0;
  if (rec.continuation_count == 0) return {};
  const std::size_t first = s.n_falloff_columns;
  const std::size_t m = static_cast<std::size_t>(rec.continuation_count);
  if (first > kFalloffColumns || m > kFalloffColumns - first)
    return deck_error(fmt("RATE/ override of reaction {} needs {} falloff columns but {} of {} are free", i + 1, m,
                          kFalloffColumns - std::min(first, kFalloffColumns), kFalloffColumns));
  for (std::size_t c = 0; c < m; ++c) {
    QUARVO_TRY_ASSIGN(const std::string cont, next_line(in));
    const RateLine pair = parse_rate_line(cont);
    s.falloff_table(0, first + c) = pair.first;
    s.falloff_table(1, first + c) = pair.second;
  }
  s.falloff_index[i] = static_cast<std::int32_t>(first);
  s.n_falloff_columns = first + m;
  return {};
}

Status read_overrides(ModelState& s, LineReader& in, std::int32_t count) {
  if (count < 0 || count > static_cast<std::int32_t>(kReactions))
    return deck_error(fmt("RATE/ override count {} is outside 0 to {}", count, kReactions));
  for (std::int32_t n = 0; n < count; ++n) {
    QUARVO_TRY(read_override(s, in));
  }
  return {};
}

void read_ndxpp(ModelState& s, std::string_view line) {
  auto f = i3_fields(line);
  for (std::size_t k = 0; k < kBoxes; ++k) s.NDXPP[k] = f[k];
}

void read_ndxqq(ModelState& s, std::string_view line) {
  auto f = i3_fields(line);
  for (std::size_t k = 0; k < kBoxes; ++k) s.NDXQQ[k] = f[k];
}

void read_print(ModelState& s, std::string_view line) {
  auto f = i5_fields(line);
  s.NPRTRR = f[2];
  s.NPSTD = f[5];
}

void read_logicals(ModelState& s, std::string_view line) {
  auto flags = parse_fortran_logicals(line);
  s.LPRTX = flags[1];
  s.LPRTJV = flags[2];
  s.lprt8 = flags[4];
}

// ------------------------------------------------------------ species lists

// Line 11, which holds NFVAL, the number of L-LIVED lines.
constexpr std::size_t kCountsLine = 11;

// The species number of a line with the shape of a RADICALS species line: a
// name in columns 1-8, a species number 1 to 40 in columns 9-10, column 11
// blank and four ISED digits in columns 12-15; nothing for any other line.
std::optional<std::uint64_t> species_line_number(std::string_view line) {
  if (line.size() < 15 || name_field(line).empty() || line[10] != ' ') return std::nullopt;
  for (std::size_t c = 11; c < 15; ++c)
    if (line[c] < '0' || line[c] > '9') return std::nullopt;
  const auto number = count_field(line);
  if (!number || *number < 1 || *number > kSpecies) return std::nullopt;
  return number;
}

// Whether a line has the shape of L-LIVED entry `number`: a name in columns
// 1-8, that number in columns 9-10 and integers in the NFLO and DIFF columns.
bool long_lived_entry(std::string_view line, std::uint64_t number) {
  if (name_field(line).empty() || count_field(line) != number) return false;
  const auto nflo = full_field(line, 11, 15), diff = full_field(line, 16, 20);
  return nflo && diff && parse_i32(*nflo) && parse_i32(*diff);
}

// Reads the L-LIVED list; returns whether its last line carries its own entry
// number (true for an empty list).
Result<bool> read_long_lived(ModelState& s, LineReader& in) {
  QUARVO_TRY_ASSIGN(const std::string header, next_line(in));
  const std::uint64_t declared = count_field(header).value_or(0);
  const auto nfval = static_cast<std::int64_t>(s.NFVAL);
  if (declared != static_cast<std::uint64_t>(nfval))
    warn(fmt("Warning: L-LIVED header count ({}) != NFVAL ({}); using NFVAL\n", declared,
             static_cast<std::uint64_t>(nfval)));
  const auto nd = static_cast<std::size_t>(s.NDVAL);
  bool numbered = true;
  for (std::size_t j = 0; j < static_cast<std::size_t>(s.NFVAL); ++j) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
    auto number = count_field(line);
    numbered = number && *number == j + 1;
    if (!numbered) warn(fmt("Warning: long-lived species index mismatch at j={}\n", j + 1));
    std::string name = name_field(line);
    s.NFLO[j] = int_field(line, 11, 15);
    s.ISED[nd + j] = int_field(line, 16, 20);
    s.long_lived_labels[j] = name;
    s.deck_labels[nd + j] = std::move(name);
  }
  return numbered;
}

// The line read as the RADICALS header must not belong to the L-LIVED list:
// NFVAL counts that list's lines, and a count that does not match them shifts
// the RADICALS list, whose checksum may then pass on a list misread. The header
// is taken for a species line only after an L-LIVED line that does not carry
// its number (the header read as an entry), as labels are not read.
Status check_radicals_header(const ModelState& s, std::string_view header, std::size_t line, bool long_lived_numbered) {
  const auto nfval = static_cast<std::uint64_t>(std::max(s.NFVAL, 0));
  const std::size_t long_lived_line = line > nfval ? line - nfval - 1 : 0;
  if (long_lived_entry(header, nfval + 1))
    return deck_error(
        fmt("L-LIVED (line {}): NFVAL, {} on the NDAY/NBOX- record (line {}), counts the lines of the list, but the "
            "list goes on: line {} ('{}') is its entry {}, where the RADICALS header should stand",
            long_lived_line, nfval, kCountsLine, line, header, nfval + 1));
  if (!long_lived_numbered && species_line_number(header))
    return deck_error(
        fmt("line {} ('{}'), read as the RADICALS header, is a species line, and the line before it, read as "
            "L-LIVED entry {}, does not carry that number: the records before the RADICALS list took more lines than "
            "the deck gives them: the L-LIVED list holds fewer lines than NFVAL, {} on the NDAY/NBOX- record (line "
            "{}), counts, or a count on lines 10 and 11 (of the RATE/ records, NBOX) reads lines of the records after "
            "it",
            line, header, nfval, nfval, kCountsLine));
  return {};
}

bool slot_within_newton(const ModelState& s, std::size_t k) { return s.species_slot[k] <= s.nsp; }

// Where the RADICALS list stands and what it names, for the checks of its end.
struct RadicalsList {
  std::size_t header_line = 0;            // deck line of the header
  std::uint64_t count = 0;                // lines the header counts
  std::bitset<kSpecies + 1> named;        // species numbers its lines give
  std::optional<std::size_t> no_species;  // first of its lines that names no species (0-based)
  std::string no_species_text;            // that line as written
  bool ended = false;                     // the deck ended within the list
  // The first line that names a species number beyond the count or one named
  // before: its deck line, text and number, and the line that named it before.
  std::size_t odd_line = 0;
  std::string odd_text;
  std::uint64_t odd_number = 0;
  std::size_t odd_first_line = 0;
};

// The species checksum, after the cause that the lines show when they do.
std::unexpected<Error> checksum_error(std::int32_t jxsum, const std::string& cause = {}) {
  const std::string checksum = fmt("CHECKSUM ERROR ON SPECIES (jxsum={})", jxsum);
  if (cause.empty()) return fail(checksum);
  return fail(fmt("{}; the lines read as the list fail the species checksum: {}", cause, checksum));
}

// A header that counts more lines than the list holds reads the lines after
// it: the first of the lines read that names no species; empty when all do.
std::string lines_short_cause(const RadicalsList& list) {
  if (!list.no_species) return {};
  const std::size_t k = *list.no_species;
  const std::string counted = fmt("{}: RADICALS (line {}): its header counts {} lines in columns 9-10, but", kDeck,
                                  list.header_line, list.count);
  if (list.ended)
    return fmt(
        "{} the deck ends after line {}, before line {} of the list: the list holds fewer lines than its "
        "header counts",
        counted, list.header_line + k, k + 1);
  return fmt(
      "{} line {}, line {} of the list, names no species in columns 9-10 ('{}'): the list holds fewer "
      "lines than its header counts, or that line is no species line",
      counted, list.header_line + k + 1, k + 1, list.no_species_text);
}

// A header that counts fewer lines than the list holds: `after` holds the
// lines after those counted, in deck order, the first a species line that
// names species `number`.
std::string list_goes_on_cause(const RadicalsList& list, const std::vector<std::string>& after, std::uint64_t number) {
  std::size_t more = 1;
  while (more < after.size() && species_line_number(after[more])) ++more;
  return fmt(
      "{}: RADICALS (line {}): the header counts {} species line{} in columns 9-10, but the list goes on: "
      "line {} ('{}') names species {} ({}) too, and the list holds {} lines; the lines past the count "
      "would be read as path records",
      kDeck, list.header_line, list.count, list.count == 1 ? "" : "s", list.header_line + list.count + 1, after.front(),
      number, IMPLICIT_SPECIES_NAMES[number - 1], list.count + more);
}

// Up to `count` lines after those read, without their line ends; fewer at the
// end of the deck or at a line that cannot be read.
std::vector<std::string> lines_ahead(LineReader& in, std::size_t count) {
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < count) {
    auto got = in.read_raw_line(line);
    if (!got || !*got) break;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A list of as many species lines as its header counts whose numbers are not
// 1 to N once each: the first line that names a species named before, else the
// first number no line names, with the first line that names one beyond N.
std::string numbers_cause(const RadicalsList& list) {
  const std::string counted = fmt("{}: RADICALS (line {}): its {} lines must name species 1 to {} once each, but",
                                  kDeck, list.header_line, list.count, list.count);
  if (list.odd_first_line != 0)
    return fmt("{} line {} ('{}') names species {} ({}) again, after line {}", counted, list.odd_line, list.odd_text,
               list.odd_number, IMPLICIT_SPECIES_NAMES[list.odd_number - 1], list.odd_first_line);
  const std::string beyond = list.odd_line == 0 ? ""
                                                : fmt(", and line {} ('{}') names species {}, beyond {}", list.odd_line,
                                                      list.odd_text, list.odd_number, list.count);
  for (std::uint64_t k = 1; k <= list.count; ++k)
    if (!list.named.test(static_cast<std::size_t>(k)))
      return fmt("{} no line names species {} ({}){}", counted, k, IMPLICIT_SPECIES_NAMES[k - 1], beyond);
  return {};
}

// The checksum error of a list whose lines name other species than 1 to N:
// after the line that names no species, after the species lines that follow
// the lines counted when there are such lines, else after the numbers that
// are not 1 to N once each. The list is refused, so the lines after it are
// read here and not kept as path records.
std::unexpected<Error> list_checksum_error(std::int32_t jxsum, const RadicalsList& list, LineReader& in) {
  if (list.no_species) return checksum_error(jxsum, lines_short_cause(list));
  const std::vector<std::string> after = lines_ahead(in, kSpecies);
  const auto number = after.empty() ? std::nullopt : species_line_number(after.front());
  return checksum_error(jxsum, number ? list_goes_on_cause(list, after, *number) : numbers_cause(list));
}

Result<RadicalsList> read_radicals(ModelState& s, LineReader& in, bool long_lived_numbered) {
  QUARVO_TRY_ASSIGN(const std::string header, next_line(in));
  RadicalsList list;
  list.header_line = in.lines_read();
  s.radicals_header_line = list.header_line;
  QUARVO_TRY(check_radicals_header(s, header, list.header_line, long_lived_numbered));
  const std::uint64_t n = count_field(header).value_or(0);
  if (n > kSpecies) return deck_error(fmt("RADICALS list of {} lines is longer than {}", n, kSpecies));
  list.count = n;
  s.nrad = static_cast<std::size_t>(n);
  s.NNR = 0;
  std::int32_t jxsum = static_cast<std::int32_t>(n * (n + 1) / 2);
  std::uint64_t up = 1, down = n;

  for (std::uint64_t line_no = 0; line_no < n; ++line_no) {
    const std::size_t before = in.lines_read();
    QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
    const std::string name = name_field(line);
    const std::optional<std::uint64_t> read_number = count_field(line);
    const std::uint64_t number = read_number.value_or(0);
    const bool slow = digit(line, 13) >= 1;
    const bool is_explicit = !slow && digit(line, 12) <= 0;
    jxsum -= static_cast<std::int32_t>(number);
    if (!read_number && !list.no_species) {
      list.no_species = static_cast<std::size_t>(line_no);
      list.no_species_text = line;
      list.ended = in.lines_read() == before;
    }

    std::uint64_t slot;
    if (is_explicit) {
      slot = down;
      if (down > 0) --down;
    } else {
      slot = up++;
    }
    const bool repeated = number >= 1 && number <= kSpecies && list.named.test(static_cast<std::size_t>(number));
    if ((repeated || number > n) && list.odd_line == 0) {
      list.odd_line = list.header_line + static_cast<std::size_t>(line_no) + 1;
      list.odd_text = line;
      list.odd_number = number;
      if (repeated) list.odd_first_line = s.radical_lines[static_cast<std::size_t>(number - 1)];
    }
    if (number >= 1 && number <= kSpecies) {
      const auto k = static_cast<std::size_t>(number - 1);
      list.named.set(static_cast<std::size_t>(number));
      s.species_names[k] = name;
      s.deck_labels[k] = name;
      s.ISED[k] = digit(line, 15);
      s.radical_slot[k] = slot;
      s.radical_lines[k] = list.header_line + static_cast<std::size_t>(line_no) + 1;
    }
    if (slow) {
      if (s.NNR == kSlowSpecies) return fail("NNR > NSLOWM");
      s.slow_species[s.NNR++] = number;
    }
  }

  s.nsp = static_cast<std::size_t>(down);
  for (std::size_t k = 0; k < kSpecies; ++k) {
    s.species_slot[k] = s.radical_slot[k];
    if (s.radical_slot[k] != 0) s.slot_names[s.radical_slot[k] - 1] = s.species_names[k];
  }

  // Bromine and iodine chemistry run when one of their species is solved for.
  static constexpr std::array<std::size_t, 5> bromine_species = {idx(Sp::bro), idx(Sp::br), idx(Sp::hbr),
                                                                 idx(Sp::brono2), idx(Sp::hobr)};
  s.bromine = false;
  for (std::size_t k : bromine_species) s.bromine = s.bromine || slot_within_newton(s, k);
  if (!s.bromine) s.n_rates = s.n_rates_total;
  s.iodine = false;
  if (s.nrad > kBaseSpecies) {
    for (std::size_t k = kBaseSpecies; k < kSpecies; ++k) s.iodine = s.iodine || slot_within_newton(s, k);
  }
  s.newton_x.fill(0.0);

  if (jxsum != 0) return list_checksum_error(jxsum, list, in);
  return list;
}

// The lines after the RADICALS list, kept as path records, must not go on
// with it: a header that counts fewer lines than the list holds passes the
// checksum when the lines it counts name species 1 to N, and leaves the
// species after them without a Newton slot.
Status check_radicals_end(const ModelState& s, const RadicalsList& list) {
  if (s.path_records.empty()) return {};
  const auto number = species_line_number(s.path_records.back());
  if (!number || list.named.test(static_cast<std::size_t>(*number))) return {};
  // The records in deck order, as far as the list could go on.
  std::vector<std::string> after;
  for (std::size_t i = s.path_records.size(); i-- > 0 && after.size() < kSpecies;) after.push_back(s.path_records[i]);
  return fail(list_goes_on_cause(list, after, *number));
}

// ------------------------------------------------------------ value checks

// An aerosol column (the optical depth of the aerosol profile at 300 nm) of
// 100 would let no sunlight through; no atmosphere, even one after the
// largest volcanic eruptions, comes near it.
constexpr double kMaxAerosolColumn = 100.0;

// A fraction below this ends a DAY INTVAL or NIT INTVAL list, as setday reads it.
constexpr double kEndOfIntervals = 1e-5;

// The fractions of a DAY INTVAL or NIT INTVAL record that place time steps, up
// to the first below 1e-5 (0, blank or negative) that ends them: each above
// the one before, so that the steps follow one another in time, and at most
// `at_most` (else the message states `beyond`).
Status check_step_fractions(std::string_view record, const std::array<double, 15>& values, std::size_t count,
                            double at_most, std::string_view beyond) {
  for (std::size_t k = 0; k < count; ++k) {
    const double v = values[k];
    if (v < kEndOfIntervals) break;
    if (v > at_most) return deck_checks::bad_value(kDeck, record, fmt("value {}", k + 1), v, beyond);
    if (k > 0 && v <= values[k - 1])
      return deck_checks::bad_value(kDeck, record, fmt("value {}", k + 1), v,
                                    fmt("not above the value {} before it", values[k - 1]));
  }
  return {};
}

// The Newton step clamps that let the six clamped iterations of a chemistry
// step lower a density a thousandfold (1000^(-1/6), rounded down) and raise it
// a millionfold. A rise needs the more room: at sunrise fast species rise by
// up to 13 orders of magnitude, and an unclamped step that overshoots upwards
// is not caught as one that overshoots below zero is.
constexpr double kMaxLowerStepClamp = 0.3162;
constexpr double kMinUpperStepClamp = 10.0;

// The time grid's sun turns with the Earth, once in 86400 s: an orbit of more
// than two days would put its next noons among the night points.
constexpr double kMaxDayLengthS = 2.0 * 86400.0;

// The time grid needs a day point between noon and the night: the first DAY
// INTVAL fraction must start the list, and its point, which lies latest when
// the sun never sets, must fall within the first half of the day, at any
// latitude a run may ask for. NDAY 2's five-step grid needs a night point.
Status check_day_points(const ModelState& s) {
  const double first = s.day_intval[0];
  if (first < kEndOfIntervals)
    return deck_checks::bad_value(kDeck, "DAY INTVAL", "value 1", first,
                                  "below 1e-5, which ends the list before its first day point: the time grid would "
                                  "have no point between noon and the night");
  const double latest_first_point_s = first * longest_half_daylight_h() * 3600.0;
  // A fraction of 1 or more puts the first point at or past sunset at every
  // latitude, and where the sun never sets past midnight: the value is the
  // cause whatever the day length.
  if (latest_first_point_s > s.day_length / 2.0 && first >= 1.0)
    return deck_checks::bad_value(
        kDeck, "DAY INTVAL", "value 1", first,
        fmt("not below 1: a first fraction of 1 or more of the half daylight puts the first day point at sunset or "
            "later, and where the sun never sets {:.3} s after noon, past half the day ({} s): the time grid would "
            "have no point between noon and the night",
            latest_first_point_s, s.day_length / 2.0));
  if (latest_first_point_s > s.day_length / 2.0)
    return deck_checks::bad_value(
        kDeck, "LAT/DEC/FL", "the day length", s.day_length,
        fmt("shorter than twice the {} s after noon where DAY INTVAL value 1 ({}) puts the first day point when the "
            "sun never sets: the time grid would have no point between noon and the night",
            std::ceil(latest_first_point_s), first));
  // NDAY 2 asks for the five-step grid where the sun sets early, which puts
  // its night point at the first NIT INTVAL fraction of the night.
  if (s.NDAY == 2 && s.nit_intval[0] < kEndOfIntervals)
    return deck_checks::bad_value(kDeck, "NIT INTVAL", "value 1", s.nit_intval[0],
                                  "below 1e-5 while NDAY is 2: the five-step grid puts its night point at this "
                                  "fraction of the night, which must be above 0");
  return {};
}

// The smallest Newton correction tolerance: the relative rounding of a
// density (2^-52). A chemistry step converges once its residual is small
// enough or every relative Newton correction is below the tolerance, and
// corrections are not resolved below that rounding. Measured over levels
// 1-41: at 2.2e-16 and below, 6 or more boxes fail or do not converge
// wherever the sun rises and sets (0°, 45°N, 70°S), and 16 or more CTM boxes
// have failed steps. Above it the failures thin out, as rounding leaves
// corrections of up to some 1e-13: steps fail in 48 of 118 runs of levels
// 1-41 (7 places from pole to pole, 8 switches) at 1e-15, in 15 at 1e-14,
// and in a polar box or two up to 5e-14. There each failure names the
// tolerance as its cause: values that run cleanly at many places are not
// refused.
constexpr double kMinCorrectionTolerance = std::numeric_limits<double>::epsilon();

Status check_correction_tolerance(double tolerance) {
  if (tolerance >= kMinCorrectionTolerance) return {};
  return fail(
      fmt("{}: RALERR----: the Newton correction tolerance (value 5) is {}, below {:e}, the relative "
          "rounding of a density: relative Newton corrections below it cannot be resolved, so the chemistry "
          "steps would fail to converge (the built-in value is 1.0E-06)",
          kDeck, tolerance == 0.0 ? std::string("0") : format_exp(tolerance, -1), kMinCorrectionTolerance));
}

// The radiative transfer takes the air above the top level as one layer of
// optical depth scale height times the top level's extinction. Far thinner
// than the 2 km between the levels below, that layer is not resolved: measured
// over places and levels 1 to 41 of the standard atmosphere, the J-values are
// off by 0.4 to 1.4 % at 1e-3 cm, 5 to 8 % at 1e-4 cm and 40 % or more at 1e-5
// cm, and negative at 1e-6 cm and below; at 1 cm they are right to some 3e-5
// (6e-5 with a custom atmosphere whose top layer is 20 km thick). No air has a
// scale height near 100 km (kMaxScaleHeightCm): the fort13.x atmospheres have
// 5.3 to 7.0 km at their top, air at 400 K 11.7 km; far above it the upper
// levels lose their light (J(O3) at level 30 is 44 to 50 % low at 1e4 km).
Status check_scale_height(double h) {
  QUARVO_TRY(deck_checks::positive(kDeck, "N2/O2/CO2H", "the scale height (value 4)", h));
  if (h > kMaxScaleHeightCm)
    return fail(
        fmt("{}: N2/O2/CO2H: the scale height (value 4) is {} cm, above {:e} cm (100 km): no air has a scale height "
            "near it (the fort13.x atmospheres have 5.3 to 7.0 km at their top, air at 400 K 11.7 km), and the "
            "radiative transfer, which takes the air above the top level as one layer this thick, would darken "
            "the levels below it (the built-in value is 6.3E5, 6.3 km)",
            kDeck, format_short(h), kMaxScaleHeightCm));
  if (h >= kMinScaleHeightCm) return {};
  return fail(
      fmt("{}: N2/O2/CO2H: the scale height (value 4) is {} cm, below {} cm: the radiative transfer takes the air "
          "above the top level as one layer this many centimetres thick, which it cannot resolve beside the levels "
          "below it, kilometres apart: the photolysis rates would come out wrong, and below 1e-6 cm negative (the "
          "built-in value is 6.3E5, 6.3 km)",
          kDeck, format_short(h), kMinScaleHeightCm));
}

// The set-up must give the later decks and the run usable values.
Status check_location(const ModelState& s) {
  using deck_checks::finite;
  QUARVO_TRY(finite(kDeck, "LAT/DEC/FL", "the latitude", s.lat_deg));
  QUARVO_TRY(finite(kDeck, "LAT/DEC/FL", "the declination", s.dec_deg));
  QUARVO_TRY(finite(kDeck, "LAT/DEC/FL", "the solar flux factor", s.flux_factor));
  QUARVO_TRY(finite(kDeck, "LAT/DEC/FL", "the ozone column", s.o3_column_target));
  QUARVO_TRY(deck_checks::positive(kDeck, "LAT/DEC/FL", "the day length", s.day_length));
  if (s.day_length > kMaxDayLengthS)
    return deck_checks::bad_value(
        kDeck, "LAT/DEC/FL", "the day length", s.day_length,
        fmt("more than {} s (two days): the time grid's sun turns once in 86400 s", kMaxDayLengthS));
  if (!(s.mu_night >= -1.0 && s.mu_night <= 1.0))
    return deck_checks::bad_value(kDeck, "LAT/DEC/FL", "the night cosine", s.mu_night, "not within -1 to 1");
  // Volume fractions of the air; O2 absorbs the sunlight and both are the
  // third bodies of the chemistry, so air of neither is no air at all.
  constexpr std::string_view kNotAFraction = "not a fraction within 0 to 1";
  QUARVO_TRY(deck_checks::within(kDeck, "N2/O2/CO2H", "the N2 fraction", s.n2_frac, 0.0, 1.0, kNotAFraction));
  QUARVO_TRY(deck_checks::within(kDeck, "N2/O2/CO2H", "the O2 fraction", s.o2_frac, 0.0, 1.0, kNotAFraction));
  const double n2_o2 = s.n2_frac + s.o2_frac;
  if (!(n2_o2 > 0.0 && n2_o2 <= 1.0))
    return deck_checks::bad_value(kDeck, "N2/O2/CO2H", "the sum of the N2 and O2 fractions", n2_o2,
                                  "not above 0 and at most 1");
  QUARVO_TRY(check_scale_height(s.scale_height));
  // The 14 day fractions (of the half daylight period) and the 14 night
  // fractions (of the span from dusk to dawn). A night fraction above 1
  // would put a point past the morning points.
  for (std::size_t k = 0; k < s.day_intval.size(); ++k) {
    QUARVO_TRY(finite(kDeck, "DAY INTVAL", fmt("value {}", k + 1), s.day_intval[k]));
    QUARVO_TRY(finite(kDeck, "NIT INTVAL", fmt("value {}", k + 1), s.nit_intval[k]));
  }
  QUARVO_TRY(check_step_fractions("DAY INTVAL", s.day_intval, 14, std::numeric_limits<double>::infinity(), {}));
  QUARVO_TRY(check_step_fractions("NIT INTVAL", s.nit_intval, 14, 1.0, "more than 1, not a fraction of the night"));
  QUARVO_TRY(check_day_points(s));
  QUARVO_TRY(finite(kDeck, "CLOUD/RAIN", "the albedo", s.albedo));
  for (std::size_t k = 0; k < s.AERSOL.size(); ++k)
    QUARVO_TRY(finite(kDeck, "AERSOL----", fmt("value {}", k + 1), s.AERSOL[k]));
  // The aerosol profile A exp(-z/B) + C, scaled to its column: A and C are
  // extinctions, B a scale height; the column is an optical depth.
  QUARVO_TRY(deck_checks::non_negative(kDeck, "AERSOL----", "the extinction A (value 1)", s.AERSOL[0]));
  QUARVO_TRY(deck_checks::positive(kDeck, "AERSOL----", "the scale height (value 2)", s.AERSOL[1]));
  QUARVO_TRY(deck_checks::non_negative(kDeck, "AERSOL----", "the extinction C (value 3)", s.AERSOL[2]));
  QUARVO_TRY(deck_checks::within(kDeck, "AERSOL----", "the aerosol column (value 5)", s.aerosol_column, 0.0,
                                 kMaxAerosolColumn, fmt("not an optical depth from 0 to {}", kMaxAerosolColumn)));
  for (std::size_t k = 0; k < s.RALERR.size(); ++k)
    QUARVO_TRY(finite(kDeck, "RALERR----", fmt("value {}", k + 1), s.RALERR[k]));
  // A Newton step may shrink a density to the lower clamp times itself and
  // grow it to the upper clamp times itself: a lower clamp of 0 lets a density
  // reach 0, from which no step is solved. The clamps bind the first six
  // iterations of every chemistry step, which must be able to move a density
  // far: at sunrise and sunset the fast species change by orders of magnitude
  // from one time point to the next (O by 13), however short the step is cut,
  // since they follow their photochemical equilibrium. Tighter clamps fail the
  // steps of many boxes (measured over the 41 levels: a lower clamp of 0.46
  // fails levels 10-11, 0.9 levels 1-25; an upper one of 3.17 levels 1-2,
  // 1.1 most levels).
  if (!(s.RALERR[0] > 0.0 && s.RALERR[0] < 1.0))
    return deck_checks::bad_value(kDeck, "RALERR----", "the lower step clamp (value 1)", s.RALERR[0],
                                  "not above 0 and below 1");
  if (s.RALERR[0] > kMaxLowerStepClamp)
    return deck_checks::bad_value(
        kDeck, "RALERR----", "the lower step clamp (value 1)", s.RALERR[0],
        fmt("above {}: the six clamped Newton iterations of a chemistry step must be able to lower a density a "
            "thousandfold, as the fast species fall at sunset (the built-in value is 0.1)",
            kMaxLowerStepClamp));
  if (!(s.RALERR[1] > 1.0))
    return deck_checks::bad_value(kDeck, "RALERR----", "the upper step clamp (value 2)", s.RALERR[1], "not above 1");
  if (s.RALERR[1] < kMinUpperStepClamp)
    return deck_checks::bad_value(
        kDeck, "RALERR----", "the upper step clamp (value 2)", s.RALERR[1],
        fmt("below {}: the six clamped Newton iterations of a chemistry step must be able to raise a density a "
            "millionfold, as the fast species rise at sunrise (the built-in value is 1.0E+04)",
            kMinUpperStepClamp));
  // The tolerances are relative: one of 1 or more takes any step, or any
  // cycle of the steady-state search, as converged.
  struct Tolerance {
    std::size_t entry;
    const char* what;
    const char* rule;
  };
  static constexpr Tolerance kTolerances[] = {
      {2, "the Newton residual tolerance (value 3)", "not below 1: it would take any chemistry step as solved"},
      {4, "the Newton correction tolerance (value 5)", "not below 1: it would take any chemistry step as solved"},
      {6, "the steady-state tolerance (value 7)", "not below 1: it would take any daily cycle as repeating itself"}};
  for (const Tolerance& t : kTolerances)
    if (!(s.RALERR[t.entry] < 1.0))
      return deck_checks::bad_value(kDeck, "RALERR----", t.what, s.RALERR[t.entry], t.rule);
  return check_correction_tolerance(s.RALERR[4]);
}

Status check_boxes(const ModelState& s) {
  const auto nlev = static_cast<std::int64_t>(s.nlev);
  if (s.LB < 1 || s.LB > nlev)
    return fail(fmt("{}: XRF/RLX/LB: the ground level LB {} is outside 1 to {}", kDeck, s.LB, nlev));
  if (s.NDVAL > static_cast<std::int32_t>(kSpecies))
    return fail(fmt("{}: NDAY/NBOX-: NDVAL {} is above the {} species", kDeck, s.NDVAL, kSpecies));
  if (s.NFVAL > static_cast<std::int32_t>(kFamilies))
    return fail(fmt("{}: NDAY/NBOX-: NFVAL {} is above the {} families", kDeck, s.NFVAL, kFamilies));
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    const std::int64_t level = s.BOXDO[b];
    if (level < -nlev || level > nlev)
      return fail(fmt("{}: BOXDO: box {} at level {} is beyond the {} levels", kDeck, b + 1, level, nlev));
    QUARVO_TRY(deck_checks::finite(kDeck, "BOXRN", fmt("box {}", b + 1), s.BOXRN[b]));
    QUARVO_TRY(deck_checks::finite(kDeck, "BOXAA", fmt("box {}", b + 1), s.BOXAA[b]));
    QUARVO_TRY(deck_checks::finite(kDeck, "BOXTT", fmt("box {}", b + 1), s.BOXTT[b]));
  }
  return {};
}

// RATE/ overrides write single reactions; every coefficient held must stay finite.
Status check_overrides(const ModelState& s) {
  for (std::size_t i = 0; i < kReactions; ++i)
    for (std::size_t row = 0; row < 2; ++row)
      QUARVO_TRY(deck_checks::finite(kDeck, fmt("RATE/ of reaction {}", i + 1), fmt("coefficient {}", row + 1),
                                     s.rate_ae(row, i)));
  for (std::size_t c = 0; c < s.n_falloff_columns; ++c)
    for (std::size_t row = 0; row < 2; ++row)
      QUARVO_TRY(deck_checks::finite(kDeck, fmt("RATE/ continuation column {}", c + 1), fmt("coefficient {}", row + 1),
                                     s.falloff_table(row, c)));
  return {};
}

}  // namespace

void read_path_records(ModelState& s, LineReader& in) {
  std::vector<std::string> records;
  std::string line;
  s.path_record_line = in.lines_read() + 1;
  s.path_records_error.clear();
  for (;;) {
    // Text that is not UTF-8 is kept as read: path mode refuses such a
    // record when it reaches it, and the records before it still run.
    auto got = in.read_raw_line(line);
    if (!got) s.path_records_error = got.error().message;
    if (!got || !*got) break;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    records.push_back(line);
  }
  s.path_records.clear();
  for (auto it = records.rbegin(); it != records.rend(); ++it) s.path_records.push_back(std::move(*it));
}

Status deck_checks::species_set(const ModelState& s) {
  if (s.nrad == 0) return fail(fmt("{}: the RADICALS list names no species", kDeck));
  // The reaction rates read every species before the iodine ones from its
  // slot, and the family rescaling the members of NOy, Cly and Bry among them.
  for (std::size_t k = 0; k < kBaseSpecies; ++k) {
    const std::uint64_t slot = s.species_slot[k];
    if (slot < 1 || slot > kSpecies)
      return fail(fmt("{}: the RADICALS list gives species {} no Newton slot", kDeck, IMPLICIT_SPECIES_NAMES[k]));
  }
  return {};
}

Status FortranReader::read_control_params(ModelState& s) const {
  QUARVO_TRY_ASSIGN(LineReader in, open(kDeck));

  using Record = void (*)(ModelState&, std::string_view);
  // Lines 1 to 9, one record each.
  static constexpr Record head[] = {read_title,      read_profile_names, read_location, read_air,   read_day_intval,
                                    read_nit_intval, read_cloud_rain,    read_aerosol,  read_ralerr};
  for (Record record : head) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
    record(s, line);
  }

  QUARVO_TRY_ASSIGN(const std::string iteration, next_line(in));
  const std::int32_t override_count = read_iteration(s, iteration);
  QUARVO_TRY_ASSIGN(const std::string counts, next_line(in));
  QUARVO_TRY(read_counts(s, counts));

  // The BOXCT row (fourth) is read but not used.
  for (BoxI32* row : {&s.BOXDO, &s.BOXWT, &s.BOXPR, static_cast<BoxI32*>(nullptr), &s.BOXMX}) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
    if (row) store_box_row(*row, line, s.NBOX);
  }
  for (BoxF64* row : {&s.BOXRN, &s.BOXAA, &s.BOXTT}) {
    QUARVO_TRY(read_boxf_multiline(in, *row, s.NBOX));
  }
  QUARVO_TRY(read_overrides(s, in, override_count));

  // DIFF&SHEAR (not used), report selections, print switches.
  static constexpr Record tail[] = {[](ModelState&, std::string_view) {}, read_ndxpp, read_ndxqq, read_print,
                                    read_logicals};
  for (Record record : tail) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(in));
    record(s, line);
  }

  QUARVO_TRY_ASSIGN(const bool long_lived_numbered, read_long_lived(s, in));
  QUARVO_TRY_ASSIGN(const RadicalsList radicals, read_radicals(s, in, long_lived_numbered));

  s.nlev = 41;
  s.nlev_chem = 41;
  setday(s);
  read_path_records(s, in);
  QUARVO_TRY(check_radicals_end(s, radicals));
  QUARVO_TRY(check_location(s));
  QUARVO_TRY(check_boxes(s));
  return check_overrides(s);
}

}  // namespace quarvo
