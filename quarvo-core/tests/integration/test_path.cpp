#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "integration/report_fixture.hpp"
#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/runs/apply.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/results.hpp"
#include "support.hpp"

namespace quarvo {
namespace {

using testing::DeckDir;
using testing::with_h_advanced_by_net_production;

// The built-in decks as a run reads them, with the day's time grid.
std::unique_ptr<ModelState> builtin_state() {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) ADD_FAILURE() << st.error().message;
  setday(*s);
  return s;
}

// A box brought through one orbit from its deck densities, as a box driver
// leaves it: the orbit in its time series (on the current grid), the next
// noon's densities and the orbit's means in its snapshot column.
void run_one_orbit(ModelState& s, std::size_t b) {
  s.box = b;
  s.alt = static_cast<std::size_t>(std::abs(s.BOXDO[b])) - 1;
  s.history_ready = false;
  rplace(s, s.x_start, b);
  ASSERT_TRUE(daily(s, kPlainOrbit).has_value());
  for (std::size_t k = 0; k < s.nrad; ++k)
    for (std::size_t t = 0; t < s.nstep; ++t) s.timeseries(k, t, b) = s.history(k, t);
  stamp_series_grid(s, b);
  splace(s, s.x_start, b);
  store_snapshot_column(s, b, s.daily_mean);
}

void run_one_orbit_per_box(ModelState& s) {
  s.recompute_jtable = true;
  for (std::size_t b = 0; b < s.NBOX; ++b) run_one_orbit(s, b);
}

// A path record with its fields in their columns; empty texts stay blank.
std::string path_record(std::string_view atm, std::string_view o3, std::string_view days, std::string_view lat = "",
                        std::string_view dec = "", std::string_view column = "", std::string_view shift = "",
                        std::string_view aerosol = "", std::string_view rain = "") {
  auto right = [](std::string_view v, std::size_t w) { return std::string(w - v.size(), ' ') + std::string(v); };
  auto left = [](std::string_view v, std::size_t w) { return std::string(v) + std::string(w - v.size(), ' '); };
  return "  " + left(atm, 8) + "  " + left(o3, 8) + right(days, 5) + right(lat, 10) + right(dec, 10) +
         right(column, 10) + right(shift, 5) + right(aerosol, 5) + right(rain, 5);
}

void set_records(ModelState& s, const std::vector<std::string>& in_deck_order) {
  s.path_records.clear();
  for (auto it = in_deck_order.rbegin(); it != in_deck_order.rend(); ++it) s.path_records.push_back(*it);
}

double family_sum(const ModelState& s, std::size_t box, std::initializer_list<std::pair<Sp, double>> members) {
  double sum = 0.0;
  for (auto [sp, atoms] : members) sum += atoms * den_get(s, box, idx(sp));
  return sum;
}

TEST(ParseE10, ReadsTenColumnsOrGivesZero) {
  struct Case {
    std::string_view line;
    std::size_t offset;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"   1.5D+02", 0, 150.0},  {"   1.5d+02", 0, 150.0},        {"    1.5-02", 0, 0.0},   {"          ", 0, 0.0},
      {"xx 4.500E+01", 2, 45.0}, {"xx 4.500E+01", 3, 0.0},        {"   45.0", 0, 0.0},      {"abc", 5, 0.0},
      {"      -inf", 0, -inf},   {"\xc3\xa9        1.0", 1, 0.0}, {"-2.000E+01", 0, -20.0}, {"   1.0  xy", 0, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_e10(c.line, c.offset), c.expected) << c.line << " @" << c.offset;
}

TEST(FixedE10Values, CollectsAcrossLinesAndReportsFaults) {
  struct Case {
    std::vector<std::string> lines;
    std::size_t first, n;
    std::vector<double> values;
    std::string error;
  };
  const Case cases[] = {
      {{}, 3, 0, {}, ""},
      {{" 1.0"}, 1, 3, {}, "expected 3 E10.3 values, found 0"},
      {{"skip", " 1.000E+00 2.000E+00 3.000E+00", "       4.0       5.0"}, 1, 5, {1, 2, 3, 4, 5}, ""},
      {{"       1.0   2.5"}, 0, 2, {1.0, 2.5}, ""},
      {{"                 7.0", "", "   1.5D+02"}, 0, 2, {7.0, 150.0}, ""},
      {{"       1.0       2.0   garbage"}, 0, 2, {1.0, 2.0}, ""},
      {{"       1.0    1.5-02"}, 0, 2, {}, "invalid E10.3 value '1.5-02': invalid float literal"},
      {{"       1.0"}, 0, 2, {}, "expected 2 E10.3 values, found 1"},
  };
  for (const Case& c : cases) {
    auto got = fixed_e10_values(c.lines, c.first, c.n);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.values);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

// Every kind of record: those that end path mode, those that set up a
// segment (with what their fields read as) and those that fail.
TEST(Newatm, RecordFieldsEndPathModeOrFail) {
  enum class Decks { builtin, no_ozone_profiles, bad_temperature, unreadable_point_count };
  struct Case {
    std::string record;
    Decks decks;
    int outcome;  // 0 ends path mode, 1 sets up a segment, 2 fails
    std::int32_t days;
    double lat, dec;
    std::string error;
  };
  const Case cases[] = {
      {"", Decks::builtin, 0, 0, 0, 0, ""},
      {".", Decks::builtin, 0, 0, 0, 0, ""},
      {"  P:US STD", Decks::builtin, 0, 0, 0, 0, ""},
      {"..        ..            0", Decks::builtin, 0, 0, 0, 0, ""},
      {"----------------------------eof------------------------", Decks::builtin, 0, 0, 0, 0, ""},
      {path_record("P:US STD", "", ""), Decks::builtin, 0, 0, 0, 0, ""},
      {path_record("P:US STD", "", "abc"), Decks::builtin, 0, 0, 0, 0, ""},
      {path_record("", "", "0"), Decks::builtin, 0, 0, 0, 0, ""},
      {"..        ..        --", Decks::builtin, 0, 0, 0, 0, ""},
      {"end\tof the path", Decks::builtin, 0, 0, 0, 0, ""},  // a tab, but no digit
      {path_record("", "", "+4", "4.500D+01", "-2.000d+01"), Decks::builtin, 1, 4, 45.0, -20.0, ""},
      // Trailing blanks stripped: a line that ends at a field's end, before a
      // field or inside its blanks reads the missing fields as blank.
      {"  P:US STD  P:US STD    5", Decks::builtin, 1, 5, 0.0, 0.0, ""},
      {path_record("", "", "3").substr(0, 30), Decks::builtin, 1, 3, 0.0, 0.0, ""},
      {path_record("", "", "3", "4.500E+01").substr(0, 35), Decks::builtin, 1, 3, 45.0, 0.0, ""},
      {path_record("", "", "3", "4.500E+01", "-2.0").substr(0, 45), Decks::builtin, 1, 3, 45.0, -2.0, ""},
      {"                    ", Decks::builtin, 0, 0, 0, 0, ""},
      {path_record("", "P:US STD", "1"), Decks::no_ozone_profiles, 2, 1, 0, 0, "fort14 contains no ozone profiles"},
      // 32 points (4 data lines) per ozone profile when the count is unreadable.
      {path_record("", "P:US STD", "1"), Decks::unreadable_point_count, 1, 1, 0, 0, ""},
      {path_record("BADT", "", "1"), Decks::bad_temperature, 2, 1, 0, 0,
       "invalid E10.3 value '2.2-02': invalid float literal"},
  };
  const auto base = builtin_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto s = base->clone();
    s->lat_deg = s->dec_deg = 99.0;
    set_records(*s, {c.record});
    if (c.decks == Decks::no_ozone_profiles) {
      s->fort14_lines.clear();
      s->fort14_lines.push_back("title only");
    } else if (c.decks == Decks::unreadable_point_count) {
      std::vector<std::string> lines(s->fort14_lines.begin(), s->fort14_lines.end());
      lines[1] = "PTS/PROFIL  3x2";
      s->fort14_lines.clear();
      for (auto& l : lines) s->fort14_lines.push_back(l);
    } else if (c.decks == Decks::bad_temperature) {
      s->fort13_lines.push_back("T BADT     1000.000   980.665   6375.E5");
      s->fort13_lines.push_back("     200.0     210.0    2.2-02");
      for (int i = 0; i < 5; ++i) s->fort13_lines.push_back(std::string(80, ' '));
    }
    auto got = newatm(*s);
    EXPECT_TRUE(s->path_records.empty());
    if (c.outcome == 2) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.outcome == 1);
    EXPECT_EQ(s->NDAYSD, c.days);
    if (c.outcome == 0) {
      EXPECT_EQ(s->lat_deg, 99.0);
      continue;
    }
    EXPECT_EQ(s->lat_deg, c.lat);
    EXPECT_EQ(s->dec_deg, c.dec);
    EXPECT_EQ(s->lat_rad, c.lat / 57.295779513);
    EXPECT_TRUE(s->recompute_jtable);
  }
}

