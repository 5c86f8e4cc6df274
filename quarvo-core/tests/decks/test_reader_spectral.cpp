/*
 * Builds small spectral decks from fixed parts and checks what read_spectral_data stores:
 * dimensions, bin edges and centres, solar flux, ODF fractions, converted J(NO) values, the O2, O3
 * and O(1D) tables, 40 pairs taken by position, and up to eight iodine pairs found by label.
 * deck_head writes everything through the positional pairs, and callers append iodine or unused
 * pairs. SpectralDir writes the text as fort10_vok06.x and reads it into a fresh state. Each table
 * value comes from value(), so a number read into the wrong table, temperature or bin shows up.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarvo/decks/reader.hpp"

using namespace quarvo;

namespace {

// A scratch directory holding one spectral deck.
struct SpectralDir {
  quarvo::testing::DeckDir dir;
  // Reads `deck` as fort10_vok06.x into a fresh state.
  std::pair<Status, std::unique_ptr<ModelState>> read(const std::string& deck) const {
    // Every call overwrites the same deck file. The state is returned together with the status, so
    // a test can check what a failed read left behind, such as first_bin staying 0.
    dir.write("fort10_vok06.x", deck);
    auto s = ModelState::create();
    auto st = dir.reader().read_spectral_data(*s);
    return {st, std::move(s)};
  }
};

// Deck dimensions: 5 bins, SR bins 1 to 3 with 4 ODF columns.
struct Dims {
  // With these defaults, the full deck with all eight iodine pairs yields 52 J-values. deck_title
  // writes the fields in the order nw, nb, first_bin, last_bin, sr_offset, n_sr, n_odf.
  int nw = 48, nb = 5, sr_offset = 1, n_sr = 3, n_odf = 4;
  int first_bin = 1, last_bin = 5;
  int first_odf_used = 4;  // sub-intervals used of SR bin 0
};

// Table values tell their table, temperature index and bin apart.
double value(int table, int t, int k) { return table * 1000.0 + t * 100.0 + k + 1.0; }

// Writes n values of one table at one temperature in ' %.6E' form, eight to a line, with the
// trailer after the last number of each line. For table 2, temperature 1, bin 3 the value is 2000
// + 100 + 3 + 1 = 2104, written ' 2.104000E+03'.
std::string numbers(int table, int t, int n, const char* trailer = "") {
  std::string out;
  char buf[32];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, " %.6E", value(table, t, k));
    out += buf;
    if (k % 8 == 7 || k == n - 1) out += std::string(trailer) + "\n";
  }
  return out;
}

// Pads or cuts the label to exactly 20 columns, so the temperature text starts in column 21.
std::string header(std::string label, const std::string& temp) {
  label.resize(20, ' ');
  return label + temp + "\n";
}

// Two headers, each followed by the nb values of one temperature. The table number keeps this
// pair's values apart from those of every other pair.
std::string pair(const std::string& label, int table, int nb, const std::string& t0 = " 223.",
                 const std::string& t1 = " 298.") {
  return header(label, t0) + numbers(table, 0, nb) + header(label, t1) + numbers(table, 1, nb);
}

const char* const kPositional[40] = {
    "H2CO-HCO+H", "H2CO-H2+CO", "H2O2",    "CH3OOH",   "NO2",     "NO3->NO2+O", "NO3->NO+O2", "N2O5",
    "HNO2",       "HNO3",       "HNO4",    "ClONO2",   "Cl2",     "HOCl",       "OClO",       "Cl2O2",
    "ClO",        "BrO",        "BrNO3",   "HOBr",     "N2O",     "CFCl3",      "CF2Cl2",     "CFC113",
    "CFC114",     "CFC115",     "CCl4",    "CH3Cl",    "CH3CCl3", "CH3Br",      "CF2ClBr",    "CF3Br",
    "HALON2402",  "CHClF2",     "HCFC123", "HCFC141b", "CHBr3",   "CH3I",       "CF3I",       "OCS"};

// The J(NO) rows: band strength then one value per ODF column. SR bin 1 has no
// band (strength 0); SR bin 2 uses two sub-intervals.
const double kNoRows[3][5] = {{4.158e-3, 3.4e-2, 6.0e-2, 2.0e-1, 2.6e-1},
                              {0.0, 1.0e-1, 2.0e-1, 3.0e-1, 4.0e-1},
                              {2.5e-3, 5.0e-1, 5.0e-1, 7.0e-1, 9.0e-1}};
// These are the flux fractions per SR row. Where a fraction is zero, as in the last two columns of
// the third row, the J(NO) conversion leaves the value as read.
const double kOdfFractions[3][4] = {{0.1, 0.2, 0.3, 0.4}, {0.25, 0.25, 0.25, 0.25}, {0.5, 0.5, 0.0, 0.0}};
// Six edges bound the five bins. The centre of bin 0, for example, is (177.49 + 180.0) / 2 =
// 178.745.
const double kEdges[6] = {177.49, 180.0, 185.0, 190.0, 200.0, 210.0};

// The title and the dimension record.
std::string deck_title(const Dims& d) {
  // Seven five-column integer fields follow the ten-character header name, then a trailing zero.
  char buf[128];
  std::snprintf(buf, sizeof buf, "NW--QQQQQQ%5d%5d%5d%5d%5d%5d%5d    0\n", d.nw, d.nb, d.first_bin, d.last_bin,
                d.sr_offset, d.n_sr, d.n_odf);
  return std::string("SPECTRAL DATA - SMALL TEST SET\n") + buf;
}

// The deck from its title through the 40 positional pairs (cut after `pairs` of them).
std::string deck_head(const Dims& d, int pairs = 40) {
  char buf[256];
  std::string out = deck_title(d);
  // This record sits between the dimension record and the bin edges. No test checks what is read
  // from it.
  out += "    0.2000       0.0 QMI1M/QMIWVL ISOTROP SCATTER = AA*QMI1M*(1000/WVL)**QMIWVL\n";
  out += "WAVELENGTH BIN EDGES (NM)\n";
  for (int k = 0; k <= d.nb; ++k) {
    std::snprintf(buf, sizeof buf, "%10.2f", kEdges[k]);
    out += buf;
  }
  out += "\nSOLAR FLUX\n";
  for (int k = 0; k < d.nb; ++k) {
    std::snprintf(buf, sizeof buf, " %.3E", 1.021e11 * (k + 1));
    out += buf;
  }
  out += "\nODF FLUX FRACTIONS\n";
  // Only the first row's used count varies, so an out-of-range count is reported as ODF row 1.
  const int used[3] = {d.first_odf_used, 4, 2};
  for (int sr = 0; sr < d.n_sr; ++sr) {
    for (int k = 0; k < d.n_odf; ++k) {
      std::snprintf(buf, sizeof buf, "%10.7f", kOdfFractions[sr][k]);
      out += buf;
    }
    out += "  " + std::to_string(used[sr]) + "  (14,0)1774-1783\n";
  }
  out += header("J(NO) DELTA BANDS", "");
  out += "   BAND STRENGTH, THEN ODF VALUES\n";
  for (int sr = 0; sr < d.n_sr; ++sr) {
    for (int k = 0; k <= d.n_odf; ++k) {
      std::snprintf(buf, sizeof buf, " %.3E", kNoRows[sr][k]);
      out += buf;
    }
    out += "  SR(10,0)\n";
  }
  const char* o2_temps[3] = {" 180.", " 260.", " 300."};
  // J-value 1: for each temperature, a header, one O2 row of nb values, a label line, and one ODF
  // row per SR bin from tables 100 to 102. Each ODF row ends in a text trailer after its numbers.
  for (int t = 0; t < 3; ++t) {
    out += header("J(O2) SCHUMANN-RUNGE", o2_temps[t]) + numbers(1, t, d.nb);
    out += "O2 ODF CROSS SECTIONS\n";
    for (int sr = 0; sr < d.n_sr; ++sr) out += numbers(100 + sr, t, d.n_odf, "  (14,0)");
  }
  const char* o3_temps[3] = {" 218.", " 243.", " 295."};
  // J-values 2 and 3 come from tables 2 and 3, each given at the same three temperatures.
  for (int j = 2; j <= 3; ++j)
    for (int t = 0; t < 3; ++t)
      out += header(j == 2 ? "J(O3)     JPL06" : "J(O3_1D)  JPL06", o3_temps[t]) + numbers(j, t, d.nb);
  // Pair i holds table 4 + i and is expected at J-value 4 + i. A smaller `pairs` leaves the deck
  // ending inside the positional block.
  for (int i = 0; i < pairs; ++i) {
    std::string label = std::string(kPositional[i]);
    label.resize(15, ' ');
    // The last pair's headers end at column 24, before the temperature field.
    if (i == 39) out += pair(label + "JPL00", 4 + i, d.nb, "223.", "298.");
    else out += pair(label + "JPL00", 4 + i, d.nb);
  }
  return out;
}

// Iodine labels in the order of J-values 44 to 51.
const char* const kIodine[8] = {"IO", "HOI", "IONO2", "OIO", "I2", "I2O2", "I2O3", "I2O4"};

// The iodine pair of J-value 44 + which, with 24-character headers.
std::string iodine_pair(int which, int nb = 5) {
  // Each header is 24 characters: the label padded to 20, then '250.' or '298.' with no leading
  // blank.
  return pair("J(" + std::string(kIodine[which]) + ") LEGACY-EST", 44 + which, nb, "250.", "298.");
}

}  // namespace

TEST(ReadSpectralData, FullDeckWithIodineTables) {
  // Unused pairs around the iodine tables, J(I2O2) ahead of J(I2), and a
  // broken tail after the eighth table, which must not be read.
  std::string deck = deck_head(Dims{}) + pair("Acet=RO        JPL06", 70, 5) + iodine_pair(0) + iodine_pair(1) +
                     iodine_pair(2) + iodine_pair(3) + pair("PAN            JPL06", 71, 5) + iodine_pair(5) +
                     iodine_pair(4) + iodine_pair(6) + iodine_pair(7) + "\nJ(IO) BROKEN\n";
  SpectralDir dir;
  auto [st, s] = dir.read(deck);
  ASSERT_TRUE(st.has_value()) << st.error().message;

  // 52 J-values: four fixed ones, 40 positional pairs and eight iodine tables.
  EXPECT_EQ(s->njval, 52u);
  EXPECT_EQ(s->LB, 1);
  EXPECT_EQ(s->first_bin, 1);
  EXPECT_EQ(s->last_bin, 5);
  EXPECT_EQ(s->sr_offset, 1);
  EXPECT_EQ(s->n_sr, 3);
  EXPECT_EQ(s->n_odf, 4);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(s->bin_edges[k], kEdges[k]);
  // Only nb + 1 edges are read, so the next slot stays 0.
  EXPECT_EQ(s->bin_edges[6], 0.0);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(s->bin_centers[k], (kEdges[k] + kEdges[k + 1]) * 0.5);
    EXPECT_EQ(s->solar_flux[k], 1.021e11 * static_cast<double>(k + 1));
  }

  // ODF fractions with their used counts; the row's comment is ignored.
  for (std::size_t sr = 0; sr < 3; ++sr)
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(s->odf_flux_frac(k, sr), kOdfFractions[sr][k]);
  // The used counts come from the figure after each row's fractions: 4 for the first row and 2 for
  // the third.
  EXPECT_EQ(s->sr_odf_count[0], 4u);
  EXPECT_EQ(s->sr_odf_count[2], 2u);

  // J(NO): converted per unit wavenumber width and flux fraction where the
  // band is positive and the fraction non-zero, left as read elsewhere.
  for (std::size_t sr = 0; sr < 3; ++sr) {
    EXPECT_EQ(s->no_band_strength[sr], kNoRows[sr][0]);
    // SR bin sr is deck bin sr_offset + sr, so its edges are kEdges[sr + 1] and kEdges[sr + 2].
    // For sr 0, (1/180 − 1/185) nm⁻¹ times 1e7 gives a width of about 1501.5 cm⁻¹.
    const double l1 = kEdges[sr + 1], l2 = kEdges[sr + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      const double raw = kNoRows[sr][k + 1];
      const double q = kOdfFractions[sr][k];
      const double f = kNoRows[sr][0];
      const double expected =
          f > 0.0 && q != 0.0 ? raw * ((f * 8.85e-13) / ((1.0 / l1 - 1.0 / l2) * 10000000.0)) / q : raw;
      EXPECT_EQ(s->no_odf_xs(k, sr), expected) << sr << " " << k;
    }
  }
  EXPECT_EQ(s->no_odf_xs(1, 1), 2.0e-1);
  EXPECT_EQ(s->no_odf_xs(3, 2), 9.0e-1);

  // O2 with its ODF tables, O3 and the O(1D) yield at three temperatures.
  const double o2_temps[3] = {180.0, 260.0, 300.0};
  for (std::size_t t = 0; t < 3; ++t) {
    const int ti = static_cast<int>(t);
    // J-value 1 is O2, and its three temperatures come from the J(O2) headers.
    EXPECT_EQ(s->xs_temps(t, 1), o2_temps[t]);
    for (std::size_t k = 0; k < 5; ++k) {
      const int ki = static_cast<int>(k);
      EXPECT_EQ(s->o2_xs(k, t), value(1, ti, ki));
      EXPECT_EQ(s->o3_xs(k, t), value(2, ti, ki));
      EXPECT_EQ(s->o1d_yield(k, t), value(3, ti, ki));
    }
    for (std::size_t sr = 0; sr < 3; ++sr)
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(s->o2_odf_xs(k, sr, t), value(100 + static_cast<int>(sr), ti, static_cast<int>(k)));
  }
  // J-value 2 is O3 and J-value 3 is the O(1D) yield, each taking the temperatures of its own
  // headers.
  EXPECT_EQ(s->xs_temps(2, 2), 295.0);
  EXPECT_EQ(s->xs_temps(0, 3), 218.0);
  // The J(NO) header carries no temperature text, so its temperature stays 0.
  EXPECT_EQ(s->xs_temps(0, 0), 0.0);

  // The positional pairs and the iodine tables, each at its J-value.
  for (std::size_t j = 4; j < 52; ++j)
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t k = 0; k < 5; ++k)
        ASSERT_EQ(s->jvalue_xs(k, t, j - 4), value(static_cast<int>(j), static_cast<int>(t), static_cast<int>(k))) << j;
  EXPECT_EQ(s->xs_temps(0, 4), 223.0);
  EXPECT_EQ(s->xs_temps(1, 42), 298.0);
  // A 24-character header has no temperature; in the iodine scan the kept
  // line end reaches column 25 and the temperature is read.
  EXPECT_EQ(s->xs_temps(0, 43), 0.0);
  EXPECT_EQ(s->xs_temps(0, 44), 250.0);
  EXPECT_EQ(s->xs_temps(1, 51), 298.0);

  // The first half of a label is the header text before the temperature, with trailing blanks
  // removed and inner blanks kept. The second half is the temperature text without its leading
  // blank.
  ASSERT_EQ(s->jvalue_labels.size(), 52u);
  EXPECT_EQ(s->jvalue_labels[0].first, "J(NO) DELTA BANDS");
  EXPECT_EQ(s->jvalue_labels[1].first, "J(O2) SCHUMANN-RUNGE");
  EXPECT_EQ(s->jvalue_labels[1].second, "180.");
  EXPECT_EQ(s->jvalue_labels[3].first, "J(O3_1D)  JPL06");
  EXPECT_EQ(s->jvalue_labels[4].first, "H2CO-HCO+H     JPL00");
  EXPECT_EQ(s->jvalue_labels[4].second, "223.");
  EXPECT_EQ(s->jvalue_labels[43].first, "OCS            JPL00");
  EXPECT_EQ(s->jvalue_labels[44].first, "J(IO) LEGACY-EST");
  EXPECT_EQ(s->jvalue_labels[44].second, "250.");
  // Iodine tables are stored by label, so J(I2) lands at 48 and J(I2O2) at 49, even though the
  // deck gives J(I2O2) first.
  EXPECT_EQ(s->jvalue_labels[48].first, "J(I2) LEGACY-EST");
  EXPECT_EQ(s->jvalue_labels[49].first, "J(I2O2) LEGACY-EST");
}

TEST(ReadSpectralData, NumberOfJValues) {
  std::string all_iodine;
  for (int w = 0; w < 8; ++w) all_iodine += iodine_pair(w);
  Dims nw40;
  nw40.nw = 40;
  Dims nw10;
  nw10.nw = 10;
  Dims negative;
  negative.nw = -1;
  struct Case {
    const char* what;
    std::string deck;
    std::size_t njval;
    std::size_t labels;
  };
  // njval is NW + 4 when the deck holds the tables: NW 10 gives 14 and NW 40 gives 44, yet the
  // labels of all 44 fixed and positional headers are kept. With NW 48, the eight iodine tables
  // raise the count to 52; without them it stays at 44.
  const Case cases[] = {
      {"NW 40 reads no iodine table", deck_head(nw40) + all_iodine, 44, 44},
      {"NW 10", deck_head(nw10), 14, 44},
      {"cut after the 40th pair", deck_head(Dims{}), 44, 44},
      {"only unused pairs after the 40th", deck_head(Dims{}) + pair("MeNO3          JPL06", 70, 5), 44, 44},
      {"end of input right after the eighth table", deck_head(Dims{}) + all_iodine, 52, 52},
      {"a negative NW scans for iodine", deck_head(negative) + all_iodine, 52, 52},
  };
  for (const auto& c : cases) {
    SpectralDir dir;
    auto [st, s] = dir.read(c.deck);
    ASSERT_TRUE(st.has_value()) << c.what << ": " << st.error().message;
    EXPECT_EQ(s->njval, c.njval) << c.what;
    EXPECT_EQ(s->jvalue_labels.size(), c.labels) << c.what;
    EXPECT_EQ(s->LB, 1) << c.what;
  }
  SpectralDir dir;
  // With NW 40 the iodine pairs in the deck are not read, so the first iodine slot keeps no
  // temperature and no values.
  auto [st, s] = dir.read(deck_head(nw40) + all_iodine);
  EXPECT_EQ(s->xs_temps(0, 44), 0.0);
  EXPECT_EQ(s->jvalue_xs(0, 0, 40), 0.0);
}

TEST(ReadSpectralData, BrokenDecks) {
  std::string seven;
  for (int w = 0; w < 7; ++w) seven += iodine_pair(w);
  struct Case {
    const char* what;
    std::string deck;
    const char* message;
  };
  const Case cases[] = {
      {"one iodine table", deck_head(Dims{}) + iodine_pair(0),
       "incomplete iodine spectral extension: found 1 of 8 required tables"},
      {"a repeated table counts once", deck_head(Dims{}) + seven + iodine_pair(0),
       "incomplete iodine spectral extension: found 7 of 8 required tables"},
      {"blank line at the end before the eighth table",
       deck_head(Dims{}) + iodine_pair(0) + iodine_pair(1) + iodine_pair(2) + "\n",
       "unexpected EOF reading f64 array (got 0, need 5)"},
      {"first header of a pair without its second",
       deck_head(Dims{}) + iodine_pair(0) + header("J(HOI) X", "250.") + numbers(45, 0, 5),
       "incomplete iodine spectral extension: found 1 of 8 required tables"},
      {"cut inside the positional pairs", deck_head(Dims{}, 10), "unexpected EOF reading f64 array (got 0, need 5)"},
      {"cut inside a table", deck_head(Dims{}, 10) + header("H2O2", " 223.") + " 1.0 2.0\n",
       "unexpected EOF reading f64 array (got 2, need 5)"},
      {"an iodine header that is not valid text", deck_head(Dims{}) + pair("J(IO) \xff LEGACY", 44, 5),
       "fort10_vok06.x: line 207 is not valid UTF-8 text (byte 0xFF in column 7)"},
  };
  for (const auto& c : cases) {
    SpectralDir dir;
    auto [st, s] = dir.read(c.deck);
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_EQ(st.error().message, c.message) << c.what;
    EXPECT_EQ(s->LB, 0) << c.what;
  }

  SpectralDir dir;
  // The directory does not exist. This message gives the full path and has no file-name prefix.
  auto missing = FortranReader::over_directory((dir.dir.path / "none").string());
  auto s = ModelState::create();
  auto st = missing.read_spectral_data(*s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message,
            "cannot open " + (dir.dir.path / "none" / "fort10_vok06.x").string() + ": No such file or directory");
}

TEST(ReadSpectralData, DimensionsBeyondTheTablesAreInputErrors) {
  auto dims = [](int nb, int sr_offset, int n_sr, int n_odf) {
    Dims d;
    d.nb = nb;
    d.sr_offset = sr_offset;
    d.n_sr = n_sr;
    d.n_odf = n_odf;
    return d;
  };
  // Each count is checked against the table sizes before anything is stored. SR bins run from
  // sr_offset + 1 to sr_offset + n_sr, so offset 70 with 8 bins spans 71 to 78, and offset −1
  // spans 0 to 2.
  const std::pair<Dims, const char*> capacity[] = {
      {dims(78, 1, 3, 4), "bin count 78 is outside 0 to 77, the size of the tables"},
      {dims(-1, 1, 3, 4), "bin count -1 is outside 0 to 77, the size of the tables"},
      {dims(5, 1, 16, 4), "SR bin count 16 is outside 0 to 15, the size of the tables"},
      {dims(5, 1, -1, 4), "SR bin count -1 is outside 0 to 15, the size of the tables"},
      {dims(5, 1, 3, 7), "ODF column count 7 is outside 0 to 6, the size of the tables"},
      {dims(5, 70, 8, 4), "SR bins 71 to 78 lie outside 1 to 77, the bins of the tables"},
      {dims(5, -1, 3, 4), "SR bins 0 to 2 lie outside 1 to 77, the bins of the tables"}};
  for (const auto& [d, message] : capacity) {
    SpectralDir dir;
    auto [st, s] = dir.read(deck_title(d));
    ASSERT_FALSE(st.has_value()) << message;
    EXPECT_EQ(st.error().message, std::string("fort10_vok06.x: line 2, header NW--QQQQQQ: ") + message);
    EXPECT_EQ(s->first_bin, 0) << message;  // nothing stored
  }
  // Bins and sub-intervals used beyond the tables are input errors; at the
  // capacity limits the deck is read without an internal failure.
  Dims last_bin, first_bin, odf_used;
  last_bin.last_bin = 78;
  first_bin.first_bin = -1;
  odf_used.first_odf_used = 7;
  // The fourth case passes the table check, because bins 75 to 77 end exactly at the last table
  // bin. It fails only against the deck's own 5 bins.
  const std::pair<Dims, const char*> errors[] = {
      {last_bin, "fort10_vok06.x: header NW--QQQQQQ: last bin 78 is outside 1 to 5"},
      {first_bin, "fort10_vok06.x: header NW--QQQQQQ: first bin -1 is outside 1 to 5"},
      {odf_used, "fort10_vok06.x: ODF row 1: 7 sub-intervals, more than the 4 ODF columns"},
      {dims(5, 74, 3, 4), "fort10_vok06.x: header NW--QQQQQQ: SR bins 75 to 77 lie beyond the 5 bins of the deck"}};
  for (const auto& [d, message] : errors) {
    SpectralDir dir;
    auto [st, s] = dir.read(deck_head(d));
    ASSERT_FALSE(st.has_value()) << message;
    EXPECT_EQ(st.error().message, message);
  }
}
