// The built-in rate-coefficient deck: its layout, its fixed records, and the
// coefficients it gives the key stratospheric reactions.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/decks.hpp"
#include "quarvo/parse.hpp"

using namespace quarvo;

namespace {

// Looks up the built-in deck by its name and returns an empty view when it is not there, which the
// first test reports as a failure.
std::string_view rate_deck_bytes() {
  for (const auto& deck : builtin_decks()) {
    if (deck.name == "fort11_jpl09.x") return deck.bytes;
  }
  return {};
}

std::vector<std::string> deck_lines() {
  auto reader = LineReader::over_bytes(rate_deck_bytes());
  std::vector<std::string> lines;
  std::string raw;
  // value_or(false) ends the loop on a read error as well as at the end of the bytes.
  while (reader.read_line(raw).value_or(false)) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    lines.push_back(raw);
  }
  return lines;
}

// One reaction as the deck lays it out: its record and its continuation lines.
struct Record {
  std::string line;
  // The record's fixed-column fields; its continuation_count says how many of the following lines
  // belong to this reaction.
  RateLine rate;
  std::vector<RateLine> continuations;
};

std::vector<Record> deck_records(const std::vector<std::string>& lines) {
  std::vector<Record> records;
  // The first two lines are headers (line index 1 holds the counts), so records begin at index 2.
  std::size_t i = 2;
  while (i < lines.size()) {
    Record r{lines[i], parse_rate_line(lines[i]), {}};
    ++i;
    // Takes up to continuation_count lines but stops at the end of the deck, so a cut-off deck
    // yields fewer continuations than its records claim, which the total of 24 in the first test
    // would catch.
    for (std::uint64_t c = 0; c < r.rate.continuation_count && i < lines.size(); ++c, ++i) {
      r.continuations.push_back(parse_rate_line(lines[i]));
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::string label_half(const std::string& line, std::size_t first_col) {
  // first_col is 1-based: it takes the 8 bytes from that column and pads with blanks to 8, so
  // label_half(line, 36) covers columns 36 to 43 and a line shorter than first_col gives eight
  // blanks.
  std::string half = line.size() >= first_col ? line.substr(first_col - 1, 8) : std::string();
  half.resize(8, ' ');
  return half;
}

}  // namespace

TEST(Fort11Deck, LayoutCountsAndContinuationLines) {
  auto bytes = rate_deck_bytes();
  ASSERT_FALSE(bytes.empty()) << "fort11_jpl09.x is not built in";
  EXPECT_TRUE(is_valid_utf8(bytes));
  // Only newlines and printable ASCII are allowed, so the deck has no tabs or carriage returns
  // that would shift the fixed columns.
  for (unsigned char c : bytes) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

  auto lines = deck_lines();
  // 290 lines are the 2 header lines, 264 records and 24 continuation lines.
  ASSERT_EQ(lines.size(), 290u);
  EXPECT_EQ(lines[1], "RATES-----  200  264");
  // Skips the 10-column tag and reads two 5-wide fields, "  200" and "  264"; the second is the
  // number of records that follow.
  auto counts = parse_fixed_i32s(lines[1], 10, 5, 2);
  EXPECT_EQ(counts[0], 200);
  EXPECT_EQ(counts[1], 264);

  auto records = deck_records(lines);
  ASSERT_EQ(records.size(), 264u);
  const std::set<std::uint64_t> one = {4, 40, 48, 209};
  // Four records with one continuation and ten with two give the 4 + 20 = 24 continuation lines
  // counted below.
  const std::set<std::uint64_t> two = {44, 62, 64, 67, 72, 82, 118, 122, 214, 226};
  std::size_t total = 0;
  for (std::uint64_t n = 1; n <= records.size(); ++n) {
    const auto& r = records[n - 1];
    EXPECT_EQ(r.line.substr(0, 5), "RATE/") << n;
    // Each reaction number equals its 1-based position, so the records run without gaps or
    // repeats.
    EXPECT_EQ(r.rate.reaction, n) << r.line;
    std::uint64_t want = one.count(n) ? 1 : two.count(n) ? 2 : 0;
    EXPECT_EQ(r.rate.continuation_count, want) << r.line;
    total += r.continuations.size();
  }
  EXPECT_EQ(total, 24u);
}

TEST(Fort11Deck, FixedRecordsAsTheModelExpectsThem) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), 264u);
  // Each entry holds a reaction number, its two expected fields, and the two 8-column label halves
  // at columns 36 and 44.
  struct Fixed { std::uint64_t n; double a, b; const char* l1; const char* l2; };
  const Fixed fixed[] = {
      {1, 0.0, 0.0, "jO2+*=O+", "O       "},       {4, 1.80e-11, -110.0, "O(1D)+M=", "O+M     "},
      {11, 6.00e-34, 2.4, "O+O2+M=O", "3+M     "},    {62, 2.00e-30, 3.0, "NO2+OH=H", "NO3     "},
      {170, 0.100, 0.0, ">a:N2O5=", "2*HNO3--"},     {176, 0.0, 0.0, ">a:HOBR+", "HBR     "},
      {215, 0.15, 0.0, "jBRNO3+*", "=BRO+NO2"},      {264, 1.20e-11, -510.0, "IO+BRO=B", "R+OIO   "},
  };
  for (const auto& f : fixed) {
    const auto& r = records[f.n - 1];
    // Exact comparison is intended here: the parsed value must match the decimal literal to the
    // last bit.
    EXPECT_EQ(r.rate.first, f.a) << r.line;
    EXPECT_EQ(r.rate.second, f.b) << r.line;
    EXPECT_EQ(label_half(r.line, 36), f.l1) << r.line;
    EXPECT_EQ(label_half(r.line, 44), f.l2) << r.line;
  }
  // Reaction 1 leaves its second field blank; reaction 15 is its number only.
  EXPECT_EQ(records[0].line.substr(10, 20), "        0.          ");
  // The record ends right after its number, so every later field reads as zero.
  EXPECT_EQ(records[14].line, "RATE/   15");

  ASSERT_EQ(records[3].continuations.size(), 1u);
  EXPECT_EQ(records[3].continuations[0].first, 3.30e-11);
  EXPECT_EQ(records[3].continuations[0].second, -55.0);
  // records[61] is reaction 62, which has two continuation lines.
  ASSERT_EQ(records[61].continuations.size(), 2u);
  EXPECT_EQ(records[61].continuations[0].first, 2.50e-11);
  EXPECT_EQ(records[61].continuations[0].second, 0.0);
  EXPECT_EQ(records[61].continuations[1].first, -0.5108);
  EXPECT_EQ(records[61].continuations[1].second, 0.0);
}

