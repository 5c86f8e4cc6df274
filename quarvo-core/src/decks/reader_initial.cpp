// The initial-conditions deck: per species and family, one mixing ratio per box.

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kFieldWidth = 13;

// A value field: inner blanks removed, D exponents read as E; nullopt if not a number.
std::optional<double> initial_value(std::string_view field) {
  std::string text;
  for (std::string_view token : split_whitespace(field)) text += token;
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'e';
  return parse_f64(text);
}

// What the deck leaves a run without, gathered while it is read: a run that
// fails on these initial conditions says so.
struct InitialGaps {
  std::size_t whole_blocks = 0;  // blocks with all their values before the deck ended
  std::string first_text;        // the first field that is not a number (read as 0), with its place
  std::size_t text_fields = 0;   // fields that are not numbers
};

// The boxes left without some species (a density of 0 once the families
// are balanced): no orbit can start from such a box.
std::string boxes_without_species(const ModelState& s, std::size_t nbox, std::size_t ndval) {
  std::size_t count = 0;
  std::string first;
  for (std::size_t b = 0; b < nbox; ++b)
    for (std::size_t k = 0; k < ndval; ++k)
      if (den_get(s, b, k) == 0.0) {
        if (count++ == 0) first = fmt("box {} without {}", b + 1, IMPLICIT_SPECIES_NAMES[k]);
        break;
      }
  if (count == 0) return {};
  return fmt("leave {} of the {} boxes without some species ({})", count, nbox, first);
}

// What block `block` of the deck holds: the implicit species, then the
// long-lived species and families.
std::string block_name(std::size_t block, std::size_t ndval) {
  if (block < ndval && block < kSpecies) return std::string(IMPLICIT_SPECIES_NAMES[block]);
  if (block >= ndval && block - ndval < kFamilies) return std::string(LONG_LIVED_NAMES[block - ndval]);
  return fmt("block {}", block + 1);
}

// "ch3br, ocs and iodx" for the blocks from `first` on that the deck lacks;
// beyond three, the first three and how many more.
std::string missing_blocks(std::size_t first, std::size_t blocks, std::size_t ndval) {
  constexpr std::size_t kNamed = 3;
  const std::size_t count = blocks - first;
  std::string names;
  for (std::size_t i = 0; i < std::min(count, kNamed); ++i) {
    const bool last = i + 1 == count;
    names += (i == 0 ? "" : (last ? " and " : ", ")) + block_name(first + i, ndval);
  }
  if (count > kNamed) names += fmt(" and {} more", count - kNamed);
  return names;
}

// The note of the deck's gaps, empty when it has none.
std::string gaps_note(const InitialGaps& gaps, std::size_t blocks, std::size_t ndval, std::string_view no_species) {
  std::vector<std::string> parts;
  if (gaps.whole_blocks < blocks)
    parts.push_back(fmt("end after {} of their {} blocks, without those of {}", gaps.whole_blocks, blocks,
                        missing_blocks(gaps.whole_blocks, blocks, ndval)));
  if (gaps.text_fields > 0)
    parts.push_back(fmt("hold fields that are not numbers and read as 0 ({} in all, the first {})", gaps.text_fields,
                        gaps.first_text));
  if (!no_species.empty()) parts.emplace_back(no_species);
  if (parts.empty()) return {};
  std::string note = "the initial conditions, fort02.x, ";
  for (std::size_t i = 0; i < parts.size(); ++i) note += (i == 0 ? "" : "; ") + parts[i];
  return note;
}

// Level of a box for the conversion to number densities.
std::size_t box_level(const ModelState& s, std::size_t box) {
  const std::int32_t level = s.BOXDO[box];
  return level == 0 ? 0 : static_cast<std::size_t>(std::abs(level)) - 1;
}

