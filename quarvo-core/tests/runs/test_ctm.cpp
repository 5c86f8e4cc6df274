#include <gtest/gtest.h>

#include "support.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"
#include "quarvo/runs/ctm.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;
using quarvo::testing::with_h_advanced_by_net_production;

namespace {

// A data directory holding every built-in deck except `left_out`.
void write_decks(const DeckDir& dir, std::string_view left_out) {
  for (const BuiltinDeck& d : builtin_decks())
    if (d.name != left_out) dir.write(std::string(d.name), std::string(d.bytes));
}

std::unique_ptr<ModelState> builtin_state() {
  auto s = ModelState::create();
  EXPECT_TRUE(FortranReader::embedded().read_all(*s, fixmix));
  return s;
}

// The built-in state set up for a CTM run of one box (level 15) over one day,
// reading its decks from and writing into `data_dir`.
std::unique_ptr<ModelState> one_box_one_day(const std::filesystem::path& data_dir) {
  auto s = builtin_state();
  s->data_dir = data_dir.string();
  CtmConfig cfg;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 15}};
  cfg.integration_days = 1;
  EXPECT_TRUE(apply_ctm_config(*s, cfg));
  return s;
}

}  // namespace

TEST(Ctm, DefaultRunOnTheBuiltinDecks) {
  const CtmConfig cfg;
  auto out = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->boxes.size(), 4u);
  double previous_n2o = 1.0;
  for (const BoxSnapshot& b : out->boxes) {
    SCOPED_TRACE(b.box_index);
    EXPECT_GT(b.air_density_cm3, 0.0);
    EXPECT_GT(b.temperature_k, 180.0);
    EXPECT_LT(b.temperature_k, 290.0);
    for (std::size_t k = 0; k < kBaseSpecies; ++k) {
      EXPECT_TRUE(std::isfinite(b.implicit.at(k))) << IMPLICIT_SPECIES_NAMES[k];
      EXPECT_GT(b.implicit.at(k), 0.0) << IMPLICIT_SPECIES_NAMES[k];
    }
    EXPECT_LT(b.long_lived.n2o, previous_n2o);
    previous_n2o = b.long_lived.n2o;
    const double o3_ratio = b.implicit.o3 / b.air_density_cm3;
    EXPECT_GT(o3_ratio, 0.5e-6);
    EXPECT_LT(o3_ratio, 15e-6);
    EXPECT_GT(b.implicit.no2, 1e6);
    EXPECT_LT(b.implicit.no2, 1e11);
    EXPECT_GT(b.implicit.clo, 1e4);
    EXPECT_LT(b.implicit.clo, 1e10);
    EXPECT_GT(b.implicit.oh, 1e3);
    EXPECT_LT(b.implicit.oh, 1e9);
  }
  EXPECT_GT(out->boxes[0].long_lived.n2o, 100e-9);
  EXPECT_LT(out->boxes[3].long_lived.n2o, 50e-9);
}

// The ozone above a box at the top level is that level's own: the box runs.
TEST(Ctm, ABoxAtTheTopLevelRuns) {
  CtmConfig cfg;
  cfg.integration_days = 1;
  cfg.boxes = {CtmBoxSpec{.altitude_level = static_cast<std::uint8_t>(builtin_state()->nlev)}};
  auto out = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->boxes.size(), 1u);
}

