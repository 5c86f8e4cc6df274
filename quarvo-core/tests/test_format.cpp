// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarvo/format.hpp"
#include "support.hpp"

using namespace quarvo;

// Plain form writes the shortest digits that read back to the same double and never uses an
// exponent, so 1e-20 is spelled out with nineteen zeros after the point and 0.1 + 0.2 needs all
// seventeen of its significant digits; NaN and the infinities are words, and -0.0 keeps its sign.
TEST(Format, PlainIsShortestRoundTripWithoutExponent) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0.5, "0.5"},           {1.0, "1"},
      {-2.5, "-2.5"},         {0.0, "0"},
      {-0.0, "-0"},           {1e-20, "0.00000000000000000001"},
      {1.5e21, "1500000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Each failure is tagged with the expected text, so the output names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(format_plain(c.v), c.text) << c.text;
}

// The precision counts the digits after the point, and the exponent is a bare integer: 12345 at
// precision 6 gives 1.234500e4, with no "e+04".
TEST(Format, ExponentFormHasNoPlusSignNorPadding) {
  struct Case { double v; int prec; const char* text; };
  const Case cases[] = {
      {0.5, 6, "5.000000e-1"},    {12345.0, 6, "1.234500e4"},
      {1.0, 6, "1.000000e0"},     {-3.25e-12, 3, "-3.250e-12"},
      {0.0, 6, "0.000000e0"},     {1e100, 2, "1.00e100"},
      {std::numeric_limits<double>::quiet_NaN(), 6, "NaN"},
      {std::numeric_limits<double>::infinity(), 6, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_exp(c.v, c.prec), c.text) << c.text;
}

// A value refused against a bound takes the digits that tell it from the bound,
// and only those.
TEST(Format, ExponentFormApartFromItsBound) {
  struct Case { double v, bound; const char* text; };
  // below and above are the doubles just either side of 1e-11; at precision 3 all three would
  // print as 1.000e-11, so the two neighbours must take the sixteen or seventeen digits that
  // separate them from the bound.
  const double below = std::nextafter(1e-11, 0.0), above = std::nextafter(1e-11, 1.0);
  const Case cases[] = {
      {below, 1e-11, "9.999999999999998e-12"},
      {above, 1e-11, "1.0000000000000001e-11"},
      {1e-11, 1e-11, "1.000e-11"},
      {9.9996e-12, 1e-11, "9.9996e-12"},
      {9.99e-12, 1e-11, "9.990e-12"},
      {0.0, 1e-11, "0.000e0"},
      {std::nextafter(1e-20, 0.0), 1e-20, "9.999999999999998e-21"},
      {std::numeric_limits<double>::quiet_NaN(), 1e-11, "NaN"},
  };
  // 9.9996e-12 would round to 1.000e-11 at three digits and so becomes 9.9996e-12, while 9.99e-12
  // already differs at three digits and keeps the plain 9.990e-12.
  for (const auto& c : cases) EXPECT_EQ(format_exp_apart(c.v, c.bound, 3), c.text) << c.text;
}

// The range includes 0.001 and stops below 1e7: 9999999 stays plain, 1e7 and 9.99e-4 switch to the
// exponent form.
TEST(Format, ShortFormIsPlainBetweenAThousandthAndTenMillion) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0.0, "0"}, {0.001, "0.001"}, {6.3e5, "630000"}, {9999999.0, "9999999"}, {-2.5, "-2.5"},
      {1e7, "1e7"}, {1e-13, "1e-13"}, {9.99e-4, "9.99e-4"}, {1e300, "1e300"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_short(c.v), c.text) << c.text;
}

