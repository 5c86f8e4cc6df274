#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <limits>

#include "quarvo/decks/reader.hpp"
#include "quarvo/runs/apply.hpp"

using namespace quarvo;

namespace {

std::unique_ptr<ModelState> base_state() {
  auto s = ModelState::create();
  auto r = FortranReader::embedded().read_all(*s, fixmix);
  if (!r) ADD_FAILURE() << r.error().message;
  return s;
}

std::string apply_message(ModelState& s, const DiurnConfig& cfg) {
  auto r = apply_diurn_config(s, cfg);
  return r ? "ok" : r.error().message;
}

// Pressures 1000, 500, 250, ... mb at 250 K with mixing-ratio ozone.
CustomAtmosphereProfile atmosphere(std::size_t n) {
  CustomAtmosphereProfile a;
  for (std::size_t i = 0; i < n; ++i) {
    a.pressure_mb.push_back(1000.0 / std::pow(2.0, static_cast<double>(i)));
    a.temperature_k.push_back(250.0);
    a.o3.push_back(1e-6);
  }
  return a;
}

DiurnConfig with_atmosphere(CustomAtmosphereProfile a) {
  DiurnConfig c;
  c.boxes = {DiurnBoxSpec{.altitude_level = 1}};
  c.atmosphere = std::move(a);
  return c;
}

TEST(ApplyDiurnConfig, CustomAtmosphereValuesAreCheckedInOrder) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    void (*edit)(CustomAtmosphereProfile&);
    const char* message;
  };
  const Case cases[] = {
      {"82 levels", [](CustomAtmosphereProfile& a) { a = atmosphere(82); },
       "custom atmosphere must contain 1..=81 levels, got 82"},
      {"no levels", [](CustomAtmosphereProfile& a) { a = atmosphere(0); },
       "custom atmosphere must contain 1..=81 levels, got 0"},
      {"short ozone", [](CustomAtmosphereProfile& a) { a.o3.pop_back(); },
       "custom atmosphere pressure, temperature, and O3 arrays must have equal length"},
      {"short altitudes", [](CustomAtmosphereProfile& a) { a.altitude_km = {{0.0}}; },
       "custom atmosphere altitude_km length must match pressure length"},
      {"short aerosol", [](CustomAtmosphereProfile& a) { a.aerosol_surface_area_um2_cm3 = {{0.0}}; },
       "custom atmosphere aerosol surface-area length must match pressure length"},
      {"equal pressures",
       [](CustomAtmosphereProfile& a) {
         a.pressure_mb = {1000.0, 500.0, 500.0};
       },
       "custom atmosphere pressure must decrease with altitude"},
      {"zero temperature before the pressure order",
       [](CustomAtmosphereProfile& a) {
         a.pressure_mb = {1000.0, 500.0, 500.0};
         a.temperature_k[2] = 0.0;
       },
       "custom atmosphere temperature at index 2 must be positive"},
      {"pressure NaN", [](CustomAtmosphereProfile& a) { a.pressure_mb[1] = nan; },
       "custom atmosphere pressure at index 1 must be positive"},
      {"ozone -0 accepted", [](CustomAtmosphereProfile& a) { a.o3[1] = -0.0; }, "ok"},
      {"ozone negative", [](CustomAtmosphereProfile& a) { a.o3[1] = -1e-9; },
       "custom atmosphere O3 at index 1 must be non-negative"},
      {"aerosol before the next level",
       [](CustomAtmosphereProfile& a) {
         a.aerosol_surface_area_um2_cm3 = {{0.0, -1.0, 0.0}};
         a.pressure_mb[2] = 1e4;
       },
       "custom atmosphere aerosol surface area at index 1 must be finite and non-negative"},
      {"altitude NaN",
       [](CustomAtmosphereProfile& a) {
         a.altitude_km = {{0.0, nan, 4.0}};
       },
       "custom atmosphere altitude_km at index 1 must be finite and non-negative"},
      {"altitudes not rising",
       [](CustomAtmosphereProfile& a) {
         a.altitude_km = {{0.0, 2.0, 2.0}};
       },
       "custom atmosphere altitude_km must increase with altitude"},
      // A layer below 1 cm, given or integrated from the pressures, is refused
      // naming its levels; one of 1 cm is taken.
      {"layer of 1e-13 km",
       [](CustomAtmosphereProfile& a) {
         a.altitude_km = {{0.0, 1e-13, 4.0}};
       },
       "custom atmosphere levels 1 and 2, at 0 and 1e-13 km (altitude_km[0] and altitude_km[1]), are 1e-13 km apart, "
       "less than 1e-5 km (1 cm): the radiative transfer cannot resolve a layer that thin beside layers kilometres "
       "thick, and its photolysis rates would come out wrong (off by some 1e-4 at 1e-6 km and 1e-2 at 1e-8 km, "
       "negative or not a number below 1e-12 km)"},
      {"layer of 1 cm",
       [](CustomAtmosphereProfile& a) {
         a.altitude_km = {{0.0, 2.0, 2.00001}};
       },
       "ok"},
      {"layer integrated from nearly equal pressures",
       [](CustomAtmosphereProfile& a) {
         a.pressure_mb = {1000.0, 500.0, 500.0 * (1.0 - 1e-12)};
       },
       "custom atmosphere levels 2 and 3, at 5.07089148618142 and 5.070891486188736 km (integrated hydrostatically "
       "from pressure_mb[1] = 500 and pressure_mb[2] = 499.9999999995), are 7.315925643069932e-12 km apart, less "
       "than 1e-5 km (1 cm): the radiative transfer cannot resolve a layer that thin beside layers kilometres "
       "thick, and its photolysis rates would come out wrong (off by some 1e-4 at 1e-6 km and 1e-2 at 1e-8 km, "
       "negative or not a number below 1e-12 km)"},
  };
  for (const auto& c : cases) {
    CustomAtmosphereProfile a = atmosphere(3);
    c.edit(a);
    auto s = base_state();
    EXPECT_EQ(apply_message(*s, with_atmosphere(a)), c.message) << c.what;
  }
}