// A temperature climatology without values for the path (its deck not in the
// data directory, or ending before the path's months) stops the path, and the
// message says which.
// Every climatology deck a run reads must hold the blocks its path averages
// (path 415: March and April at 55N and 65N), or the run fails naming the
// deck and what is missing, before any box runs.
TEST(Ctm, EachClimatologyDeckMustHoldWhatThePathUses) {
  struct Deck {
    const char* name;
    const char* content;
    std::size_t lines_per_block;
    const char* first_value;  // what a block of garbage makes of its first value
  };
  constexpr Deck decks[] = {
      {"fort03_LLM.x", "temperature and ozone", 8,
       "temperature of level 1 is 0, not a temperature within 100 to 400 K"},
      {"fort05.x", "NOy", 4, "NOy of level 1 is 0, not a mixing ratio above 0 and below 1 (1000000000 ppbv)"},
      {"fort51.x", "N2O", 4, "N2O of level 1 is 0, not a mixing ratio above 0 and below 1 (1000000000 ppbv)"},
  };
  enum Kind { missing, empty, garbage, first_month, directory };
  CtmConfig cfg;
  cfg.integration_days = 1;
  for (const Deck& d : decks) {
    for (Kind kind : {missing, empty, garbage, first_month, directory}) {
      SCOPED_TRACE(std::string(d.name) + " " + std::to_string(kind));
      DeckDir dir;
      write_decks(dir, d.name);
      const std::string file = std::string(d.name) + " read from " + (dir.path / d.name).string();
      std::string deck(*find_builtin_deck(d.name)), error;
      std::size_t end = 0;
      switch (kind) {
        case missing:
          error = fmt("{} is not in the data directory {}: a CTM run needs its {} climatology", d.name,
                      dir.path.string(), d.content);
          break;
        case empty:
          dir.write(d.name, "");
          error = file + " ends after 0 of its 216 blocks, before the block of month 3, latitude 55 that the run needs";
          break;
        case garbage:
          for (std::size_t line = 0; line < 2 + 216 * d.lines_per_block; ++line) error += std::string(90, '#') + "\n";
          dir.write(d.name, error);
          error = file + ": month 3, latitude 55: " + d.first_value;
          break;
        case first_month:
          for (std::size_t line = 0; line < 2 + 18 * d.lines_per_block; ++line) end = deck.find('\n', end) + 1;
          dir.write(d.name, deck.substr(0, end));
          error =
              file + " ends after 18 of its 216 blocks, before the block of month 3, latitude 55 that the run needs";
          break;
        case directory:
          std::filesystem::create_directory(dir.path / d.name);
          error = file + ": Is a directory";
          break;
      }
      auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, error);
    }
  }
}

// A field that does not parse reads 0 without a message: in a block the path
// does not average the run is that of the built-in decks, in one it does the
// run fails naming the value.
TEST(Ctm, UnreadableFieldMattersOnlyWhereThePathUsesIt) {
  CtmConfig cfg;
  cfg.integration_days = 1;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 20}};
  auto builtin = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(builtin) << builtin.error().message;
  const std::string deck(*find_builtin_deck("fort03_LLM.x"));
  struct Case {
    std::size_t month, lat;  // 0-based block
    const char* error;       // empty: the run succeeds
  };
  constexpr Case cases[] = {
      {0, 0, ""},   // January at 85S
      {2, 13, ""},  // March at 45N
      {4, 14, ""},  // May at 55N
      {2, 14, "month 3, latitude 55: temperature of level 3 is 0, not a temperature within 100 to 400 K"},
      {3, 15, "month 4, latitude 65: temperature of level 3 is 0, not a temperature within 100 to 400 K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string text = deck;
    std::size_t at = 0;
    for (std::size_t line = 0; line < 2 + (c.month * 18 + c.lat) * 8 + 1; ++line) at = text.find('\n', at) + 1;
    text.replace(at + 3 + 2 * 7, 7, "    abc");  // row T1, the third temperature
    DeckDir dir;
    write_decks(dir, "fort03_LLM.x");
    dir.write("fort03_LLM.x", text);
    auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(out->boxes[0].implicit.o3, builtin->boxes[0].implicit.o3);
      EXPECT_EQ(out->boxes[0].temperature_k, builtin->boxes[0].temperature_k);
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "fort03_LLM.x read from " + (dir.path / "fort03_LLM.x").string() + ": " + c.error);
  }
}

