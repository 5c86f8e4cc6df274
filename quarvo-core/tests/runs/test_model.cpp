#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/no2.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

constexpr std::array<const char*, 7> kModelDecks{"fort01.x", "fort02.x", "fort10_vok06.x", "fort11_jpl09.x",
                                                 "fort13.x", "fort14.x", "J_H2O_SZA0.dat"};

std::string builtin_deck(const char* name) {
  std::ifstream in(std::filesystem::path(QUARVO_DECK_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A data directory holding copies of the built-in decks, all but `skip`.
void copy_decks(const DeckDir& dir, std::string_view skip = {}) {
  for (const char* name : kModelDecks)
    if (name != skip) dir.write(name, builtin_deck(name));
}

// The built-in control deck with one fixed-width text replaced.
std::string control_deck_with(std::string_view from, std::string_view to) {
  std::string deck = builtin_deck("fort01.x");
  const auto at = deck.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) deck.replace(at, from.size(), to);
  return deck;
}

std::string message_of(const Result<std::unique_ptr<ModelState>>& r) { return r ? "ok" : r.error().message; }

template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

TEST(QuarvoModel, StoresOnlyWhereTheDecksComeFrom) {
  EXPECT_FALSE(QuarvoModel().data_dir().has_value());
  EXPECT_FALSE(QuarvoModel::with_defaults().data_dir().has_value());
  EXPECT_EQ(QuarvoModel::from_data_dir("/no/such/dir").data_dir(), std::filesystem::path("/no/such/dir"));
}

TEST(QuarvoModel, DataDirectoryCopiesGiveTheBuiltInBaseState) {
  DeckDir dir;
  copy_decks(dir);
  auto builtin = QuarvoModel::with_defaults().load_base_state();
  auto copied = QuarvoModel::from_data_dir(dir.path).load_base_state();
  ASSERT_TRUE(builtin && copied) << message_of(builtin) << message_of(copied);
  const ModelState& a = **builtin;
  const ModelState& b = **copied;
  EXPECT_EQ(a.data_dir, "");
  EXPECT_EQ(b.data_dir, dir.path.string());
  EXPECT_TRUE(same_bytes(a.den, b.den));
  EXPECT_TRUE(same_bytes(a.fff, b.fff));
  EXPECT_TRUE(same_bytes(a.BOXDO, b.BOXDO));
  EXPECT_TRUE(same_bytes(a.press_mb, b.press_mb));
  EXPECT_TRUE(same_bytes(a.temp_k, b.temp_k));
  EXPECT_TRUE(same_bytes(a.rate_ae, b.rate_ae));
  EXPECT_TRUE(same_bytes(a.jvalue_xs, b.jvalue_xs));
  EXPECT_EQ(a.reaction_labels, b.reaction_labels);
}

TEST(QuarvoModel, MissingDeckFailsNamingItsPathButInitialConditionsArePassedOver) {
  for (const char* missing : kModelDecks) {
    DeckDir dir;
    copy_decks(dir, missing);
    auto r = QuarvoModel::from_data_dir(dir.path).load_base_state();
    if (std::string_view(missing) == "fort02.x") {
      ASSERT_TRUE(r) << message_of(r);
      EXPECT_EQ((*r)->den[idx(Sp::no2)][0], 0.0);
      continue;
    }
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(r.error().message, "cannot open " + (dir.path / missing).string() + ": No such file or directory");
    ASSERT_NE(r.error().cause, nullptr) << missing;
  }
}

TEST(QuarvoModel, DirectoryThatIsNotUtf8ReadsItsDecksAndKeepsAReplacedText) {
  DeckDir parent;
  const std::filesystem::path dir = parent.path / "decks\xFF";
  std::filesystem::create_directories(dir);
  for (const char* name : kModelDecks) std::ofstream(dir / name, std::ios::binary) << builtin_deck(name);
  auto r = QuarvoModel::from_data_dir(dir).load_base_state();
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_EQ((*r)->data_dir, (parent.path / "decks").string() + "\xEF\xBF\xBD");
}

TEST(QuarvoModel, ControlDeckModesThatDoNotExist) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* message;
  };
  const Case cases[] = {
      {"PZSTD", "  115    0    1", "  115    1    1",
       "PZSTD mode (NPSTD=1) is not implemented; pressure-to-standard-Z conversion is unavailable"},
      // Sensitivity Jacobians play no part in a DIURN run: the index is reset and the run goes on.
      {"DERIVS", "   +2    0    0", "   +2   -1    0", "ok"},
  };
  for (const auto& c : cases) {
    DeckDir dir;
    copy_decks(dir);
    dir.write("fort01.x", control_deck_with(c.from, c.to));
    auto r = QuarvoModel::from_data_dir(dir.path).run_diurn(DiurnConfig{});
    EXPECT_EQ(r ? "ok" : r.error().message, c.message) << c.what;
  }
}