// A record that is not read as written is refused, naming its deck line, the
// field and its columns, before it changes anything: a field that is not a
// number of its form, one the line ends inside, a segment mistyped or shifted
// so that it would end path mode, tab-separated text, a line that is not
// UTF-8 text.
TEST(Newatm, RecordNotReadAsWrittenIsRefused) {
  struct Case {
    std::string record;
    std::string error;  // after "fort01.x: line 91, path record \"<record>\": "; whole when it begins with fort01.x
  };
  const std::string e10 = ", which is not a number in E10.3 form (such as 4.500E+01 or 4.500D+01)";
  const std::string factor = ", which is not a decimal number (such as 2.0 or 1e2; D is no exponent letter here)";
  const std::string segment =
      ": a record that ends path mode holds no number after its day count, so this is a segment's record with its "
      "day count mistyped or its fields out of their columns";
  const Case cases[] = {
      {path_record("", "", "1", "4.5+01"), "the latitude (columns 26-35) reads \"4.5+01\"" + e10},
      {path_record("", "", "1", "abc"), "the latitude (columns 26-35) reads \"abc\"" + e10},
      {path_record("", "", "1", "", "", "1.0-19"), "the ozone column (columns 46-55) reads \"1.0-19\"" + e10},
      {path_record("", "", "1", "", "", "", "1.5"),
       "the level shift (columns 56-60) reads \"1.5\", which is not a whole number of levels"},
      {path_record("", "", "1", "", "", "", "", "1D2"), "the aerosol factor (columns 61-65) reads \"1D2\"" + factor},
      {path_record("", "", "1x", "4.500E+01"),
       "the day count (columns 21-25) reads \"1x\", which is not a whole number of days"},
      {path_record("", "", "1.5"), "the day count (columns 21-25) reads \"1.5\", which is not a whole number of days"},
      {"  P:US STD  P:US STD  5",
       "the line ends in column 23, inside the day count (columns 21-25), whose text \"5\" may be cut short: write "
       "the field out to its last column, 25"},
      {path_record("", "", "3").substr(0, 25) + "    4.500",
       "the line ends in column 34, inside the latitude (columns 26-35), whose text \"4.500\" may be cut short"},
      {path_record("", "", "3").substr(0, 65) + "2.5",
       "the line ends in column 68, inside the BOXRN factor (columns 66-70), whose text \"2.5\" may be cut short: "
       "write the field out to its last column, 70"},
      {" " + path_record("", "", "1", "4.500E+01", "0.000E+00"),
       "the day count (columns 21-25) is blank, which would end path mode, but the latitude (columns 26-35) holds "
       "\"1 4.500E+0\"" +
           segment},
      {path_record("", "", "0", "", "", "", "-2"),
       "the day count (columns 21-25) is 0, which would end path mode, but the level shift (columns 56-60) holds "
       "\"-2\"" +
           segment},
      {path_record("", "", "eof", "", "", "", "", "", "nan"),
       "the day count (columns 21-25) reads \"eof\", not a number, which would end path mode, but the BOXRN factor "
       "(columns 66-70) holds \"nan\"" +
           segment},
      {"\t\t1\t4.500E+01\t0.000E+00",
       "column 4 holds a tab: a path record is read by fixed columns, which tab-separated text does not keep; write "
       "its fields in their columns with blanks"},
      {"..\t..\t0",
       "column 3 holds a tab: a path record is read by fixed columns, which tab-separated text does "
       "not keep; write its fields in their columns with blanks"},
      {path_record("", "", "1") + " \xb5", "fort01.x: line 91 is not valid UTF-8 text (byte 0xB5 in column 72)"},
      {"..        ..            0 \xe9t\xe9", "fort01.x: line 91 is not valid UTF-8 text (byte 0xE9 in column 27)"},
  };
  const auto base = builtin_state();
  ASSERT_EQ(base->path_record_line, 91u);  // the built-in deck's first path record
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto s = base->clone();
    s->NDAYSD = 7;
    set_records(*s, {c.record});
    auto got = newatm(*s);
    ASSERT_FALSE(got.has_value());
    std::string name;
    for (char ch : c.record.substr(0, c.record.find_last_not_of(' ') + 1))
      name += ch == '\t' ? "\\t" : std::string(1, ch);
    const std::string expected =
        c.error.starts_with("fort01.x") ? c.error : "fort01.x: line 91, path record \"" + name + "\": " + c.error;
    if (c.error.ends_with("cut short")) {
      EXPECT_TRUE(got.error().message.starts_with(expected)) << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, expected);
    }
    EXPECT_EQ(s->NDAYSD, 7);
    EXPECT_EQ(s->lat_deg, base->lat_deg);
    EXPECT_EQ(s->BOXDO, base->BOXDO);
    EXPECT_EQ(s->path_record_line, 92u);
  }
}

// One field out of its range per record: path mode ends with an error naming
// the record and the field, before the record changes anything.
TEST(Newatm, FieldOutsideItsRangeEndsPathMode) {
  struct Case {
    std::string record;
    std::string error;  // after "fort01.x: path record \"<record>\": "
  };
  const Case cases[] = {
      {path_record("", "", "-5"), "the day count is -5, not a count of at least 1"},
      {path_record("", "", "1", "nan"), "the latitude is NaN, not a latitude within -90 to 90"},
      {path_record("", "", "1", "9.100E+01"), "the latitude is 91, not a latitude within -90 to 90"},
      {path_record("", "", "1", "", "inf"), "the declination is inf, not a solar declination within -23.5 to 23.5"},
      {path_record("", "", "1", "", "-2.400E+01"),
       "the declination is -24, not a solar declination within -23.5 to 23.5"},
      {path_record("", "", "1", "", "", "9.999E+15"),
       "the ozone column is 9.999e15, below 1e16 cm-2 (0.37 Dobson units; the thinnest ozone hole keeps some "
       "2.5e18): the photolysis rates would see no ozone above the boxes, in effect, and the ultraviolet that ozone "
       "absorbs would reach them unfiltered (0 or a blank field keeps the profile's own column)"},
      {path_record("", "", "1", "", "", "1.000E+00"), "the ozone column is 1e0, below 1e16 cm-2"},
      {path_record("", "", "1", "", "", "-7.000E+18"),
       "the ozone column is -7e18, not an ozone column within 0 to 1e20 cm-2"},
      {path_record("", "", "1", "", "", "1.000E+30"),
       "the ozone column is 1e30, not an ozone column within 0 to 1e20 cm-2"},
      {path_record("", "", "1", "", "", "1.00001E20"),
       "the ozone column is 1.00001e20, not an ozone column within 0 to 1e20 cm-2"},
      {path_record("", "", "1", "", "", "nan"), "the ozone column is NaN, not an ozone column within 0 to 1e20 cm-2"},
      {path_record("", "", "1", "", "", "", "", "-2.0"), "the aerosol factor is -2, not a factor within 0 to 1000"},
      {path_record("", "", "1", "", "", "", "", "1e300"),
       "the aerosol factor is 1" + std::string(300, '0') + ", not a factor within 0 to 1000"},
      {path_record("", "", "1", "", "", "", "", "", "nan"), "the BOXRN factor is NaN, not a factor within 0 to 1000"},
  };
  const auto base = builtin_state();
  for (std::size_t b = 0; b < base->NBOX; ++b) base->BOXDO[b] = std::abs(base->BOXDO[b]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto s = base->clone();
    set_records(*s, {c.record});
    auto got = newatm(*s);
    ASSERT_FALSE(got.has_value());
    const std::string name = c.record.substr(0, c.record.find_last_not_of(' ') + 1);
    EXPECT_TRUE(got.error().message.starts_with("fort01.x: line 91, path record \"" + name + "\": " + c.error))
        << got.error().message;
    EXPECT_EQ(s->BOXDO, base->BOXDO);
    EXPECT_EQ(s->lat_deg, base->lat_deg);
    EXPECT_EQ(s->NDAYSD, base->NDAYSD);
  }
  // A column the profile cannot be scaled to: its own column is subnormal.
  auto tiny = base->clone();
  tiny->fort14_lines.push_back("O3TINY    ");
  std::string values;
  for (int k = 0; k < 32; ++k) values += "1.000E-320";
  for (std::size_t at = 0; at < values.size(); at += 80) tiny->fort14_lines.push_back(values.substr(at, 80));
  const std::string record = path_record("", "TINY", "1", "", "", "7.000E+18");
  set_records(*tiny, {record});
  auto got = newatm(*tiny);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.rfind("fort01.x: line 91, path record \"" +
                                          record.substr(0, record.find_last_not_of(' ') + 1) +
                                          "\": the ozone column is 7e18, "
                                          "too large a multiple of the profile's own column of ",
                                      0),
            0u)
      << got.error().message;

  // The edges of each range are accepted.
  auto s = base->clone();
  set_records(*s, {path_record("", "", "1", "-9.000E+01", "2.350E+01", "1.000E+20", "-5", "1000", "0"),
                   path_record("", "", "1", "", "", "1.000E+16")});
  EXPECT_TRUE(newatm(*s).value());
  EXPECT_TRUE(newatm(*s).value());
}

