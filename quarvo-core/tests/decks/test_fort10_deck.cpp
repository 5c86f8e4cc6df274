// The built-in spectral deck fort10_vok06.x: its fixed lines, its layout and
// the physical sense of its tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;

namespace {

// Number of O2 band bins with sub-interval rows; the ODF fraction block, the J(NO) block and each
// O2 temperature group each hold one row per bin.
constexpr std::size_t kSr = 15;
// At 8 numbers a line, 78 numbers need ceil(78 / 8) = 10 lines and 77 still need 10, with the last
// line short.
constexpr std::size_t kDataLines = 10;  // 77 or 78 numbers, 8 a line

// Searches the built-in decks for an exact name match and returns an empty view when none matches,
// so a missing deck shows up as an empty deck, not as an error.
std::string_view builtin_deck(std::string_view name) {
  for (const auto& deck : builtin_decks())
    if (deck.name == name) return deck.bytes;
  return {};
}

// getline drops the final newline without adding an empty line, so the count is the number of
// newline-terminated lines, which SetUp requires to be 1613.
std::vector<std::string> deck_lines() {
  std::vector<std::string> lines;
  std::istringstream in{std::string(builtin_deck("fort10_vok06.x"))};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads each line up to its first token that is not a number, so trailing labels such as SR(10,0)
// end a row; lines.at throws if the range runs past the end.
std::vector<double> numbers(const std::vector<std::string>& lines, std::size_t first, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = first; i < first + count; ++i) {
    std::istringstream in(lines.at(i));
    for (double v; in >> v;) out.push_back(v);
  }
  return out;
}

// The deck's fixed layout: line numbers (0-based) of its records.
constexpr std::size_t kEdges = 4, kFlux = 15, kOdfRows = 26, kNoRows = 43, kO2 = 58;
// 1 + 10 + 1 + 15 = 27 lines for each O2 temperature.
constexpr std::size_t kO2Group = 1 + kDataLines + 1 + kSr;  // header, bins, caption, SR rows
constexpr std::size_t kO3 = kO2 + 3 * kO2Group;
constexpr std::size_t kTable = 1 + kDataLines;  // header and its bins
// Three 11-line ozone tables put the O(1D) yields at 139 + 33 = 172.
constexpr std::size_t kO1d = kO3 + 3 * kTable;
// Three 11-line yield tables later, the pair tables start at 205.
constexpr std::size_t kPairs = kO1d + 3 * kTable;
// 56 pairs with two 11-line tables each: 205 + 1232 = 1437; the 16 iodine tables then end at 1437
// + 176 = 1613.
constexpr std::size_t kIodine = kPairs + 2 * (40 + 16) * kTable;

class Fort10Deck : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test indexes lines with the layout
  // constants unless the deck has exactly the length they add up to.
  void SetUp() override {
    lines = deck_lines();
    ASSERT_EQ(lines.size(), 1613u);
  }
  // Reads the 10 lines after the given header line.
  std::vector<double> table(std::size_t header) const { return numbers(lines, header + 1, kDataLines); }
  std::vector<std::string> lines;
};

}  // namespace

TEST_F(Fort10Deck, HoldsTheFixedLinesInPlace) {
  EXPECT_EQ(lines[1], "NW--QQQQQQ   48   77    1   77    0   15    6");
  EXPECT_EQ(lines[2], "    0.2000       0.0 QMI1M/QMIWVL ISOTROP SCATTER = AA*QMI1M*(1000/WVL)**QMIWVL");
  EXPECT_EQ(lines[kOdfRows], " 0.0547863 0.0549802 0.1311977 0.2819387 0.2434664 0.2336307  6  (14,0)1774-1783");
  EXPECT_EQ(lines[kNoRows + 4], " 4.158E-03 3.400E-02 6.000E-02 2.000E-01 2.600E-01 3.580E-01 8.800E-02  SR(10,0)");
  EXPECT_EQ(lines[kPairs], "H2CO-HCO+H     JPL00 223.");
  EXPECT_EQ(lines[kIodine], "J(IO) LEGACY-EST    250.");
  // The final newline makes the last table line complete, and getline adds no empty line after it.
  EXPECT_EQ(builtin_deck("fort10_vok06.x").back(), '\n');
}

