/*
 * Exercises the CTM box output and the StratLoss report. ctm_box_row_text renders one box's text,
 * and its first-box and last-box flags add the header (which ends in a dash line) and the fill
 * rows around the boxes. write_box_row writes such blocks to a CtmOutputFile, whose whole content
 * is compared with a fixture. The cases set CtmOutputSettings switches on a hand-built ModelState
 * and read values back by column; each data column is 13 characters wide. ctoutp_setup builds the
 * StratLoss index table NDXPP and its listing, and ctoutp_impl prints loss frequencies for the
 * active boxes.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/runs/ctm_output.hpp"
#include "quarvo/runs/ctm_stratloss.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so a missing
// output fails the comparison instead of throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Six levels, two boxes (levels 3 and 2), three time steps; ozone in Newton slot 40.
std::unique_ptr<ModelState> small_state() {
  auto s = ModelState::create();
  s->nlev = 6;
  // Level k sits at 2k km and its pressure halves per level (1000, 500, 250 mb and on). Its ozone
  // mixing ratio is (k + 1) ppmv, since the density is air times 1e-6 (k + 1).
  for (std::size_t i = 0; i < 6; ++i) {
    const double k = static_cast<double>(i);
    s->z_cm[i] = k * 2e5;
    s->temp_k[i] = 200.0 + k;
    s->press_mb[i] = 1000.0 / std::pow(2.0, k);
    s->air_cm3[i] = 1e19 / (k + 1.0);
    s->o3_cm3[i] = s->air_cm3[i] * 1e-6 * (k + 1.0);
  }
  s->NBOX = 2;
  s->BOXDO[0] = 3;
  // The negative entry still places box 2 at level 2, because the loop below takes the absolute
  // value of BOXDO.
  s->BOXDO[1] = -2;
  s->nstep = 3;
  // The steps are 8 hours apart, and the middle step's 95 degrees puts the sun below the horizon.
  s->sza_deg[0] = 30.0, s->sza_deg[1] = 95.0, s->sza_deg[2] = 60.0;
  s->time_s[0] = 0.0, s->time_s[1] = 28800.0, s->time_s[2] = 57600.0;
  s->lat_deg = -87.5;
  s->albedo = 0.2;
  s->species_slot[idx(Sp::o3)] = 40;
  s->species_slot[idx(Sp::i)] = 30;
  s->jvalue_labels = {{"NO", ""}, {"O2", ""}, {"O3 -> O2 + O(3P) long", ""}};
  for (std::size_t b = 0; b < 2; ++b) {
    // Air density of the box's level: abs(BOXDO) minus one turns the 1-based level into an index,
    // so box 0 reads air_cm3[2] and box 1 reads air_cm3[1].
    const double m = s->air_cm3[static_cast<std::size_t>(std::abs(s->BOXDO[b])) - 1];
    s->fff[idx(Ll::n2o)][b] = 3e-7 - 1e-8 * static_cast<double>(b);
    for (std::size_t t = 0; t < 3; ++t) {
      // Timeseries rows are Newton slots less one, so ozone in slot 40 is row 39 and the iodine
      // atom in slot 30 is row 29. The values are densities, mixing ratio times m, so ozone's
      // mixing ratio at the first step is 4e-6.
      s->timeseries(8, t, b) = m * 1e-9 * static_cast<double>(t + 1);        // NO
      s->timeseries(39, t, b) = m * (4e-6 + 1e-7 * static_cast<double>(t));  // ozone
      s->timeseries(29, t, b) = 1.0;                                         // iodine atom
    }
    // Fills J-value index 2, the third label, for 16 table entries. Box 1's entries are offset by
    // 1e-6 so that the two boxes differ.
    for (std::size_t t = 0; t < 16; ++t)
      s->jtable(2, t, b) = 1e-4 * static_cast<double>(t + 1) + static_cast<double>(b) * 1e-6;
  }
  return s;
}

CtmOutputSettings two_box_settings() {
  CtmOutputSettings o;
  o.ipf[0] = 1;    // N2O
  o.ipf[7] = 2;    // not 1: off
  o.ipfr[0] = 1;   // NO
  o.ipfr[23] = 1;  // O3
  o.ipjv = {3, 0, -3, 0, 0, 0, 0, 0, 0, 0};
  return o;
}

// Splits on newlines; a trailing newline leaves no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(CtmOutput, BlockMatchesFixture) {
  auto s = small_state();
  const auto o = two_box_settings();
  DeckDir dir;
  {
    // The inner scope destroys the file before the comparison reads it back.
    auto file = CtmOutputFile::create(dir.path / "boxout.dat");
    ASSERT_TRUE(file.has_value());
    // The first call carries the first-box flag and the second the last-box flag, so together they
    // make one complete block.
    ASSERT_TRUE(write_box_row(*file, *s, 0, o, true, false));
    ASSERT_TRUE(write_box_row(*file, *s, 1, o, false, true));
  }
  EXPECT_EQ(read_file(dir.path / "boxout.dat"),
            read_file(std::filesystem::path(QUARVO_FIXTURE_DIR) / "ctm_output/boxout_two_boxes.txt"));
}

TEST(CtmOutput, FillRowsAroundTheBoxes) {
  struct Case {
    std::size_t nlev;
    std::vector<std::int32_t> levels;
    std::vector<int> rows;  // level of each row after the dash line, box rows negative
  };
  // Fill rows run from level nlev - 2 down to just above the first box, then the box rows follow
  // in box order, then every level below the last box. For example, nlev 12 with boxes 5, 7, 9, 4
  // gives 10 to 6, the four boxes, then 3, 2, 1.
  const Case cases[] = {
      {12, {5, 7, 9, 4}, {10, 9, 8, 7, 6, -5, -7, -9, -4, 3, 2, 1}},
      {6, {1}, {4, 3, 2, -1}},            // a box at level 1 last: no lower rows
      {6, {0, 2}, {4, 3, 2, -1, -2, 1}},  // an inactive first box counts as level 1
      {5, {4, 5}, {-4, -5, 4, 3, 2, 1}},  // nothing above: nlev - 2 is not above the first box
  };
  for (const auto& c : cases) {
    auto s = ModelState::create();
    s->nlev = c.nlev;
    s->nstep = 1;
    for (std::size_t i = 0; i < c.nlev; ++i) {
      s->z_cm[i] = static_cast<double>(i + 1) * 1e5;  // z in km = level number
      s->air_cm3[i] = 1.0;
    }
    s->NBOX = c.levels.size();
    std::string text;
    CtmOutputSettings o;
    o.ipf[1] = 1;  // one column beyond the atmosphere, -9 in fill rows
    for (std::size_t b = 0; b < c.levels.size(); ++b) s->BOXDO[b] = c.levels[b];
    for (std::size_t b = 0; b < c.levels.size(); ++b)
      text += ctm_box_row_text(*s, b, o, b == 0, b + 1 == c.levels.size());
    auto lines = lines_of(text);
    std::size_t dash = 0;
    while (dash < lines.size() && lines[dash].rfind(" ---", 0) != 0) ++dash;
    ASSERT_LT(dash, lines.size());
    // The dash line is eleven dashes per column: six columns here give 66, and the default five
    // give 55.
    EXPECT_EQ(lines[dash], " " + std::string(66, '-'));
    std::vector<int> rows;
    for (std::size_t k = dash + 1; k < lines.size(); ++k) {
      // The first 13-character column is z in km, which the setup above makes equal to the level
      // number.
      const int level = static_cast<int>(std::stod(lines[k].substr(0, 13)));
      // Only fill rows show -9 in the column beyond the atmosphere, so box rows are the ones
      // stored negated.
      rows.push_back(lines[k].find("-9.0000E0") == std::string::npos ? -level : level);
    }
    // Box rows of an inactive box show level 1's altitude.
    EXPECT_EQ(rows, c.rows) << c.nlev;
  }
}

TEST(CtmOutput, DefaultHeader) {
  auto s = small_state();
  const auto lines = lines_of(ctm_box_row_text(*s, 0, CtmOutputSettings{}, true, false));
  // The first header line has a fixed width of 280 characters.
  EXPECT_EQ(lines[0].size(), 280u);
  EXPECT_EQ(lines[3], "   5   Standard output fields");
  EXPECT_EQ(lines[4], "   0   Family output fields");
  EXPECT_EQ(lines[7], "   5   Total columns of output");
  EXPECT_EQ(lines[15], "         z (km)        T (K)      p (hPa)   air (cm-3)           O3");
  EXPECT_EQ(lines[16], "            0            0            0            0            0");
  EXPECT_EQ(lines[17], lines[16]);
  // Five columns give a dash line of 55 characters.
  EXPECT_EQ(lines[18], " " + std::string(55, '-'));
}

TEST(CtmOutput, OneSolarZenithAngle) {
  auto s = small_state();
  s->nstep = 4;  // noon, 8 h, midnight, 16 h
  const double sza[] = {30.0, 70.0, 150.0, 70.0};
  const double secs[] = {0.0, 28800.0, 43200.0, 57600.0};
  for (std::size_t t = 0; t < 4; ++t) {
    s->sza_deg[t] = sza[t];
    s->time_s[t] = secs[t];
    s->timeseries(8, t, 0) = s->air_cm3[2] * static_cast<double>(t + 1);  // NO mixing ratio t + 1
  }
  struct Case {
    double target;
    std::int32_t half_day;
    double no, local_time;
    const char* angle_line;
  };
  // Local time is 12 plus the elapsed hours. The afternoon target of 50 lies halfway between
  // noon's 30 and the 8-hour step's 70, giving local time 16 and NO 1.5. The morning target of 110
  // lies halfway from midnight's 150 (local 0) to the last step's 70 (local 4), giving 2 and 3.5.
  const Case cases[] = {
      {50.0, 1, 1.5, 16.0, " 50.00 pmSolar Zenith Angle"},  // afternoon: steps 0..2, halfway 30..70
      {10.0, 1, 1.0, 12.0, " 10.00 pmSolar Zenith Angle"},  // below the noon angle: noon
      {110.0, 0, 3.5, 2.0, "110.00 amSolar Zenith Angle"},  // morning: steps 2..3, 150 -> 70
      {170.0, 0, 3.0, 0.0, "170.00 amSolar Zenith Angle"},  // above every angle: the largest
  };
  for (const auto& c : cases) {
    CtmOutputSettings o;
    o.ipfr[0] = 1;
    o.one_sza = 1;
    o.target_sza_deg = c.target;
    o.half_day = c.half_day;
    const auto lines = lines_of(ctm_box_row_text(*s, 0, o, true, false));
    EXPECT_EQ(lines[8], c.angle_line);
    EXPECT_EQ(lines[9], fmt("{:6.2}   Local Solar Time", c.local_time));
    // The NO field adds a sixth column to the five standard ones.
    EXPECT_EQ(lines[7], "   6   Total columns of output");
    // With one angle, the dash line follows the column titles directly, without the two rows of
    // zeros that the default header has.
    EXPECT_EQ(lines[16].rfind(" ---", 0), 0u);  // no angle lines
    const std::string& row = lines.back();
    // The sixth column starts at character 65, after five 13-character columns.
    EXPECT_EQ(row.substr(65, 13), fmt("{:13.4E}", c.no)) << c.target;
  }
}

TEST(CtmOutput, OzoneFieldReadsOzonesSlot) {
  auto s = small_state();
  CtmOutputSettings o;
  o.ipfr[23] = 1;
  // Box 0 at its first step has an ozone mixing ratio of 4e-6 from row 39, whereas row 29 holds a
  // density of 1.0.
  const auto row = lines_of(ctm_box_row_text(*s, 0, o, false, false)).at(0);
  EXPECT_EQ(row.substr(65, 13), fmt("{:13.4E}", 4e-6));  // not the iodine atom of slot 30
}

TEST(CtmOutput, FileThatCannotBeOpenedIsAnErrorNamingIt) {
  auto file = CtmOutputFile::create("/nonexistent-dir/boxout.dat");
  ASSERT_FALSE(file.has_value());
  // The message joins the path with the system's reason, and that reason is also kept as the
  // error's cause.
  EXPECT_EQ(file.error().message, "cannot open /nonexistent-dir/boxout.dat for writing: No such file or directory");
  ASSERT_NE(file.error().cause, nullptr);
  EXPECT_EQ(file.error().cause->message, "No such file or directory");
}

TEST(CtmOutput, APathHoldingANulByteIsInvalid) {
  DeckDir dir;
  // A NUL byte inside the path: the message shows it escaped as \0, and the truncated path must
  // not be created.
  const std::string path = (dir.path / "boxout.dat").string() + std::string(1, '\0') + "x";
  auto file = CtmOutputFile::create(path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "cannot open " + (dir.path / "boxout.dat").string() +
                                      "\\0x for writing: an invalid path: it holds a NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "boxout.dat"));
}

TEST(CtmStratLoss, SetupListing) {
  // With 200 rates the listing has 23 lines and with 264 it has 25, while the NDXPP entries
  // checked come out the same.
  for (std::size_t n_rates : {200u, 264u}) {
    auto s = ModelState::create();
    s->n_rates = n_rates;
    s->reaction_labels.assign(264, {"A", "LONGLABEL9"});
    std::ostringstream out;
    ctoutp_setup(*s, true, out);
    const auto lines = lines_of(out.str());
    EXPECT_EQ(lines.size(), n_rates == 200 ? 23u : 25u);
    EXPECT_EQ(lines[0], "  StratLoss OUTPUT rates:");
    EXPECT_EQ(lines[1], "    1    9     A       LONGLABEL9");
    EXPECT_EQ(s->NDXPP[11], 5);
    EXPECT_EQ(s->NDXPP[20], 5);
    EXPECT_EQ(s->NDXPP[24], 0);
  }
  auto quiet = ModelState::create();
  std::ostringstream out;
  ctoutp_setup(*quiet, false, out);
  // With printing off, neither call writes anything, yet setup still fills NDXPP.
  ctoutp_impl(*quiet, 0, 0, false, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(quiet->NDXPP[2], 137);
}

// Rates 1 to 11 of the StratLoss list are 1e3 to 11e3 cm^-3 s^-1 in both boxes
// on a level: the N2O loss frequency is that of its three channels (1e3 + 2e3
// by O(1D), 3e3 by photolysis), the NOy one twice the two that make no NOy.
TEST(CtmStratLoss, ReportLines) {
  auto s = ModelState::create();
  s->nlev = 41;
  s->NBOX = 4;
  // Boxes 1 and 4 sit at level 30 (index 29, 58 km). Box 2 has level 0 and box 3 a level above
  // nlev, and neither of them gets a report line.
  s->BOXDO = {30, 0, 42, 30};
  s->air_cm3[29] = 1e17;
  s->z_cm[29] = 58e5;
  for (std::size_t b : {0u, 3u}) {
    s->fff[idx(Ll::o3)][b] = 5e-6;
    s->fff[idx(Ll::noy)][b] = 2e-8;
    s->fff[idx(Ll::n2o)][b] = b == 0 ? 0.0 : 3e-7;
    s->fff[idx(Ll::ch4)][b] = 1e-6;
    // Snapshot rows 60 to 70 hold rates 1 to 11.
    for (std::size_t i = 1; i <= 11; ++i) s->snapshot(59 + i, b) = static_cast<double>(i) * 1e3;
  }
  std::ostringstream out;
  ctoutp_impl(*s, 0, 0, true, out);
  // Box 4's N2O frequency is (1e3 + 2e3 + 3e3) / (3e-7 × 1e17) = 2e-7. Box 1 has an N2O of 0 and
  // prints 0 in that column.
  EXPECT_EQ(out.str(),
            "    0    0 StratLossFreq: jNOy NOY N2O F11\n"
            "  1 58.0   5.00e-6   2.00e-8    0.00e0    0.00e0   5.00e-6   3.80e-7\n"
            "  4 58.0   5.00e-6   2.00e-8   3.00e-7   2.00e-7   5.00e-6   3.80e-7\n");
}
