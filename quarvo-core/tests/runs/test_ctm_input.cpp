/*
 * Tests for reading the CTM box files boxin_gui.dat and boxin_gui_Tfull.dat, and for the input
 * stage that applies them to a ModelState. The helpers build a box file from its first thirteen
 * lines plus a tail, swap single lines, read text under a fixed file name, and put real paths into
 * expected messages. The cases check how fields parse and where they must lie, and that each error
 * names the file, the line and the field. They also check that a refused file leaves the state as
 * it was, and that an override skips the file entirely.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <string>
#include <vector>

#include "quarvo/runs/ctm_input.hpp"
#include "quarvo/runs/ctm_path.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

const std::string kIpfr24 = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// A box file of lines 1 to 13 and whatever follows.
std::string box_file(const std::string& day, const std::string& ipjv, const std::string& line12,
                     const std::string& line13, const std::string& rest) {
  return day + "\n41.4\n0.3\n1 0\n5.0\n1 0 0 0 0 0 0 1\n" + kIpfr24 + ipjv + "\n1\n85.5\n7\n" + line12 + "\n" + line13 +
         "\n" + rest;
}

// The text with its 1-based line `n` replaced.
std::string with_line(const std::string& text, std::size_t n, const std::string& line) {
  // Skips n-1 newlines, so the text must hold line n ended by '\n'. For with_line("a\nb\nc\n", 2,
  // "x"), begin is 2 and the result is "a\nx\nc\n".
  std::size_t begin = 0;
  for (std::size_t i = 1; i < n; ++i) begin = text.find('\n', begin) + 1;
  // The tail starts at the old line's newline, so the new line keeps its terminator.
  return text.substr(0, begin) + line + text.substr(text.find('\n', begin));
}

Result<BoxinGui> read(const std::string& text) {
  auto reader = LineReader::over_bytes(text);
  reader.set_name("boxin_gui.dat");
  return read_boxin_gui(reader, "/data");
}

// The message with "<Boxin>" and "<Tfull>" made the paths of the box files in
// `dir`: a message names each box file by the path the run opened.
std::string with_paths(std::string message, const DeckDir& dir) {
  // Both marks are 7 bytes long, which is why replace() removes exactly 7.
  for (const auto& [mark, name] : {std::pair{"<Boxin>", "boxin_gui.dat"}, std::pair{"<Tfull>", "boxin_gui_Tfull.dat"}})
    if (message.starts_with(mark)) message.replace(0, 7, (dir.path / name).string());
  return message;
}

}  // namespace

// The count must match exactly. A leading '+' and tab separators are accepted, and 2147483648, one
// above the int32 maximum, is refused. A bad token is quoted with its quote and backslash escaped.
TEST(CtmInput, ParseExactI32s) {
  struct Case {
    const char* line;
    std::size_t n;
    const char* label;
    std::vector<std::int32_t> values;
    const char* error;
  };
  const Case cases[] = {
      {"1 0 1 0 0 0 1", 8, "ipf", {}, "boxin_gui.dat ipf line has 7 integers; expected 8"},
      {"1 2 3 x1 y", 5, "ipjv", {}, "boxin_gui.dat ipjv contains invalid integer \"x1\""},
      {"1 2 \"a\\b", 3, "ipjv", {}, "boxin_gui.dat ipjv contains invalid integer \"\\\"a\\\\b\""},
      {"1\t+2\t-3 ", 3, "ipfr", {1, 2, -3}, nullptr},
      {"2147483648", 1, "ipf", {}, "boxin_gui.dat ipf contains invalid integer \"2147483648\""},
      {"", 0, "ipf", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_exact_i32s("boxin_gui.dat", c.line, c.n, c.label);
    if (c.error) {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.values);
    }
  }
  EXPECT_EQ(quoted_literal("a\n\x01"), "\"a\\n\\u{1}\"");
}

TEST(CtmInput, BoxFileFieldRules) {
  auto g = read(box_file(" 75 ", "5 5 0 -3 0 0 0 0 0 0", "1", "C:\\runs\\out.dat", ""));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->day, 75);
  EXPECT_EQ(g->latitude_deg, 41.4);
  EXPECT_EQ(g->albedo, 0.3);
  EXPECT_EQ(g->use_record, (std::array<std::uint64_t, 3>{1, 0, 0}));  // a missing token reads 0
  EXPECT_EQ(g->input.output.ipf, (std::array<std::int32_t, 8>{1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(g->input.output.ipjv[1], 5);
  EXPECT_EQ(g->input.output.one_sza, 1);
  EXPECT_EQ(g->input.output.target_sza_deg, 85.5);
  EXPECT_EQ(g->input.output.half_day, 7);
  EXPECT_EQ(g->nsp_switch, 1);
  EXPECT_EQ(g->input.output.output_path, std::filesystem::path("/data/out.dat"));
  EXPECT_EQ(g->input.profile_mode, 1);  // the file ends after line 13
  EXPECT_TRUE(g->input.full_temperatures.empty());

  struct NameCase {
    const char* line13;
    const char* line12;
    const char* path;
    std::optional<std::int32_t> nsp;
  };
  const NameCase names[] = {
      {"runs/out.dat", "01", "/data/out.dat", 1},
      {"", "1.0", "/data/boxout.dat", std::nullopt},
      {"  runs/  ", "", "/data/boxout.dat", std::nullopt},
  };
  for (const auto& c : names) {
    auto r = read(box_file("75", "0 0 0 0 0 0 0 0 0 0", c.line12, c.line13, ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->input.output.output_path, std::filesystem::path(c.path)) << c.line13;
    EXPECT_EQ(r->nsp_switch, c.nsp) << c.line12;
  }
}

TEST(CtmInput, ProfileRecords) {
  // The first record's extra eighth field is ignored. The six-field line does not become a record.
  // In the last record the token "word" is passed over, so 8e17 becomes the air density and
  // 7.5e-12 the Bry.
  const std::string rest =
      "2 1\n"
      "20 220 1e18 4e12 1e-8 2e-7 7e-12 8\n"
      "1 2 3 4 5 6\n"
      "22 225 word 8e17 3e12 1.2e-8 1.8e-7 7.5e-12\n";
  auto g = read(box_file("75", "0 0 0 0 0 0 0 0 0 0", "0", "", rest));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->input.profile_mode, 2);
  EXPECT_EQ(g->input.full_temperature_switch, 1);
  ASSERT_EQ(g->input.records.size(), 2u);
  EXPECT_EQ(g->input.records[0].bry, 7e-12);
  EXPECT_EQ(g->input.records[1].altitude_km, 22.0);
  EXPECT_EQ(g->input.records[1].air_cm3, 8e17);
  EXPECT_EQ(g->input.records[1].bry, 7.5e-12);

  // Only the second number of a line is taken, so the lines "a b" and "7" give no temperature. A
  // file that yields none is an error.
  auto t = LineReader::over_bytes("a b\n1 250.5 x\n7\n2\t260\n");
  auto temps = read_boxin_tfull(t, "x/boxin_gui_Tfull.dat");
  ASSERT_TRUE(temps);
  EXPECT_EQ(*temps, (std::vector<double>{250.5, 260.0}));
  auto none = LineReader::over_bytes("1\n\n");
  EXPECT_EQ(read_boxin_tfull(none, "x/boxin_gui_Tfull.dat").error().message,
            "x/boxin_gui_Tfull.dat has no temperatures");
}

TEST(CtmInput, InputStageFromTheDataDirectory) {
  DeckDir dir;
  dir.write("boxin_gui.dat", box_file("75", "3 0 0 0 0 0 0 0 0 0", "1", "", "1 1\n"));
  dir.write("boxin_gui_Tfull.dat", "0 210\n2 215\n");
  auto s = ModelState::create();
  s->data_dir = dir.path.string();
  s->nsp = 40;
  // Without an override, the stage reads both box files from the data directory and writes their
  // values into the state. The Tfull temperatures come back in the result.
  auto in = ctm_input_stage(*s, std::nullopt);
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(in->full_temperatures, (std::vector<double>{210.0, 215.0}));
  EXPECT_EQ(s->albedo, 0.3);
  EXPECT_EQ(s->lat_deg, 41.4);
  EXPECT_EQ(s->nsp, 30u);
  EXPECT_EQ(s->ctm_use_noy, 1u);
  EXPECT_EQ(s->ND216, 407);
  EXPECT_EQ(s->ND216_LAST, 407);
  EXPECT_EQ(s->flux_factor, 1.0 / (0.9945 * 0.9945));
  EXPECT_EQ(in->output.output_path, dir.path / "boxout.dat");
}

// Line 4 switches the climatologies of NOy, N2O and Bry on, each by its own place.
TEST(CtmInput, UseSwitchesReachTheirOwnProfiles) {
  struct Case {
    const char* line4;
    std::array<std::uint64_t, 3> noy_n2o_bry;
  };
  const Case cases[] = {{"1 0 0", {1, 0, 0}}, {"0 1 0", {0, 1, 0}}, {"0 0 1", {0, 0, 1}}, {"0 1 1", {0, 1, 1}}};
  for (const Case& c : cases) {
    DeckDir dir;
    dir.write("boxin_gui.dat", with_line(box_file("75", "0 0 0 0 0 0 0 0 0 0", "1", "", "1 1\n"), 4, c.line4));
    dir.write("boxin_gui_Tfull.dat", "0 210\n");
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    ASSERT_TRUE(ctm_input_stage(*s, std::nullopt)) << c.line4;
    EXPECT_EQ((std::array{s->ctm_use_noy, s->ctm_use_n2o, s->ctm_use_bry}), c.noy_n2o_bry) << c.line4;
  }
}

TEST(CtmInput, RefusedBoxFiles) {
  struct Case {
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {box_file("-29", "0 0 0 0 0 0 0 0 0 0", "", "", ""),
       "<Boxin> day -29 is out of range; days before -28 have no Sun-Earth distance"},
      {box_file("75", "0 0 53 0 0 0 0 0 0 0", "", "", ""),
       "<Boxin> ipjv entry 53 names no J-value; only 52 J-values are in use"},
      {box_file("75", "0 0 0 0 0 0 0 0 0 0", "", "", "1 1\n"), nullptr},  // Tfull missing: the OS error
  };
  for (const auto& c : cases) {
    DeckDir dir;
    dir.write("boxin_gui.dat", c.file);
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    // A sentinel latitude: a refused file must leave it as it was, so every check runs before any
    // state is written.
    s->lat_deg = 12.0;
    auto in = ctm_input_stage(*s, std::nullopt);
    ASSERT_FALSE(in);
    if (c.error) {
      EXPECT_EQ(in.error().message, with_paths(c.error, dir));
    }
    EXPECT_EQ(s->lat_deg, 12.0);  // nothing applied
  }
  // Day -28 still has a month (January).
  DeckDir dir;
  // The lowest accepted day, together with 52, the highest ipjv entry accepted.
  dir.write("boxin_gui.dat", box_file("-28", "0 0 0 0 0 0 0 0 0 52", "", "", ""));
  auto s = ModelState::create();
  s->data_dir = dir.path.string();
  EXPECT_TRUE(ctm_input_stage(*s, std::nullopt));
}

// One field out of its range per case, in an otherwise sound pair of box
// files: each is refused where it is read, naming the file, the line and the field.
TEST(CtmInput, FieldOutsideItsRangeIsRefused) {
  const std::string records = "2 1\n20 220 1e18 4e12 1e-8 2e-7 7e-12\n22 225 8e17 3e12 1.2e-8 1.8e-7 7.5e-12\n";
  const std::string file = box_file("75", "0 0 0 0 0 0 0 0 0 0", "", "", records);
  const std::string tfull = "0 210\n2 215\n";
  struct Case {
    std::size_t line;  // of boxin_gui.dat (0: the line of boxin_gui_Tfull.dat below)
    std::string text;
    std::string error;  // "<Boxin>" and "<Tfull>" stand for the paths of the two files
  };
  // The ozone limit applies to the ratio with the air density: 2e14 / 1e18 = 0.0002, which exceeds
  // 0.0001. A value of 1e300 prints in full, as 1 followed by 300 zeros.
  const Case cases[] = {
      {1, "367", "<Boxin> day 367 is out of range; a day of the year is at most 366"},
      {2, "nan", "<Boxin>: line 2: the latitude is NaN, not a latitude within -90 to 90"},
      {2, "-90.5", "<Boxin>: line 2: the latitude is -90.5, not a latitude within -90 to 90"},
      {3, "1.5", "<Boxin>: line 3: the surface albedo is 1.5, not an albedo within 0 to 1"},
      {3, "-inf", "<Boxin>: line 3: the surface albedo is -inf, not an albedo within 0 to 1"},
      {10, "inf", "<Boxin>: line 10: the target solar zenith angle is inf, not an angle within 0 to 180 degrees"},
      {15, "inf 220 1e18 4e12 1e-8 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the altitude is inf, not a finite number"},
      {16, "22 1e300 8e17 3e12 1.2e-8 1.8e-7 7.5e-12",
       "<Boxin>: line 16 (profile record 2): the temperature is 1" + std::string(300, '0') +
           ", not a temperature within 100 to 400 K"},
      {15, "20 220 0 4e12 1e-8 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the air density is 0, not an air density within 1e6 to 1e21 cm-3"},
      {16, "22 225 1e300 3e12 1.2e-8 1.8e-7 7.5e-12",
       "<Boxin>: line 16 (profile record 2): the air density is 1" + std::string(300, '0') +
           ", not an air density within 1e6 to 1e21 cm-3"},
      {15, "20 220 1e18 -4e12 1e-8 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the ozone density is -4000000000000, not a finite number of at "
       "least 0"},
      {15, "20 220 1e18 2e14 1e-8 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the ozone density is 200000000000000, an ozone mixing ratio of "
       "0.0002, not below 0.0001"},
      {15, "20 220 1e18 4e12 -1e-8 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the NOy mixing ratio is -0.00000001, not a mixing ratio of at "
       "least 0 and below 1"},
      // Line 4 takes the NOy from the records: a NOy of 0 would leave the NOy species at 0.
      {15, "20 220 1e18 4e12 0 2e-7 7e-12",
       "<Boxin>: line 15 (profile record 1): the NOy mixing ratio is 0, not above 0 (line 4 takes the NOy from "
       "the records, and the chemistry solver keeps every member of the NOy family above zero)"},
      {16, "22 225 8e17 3e12 1.2e-8 1.5 7.5e-12",
       "<Boxin>: line 16 (profile record 2): the N2O mixing ratio is 1.5, not a mixing ratio of at least 0 "
       "and below 1"},
      {16, "22 225 8e17 3e12 1.2e-8 1.8e-7 nan",
       "<Boxin>: line 16 (profile record 2): the Bry mixing ratio is NaN, not a mixing ratio of at least 0 "
       "and below 1"},
      {0, "2 50", "<Tfull>: line 2: the temperature is 50, not a temperature within 100 to 400 K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeckDir dir;
    dir.write("boxin_gui.dat", c.line == 0 ? file : with_line(file, c.line, c.text));
    dir.write("boxin_gui_Tfull.dat", c.line == 0 ? with_line(tfull, 2, c.text) : tfull);
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    s->lat_deg = 12.0;
    auto in = ctm_input_stage(*s, std::nullopt);
    ASSERT_FALSE(in);
    const std::string error = with_paths(c.error, dir);
    EXPECT_EQ(in.error().message, error);
    EXPECT_EQ(s->lat_deg, 12.0);  // nothing applied
  }
}

// A box file that is not UTF-8 text is refused naming the file and the line.
TEST(CtmInput, BoxFilesThatAreNotUtf8NameTheirLine) {
  const std::string records = "2 1\n20 220 1e18 4e12 1e-8 2e-7 7e-12\n";
  const std::string file = box_file("75", "0 0 0 0 0 0 0 0 0 0", "", "", records);
  struct Case {
    std::string boxin, tfull;
    std::string error;  // "<Boxin>" and "<Tfull>" stand for the paths of the two files
  };
  // Columns count from 1 and include the separating blank: "41.4 " fills five columns, so the 0xB5
  // byte is in column 6.
  const Case cases[] = {
      {with_line(file, 2, "41.4 \xb5"), "0 210\n", "<Boxin>: line 2 is not valid UTF-8 text (byte 0xB5 in column 6)"},
      {file, "0 210\n2 215 \xb5\n", "<Tfull>: line 2 is not valid UTF-8 text (byte 0xB5 in column 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    DeckDir dir;
    dir.write("boxin_gui.dat", c.boxin);
    dir.write("boxin_gui_Tfull.dat", c.tfull);
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    auto in = ctm_input_stage(*s, std::nullopt);
    ASSERT_FALSE(in);
    const std::string error = with_paths(c.error, dir);
    EXPECT_EQ(in.error().message, error);
  }
}

// The records' NOy matters only where line 4 takes it from them (its first
// switch exactly 1): elsewhere the climatology's NOy is used, and a record
// NOy of 0 is read as it stands.
TEST(CtmInput, RecordNoyOf0IsReadWhereLine4DoesNotTakeIt) {
  const std::string records = "2 1\n20 220 1e18 4e12 0 2e-7 7e-12\n22 225 8e17 3e12 0 1.8e-7 7.5e-12\n";
  // None of these has a first switch of exactly 1. The empty line reads as all zeros, since
  // missing tokens read 0.
  for (const char* line4 : {"0 0 0", "0 1 1", "2 1 1", ""}) {
    SCOPED_TRACE(line4);
    DeckDir dir;
    dir.write("boxin_gui.dat", with_line(box_file("75", "0 0 0 0 0 0 0 0 0 0", "", "", records), 4, line4));
    dir.write("boxin_gui_Tfull.dat", "0 210\n2 215\n");
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    auto in = ctm_input_stage(*s, std::nullopt);
    ASSERT_TRUE(in) << in.error().message;
    EXPECT_NE(s->ctm_use_noy, 1u);
    ASSERT_EQ(in->records.size(), 2u);
    EXPECT_EQ(in->records[0].noy, 0.0);
    EXPECT_EQ(in->records[1].noy, 0.0);
  }
}

TEST(CtmInput, OverrideReadsNoFile) {
  DeckDir dir;
  dir.write("boxin_gui.dat", "not a box file\n");
  auto s = ModelState::create();
  s->data_dir = dir.path.string();
  s->albedo = 0.1;
  // With an override, boxin_gui.dat is not read, even though its text here would be refused. The
  // latitude and day come from the override, and the albedo stays at its earlier 0.1.
  auto in = ctm_input_stage(*s, CtmOverride{41.4, 75});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(s->ND216, 407);
  EXPECT_EQ(s->ND216_LAST, 407);
  EXPECT_EQ(s->lat_deg, 41.4);
  // The radian latitude is the degree value times pi/180.
  EXPECT_EQ(s->lat_rad, 41.4 * 0.017453292519943295);
  EXPECT_EQ(s->albedo, 0.1);
  EXPECT_EQ(in->output.day, 75);
  EXPECT_EQ(in->output.target_sza_deg, 90.0);
  EXPECT_EQ(in->profile_mode, 1);

  // Without override and without a file: defaults, state untouched.
  auto t = ModelState::create();
  // This subdirectory does not exist, so no box file is found. The stage returns defaults and
  // leaves ND216 at 3.
  t->data_dir = (dir.path / "empty").string();
  t->ND216 = 3;
  auto d = ctm_input_stage(*t, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->output.day, 75);
  EXPECT_EQ(t->ND216, 3);
}
