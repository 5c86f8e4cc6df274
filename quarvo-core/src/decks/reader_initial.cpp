// The initial-conditions deck: per species and family, one mixing ratio per box.

#include <cstdlib>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kFieldWidth = 13;

// A value field: inner blanks removed, D exponents read as E; 0.0 if not a number.
double initial_value(std::string_view field) {
  std::string text;
  for (std::string_view token : split_whitespace(field)) text += token;
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'e';
  return parse_f64(text).value_or(0.0);
}

// Level of a box for the conversion to number densities.
std::size_t box_level(const ModelState& s, std::size_t box) {
  const std::int32_t level = s.BOXDO[box];
  return level == 0 ? 0 : static_cast<std::size_t>(std::abs(level)) - 1;
}

Status check_limits(const ModelState& s) {
  if (s.NDVAL < 0 || static_cast<std::size_t>(s.NDVAL) > kSpecies)
    return fail(fmt("fort02.x: NDVAL {} outside 0 to 40", s.NDVAL));
  if (s.NFVAL < 0) return fail(fmt("fort02.x: NFVAL {} is negative", s.NFVAL));
  if (s.NBOX > kBoxes) return fail(fmt("fort02.x: NBOX {} above 25", s.NBOX));
  for (std::size_t b = 0; b < s.NBOX; ++b)
    if (box_level(s, b) >= kLevels) return fail(fmt("fort02.x: box {} at level {} above 106", b + 1, s.BOXDO[b]));
  return {};
}

// Mixing ratios are finite numbers from 0 to 1.
Status check_blocks(const std::vector<std::vector<double>>& blocks) {
  for (std::size_t block = 0; block < blocks.size(); ++block)
    for (std::size_t b = 0; b < blocks[block].size(); ++b) {
      const std::string record = fmt("block {}", block + 1), what = fmt("the value of box {}", b + 1);
      const double v = blocks[block][b];
      QUARVO_TRY(deck_checks::non_negative("fort02.x", record, what, v));
      if (v > 1.0) return deck_checks::bad_value("fort02.x", record, what, v, "above 1, not a mixing ratio");
    }
  return {};
}

}  // namespace

Status FortranReader::read_initial_densities(ModelState& s, FamilyBalance& balance) const {
  auto deck = open("fort02.x");
  if (!deck) {
    // No initial conditions: the densities stay as they are, and a run that fails without them says why.
    s.initial_conditions_error = error_chain_text(deck.error());
    return {};
  }
  QUARVO_TRY(check_limits(s));

  std::string line;
  QUARVO_TRY(deck->read_line(line));

  const std::size_t nbox = s.NBOX;
  const std::size_t per_block = s.ic_values_per_species != 0 ? std::min(s.ic_values_per_species, nbox) : nbox;
  const std::size_t ndval = static_cast<std::size_t>(s.NDVAL);
  const std::size_t blocks = ndval + static_cast<std::size_t>(s.NFVAL);
  // Every block is read before any is stored: a deck that fails part-way
  // leaves every box's densities as they were.
  std::vector<std::vector<double>> read_blocks;
  for (std::size_t block = 0; block < blocks; ++block) {
    QUARVO_TRY_ASSIGN(const bool named, deck->read_line(line));
    if (!named) break;

    std::vector<double> values;
    while (values.size() < per_block) {
      QUARVO_TRY_ASSIGN(const bool got, deck->read_line(line));
      if (!got) break;
      const std::string_view text = trim_end(line);
      for (std::size_t at = 0; at + kFieldWidth <= text.size() && values.size() < per_block; at += kFieldWidth) {
        auto field = byte_field(text, at, at + kFieldWidth);
        values.push_back(field ? initial_value(*field) : 0.0);
      }
    }
    values.resize(nbox, values.empty() ? 0.0 : values.front());
    read_blocks.push_back(std::move(values));
  }
  QUARVO_TRY(check_blocks(read_blocks));

  for (std::size_t block = 0; block < read_blocks.size(); ++block) {
    const auto& values = read_blocks[block];
    if (block < ndval) {
      for (std::size_t b = 0; b < nbox; ++b) den_set(s, b, block, values[b]);
    } else if (block - ndval < kFamilies) {
      for (std::size_t b = 0; b < nbox; ++b) s.fff[block - ndval][b] = values[b];
    }
  }

  for (std::size_t b = 0; b < nbox; ++b) {
    const std::size_t level = box_level(s, b);
    for (std::size_t k = 0; k < ndval; ++k) den_set(s, b, k, den_get(s, b, k) * s.air_cm3[level]);
    s.box = b;
    s.alt = level;
    balance(s);
  }
  return {};
}

}  // namespace quarvo
