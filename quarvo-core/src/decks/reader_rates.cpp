// The rate-coefficient deck fort11_jpl09.x: two coefficients and a label per
// reaction, in record order, plus the coefficient pairs of continuation lines.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/reactions.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::string_view kDeck = "fort11_jpl09.x";
constexpr std::size_t kFalloffColumns = 50;

// Columns first..first+7, cut at the end of the line and padded to 8.
std::string label_half(std::string_view line, std::size_t first) {
  std::string half(byte_field(line, first - 1, first + 7).value_or(""));
  half.resize(8, ' ');
  return half;
}

// What the reading of the rate records found: the first record that is not
// empty yet names another reaction, and how many lines were not blank.
struct RecordScan {
  std::optional<std::string> misplaced;
  std::size_t written = 0;
};

std::unexpected<Error> no_rate_records() { return fail(fmt("{} holds no rate records after its count record", kDeck)); }

// The line of reaction index i's rate record (continuation 0) or of its
// continuation line c, without its line end, counted in `scan` when it is
// not blank. A deck that ends before it lacks reactions the model needs.
Result<std::string> record_line(LineReader& in, RecordScan& scan, std::size_t i, std::uint64_t c) {
  QUARVO_TRY_ASSIGN(std::optional<std::string> line, next_line_if_any(in));
  if (!line) {
    if (scan.written == 0) return no_rate_records();
    if (scan.misplaced) return fail(*scan.misplaced);  // a record missing before is why the deck ends early
    if (c == 0) return fail(fmt("{} ends before the record of reaction {}", kDeck, i + 1));
    return fail(fmt("{} ends before continuation line {} of reaction {}", kDeck, c, i + 1));
  }
  if (!trim(*line).empty()) ++scan.written;
  return std::move(*line);
}

// One rate record and its continuation lines into reaction index i.
Status read_reaction(ModelState& s, LineReader& in, std::size_t i, RecordScan& scan) {
  QUARVO_TRY_ASSIGN(const std::string line, record_line(in, scan, i, 0));
  const RateLine rec = parse_rate_line(line);
  if (!scan.misplaced && !trim(line).empty() && rec.reaction != i + 1)
    scan.misplaced =
        fmt("{}: the record of reaction {} gives the reaction number {} (a record missing or repeated "
            "before it shifts every later reaction)",
            kDeck, i + 1, rec.reaction);
  s.rate_ae(0, i) = rec.first;
  s.rate_ae(1, i) = rec.second;
  s.reaction_labels[i] = {label_half(line, 36), label_half(line, 44)};
  s.falloff_index[i] = 0;
  if (rec.continuation_count == 0) return {};
  if (rec.continuation_count > kFalloffColumns - s.n_falloff_columns)
    return fail(fmt("{}: reaction {} brings the continuation lines to {}, more than {}", kDeck, i + 1,
                    s.n_falloff_columns + rec.continuation_count, kFalloffColumns));
  s.falloff_index[i] = static_cast<std::int32_t>(s.n_falloff_columns);
  for (std::uint64_t c = 0; c < rec.continuation_count; ++c) {
    QUARVO_TRY_ASSIGN(const std::string cont, record_line(in, scan, i, c + 1));
    const RateLine pair = parse_rate_line(cont);
    s.falloff_table(0, s.n_falloff_columns) = pair.first;
    s.falloff_table(1, s.n_falloff_columns) = pair.second;
    ++s.n_falloff_columns;
  }
  return {};
}

// Every coefficient read is a finite number.
Status check_coefficients(const ModelState& s, std::size_t base, std::size_t total) {
  for (std::size_t i = 0; i < total; ++i) {
    if (i >= std::min(base, total) && i < std::max(base, kBaseBlockReactions)) continue;  // no record in the deck
    const std::string record = fmt("reaction {}", i + 1);
    QUARVO_TRY(deck_checks::finite(kDeck, record, "the first coefficient", s.rate_ae(0, i)));
    QUARVO_TRY(deck_checks::finite(kDeck, record, "the second coefficient", s.rate_ae(1, i)));
  }
  for (std::size_t c = 0; c < s.n_falloff_columns; ++c) {
    const std::string record = fmt("continuation line {}", c + 1);
    QUARVO_TRY(deck_checks::finite(kDeck, record, "the first coefficient", s.falloff_table(0, c)));
    QUARVO_TRY(deck_checks::finite(kDeck, record, "the second coefficient", s.falloff_table(1, c)));
  }
  return {};
}

}  // namespace

Status FortranReader::read_rate_constants(ModelState& s) const {
  QUARVO_TRY_ASSIGN(LineReader in, open(kDeck));
  QUARVO_TRY(next_line(in));
  QUARVO_TRY_ASSIGN(const std::optional<std::string> count_line, next_line_if_any(in));
  if (!count_line) return fail(fmt("{} holds no rate records: it ends before its count record", kDeck));
  const auto counts = parse_fixed_i32s(*count_line, 10, 5, 2);
  for (std::int32_t c : counts) {
    if (c < 0 || c > static_cast<std::int32_t>(kReactions))
      return fail(fmt("{}: reaction count {} is outside 0 to {}", kDeck, c, kReactions));
  }
  const auto base = static_cast<std::size_t>(counts[0]);
  const auto total = static_cast<std::size_t>(counts[1]);
  s.n_rates_total = base;
  s.n_rates = total;
  s.n_falloff_columns = 0;

  if (counts[0] > counts[1])
    return fail(fmt("{}: count record: the base count {} is above the count of reactions in use {}", kDeck, counts[0],
                    counts[1]));

  // The base block, then the records of the bromine block (or of the
  // reactions after a longer base block); a shorter base block leaves a gap.
  RecordScan scan;
  for (std::size_t i = 0; i < std::min(base, total); ++i) QUARVO_TRY(read_reaction(s, in, i, scan));
  for (std::size_t i = std::max(base, kBaseBlockReactions); i < total; ++i) QUARVO_TRY(read_reaction(s, in, i, scan));
  // Without rate records every rate is 0 and no box can be solved.
  if (total == 0) return fail(fmt("{} holds no rate records: its count record gives 0 reactions in use", kDeck));
  if (scan.written == 0) return no_rate_records();
  if (scan.misplaced) return fail(*scan.misplaced);
  return check_coefficients(s, base, total);
}

}  // namespace quarvo