TEST(ApplyDiurnConfig, CustomAtmosphereLevelsAltitudesAndColumns) {
  auto s = base_state();
  CustomAtmosphereProfile a;
  a.pressure_mb = {1000.0, 100.0};
  a.temperature_k = {250.0, 250.0};
  a.o3 = {1e12, 2e12};
  a.o3_kind = O3Kind::NumberDensity;
  ASSERT_EQ(apply_message(*s, with_atmosphere(a)), "ok");
  EXPECT_EQ(s->nlev, 2u);
  EXPECT_EQ(s->z_cm[0], 0.0);
  EXPECT_NEAR(s->z_cm[1], 1.685e6, 1e3);  // 100 x 29.263 x 250 x ln 10 cm
  EXPECT_EQ(s->o3_cm3[1], 2e12);
  EXPECT_EQ(s->air_cm3[0], 1000.0 / (1.38e-19 * 250.0));
  EXPECT_EQ(s->o3_column[1], s->scale_height * 2e12);
  EXPECT_EQ(s->o3_column[0], s->o3_column[1] + 3e12 * (s->z_cm[1] / 2.0));
  EXPECT_EQ(s->level_aerosol_sa[1], -1.0);
  EXPECT_EQ(s->aerosol_level[1], 0.0);
  // Cleared levels above, at the top altitude.
  EXPECT_EQ(s->press_mb[2], 0.0);
  EXPECT_EQ(s->level_aerosol_sa[105], -1.0);
  EXPECT_EQ(s->z_cm[105], s->z_cm[1]);

  a.o3_kind = O3Kind::MixingRatio;
  a.o3 = {1e-6, 1e-6};
  auto m = base_state();
  ASSERT_EQ(apply_message(*m, with_atmosphere(a)), "ok");
  EXPECT_EQ(m->o3_cm3[1], 1e-6 * m->air_cm3[1]);
  // Box 0 takes the level's ozone as density and as long-lived mixing ratio.
  EXPECT_EQ(m->den[idx(Sp::o3)][0], m->o3_cm3[0]);
  EXPECT_EQ(m->fff[idx(Ll::o3)][0], m->o3_cm3[0] / m->air_cm3[0]);

  auto one = base_state();
  ASSERT_EQ(apply_message(*one, with_atmosphere(atmosphere(1))), "ok");
  EXPECT_EQ(one->z_cm[0], 0.0);
  EXPECT_EQ(one->o2_column[0], one->scale_height * one->air_cm3[0] * one->o2_frac);
}

