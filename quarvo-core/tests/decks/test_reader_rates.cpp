/*
 * Reads rate decks with read_rate_constants and checks what it stores in the state: the a and b
 * coefficients, the two halves of each reaction label, each reaction's fall-off index, and the
 * fall-off table filled from continuation lines. One test reads a fixture layout. The others build
 * decks line by line with record(); RateDeck writes that text as fort11_jpl09.x and reads it into
 * a fresh state in its constructor. The tests cover the gap between the two reaction blocks named
 * by the count record, blank records, counts and continuation totals beyond the tables, and decks
 * that end too early.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "quarvo/decks/reader.hpp"

using namespace quarvo;

namespace {

// QUARVO_FIXTURE_DIR is defined outside this file. The layout deck is read in place from that
// directory, not copied to a scratch directory.
const std::string kLayoutDir = std::string(QUARVO_FIXTURE_DIR) + "/rate_deck_layout";

// A rate deck written to a scratch directory and read into a fresh state.
struct RateDeck {
  quarvo::testing::DeckDir dir;
  std::unique_ptr<ModelState> state = ModelState::create();
  Status status;

  // The members are built in declaration order before this body runs, so the scratch directory and
  // the empty state both exist when the deck is written and read. status keeps the result, success
  // or failure, for the test to inspect.
  explicit RateDeck(const std::string& text) {
    dir.write("fort11_jpl09.x", text);
    status = dir.reader().read_rate_constants(*state);
  }
};

// Lays out one fixed-column record: 'RATE/', then a continuation digit or a blank, the reaction
// number in four columns, a and b right-justified in ten columns each, five blanks and a
// 16-character label. For n = 203 the label is 'LABEL-03HALF-TWO', which the reader splits into
// 'LABEL-03' and 'HALF-TWO'. A continuation of 1 to 9 announces that many continuation lines after
// the record.
std::string record(int n, const char* a, const char* b, int continuation = 0) {
  char line[80];
  std::snprintf(line, sizeof line, "RATE/%c%4d%10s%10s     LABEL-%02dHALF-TWO", continuation ? '0' + continuation : ' ',
                n, a, b, n % 100);
  return std::string(line) + "\n";
}

}  // namespace

TEST(RateDeck, TellingRecordsOfTheLayout) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::over_directory(kLayoutDir).read_rate_constants(*s).has_value());
  EXPECT_EQ(s->n_rates_total, 64u);
  EXPECT_EQ(s->n_rates, 64u);

  struct Row {
    std::size_t reaction;
    double a, b;
    const char* first;
    const char* second;
    std::int32_t falloff;
  };
  const Row rows[] = {
      {1, 0.0, 0.0, "jO2+*=O+", "O       ", 0},
      {4, 1.80e-11, -110.0, "O(1D)+M=", "O+M     ", 0},
      {11, 6.00e-34, 2.4, "O+O2+M=O", "3+M     ", 0},
      {15, 0.0, 0.0, "        ", "        ", 0},  // a record of ten characters
      {20, 1.5e-11, 200.0, "CL+CH4=H", "CL+CH3  ", 0},
      {40, 1.00e-31, 1.6, "H+O2+M=H", "O2+M    ", 1},
      {44, 2.00e-31, 3.4, "NO2+HO2=", "HNO4    ", 2},
      {62, 2.00e-30, 3.0, "NO2+OH=H", "NO3     ", 5},
      {64, 1.80e-31, 3.4, "CLO+NO2=", "CLNO3   ", 7},
  };
  for (const Row& r : rows) {
    // Reaction numbers are 1-based and slots are 0-based. Row 0 of rate_ae holds a and row 1 holds
    // b.
    const std::size_t i = r.reaction - 1;
    EXPECT_EQ(s->rate_ae(0, i), r.a) << r.reaction;
    EXPECT_EQ(s->rate_ae(1, i), r.b) << r.reaction;
    EXPECT_EQ(s->reaction_labels[i].first, r.first) << r.reaction;
    EXPECT_EQ(s->reaction_labels[i].second, r.second) << r.reaction;
    EXPECT_EQ(s->falloff_index[i], r.falloff) << r.reaction;
  }
  // Continuation columns in deck order.
  EXPECT_EQ(s->falloff_table(0, 0), 3.30e-11);
  EXPECT_EQ(s->falloff_table(1, 0), -55.0);
  EXPECT_EQ(s->falloff_table(0, 5), 2.50e-11);
  EXPECT_EQ(s->falloff_table(1, 5), 0.0);
  EXPECT_EQ(s->falloff_table(0, 6), -0.5108);
  EXPECT_EQ(s->falloff_table(0, 8), -0.5108);
  EXPECT_EQ(s->n_falloff_columns, 9u);
  // The slot after the 64th reaction is never filled, so it stays zero.
  EXPECT_EQ(s->rate_ae(0, 64), 0.0);
}

TEST(RateDeck, ShortBaseBlockLeavesAGapBefore201) {
  // The count record gives 2 reactions in the first block and 203 in all. Records 1 and 2 fill
  // slots 0 and 1, and records 201 to 203 fill slots 200 to 202. Slots 2 to 199 keep zero rates
  // and empty labels.
  std::string deck = "title\nRATES-----    2  203\n";
  for (int n : {1, 2, 201, 202, 203}) deck += record(n, "1.0E-12", "100.");
  RateDeck d(deck);
  ASSERT_TRUE(d.status.has_value());
  EXPECT_EQ(d.state->n_rates_total, 2u);
  EXPECT_EQ(d.state->n_rates, 203u);
  EXPECT_EQ(d.state->rate_ae(0, 1), 1.0e-12);
  EXPECT_EQ(d.state->rate_ae(0, 2), 0.0);
  EXPECT_EQ(d.state->reaction_labels[2].first, "");
  EXPECT_EQ(d.state->rate_ae(0, 200), 1.0e-12);
  EXPECT_EQ(d.state->reaction_labels[202].first, "LABEL-03");
}

TEST(RateDeck, BlankRecordsReadAsZeros) {
  // Record 1 announces one continuation line, so the first blank line serves as that continuation.
  // The next two blank lines serve as the records of reactions 2 and 3. These read as zeros with
  // blank eight-character labels, unlike the empty labels of slots that no record reaches.
  RateDeck d("title\nRATES-----    3    3\n" + record(1, "2.0E-12", "5.", 1) + "\n\n\n");
  ASSERT_TRUE(d.status.has_value());
  EXPECT_EQ(d.state->rate_ae(0, 0), 2.0e-12);
  EXPECT_EQ(d.state->falloff_table(0, 0), 0.0);  // its continuation line is blank
  EXPECT_EQ(d.state->reaction_labels[2].second, "        ");
  EXPECT_EQ(d.state->falloff_index[2], 0);
}

TEST(RateDeck, CountsAndContinuationsBeyondTheTablesAreRefused) {
  struct Case {
    const char* counts;
    const char* message;
  };
  // A count outside 0 to 264 in either position is refused, and the message names the count that
  // falls outside.
  const Case cases[] = {
      {"RATES-----  200  265", "fort11_jpl09.x: reaction count 265 is outside 0 to 264"},
      {"RATES-----  265  264", "fort11_jpl09.x: reaction count 265 is outside 0 to 264"},
      {"RATES-----   -1  264", "fort11_jpl09.x: reaction count -1 is outside 0 to 264"},
      {"RATES-----  200   -5", "fort11_jpl09.x: reaction count -5 is outside 0 to 264"},
  };
  for (const Case& c : cases) {
    RateDeck d(std::string("title\n") + c.counts + "\n");
    ASSERT_FALSE(d.status.has_value()) << c.counts;
    EXPECT_EQ(d.status.error().message, c.message);
  }

  // Six reactions with continuation lines, five of nine each and a sixth that
  // fills the 50 columns exactly or goes beyond them.
  struct Continuations {
    int last;             // continuation lines of the sixth reaction
    const char* message;  // empty: the deck is read
  };
  // Five reactions of nine lines each use 45 columns. A sixth reaction with 5 lines fills exactly
  // 50; with 6 or 9 lines it brings the total to 51 or 54.
  const Continuations fills[] = {
      {5, ""},
      {6, "fort11_jpl09.x: reaction 6 brings the continuation lines to 51, more than 50"},
      {9, "fort11_jpl09.x: reaction 6 brings the continuation lines to 54, more than 50"},
  };
  for (const Continuations& c : fills) {
    std::string deck = "title\nRATES-----    6    6\n";
    for (int n = 1; n <= 6; ++n) {
      const int lines = n < 6 ? 9 : c.last;
      deck += record(n, "1.0E-30", "2.0", lines);
      for (int k = 0; k < lines; ++k) deck += record(n, "1.0E-11", "0.");
    }
    RateDeck d(deck);
    // 36 and 45 are the continuation lines of the four and five reactions before. The fifth
    // reaction's index stays set even when the sixth reaction is refused.
    EXPECT_EQ(d.state->falloff_index[4], 36) << c.last;
    if (*c.message) {
      ASSERT_FALSE(d.status.has_value()) << c.last;
      EXPECT_EQ(d.status.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
    EXPECT_EQ(d.state->n_falloff_columns, 50u);
    EXPECT_EQ(d.state->falloff_index[5], 45);
    // Column 49, the last one, holds the a field of the sixth reaction's last continuation line.
    EXPECT_EQ(d.state->falloff_table(0, 49), 1.0e-11);
  }
}

TEST(RateDeck, ADeckWithoutItsRateRecordsIsRefused) {
  struct Case {
    const char* what;
    std::string deck;
    const char* message;
  };
  // Blank lines right after the count record are not taken as records, and a blank count record
  // reads as zero reactions in use. Once a record has been read, a blank line stands for the next
  // reaction: in 'ends before a record' it becomes reaction 2, and the deck then ends before
  // reaction 3.
  const Case cases[] = {
      {"empty", "", "fort11_jpl09.x holds no rate records: it ends before its count record"},
      {"title only", "title\n", "fort11_jpl09.x holds no rate records: it ends before its count record"},
      {"blank count record", "title\n\n" + record(1, "1.0E-12", "100."),
       "fort11_jpl09.x holds no rate records: its count record gives 0 reactions in use"},
      {"no reactions in use", "title\nRATES-----    0    0\n" + record(1, "1.0E-12", "100."),
       "fort11_jpl09.x holds no rate records: its count record gives 0 reactions in use"},
      {"ends after the count record", "title\nRATES-----  200  264\n",
       "fort11_jpl09.x holds no rate records after its count record"},
      {"blank lines after the count record", "title\nRATES-----  3  3\n\n   \n\n",
       "fort11_jpl09.x holds no rate records after its count record"},
      {"blank lines, then the end", "title\nRATES-----  200  264\n\n   \n\n",
       "fort11_jpl09.x holds no rate records after its count record"},
      // A deck cut short leaves the reactions after its end without rates.
      {"ends before a record", "title\nRATES-----    3    3\n" + record(1, "1.0E-12", "100.") + "\n",
       "fort11_jpl09.x ends before the record of reaction 3"},
      {"ends before a continuation line", "title\nRATES-----    3    3\n" + record(1, "2.0E-12", "5.", 2) + "\n",
       "fort11_jpl09.x ends before continuation line 2 of reaction 1"},
      {"ends in the bromine block",
       "title\nRATES-----    1  202\n" + record(1, "1.0E-12", "100.") + record(201, "1.0E-12", "100."),
       "fort11_jpl09.x ends before the record of reaction 202"},
  };
  for (const Case& c : cases) {
    RateDeck d(c.deck);
    ASSERT_FALSE(d.status.has_value()) << c.what;
    EXPECT_EQ(d.status.error().message, c.message) << c.what;
  }
}
