#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

constexpr std::size_t H2CO = 24, O3 = 10;

// A state as the control deck leaves it: 40 species in slots 1..40, 19 families, three boxes.
std::unique_ptr<ModelState> control_state(std::size_t nbox, std::size_t per_species) {
  auto s = ModelState::create();
  for (std::size_t k = 0; k < kSpecies; ++k) s->species_slot[k] = k + 1;
  s->nsp = s->nrad = 40;
  s->NDVAL = 40;
  s->NFVAL = 19;
  s->NBOX = nbox;
  s->ic_values_per_species = per_species;
  for (std::size_t b = 0; b < nbox; ++b) s->BOXDO[b] = static_cast<std::int32_t>(b + 2);
  for (std::size_t l = 0; l < kLevels; ++l) s->air_cm3[l] = 1e18 / static_cast<double>(l + 1);
  return s;
}

// One 13-character field.
std::string field(const std::string& v) { return std::string(13 - v.size(), ' ') + v; }

// A deck of `blocks` blocks; block k holds the values (k + 1) * 1e-9 * (box + 1), `per_line` to a line.
std::string deck(std::size_t blocks, std::size_t values, std::size_t per_line = 6) {
  std::ostringstream out;
  out << "INITIAL CONDITIONS FIXTURE\n";
  for (std::size_t k = 0; k < blocks; ++k) {
    out << "SPECIES" << k << "\n";
    for (std::size_t v = 0; v < values; ++v) {
      std::ostringstream num;
      num.setf(std::ios::scientific);
      num.precision(6);
      num << static_cast<double>(k + 1) * 1e-9 * static_cast<double>(v + 1);
      out << field(num.str());
      if ((v + 1) % per_line == 0 || v + 1 == values) out << "\n";
    }
  }
  return out.str();
}

}  // namespace

TEST(InitialDeck, ConvertsSpeciesStoresFamiliesAndRunsFixmix) {
  DeckDir dir;
  dir.write("fort02.x", deck(59, 3));
  auto s = control_state(3, 3);
  ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  for (std::size_t b = 0; b < 3; ++b) {
    const double m = s->air_cm3[b + 1];  // BOXDO b + 2 is level b + 1
    EXPECT_DOUBLE_EQ(s->den[H2CO][b], 25e-9 * static_cast<double>(b + 1) * m);
    EXPECT_DOUBLE_EQ(s->fff[2][b], 43e-9 * static_cast<double>(b + 1));  // noy, block 42
    EXPECT_DOUBLE_EQ(s->fff[0][b], s->den[O3][b] / m);                   // set by fixmix
  }
  EXPECT_EQ(s->box, 2u);
  EXPECT_EQ(s->alt, 3u);
}

TEST(InitialDeck, OneValuePerSpeciesServesEveryBox) {
  DeckDir dir;
  dir.write("fort02.x", deck(59, 1));
  auto s = control_state(3, 1);
  ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  for (std::size_t b = 0; b < 3; ++b) EXPECT_DOUBLE_EQ(s->den[H2CO][b], 25e-9 * s->air_cm3[b + 1]);
}

TEST(InitialDeck, ShortBlockAtTheEndOfTheDeck) {
  // Blocks 0..23 are whole; h2co (block 24) holds two of three values, then the deck ends.
  DeckDir dir;
  dir.write("fort02.x", deck(24, 3) + "H2CO\n" + field("1.0D-09") + field("2.0 E-09") + "\n");
  auto s = control_state(3, 3);
  s->den[25][2] = 4.0;  // ch3o2 has no block: kept, times the air density
  ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  EXPECT_DOUBLE_EQ(s->den[H2CO][0], 1e-9 * s->air_cm3[1]);
  EXPECT_DOUBLE_EQ(s->den[H2CO][1], 2e-9 * s->air_cm3[2]);
  EXPECT_DOUBLE_EQ(s->den[H2CO][2], 1e-9 * s->air_cm3[3]);  // completed with the first value
  EXPECT_DOUBLE_EQ(s->den[25][2], 4.0 * s->air_cm3[3]);
  EXPECT_DOUBLE_EQ(s->fff[0][1], s->den[O3][1] / s->air_cm3[2]);
}

TEST(InitialDeck, ShortValueLinesAreSkipped) {
  DeckDir dir;
  std::string text = "TITLE\n";
  for (std::size_t k = 0; k < 59; ++k) text += "NAME\n   1.0E-09\n" + field(k == 0 ? "abc" : "2.5D-10") + "\n";
  dir.write("fort02.x", text);
  auto s = control_state(1, 1);
  s->BOXDO[0] = 0;  // level 0
  ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  EXPECT_DOUBLE_EQ(s->den[H2CO][0], 2.5e-10 * s->air_cm3[0]);
  EXPECT_EQ(s->den[0][0], 0.0);  // "abc" reads as 0.0
  EXPECT_EQ(s->alt, 0u);
}

