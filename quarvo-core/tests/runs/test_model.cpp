#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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