TEST_F(Fort10Deck, HeadersSitWhereTheLayoutPutsThem) {
  // Each table is followed directly by the next header; data lines hold 8 numbers.
  const std::vector<std::size_t> o2{kO2, kO2 + kO2Group, kO2 + 2 * kO2Group};
  const double o2_temps[] = {180.0, 260.0, 300.0};
  // The temperature sits in the five characters from offset 20 of each group header.
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(std::stod(lines[o2[t]].substr(20, 5)), o2_temps[t]) << lines[o2[t]];
  // 2 * 56 + 16 = 128 tables: 112 pair tables, then the 16 iodine ones.
  for (std::size_t p = 0; p < 2 * 56 + 16; ++p) {
    const auto& h = lines[kPairs + p * kTable];
    // Fatal, so substr(20) below never runs on a header shorter than its offset.
    ASSERT_GE(h.size(), 24u) << "line " << kPairs + p * kTable;
    EXPECT_NE(h.substr(20).find('.'), std::string::npos) << h;
    // Exactly kBins numbers below each header show that no table runs short or into the next
    // header.
    EXPECT_EQ(numbers(lines, kPairs + p * kTable + 1, kDataLines).size(), kBins) << h;
  }
  const char* iodine[] = {"J(IO)", "J(HOI)", "J(IONO2)", "J(OIO)", "J(I2)", "J(I2O2)", "J(I2O3)", "J(I2O4)"};
  // rfind(prefix, 0) == 0 is a prefix test, and the trailing space keeps J(I2) from matching
  // J(I2O2) or J(I2O3).
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t t = 0; t < 2; ++t)
      EXPECT_EQ(lines[kIodine + (2 * i + t) * kTable].rfind(std::string(iodine[i]) + " ", 0), 0u) << i;
}

TEST_F(Fort10Deck, PairLabelsInJValueOrder) {
  // J-values 4 .. 43 by position, then the 16 pairs that no J-value uses.
  static constexpr const char* kLabels[40 + 16] = {
      "H2CO-HCO+H", "H2CO-H2+CO", "H2O2",    "CH3OOH",   "NO2",     "NO3->NO2+O", "NO3->NO+O2", "N2O5",
      "HNO2",       "HNO3",       "HNO4",    "ClONO2",   "Cl2",     "HOCl",       "OClO",       "Cl2O2",
      "ClO",        "BrO",        "BrNO3",   "HOBr",     "N2O",     "CFCl3",      "CF2Cl2",     "CFC113",
      "CFC114",     "CFC115",     "CCl4",    "CH3Cl",    "CH3CCl3", "CH3Br",      "CF2ClBr",    "CF3Br",
      "HALON2402",  "CHClF2",     "HCFC123", "HCFC141b", "CHBr3",   "CH3I",       "CF3I",       "OCS",
      "Acet=RO",    "Acet=C+",    "HCOCHO",  "MeCOCHO",  "EtCOMe",  "MeNO3",      "PAN",        "MACR1",
      "MACR2",      "MVK1",       "MVK2",    "MVK3",     "GLYC",    "RCHO",       "MeCHO_a",    "MeCHO_b"};
  // Pair p owns tables 2p and 2p + 1 from kPairs; for NO2, p = 4, the headers are at 205 + 88 =
  // 293 and 205 + 99 = 304.
  for (std::size_t p = 0; p < 40 + 16; ++p)
    for (std::size_t t = 0; t < 2; ++t) {
      const auto& h = lines[kPairs + (2 * p + t) * kTable];
      EXPECT_EQ(h.rfind(std::string(kLabels[p]) + " ", 0), 0u) << "pair " << p << ": " << h;
    }
}

TEST_F(Fort10Deck, BinEdgesRunFrom177_49To850) {
  // The edge lines hold kBins + 1 = 78 numbers, one more than the bins.
  auto edges = numbers(lines, kEdges, kDataLines);
  ASSERT_EQ(edges.size(), kBins + 1);
  // Exact comparison holds because the text and the literal are the same decimal, which parses to
  // the same double.
  EXPECT_EQ(edges.front(), 177.49);
  EXPECT_EQ(edges.back(), 850.0);
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end(), std::less_equal<>())) << "edges must increase";
}

TEST_F(Fort10Deck, OdfFractionsOfEachSrBinSumToOne) {
  // Used sub-intervals per SR bin; past each count the fields must read 0.
  const unsigned counts[kSr] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 4, 3};
  for (std::size_t s = 0; s < kSr; ++s) {
    const auto& row = lines[kOdfRows + s];
    double sum = 0.0;
    for (std::size_t k = 0; k < 6; ++k) {
      // Six fixed 10-character fields, with the used count after column 60.
      double q = std::stod(row.substr(10 * k, 10));
      if (k < counts[s]) EXPECT_GT(q, 0.0) << row;
      else EXPECT_EQ(q, 0.0) << row;
      sum += q;
    }
    // For the (14,0) row: 0.0547863 + 0.0549802 + 0.1311977 + 0.2819387 + 0.2434664 + 0.2336307 =
    // 1.0000000.
    EXPECT_NEAR(sum, 1.0, 1e-7) << row;
    // stoul skips the blanks after the sixth field and stops at the label.
    EXPECT_EQ(std::stoul(row.substr(60)), counts[s]) << row;
  }
}

