// The initial-conditions deck: per species and family, one mixing ratio per box.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/parse.hpp"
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

// The labels the built-in deck writes on the name lines of its blocks.
constexpr std::array<std::string_view, kSpecies> kSpeciesLabels = {
    "NO",    "NO2",  "NO3", "N2O5", "HNO3", "H",     "OH",   "HO2",  "H2O2",  "O",    "O3",   "BRO",   "BR",     "HBR",
    "HNO2",  "HCL",  "CL",  "CL2",  "CLO",  "CLNO3", "HNO4", "HOCL", "BRNO3", "HOBR", "H2CO", "CH3OO", "CH3OOH", "OCLO",
    "CL2O2", "BRCL", "I",   "IO",   "HOI",  "IONO2", "HI",   "OIO",  "I2",    "I2O2", "I2O3", "I2O4"};
constexpr std::array<std::string_view, kFamilies> kLongLivedLabels = {
    "f-O3",   "N2O", "NO-y", "CH4", "CO",   "CL-y", "CF2CL2", "CFCL3", "CCL4", "CH3CL",
    "METHCL", "H2",  "H2O",  "NH3", "C5H8", "BR-y", "CH3BR",  "OCS",   "I-y"};
static_assert(kSpeciesLabels[idx(Sp::clono2)] == "CLNO3" && kSpeciesLabels[idx(Sp::i2o4)] == "I2O4");
static_assert(kLongLivedLabels[idx(Ll::ch3ccl3)] == "METHCL" && kLongLivedLabels[idx(Ll::iodx)] == "I-y");

// What a block fills: an implicit species, or a long-lived species or family.
struct Entry {
  bool long_lived = false;
  std::size_t index = 0;  // species index, or long-lived index
};

// The entry of block `block` when the deck holds `ndval` species blocks.
Entry block_entry(std::size_t block, std::size_t ndval) {
  return block < ndval ? Entry{false, block} : Entry{true, block - ndval};
}

std::string entry_text(Entry e) {
  return e.long_lived ? fmt("the long-lived {}", LONG_LIVED_NAMES[e.index])
                      : fmt("species {}", IMPLICIT_SPECIES_NAMES[e.index]);
}

// Whether `label` names entry `e` by a name the model knows: the built-in
// deck's label, the model's own name or, for a family total, its usual name
// ("NOy"); letter case aside.
bool known_name_of(Entry e, std::string_view label) {
  if (!e.long_lived)
    return ascii_iequals(label, kSpeciesLabels[e.index]) || ascii_iequals(label, IMPLICIT_SPECIES_NAMES[e.index]);
  return ascii_iequals(label, kLongLivedLabels[e.index]) || ascii_iequals(label, LONG_LIVED_NAMES[e.index]) ||
         ascii_iequals(label, family_label(static_cast<Ll>(e.index)));
}

// The first entry, species before families, that `label` is a known name of.
std::optional<Entry> entry_named(std::string_view label) {
  for (std::size_t k = 0; k < kSpecies; ++k)
    if (known_name_of({false, k}, label)) return Entry{false, k};
  for (std::size_t f = 0; f < kFamilies; ++f)
    if (known_name_of({true, f}, label)) return Entry{true, f};
  return std::nullopt;
}

// Whether a block filling `e` may carry `label`: any text that names no
// species or family (a user's own label, a blank), a name of `e`, or the
// control deck's own label for `e`.
bool label_fits(const ModelState& s, Entry e, std::string_view label) {
  if (!entry_named(label) || known_name_of(e, label)) return true;
  const std::string_view own =
      e.long_lived ? std::string_view(s.long_lived_labels[e.index]) : std::string_view(s.species_names[e.index]);
  return !own.empty() && ascii_iequals(label, own);
}

// One block as read: its name line and its values.
struct Block {
  std::string label;  // the name line, trimmed
  std::size_t line = 0;
  std::vector<double> values;
  std::vector<bool> numbers;  // each value read as a number
};

// Reads the name line and the first `per_block` values of a block; nothing at
// the end of the deck. Fields that are not numbers read as 0 and are counted in `gaps`.
Result<std::optional<Block>> read_block(LineReader& deck, std::size_t per_block, std::size_t block, InitialGaps& gaps) {
  std::string line;
  QUARVO_TRY_ASSIGN(const bool named, deck.read_line(line));
  if (!named) return std::nullopt;
  Block out;
  out.label = std::string(trim(line));
  out.line = deck.lines_read();
  while (out.values.size() < per_block) {
    QUARVO_TRY_ASSIGN(const bool got, deck.read_line(line));
    if (!got) break;
    const std::string_view text = trim_end(line);
    for (std::size_t at = 0; at + kFieldWidth <= text.size() && out.values.size() < per_block; at += kFieldWidth) {
      auto field = byte_field(text, at, at + kFieldWidth);
      const auto value = field ? initial_value(*field) : std::nullopt;
      // A field that cuts a character in two is text too: its bytes are shown as far as they go.
      if (!value && (!field || !trim(*field).empty()) && gaps.text_fields++ == 0)
        gaps.first_text = fmt("\"{}\" in block {} for box {}", utf8_lossy(text.substr(at, kFieldWidth)), block + 1,
                              out.values.size() + 1);
      out.values.push_back(value.value_or(0.0));
      out.numbers.push_back(value.has_value());
    }
  }
  return out;
}