namespace {

// The built-in fort02.x with the ozone of the deck box at `level` replaced:
// the deck lists levels 30 down to 6, six to a line of 13-byte fields.
std::string fort02_with_ozone_at(std::size_t level, std::string_view text) {
  std::string deck = builtin_deck("fort02.x");
  const std::size_t box = 30 - level;
  std::size_t at = deck.find("\nO3 ") + 1;
  for (std::size_t line = 0; line <= box / 6; ++line) at = deck.find('\n', at) + 1;
  deck.replace(at + 13 * (box % 6), 13, text);
  return deck;
}

// The built-in fort03_LLM.x with the ozone of `level` (rows Z1 to Z3 of every
// block, levels 1 to 11, 12 to 22 and 23 to 31, in 7-byte fields after 3)
// replaced in every block.
std::string fort03_with_ozone_at(std::size_t level, std::string_view text) {
  std::string deck = builtin_deck("fort03_LLM.x");
  const std::string row = fmt("Z{}  ", level <= 11 ? 1 : level <= 22 ? 2 : 3);
  const std::size_t field = level <= 11 ? level : level <= 22 ? level - 11 : level - 22;
  for (std::size_t at = deck.find("\n" + row); at != std::string::npos; at = deck.find("\n" + row, at + 1))
    deck.replace(at + 1 + 3 + (field - 1) * 7, 7, text);
  return deck;
}

}  // namespace