TEST_F(Fort10Deck, SolarFluxAndAbsorbersArePositiveWhereTheyMustBe) {
  auto flux = numbers(lines, kFlux, kDataLines);
  ASSERT_EQ(flux.size(), kBins);
  for (double f : flux) EXPECT_GT(f, 1e10);
  // Flux per bin: about 1e11 photons cm-2 s-1 in the first SR bin, 1e16 in the visible.
  EXPECT_LT(flux.front(), 1e12);
  EXPECT_GT(flux.back(), 1e16);

  for (std::size_t t = 0; t < 3; ++t) {
    const std::size_t g = kO2 + t * kO2Group;
    auto o2 = table(g);
    for (std::size_t b = 0; b < kSr + 1; ++b) EXPECT_GT(o2[b], 0.0) << "O2 bin " << b;
    for (std::size_t s = 0; s < kSr; ++s) {
      // A group's SR rows follow its header, its 10 bin lines and one caption line, so row s is at
      // g + 11 + 1 + s.
      auto odf = numbers(lines, g + kTable + 1 + s, 1);
      ASSERT_EQ(odf.size(), 6u);
      // The used count comes from the ODF fraction row of the same bin, so unused trailing
      // sub-intervals are not checked.
      const auto used = static_cast<std::size_t>(std::stoul(lines[kOdfRows + s].substr(60)));
      for (std::size_t k = 0; k < used; ++k) EXPECT_GT(odf[k], 0.0) << "SR " << s << " sub " << k;
      // Sub-intervals run from the strongest absorption to the weakest.
      EXPECT_TRUE(std::is_sorted(odf.begin(), odf.begin() + used, std::greater<>())) << "SR " << s;
    }
    auto o3 = table(kO3 + t * kTable);
    for (double v : o3) EXPECT_GT(v, 0.0);
    auto yield = table(kO1d + t * kTable);
    for (double v : yield) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
    // Index 20 is the 21st bin; its yield must be 0.9 at each of the three temperatures.
    EXPECT_NEAR(yield[20], 0.9, 1e-9);  // Hartley band
  }
  // Every cross-section table is non-negative and absorbs somewhere.
  for (std::size_t p = 0; p < 2 * 56 + 16; ++p) {
    // Covers the 16 iodine tables and the pairs no J-value uses, as well as the 80 used pair
    // tables.
    auto xs = table(kPairs + p * kTable);
    EXPECT_TRUE(std::all_of(xs.begin(), xs.end(), [](double v) { return v >= 0.0; })) << lines[kPairs + p * kTable];
    EXPECT_GT(*std::max_element(xs.begin(), xs.end()), 1e-22) << lines[kPairs + p * kTable];
  }
}

TEST_F(Fort10Deck, JNoUsesOnlyTheBandsWithNoAbsorption) {
  for (std::size_t s = 0; s < kSr; ++s) {
    // The band strength comes first, then six values; the SR label ends the parse at seven.
    auto row = numbers(lines, kNoRows + s, 1);
    ASSERT_EQ(row.size(), 7u) << lines[kNoRows + s];
    // On row 4: 0.034 + 0.06 + 0.2 + 0.26 + 0.358 + 0.088 = 1.000.
    if (row[0] > 0.0) EXPECT_NEAR(std::accumulate(row.begin() + 1, row.end(), 0.0), 1.0, 1e-9);
    else EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](double v) { return v == 0.0; }));
  }
  // The delta(0,0) and delta(1,0) bands fall in the O2 (5,0) and (10,0) bins.
  EXPECT_GT(numbers(lines, kNoRows + 9, 1)[0], 0.0);
  EXPECT_GT(numbers(lines, kNoRows + 4, 1)[0], 0.0);
}