// The note of a deck that could not be read; an error that names the deck
// first (a line or a value of it) does not get its name twice.
std::string not_read_note(const Error& e) {
  if (e.message.starts_with("fort02.x: ")) return "the initial conditions were not read: " + e.message;
  return "the initial conditions, fort02.x, were not read: " + e.message;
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

// The deck's blocks into every box's densities and family totals, and the
// note of its gaps into initial_conditions_error; nothing stored on an error.
Status read_initial_deck(LineReader& deck, ModelState& s, FamilyBalance& balance) {
  QUARVO_TRY(check_limits(s));

  std::string line;
  QUARVO_TRY(deck.read_line(line));

  const std::size_t nbox = s.NBOX;
  const std::size_t per_block = s.ic_values_per_species != 0 ? std::min(s.ic_values_per_species, nbox) : nbox;
  const std::size_t ndval = static_cast<std::size_t>(s.NDVAL);
  const std::size_t blocks = ndval + static_cast<std::size_t>(s.NFVAL);
  // Every block is read before any is stored: a deck that fails part-way
  // leaves every box's densities as they were.
  std::vector<std::vector<double>> read_blocks;
  InitialGaps gaps;
  // Which boxes the ozone block gives a number: the ozone floor holds for them.
  constexpr std::size_t kOzoneBlock = idx(Sp::o3);
  std::array<bool, kBoxes> o3_gap;
  o3_gap.fill(true);
  for (std::size_t block = 0; block < blocks; ++block) {
    QUARVO_TRY_ASSIGN(const bool named, deck.read_line(line));
    if (!named) break;

    std::vector<double> values;
    std::vector<bool> numbers;  // each value read as a number
    while (values.size() < per_block) {
      QUARVO_TRY_ASSIGN(const bool got, deck.read_line(line));
      if (!got) break;
      const std::string_view text = trim_end(line);
      for (std::size_t at = 0; at + kFieldWidth <= text.size() && values.size() < per_block; at += kFieldWidth) {
        auto field = byte_field(text, at, at + kFieldWidth);
        const auto value = field ? initial_value(*field) : std::nullopt;
        // A field that cuts a character in two is text too: its bytes are shown as far as they go.
        if (!value && (!field || !trim(*field).empty()) && gaps.text_fields++ == 0)
          gaps.first_text = fmt("\"{}\" in block {} for box {}", utf8_lossy(text.substr(at, kFieldWidth)), block + 1,
                                values.size() + 1);
        values.push_back(value.value_or(0.0));
        numbers.push_back(value.has_value());
      }
    }
    if (values.size() == per_block) ++gaps.whole_blocks;
    values.resize(nbox, values.empty() ? 0.0 : values.front());
    if (block == kOzoneBlock && block < ndval) {
      numbers.resize(nbox, !numbers.empty() && numbers.front());
      for (std::size_t b = 0; b < nbox; ++b) o3_gap[b] = !numbers[b];
    }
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
  s.initial_conditions_error = gaps_note(gaps, blocks, ndval, boxes_without_species(s, nbox, ndval));
  s.initial_conditions_gaps = gaps.whole_blocks < blocks || gaps.text_fields > 0;
  s.initial_o3_gap = o3_gap;
  return {};
}

}  // namespace

Status FortranReader::read_initial_densities(ModelState& s, FamilyBalance& balance) const {
  s.initial_conditions_error.clear();
  s.initial_conditions_gaps = false;
  s.initial_o3_gap.fill(false);
  auto deck = open("fort02.x");
  if (!deck) {
    // No initial conditions: the densities stay as they are, and a run that fails without them says why.
    s.initial_conditions_error = not_read_note(deck.error());
    s.initial_conditions_gaps = true;
    s.initial_o3_gap.fill(true);
    return {};
  }
  auto read = read_initial_deck(*deck, s, balance);
  if (!read) {
    s.initial_conditions_error = not_read_note(read.error());
    s.initial_conditions_gaps = true;
    s.initial_o3_gap.fill(true);
  }
  return read;
}

}  // namespace quarvo