TEST(ApplyDiurnConfig, BoxesByAltitudeOnOrBetweenLevels) {
  auto s = base_state();
  DiurnConfig c = with_atmosphere(atmosphere(3));
  c.atmosphere->altitude_km = {{0.0, 10.0, 20.0}};
  c.atmosphere->aerosol_surface_area_um2_cm3 = {{1.0, 3.0, 5.0}};
  c.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = 10.0 + 1e-10},
             DiurnBoxSpec{.altitude_level = 1, .altitude_km = 5.0},
             DiurnBoxSpec{.altitude_level = 1, .altitude_km = 5.0}};
  ASSERT_EQ(apply_message(*s, c), "ok");
  EXPECT_EQ(s->BOXDO[0], 2);
  EXPECT_EQ(s->box_jlev_wt[0], 0.0);
  // Two boxes at the same off-grid altitude get two appended levels.
  EXPECT_EQ(s->nlev_chem, 5u);
  EXPECT_EQ(s->BOXDO[1], 4);
  EXPECT_EQ(s->BOXDO[2], 5);
  EXPECT_EQ(s->box_jlev_lo[1], 0u);
  EXPECT_EQ(s->box_jlev_hi[1], 1u);
  EXPECT_EQ(s->box_jlev_wt[1], 0.5);
  EXPECT_NEAR(s->press_mb[3], std::sqrt(1000.0 * 500.0), 1e-9);
  EXPECT_EQ(s->level_aerosol_sa[3], 2.0);
  EXPECT_EQ(s->z_cm[3], 5e5);
}

// A box between two levels of a custom atmosphere takes each level by its
// nearness: at a quarter of the way up, three quarters of the lower level
// and a quarter of the upper one (its ozone as a mixing ratio, its pressure
// in log-pressure), and its J-values weigh the upper level by a quarter. The
// levels differ in every value, so that swapped weights or levels show.
TEST(ApplyDiurnConfig, ABoxBetweenTwoLevelsWeighsEachByItsNearness) {
  CustomAtmosphereProfile a;
  a.pressure_mb = {100.0, 50.0, 20.0};
  a.temperature_k = {200.0, 220.0, 250.0};
  a.altitude_km = {{16.0, 20.0, 26.0}};
  a.o3 = {1e-6, 4e-6, 9e-6};
  a.aerosol_surface_area_um2_cm3 = {{8.0, 4.0, 1.0}};
  struct Case {
    double km;
    std::size_t lo;  // the level below
    double upper;    // the weight of the level above
  };
  constexpr Case cases[] = {{17.0, 0, 0.25}, {19.0, 0, 0.75}, {21.5, 1, 0.25}, {24.5, 1, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.km);
    DiurnConfig cfg = with_atmosphere(a);
    cfg.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = c.km}};
    auto s = base_state();
    ASSERT_EQ(apply_message(*s, cfg), "ok");
    const std::size_t hi = c.lo + 1, k = static_cast<std::size_t>(s->BOXDO[0]) - 1;
    ASSERT_EQ(k, 3u);  // the level appended after the atmosphere's three
    EXPECT_EQ(s->box_jlev_lo[0], c.lo);
    EXPECT_EQ(s->box_jlev_hi[0], hi);
    EXPECT_DOUBLE_EQ(s->box_jlev_wt[0], c.upper);
    auto between = [&](double lower, double upper) { return (1.0 - c.upper) * lower + c.upper * upper; };
    EXPECT_DOUBLE_EQ(s->temp_k[k], between(a.temperature_k[c.lo], a.temperature_k[hi]));
    EXPECT_DOUBLE_EQ(std::log(s->press_mb[k]), between(std::log(a.pressure_mb[c.lo]), std::log(a.pressure_mb[hi])));
    EXPECT_DOUBLE_EQ(s->level_aerosol_sa[k],
                     between((*a.aerosol_surface_area_um2_cm3)[c.lo], (*a.aerosol_surface_area_um2_cm3)[hi]));
    const double q = between(a.o3[c.lo], a.o3[hi]);
    EXPECT_DOUBLE_EQ(s->fff[idx(Ll::o3)][0], q);
    EXPECT_DOUBLE_EQ(s->den[idx(Sp::o3)][0], q * s->air_cm3[k]);
  }
}

// The deck box index (0-based) at 1-based standard level L: the deck lists
// levels 30 down to 6.
std::size_t deck_box_at(std::size_t level) { return 30 - level; }