// A path on a climatology latitude gives the other latitude of its bracket
// the weight 0: a NaN there leaves the run that of the built-in decks (85S in
// January takes nothing from 75S), and one in a block the path averages is
// refused naming the deck.
TEST(Ctm, ANaNInABlockOfWeightZeroIsNotUsed) {
  CtmConfig cfg;
  cfg.latitude_deg = -85.0;
  cfg.julian_day = 1;
  cfg.integration_days = 1;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 20}};
  auto builtin = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(builtin) << builtin.error().message;
  const std::string deck(*find_builtin_deck("fort05.x"));
  struct Case {
    std::size_t lat;    // January's block at 85S (0) or 75S (1)
    const char* error;  // empty: the run succeeds
  };
  constexpr Case cases[] = {
      {1, ""},
      {0, "month 1, latitude -85: NOy of level 1 is NaN, not a mixing ratio above 0 and below 1 (1000000000 ppbv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lat);
    std::string text = deck;
    std::size_t at = 0;
    for (std::size_t line = 0; line < 2 + c.lat * 4 + 1; ++line) at = text.find('\n', at) + 1;
    ASSERT_EQ(text.substr(at, 10), "n1  0.8085");
    text.replace(at + 3, 7, "    NaN");  // row n1, the first value
    DeckDir dir;
    write_decks(dir, "fort05.x");
    dir.write("fort05.x", text);
    auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(out) << out.error().message;
      ASSERT_EQ(out->boxes.size(), 1u);
      EXPECT_EQ(out->boxes[0].long_lived.noy, builtin->boxes[0].long_lived.noy);
      EXPECT_EQ(out->boxes[0].implicit.no2, builtin->boxes[0].implicit.no2);
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "fort05.x read from " + (dir.path / "fort05.x").string() + ": " + c.error);
  }
}

// One field of the built-in fort03_LLM.x replaced in every month's block of a latitude.
struct Fort03Edit {
  std::size_t lat;    // latitude index, 0 for 85S
  std::size_t row;    // 0-based row of the block
  std::size_t field;  // 1-based field of the row
  std::string_view text;
};

std::string fort03_with(std::initializer_list<Fort03Edit> edits) {
  std::string deck(*find_builtin_deck("fort03_LLM.x"));
  std::vector<std::size_t> starts{0};
  for (std::size_t at = deck.find('\n'); at != std::string::npos; at = deck.find('\n', at + 1))
    starts.push_back(at + 1);
  for (const Fort03Edit& e : edits)
    for (std::size_t month = 0; month < 12; ++month) {
      const std::size_t line = 2 + (month * 18 + e.lat) * 8 + 1 + e.row;
      deck.replace(starts[line] + 3 + (e.field - 1) * 7, 7, e.text);
    }
  return deck;
}

// Valid climatology values can still make an unusable path: extrapolated
// beyond 85 degrees, or extended above level 31 from a trace at level 30; and
// a box's ozone must be one that air holds.
TEST(Ctm, PathAtmosphereOutsidePhysicsIsAnError) {
  struct Case {
    std::string deck;
    double latitude;
    std::string error;       // the message's beginning
    std::uint8_t level = 0;  // the one box's level; 0: the default boxes
  };
  const Case cases[] = {
      // 1.25 x 100 K - 0.25 x 400 K at 87.5S.
      {fort03_with({{0, 0, 1, " 100.00"}, {1, 0, 1, " 400.00"}}), -89.0,
       "CTM path 356 has an unusable atmosphere at level 1: temperature 25 K, outside 100 to 400 K"},
      // Ozone at level 30 of 65N and 75N, where day 75 at 71N takes it from.
      {fort03_with({{15, 6, 8, " 1.0e-9"}, {16, 6, 8, " 1.0e-9"}}), 71.0,
       "CTM path 419 has an unusable ozone profile at level 32: mixing ratio "},
      // 1e-7 ppmv at level 10 of 65N and 75N.
      {fort03_with({{15, 4, 10, " 1.0e-7"}, {16, 4, 10, " 1.0e-7"}}), 71.0,
       "CTM path 419 gives box 1 an ozone mixing ratio of 1.000e-13 at level 10: a box's ozone must be at least "
       "1e-11: the day holds it as given, and no air holds less (the ozone hole keeps some 1e-8)",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latitude);
    DeckDir dir;
    write_decks(dir, "fort03_LLM.x");
    dir.write("fort03_LLM.x", c.deck);
    CtmConfig cfg;
    cfg.latitude_deg = c.latitude;
    cfg.integration_days = 1;
    if (c.level != 0) cfg.boxes = {CtmBoxSpec{.altitude_level = c.level}};
    auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.rfind(c.error, 0), 0u) << out.error().message;
  }
}

