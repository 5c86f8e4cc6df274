#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarvo/format.hpp"

using namespace quarvo;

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
  for (const auto& c : cases) EXPECT_EQ(format_plain(c.v), c.text) << c.text;
}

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

TEST(Format, FixedFormRoundsToItsDecimals) {
  struct Case { double v; int prec; const char* text; };
  const Case cases[] = {
      {25.0, 3, "25.000"}, {30.1234567, 3, "30.123"}, {-0.0625, 3, "-0.062"},
      {0.0, 3, "0.000"},   {1e21, 1, "1000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.prec), c.text) << c.text;
  EXPECT_EQ(fmt("box {} at {:.3} km", 1, 25.0), "box 1 at 25.000 km");
}

TEST(Format, TemplateFillsPlaceholdersInOrder) {
  EXPECT_EQ(fmt("got {} of {} ({:.6e})", 44, std::size_t{52}, 0.5), "got 44 of 52 (5.000000e-1)");
  EXPECT_EQ(fmt("label '{}' at {}", "P:US STD", -1.5), "label 'P:US STD' at -1.5");
  EXPECT_EQ(fmt("{{literal}} {}", 1), "{literal} 1");
}