TEST(Fort11Deck, ParameterisedRecordsReadAsTheirForms) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), 264u);
  // Every falloff reaction's second continuation line holds ln Fc = ln 0.6.
  for (std::uint64_t n : {62, 67, 72, 82, 118, 122, 214, 226}) {
    // An assertion failure here skips the check that indexes continuations[1].
    ASSERT_EQ(records[n - 1].continuations.size(), 2u) << n;
    EXPECT_EQ(records[n - 1].continuations[1].first, -0.5108) << n;
  }
  // Rain-out time constants (days) divide the rain-out factor: they must be positive.
  for (std::uint64_t n : {45, 56, 61, 65, 71, 75}) EXPECT_GT(records[n - 1].rate.first, 0.0) << n;
  // Photolysis channel fractions sum to one; sources and reaction probabilities are not negative.
  EXPECT_DOUBLE_EQ(records[123].rate.first + records[124].rate.first, 1.0);
  // records[214] and records[215] are reactions 215 and 216.
  EXPECT_DOUBLE_EQ(records[214].rate.first + records[215].rate.first, 1.0);
  for (std::uint64_t n : {38, 81, 94, 168, 178, 179, 43, 46, 57, 85}) {
    EXPECT_GE(records[n - 1].rate.first, 0.0) << n;
  }
  // Every record but the H2O photolysis entry names its reaction and its source.
  for (std::uint64_t n = 1; n <= 264; ++n) {
    // Reaction 15 is skipped because its line ends after the number and has no label.
    if (n == 15) continue;
    const auto& line = records[n - 1].line;
    EXPECT_NE(label_half(line, 36), "        ") << line;
    // The line runs past column 52, beyond the label halves that end at column 51.
    EXPECT_GT(line.size(), 52u) << line;
  }
}