// The bounds leave every path of the built-in climatology usable.
TEST(Ctm, EveryPathOfTheBuiltinClimatologyIsUsable) {
  auto s = builtin_state();
  s->NBOX = 0;
  s->ND216 = 1704;
  s->ND216_LAST = 1;
  std::ostringstream console, diag;
  auto st = ctmlfq_impl(*s, false, std::nullopt, true, console, diag);
  EXPECT_TRUE(st) << st.error().message;
  EXPECT_EQ(s->lat_deg, 87.5);  // the last path's band
}

TEST(Ctm, RefusedSettings) {
  struct Case {
    std::int32_t nd216, npstd;
    const char* error;
  };
  constexpr Case cases[] = {
      {-1, 1, "DERIVS mode (nd216=-1) is not implemented; sensitivity Jacobians are unavailable"},
      {0, 2, "PZSTD mode (NPSTD=2) is not implemented; pressure-to-standard-Z conversion is unavailable"},
  };
  for (const auto& c : cases) {
    auto s = builtin_state();
    s->ND216 = c.nd216;
    s->NPSTD = c.npstd;
    auto st = apply_ctm_config(*s, CtmConfig{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.error);
  }
  auto s = builtin_state();
  ASSERT_TRUE(apply_ctm_config(*s, CtmConfig{}));
  EXPECT_EQ(s->NBOX, 4u);
  EXPECT_EQ(s->BOXDO[3], 25);
  EXPECT_EQ(s->BOXDO[4], 0);
  EXPECT_EQ(s->nrad, 40u);  // iodine species keep their slots
  EXPECT_EQ(s->NDAYSD, 40);
}

TEST(Ctm, PathRangeOfTheControlDeck) {
  DeckDir dir;
  struct Case {
    std::int32_t nd216, last;
    std::string report;  // StratLoss title lines
    bool file;
  };
  const Case cases[] = {
      {3, 0,
       "    0    0 StratLossFreq: jNOy NOY N2O F11\n    0    1 StratLossFreq: jNOy NOY N2O F11\n"
       "    0    2 StratLossFreq: jNOy NOY N2O F11\n",
       true},
      {0, 0, "", true},
      {2, 5, "", false},
  };
  for (const auto& c : cases) {
    auto s = builtin_state();
    s->data_dir = dir.path.string();
    s->NBOX = 0;
    s->ND216 = c.nd216;
    s->ND216_LAST = c.last;
    std::filesystem::remove(dir.path / "boxout.dat");
    std::ostringstream console, diag;
    ASSERT_TRUE(ctmlfq_impl(*s, true, std::nullopt, true, console, diag));
    const std::string text = console.str();
    const auto title = text.find("    0    ");
    EXPECT_EQ(title == std::string::npos ? "" : text.substr(title), c.report);
    EXPECT_EQ(std::filesystem::exists(dir.path / "boxout.dat"), c.file);
    if (c.nd216 == 3) {
      EXPECT_EQ(s->lat_deg, -82.5);
    }
  }
}

TEST(Ctm, OverrideRunsOnePathQuietly) {
  DeckDir dir;
  auto s = one_box_one_day(dir.path);
  std::ostringstream console, diag;
  auto st = ctmlfq_impl(*s, false, CtmOverride{41.4, 75}, true, console, diag);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s->ND216, 407);
  EXPECT_EQ(s->lat_deg, 40.0);
  EXPECT_EQ(console.str(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  EXPECT_EQ(s->NDXPP[2], 137);
}

// An output file that cannot be opened fails the run before its first path,
// naming the file and the system's reason; nothing is written.
TEST(Ctm, OutputFileThatCannotBeOpenedIsAnError) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*make)(const fs::path& out);
    const char* reason;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& out) { fs::create_directory(out); }, "Is a directory"},
      {"dangling symlink", [](const fs::path& out) { fs::create_symlink(out.parent_path() / "gone" / "file", out); },
       "No such file or directory"},
      {"symlink loop", [](const fs::path& out) { fs::create_symlink(out, out); }, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    DeckDir dir;
    const fs::path out = dir.path / "boxout.dat";
    c.make(out);
    auto s = one_box_one_day(dir.path);
    std::ostringstream console, diag;
    auto st = ctmlfq_impl(*s, true, CtmOverride{41.4, 75}, true, console, diag);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().message, "cannot open " + out.string() + " for writing: " + c.reason) << c.what;
    EXPECT_EQ(console.str(), "") << c.what;  // not even the StratLoss listing
    EXPECT_EQ(diag.str(), "") << c.what;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(dir.path / "gone", ec)) << c.what;
    if (fs::is_directory(fs::symlink_status(out))) {
      EXPECT_TRUE(fs::is_empty(out)) << c.what;
    }
  }
}