TEST(InitialDeck, MissingDeckChangesNothing) {
  DeckDir dir;
  auto s = control_state(3, 3);
  s->den[H2CO][0] = 7.0;
  ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  EXPECT_EQ(s->den[H2CO][0], 7.0);
  EXPECT_EQ(s->box, 0u);
}

TEST(InitialDeck, InvalidTextIsAnInputError) {
  DeckDir dir;
  dir.write("fort02.x", "TITLE\nNAME\n\xff\xfe\n");
  auto s = control_state(1, 1);
  auto st = dir.reader().read_initial_densities(*s, fixmix);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "fort02.x: line 3 is not valid UTF-8 text (byte 0xFF in column 1)");
}

TEST(InitialDeck, LimitsBeyondTheTablesAreErrors) {
  DeckDir dir;
  dir.write("fort02.x", deck(59, 1));
  auto s = control_state(1, 1);
  s->BOXDO[0] = 107;
  EXPECT_FALSE(dir.reader().read_initial_densities(*s, fixmix).has_value());
  s->BOXDO[0] = 1;
  s->NDVAL = 41;
  EXPECT_FALSE(dir.reader().read_initial_densities(*s, fixmix).has_value());
}

// What leaves a run without a start is noted for the message of a box that
// fails on it; a deck that gives every box every species leaves no note.
TEST(InitialDeck, WhatLeavesARunWithoutAStartIsNoted) {
  auto replaced = [](std::string text, const std::string& anchor, const std::string& from, const std::string& to) {
    return text.replace(text.find(from, text.find(anchor)), from.size(), to);
  };
  std::string zeros = "INITIAL CONDITIONS FIXTURE\n";
  for (std::size_t k = 0; k < 59; ++k) zeros += "SPECIES\n" + field("0.0") + field("0.0") + field("0.0") + "\n";
  const std::string note = "the initial conditions, fort02.x, ";
  struct Case {
    const char* what;
    std::optional<std::string> deck;  // none: no fort02.x
    std::string note;
    bool gaps;  // the deck lacks values (not read, cut short, text): a run that succeeds warns
  };
  DeckDir dir;
  const Case cases[] = {
      {"whole", deck(59, 3), "", false},
      {"missing", std::nullopt,
       note + "were not read: cannot open " + (dir.path / "fort02.x").string() + ": No such file or directory", true},
      // An error that names the deck does not get its name twice.
      {"not valid text", "TITLE\nNAME\n\xff\xfe\n",
       "the initial conditions were not read: fort02.x: line 3 is not valid UTF-8 text (byte 0xFF in column 1)", true},
      {"empty", "",
       note + "end after 0 of their 59 blocks, without those of no, no2, no3 and 56 more; leave 3 of the 3 boxes "
              "without some species (box 1 without no)",
       true},
      {"cut short", deck(24, 3),
       note + "end after 24 of their 59 blocks, without those of h2co, ch3o2, ch3o2h and 32 more; leave 3 of the 3 "
              "boxes without some species (box 1 without h2co)",
       true},
      {"a block cut short", deck(58, 3) + "LAST\n" + field("1.0"),
       note + "end after 58 of their 59 blocks, without those of iodx", true},
      {"text in a field", replaced(deck(59, 3), "SPECIES2\n", "6.000000e-09", "not a number"),
       note + "hold fields that are not numbers and read as 0 (1 in all, the first \" not a number\" in block 3 for "
              "box 2); leave 1 of the 3 boxes without some species (box 2 without no3)",
       true},
      {"a character across two fields",
       replaced(deck(59, 3), "SPECIES2\n", " 6.000000e-09", std::string(12, ' ') + "\u00e9"),
       note + "hold fields that are not numbers and read as 0 (2 in all, the first \"            \ufffd\" in block 3 "
              "for box 2); leave 2 of the 3 boxes without some species (box 2 without no3)",
       true},
      // Zeros the deck gives are values: they explain a box that fails, but are no gap.
      {"all zero", zeros, note + "leave 3 of the 3 boxes without some species (box 1 without no)", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path / "fort02.x");
    if (c.deck) dir.write("fort02.x", *c.deck);
    auto s = control_state(3, 3);
    s->initial_conditions_error = "from before";
    s->initial_conditions_gaps = !c.gaps;
    (void)dir.reader().read_initial_densities(*s, fixmix);
    EXPECT_EQ(s->initial_conditions_error, c.note) << c.what;
    EXPECT_EQ(s->initial_conditions_gaps, c.gaps) << c.what;
  }
}

