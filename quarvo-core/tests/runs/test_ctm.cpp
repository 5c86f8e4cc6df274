#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <sstream>
#include <string>

#include "quarvo/decks/decks.hpp"
#include "quarvo/runs/ctm.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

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

TEST(Ctm, MissingTemperatureClimatologyIsAnError) {
  DeckDir dir;
  write_decks(dir, "fort03_LLM.x");
  CtmConfig cfg;
  cfg.integration_days = 1;
  auto out = QuarvoModel::from_data_dir(dir.path).run_ctm(cfg);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message.rfind("CTM path 415 has an unusable atmosphere at level 1: temperature 0 K", 0), 0u)
      << out.error().message;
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
  auto s = builtin_state();
  s->data_dir = dir.path.string();
  CtmConfig cfg;
  cfg.boxes = {CtmBoxSpec{.altitude_level = 15}};
  cfg.integration_days = 1;
  ASSERT_TRUE(apply_ctm_config(*s, cfg));
  std::ostringstream console, diag;
  auto st = ctmlfq_impl(*s, false, CtmOverride{41.4, 75}, true, console, diag);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s->ND216, 407);
  EXPECT_EQ(s->lat_deg, 40.0);
  EXPECT_EQ(console.str(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  EXPECT_EQ(s->NDXPP[2], 137);
}