// 30.4, 30.6 and 31.4 degrees lie in one latitude band: the runs differ only
// in the latitude the tracer set-up receives, the requested one rounded (30,
// 31, 31), which chooses the tropical Bry fit below 31 degrees. The fits part
// where N2O is high, in the lower boxes.
TEST(Ctm, TracersStartFromTheRequestedLatitudeRounded) {
  auto bry_of_run = [](double latitude) {
    CtmConfig cfg;
    cfg.boxes = {CtmBoxSpec{.altitude_level = 3}, CtmBoxSpec{.altitude_level = 10}};
    cfg.latitude_deg = latitude;
    cfg.integration_days = 1;
    auto out = QuarvoModel::with_defaults().run_ctm(cfg);
    EXPECT_TRUE(out) << out.error().message;
    std::vector<double> bry;
    for (const BoxSnapshot& b : out->boxes) bry.push_back(b.long_lived.brx);
    return bry;
  };
  const auto tropics = bry_of_run(30.4), north_of_30_5 = bry_of_run(30.6), north_of_31 = bry_of_run(31.4);
  ASSERT_EQ(tropics.size(), 2u);
  EXPECT_EQ(north_of_30_5, north_of_31);
  for (std::size_t b = 0; b < tropics.size(); ++b) EXPECT_NE(tropics[b], north_of_31[b]) << "box " << b + 1;
}

// A box file's profile records around the box's level (15), holding the
// path's own atmosphere there, with a NOy of 0: where line 4 does not take the
// NOy from the records the run goes as with any other record NOy, and where it
// does the file is refused naming the record.
TEST(Ctm, RecordNoyOf0RunsWhereLine4DoesNotTakeIt) {
  DeckDir dir;
  auto plain = one_box_one_day(dir.path);
  std::ostringstream console, diag;
  ASSERT_TRUE(ctmlfq_impl(*plain, false, CtmOverride{41.4, 75}, true, console, diag));
  const std::size_t l = 14;
  const double z = plain->z_cm[l] * 1e-5;
  auto run_with_records = [&](const std::string& line4, double noy) -> Result<std::unique_ptr<ModelState>> {
    std::string records = "2 0\n";
    for (double dz : {-1.0, 1.0})
      records += fmt("{} {} {} {} {} 2e-7 7e-12\n", z + dz, plain->temp_k[l], plain->air_cm3[l], plain->o3_cm3[l], noy);
    dir.write("boxin_gui.dat",
              "75\n41.4\n0.3\n" + line4 + "\n5.0\n0 0 0 0 0 0 0 0\n" +
                  "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0\n0\n90\n0\n\n\n" + records);
    auto s = one_box_one_day(dir.path);
    QUARVO_TRY(ctmlfq_impl(*s, false, std::nullopt, true, console, diag));
    return s;
  };
  auto with_0 = run_with_records("0 1 1", 0.0);
  ASSERT_TRUE(with_0) << with_0.error().message;
  auto with_noy = run_with_records("0 1 1", 1e-8);
  ASSERT_TRUE(with_noy) << with_noy.error().message;
  EXPECT_EQ((*with_0)->ND216, 407);
  EXPECT_GT((*with_0)->fff[idx(Ll::noy)][0], 0.0);
  EXPECT_EQ((*with_0)->fff[idx(Ll::noy)][0], (*with_noy)->fff[idx(Ll::noy)][0]);
  for (std::size_t k = 0; k < kSpecies; ++k) EXPECT_EQ((*with_0)->den[k][0], (*with_noy)->den[k][0]) << k;

  // The records do reach the box where line 4 takes their NOy.
  auto used = run_with_records("1 1 1", 2e-8);
  ASSERT_TRUE(used) << used.error().message;
  EXPECT_NEAR((*used)->fff[idx(Ll::noy)][0], 2e-8, 1e-10);
  EXPECT_NE((*used)->fff[idx(Ll::noy)][0], (*with_noy)->fff[idx(Ll::noy)][0]);

  auto taken = run_with_records("1 1 1", 0.0);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            (dir.path / "boxin_gui.dat").string() +
                ": line 15 (profile record 1): the NOy mixing ratio is 0, not above 0 (line 4 takes the NOy from the "
                "records, and the chemistry solver keeps every member of the NOy family above zero)");
}