// The ozone floor holds for each box whose ozone the deck gives: the reader
// notes, box by box, an ozone value the deck did not give, whatever gaps the
// deck has elsewhere.
TEST(InitialDeck, OzoneTheDeckDidNotGiveIsNotedByBox) {
  auto replaced = [](std::string text, const std::string& anchor, const std::string& from, const std::string& to) {
    return text.replace(text.find(from, text.find(anchor)), from.size(), to);
  };
  struct Case {
    const char* what;
    std::optional<std::string> deck;  // none: no fort02.x
    std::size_t per_species;
    std::array<bool, 3> gap;
  };
  const Case cases[] = {
      {"whole", deck(59, 3), 3, {false, false, false}},
      {"no deck", std::nullopt, 3, {true, true, true}},
      {"cut before the ozone block", deck(10, 3), 3, {true, true, true}},
      {"text for box 2's ozone", replaced(deck(59, 3), "SPECIES10\n", "2.200000e-08", "abc"), 3, {false, true, false}},
      {"text elsewhere", replaced(deck(59, 3), "SPECIES2\n", "6.000000e-09", "abc"), 3, {false, false, false}},
      {"ozone block cut after box 1", deck(10, 3) + "O3\n" + field("1.0e-6") + "\n", 3, {false, false, false}},
      {"ozone block of text cut after box 1", deck(10, 3) + "O3\n" + field("abc") + "\n", 3, {true, true, true}},
      {"one value per species", deck(59, 1), 1, {false, false, false}},
  };
  DeckDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.path / "fort02.x");
    if (c.deck) dir.write("fort02.x", *c.deck);
    auto s = control_state(3, c.per_species);
    s->initial_o3_gap.fill(!c.gap[0]);
    (void)dir.reader().read_initial_densities(*s, fixmix);
    EXPECT_EQ((std::array{s->initial_o3_gap[0], s->initial_o3_gap[1], s->initial_o3_gap[2]}), c.gap);
  }
}

namespace {

// The name lines of the built-in deck, block by block.
const std::vector<std::string> kBuiltinLabels = {
    "NO",   "NO2",   "NO3",    "N2O5", "HNO3",  "H",    "OH",   "HO2",   "H2O2",  "O",     "O3",     "BRO",
    "BR",   "HBR",   "HNO2",   "HCL",  "CL",    "CL2",  "CLO",  "CLNO3", "HNO4",  "HOCL",  "BRNO3",  "HOBR",
    "H2CO", "CH3OO", "CH3OOH", "OCLO", "CL2O2", "BRCL", "I",    "IO",    "HOI",   "IONO2", "HI",     "OIO",
    "I2",   "I2O2",  "I2O3",   "I2O4", "f-O3",  "N2O",  "NO-y", "CH4",   "CO",    "CL-y",  "CF2CL2", "CFCL3",
    "CCL4", "CH3CL", "METHCL", "H2",   "H2O",   "NH3",  "C5H8", "BR-y",  "CH3BR", "OCS",   "I-y"};

// deck() with block k's name line replaced by labels[k].
std::string labelled(const std::vector<std::string>& labels, std::size_t values = 3) {
  std::string text = deck(labels.size(), values);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const std::string from = "\nSPECIES" + std::to_string(k) + "\n";
    text.replace(text.find(from), from.size(), "\n" + labels[k] + "\n");
  }
  return text;
}

std::vector<std::string> without_iodine_species(std::vector<std::string> labels) {
  labels.erase(labels.begin() + idx(Sp::i), labels.begin() + kSpecies);
  return labels;
}

}  // namespace