TEST(Format, FixedFormRoundsToItsDecimals) {
  struct Case { double v; int prec; const char* text; };
  // -0.0625 at three decimals gives -0.062, and 1e21 is written out in full rather than falling
  // back to an exponent.
  const Case cases[] = {
      {25.0, 3, "25.000"}, {30.1234567, 3, "30.123"}, {-0.0625, 3, "-0.062"},
      {0.0, 3, "0.000"},   {1e21, 1, "1000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.prec), c.text) << c.text;
  // A {:.N} placeholder with a double takes the fixed form with N decimals.
  EXPECT_EQ(fmt("box {} at {:.3} km", 1, 25.0), "box 1 at 25.000 km");
}

TEST(Format, TemplateFillsPlaceholdersInOrder) {
  EXPECT_EQ(fmt("got {} of {} ({:.6e})", 44, std::size_t{52}, 0.5), "got 44 of 52 (5.000000e-1)");
  EXPECT_EQ(fmt("label '{}' at {}", "P:US STD", -1.5), "label 'P:US STD' at -1.5");
  // A doubled brace is a literal brace and takes no argument.
  EXPECT_EQ(fmt("{{literal}} {}", 1), "{literal} 1");
}

TEST(Format, WidthsAlignmentAndPositions) {
  // Numbers align right and strings left by default; a leading 0 in the width pads after the sign,
  // so -42 in width 5 becomes -0042.
  EXPECT_EQ(fmt("[{:3}][{:5}][{:<4}][{:>4}][{:05}][{:05}]", 7, "ab", 12, "ab", 42, -42),
            "[  7][ab   ][12  ][  ab][00042][-0042]");
  // 0.0005 at three decimals becomes 0.001, 0.25 at one decimal becomes 0.2, and -0.0 keeps its
  // minus sign.
  EXPECT_EQ(fmt("[{:5.2}][{:6.2}][{:.3}][{:8.3}][{:.1}][{:.2}]", 12.345, -3.0, 0.0005, 1.0, 0.25, -0.0),
            "[12.35][ -3.00][0.001][   1.000][0.2][-0.00]");
  EXPECT_EQ(fmt("[{:9.2E}][{:11.4E}][{:.2E}][{:.3e}][{:4}]", 1.234e17, 4.56e-5, 0.0, 3e-5, 2.5),
            "[  1.23E17][  4.5600E-5][0.00E0][3.000e-5][ 2.5]");
  // {N} repeats argument N without moving the implicit counter; nothing is cut.
  EXPECT_EQ(fmt(" {}{0}{0}{:3}|{:2}", "XX", 5, 12345), " XXXXXX  5|12345");
  // A precision given with an integer argument is refused as a failure that names the whole spec.
  EXPECT_EQ(quarvo::testing::failure_message([] { (void)fmt("{:5.2}", 3); }), "format: unsupported spec {:5.2}");
}

// The field is ten characters wide: a sign or blank, one digit, three decimals and E with a signed
// two-digit exponent. A three-digit exponent widens it to eleven, and NaN or an infinity fills it
// with ten stars.
TEST(Format, E10p3FieldRoundsTiesToEvenAndGrowsForThreeDigitExponents) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {1234.5, " 1.234E+03"},          {-0.00012345, "-1.234E-04"},
      {1.0, " 1.000E+00"},             {1e-300, " 1.000E-300"},
      {inf, "**********"},             {-inf, "**********"},
      {std::numeric_limits<double>::quiet_NaN(), "**********"},
      {-0.0, " 0.000E+00"},            {0.0, " 0.000E+00"},
      {9.9995, " 9.999E+00"},          {9.99951, " 1.000E+01"},
      {std::numeric_limits<double>::denorm_min(), " 4.941E-324"},
      {1e100, " 1.000E+100"},          {-1e-5, "-1.000E-05"},
      {1.0625, " 1.062E+00"},          {-9.87654e21, "-9.877E+21"},
  };
  // 9.9995 stays at 9.999, while 9.99951 carries over to 1.000E+01 and shifts the exponent; -0.0
  // prints with a blank, not a minus.
  for (const auto& c : cases) EXPECT_EQ(fmt_e10p3(c.v), c.text) << c.text;
}