// The block count of line 11 of the control deck as written: a negative one
// gives each block one value.
std::string nbox_text(const ModelState& s) {
  const bool negative = s.ic_values_per_species == 1 && s.NBOX > 1;
  return fmt("{}{}", negative ? "-" : "", s.NBOX);
}

std::string values_text(std::size_t n) { return fmt("{} value{}", n, n == 1 ? "" : "s"); }

// Why block `block` (0-based) of the deck is labelled as another species or
// family than the one it is read as; empty when its label fits. Blocks beyond
// the last family are read and dropped.
std::string label_mismatch(const ModelState& s, const Block& b, std::size_t block, std::size_t per_block) {
  const std::size_t ndval = static_cast<std::size_t>(s.NDVAL);
  const Entry e = block_entry(block, ndval);
  if ((e.long_lived && e.index >= kFamilies) || label_fits(s, e, b.label)) return {};
  const Entry named = *entry_named(b.label);
  const std::string head = fmt("fort02.x: block {} (line {}) is labelled '{}', the name of {}, but", block + 1, b.line,
                               b.label, entry_text(named));
  if (named.long_lived != e.long_lived)
    return fmt(
        "{} with NDVAL {} on fort01.x line 11 (NDAY/NBOX-, field 3) it is read as {}: NDVAL counts the "
        "deck's species blocks, which come first (block k holds species k of {} to {}, whatever the RADICALS "
        "list names), and with another count every block after them fills another species or family",
        head, s.NDVAL, entry_text(e), IMPLICIT_SPECIES_NAMES.front(), IMPLICIT_SPECIES_NAMES.back());
  return fmt(
      "{} it is read as {}: the blocks are read in a fixed order, NDVAL {} species blocks from {} on and then "
      "the long-lived ones from {} on, each a name line and then {}, as NBOX {} asks (fort01.x line 11, "
      "fields 3 and 2); a block before it is missing or out of order, or the blocks hold another number of "
      "values, and the deck's values would fill other species and families",
      head, entry_text(e), ndval, IMPLICIT_SPECIES_NAMES.front(), LONG_LIVED_NAMES.front(), values_text(per_block),
      nbox_text(s));
}

// The whole blocks (a name line and at least one number) that the deck
// holds after the `read` blocks read: their count, and the first of them from
// block `from` on (0-based). The scan ends at the end of the deck or at a line
// it cannot read.
struct Leftovers {
  std::size_t count = 0;
  std::optional<Block> from;
};

Leftovers read_leftovers(LineReader& deck, std::size_t per_block, std::size_t read, std::size_t from) {
  Leftovers out;
  InitialGaps ignored;
  for (;;) {
    const std::size_t block = read + out.count;
    auto next = read_block(deck, per_block, block, ignored);
    if (!next || !*next) break;
    const std::vector<bool>& numbers = (*next)->numbers;
    if (std::ranges::find(numbers, true) == numbers.end()) continue;
    if (block == from) out.from = std::move(**next);
    ++out.count;
  }
  return out;
}

// Blocks beyond the last long-lived one that NDVAL leaves room for: species
// blocks that NDVAL does not count, or blocks of more values than NBOX gives,
// have shifted every block. Blocks after those NFVAL counts but within the
// long-lived ones are families the run does not read.
std::string leftover_mismatch(const ModelState& s, LineReader& deck, std::size_t read, std::size_t per_block) {
  const std::size_t ndval = static_cast<std::size_t>(s.NDVAL), room = ndval + kFamilies;
  const Leftovers left = read_leftovers(deck, per_block, read, room);
  if (!left.from) return {};
  const std::size_t held = read + left.count, beyond = held - room;
  return fmt(
      "fort02.x holds {} blocks, {} more than the {} it can hold with NDVAL {} on fort01.x line 11 "
      "(NDAY/NBOX-, field 3), {} species blocks and then {} long-lived ones: block {} (line {}, labelled "
      "'{}'){} would never be read. NDVAL counts the deck's species blocks, which come first, and each block "
      "holds a name line and then {}, as NBOX {} (field 2) asks; with other counts the blocks fill other "
      "species and families",
      held, beyond, room, s.NDVAL, ndval, kFamilies, room + 1, left.from->line, left.from->label,
      beyond > 1 ? fmt(" and the {} after it", beyond - 1) : std::string(), values_text(per_block), nbox_text(s));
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

  std::string title;
  QUARVO_TRY(deck.read_line(title));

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
  std::string mismatch;
  for (std::size_t block = 0; block < blocks; ++block) {
    QUARVO_TRY_ASSIGN(std::optional<Block> read, read_block(deck, per_block, block, gaps));
    if (!read) break;
    if (mismatch.empty()) mismatch = label_mismatch(s, *read, block, per_block);
    std::vector<double>& values = read->values;
    std::vector<bool>& numbers = read->numbers;
    if (values.size() == per_block) ++gaps.whole_blocks;
    values.resize(nbox, values.empty() ? 0.0 : values.front());
    if (block == kOzoneBlock && block < ndval) {
      numbers.resize(nbox, !numbers.empty() && numbers.front());
      for (std::size_t b = 0; b < nbox; ++b) o3_gap[b] = !numbers[b];
    }
    read_blocks.push_back(std::move(values));
  }
  if (mismatch.empty() && read_blocks.size() == blocks) mismatch = leftover_mismatch(s, deck, blocks, per_block);
  // A mismatch refuses a run even when the values cannot be stored.
  s.initial_conditions_mismatch = std::move(mismatch);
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
  s.initial_conditions_mismatch.clear();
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
