// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "quarvo/parse.hpp"

using namespace quarvo;

TEST(Parse, NumberSyntax) {
  struct Case { const char* text; bool ok; double value; };
  const Case cases[] = {
      {"5.", true, 5.0},         {".5", true, 0.5},          {"-2.5", true, -2.5},
      {"+3", true, 3.0},         {"1.0E-05", true, 1e-5},    {"6375.E5", true, 6.375e8},
      {"1e+2", true, 100.0},     {"1.0D-05", false, 0},      {".", false, 0},
      {"", false, 0},            {"1e", false, 0},           {"1 2", false, 0},
      {"+-1", false, 0},         {"0x10", false, 0},         {"1e400", true, INFINITY},
      {"-1e400", true, -INFINITY}, {"1e-400", true, 0.0},    {"INF", true, INFINITY},
      {"-Infinity", true, -INFINITY},
      // Correct rounding down to the subnormals and up to the largest double.
      {"4.9e-324", true, 4.9406564584124654e-324},
      {"2.4703282292062328e-324", true, 4.9406564584124654e-324},
      {"2.4703282292062327e-324", true, 0.0},
      {"2.2250738585072011e-308", true, 2.2250738585072009e-308},
      {"1.7976931348623158e308", true, 1.7976931348623157e308},
      {"1.7976931348623159e308", true, INFINITY},
      {"1e99999999999999999999", true, INFINITY},
      {"0e99999999999999999999", true, 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse_f64(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
  auto nan = parse_f64("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_FALSE(parse_f64("nan(1)").has_value());
  // A sign is kept on zeros and NaN alike.
  EXPECT_TRUE(std::signbit(*parse_f64("-nan")));
  EXPECT_FALSE(std::signbit(*parse_f64("+NaN")));
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
}

TEST(Parse, NextLineStripsLineEnds) {
  auto r = LineReader::over_bytes("abc\r\r\nlast");
  EXPECT_EQ(*next_line(r), "abc");
  EXPECT_EQ(*next_line(r), "last");
  EXPECT_EQ(*next_line(r), "");
  EXPECT_EQ(*next_line(r), "");
  auto empty = LineReader::over_bytes("\nx\n");
  EXPECT_EQ(*next_line(empty), "");
  EXPECT_EQ(*next_line(empty), "x");
}

// Text that is not UTF-8 is an input error naming the deck, the line and the
// first byte that begins no valid character; the raw read takes any bytes.
TEST(Parse, InvalidUtf8IsAnInputErrorNamingItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"ok\n\xff\xfe bad\n", "deck.x: line 2 is not valid UTF-8 text (byte 0xFF in column 1)"},
      // A Latin-1 micro sign after a UTF-8 one.
      {"ok\nok\n\xc2\xb5m and \xb5m\n", "deck.x: line 3 is not valid UTF-8 text (byte 0xB5 in column 9)"},
      // A character cut at the end of the input, and a surrogate.
      {"ok\n\xe2\x82", "deck.x: line 2 is not valid UTF-8 text (byte 0xE2 in column 1)"},
      {"ok \xed\xa0\x80\n", "deck.x: line 1 is not valid UTF-8 text (byte 0xED in column 4)"},
  };
  for (const auto& [bytes, message] : cases) {
    auto r = LineReader::over_bytes(bytes);
    r.set_name("deck.x");
    Result<std::string> line;
    while ((line = next_line(r)) && !line->empty()) {
    }
    ASSERT_FALSE(line.has_value()) << message;
    EXPECT_EQ(line.error().message, message);
  }
  auto unnamed = LineReader::over_bytes("\xff\n");
  EXPECT_EQ(next_line(unnamed).error().message, "input: line 1 is not valid UTF-8 text (byte 0xFF in column 1)");
  auto raw = LineReader::over_bytes("\xff\n");
  std::string line;
  EXPECT_TRUE(*raw.read_raw_line(line));
  EXPECT_EQ(line, "\xff\n");
}

// UTF-8 as RFC 3629 defines it: the valid sequences at the edges of each
// length, and the first byte that begins no valid character in the rest,
// which for a cut sequence is its lead, not the byte that cuts it. Each case
// is checked alone and after two ASCII bytes (its offset 2 further).
TEST(Parse, Utf8SequencesAsRfc3629DefinesThem) {
  constexpr std::size_t kValid = std::string_view::npos;
  struct Case { std::string_view bytes; std::size_t first_invalid; const char* what; };
  constexpr Case cases[] = {
      {"",                              kValid, "empty text"},
      {"\x7F",                          kValid, "U+007F, the last byte of one"},
      {"\xC2\x80",                      kValid, "U+0080, the first of two bytes"},
      {"\xDF\xBF",                      kValid, "U+07FF, the last of two bytes"},
      {"\xE0\xA0\x80",                  kValid, "U+0800, the first of three bytes"},
      {"\xED\x9F\xBF",                  kValid, "U+D7FF, below the surrogates"},
      {"\xEE\x80\x80",                  kValid, "U+E000, above the surrogates"},
      {"\xEF\xBF\xBF",                  kValid, "U+FFFF, the last of three bytes"},
      {"\xF0\x90\x80\x80",              kValid, "U+10000, the first of four bytes"},
      {"\xF4\x8F\xBF\xBF",              kValid, "U+10FFFF, the last of all"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", kValid, "one of each length in a row"},
      // Overlong forms: the lead C0 and C1 begins none; E0 and F0 take no
      // second byte below A0 and 90.
      {"\xC0\x80",                      0, "overlong U+0000 in two bytes (lead C0)"},
      {"\xC1\xBF",                      0, "overlong U+007F in two bytes (lead C1)"},
      {"\xE0\x80\x80",                  0, "overlong U+0000 in three bytes"},
      {"\xE0\x9F\xBF",                  0, "overlong U+07FF in three bytes"},
      {"\xF0\x80\x80\x80",              0, "overlong U+0000 in four bytes"},
      {"\xF0\x8F\xBF\xBF",              0, "overlong U+FFFF in four bytes"},
      // Beyond U+10FFFF, and leads that begin no sequence at all.
      {"\xF4\x90\x80\x80",              0, "U+110000"},
      {"\xF5\x80\x80\x80",              0, "lead F5"},
      {"\xF8\x88\x80\x80\x80",          0, "lead F8 (five bytes)"},
      {"\xFC\x84\x80\x80\x80\x80",      0, "lead FC (six bytes)"},
      {"\xFE",                          0, "byte FE"},
      {"\xFF",                          0, "byte FF"},
      // Surrogates, the first and the last.
      {"\xED\xA0\x80",                  0, "U+D800"},
      {"\xED\xBF\xBF",                  0, "U+DFFF"},
      // Lone continuation bytes, and one after a whole character.
      {"\x80",                          0, "continuation byte 80"},
      {"\xBF",                          0, "continuation byte BF"},
      {"\xC3\xA9\x80",                  2, "continuation byte after a character"},
      // Sequences cut by the end of the text: the lead is reported.
      {"\xC3",                          0, "two-byte lead at the end"},
      {"\xE2\x82",                      0, "three-byte sequence cut after two bytes"},
      {"\xF0\x9F\x98",                  0, "four-byte sequence cut after three bytes"},
      {"ok\xF0\x9F",                    2, "four-byte sequence cut after two bytes"},
      // Sequences cut by another lead or by ASCII: still the lead.
      {"\xE2\x82\xC3\xA9",              0, "three-byte sequence cut by a two-byte character"},
      {"\xF0\x9F\x98\xE2\x82\xAC",      0, "four-byte sequence cut by a three-byte character"},
      {"\xC3" "A",                      0, "two-byte lead cut by ASCII"},
      {"\xE2\x82" "A",                  0, "three-byte sequence cut by ASCII"},
      {"\xC3\xA9\xE2\xC3\xA9",          2, "cut sequence after a character"},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> expected =
        c.first_invalid == kValid ? std::nullopt : std::optional<std::size_t>(c.first_invalid);
    EXPECT_EQ(first_invalid_utf8(c.bytes), expected) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), !expected) << c.what;
    const std::string after_two = "ab" + std::string(c.bytes);
    EXPECT_EQ(first_invalid_utf8(after_two), expected ? std::optional<std::size_t>(*expected + 2) : std::nullopt)
        << c.what << " after two bytes";
  }
}

TEST(Parse, ReadF64ArraySpansLinesAndStopsEarly) {
  auto r = LineReader::over_bytes("1 2\nx\n3 4\nnext\n");
  auto v = read_f64_array(r, 3);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(*next_line(r), "next");  // the 4 was left unread with its line

  auto eof = LineReader::over_bytes("1 2\n");
  auto e = read_f64_array(eof, 3);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "unexpected EOF reading f64 array (got 2, need 3)");

  auto odd = LineReader::over_bytes("6375.E5 1.0D+00 7\n");
  EXPECT_EQ(*read_f64_array(odd, 2), (std::vector<double>{6.375e8, 7}));
  auto none = LineReader::over_bytes("");
  EXPECT_TRUE(read_f64_array(none, 0)->empty());
}