// Box b of `s` holds deck box d of `deck`: its long-lived values and its
// densities times `ratio`, iodine apart (the trace set-up sets it).
void expect_deck_box(const ModelState& s, std::size_t b, const ModelState& deck, std::size_t d, double ratio,
                     const char* what) {
  for (std::size_t k = 0; k < kBaseSpecies; ++k)
    EXPECT_EQ(s.den[k][b], deck.den[k][d] * ratio) << what << ": " << IMPLICIT_SPECIES_NAMES[k];
  for (std::size_t f = 0; f < kFamilies; ++f) {
    if (f == idx(Ll::iodx)) continue;
    EXPECT_EQ(s.fff[f][b], deck.fff[f][d]) << what << ": " << LONG_LIVED_NAMES[f];
  }
}

TEST(ApplyDiurnConfig, StandardAtmosphereBoxesStartFromTheDeckBoxOfTheirLevel) {
  auto deck = base_state();
  ASSERT_EQ(std::abs(deck->BOXDO[deck_box_at(15)]), 15);
  auto s = base_state();
  DiurnConfig c;
  // Deck levels in any order, and levels above (35) and below (3) the deck's.
  c.boxes = {DiurnBoxSpec{.altitude_level = 15}, DiurnBoxSpec{.altitude_level = 30}, DiurnBoxSpec{.altitude_level = 35},
             DiurnBoxSpec{.altitude_level = 3}};
  ASSERT_EQ(apply_message(*s, c), "ok");
  expect_deck_box(*s, 0, *deck, deck_box_at(15), 1.0, "level 15");
  expect_deck_box(*s, 1, *deck, deck_box_at(30), 1.0, "level 30");
  // Beyond the deck's levels: the nearest deck box at constant mixing ratio.
  expect_deck_box(*s, 2, *deck, deck_box_at(30), s->air_cm3[34] / s->air_cm3[29], "level 35");
  expect_deck_box(*s, 3, *deck, deck_box_at(6), s->air_cm3[2] / s->air_cm3[5], "level 3");
  EXPECT_EQ(s->NBOX, 4u);
  EXPECT_EQ(s->BOXDO[1], 30);
  EXPECT_EQ(s->BOXDO[4], 0);
  EXPECT_EQ(s->BOXWT[4], 0);
  EXPECT_EQ(s->BOXMX[1], 20);
  EXPECT_EQ(s->BOXAA[1], 0.25);
  EXPECT_EQ(s->NDAY, 1);
  EXPECT_EQ(s->ND216, 0);
  // A plain configuration seeds no time series and leaves the iodine species in the set.
  EXPECT_EQ(s->timeseries.data, deck->timeseries.data);
  EXPECT_EQ(s->nrad, 40u);
  EXPECT_EQ(s->fff[idx(Ll::iodx)][24], 1e-20);
}

// Two deck boxes on one level (a control deck of a data directory may list
// them): a box on that level takes its own deck box when that is one of them,
// else the first.
TEST(ApplyDiurnConfig, ABoxPrefersItsOwnDeckBoxAmongThoseOfItsLevel) {
  auto deck = base_state();
  deck->BOXDO[1] = deck->BOXDO[0];
  const auto level = static_cast<std::uint8_t>(std::abs(deck->BOXDO[0]));
  auto s = deck->clone();
  DiurnConfig c;
  c.boxes.assign(3, DiurnBoxSpec{.altitude_level = level});
  ASSERT_EQ(apply_message(*s, c), "ok");
  expect_deck_box(*s, 0, *deck, 0, 1.0, "its own, the first");
  expect_deck_box(*s, 1, *deck, 1, 1.0, "its own, the second");
  expect_deck_box(*s, 2, *deck, 0, 1.0, "not among them: the first");
}

TEST(ApplyDiurnConfig, BoxesInDeckOrderKeepTheirDeckValues) {
  auto deck = base_state();
  auto s = base_state();
  DiurnConfig c;
  c.boxes.clear();
  for (std::uint8_t level = 30; level >= 6; --level) c.boxes.push_back({.altitude_level = level});
  ASSERT_EQ(apply_message(*s, c), "ok");
  for (std::size_t b = 0; b < kBoxes; ++b) expect_deck_box(*s, b, *deck, b, 1.0, "deck order");
}