// A box whose chemistry steps fail warns with its own count. At 0 degrees on
// day 15, level 12 with 1000 um2 cm-3 of aerosol, 14 to 16 K below the
// climatology (193 to 195 K), fails steps in its second night, in numbers
// that differ with the temperature; level 20 fails none. Each box's count is
// that of the box run alone; the box without failed steps has no warning.
TEST(Ctm, BoxesWithFailedChemistryStepsWarnWithTheirOwnCounts) {
  auto run = [](std::vector<CtmBoxSpec> boxes) {
    CtmConfig cfg;
    cfg.latitude_deg = 0.0;
    cfg.julian_day = 15;
    cfg.integration_days = 2;
    cfg.boxes = std::move(boxes);
    auto out = QuarvoModel::with_defaults().run_ctm(cfg);
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : CtmOutput{};
  };
  auto cold = [](double offset_k) {
    return CtmBoxSpec{.altitude_level = 12, .aerosol_surface_area_um2_cm3 = 1000.0, .temp_offset_k = offset_k};
  };
  const std::vector<CtmBoxSpec> boxes = {cold(-16.0), CtmBoxSpec{.altitude_level = 20}, cold(-14.0), cold(-15.0)};
  const CtmOutput all = run(boxes);
  ASSERT_EQ(all.boxes.size(), boxes.size());
  std::vector<std::string> expected;
  std::vector<std::uint64_t> counts;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const Diagnostics alone = run({boxes[b]}).diagnostics;
    const std::uint64_t n = alone.newraf_nonconvergence_count;
    counts.push_back(n);
    if (n == 0) continue;
    // The warning of the box run alone, its cause that of its own last failed step.
    const std::string head = fmt(
        "CTM integration of box 1 at level 12 ({:.3} km): {} time step{} failed to converge in the chemistry solver "
        "over 2 days, the last on hcl: with heterogeneous_chemistry the aerosol drains the box's HCl: its reaction "
        "HOCl + HCl, at a rate set by HOCl alone, takes ",
        all.boxes[b].altitude_km, n, n == 1 ? "" : "s");
    ASSERT_EQ(alone.rafday_warnings.size(), 1u);
    const std::string& w = alone.rafday_warnings[0];
    EXPECT_TRUE(w.starts_with(head)) << w;
    EXPECT_TRUE(w.ends_with(
        "Each failed step kept the solution of a shorter step or its first guess; the box's values are not reliable."))
        << w;
    expected.push_back(
        fmt("CTM integration of box {}{}", b + 1, w.substr(std::string("CTM integration of box 1").size())));
  }
  // The fixture holds what it is meant to: three cold boxes that fail unequal
  // numbers of steps around one that fails none.
  ASSERT_EQ(counts[1], 0u);
  ASSERT_GT(counts[0], 0u);
  ASSERT_GT(counts[2], 0u);
  ASSERT_GT(counts[3], 0u);
  ASSERT_NE(counts[0], counts[2]);
  ASSERT_NE(counts[2], counts[3]);
  EXPECT_EQ(all.diagnostics.rafday_warnings, expected);
  EXPECT_EQ(all.diagnostics.newraf_nonconvergence_count, counts[0] + counts[1] + counts[2] + counts[3]);
  EXPECT_EQ(all.diagnostics.rafday_nonconvergence_count, 0u);
}