// The blocks are read in a fixed order: NDVAL species blocks, then the
// long-lived ones, each a name line and the values NBOX asks for. A block
// labelled as another species or family than the one it is read as, or
// blocks beyond the last long-lived one, show counts that do not match the
// deck: a run from it would fill every later species with another's values.
// Labels that name no species or family, and blocks after those NFVAL counts
// within the long-lived ones, are no mismatch.
TEST(InitialDeck, BlocksThatDoNotMatchTheControlDeckAreNoted) {
  auto lower = kBuiltinLabels;
  for (auto& label : lower)
    for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto swapped = kBuiltinLabels;
  std::swap(swapped[0], swapped[1]);
  auto model_names = kBuiltinLabels;
  model_names[idx(Sp::clono2)] = "clono2";
  model_names[kSpecies + idx(Ll::noy)] = "NOy";
  model_names[kSpecies + idx(Ll::o3)] = "O3";
  const std::string species_after =
      ": NDVAL counts the deck's species blocks, which come first (block k holds species k of no to i2o4, whatever "
      "the RADICALS list names), and with another count every block after them fills another species or family";
  struct Case {
    const char* what;
    std::string deck;
    std::int32_t ndval, nfval;
    std::size_t per_species;
    std::string mismatch;
    std::function<void(ModelState&)> control = nullptr;  // the control deck's labels
  };
  const Case cases[] = {
      {"the built-in labels", labelled(kBuiltinLabels), 40, 19, 3, ""},
      {"lower-case labels", labelled(lower), 40, 19, 3, ""},
      {"the model's own names", labelled(model_names), 40, 19, 3, ""},
      {"labels of no species", deck(59, 3), 40, 19, 3, ""},
      {"cut short", labelled({kBuiltinLabels.begin(), kBuiltinLabels.begin() + 31}), 40, 19, 3, ""},
      {"text after the last block", labelled(kBuiltinLabels) + "\nEND OF THE INITIAL CONDITIONS\n", 40, 19, 3, ""},
      {"families NFVAL does not count", labelled(kBuiltinLabels), 40, 18, 3, ""},
      {"30 species blocks", labelled(without_iodine_species(kBuiltinLabels)), 30, 19, 3, ""},
      {"NDVAL 30", labelled(kBuiltinLabels), 30, 19, 3,
       "fort02.x: block 31 (line 62) is labelled 'I', the name of species i, but with NDVAL 30 on fort01.x line 11 "
       "(NDAY/NBOX-, field 3) it is read as the long-lived o3" +
           species_after},
      {"NDVAL 40 for 30 species blocks, lower-case labels", labelled(without_iodine_species(lower)), 40, 19, 3,
       "fort02.x: block 31 (line 62) is labelled 'f-o3', the name of the long-lived o3, but with NDVAL 40 on "
       "fort01.x line 11 (NDAY/NBOX-, field 3) it is read as species i" +
           species_after},
      {"two blocks swapped", labelled(swapped), 40, 19, 3,
       "fort02.x: block 1 (line 2) is labelled 'NO2', the name of species no2, but it is read as species no: the "
       "blocks are read in a fixed order, NDVAL 40 species blocks from no on and then the long-lived ones from o3 "
       "on, each a name line and then 3 values, as NBOX 3 asks (fort01.x line 11, fields 3 and 2); a block before "
       "it is missing or out of order, or the blocks hold another number of values, and the deck's values would "
       "fill other species and families"},
      {"one value per block for blocks of three lines", labelled(kBuiltinLabels, 13), 40, 19, 1,
       "fort02.x: block 3 (line 6) is labelled 'NO2', the name of species no2, but it is read as species no3: the "
       "blocks are read in a fixed order, NDVAL 40 species blocks from no on and then the long-lived ones from o3 "
       "on, each a name line and then 1 value, as NBOX -3 asks (fort01.x line 11, fields 3 and 2); a block before "
       "it is missing or out of order, or the blocks hold another number of values, and the deck's values would "
       "fill other species and families"},
      {"NDVAL 30 for unlabelled blocks", deck(59, 3), 30, 19, 3,
       "fort02.x holds 59 blocks, 10 more than the 49 it can hold with NDVAL 30 on fort01.x line 11 (NDAY/NBOX-, "
       "field 3), 30 species blocks and then 19 long-lived ones: block 50 (line 100, labelled 'SPECIES49') and the 9 "
       "after it would never be read. NDVAL counts the deck's species blocks, which come first, and each block holds "
       "a name line and then 3 values, as NBOX 3 (field 2) asks; with other counts the blocks fill other species and "
       "families"},
      {"the control deck's own label", labelled(swapped), 40, 19, 3, "",
       [](ModelState& s) {
         s.species_names[idx(Sp::no)] = "NO2";
         s.species_names[idx(Sp::no2)] = "NO";
       }},
  };
  DeckDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("fort02.x", c.deck);
    auto s = control_state(3, c.per_species);
    s->NDVAL = c.ndval;
    s->NFVAL = c.nfval;
    s->initial_conditions_mismatch = "from before";
    if (c.control) c.control(*s);
    ASSERT_TRUE(dir.reader().read_initial_densities(*s, fixmix).has_value());
    EXPECT_EQ(s->initial_conditions_mismatch, c.mismatch);
  }
}