TEST(ApplyDiurnConfig, CustomAtmosphereLevelsTakeTheNearestDeckBoxAtConstantMixingRatio) {
  auto deck = base_state();
  const double p15 = deck->press_mb[14], p16 = deck->press_mb[15];
  CustomAtmosphereProfile a;
  // Levels between deck levels 15 and 16, nearer 15 in log-pressure: one near
  // it, one between the geometric and the arithmetic mean of the two
  // pressures (nearer 16 in pressure itself); one at level 16's pressure and
  // much warmer (fewer molecules, same mixing ratios).
  const double between_means = (std::sqrt(p15 * p16) + (p15 + p16) / 2.0) / 2.0;
  a.pressure_mb = {std::pow(p15, 0.7) * std::pow(p16, 0.3), between_means, p16};
  a.temperature_k = {220.0, 225.0, 260.0};
  a.o3 = {5e-6, 5.5e-6, 6e-6};
  DiurnConfig c = with_atmosphere(a);
  c.boxes = {DiurnBoxSpec{.altitude_level = 1}, DiurnBoxSpec{.altitude_level = 2}, DiurnBoxSpec{.altitude_level = 3}};
  auto s = base_state();
  ASSERT_EQ(apply_message(*s, c), "ok");
  struct Case {
    std::size_t box, deck_box;
  };
  for (const Case k : {Case{0, deck_box_at(15)}, Case{1, deck_box_at(15)}, Case{2, deck_box_at(16)}}) {
    const double ratio =
        s->air_cm3[k.box] / deck->air_cm3[static_cast<std::size_t>(std::abs(deck->BOXDO[k.deck_box])) - 1];
    // Species of no family keep the deck box's mixing ratio (family members
    // are then rescaled to the families' totals).
    for (Sp sp : {Sp::h2co, Sp::ch3o2h, Sp::h2o2, Sp::oh, Sp::o})
      EXPECT_EQ(s->den[idx(sp)][k.box], deck->den[idx(sp)][k.deck_box] * ratio) << k.box;
    for (Ll f : {Ll::n2o, Ll::noy, Ll::clx, Ll::ch4})
      EXPECT_EQ(s->fff[idx(f)][k.box], deck->fff[idx(f)][k.deck_box]) << k.box;
    // The atmosphere's ozone takes precedence.
    EXPECT_EQ(s->den[idx(Sp::o3)][k.box], a.o3[k.box] * s->air_cm3[k.box]);
  }
}

TEST(ApplyDiurnConfig, FluxFactorFollowsTheMonthlySunDistance) {
  struct Case {
    std::uint16_t day;
    double distance;
  };
  const Case cases[] = {{1, 0.9837}, {30, 0.9837}, {31, 0.9875}, {331, 0.9842}, {366, 0.9842}};
  for (const auto& c : cases) {
    auto s = base_state();
    DiurnConfig cfg;
    cfg.julian_day = c.day;
    ASSERT_EQ(apply_message(*s, cfg), "ok");
    EXPECT_EQ(s->flux_factor, 1.0 / (c.distance * c.distance)) << c.day;
  }
}

TEST(ApplyDiurnConfig, TimeGridFollowsTheConfiguration) {
  struct Case {
    const char* what;
    void (*edit)(DiurnConfig&);
    std::size_t nstep;
  };
  const Case cases[] = {
      {"given hours",
       [](DiurnConfig& c) {
         c.elapsed_time_hours = {{0.0, 6.0, 12.0, 24.0}};
       },
       4},
      {"equal-cosine grid, noon to noon", [](DiurnConfig& c) { c.cpp_compatibility = true; }, 49},
      {"given hours win over the equal-cosine grid",
       [](DiurnConfig& c) {
         c.cpp_compatibility = true;
         c.elapsed_time_hours = {{0.0, 24.0}};
       },
       2},
  };
  for (const auto& c : cases) {
    auto s = base_state();
    DiurnConfig cfg;
    c.edit(cfg);
    ASSERT_EQ(apply_message(*s, cfg), "ok") << c.what;
    EXPECT_EQ(s->nstep, c.nstep) << c.what;
  }
  auto s = base_state();
  DiurnConfig cfg;
  cfg.elapsed_time_hours = {{0.0, 6.0, 12.0, 24.0}};
  ASSERT_EQ(apply_message(*s, cfg), "ok");
  EXPECT_EQ(s->hhmm[1], 1800u);
  EXPECT_EQ(s->hhmm[2], 0u);
}