TEST(Parse, EField) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"  1.5-3  ", 0.0015}, {"-2.5", -2.5}, {".5+2", 50.0}, {"1.0E-05", 1e-5},
      {"", 0.0},             {"abc", 0.0},   {"1.0D-05", 0.0}, {"2+4", 2e4},
      {"   ", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_e_field(c.text), c.value) << c.text;
}

TEST(Parse, RateLineTakesFieldsOnlyWhenTheLineReachesThem) {
  //                    1234567890123456789012345678901234567890
  auto full = parse_rate_line("     1  12 1.5-11    -240.      comment");
  EXPECT_EQ(full.continuation_count, 1u);
  EXPECT_EQ(full.reaction, 12u);
  EXPECT_DOUBLE_EQ(full.first, 1.5e-11);
  EXPECT_DOUBLE_EQ(full.second, -240.0);

  auto twenty = parse_rate_line("       1231.0E-10   ");
  EXPECT_EQ(twenty.reaction, 123u);
  EXPECT_DOUBLE_EQ(twenty.first, 1e-10);
  EXPECT_EQ(twenty.second, 0.0);

  auto short25 = parse_rate_line("          1.0E+00  12345");
  EXPECT_EQ(short25.second, 0.0);

  auto five = parse_rate_line("RATES");
  EXPECT_EQ(five.continuation_count, 0u);
  EXPECT_EQ(five.reaction, 0u);
  EXPECT_EQ(five.first, 0.0);
  EXPECT_EQ(five.second, 0.0);

  auto negative = parse_rate_line("     -  -5");
  EXPECT_EQ(negative.continuation_count, 0u);
  EXPECT_EQ(negative.reaction, 0u);
}