// A label not found in fort13 or fort14 is refused naming the record, the
// labels the deck holds in deck order and that letter case counts, and, when
// the kept lines of the deck end early, the line that ended them.
TEST(Newatm, LabelNotFoundNamesTheRecordAndTheLabelsTheDeckHolds) {
  const auto base = builtin_state();
  // Each deck's title (and fort14's point count) and its first `profiles` profiles.
  auto keep_profiles = [](SharedLines& lines, std::size_t head, std::size_t per_profile, std::size_t profiles) {
    std::vector<std::string> kept(lines.begin(),
                                  lines.begin() + static_cast<std::ptrdiff_t>(head + profiles * per_profile));
    lines.clear();
    for (auto& l : kept) lines.push_back(l);
  };
  struct Case {
    std::string record;
    std::size_t profiles;
    std::string cut;  // fort13_lines_cut and fort14_lines_cut
    std::size_t deck_line;
    std::string error;
  };
  const std::string held =
      "holds 'P:JAN 5S' and 'P:US STD', in this order; labels are matched with their letter case exactly";
  const Case cases[] = {
      {path_record("p:us std", "", "1"), 2, "", 91,
       "fort01.x: line 91, path record \"  p:us std              1\": Atmosphere label 'p:us std' not found in fort13: "
       "fort13.x " +
           held + ", and the deck's 'P:US STD' differs from it only in case"},
      {path_record("", "P:JAN 5N", "1"), 2, "", 91,
       "fort01.x: line 91, path record \"            P:JAN 5N    1\": O3 label 'P:JAN 5N' not found in fort14: "
       "fort14.x " +
           held},
      {path_record("NOSUCH", "", "1"), 1, "", 0,
       "fort01.x: path record \"  NOSUCH                1\": Atmosphere label 'NOSUCH' not found in fort13: fort13.x "
       "holds one, 'P:JAN 5S'; labels are matched with their letter case exactly"},
      {path_record("", "NOSUCH", "1"), 0, "fort14.x: line 3 is not valid UTF-8 text (byte 0xB5 in column 12)", 7,
       "fort01.x: line 7, path record \"            NOSUCH      1\": O3 label 'NOSUCH' not found in fort14: fort14.x "
       "holds no profile; labels are matched with their letter case exactly; path mode reads the deck's profiles "
       "only up to a line it cannot read: fort14.x: line 3 is not valid UTF-8 text (byte 0xB5 in column 12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto s = base->clone();
    keep_profiles(s->fort13_lines, 1, 7, c.profiles);
    keep_profiles(s->fort14_lines, 2, 5, c.profiles);
    s->fort13_lines_cut = s->fort14_lines_cut = c.cut;
    set_records(*s, {c.record});
    s->path_record_line = c.deck_line;
    auto got = newatm(*s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
  }
  // The built-in decks, of over 200 profiles: the first ten labels, in deck order.
  for (const auto& [record, words] :
       {std::pair{path_record("NOSUCH", "", "1"),
                  std::string("Atmosphere label 'NOSUCH' not found in fort13: fort13.x")},
        std::pair{path_record("", "NOSUCH", "1"), std::string("O3 label 'NOSUCH' not found in fort14: fort14.x")}}) {
    auto s = base->clone();
    set_records(*s, {record});
    auto got = newatm(*s);
    ASSERT_FALSE(got.has_value());
    const std::string& m = got.error().message;
    EXPECT_NE(m.find("\": " + words + " holds "), std::string::npos) << m;
    EXPECT_NE(m.find(" profiles, in this order 'P:JAN 5S', 'P:US STD', 'USSTD45N', "), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with(" more; labels are matched with their letter case exactly")) << m;
    EXPECT_LT(m.size(), 400u) << m;
  }
}

void write_decks_with_records(const DeckDir& dir, const std::vector<std::string>& records);

// An ozone column rescales the profile through its own column, which an
// atmosphere of one level does not have: such a record is refused naming it;
// the same record without the column, or with two levels, runs.
TEST(Tpath, OzoneColumnNeedsTwoLevelsOrMore) {
  struct Case {
    std::size_t levels;
    std::string record;
    std::string error;  // "" for a run
  };
  const std::string with_column = "    1 4.500E+01 0.000E+00 7.000E+18";
  const Case cases[] = {
      {1, with_column,
       "fort01.x: line 91, path record \"                    " + with_column +
           "\": the ozone column (columns 46-55) is 7e18 cm-2, but the atmosphere has 1 level, and a profile's column "
           "takes 2 levels or more to integrate over: leave the field blank or 0 with an atmosphere of one level"},
      {1, "    1 4.500E+01 0.000E+00", ""},
      {2, with_column, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt("{} levels, {}", c.levels, c.record));
    DeckDir dir;
    write_decks_with_records(dir, {c.record});
    DiurnConfig cfg;
    cfg.latitude_deg = 45;
    cfg.boxes = {DiurnBoxSpec{.altitude_level = 1}};
    CustomAtmosphereProfile atmosphere{
        .pressure_mb = {30.0, 20.0}, .temperature_k = {220.0, 222.0}, .o3 = {5e-6, 6e-6}};
    atmosphere.pressure_mb.resize(c.levels);
    atmosphere.temperature_k.resize(c.levels);
    atmosphere.o3.resize(c.levels);
    cfg.atmosphere = atmosphere;
    const auto out = QuarvoModel::from_data_dir(dir.path).run_diurn(cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(out.has_value()) << out.error().message;
      continue;
    }
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, c.error);
  }
}

// A factor in the last columns of a record, with nothing after it: a full
// record whose BOXRN factor ends in column 70, and one that ends with the
// aerosol field. The deck's BOXRN values are 0, so the boxes get values a
// lost factor shows on.
TEST(Newatm, FactorEndingTheRecordIsRead) {
  struct Case {
    std::string record;
    double aerosol, rain;  // the factors the boxes' values are multiplied by
  };
  const Case cases[] = {
      {path_record("", "", "2", "", "", "", "", "", "3.0"), 1.0, 3.0},
      {path_record("", "", "2", "", "", "", "", "2.0").substr(0, 65), 2.0, 1.0},
      {path_record("", "", "2", "", "", "", "", "2.0", "0.5"), 2.0, 0.5},
  };
  auto base = builtin_state();
  for (std::size_t b = 0; b < base->NBOX; ++b) {
    base->BOXDO[b] = std::abs(base->BOXDO[b]);
    base->BOXRN[b] = 0.1 * static_cast<double>(b + 1);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.record + "\"");
    auto s = base->clone();
    set_records(*s, {c.record});
    ASSERT_TRUE(newatm(*s).value());
    EXPECT_EQ(s->NDAYSD, 2);
    for (std::size_t b = 0; b < s->NBOX; ++b) {
      EXPECT_EQ(s->BOXRN[b], base->BOXRN[b] * c.rain) << "box " << b + 1;
      EXPECT_EQ(s->BOXAA[b], base->BOXAA[b] * c.aerosol) << "box " << b + 1;
    }
  }
}

TEST(Newatm, EmptyRecordListEndsPathMode) {
  auto s = builtin_state();
  s->path_records.clear();
  s->NDAYSD = 7;
  auto got = newatm(*s);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  EXPECT_EQ(s->NDAYSD, 0);
}

// A level shift keeps every box's mixing ratios in its new air; a box without
// a valid old level (switched off) keeps its densities instead of taking the
// air density as a factor.
TEST(Newatm, LevelShiftKeepsMixingRatios) {
  auto s = builtin_state();
  for (std::size_t b = 0; b < s->NBOX; ++b) s->BOXDO[b] = std::abs(s->BOXDO[b]);
  s->BOXDO[0] = 0;
  // Sea salt on every box (the deck has none), so that its scaling shows.
  for (std::size_t b = 0; b < s->NBOX; ++b) s->box_sea_salt[b] = 0.01 * static_cast<double>(b + 1);
  const auto before = s->clone();
  set_records(*s, {path_record("", "", "1", "", "", "", "-2", "2.0", "3.0")});
  ASSERT_TRUE(newatm(*s).value());

  constexpr Sp kFree[] = {Sp::h, Sp::oh, Sp::ho2, Sp::h2o2, Sp::o, Sp::o3, Sp::h2co, Sp::ch3o2, Sp::ch3o2h};
  for (std::size_t b = 0; b < s->NBOX; ++b) {
    SCOPED_TRACE(b);
    const std::size_t old_level = static_cast<std::size_t>(before->BOXDO[b]);
    const bool valid_old = old_level != 0 && old_level <= before->nlev;
    const std::size_t level = std::max<std::size_t>(std::min<std::size_t>(s->nlev, std::abs(s->BOXDO[b])), 1) - 1;
    EXPECT_EQ(s->BOXDO[b], before->BOXDO[b] - 2);
    const double ratio = valid_old ? s->air_cm3[level] / before->air_cm3[old_level - 1] : 1.0;
    if (valid_old) {
      EXPECT_NE(ratio, 1.0);
    }
    for (Sp sp : kFree) EXPECT_EQ(den_get(*s, b, idx(sp)), den_get(*before, b, idx(sp)) * ratio);
    // The families hold the box's long-lived values in the new air.
    s->box = b;
    s->alt = level;
    NewtonVector x{};
    rplace(*s, x, b);
    EXPECT_TRUE(rafday_family_valid(*s, x));
    EXPECT_EQ(s->fff[idx(Ll::o3)][b], den_get(*s, b, idx(Sp::o3)) / s->air_cm3[level]);
    EXPECT_EQ(s->BOXAA[b], before->BOXAA[b] * 2.0);
    EXPECT_EQ(s->box_sea_salt[b], before->box_sea_salt[b] * 2.0);
    EXPECT_EQ(s->BOXRN[b], before->BOXRN[b] * 3.0);
  }
}

// A level shift runs as long as it keeps every box in use within the levels,
// 1 to nlev: its densities follow the air of its new level, and the segment
// steps it there. One level further is refused, naming the box and the level
// it would reach, before anything changes. A box that was off (level 0) keeps
// its densities and is stepped at the level the shift gives it.
TEST(Newatm, LevelShiftWithinTheLevelsRunsAndPastThemIsRefused) {
  struct Case {
    std::size_t box;  // a deck box: box b lies at level 30 - b
    std::int32_t from, shift;
    std::string error;  // "" when the segment is set up
  };
  const Case cases[] = {
      {20, 10, -9, ""},  // level 1
      {0, 30, 11, ""},   // level 41, the top
      {18, 0, 12, ""},   // off before
      {20, 10, -10, "takes box 21 from level 10 to level 0, below the lowest level, 1"},
      {20, 10, -16, "takes box 21 from level 10 to level -6, below the lowest level, 1"},
      {0, 30, 12, "takes box 1 from level 30 to level 42, above the top level, 41"},
  };
  const auto base = builtin_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt("{} + {}", c.from, c.shift));
    auto s = base->clone();
    // The other boxes are off, so that only this one meets the edge.
    for (std::size_t b = 0; b < s->NBOX; ++b) s->BOXDO[b] = b == c.box ? std::abs(s->BOXDO[b]) : 0;
    s->recompute_jtable = true;
    run_one_orbit(*s, c.box);
    s->BOXDO[c.box] = c.from;
    const auto before = s->clone();
    const std::string record = path_record("", "", "1", "", "", "", std::to_string(c.shift));
    set_records(*s, {record});
    auto got = newatm(*s);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "fort01.x: line 91, path record \"" +
                                         record.substr(0, record.find_last_not_of(' ') + 1) +
                                         "\": the level shift of " + std::to_string(c.shift) + " " + c.error);
      EXPECT_EQ(s->BOXDO, before->BOXDO);
      EXPECT_EQ(s->den, before->den);
      EXPECT_EQ(s->NDAYSD, before->NDAYSD);
      continue;
    }
    ASSERT_TRUE(got.value());
    const std::int32_t to = c.from + c.shift;
    EXPECT_EQ(s->BOXDO[c.box], to);
    const double ratio = c.from == 0 ? 1.0 : s->air_cm3[to - 1] / before->air_cm3[c.from - 1];
    for (Sp sp : {Sp::oh, Sp::o3, Sp::h2co})
      EXPECT_EQ(den_get(*s, c.box, idx(sp)), den_get(*before, c.box, idx(sp)) * ratio)
          << IMPLICIT_SPECIES_NAMES[idx(sp)];
    const auto moved = s->clone();
    ASSERT_TRUE(dstep(*s, 1, c.box).has_value());
    EXPECT_NE(s->den, moved->den);
    EXPECT_EQ(s->alt, static_cast<std::size_t>(to) - 1);
  }
}