// A single failed step is warned of as any other count: level 10 at 0
// degrees on day 15, 8 K below the climatology (191 K) with 100 um2 cm-3 of
// aerosol, fails one step in its third day.
TEST(Ctm, ABoxWithOneFailedChemistryStepWarnsOfIt) {
  CtmConfig cfg;
  cfg.latitude_deg = 0.0;
  cfg.julian_day = 15;
  cfg.integration_days = 3;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 10, .aerosol_surface_area_um2_cm3 = 100.0, .temp_offset_k = -8.0}};
  auto out = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->diagnostics.newraf_nonconvergence_count, 1u);
  EXPECT_EQ(out->diagnostics.rafday_warnings,
            std::vector<std::string>{
                "CTM integration of box 1 at level 10 (18.154 km): 1 time step failed to converge in the chemistry "
                "solver over 3 days, the last on hcl: with heterogeneous_chemistry the aerosol drains the box's HCl: "
                "its reaction HOCl + HCl, at a rate set by HOCl alone, takes 9.369e3 cm^-3 s^-1 of it (1.528e4 with "
                "the other aerosol reactions on HCl), out of the 1.528e4 cm^-3 s^-1 it loses in all, against 1.257e4 "
                "cm^-3 s^-1 that the step has (what the box's Cly (clx 2.929e-10) forms, and what the step starts "
                "with over its length); without heterogeneous chemistry the step converges. Each failed step kept the "
                "solution of a shorter step or its first guess; the box's values are not reliable."});
}

// With the RADICALS record of H made "0001" (an explicit species with a diff
// digit, which each day's end advances by its mean net production) H goes
// below zero at 60S on day 200 in two days, at level 17 and at level 20
// (where NO falls from 2.2e8 to 7.3e4 cm-3). Each box is warned once, naming
// H, its value and the cause; the built-in deck warns of nothing.
TEST(Ctm, ABoxLeftWithANegativeDensityIsWarned) {
  CtmConfig cfg;
  cfg.latitude_deg = -60.0;
  cfg.julian_day = 200;
  cfg.integration_days = 2;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 17}, CtmBoxSpec{.altitude_level = 20}};
  const auto builtin = QuarvoModel::with_defaults().run_ctm(cfg);
  ASSERT_TRUE(builtin) << builtin.error().message;
  EXPECT_EQ(builtin->diagnostics.rafday_warnings, std::vector<std::string>{});

  DeckDir dir;
  write_decks(dir, "fort01.x");
  dir.write("fort01.x", with_h_advanced_by_net_production(std::string(*find_builtin_deck("fort01.x"))));
  const auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->boxes.size(), 2u);
  EXPECT_EQ(out->diagnostics.newraf_nonconvergence_count, 0u);
  std::vector<std::string> expected;
  for (std::size_t b = 0; b < out->boxes.size(); ++b) {
    const BoxSnapshot& box = out->boxes[b];
    ASSERT_LT(box.implicit.h, 0.0);
    expected.push_back(
        fmt("CTM integration of box {} at level {} ({:.3} km): h has a density of {:.3e} cm^-3 at the end of the "
            "integration. h is an explicit species with a diff digit in the control deck's RADICALS list: it is "
            "advanced outside the chemistry solver by its mean net production over each day, which took it below "
            "zero. The box's values are not reliable.",
            b + 1, cfg.boxes[b].altitude_level, box.altitude_km, box.implicit.h));
  }
  EXPECT_EQ(out->diagnostics.rafday_warnings, expected);
}