// Read through the spectral reader, the built-in deck fills the tables as stated.
TEST(Fort10Read, BuiltinDeckGivesTheStatedSetUp) {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_spectral_data(*s);
  ASSERT_TRUE(st) << st.error().message;
  // 52 slots: the pair tables fill J-values 4 to 43 and the eight iodine species fill 44 to 51.
  EXPECT_EQ(s->njval, 52u);
  EXPECT_EQ(s->LB, 1);
  EXPECT_EQ(s->first_bin, 1);
  EXPECT_EQ(s->last_bin, 77);
  EXPECT_EQ(s->sr_offset, 0);
  EXPECT_EQ(s->n_sr, 15);
  EXPECT_EQ(s->n_odf, 6);
  EXPECT_EQ(s->bin_edges[0], 177.49);
  EXPECT_EQ(s->bin_edges[77], 850.0);
  // (177.49 + 178.26) * 0.5 = 177.875, the midpoint of the first bin.
  EXPECT_EQ(s->bin_centers[0], (177.49 + 178.26) * 0.5);
  const std::uint64_t counts[kSr] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 4, 3};
  for (std::size_t sr = 0; sr < kSr; ++sr) {
    EXPECT_EQ(s->sr_odf_count[sr], counts[sr]) << sr;
    double sum = 0.0;
    for (std::size_t k = 0; k < 6; ++k) sum += s->odf_flux_frac(k, sr);
    EXPECT_NEAR(sum, 1.0, 1e-7) << sr;
  }
  const double o2_temps[] = {180.0, 260.0, 300.0};
  // The O2 temperatures are stored in J-value slot 1 of xs_temps, one per row t.
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(s->xs_temps(t, 1), o2_temps[t]);
  EXPECT_EQ(s->xs_temps(0, 4), 223.0);  // H2CO-HCO+H
  // The value comes from iodine headers such as J(IO) LEGACY-EST 250.
  for (std::size_t j = 44; j < 52; ++j) EXPECT_EQ(s->xs_temps(0, j), 250.0) << j;
}

TEST(Fort10Read, TablesArePhysical) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_spectral_data(*s));
  for (std::size_t b = 0; b < kBins; ++b) EXPECT_GT(s->solar_flux[b], 0.0) << b;
  for (std::size_t sr = 0; sr < kSr; ++sr)
    for (std::size_t k = 0; k < s->sr_odf_count[sr]; ++k)
      for (std::size_t t = 0; t < 3; ++t) EXPECT_GT(s->o2_odf_xs(k, sr, t), 0.0) << sr << " " << k;
  for (std::size_t b = 0; b < kBins; ++b)
    for (std::size_t t = 0; t < 3; ++t) EXPECT_GT(s->o3_xs(b, t), 0.0) << b;
  // Every J-value from 4 to 51 has a table that absorbs at both temperatures.
  for (std::size_t j = 4; j < 52; ++j)
    for (std::size_t t = 0; t < 2; ++t) {
      double top = 0.0;
      for (std::size_t b = 0; b < kBins; ++b) {
        // Pair tables are numbered from zero, so J-value j reads table j - 4.
        EXPECT_GE(s->jvalue_xs(b, t, j - 4), 0.0);
        top = std::max(top, s->jvalue_xs(b, t, j - 4));
      }
      EXPECT_GT(top, 1e-21) << "J-value " << j;
    }
  // J(NO): in a band bin the sub-interval cross sections, weighted by their flux
  // fractions, integrate to the band's strength over the bin's wavenumber width.
  std::size_t bands = 0;
  for (std::size_t sr = 0; sr < kSr; ++sr) {
    const double f = s->no_band_strength[sr];
    if (f <= 0.0) continue;
    ++bands;
    // The edges are in nm, so 1e7 times the difference of their reciprocals is the width in cm-1;
    // for the first bin, (1/177.49 - 1/178.26) * 1e7 is about 243 cm-1.
    const double width = (1.0 / s->bin_edges[sr] - 1.0 / s->bin_edges[sr + 1]) * 1e7;
    double integral = 0.0;
    for (std::size_t k = 0; k < 6; ++k) integral += s->odf_flux_frac(k, sr) * s->no_odf_xs(k, sr) * width;
    EXPECT_NEAR(integral / (f * 8.85e-13), 1.0, 1e-9) << sr;
  }
  // Only SR rows 4 and 9 carry a band strength.
  EXPECT_EQ(bands, 2u);
  // Exact, because the reader keeps the first number of row kNoRows + 4 unchanged.
  EXPECT_EQ(s->no_band_strength[4], 4.158e-3);
}

// H2O2 absorbs less when cold (JPL 10-6 expression, 260-350 nm): every bin whose
// centre lies there has its cold table below the 298 K one.
TEST(Fort10Read, H2o2ColdTableLiesBelowTheRoomTemperatureOne) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_spectral_data(*s));
  // idx gives the H2O2 slot; its table is that slot minus 4.
  const std::size_t j = idx(Jv::h2o2);
  ASSERT_LT(s->xs_temps(0, j), 250.0);
  EXPECT_EQ(s->xs_temps(1, j), 298.0);
  std::size_t bins = 0;
  for (std::size_t b = 0; b < kBins; ++b) {
    // Both ends of the 260 to 350 nm range count as inside.
    if (s->bin_centers[b] < 260.0 || s->bin_centers[b] > 350.0) continue;
    ++bins;
    EXPECT_LT(s->jvalue_xs(b, 0, j - 4), s->jvalue_xs(b, 1, j - 4)) << s->bin_centers[b];
  }
  // At least 20 bins keep the comparison from passing over an almost empty range.
  EXPECT_GE(bins, 20u);
}