// The new ozone profile scaled to the record's column, with the column taken
// as trapezoids plus one scale height of the top density.
TEST(Newatm, OzoneProfileScaledToColumn) {
  auto s = builtin_state();
  set_records(*s, {path_record("", "P:JAN 5S", "1", "", "", "7.000E+18")});
  ASSERT_TRUE(newatm(*s).value());
  const std::size_t n = s->nlev;
  double column = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i)
    column += 0.5 * (s->z_cm[i + 1] - s->z_cm[i]) * (s->o3_cm3[i] + s->o3_cm3[i + 1]);
  column += s->scale_height * s->o3_cm3[n - 1];
  EXPECT_NEAR(column / 7.0e18, 1.0, 1e-12);
  // Above its 32 points the profile goes on at the ratio of its top two.
  EXPECT_NEAR(s->o3_cm3[40] / s->o3_cm3[39], 2.502e9 / 4.372e9, 1e-12);
}

// A path record loads an ozone profile as the deck reader does: one in parts
// per million becomes densities in the current air, and one that cannot be
// extended or overflows ends path mode with an error, the profile kept.
TEST(Newatm, OzoneProfileLoadedAsTheReaderDoes) {
  struct Case {
    std::string label;
    double second_top, top;  // the two top values of an added 32-point profile
    std::string error;
  };
  const Case cases[] = {
      {"P:US STD", 0, 0, ""},
      {"P:SPAD51", 0, 0, ""},
      {"ZERO", 0.0, 1.0e9,
       "fort14.x: profile 'ZERO': its point 31 of 32 is zero: a profile of fewer points than the 41 levels goes on "
       "upwards at the ratio of its top two points, which a zero cannot give"},
      {"HUGE", 1.0e-300, 1.0e300,
       "fort14.x: profile 'HUGE': ozone at level 33 is inf, not a finite number of at least 0"},
  };
  const auto base = builtin_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = base->clone();
    if (!c.error.empty()) {
      s->fort14_lines.push_back("O3" + std::string(c.label) + std::string(8 - c.label.size(), ' '));
      std::string values;
      for (int k = 0; k < 30; ++k) values += " 1.000E+10";
      values += fmt("{:10.3E}{:10.3E}", c.second_top, c.top);
      for (std::size_t at = 0; at < values.size(); at += 80) s->fort14_lines.push_back(values.substr(at, 80));
    }
    set_records(*s, {path_record("", c.label, "1")});
    auto got = newatm(*s);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(s->o3_cm3, base->o3_cm3);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    auto read = base->clone();
    read->o3_profile_name = c.label;
    ASSERT_TRUE(FortranReader::embedded().read_ozone_profile(*read).has_value());
    EXPECT_GT(s->o3_cm3[0], 1.0e9);  // a density, not parts per million
    for (std::size_t i = 0; i < s->nlev; ++i) EXPECT_EQ(s->o3_cm3[i], read->o3_cm3[i]) << i;
  }
}

// A temperature record the deck reader would refuse ends path mode with the
// reader's message and leaves the atmosphere as it was.
TEST(Newatm, TemperatureRecordCheckedAsTheReaderDoes) {
  struct Case {
    std::string header_values;  // surface pressure, gravity, earth radius
    std::string first_temperature;
    std::string error;
  };
  const Case cases[] = {
      {"  1000.000   980.665   6375.E5", "      0.00",
       "fort13.x: profile 'P:COLD': temperature 1 is 0, not a temperature within 100 to 400 K"},
      {"  1000.000     0.000   6375.E5", "    290.00",
       "fort13.x: profile 'P:COLD': gravity is 0, not a finite number above 0"},
  };
  const auto base = builtin_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto s = base->clone();
    s->fort13_lines.push_back("T P:COLD  " + c.header_values);
    for (std::size_t line = 0; line < 6; ++line) {
      std::string row = line == 0 ? c.first_temperature : std::string("    250.00");
      for (std::size_t k = 1; k < (line < 5 ? 8u : 6u); ++k) row += "    250.00";
      s->fort13_lines.push_back(row);
    }
    set_records(*s, {path_record("P:COLD", "", "1")});
    auto got = newatm(*s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_EQ(s->temp_k, base->temp_k);
    EXPECT_EQ(s->air_cm3, base->air_cm3);
  }
}

// After every change of atmosphere or level, each box that the segment steps
// must have a temperature (its level's plus its offset) within 100 to 400 K;
// boxes that are off or above the atmosphere are not looked at.
TEST(Newatm, BoxTemperatureOutsideTheAtmosphereRangeEndsPathMode) {
  enum class Change { cold_profile, warm_offset, shift_onto_hot_level };
  struct Case {
    const char* name;
    Change change;
    std::int32_t box_level;  // of the box that meets the bad temperature (box 1; 0 switches it off)
    std::string error;       // "" when the segment is set up
  };
  const std::string rule = ", not a temperature within 100 to 400 K";
  const Case cases[] = {
      {"cold level", Change::cold_profile, 12,
       "the temperature of box 1 at level 12, 100.17 K plus its offset of -2 K, is 98.17"},
      {"cold level, box below 0", Change::cold_profile, -12,
       "the temperature of box 1 at level 12, 100.17 K plus its offset of -2 K, is 98.17"},
      {"cold level, box off", Change::cold_profile, 0, ""},
      {"cold level above the top", Change::cold_profile, 44, ""},
      {"offset on a warm profile", Change::warm_offset, 30,
       "the temperature of box 1 at level 30, 225.25 K plus its offset of 200 K, is 425.25"},
      {"shifted onto a hot level", Change::shift_onto_hot_level, 6,
       "the temperature of box 1 at level 5, 10000 K plus its offset of 0 K, is 10000"},
  };
  const auto base = builtin_state();
  base->NBOX = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base->clone();
    s->BOXDO[0] = c.box_level;
    std::string record;
    if (c.change == Change::shift_onto_hot_level) {
      s->temp_k[4] = 10000.0;
      record = path_record("", "", "1", "", "", "", "-1");
    } else {
      // A profile at 225.25 K but for level 12 (or 44 when the cold level lies
      // above the top), at the bottom of the range a profile may hold, which
      // the box's offset of -2 K takes below it.
      const std::size_t cold = c.box_level == 44 ? 43 : 11;
      s->fort13_lines.push_back("T P:TEST    1000.000   980.665   6375.E5");
      std::string values;
      for (std::size_t i = 0; i < 46; ++i)
        values += fmt("{:10.2}", c.change == Change::cold_profile && i == cold ? 100.17 : 225.25);
      for (std::size_t at = 0; at < values.size(); at += 80) s->fort13_lines.push_back(values.substr(at, 80));
      if (c.change == Change::warm_offset) s->BOXTT[0] = 200.0;
      if (c.change == Change::cold_profile) s->BOXTT[0] = -2.0;
      record = path_record("P:TEST", "", "1");
    }
    set_records(*s, {record});
    auto got = newatm(*s);
    if (c.error.empty()) {
      EXPECT_TRUE(got.value());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const std::string name = record.substr(0, record.find_last_not_of(' ') + 1);
    EXPECT_EQ(got.error().message, "fort01.x: line 91, path record \"" + name + "\": " + c.error + rule);
  }
}

// H2O photolysis takes the table value of the box's altitude (no interpolation;
// the first row above the table) times the cosine of the zenith angle, and
// nothing else: the table already holds J(H2O) times the water density.
TEST(Dstep, WaterPhotolysisIsTableValueTimesCosine) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  const double z_km = base->z_cm[std::abs(base->BOXDO[kBox]) - 1] * 1e-5;
  struct Case {
    double first_km;  // the table's first altitude; rows 1 km apart
    double expected_row_value;
  };
  const Case cases[] = {{0.0, 100.0 + std::floor(z_km)}, {z_km - 88.5, 100.0}};
  for (const Case& c : cases) {
    auto s = base->clone();
    for (std::size_t i = 0; i < kJh2oRows; ++i) {
      s->jh2o_alt_km[i] = c.first_km + static_cast<double>(i);
      s->jh2o_sza0[i] = 100.0 + static_cast<double>(i);
    }
    s->NDAYSD = 1;
    s->recompute_jtable = true;
    ASSERT_TRUE(dstep(*s, 1, kBox).has_value());
    const double mu = s->cos_sza[s->nstep - 1];
    ASSERT_GT(mu, 0.0);
    EXPECT_EQ(s->h2o_photolysis_rate, c.expected_row_value * mu);
    EXPECT_EQ(s->rates[idx(Rx::h2o_hv)], c.expected_row_value * mu);
  }
}

// A box that is off or above the atmosphere is left alone; with no days the
// J table is still refilled and the series loaded, and nothing else moves.
TEST(Dstep, SkippedBoxesAndZeroDays) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 3;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  base->recompute_jtable = true;
  base->jtable.fill(0.0);
  struct Case {
    std::int32_t boxdo;
    std::int32_t days;
    bool table_refilled;
  };
  const Case cases[] = {{0, 2, false}, {60, 2, false}, {-12, 0, true}};
  for (const Case& c : cases) {
    auto s = base->clone();
    s->box = 0;
    s->BOXDO[kBox] = c.boxdo;
    s->NDAYSD = c.days;
    ASSERT_TRUE(dstep(*s, 1, kBox).has_value());
    EXPECT_EQ(s->box, kBox);
    EXPECT_EQ(s->den, base->den);
    EXPECT_EQ(s->fff, base->fff);
    EXPECT_EQ(s->timeseries.data, base->timeseries.data);
    EXPECT_EQ(s->snapshot.data, base->snapshot.data);
    EXPECT_EQ(s->recompute_jtable, !c.table_refilled);
    EXPECT_EQ(s->jtable.data != base->jtable.data, c.table_refilled);
    if (c.table_refilled) {
      for (std::size_t t = 0; t < s->nstep; ++t) EXPECT_EQ(s->history(0, t), s->timeseries(0, t, kBox));
    }
  }
}

// At the end of a day a carried family moves on by its mean net production,
// the day's mean production minus its mean loss; the others (NOy, Cly, Bry)
// are summed again from their members.
TEST(Dstep, CarriedFamiliesAdvanceByNetProduction) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  const std::size_t level = static_cast<std::size_t>(std::abs(base->BOXDO[kBox])) - 1;
  for (Ll f : {Ll::ch4, Ll::noy}) {
    SCOPED_TRACE(LONG_LIVED_NAMES[idx(f)]);
    auto s = base->clone();
    s->NFLO[idx(f)] = 1;
    s->NDAYSD = 1;
    ASSERT_TRUE(dstep(*s, 1, kBox).has_value());
    const double net = s->daily_mean[kMeanFamilyProd + idx(f)] - s->daily_mean[kMeanFamilyLoss + idx(f)];
    EXPECT_NE(net, 0.0);
    const double expected = base->fff[idx(f)][kBox] + net * s->day_length / base->air_cm3[level];
    EXPECT_NEAR(s->fff[idx(f)][kBox], expected, 1e-12 * std::fabs(expected));
  }
}

