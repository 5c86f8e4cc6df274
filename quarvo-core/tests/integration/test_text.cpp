/*
 * Tests the fixed-width line writers and the interval search `hunt`. For labels, integers and
 * doubles, the tests check field widths, how many fields fit on a line, where lines break, that
 * empty lists print nothing, and that a stream error does not stop the writing. `hunt` takes a
 * starting guess in `jlo` and overwrites it with the interval index, for ascending, descending,
 * empty and one-entry tables.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quarvo/integration/text.hpp"

using namespace quarvo;

namespace {

// `getline` drops each newline, so a text ending in '\n' yields no trailing empty line, and the
// tests can compare whole lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// Nine labels give a 64-character first line, eight fields of eight, then "NINTH" padded alone on
// a second line. "TWELVE_CHARS" is cut to "TWELVE_C" and the empty label becomes eight spaces.
TEST(FixedLines, A8CutsAndPadsEightToALine) {
  std::vector<std::string> labels{"ABC", "TWELVE_CHARS", "", "4", "5", "6", "7", "8", "NINTH"};
  std::ostringstream out;
  write_a8_line(out, labels);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 64u);
  EXPECT_EQ(lines[0].substr(0, 24), "ABC     TWELVE_C        ");
  EXPECT_EQ(lines[1], "NINTH   ");
  EXPECT_EQ(out.str().back(), '\n');
}

// Sixteen five-wide fields make the 80-character first line. The seventeenth value, 123456, needs
// six characters and is expected whole on its own line rather than cut.
TEST(FixedLines, I5RightAlignsSixteenToALineAndGrows) {
  std::vector<std::int32_t> values(17, 1);
  values[0] = -1234;
  values[16] = 123456;
  std::ostringstream out;
  write_i5_line(out, values);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 80u);
  EXPECT_EQ(lines[0].substr(0, 10), "-1234    1");
  EXPECT_EQ(lines[1], "123456");
}

// Empty lists must not even print a newline. 1e-300 has a three-digit exponent and takes eleven
// characters, so the pair prints as "-2.500E+00 1.000E-300".
TEST(FixedLines, E10p3LinesAndEmptyLists) {
  std::ostringstream out;
  write_e10p3_line(out, std::vector<double>{});
  write_i5_line(out, std::vector<std::int32_t>{});
  write_a8_line(out, std::vector<std::string>{});
  EXPECT_EQ(out.str(), "");
  write_e10p3_line(out, std::vector<double>(8, 1.0));
  write_e10p3_line(out, std::vector<double>{-2.5, 1e-300});
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += " 1.000E+00";
  EXPECT_EQ(out.str(), eight + "\n-2.500E+00 1.000E-300\n");
}

// The stream starts with badbit set, yet both fields and the newline are expected in its buffer.
// The writer must therefore not stop at the stream's error state.
TEST(FixedLines, WriteFailuresAreIgnoredAndEveryItemAttempted) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  write_i5_line(out, std::vector<std::int32_t>{1, 2});
  EXPECT_EQ(out.str(), "    1    2\n");
}

// Results run from 0 to n: 0 means below the first entry and n means past the last. In the
// ascending table {1..5}, x=2.5 gives 2 because it lies between the second and third entries. In
// the descending table the same x gives 3.
TEST(Hunt, AscendingDescendingAndDegenerateTables) {
  const std::vector<double> up{1, 2, 3, 4, 5};
  const std::vector<double> down{5, 4, 3, 2, 1};
  struct Case {
    const std::vector<double>* table;
    double x;
    std::size_t guess;
    std::size_t expect;
  };
  const Case cases[] = {
      // 2.5 lies in interval 2 whatever the guess, including guesses outside the table.
      {&up, 2.5, 0, 2},
      {&up, 2.5, 1, 2},
      {&up, 2.5, 2, 2},
      {&up, 2.5, 4, 2},
      {&up, 2.5, 5, 2},
      {&up, 2.5, 99, 2},
      {&up, 0.5, 0, 0},
      {&up, 0.5, 3, 0},
      {&up, 0.5, 1, 0},
      {&up, 7.0, 0, 5},
      {&up, 7.0, 1, 5},
      {&up, 5.0, 5, 5},
      // A value on an entry: the bisection stops below it, the hunt on it.
      {&up, 3.0, 0, 2},
      {&up, 3.0, 3, 3},
      {&down, 2.5, 0, 3},
      {&down, 2.5, 1, 3},
      {&down, 2.5, 5, 3},
      {&down, 9.0, 0, 0},
      {&down, 9.0, 4, 0},
      {&down, 0.0, 0, 5},
      {&down, 0.0, 2, 5},
      // A guess of 2^32 + 2 is the guess 2 taken as a 32-bit value.
      {&up, 2.5, (std::size_t{1} << 32) + 2, 2},
  };
  // `jlo` is both input and output: it holds the guess before the call and the found interval
  // after it.
  for (const auto& c : cases) {
    std::size_t jlo = c.guess;
    hunt(*c.table, jlo, c.x);
    EXPECT_EQ(jlo, c.expect) << "x=" << c.x << " guess=" << c.guess << " first=" << c.table->front();
  }

  // An empty table leaves the guess untouched.
  std::size_t jlo = 7;
  hunt(std::vector<double>{}, jlo, 1.0);
  EXPECT_EQ(jlo, 7u);
  // A one-entry table has equal first and last entries and is searched as descending.
  const std::vector<double> one{2.0};
  // Here x=1.0 lies below the single entry and gives 1, while 3.0 lies above it and gives 0. This
  // is the reverse of an ascending table.
  for (auto [x, expect] : {std::pair{1.0, std::size_t{1}}, std::pair{3.0, std::size_t{0}}}) {
    for (std::size_t guess : {0u, 1u, 2u}) {
      jlo = guess;
      hunt(one, jlo, x);
      EXPECT_EQ(jlo, expect) << x << " " << guess;
    }
  }
}
