#include <gtest/gtest.h>

#include "support.hpp"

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

Result<BoxinGui> read(const std::string& text) {
  auto reader = LineReader::over_bytes(text);
  return read_boxin_gui(reader, "/data");
}

}  // namespace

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
    auto r = parse_exact_i32s(c.line, c.n, c.label);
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
  const std::string rest =
      "2 1\n"
      "1 2 3 4 5 6 7 8\n"
      "1 2 3 4 5 6\n"
      "10 20 word 30 40 50 60 70\n";
  auto g = read(box_file("75", "0 0 0 0 0 0 0 0 0 0", "0", "", rest));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->input.profile_mode, 2);
  EXPECT_EQ(g->input.full_temperature_switch, 1);
  ASSERT_EQ(g->input.records.size(), 2u);
  EXPECT_EQ(g->input.records[0].bry, 7.0);
  EXPECT_EQ(g->input.records[1].altitude_km, 10.0);
  EXPECT_EQ(g->input.records[1].air_cm3, 30.0);
  EXPECT_EQ(g->input.records[1].bry, 70.0);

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

TEST(CtmInput, RefusedBoxFiles) {
  struct Case {
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {box_file("-29", "0 0 0 0 0 0 0 0 0 0", "", "", ""),
       "boxin_gui.dat day -29 is out of range; days before -28 have no Sun-Earth distance"},
      {box_file("75", "0 0 53 0 0 0 0 0 0 0", "", "", ""),
       "boxin_gui.dat ipjv entry 53 names no J-value; only 52 J-values are in use"},
      {box_file("75", "0 0 0 0 0 0 0 0 0 0", "", "", "1 1\n"), nullptr},  // Tfull missing: the OS error
  };
  for (const auto& c : cases) {
    DeckDir dir;
    dir.write("boxin_gui.dat", c.file);
    auto s = ModelState::create();
    s->data_dir = dir.path.string();
    s->lat_deg = 12.0;
    auto in = ctm_input_stage(*s, std::nullopt);
    ASSERT_FALSE(in);
    if (c.error) {
      EXPECT_EQ(in.error().message, c.error);
    }
    EXPECT_EQ(s->lat_deg, 12.0);  // nothing applied
  }
  // Day -28 still has a month (January).
  DeckDir dir;
  dir.write("boxin_gui.dat", box_file("-28", "0 0 0 0 0 0 0 0 0 52", "", "", ""));
  auto s = ModelState::create();
  s->data_dir = dir.path.string();
  EXPECT_TRUE(ctm_input_stage(*s, std::nullopt));
}

TEST(CtmInput, OverrideReadsNoFile) {
  DeckDir dir;
  dir.write("boxin_gui.dat", "not a box file\n");
  auto s = ModelState::create();
  s->data_dir = dir.path.string();
  s->albedo = 0.1;
  auto in = ctm_input_stage(*s, CtmOverride{41.4, 75});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(s->ND216, 407);
  EXPECT_EQ(s->ND216_LAST, 407);
  EXPECT_EQ(s->lat_deg, 41.4);
  EXPECT_EQ(s->lat_rad, 41.4 * 0.017453292519943295);
  EXPECT_EQ(s->albedo, 0.1);
  EXPECT_EQ(in->output.day, 75);
  EXPECT_EQ(in->output.target_sza_deg, 90.0);
  EXPECT_EQ(in->profile_mode, 1);

  // Without override and without a file: defaults, state untouched.
  auto t = ModelState::create();
  t->data_dir = (dir.path / "empty").string();
  t->ND216 = 3;
  auto d = ctm_input_stage(*t, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->output.day, 75);
  EXPECT_EQ(t->ND216, 3);
}