// A cancelled run stops before its next day: what is left is the state after
// the days before the cancellation, bit for bit.
TEST(Dstep, CancellationEndsTheStepBetweenDays) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  auto two_days = base->clone();
  two_days->NDAYSD = 2;
  ASSERT_TRUE(dstep(*two_days, 1, kBox).has_value());

  auto s = base->clone();
  s->NDAYSD = 1000;
  testing::CountingCancel cancel(3);  // asked before each day: cancels before the third
  s->cancel = &cancel.token;
  auto r = dstep(*s, 1, kBox);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(cancel.polls(), 3u);
  EXPECT_EQ(s->den, two_days->den);
  EXPECT_EQ(s->fff, two_days->fff);
  EXPECT_EQ(s->timeseries.data, two_days->timeseries.data);
  EXPECT_EQ(s->snapshot.data, two_days->snapshot.data);
}

// The state of the built-in decks but for that control deck.
std::unique_ptr<ModelState> state_with_control_deck(const std::string& control_deck) {
  DeckDir dir;
  for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
  dir.write("fort01.x", control_deck);
  auto s = ModelState::create();
  if (auto st = dir.reader().read_all(*s, fixmix); !st) ADD_FAILURE() << st.error().message;
  setday(*s);
  return s;
}

// A state change planted in a box and the one warning it must give ("" for none).
struct PlantedCase {
  const char* name;
  std::function<void(ModelState&)> plant;
  std::string warning;
};