// A box's ozone, held through the day, must be one that air holds, whatever
// gives it: fort02.x, initial_mixing_ratios, a custom atmosphere or the CTM
// climatology. Each route is tried with three boxes, the one without ozone
// first, in the middle and last: the refusal names that box (and its level
// or record), so a check made at another box's place fails.
TEST(QuarvoModel, EachBoxsOwnOzoneIsCheckedWhateverItsRoute) {
  constexpr std::array<std::uint8_t, 3> kDiurnLevels{19, 20, 21};
  constexpr std::array<std::uint8_t, 3> kCtmLevels{10, 12, 14};
  constexpr double kTrace = 1e-13;  // a mixing ratio below the least air holds
  auto message = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  struct Route {
    const char* name;
    std::array<std::uint8_t, 3> levels;           // the boxes' levels
    std::function<std::string(std::size_t)> run;  // the run with box `b` (0-based) without ozone
    // The refusal's pieces in order, the first its beginning; in each, {0} is
    // the box's index, {1} its number and {2} its level.
    std::vector<const char*> refusal;
  };
  const Route routes[] = {
      {"fort02.x",
       kDiurnLevels,
       [&](std::size_t b) {
         DeckDir dir;
         copy_decks(dir);
         dir.write("fort02.x", fort02_with_ozone_at(kDiurnLevels[b], " 1.000000E-13"));
         DiurnConfig cfg;
         cfg.boxes.clear();
         for (std::uint8_t level : kDiurnLevels) cfg.boxes.push_back({.altitude_level = level});
         return message(QuarvoModel::from_data_dir(dir.path).run_diurn(cfg));
       },
       {"fort02.x gives box {1} an ozone of ", " cm^-3 (block 11), a mixing ratio of ", ": without evolve_ozone"}},
      {"initial_mixing_ratios",
       kDiurnLevels,
       [&](std::size_t b) {
         DiurnConfig cfg;
         cfg.boxes.clear();
         for (std::uint8_t level : kDiurnLevels) cfg.boxes.push_back({.altitude_level = level});
         cfg.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(kDiurnLevels.size());
         (*cfg.initial_mixing_ratios)[b].o3 = kTrace;
         return message(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       {"DIURN initial_mixing_ratios[{0}].o3 is ", ": without evolve_ozone"}},
      {"custom atmosphere",
       {1, 2, 3},
       [&](std::size_t b) {
         DiurnConfig cfg;
         cfg.atmosphere = CustomAtmosphereProfile{.pressure_mb = {50.0, 30.0, 20.0, 10.0},
                                                  .temperature_k = {215.0, 218.0, 220.0, 230.0},
                                                  .o3 = {3e-6, 5e-6, 6e-6, 8e-6}};
         cfg.atmosphere->o3[b] = kTrace;
         cfg.boxes.clear();
         for (std::uint8_t level : {1, 2, 3}) cfg.boxes.push_back({.altitude_level = level});
         return message(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       {"DIURN atmosphere.o3[{0}] is ", ", which gives box {1} (index {0}) an ozone mixing ratio of ",
        ": without evolve_ozone"}},
      {"CTM climatology",
       kCtmLevels,
       [&](std::size_t b) {
         DeckDir dir;
         for (const BuiltinDeck& d : builtin_decks()) dir.write(std::string(d.name), std::string(d.bytes));
         dir.write("fort03_LLM.x", fort03_with_ozone_at(kCtmLevels[b], " 1.0e-7"));  // ppmv
         CtmConfig cfg;
         cfg.integration_days = 1;
         cfg.boxes.clear();
         for (std::uint8_t level : kCtmLevels) cfg.boxes.push_back({.altitude_level = level});
         return message(QuarvoModel::from_data_dir(dir.path).run_ctm(cfg));
       },
       {"CTM path ", " gives box {1} an ozone mixing ratio of ", " at level {2}: a box's ozone must be at least"}},
  };
  constexpr const char* kPositions[] = {"first", "middle", "last"};
  for (const Route& route : routes)
    for (std::size_t b = 0; b < 3; ++b) {
      const std::string got = route.run(b);
      // Each piece found after the one before, the first at the beginning.
      bool holds = true;
      std::size_t at = 0;
      for (std::size_t i = 0; holds && i < route.refusal.size(); ++i) {
        const std::string piece = fmt(route.refusal[i], b, b + 1, route.levels[b]);
        const std::size_t found = got.find(piece, at);
        holds = i == 0 ? found == 0 : found != std::string::npos;
        at = found + piece.size();
      }
      EXPECT_TRUE(holds) << route.name << ", the " << kPositions[b] << " box without ozone: " << got;
    }
}

TEST(No2AtHhmm, CircularDistance) {
  struct Case {
    std::int32_t a, b, minutes;
  };
  constexpr Case cases[] = {
      {5, 2355, 10},   {5, 20, 15},  {1200, 1200, 0},  {0, 2400, 0},    {0, 1200, 720},
      {1159, 1201, 2}, {2359, 0, 1}, {600, 1800, 720}, {1230, 30, 720},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hhmm_distance_minutes(c.a, c.b), c.minutes) << c.a << " " << c.b;
    EXPECT_EQ(hhmm_distance_minutes(c.b, c.a), c.minutes) << c.b << " " << c.a;
  }
}

TEST(No2AtHhmm, NearestStepEarliestOnTies) {
  // Steps of one orbit from noon to noon, NO2 = 1, 2, 3, ... by step.
  auto series = [](std::initializer_list<std::int32_t> labels) {
    DiurnBoxTimeSeries ts;
    double v = 1.0;
    for (std::int32_t l : labels) {
      DiurnTimeStep step;
      step.time_hhmm = l;
      step.implicit.no2 = v++;
      ts.steps.push_back(step);
    }
    return ts;
  };
  struct Case {
    std::int32_t target;
    double no2;
  };
  const DiurnBoxTimeSeries orbit = series({1200, 1800, 2355, 20, 600, 1200});
  constexpr Case cases[] = {{1200, 1.0}, {5, 3.0}, {1500, 1.0}, {2000, 2.0}, {300, 4.0}, {800, 5.0}, {1000, 1.0}};
  for (const auto& c : cases) {
    auto r = no2_at_hhmm(std::span(&orbit, 1), c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<double>{c.no2}) << c.target;
  }
  const std::vector<DiurnBoxTimeSeries> two{series({1200}), series({100, 200})};
  EXPECT_EQ(*no2_at_hhmm(two, 0), (std::vector<double>{1.0, 1.0}));

  const std::vector<DiurnBoxTimeSeries> with_empty{series({1200}), DiurnBoxTimeSeries{}};
  auto r = no2_at_hhmm(with_empty, 1200);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "DIURN output has an empty time series");
}