// A box whose chemistry steps fail is still checked for densities below
// zero: with H made explicit with a diff digit ("0001"), level 10 at 0
// degrees on day 15, 8 K below the climatology with 100 um2 cm-3 of aerosol,
// fails steps and ends with H far below zero. Both are warned, in that order.
TEST(Ctm, ABoxWithFailedStepsIsAlsoWarnedOfANegativeDensity) {
  DeckDir dir;
  write_decks(dir, "fort01.x");
  dir.write("fort01.x", with_h_advanced_by_net_production(std::string(*find_builtin_deck("fort01.x"))));
  CtmConfig cfg;
  cfg.latitude_deg = 0.0;
  cfg.julian_day = 15;
  cfg.integration_days = 3;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 10, .aerosol_surface_area_um2_cm3 = 100.0, .temp_offset_k = -8.0}};
  const auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->boxes.size(), 1u);
  const BoxSnapshot& box = out->boxes[0];
  ASSERT_GT(out->diagnostics.newraf_nonconvergence_count, 0u);
  ASSERT_LT(box.implicit.h, 0.0);
  const std::vector<std::string>& warnings = out->diagnostics.rafday_warnings;
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(
      warnings[0].starts_with(fmt("CTM integration of box 1 at level 10 ({:.3} km): {} time steps failed to "
                                  "converge in the chemistry solver over 3 days",
                                  box.altitude_km, out->diagnostics.newraf_nonconvergence_count)))
      << warnings[0];
  EXPECT_EQ(warnings[1],
            fmt("CTM integration of box 1 at level 10 ({:.3} km): h has a density of {:.3e} cm^-3 at the end of the "
                "integration. h is an explicit species with a diff digit in the control deck's RADICALS list: it is "
                "advanced outside the chemistry solver by its mean net production over each day, which took it below "
                "zero. The box's values are not reliable.",
                box.altitude_km, box.implicit.h));
}

namespace {

// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes (a write past it fails with EFBIG instead of ending the process) and
// returns what the body returned.
template <class Body>
std::string in_child_with_file_size_limit(rlim_t limit, Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    const std::string result = ::setrlimit(RLIMIT_FSIZE, &r) == 0 ? body() : "<no limit>";
    const ssize_t written = ::write(fds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "<child failed>";
}

}  // namespace

// boxout.dat cut short, whether by a file-size limit or a full device, fails
// the run with an error naming the file; the run succeeds only over a whole file.
TEST(Ctm, OutputFileCutShortIsAnError) {
  DeckDir dir;
  // One path (the override) or the control deck's paths 1 to 3, four boxes each.
  auto run = [&dir](bool three_paths) {
    return [&dir, three_paths]() -> std::string {
      auto s = builtin_state();
      s->data_dir = dir.path.string();
      CtmConfig cfg;
      cfg.integration_days = 1;
      if (auto st = apply_ctm_config(*s, cfg); !st) return st.error().message;
      s->ND216 = 3;
      s->ND216_LAST = 1;
      std::ostringstream console, diag;
      const auto override = three_paths ? std::nullopt : std::optional<CtmOverride>(CtmOverride{60.0, 75});
      auto st = ctmlfq_impl(*s, true, override, true, console, diag);
      if (st) return "ok";
      // The paths whose StratLoss report was made: those the run finished.
      const std::string text = console.str();
      std::size_t reports = 0;
      for (auto at = text.find(" StratLossFreq:"); at != std::string::npos; at = text.find(" StratLossFreq:", at + 1))
        ++reports;
      return fmt("{} after {} paths", st.error().message, reports);
    };
  };
  const std::filesystem::path out = dir.path / "boxout.dat";
  const std::string too_large = "cannot write " + out.string() + ": File too large after ";
  ASSERT_EQ(run(false)(), "ok");
  const auto one_path = std::filesystem::file_size(out);
  ASSERT_EQ(run(true)(), "ok");
  ASSERT_EQ(std::filesystem::file_size(out), 3 * one_path);
  ASSERT_LT(one_path, 8192u);  // within the writer's buffer
  ASSERT_GT(one_path, 4000u);

  // A limit inside the buffer: the failure shows when the file is closed.
  EXPECT_EQ(in_child_with_file_size_limit(4000, run(false)), too_large + "1 paths");
  EXPECT_EQ(std::filesystem::file_size(out), 4000u);
  // Three paths overflow the buffer: a box's write in the second path fails, and the run stops there.
  EXPECT_EQ(in_child_with_file_size_limit(4000, run(true)), too_large + "1 paths");
  EXPECT_EQ(std::filesystem::file_size(out), 4000u);

  std::filesystem::remove(out);
  std::filesystem::create_symlink("/dev/full", out);
  EXPECT_EQ(run(false)(), "cannot write " + out.string() + ": No space left on device after 1 paths");
}