TEST(Parse, FixedIntegerFields) {
  auto counts = parse_fixed_i32s("RATES-----  200  264", 10, 5, 14);
  ASSERT_EQ(counts.size(), 14u);
  EXPECT_EQ(counts[0], 200);
  EXPECT_EQ(counts[1], 264);
  for (std::size_t k = 2; k < 14; ++k) EXPECT_EQ(counts[k], 0);

  auto mixed = parse_fixed_i32s("XXXXXXXXXX   -7  1.5   +3   +-1    -", 10, 5, 6);
  EXPECT_EQ(mixed, (std::vector<std::int32_t>{-7, 0, 3, 0, 1, 0}));  // "   +-" is invalid, "1    " is 1, "-" alone invalid
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_i32("-2147483648"), -2147483647 - 1);
  // A field that the line ends inside is read as far as it goes.
  EXPECT_EQ(parse_fixed_i32s("XXXXXXXXXX   12", 10, 5, 2), (std::vector<std::int32_t>{12, 0}));
  EXPECT_EQ(parse_fixed_i32s("XXXXXXXXXX  4", 10, 5, 2), (std::vector<std::int32_t>{4, 0}));
}

TEST(Parse, FixedFloatFields) {
  auto v = parse_fixed_f64s_fw("XXXXXXXXXX  0.0  0.0 0.0");
  ASSERT_EQ(v.size(), 14u);
  for (double x : v) EXPECT_EQ(x, 0.0);
  auto w = parse_fixed_f64s_fw("BOXDO-----   12  1.5 -3.   ab");
  EXPECT_EQ(w[0], 12.0);
  EXPECT_EQ(w[1], 1.5);
  EXPECT_EQ(w[2], -3.0);
  EXPECT_EQ(w[3], 0.0);
}