TEST(ApplyDiurnConfig, InitialMixingRatiosReplaceTheDeckValues) {
  auto s = base_state();
  DiurnConfig c;
  c.boxes = {DiurnBoxSpec{.altitude_level = 20}};
  c.initial_mixing_ratios = {{LongLivedMixingRatios{.o3 = 4e-6, .noy = 12e-9}}};
  ASSERT_EQ(apply_message(*s, c), "ok");
  EXPECT_EQ(s->fff[idx(Ll::noy)][0], 12e-9);
  EXPECT_EQ(s->fff[idx(Ll::o3)][0], 4e-6);
  EXPECT_EQ(s->den[idx(Sp::o3)][0], 4e-6 * s->air_cm3[19]);
  EXPECT_EQ(s->fff[idx(Ll::iodx)][0], 1e-20);  // trace iodine after the given ratios
  // The rescaled densities seed every step of the box's series.
  const auto slot = s->species_slot[idx(Sp::no2)];
  EXPECT_EQ(s->timeseries(slot - 1, 5, 0), s->den[idx(Sp::no2)][0]);
}

TEST(DisableIodine, TraceModeSkipsInactiveBoxes) {
  auto s = base_state();
  s->BOXDO[3] = 0;
  s->den[idx(Sp::io)][3] = 123.0;
  ASSERT_TRUE(disable_iodine(*s, true));
  EXPECT_TRUE(s->iodine);
  EXPECT_EQ(s->den[idx(Sp::io)][3], 123.0);
  EXPECT_EQ(s->fff[idx(Ll::iodx)][3], 1e-20);
  const double m = s->air_cm3[static_cast<std::size_t>(std::abs(s->BOXDO[0])) - 1];
  EXPECT_EQ(s->den[idx(Sp::io)][0], m * 1e-20 / 10.0);
  EXPECT_EQ(s->den[idx(Sp::i2)][0], m * 1e-20 / 10.0 / 2.0);
  for (std::size_t i = 0; i < s->NNR; ++i) EXPECT_LE(s->slow_species[i], kBaseSpecies);
}

TEST(DisableIodine, RemovalMovesOzoneToSlot30) {
  auto s = base_state();
  const std::uint64_t s3 = s->species_slot[idx(Sp::o3)];
  s->history(s3 - 1, 7) = 42.0;
  ASSERT_TRUE(disable_iodine(*s, false));
  EXPECT_FALSE(s->iodine);
  EXPECT_EQ(s->species_slot[idx(Sp::o3)], 30u);
  EXPECT_EQ(s->radical_slot[idx(Sp::o3)], 30u);
  EXPECT_EQ(s->species_slot[idx(Sp::i2o4)], 0u);
  EXPECT_EQ(s->nrad, 30u);
  EXPECT_EQ(s->nsp, 29u);
  EXPECT_EQ(s->history(29, 7), 42.0);
  EXPECT_EQ(s->slot_names[29], s->species_names[idx(Sp::o3)]);
  EXPECT_EQ(s->den[idx(Sp::i)][5], 0.0);
}

TEST(DisableIodine, RemovalRefusesASpeciesThatKeepsOzonesNewSlot) {
  auto s = base_state();
  // A RADICALS order that puts BrCl in slot 30 and an iodine species in its place.
  std::swap(s->species_slot[idx(Sp::brcl)], s->species_slot[idx(Sp::i)]);
  ASSERT_EQ(s->species_slot[idx(Sp::brcl)], 30u);
  auto r = disable_iodine(*s, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "cannot remove the iodine species: brcl keeps Newton slot 30, which ozone takes once they are removed");
  EXPECT_EQ(s->nrad, 40u);  // nothing changed
  EXPECT_TRUE(s->species_slot[idx(Sp::i)] != 0);
}

TEST(ApplyDiurnConfig, EvolvingOzoneJoinsTheUnknownsAndTheSlowList) {
  auto s = base_state();
  DiurnConfig c = with_atmosphere(atmosphere(3));
  c.evolve_ozone = true;
  ASSERT_EQ(apply_message(*s, c), "ok");
  EXPECT_EQ(s->nrad, 30u);
  EXPECT_EQ(s->nsp, 30u);
  EXPECT_EQ(s->species_slot[idx(Sp::o3)], 30u);
  const auto slow_end = s->slow_species.begin() + static_cast<std::ptrdiff_t>(s->NNR);
  EXPECT_NE(std::find(s->slow_species.begin(), slow_end, idx(Sp::o3) + 1), slow_end);
  // Family rescaling seeded the series of the box from its densities.
  EXPECT_EQ(s->timeseries(29, 0, 0), s->den[idx(Sp::o3)][0]);

  auto none = base_state();
  none->species_slot[idx(Sp::o3)] = 0;
  DiurnConfig plain;
  plain.evolve_ozone = true;
  plain.iodine = true;
  EXPECT_EQ(apply_message(*none, plain), "evolve_ozone requires O3 in the configured species set");
}

}  // namespace