// Plants each case in a copy of `base` and checks the warnings that `warn`
// (a box check called as warn(state, box, level, "Test")) adds.
template <class Warn>
void expect_planted_warnings(const ModelState& base, std::size_t box, std::span<const PlantedCase> cases, Warn warn) {
  const std::size_t level = static_cast<std::size_t>(std::abs(base.BOXDO[box]));
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base.clone();
    c.plant(*s);
    warn(*s, box, level, "Test");
    EXPECT_EQ(s->rafday_warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

// The words that begin the warning of box `box` (0-based) in those tests.
std::string test_box_words(const ModelState& s, std::size_t box) {
  const std::size_t level = static_cast<std::size_t>(std::abs(s.BOXDO[box]));
  return fmt("Test of box {} at level {} ({:.3} km): ", box + 1, level, s.z_cm[level - 1] * 1e-5);
}

// A box between two levels (on a chemistry level above the atmosphere's) is
// named by the two, lower first, counted from 1.
TEST(Dstep, ABoxBetweenTwoLevelsIsWarnedOfByBoth) {
  auto s = builtin_state();
  constexpr std::size_t kBox = 0;
  const std::size_t level = s->nlev + 1;  // the first chemistry level off the grid
  s->nlev_chem = level;
  s->BOXDO[kBox] = static_cast<std::int32_t>(level);
  s->box_jlev_lo[kBox] = 10;
  s->box_jlev_hi[kBox] = 11;
  s->z_cm[level - 1] = 2.1e6;
  ASSERT_TRUE(box_between_levels(*s, kBox));
  warn_failed_steps(*s, kBox, level, "Test", FailedSteps{2, 1, ""});
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  EXPECT_TRUE(
      s->rafday_warnings[0].starts_with("Test of box 1 between levels 11 and 12 (21.000 km): 2 time steps failed"))
      << s->rafday_warnings[0];
}

// A box whose returned densities (its end densities, its diurnal series)
// hold a negative or non-finite value warns once, naming the first such
// species in species order, its worst value and where it is, the cause, and
// how many other species have one; a box without any is not warned.
TEST(Dstep, InvalidDensitiesWarnOnceNamingTheFirstSpeciesAndItsCause) {
  auto base = state_with_control_deck(with_h_advanced_by_net_production(std::string(*find_builtin_deck("fort01.x"))));
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  ASSERT_GT(base->species_slot[idx(Sp::h)], base->nsp);  // h is outside the Newton system
  const std::string box = test_box_words(*base, kBox);
  const std::string h_cause =
      "h is an explicit species with a diff digit in the control deck's RADICALS list: it is advanced outside the "
      "chemistry solver by its mean net production over each day, which took it below zero.";
  const std::string unreliable = " The box's values are not reliable.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto series = [](ModelState& s, Sp sp, std::size_t t) -> double& {
    return s.timeseries(s.species_slot[idx(sp)] - 1, t, kBox);
  };
  const PlantedCase cases[] = {
      {"nothing", [](ModelState&) {}, ""},
      {"zero is a density", [](ModelState& s) { den_set(s, kBox, idx(Sp::o3), 0.0); }, ""},
      {"h below zero at the end", [](ModelState& s) { den_set(s, kBox, idx(Sp::h), -2.5e10); },
       box + "h has a density of -2.500e10 cm^-3 at the end of the integration. " + h_cause + unreliable},
      {"a negative ozone", [](ModelState& s) { den_set(s, kBox, idx(Sp::o3), -1e10); },
       box + "o3 has a density of -1.000e10 cm^-3 at the end of the integration, which is negative." + unreliable},
      {"NaN in the series",
       [&](ModelState& s) {
         series(s, Sp::no, 3) = -1.0;
         series(s, Sp::no, 5) = nan;
       },
       box + "no has a density of NaN in the box's diurnal series, not a finite number." + unreliable},
      {"the lowest of the series",
       [&](ModelState& s) {
         series(s, Sp::clo, 2) = -3.0;
         series(s, Sp::clo, 7) = -4.0;
       },
       box + "clo has a density of -4.000e0 cm^-3 in the box's diurnal series, which is negative." + unreliable},
      {"an infinite end density before a negative series",
       [&](ModelState& s) {
         series(s, Sp::oh, 2) = -3.0;
         den_set(s, kBox, idx(Sp::oh), std::numeric_limits<double>::infinity());
       },
       box + "oh has a density of inf at the end of the integration, not a finite number." + unreliable},
      {"two species",
       [&](ModelState& s) {
         den_set(s, kBox, idx(Sp::cl), nan);
         series(s, Sp::h, 4) = -1e12;
       },
       box + "h has a density of -1.000e12 cm^-3 in the box's diurnal series. " + h_cause +
           " 1 other species also has a negative or non-finite density." + unreliable},
      {"four species",
       [&](ModelState& s) {
         den_set(s, kBox, idx(Sp::i2o4), -1.0);
         den_set(s, kBox, idx(Sp::cl), nan);
         series(s, Sp::clo, 0) = -1.0;
         den_set(s, kBox, idx(Sp::h), -2.5e10);
       },
       box + "h has a density of -2.500e10 cm^-3 at the end of the integration. " + h_cause +
           " 3 other species also have a negative or non-finite density." + unreliable},
  };
  expect_planted_warnings(*base, kBox, cases, warn_invalid_densities);
}

// A box whose long-lived values hold one that is negative or not finite warns
// once, naming the first in LONG_LIVED_NAMES order and its cause (a carried
// family with its L-LIVED label and NFLO, a family summed from its members)
// and counting the others; zeros are values.
TEST(Dstep, InvalidLongLivedValuesWarnOnceNamingTheFirstAndItsCause) {
  std::string deck(*find_builtin_deck("fort01.x"));
  const std::size_t noy = deck.find("\nNO-y     3    0");
  ASSERT_NE(noy, std::string::npos);
  deck.replace(noy + 15, 1, "1");
  const auto base = state_with_control_deck(deck);
  ASSERT_EQ(base->NFLO[idx(Ll::noy)], 1);
  constexpr std::size_t kBox = 3;
  const std::size_t level = static_cast<std::size_t>(std::abs(base->BOXDO[kBox]));
  const std::string box = test_box_words(*base, kBox);
  const std::string carried =
      " noy is a carried family: its line in the control deck's L-LIVED list (NO-y) sets NFLO to 1, so it is "
      "advanced outside the chemistry solver by its mean net production over each day, which took it ";
  const std::string unreliable = " The box's values are not reliable.";
  struct Case {
    const char* name;
    std::vector<std::pair<Ll, double>> values;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"zeros are values", {{Ll::noy, 0.0}, {Ll::h2o, -0.0}}, ""},
      {"a carried family below zero",
       {{Ll::noy, -4.185952030582362e-08}},
       box + "noy has a mixing ratio of -4.186e-8 at the end of the integration." + carried + "below zero." +
           unreliable},
      {"a carried family that is no number",
       {{Ll::noy, std::nan("")}},
       box + "noy has a mixing ratio of NaN at the end of the integration, not a finite number." + carried +
           "to no finite number." + unreliable},
      {"a family summed from its members",
       {{Ll::clx, -1e-12}},
       box +
           "clx has a mixing ratio of -1.000e-12 at the end of the integration. clx is summed each day from its "
           "members, and one of them has a negative or non-finite density." +
           unreliable},
      {"another long-lived value",
       {{Ll::h2o, -1.0}},
       box + "h2o has a mixing ratio of -1.000e0 at the end of the integration." + unreliable},
      {"three values",
       {{Ll::iodx, -1.0}, {Ll::brx, INFINITY}, {Ll::ch4, -2e-6}},
       box +
           "ch4 has a mixing ratio of -2.000e-6 at the end of the integration. 2 other long-lived values are also "
           "negative or not a finite number." +
           unreliable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base->clone();
    for (const auto& [family, value] : c.values) s->fff[idx(family)][kBox] = value;
    warn_invalid_long_lived(*s, kBox, level, "Test");
    EXPECT_EQ(s->rafday_warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

// A species that the run solves and returns at 0 (at the end, or at a step of
// the box's diurnal series) warns once, naming the first in species order and
// counting the others. Ozone, which the built-in deck does not solve, and
// iodine species removed from the species set are left alone at 0.
TEST(Dstep, SolvedSpeciesAtZeroWarnOnceNamingTheFirst) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  ASSERT_GT(base->species_slot[idx(Sp::o3)], base->nsp);
  const std::string box = test_box_words(*base, kBox);
  const std::string why =
      " The chemistry solver keeps every species it solves above zero, so a 0 is a value that no time step solved "
      "for; the box's values are not reliable.";
  auto series = [](ModelState& s, Sp sp, std::size_t t) -> double& {
    return s.timeseries(s.species_slot[idx(sp)] - 1, t, kBox);
  };
  const PlantedCase cases[] = {
      {"nothing", [](ModelState&) {}, ""},
      {"ozone, not solved", [](ModelState& s) { den_set(s, kBox, idx(Sp::o3), 0.0); }, ""},
      {"iodine removed", [](ModelState& s) { ASSERT_TRUE(disable_iodine(s, false).has_value()); }, ""},
      {"oh at the end", [](ModelState& s) { den_set(s, kBox, idx(Sp::oh), 0.0); },
       box + "oh has a density of 0 cm^-3 at the end of the integration." + why},
      {"no at a step", [&](ModelState& s) { series(s, Sp::no, 3) = 0.0; },
       box + "no has a density of 0 cm^-3 in the box's diurnal series." + why},
      {"two species",
       [&](ModelState& s) {
         series(s, Sp::clo, 0) = 0.0;
         den_set(s, kBox, idx(Sp::i2o4), 0.0);
       },
       box + "clo has a density of 0 cm^-3 in the box's diurnal series. 1 other species also has a density of 0." +
           why},
      {"three species",
       [&](ModelState& s) {
         den_set(s, kBox, idx(Sp::hno3), 0.0);
         series(s, Sp::no2, 6) = 0.0;
         den_set(s, kBox, idx(Sp::hcl), 0.0);
       },
       box + "no2 has a density of 0 cm^-3 in the box's diurnal series. 2 other species also have a density of 0." +
           why},
  };
  expect_planted_warnings(*base, kBox, cases, warn_zero_densities);
}

// A segment's first day guesses each step from the same step of the box's
// stored series only when that series lies on the segment's time grid: a
// series spoilt at one step fails steps on its own grid, and is not used on
// another latitude's grid, on a user's time points, or when no grid is
// recorded for it (the first day then guesses from the step before).
TEST(Dstep, FirstDayGuessesFromTheStoredSeriesOnlyOnItsOwnGrid) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  base->timeseries(base->species_slot[idx(Sp::oh)] - 1, 5, kBox) = std::numeric_limits<double>::quiet_NaN();
  base->NDAYSD = 1;
  struct Case {
    const char* name;
    std::function<void(ModelState&)> regrid;
    bool spoilt_guess_used;
  };
  const Case cases[] = {
      {"its own grid", [](ModelState&) {}, true},
      {"another latitude",
       [](ModelState& s) {
         s.lat_rad = 45.0 / 57.295779513;
         setday(s);
       },
       false},
      {"a user's time points",
       [](ModelState& s) {
         const double hours[] = {0, 3, 6, 9, 12, 15, 18, 21, 24};
         setday_elapsed_hours(s, hours);
       },
       false},
      {"no grid recorded", [](ModelState& s) { s.series_nstep[kBox] = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base->clone();
    c.regrid(*s);
    s->recompute_jtable = true;
    ASSERT_TRUE(dstep(*s, 1, kBox).has_value());
    EXPECT_EQ(s->newraf_nonconvergence_count > 0, c.spoilt_guess_used) << s->newraf_nonconvergence_count;
    EXPECT_TRUE(series_on_current_grid(*s, kBox));
    if (c.spoilt_guess_used) continue;
    for (std::size_t sp = 0; sp < kSpecies; ++sp) EXPECT_GT(den_get(*s, kBox, sp), 0.0) << IMPLICIT_SPECIES_NAMES[sp];
  }
}

// Only a segment's first day guesses from the step before on a new grid: a
// day's series lies on the segment's grid, so two days in one step are
// bit for bit one day followed by another, whose first day guesses from the
// stored series.
TEST(Dstep, TwoDaysOnANewGridAreOneDayTwice) {
  const auto base = builtin_state();
  constexpr std::size_t kBox = 14;
  base->recompute_jtable = true;
  run_one_orbit(*base, kBox);
  base->lat_rad = 45.0 / 57.295779513;
  setday(*base);
  base->recompute_jtable = true;
  auto two_days = base->clone();
  two_days->NDAYSD = 2;
  ASSERT_TRUE(dstep(*two_days, 1, kBox).has_value());
  auto day_by_day = base->clone();
  day_by_day->NDAYSD = 1;
  ASSERT_TRUE(dstep(*day_by_day, 1, kBox).has_value());
  ASSERT_TRUE(dstep(*day_by_day, 1, kBox).has_value());
  for (std::size_t sp = 0; sp < kSpecies; ++sp)
    EXPECT_EQ(den_get(*two_days, kBox, sp), den_get(*day_by_day, kBox, sp)) << IMPLICIT_SPECIES_NAMES[sp];
  for (std::size_t f = 0; f < kFamilies; ++f)
    EXPECT_EQ(two_days->fff[f][kBox], day_by_day->fff[f][kBox]) << LONG_LIVED_NAMES[f];
  for (std::size_t k = 0; k < base->nrad; ++k)
    for (std::size_t t = 0; t < base->nstep; ++t)
      ASSERT_EQ(two_days->timeseries(k, t, kBox), day_by_day->timeseries(k, t, kBox)) << k << " " << t;
  EXPECT_EQ(two_days->newraf_nonconvergence_count, day_by_day->newraf_nonconvergence_count);
}

// The built-in decks in a data directory, with these path records (columns
// 21 on) before the control deck's terminator, as a user adds them.
void write_decks_with_records(const DeckDir& dir, const std::vector<std::string>& records) {
  for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
  std::string control(*find_builtin_deck("fort01.x"));
  std::string lines;
  for (const std::string& r : records) lines += std::string(20, ' ') + r + "\r\n";
  const std::size_t at = control.find("..        ..            0");
  ASSERT_NE(at, std::string::npos);
  control.insert(at, lines);
  dir.write("fort01.x", control);
}

// Paths from places whose time grid is not the segments': polar day (28 steps
// against the segment's 34), a southern polar day into a northern polar night,
// an equinox, a user's time points, the equal-cosine grid of
// cpp_compatibility, a box at level 37 and several segments. Each segment's
// first day guesses from its own times of day, so every box comes back with
// every species positive and finite, no step failed and nothing to warn of.
// (Guessed by step index from the other grid, polar day and night, the user's
// time points and the several segments returned every solved species of every
// box as 0, and the box at level 37 failed a step every day, all unwarned.)
TEST(Tpath, SegmentsOnAnotherTimeGridReturnEveryBoxSolved) {
  std::vector<double> every_two_hours;
  for (int h = 0; h <= 24; h += 2) every_two_hours.push_back(h);
  struct Case {
    const char* name;
    double latitude_deg;
    std::uint16_t julian_day;
    std::vector<std::uint8_t> levels;
    std::vector<std::string> records;
    std::optional<std::vector<double>> hours = std::nullopt;
    bool cpp_compatibility = false;
  };
  const Case cases[] = {
      {"polar day", 70, 172, {12, 20, 28}, {"    1 4.500E+01 0.000E+00"}},
      {"polar night", -85, 1, {12, 20, 28}, {"    1 8.500E+01-2.350E+01"}},
      {"equinox", 45, 80, {15, 30}, {"    2-6.000E+01-2.344E+01"}},
      {"a user's time points", 0, 120, {12, 20, 28}, {"    1 4.500E+01 0.000E+00"}, every_two_hours},
      {"equal-cosine grid", 45, 172, {15, 30}, {"    1 0.000E+00 0.000E+00"}, std::nullopt, true},
      {"level 37", 0, 120, {37}, {"    2 8.990E+01 0.000E+00"}},
      {"several segments",
       70,
       172,
       {10, 25},
       {"    1 4.500E+01 0.000E+00", "    1 8.500E+01-2.350E+01", "    2 0.000E+00 1.000E+01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeckDir dir;
    write_decks_with_records(dir, c.records);
    DiurnConfig cfg;
    cfg.latitude_deg = c.latitude_deg;
    cfg.julian_day = c.julian_day;
    cfg.boxes.clear();
    for (std::uint8_t level : c.levels) cfg.boxes.push_back(DiurnBoxSpec{.altitude_level = level});
    cfg.elapsed_time_hours = c.hours;
    cfg.cpp_compatibility = c.cpp_compatibility;
    const auto out = QuarvoModel::from_data_dir(dir.path).run_diurn(cfg);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->diagnostics.newraf_nonconvergence_count, 0u);
    EXPECT_EQ(out->diagnostics.rafday_warnings, std::vector<std::string>{});
    for (std::size_t b = 0; b < c.levels.size(); ++b) {
      std::vector<ImplicitSpecies> returned{out->boxes.at(b).implicit};
      for (const DiurnTimeStep& step : out->time_series.at(b).steps) returned.push_back(step.implicit);
      for (const ImplicitSpecies& v : returned)
        for (std::size_t sp = 0; sp < kSpecies; ++sp)
          ASSERT_TRUE(std::isfinite(v.at(sp)) && v.at(sp) > 0.0)
              << "box " << b + 1 << " " << IMPLICIT_SPECIES_NAMES[sp] << " " << v.at(sp);
    }
  }
}

// A box whose stored series is 0 on the segments' own grid: the first day
// guesses every step from it, and each step fails and keeps its guess, as
// guesses by index from another grid used to. Path mode warns of the box's
// failed steps over all its segments and of its species at 0, once each after
// the last segment; the other boxes are not warned.
TEST(Tpath, FailedStepsAndSpeciesAtZeroWarnOncePerBox) {
  auto s = builtin_state();
  s->NBOX = 3;
  run_one_orbit_per_box(*s);
  constexpr std::size_t kZeroed = 1;
  for (std::size_t k = 0; k < s->nrad; ++k)
    for (std::size_t t = 0; t < s->nstep; ++t) s->timeseries(k, t, kZeroed) = 0.0;
  set_records(*s, {path_record("", "", "2"), path_record("", "", "1"), "..        ..            0"});
  ASSERT_TRUE(tpath(*s).has_value());
  const std::uint64_t failed = 3 * (s->nstep - 1);
  EXPECT_EQ(s->newraf_nonconvergence_count, failed);
  const std::size_t level = static_cast<std::size_t>(s->BOXDO[kZeroed]);
  const std::string box =
      fmt("Path mode integration of box 2 at level {} ({:.3} km): ", level, s->z_cm[level - 1] * 1e-5);
  EXPECT_EQ(s->rafday_warnings,
            (std::vector<std::string>{
                box + fmt("{} time steps failed to converge in the chemistry solver over 3 days, the last on o. Each "
                          "failed step kept the solution of a shorter step or its first guess; the box's values are "
                          "not reliable.",
                          failed),
                box + "no has a density of 0 cm^-3 at the end of the integration. 38 other species also have a density "
                      "of 0. The chemistry solver keeps every species it solves above zero, so a 0 is a value that no "
                      "time step solved for; the box's values are not reliable."}));
}

// A blank line, or one without a day count, ends path mode like a
// terminator; when a line after it, before the next terminator that is
// written out, reads as a segment's record, path mode warns naming both lines
// and the count of records not run. Lines after a written-out terminator stay
// unread without a word.
TEST(Tpath, RecordsAfterABlankLineAreWarnedOf) {
  const std::string seg = path_record("", "", "2", "4.500E+01");
  const std::string shown = "\"" + seg.substr(0, seg.find_last_not_of(' ') + 1) + "\"";
  const std::string bad = path_record("", "", "1", "9.500E+01");  // a latitude out of its range: refused if run
  const std::string term = "..        ..            0";
  const std::string advice_them =
      "Remove the lines without a day count before them to run them, or write a terminator such as "
      "\"..        ..            0\" in place of ";
  const std::string advice_it =
      "Remove the lines without a day count before it to run it, or write a terminator such as "
      "\"..        ..            0\" in place of ";
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::size_t first_line;  // path_record_line of the first record; 0: not known
    std::string warning;     // "" for none
  };
  const Case cases[] = {
      {"a blank line",
       {seg, "", seg, seg, term, seg},
       91,
       "fort01.x: line 92, which is blank, ends path mode, and the 2 path records after it were not run, the first "
       "on line 93 (" +
           shown + "). " + advice_them + "line 92 to keep them unread."},
      {"two blank lines and an unreadable record",
       {seg, " ", "", bad, seg},
       91,
       "fort01.x: line 92, which is blank, ends path mode, and the 2 path records after it were not run, the first "
       "on line 94 (\"" +
           bad.substr(0, 35) + "\"). " + advice_them + "line 92 to keep them unread."},
      {"a line without a day count",
       {seg, "  P:US STD", seg, term},
       91,
       "fort01.x: line 92, \"  P:US STD\", which has no day count (columns 21-25), ends path mode, and the path "
       "record after it, on line 93 (" +
           shown + "), was not run. " + advice_it + "line 92 to keep it unread."},
      {"lines not known",
       {"", seg},
       0,
       "fort01.x: a blank line among the path records ends path mode, and the path record after it, " + shown +
           ", was not run. " + advice_it + "that line to keep it unread."},
      {"a short line, lines not known",
       {".", seg},
       0,
       "fort01.x: the path record \".\", which has no day count (columns 21-25), ends path mode, and the path "
       "record after it, " +
           shown + ", was not run. " + advice_it + "that line to keep it unread."},
      {"a terminator", {seg, term, seg, seg}, 91, ""},
      {"a terminator with text", {seg, "..        ..        --", seg}, 91, ""},
      {"a blank line, then a terminator", {seg, "", term, seg}, 91, ""},
      {"a blank line at the end", {seg, ""}, 91, ""},
      {"a blank line, then nothing readable", {seg, "", bad, "  notes"}, 91, ""},
  };
  const auto base = builtin_state();
  base->NBOX = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base->clone();
    set_records(*s, c.records);
    s->path_record_line = c.first_line;
    ASSERT_TRUE(tpath(*s).has_value());
    EXPECT_EQ(s->rafday_warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

// Once a segment has run, the warnings of the diurnal cycles before path
// mode say that they concern the cycle the path started from; with no
// segment they stay as they were.
TEST(Tpath, EarlierWarningsConcernTheCycleThePathStartedFrom) {
  const std::string earlier = "RAFDAY did not converge for box 1 at 6.702 km. Returning the last valid diurnal cycle.";
  for (const bool segment : {true, false}) {
    SCOPED_TRACE(segment);
    auto s = builtin_state();
    s->NBOX = 0;
    s->rafday_warnings = {earlier, earlier};
    set_records(*s, segment ? std::vector<std::string>{path_record("", "", "1"), "", path_record("", "", "1")}
                            : std::vector<std::string>{"..        ..            0"});
    ASSERT_TRUE(tpath(*s).has_value());
    const std::string marked =
        segment ? "Before path mode, in the diurnal cycle the path started from (not the returned result): " + earlier
                : earlier;
    ASSERT_EQ(s->rafday_warnings.size(), segment ? 3u : 2u);
    EXPECT_EQ(s->rafday_warnings[0], marked);
    EXPECT_EQ(s->rafday_warnings[1], marked);
    if (segment) {
      EXPECT_TRUE(s->rafday_warnings[2].starts_with("fort01.x: line 92, which is blank")) << s->rafday_warnings[2];
    }
  }
}

// A box whose steps fail in two segments for different causes (residual and
// correction tolerances of 1e-300: every step runs out of iterations with its
// corrections at the rounding of its own arithmetic) is warned of once, with
// the cause of its last failing segment.
TEST(Tpath, FailedStepsNameTheCauseOfTheLastFailingSegment) {
  auto base = builtin_state();
  base->NBOX = 1;
  run_one_orbit_per_box(*base);
  base->RALERR[2] = base->RALERR[4] = 1e-300;
  const std::vector<std::string> records = {path_record("", "", "1", "-3.000E+01", "-2.000E+01"),
                                            path_record("", "", "1", "6.000E+01", "2.000E+01"),
                                            "..        ..            0"};
  // Each segment's cause, stepped as path mode steps it.
  auto by_hand = base->clone();
  set_records(*by_hand, records);
  std::vector<std::string> causes;
  for (int k = 1; k <= 2; ++k) {
    by_hand->recompute_jtable = true;
    ASSERT_TRUE(newatm(*by_hand).value());
    const std::uint64_t before = by_hand->newraf_nonconvergence_count;
    ASSERT_TRUE(dstep(*by_hand, static_cast<std::size_t>(k), 0).has_value());
    ASSERT_GT(by_hand->newraf_nonconvergence_count, before) << "segment " << k;
    causes.push_back(failed_steps_cause(*by_hand));
  }
  ASSERT_NE(causes[0], causes[1]);
  auto s = base->clone();
  set_records(*s, records);
  ASSERT_TRUE(tpath(*s).has_value());
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  EXPECT_NE(s->rafday_warnings[0].find("over 2 days" + causes[1] + ". Each failed step"), std::string::npos)
      << s->rafday_warnings[0] << "\n"
      << causes[1];
}

TEST(Tpath, PressureStandardAltitudeModeFails) {
  auto s = builtin_state();
  s->NPSTD = 2;
  auto got = tpath(*s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "PZSTD mode (NPSTD=2) is not implemented; TPATH cannot continue");
  EXPECT_LT(s->BOXDO[0], 0);
}

// Path mode ends after segment 999; the records after it are not read, and
// those before the next terminator (or the deck's end) are warned of, naming
// the deck line of the first. A terminator right after the 999th segment
// leaves nothing unread.
TEST(Tpath, StopsAfterSegment999WarningOfTheRecordsNotRead) {
  struct Case {
    std::size_t segments;
    bool terminator;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {999, true, ""},
      {1000, true,
       "Path mode ran 999 segments, the most it runs, and stopped: 1 path record of fort01.x from line 1090 on was not "
       "read, and the results are those of segment 999."},
      {1001, false,
       "Path mode ran 999 segments, the most it runs, and stopped: 2 path records of fort01.x from line 1090 on were "
       "not read, and the results are those of segment 999."},
      // An unreadable record among them (the 1000th) was not read either.
      {1002, false,
       "Path mode ran 999 segments, the most it runs, and stopped: 3 path records of fort01.x from line 1090 on were "
       "not read, and the results are those of segment 999."},
  };
  const auto base = builtin_state();
  base->NBOX = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    auto s = base->clone();
    std::vector<std::string> records(c.segments, path_record("", "", "2"));
    if (c.segments == 1002) records[999] = path_record("", "", "2", "9.500E+01");
    if (c.terminator) records.insert(records.end(), {"..        ..            0", "  after the end  3"});
    set_records(*s, records);
    ASSERT_TRUE(tpath(*s).has_value());
    EXPECT_EQ(s->path_records.size(), records.size() - 999);
    EXPECT_EQ(s->NDAYSD, 2);
    EXPECT_EQ(s->rafday_warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

// Records whose trailing blanks an editor stripped after a field's end run as
// written: each segment runs, and path mode ends at the terminator.
TEST(Tpath, RecordsEndingAtAFieldsEndRunTheirSegments) {
  auto s = builtin_state();
  s->NBOX = 0;
  set_records(*s, {"  P:US STD  P:US STD    2", path_record("", "", "3", "4.500E+01").substr(0, 35),
                   "..        ..            0", "  not read  4"});
  ASSERT_TRUE(tpath(*s).has_value());
  ASSERT_EQ(s->path_records.size(), 1u);
  EXPECT_EQ(s->path_records.back(), "  not read  4");
  EXPECT_EQ(s->NDAYSD, 0);
  EXPECT_EQ(s->lat_deg, 45.0);
  EXPECT_EQ(s->path_record_line, 94u);
}

// Records that the deck reader could not read (a line too long) end path mode
// with the reader's message once the records before it are used up.
TEST(Tpath, RecordsTheReaderStoppedAtEndPathModeWithItsMessage) {
  auto s = builtin_state();
  s->NBOX = 0;
  set_records(*s, {path_record("", "", "1")});
  s->path_records_error = "fort01.x: line 92 is longer than 1048576 bytes";
  auto got = tpath(*s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "fort01.x: line 92 is longer than 1048576 bytes: path mode cannot read the path records from that line on");
  EXPECT_EQ(s->NDAYSD, 1);  // the segment before it ran
}

// Standard output that cannot be written while the box reports print ends
// path mode after the box with an error naming it; nothing is an internal
// failure, and a console that takes the reports lets every segment run.
TEST(Tpath, FailedConsoleWriteEndsPathModeWithAnError) {
  auto base = builtin_state();
  base->NBOX = 2;
  base->LPRTX = true;
  for (std::size_t b = 0; b < base->NBOX; ++b) base->BOXDO[b] = std::abs(base->BOXDO[b]);
  run_one_orbit_per_box(*base);
  set_records(*base, {path_record("", "", "1"), path_record("", "", "1"), "..        ..            0"});
  struct Case {
    const char* name;
    std::function<std::unique_ptr<std::ostream>()> open;
    std::string error;  // "" for none
    std::size_t records_left, last_box;
  };
  const Case cases[] = {
      {"closed pipe", [] { return std::make_unique<testing::BrokenPipeOutput>(); },
       "cannot write standard output: Broken pipe", 2, 0},
      {"full device", [] { return std::make_unique<std::ofstream>("/dev/full"); },
       "cannot write standard output: No space left on device", 2, 0},
      {"healthy", [] { return std::make_unique<std::ostringstream>(); }, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base->clone();
    const auto console = c.open();
    Status st;
    EXPECT_EQ(testing::failure_message([&] { st = tpath(*s, *console); }), "<no failure>");
    EXPECT_EQ(st ? "" : st.error().message, c.error);
    EXPECT_EQ(s->path_records.size(), c.records_left);
    EXPECT_EQ(s->box, c.last_box);
  }
}

// The built-in deck's first record terminates: no segment runs, and only the
// box levels, the day count, the record list and the table flag change.
TEST(Tpath, BuiltinDeckEndsBeforeFirstSegment) {
  auto s = builtin_state();
  run_one_orbit(*s, 0);
  s->recompute_jtable = false;
  const auto before = s->clone();
  std::ostringstream console;
  ASSERT_TRUE(tpath(*s, console).has_value());
  EXPECT_TRUE(console.str().empty());
  for (std::size_t b = 0; b < s->NBOX; ++b) EXPECT_EQ(s->BOXDO[b], std::abs(before->BOXDO[b]));
  EXPECT_EQ(s->NDAYSD, 0);
  EXPECT_TRUE(s->recompute_jtable);
  ASSERT_EQ(s->path_records.size() + 1, before->path_records.size());
  EXPECT_EQ(s->path_records.back(), before->path_records[0]);

  EXPECT_EQ(s->den, before->den);
  EXPECT_EQ(s->fff, before->fff);
  EXPECT_EQ(s->temp_k, before->temp_k);
  EXPECT_EQ(s->air_cm3, before->air_cm3);
  EXPECT_EQ(s->o3_cm3, before->o3_cm3);
  EXPECT_EQ(s->cos_sza, before->cos_sza);
  EXPECT_EQ(s->lat_rad, before->lat_rad);
  EXPECT_EQ(s->BOXAA, before->BOXAA);
  EXPECT_EQ(s->BOXRN, before->BOXRN);
  EXPECT_EQ(s->timeseries.data, before->timeseries.data);
  EXPECT_EQ(s->snapshot.data, before->snapshot.data);
  EXPECT_EQ(s->jtable.data, before->jtable.data);
  EXPECT_EQ(s->history.data, before->history.data);
}

// The control deck of the path-mode fixture.
std::string fixture_control_deck() {
  std::ifstream in(std::string(QUARVO_FIXTURE_DIR) + "/path_mode/fort01.x", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture control deck: a new atmosphere and ozone profile for two days,
// then a latitude and declination change with a level shift for one day, then
// a terminator. The path tables of every day match their fixtures.
TEST(Tpath, FixtureDeckRunsTwoSegments) {
  DeckDir dir;
  for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
  dir.write("fort01.x", fixture_control_deck());
  auto s = ModelState::create();
  ASSERT_TRUE(dir.reader().read_all(*s, fixmix).has_value());
  setday(*s);
  ASSERT_TRUE(s->LPRTX);
  run_one_orbit_per_box(*s);
  const auto before = s->clone();

  auto& mixing_ratios = testing::open_memory_writer(s->rates_out);
  auto& rates = testing::open_memory_writer(s->path_out);
  std::ostringstream console;
  ASSERT_TRUE(tpath(*s, console).has_value());
  testing::expect_fixture("path_run_mixing_ratios.txt", mixing_ratios.str());
  testing::expect_fixture("path_run_rates.txt", rates.str());

  EXPECT_EQ(s->NDAYSD, 0);
  EXPECT_EQ(s->temp_k[0], 298.84);  // the first segment's atmosphere, on the pressure grid
  EXPECT_EQ(s->press_mb[1], 1000.0 * 0.7498942093324559);
  EXPECT_EQ(s->lat_deg, 45.0);
  EXPECT_EQ(s->dec_deg, 20.0);
  const std::string console_text = console.str();
  EXPECT_TRUE(console_text.starts_with("\n----Seg/Day/Box:   1  2  1-----24-hr L=AVG(P-L)\n"))
      << console_text.substr(0, 80);
  EXPECT_NE(console_text.find("\n----Seg/Day/Box:   2  1 25-----24-hr L=AVG(P-L)\n"), std::string::npos);

  // Three days of chemistry, two new atmospheres and a level shift leave the
  // families' mixing ratios as they were, but for their slow chemical change.
  for (std::size_t b = 0; b < s->NBOX; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(s->BOXDO[b], std::abs(before->BOXDO[b]) - 2);
    for (Ll f : {Ll::noy, Ll::clx, Ll::brx})
      EXPECT_NEAR(s->fff[idx(f)][b] / before->fff[idx(f)][b], 1.0, 1e-5) << LONG_LIVED_NAMES[idx(f)];
    const double m = s->air_cm3[static_cast<std::size_t>(s->BOXDO[b] - 1)];
    EXPECT_DOUBLE_EQ(
        s->fff[idx(Ll::brx)][b] * m,
        family_sum(*s, b, {{Sp::bro, 1}, {Sp::br, 1}, {Sp::hbr, 1}, {Sp::hobr, 1}, {Sp::brono2, 1}, {Sp::brcl, 1}}));
  }
}

// The fixture deck with its level shift of -2 made +11 takes box 1 (level
// 30) to level 41, the top, where it is stepped and reported; made +12 it
// would take box 1 to level 42, above the atmosphere: the run ends with an
// error naming the record's deck line, the box and the level.
TEST(Tpath, ALevelShiftToTheTopRunsAndPastItIsRefused) {
  struct Case {
    const char* shift;
    std::string error;  // "" when path mode runs
  };
  const Case cases[] = {
      {"11", ""},
      {"12",
       "fort01.x: line 92, path record \"                        1 4.500E+01 2.000E+01             12  2.0\": the "
       "level "
       "shift of 12 takes box 1 from level 30 to level 42, above the top level, 41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::string deck = fixture_control_deck();
    const std::size_t shift = deck.find(" 2.000E+01             -2  2.0");
    ASSERT_NE(shift, std::string::npos);
    deck.replace(shift + 23, 2, c.shift);
    auto s = state_with_control_deck(deck);
    s->NBOX = 2;
    s->LPRTX = false;
    run_one_orbit_per_box(*s);
    auto got = tpath(*s);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(s->BOXDO[0], 41);
    ASSERT_EQ(s->BOXDO[1], 40);
    const DiurnOutput out = extract_diurn_output(*s);
    const std::size_t top = s->nlev - 1;
    EXPECT_EQ(out.boxes.at(0).altitude_km, s->z_cm[top] * 1e-5);
    EXPECT_EQ(out.time_series.at(0).altitude_km, out.boxes[0].altitude_km);
    EXPECT_EQ(s->alt, top - 1);  // box 2, the last stepped, one level below
  }
}

// Path mode with H advanced by its mean net production: H of every box goes
// below zero in the first segment's days, and time steps fail; each box is
// warned once of each after the last segment, at the level it was last
// integrated at (the fixture's level shift of -2 moves every box), not once
// per day or segment, its failed steps counted over both segments. The
// fixture deck as it is warns of nothing.
TEST(Tpath, ABoxLeftWithANegativeDensityIsWarnedOnce) {
  struct Case {
    const char* name;
    std::string deck;
    bool warns;
  };
  const Case cases[] = {
      {"fixture", fixture_control_deck(), false},
      {"h advanced by net production", with_h_advanced_by_net_production(fixture_control_deck()), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = state_with_control_deck(c.deck);
    s->NBOX = 3;
    s->LPRTX = false;
    run_one_orbit_per_box(*s);
    const std::uint64_t failed_before = s->newraf_nonconvergence_count;
    ASSERT_TRUE(tpath(*s).has_value());
    ASSERT_EQ(s->NDAYSD, 0);  // both segments ran
    ASSERT_EQ(s->rafday_warnings.size(), c.warns ? 2 * s->NBOX : 0);
    const std::string failed_tail =
        " failed to converge in the chemistry solver over 3 days, the last on ho2. Each failed step kept the solution "
        "of a shorter step or its first guess; the box's values are not reliable.";
    std::uint64_t warned_steps = 0;
    for (std::size_t b = 0; c.warns && b < s->NBOX; ++b) {
      const std::size_t level = static_cast<std::size_t>(s->BOXDO[b]);
      const std::string head =
          fmt("Path mode integration of box {} at level {} ({:.3} km): ", b + 1, level, s->z_cm[level - 1] * 1e-5);
      const std::string& steps = s->rafday_warnings[2 * b];
      ASSERT_TRUE(steps.starts_with(head) && steps.ends_with(failed_tail)) << steps;
      warned_steps += std::stoull(steps.substr(head.size()));
      const double h = den_get(*s, b, idx(Sp::h));
      ASSERT_LT(h, 0.0);
      EXPECT_EQ(s->rafday_warnings[2 * b + 1],
                head + fmt("h has a density of {:.3e} cm^-3 at the end of the integration. h is an explicit species "
                           "with a diff digit in the control deck's RADICALS list: it is advanced outside the "
                           "chemistry solver by its mean net production over each day, which took it below zero. The "
                           "box's values are not reliable.",
                           h));
    }
    EXPECT_EQ(warned_steps, s->newraf_nonconvergence_count - failed_before);
  }
}

}  // namespace
}  // namespace quarvo