TEST(Parse, FieldCuttingAMultiByteCharacterIsBlank) {
  // "é" is two bytes; the field boundary at byte 11 falls inside it.
  auto v = parse_fixed_f64s_fw("XXXXXXXXX\xc3\xa9" "2.5  3.0");
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 3.0);
  EXPECT_EQ(trim("\u3000 x\u00a0\t"), "x");
  EXPECT_EQ(parse_f64s("1\u20032 y 3"), (std::vector<double>{1, 2, 3}));
  // Text that is not valid UTF-8 is walked safely; a stray byte is no white space.
  EXPECT_EQ(trim("\xc9"), "\xc9");
  EXPECT_EQ(trim(" x\x89"), "x\x89");
  EXPECT_EQ(trim("x \x89"), "x \x89");
  EXPECT_EQ(split_whitespace("a \xe3\x80"), (std::vector<std::string_view>{"a", "\xe3\x80"}));
}

TEST(Parse, FortranLogicals) {
  EXPECT_EQ(parse_fortran_logicals(" T f f T T"), (std::array<bool, 5>{true, false, false, true, true}));
  EXPECT_EQ(parse_fortran_logicals(".true. .t."), (std::array<bool, 5>{true, true, false, false, false}));
  EXPECT_EQ(parse_fortran_logicals("F .FALSE. TRUE Y 1 T"), (std::array<bool, 5>{}));
}

TEST(Parse, BoxValuesOverTwoLines) {
  std::array<double, 25> values{};
  auto r = LineReader::over_bytes(
      "BOXDO-----    1    2    3    4    5    6    7    8    9   10   11   12   13   14\n"
      "BOXDO-----   15   16   17   18   19   20   21   22   23   24   25   26\n");
  ASSERT_TRUE(read_boxf_multiline(r, values, 25).has_value());
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(values[i], static_cast<double>(i + 1));

  std::array<double, 25> short_values{};
  short_values.fill(9.0);
  auto eof = LineReader::over_bytes("BOXDO-----    1\n");
  ASSERT_TRUE(read_boxf_multiline(eof, short_values, 20).has_value());
  EXPECT_EQ(short_values[0], 1.0);
  EXPECT_EQ(short_values[19], 0.0);  // past the end of the input
  EXPECT_EQ(short_values[20], 9.0);  // beyond the count

  // The array holds 25 values: a larger count is a broken invariant.
  auto more = LineReader::over_bytes("");
  EXPECT_THROW((void)read_boxf_multiline(more, values, 26), InternalFailure);
}

// Long tokens are correctly rounded, whatever their digit count and exponent:
// the result matches strtod (0, subnormal, normal or infinity).
TEST(Parse, LongTokensRoundCorrectly) {
  const std::string zeros(100001, '0');
  const std::string tokens[] = {
      "1" + zeros + "e-100500",       "0." + zeros + "1e+100500",  "1" + zeros + "e-100300",
      "0." + zeros + "1e+100300",     "1" + zeros + "e-100330",    "0." + zeros + "1e100310",
      "0." + zeros + "5e-100222",     "2" + zeros + "e-100325",    "-1" + zeros + "e-100500",
      "1" + zeros + "e-99999999999999999999999",                   "0." + zeros + "1e+99999999999999999999999",
      "2.4703282292062327" + zeros + "1e-324",                     "1.7976931348623158" + zeros + "e308",
      "0.000" + zeros + "e0",                                      "1e" + zeros + "1"};
  for (const std::string& t : tokens) {
    auto v = parse_f64(t);
    ASSERT_TRUE(v.has_value()) << t.substr(0, 20);
    const double want = std::strtod(t.c_str(), nullptr);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(want))
        << t.substr(0, 20) << "... gives " << *v << ", strtod " << want;
  }
}

TEST(Parse, LinesAreCappedAtOneMebibyte) {
  const std::string fits(LineReader::max_line_bytes - 1, 'x');
  const std::string deck = "a\n" + fits + "\n" + fits + "xy\n";
  auto reader = LineReader::over_bytes(deck);
  reader.set_name("deck");
  EXPECT_EQ(*next_line(reader), "a");
  EXPECT_EQ(next_line(reader)->size(), fits.size());
  auto too_long = next_line(reader);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "deck: line 3 is longer than 1048576 bytes");
}

TEST(Parse, LossyUtf8ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  constexpr Case cases[] = {
      {"/data/decks", "/data/decks"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},          // a cut sequence is one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong lead bytes stand alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}
