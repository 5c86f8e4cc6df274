#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/format.hpp"
#include "quarvo/runs/apply.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/no2.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kProfileBoxes = 5;  // the same paths on fewer boxes: the sanitizer build is slow
#else
constexpr std::size_t kProfileBoxes = kMaxRunBoxes;
#endif

// Boxes spread over the pressure levels 6 to 30 (about 240 mb to 0.24 mb, 11 to 59 km).
DiurnConfig stratosphere_boxes() {
  DiurnConfig cfg;
  cfg.boxes.clear();
  for (std::size_t i = 0; i < kProfileBoxes; ++i)
    cfg.boxes.push_back({.altitude_level = static_cast<std::uint8_t>(6 + i * (kMaxRunBoxes / kProfileBoxes))});
  return cfg;
}

// Every box's steady-state search converged.
void expect_converged(const DiurnOutput& out, std::size_t boxes) {
  EXPECT_EQ(out.boxes.size(), boxes);
  EXPECT_EQ(out.time_series.size(), boxes);
  EXPECT_EQ(out.diagnostics.rafday_nonconvergence_count, 0u);
  EXPECT_TRUE(out.diagnostics.rafday_warnings.empty()) << out.diagnostics.rafday_warnings.front();
}

// Every number of two outputs, compared bit for bit.
void expect_same_bits(const DiurnOutput& a, const DiurnOutput& b) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  ASSERT_EQ(a.boxes.size(), b.boxes.size());
  ASSERT_EQ(a.time_series.size(), b.time_series.size());
  for (std::size_t i = 0; i < a.boxes.size(); ++i) {
    for (std::size_t k = 0; k < kSpecies; ++k)
      ASSERT_EQ(bits(a.boxes[i].implicit.at(k)), bits(b.boxes[i].implicit.at(k))) << "box " << i << " species " << k;
    for (std::size_t j = 0; j < kJValues; ++j)
      ASSERT_EQ(bits(a.boxes[i].jvalues.at(j)), bits(b.boxes[i].jvalues.at(j))) << "box " << i << " J " << j;
    for (std::size_t f = 0; f < kFamilies; ++f)
      ASSERT_EQ(bits(a.boxes[i].long_lived.at(f)), bits(b.boxes[i].long_lived.at(f))) << "box " << i;
    const auto& sa = a.time_series[i].steps;
    const auto& sb = b.time_series[i].steps;
    ASSERT_EQ(sa.size(), sb.size());
    for (std::size_t t = 0; t < sa.size(); ++t)
      for (std::size_t k = 0; k < kSpecies; ++k)
        ASSERT_EQ(bits(sa[t].implicit.at(k)), bits(sb[t].implicit.at(k))) << "box " << i << " step " << t;
  }
  EXPECT_EQ(a.diagnostics.rafday_warnings, b.diagnostics.rafday_warnings);
  EXPECT_EQ(bits(a.diagnostics.raxloop), bits(b.diagnostics.raxloop));
}

std::string builtin_deck(const char* name) {
  std::ifstream in(std::filesystem::path(QUARVO_DECK_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(RunDiurn, DefaultBoxConvergesToASensibleDay) {
  auto r = QuarvoModel::with_defaults().run_diurn(DiurnConfig{});
  ASSERT_TRUE(r) << r.error().message;
  expect_converged(*r, 1);
  EXPECT_EQ(r->diagnostics.newraf_nonconvergence_count, 0u);
  const BoxSnapshot& box = r->boxes[0];
  EXPECT_NEAR(box.altitude_km, 27.2, 0.1);

  // Bounds around the equatorial middle stratosphere near 27 km, where the box
  // starts from the initial conditions of its own level: mixing ratios (mol/mol),
  // densities in cm^-3, daily-mean J-values in s^-1.
  struct Bound {
    const char* what;
    double value, lo, hi;
  };
  const ImplicitSpecies& noon = r->time_series[0].steps.front().implicit;
  const Bound bounds[] = {
      {"O3 mixing ratio", box.long_lived.o3, 6e-6, 9e-6},
      {"N2O mixing ratio", box.long_lived.n2o, 1.5e-7, 2.8e-7},
      {"NOy mixing ratio", box.long_lived.noy, 5e-9, 1.2e-8},
      {"O3", box.implicit.o3, 3e12, 6e12},
      {"NO noon", noon.no, 1e8, 1e10},
      {"NO2 noon", noon.no2, 1e8, 1e10},
      {"OH noon", noon.oh, 1e5, 1e8},
      {"ClO noon", noon.clo, 1e6, 1e9},
      {"BrO noon", noon.bro, 1e5, 1e8},
      {"HNO3", box.implicit.hno3, 1e8, 1e11},
      {"J(NO2)", box.jvalues.no2, 1e-3, 2e-2},
      {"J(O3->O1D)", box.jvalues.o3_o1d, 1e-7, 1e-4},
      {"J(O2)", box.jvalues.o2, 1e-13, 1e-8},
  };
  for (const auto& b : bounds) {
    EXPECT_GT(b.value, b.lo) << b.what;
    EXPECT_LT(b.value, b.hi) << b.what;
  }
  // NO is photolysed back from NO2 by day only: more NO at noon than at midnight.
  const auto& steps = r->time_series[0].steps;
  EXPECT_EQ(steps.front().time_hhmm, 1200);
  const auto midnight =
      std::ranges::min_element(steps, {}, [](const DiurnTimeStep& s) { return std::abs(s.elapsed_seconds - 43200.0); });
  EXPECT_GT(noon.no, 10.0 * midnight->implicit.no);
}

TEST(RunDiurn, StratosphereProfileConvergesAndTheParallelDriverGivesTheSameBits) {
  DiurnConfig cfg = stratosphere_boxes();
  auto serial = QuarvoModel::with_defaults().run_diurn(cfg);
  ASSERT_TRUE(serial) << serial.error().message;
  expect_converged(*serial, kProfileBoxes);
  for (std::size_t i = 1; i < serial->boxes.size(); ++i)
    EXPECT_GT(serial->boxes[i].altitude_km, serial->boxes[i - 1].altitude_km);

  cfg.parallel_boxes = true;
  auto parallel = QuarvoModel::with_defaults().run_diurn(cfg);
  ASSERT_TRUE(parallel) << parallel.error().message;
  expect_same_bits(*serial, *parallel);
}

TEST(RunDiurn, DataDirectoryOfTheDecksGivesTheBuiltInResult) {
  DeckDir dir;
  for (const char* name :
       {"fort01.x", "fort02.x", "fort10_vok06.x", "fort11_jpl09.x", "fort13.x", "fort14.x", "J_H2O_SZA0.dat"})
    dir.write(name, builtin_deck(name));
  const QuarvoModel model = QuarvoModel::with_defaults();
  auto builtin = model.run_diurn(DiurnConfig{});
  auto copied = QuarvoModel::from_data_dir(dir.path).run_diurn(DiurnConfig{});
  ASSERT_TRUE(builtin && copied);
  expect_same_bits(*builtin, *copied);
  // Nothing carries over from one run to the next.
  auto again = model.run_diurn(DiurnConfig{});
  ASSERT_TRUE(again);
  expect_same_bits(*builtin, *again);

  std::filesystem::remove(dir.path / "fort11_jpl09.x");
  auto missing = QuarvoModel::from_data_dir(dir.path).run_diurn(DiurnConfig{});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find((dir.path / "fort11_jpl09.x").string()), std::string::npos)
      << missing.error().message;
}

// A spectral deck whose flux gives photolysis rates that are not finite ends
// every kind of run with an error naming the J-value, before its boxes run.
TEST(QuarvoModelRuns, ANonFiniteJValueEndsTheRunNamingIt) {
  DeckDir dir;
  for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
  std::string spectral = builtin_deck("fort10_vok06.x");
  const std::size_t flux = spectral.find(" 2.154E+15");  // a bin near 400 nm
  ASSERT_NE(flux, std::string::npos);
  spectral.replace(flux, 10, "1.790E+308");
  dir.write("fort10_vok06.x", spectral);
  const QuarvoModel model = QuarvoModel::from_data_dir(dir.path);

  // Every box has the non-finite J-value: a parallel run names the box that
  // the serial run names, however its tasks are scheduled.
  DiurnConfig boxes;
  boxes.boxes.clear();
  for (std::uint8_t level = 8; level <= 29; level += 3) boxes.boxes.push_back({.altitude_level = level});
  auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  auto parallel = [&] {
    DiurnConfig cfg = boxes;
    cfg.parallel_boxes = true;
    return error_of(model.run_diurn(cfg));
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;
  };
  const Case cases[] = {
      {"DIURN", [&] { return error_of(model.run_diurn(boxes)); }},
      {"DIURN parallel", parallel},
      {"DIURN equal-cosine grid",
       [&] {
         DiurnConfig cfg = boxes;
         cfg.cpp_compatibility = true;
         return error_of(model.run_diurn(cfg));
       }},
      {"CTM", [&] { return error_of(model.run_ctm(CtmConfig{.integration_days = 2})); }},
  };
  for (const Case& c : cases) {
    const std::string message = c.run();
    EXPECT_TRUE(message.starts_with("J-value o2 of box ")) << c.name << ": " << message;
    EXPECT_TRUE(
        message.ends_with(" is NaN at local time 1200: the photolysis rates of the spectral deck "
                          "fort10_vok06.x times solar_flux_scale must be finite"))
        << c.name << ": " << message;
  }
  const std::string serial = cases[0].run();
  EXPECT_TRUE(serial.starts_with("J-value o2 of box 1 at ")) << serial;
  for (int repeat = 0; repeat < 5; ++repeat) EXPECT_EQ(parallel(), serial) << "repeat " << repeat;
}

TEST(RunDiurn, RefusedConfigurationOpensNoDeck) {
  DiurnConfig cfg;
  cfg.julian_day = 0;
  auto r = QuarvoModel::from_data_dir("/no/such/quarvo/dir").run_diurn(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "DIURN julian_day must be between 1 and 366, got 0");
}

// A box whose temperature leaves 100 to 400 K by its offset is refused once
// its level's temperature is known, in either run, before any box is run.
TEST(RunDiurn, BoxTemperatureOutsidePhysicsIsRefused) {
  DiurnConfig cfg;
  cfg.atmosphere = CustomAtmosphereProfile{
      .pressure_mb = {1000.0, 500.0, 100.0}, .temperature_k = {290.0, 250.0, 210.0}, .o3 = {1e-8, 1e-7, 1e-6}};
  cfg.boxes = {DiurnBoxSpec{.altitude_level = 1}, DiurnBoxSpec{.altitude_level = 2, .temp_offset_k = 150.5}};
  auto r = QuarvoModel::with_defaults().run_diurn(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "DIURN boxes[1].temp_offset_k 150.5 gives the box a temperature of 400.5 K at level 2; it must be between "
            "100 and 400 K");

  CtmConfig ctm;
  ctm.boxes[2].temp_offset_k = -250.0;
  auto c = QuarvoModel::with_defaults().run_ctm(ctm);
  ASSERT_FALSE(c);
  const std::string& m = c.error().message;
  EXPECT_EQ(m.rfind("CTM boxes[2].temp_offset_k -250 gives the box a temperature of -", 0), 0u) << m;
  EXPECT_TRUE(m.ends_with(" K at level 20; it must be between 100 and 400 K")) << m;
}

// Without usable initial conditions every box fails at its first orbit, and
// the run's error names fort02.x and says what it lacks; a deck of zeros
// gives every box family totals of 0, which are refused before any box runs.
TEST(RunDiurn, FailureWithoutInitialConditionsNamesTheirDeck) {
  DeckDir dir;
  for (const char* name : {"fort01.x", "fort10_vok06.x", "fort11_jpl09.x", "fort13.x", "fort14.x", "J_H2O_SZA0.dat"})
    dir.write(name, builtin_deck(name));
  const std::string missing = "cannot open " + (dir.path / "fort02.x").string() + ": No such file or directory";
  std::string zeros = builtin_deck("fort02.x");
  for (std::size_t at = 0; (at = zeros.find("E-", at)) != std::string::npos; at += 4)
    zeros.replace(at - 8, 12, "0.000000E+00");
  std::string garbage;  // 60 lines of three text fields
  for (int i = 0; i < 60; ++i) garbage += std::string(40, 'x') + "\n";
  const std::string no_species = "leave 25 of the 25 boxes without some species (box 1 without no)";
  struct Case {
    const char* what;
    std::optional<std::string> deck;  // fort02.x as written; none: no deck
    std::string reason;               // what follows "the initial conditions" in the error
  };
  const Case cases[] = {
      {"missing", std::nullopt, ", fort02.x, were not read: " + missing},
      {"not valid text", "\xff\xfe\n",
       " were not read: fort02.x: line 1 is not valid UTF-8 text (byte 0xFF in column 1)"},
      {"empty", "",
       ", fort02.x, end after 0 of their 59 blocks, without those of no, no2, no3 and 56 more; " + no_species},
      {"garbage", garbage,
       ", fort02.x, end after 5 of their 59 blocks, without those of h, oh, ho2 and 51 more; hold fields that are not "
       "numbers and read as 0 (149 in all, the first "
       "\"xxxxxxxxxxxxx\" in block 1 for box 1); " +
           no_species},
      {"all zero", zeros, ""},
  };
  const std::string zero_noy =
      "fort02.x gives box 1 a noy of 0 (block 43): the NOy family total must be large enough for the members of box "
      "1 to be held to it: the NOy total (noy 0.000e0 times air 6.038e17 cm^-3, 0.000e0 cm^-3) is too small for its "
      "members to be held to it: it leaves the NOy members besides ClONO2 and BrONO2 at 0.000e0 cm^-3, which the "
      "family rescaling takes as absent (below 1e-30 cm^-3)";
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path / "fort02.x");
    if (c.deck) dir.write("fort02.x", *c.deck);
    for (bool parallel : {false, true}) {
      DiurnConfig cfg;
      cfg.parallel_boxes = parallel;
      // Its one box fails: the run has no result and ends with the box's error.
      auto r = QuarvoModel::from_data_dir(dir.path).run_diurn(cfg);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.reason.empty()
                                       ? zero_noy
                                       : "RAFDAY: invalid daily orbit (box 1): 33 time steps failed to converge in the "
                                         "chemistry solver, the last on iono2 (the initial conditions" +
                                             c.reason + ")")
          << c.what;
    }
  }
}

// A run whose every box fails says what made the box's orbit invalid after
// the message's fixed beginning; a family total of 0 is refused before any box
// runs, naming the field.
TEST(RunDiurn, AFailedRunSaysWhatMadeTheOrbitInvalid) {
  // The built-in decks with one text of one deck (the control deck unless named) replaced.
  auto model_with = [](const DeckDir& dir, std::string_view from, std::string_view to, const char* name = "fort01.x") {
    for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
    std::string text = builtin_deck(name);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    dir.write(name, text);
    return QuarvoModel::from_data_dir(dir.path);
  };
  auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  auto with_initial = [](double LongLivedMixingRatios::*field, double value = 0.0) {
    DiurnConfig cfg;
    LongLivedMixingRatios ratios;
    ratios.*field = value;
    cfg.initial_mixing_ratios = {ratios};
    return cfg;
  };
  DeckDir clamp_dir, day_dir, ozone_dir;
  No2ConstrainedDiurnConfig no2;
  no2.observed_no2_cm3 = {1e15};
  no2.target_hhmm = 1200;
  // The fit's one correction scales the plain run's NOy by the observed over the modelled NO2.
  const auto plain = QuarvoModel::with_defaults().run_diurn(no2.diurn);
  ASSERT_TRUE(plain) << plain.error().message;
  const double base_noy = plain->boxes[0].long_lived.noy;
  const double scale = 1e15 / no2_at_hhmm(plain->time_series, 1200)->at(0);
  const std::string failed = "RAFDAY: invalid daily orbit (box 1): ";
  const std::string ozone_floor =
      "without evolve_ozone a box's ozone stays as given through the day, and it must be at least 1e-11 (10 ppt): no "
      "air holds less (the ozone hole keeps some 1e-8), and with less the chemistry solver fails at some levels";
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string message;  // the whole message, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {"Newton clamp RALERR(1) of 0",
       [&] { return error_of(model_with(clamp_dir, "RALERR----      0.1", "RALERR----      0.0").run_diurn({})); },
       "fort01.x: RALERR----: the lower step clamp (value 1) is 0, not above 0 and below 1"},
      {"day length of 1e30 s",
       [&] { return error_of(model_with(day_dir, "   86400.  ", "   1.0E30  ").run_diurn({})); },
       "fort01.x: LAT/DEC/FL: the day length is 1000000000000000000000000000000, more than 172800 s (two days): the "
       "time grid's sun turns once in 86400 s"},
      {"initial O3 of 0 with evolve_ozone",
       [&] {
         DiurnConfig cfg = with_initial(&LongLivedMixingRatios::o3);
         cfg.evolve_ozone = true;
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN initial_mixing_ratios[0].o3 is 0: with evolve_ozone ozone is solved for, and the chemistry solver keeps "
       "every solved species above zero"},
      {"atmosphere without O3 with evolve_ozone",
       [&] {
         DiurnConfig cfg;
         cfg.evolve_ozone = true;
         cfg.atmosphere = CustomAtmosphereProfile{
             .pressure_mb = {50.0, 20.0, 10.0}, .temperature_k = {215.0, 220.0, 230.0}, .o3 = {3e-6, 0.0, 8e-6}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 2}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN atmosphere.o3[1] is 0, the starting ozone of box 1 (index 0): with evolve_ozone ozone is solved for, "
       "and the chemistry solver keeps every solved species above zero"},
      {"atmosphere without O3 around the box with evolve_ozone",
       [&] {
         DiurnConfig cfg;
         cfg.evolve_ozone = true;
         cfg.atmosphere = CustomAtmosphereProfile{.pressure_mb = {50.0, 20.0, 10.0},
                                                  .temperature_k = {215.0, 220.0, 230.0},
                                                  .altitude_km = std::vector<double>{20.0, 26.0, 31.0},
                                                  .o3 = {3e-6, 0.0, 0.0}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = 28.0}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN atmosphere.o3[1] and atmosphere.o3[2] are 0, the starting ozone of box 1 (index 0): with evolve_ozone "
       "ozone is solved for, and the chemistry solver keeps every solved species above zero"},
      {"initial NOy of 0",
       [&] { return error_of(QuarvoModel::with_defaults().run_diurn(with_initial(&LongLivedMixingRatios::noy))); },
       "DIURN initial_mixing_ratios[0].noy is 0: the NOy family total must be above 0, since the chemistry solver "
       "keeps every member of the family above zero"},
      {"initial ClX of 0",
       [&] { return error_of(QuarvoModel::with_defaults().run_diurn(with_initial(&LongLivedMixingRatios::clx))); },
       "DIURN initial_mixing_ratios[0].clx is 0: the Cly family total must be above 0, since the chemistry solver "
       "keeps every member of the family above zero"},
      {"observed NO2 of 1e15 cm-3",
       [&] { return error_of(QuarvoModel::with_defaults().run_diurn_no2_constrained(no2)); },
       failed +
           "2 time steps failed to converge in the chemistry solver, the last on brcl: with "
           "heterogeneous_chemistry the aerosol drains the box's HCl: its reaction N2O5 + HCl, at a rate set by "
           "N2O5 alone, takes 4.983e5 cm^-3 s^-1 of it, out of the 4.983e5 cm^-3 s^-1 it loses in all, against "
           "1.740e-9 cm^-3 s^-1 that the step has (what the box's Cly (clx 1.646e-9) forms, and what the step "
           "starts with over its length); without heterogeneous chemistry the step converges" +
           fmt(" (the NO2 fit had scaled the NOy of box 1 by {:.3e}, to a mixing ratio of {:.3e}, to match its "
               "observed NO2 of 1.000e15 cm^-3)",
               scale, base_noy * scale)},
      {"Cly of 1e-11 in winter at 60N, with aerosol",
       [&] {
         DiurnConfig cfg = with_initial(&LongLivedMixingRatios::clx, 1e-11);
         cfg.latitude_deg = 60.0;
         cfg.julian_day = 15;
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 9}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       failed + "7 time steps failed to converge in the chemistry solver, the last on hcl: with "
                "heterogeneous_chemistry the aerosol drains the box's HCl: its reaction N2O5 + HCl, at a rate set "
                "by N2O5 alone, takes 1.312e1 cm^-3 s^-1 of it, out of the 1.312e1 cm^-3 s^-1 it loses in all, "
                "against 5.667e-1 cm^-3 s^-1 that the step has (what the box's Cly (clx 1.000e-11) forms, and what "
                "the step starts with over its length); without heterogeneous chemistry the step converges"},
      {"initial O3 below the least air holds",
       [&] {
         return error_of(QuarvoModel::with_defaults().run_diurn(with_initial(&LongLivedMixingRatios::o3, 1e-30)));
       },
       "DIURN initial_mixing_ratios[0].o3 is 1.000e-30: " + ozone_floor},
      {"atmosphere without O3 at the box",
       [&] {
         DiurnConfig cfg;
         cfg.atmosphere = CustomAtmosphereProfile{
             .pressure_mb = {50.0, 20.0, 10.0}, .temperature_k = {215.0, 220.0, 230.0}, .o3 = {3e-6, 0.0, 8e-6}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 2}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN atmosphere.o3[1] is 0, which gives box 1 (index 0) an ozone mixing ratio of 0: " + ozone_floor},
      {"atmosphere with a trace of O3 around the box",
       [&] {
         DiurnConfig cfg;
         cfg.atmosphere = CustomAtmosphereProfile{.pressure_mb = {50.0, 20.0, 10.0},
                                                  .temperature_k = {215.0, 220.0, 230.0},
                                                  .altitude_km = std::vector<double>{20.0, 26.0, 31.0},
                                                  .o3 = {1e-13, 2e-13, 8e-6}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = 23.0}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN atmosphere.o3[0] and atmosphere.o3[1] are 1.000e-13 and 2.000e-13, which give box 1 (index 0) an ozone "
       "mixing ratio of 1.500e-13: " +
           ozone_floor},
      {"atmosphere without O3 above the box",
       [&] {
         DiurnConfig cfg = with_initial(&LongLivedMixingRatios::o3, 3e-6);
         cfg.atmosphere = CustomAtmosphereProfile{
             .pressure_mb = {50.0, 20.0, 10.0}, .temperature_k = {215.0, 220.0, 230.0}, .o3 = {3e-6, 0.0, 0.0}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 1}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "DIURN atmosphere.o3 is 0 at every level above box 1 (index 0, above atmosphere.o3[0]): the photolysis rates "
       "of the box would see no ozone above it, and the ultraviolet that ozone absorbs would reach it unfiltered, "
       "whatever ozone the box itself holds"},
      // Between two levels, the ozone above the box starts at its upper level.
      {"atmosphere with O3 at the box's upper level and none above it",
       [&] {
         DiurnConfig cfg;
         cfg.atmosphere = CustomAtmosphereProfile{.pressure_mb = {50.0, 20.0, 10.0},
                                                  .temperature_k = {215.0, 220.0, 230.0},
                                                  .altitude_km = std::vector<double>{20.0, 26.0, 31.0},
                                                  .o3 = {3e-6, 5e-6, 0.0}};
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = 23.0}};
         return error_of(QuarvoModel::with_defaults().run_diurn(cfg));
       },
       "ok"},
      {"fort14.x without ozone above the box",
       [&] {
         DiurnConfig cfg;
         cfg.boxes = {DiurnBoxSpec{.altitude_level = 31}};
         // The profile's top point: it goes on upwards at 0 times the point below.
         return error_of(model_with(ozone_dir, "3.432E+09", "0.000E+00", "fort14.x").run_diurn(cfg));
       },
       "fort14.x gives no ozone above box 1 (level 31): the photolysis rates of the box would see no ozone above it, "
       "and the ultraviolet that ozone absorbs would reach it unfiltered, whatever ozone the box itself holds"},
  };
  for (const Case& c : cases) {
    const std::string message = c.run();
    if (c.message.ends_with("..."))
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << c.name << ": " << message;
    else EXPECT_EQ(message, c.message) << c.name;
  }
}

// Without spin-up days the search starts from the box's initial densities,
// their families held to the box's totals: the box at 29 km finds the cycle
// that the built-in three days of spin-up lead to, and no box of the profile
// fails (a box far from its cycle may stop at the iteration limit instead).
TEST(RunDiurn, NoSpinUpDaysStartFromTheInitialConditions) {
  DeckDir dir;
  for (const BuiltinDeck& deck : builtin_decks()) dir.write(std::string(deck.name), std::string(deck.bytes));
  std::string control = builtin_deck("fort01.x");
  const std::size_t at = control.find("XRF/RLX/LB    9    3");
  ASSERT_NE(at, std::string::npos);
  control.replace(at, 20, "XRF/RLX/LB    9    0");
  dir.write("fort01.x", control);
  const QuarvoModel model = QuarvoModel::from_data_dir(dir.path);
  auto spun_up = QuarvoModel::with_defaults().run_diurn({});
  auto direct = model.run_diurn({});
  ASSERT_TRUE(spun_up) << spun_up.error().message;
  ASSERT_TRUE(direct) << direct.error().message;
  expect_converged(*direct, 1);
  for (Sp sp : {Sp::no, Sp::no2, Sp::hno3, Sp::hcl, Sp::clono2, Sp::bro}) {
    const double v = spun_up->boxes[0].implicit.at(idx(sp));
    EXPECT_NEAR(direct->boxes[0].implicit.at(idx(sp)), v, 1e-3 * v) << IMPLICIT_SPECIES_NAMES[idx(sp)];
  }

  auto profile = model.run_diurn(stratosphere_boxes());
  ASSERT_TRUE(profile) << profile.error().message;
  for (const std::string& w : profile->diagnostics.rafday_warnings) EXPECT_FALSE(w.starts_with("DIURN failed")) << w;
  for (const auto& box : profile->boxes) EXPECT_TRUE(std::isfinite(box.implicit.at(idx(Sp::no2))));
}

// A run that succeeds warns of initial conditions only for what fort02.x
// lacks: a deck cut short before its OCS and I-y blocks warns, a complete
// deck whose I-y block holds zeros (a run without iodine) does not.
TEST(RunDiurn, WarnsOfInitialConditionsOnlyForTheBlocksTheDeckLacks) {
  const std::string deck = builtin_deck("fort02.x");
  const std::size_t ocs = deck.find("OCS       \n"), iy = deck.find("I-y       \n");
  std::string iy_zeros = deck;
  for (std::size_t at = iy; (at = iy_zeros.find("1.000000E-13", at)) != std::string::npos; at += 12)
    iy_zeros.replace(at, 12, "0.000000E+00");
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"complete, I-y zeros", iy_zeros, {}},
      {"cut before OCS",
       deck.substr(0, ocs),
       {"DIURN ran from incomplete initial conditions, whose gaps start at 0: the initial conditions, fort02.x, end "
        "after 57 of their 59 blocks, without those of ocs and iodx; leave 25 of the 25 boxes without some species "
        "(box 1 without i)"}},
  };
  ASSERT_NE(iy_zeros, deck);
  DeckDir dir;
  for (const BuiltinDeck& d : builtin_decks()) dir.write(std::string(d.name), std::string(d.bytes));
  for (const Case& c : cases) {
    dir.write("fort02.x", c.deck);
    DiurnConfig cfg;
    cfg.boxes = {{.altitude_level = 15}, {.altitude_level = 25}};
    auto r = QuarvoModel::from_data_dir(dir.path).run_diurn(cfg);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->diagnostics.rafday_nonconvergence_count, 0u) << c.what;
    EXPECT_EQ(r->diagnostics.rafday_warnings, c.warnings) << c.what;
  }
}

TEST(RunDiurnNo2Constrained, FitsEveryBoxToATargetAboveTheModel) {
  // Two boxes; the target is the modelled NO2 at noon times 1.3.
  No2ConstrainedDiurnConfig cfg;
  cfg.diurn.boxes = {{.altitude_level = 13}, {.altitude_level = 19}};
  cfg.target_hhmm = 1200;
  const QuarvoModel model;
  auto first = model.run_diurn(cfg.diurn);
  ASSERT_TRUE(first) << first.error().message;
  auto modelled = no2_at_hhmm(first->time_series, 1200);
  ASSERT_TRUE(modelled);
  for (double v : *modelled) cfg.observed_no2_cm3.push_back(v * 1.3);
  cfg.iterations = 5;

  auto r = model.run_diurn_no2_constrained(cfg);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->noy_scale.size(), 2u);
  ASSERT_EQ(r->modeled_no2_cm3.size(), 2u);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_NEAR(r->modeled_no2_cm3[b] / cfg.observed_no2_cm3[b], 1.0, 0.01) << "box " << b;
    EXPECT_NEAR(r->noy_scale[b], 1.3, 0.1) << "box " << b;
    EXPECT_EQ(r->modeled_no2_cm3[b], (*no2_at_hhmm(r->output.time_series, 1200))[b]);
  }
}

// One correction scales each box's NOy by exactly observed over modelled NO2.
// An observation that the fit can meet only by moving NOy beyond 1e-2 to 1e2
// times the decks' value (one typed in ppb, one of almost nothing) is named
// in a warning; one that would take NOy to a mole fraction of 1 or more is
// refused, naming the observation rather than the NOy it led to.
TEST(RunDiurnNo2Constrained, OneCorrectionAndImplausibleObservations) {
  No2ConstrainedDiurnConfig cfg;
  cfg.diurn.boxes = {{.altitude_level = 13}, {.altitude_level = 19}};
  cfg.target_hhmm = 1200;
  cfg.observed_no2_cm3 = {1e9, 1e9};
  cfg.iterations = 0;
  const QuarvoModel model;
  // Without corrections: the first run of every fit, with the base NOy.
  auto unscaled = model.run_diurn_no2_constrained(cfg);
  ASSERT_TRUE(unscaled) << unscaled.error().message;
  const std::vector<double> modelled = unscaled->modeled_no2_cm3;
  std::vector<double> base_noy;
  for (const BoxSnapshot& box : unscaled->output.boxes) base_noy.push_back(box.long_lived.noy);
  cfg.iterations = 1;

  struct Case {
    const char* name;
    std::vector<double> observed;
    const char* warning;  // the start of box 2's fit warning; empty: none
    std::string error;    // the start of the run's error; empty: none
    std::string reason;   // what follows the scaled mixing ratio in the error
  };
  const Case cases[] = {
      {"near the model", {modelled[0] * 1.3, modelled[1] * 0.8}, "", "", ""},
      {"ppb typed for cm-3", {modelled[0], 1.5}, "NO2 fit of box 2: its NOy was scaled by ", "", ""},
      {"NOy beyond a mole fraction of 1",
       {1e20, modelled[1]},
       "",
       "observed_no2_cm3[0] of box 1 (1.000e20 cm^-3) would scale the box's NOy to a mixing ratio of ",
       fmt(", which must be below 1 (the modelled NO2 is {:.3e} cm^-3 at a NOy of {:.3e})", modelled[0], base_noy[0])},
      {"almost nothing",
       {modelled[0], 1e-300},
       "",
       fmt("observed_no2_cm3[1] of box 2 (1.000e-300 cm^-3) would scale the box's NOy to a mixing ratio of {:.3e}: ",
           base_noy[1] * (1e-300 / modelled[1])),
       "the NOy family total must be large enough for the members of box 2 to be held to it: the family NOy is not "
       "held: its members sum to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.observed_no2_cm3 = c.observed;
    auto r = model.run_diurn_no2_constrained(cfg);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      const std::string& m = r.error().message;
      EXPECT_TRUE(m.starts_with(c.error)) << m;
      EXPECT_NE(m.find(c.reason, c.error.size()), std::string::npos) << m;
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    for (std::size_t b = 0; b < 2; ++b) {
      EXPECT_EQ(r->noy_scale[b], c.observed[b] / modelled[b]) << b;
      EXPECT_EQ(r->output.boxes[b].long_lived.noy, base_noy[b] * r->noy_scale[b]) << b;
    }
    std::vector<std::string> fits;
    for (const std::string& w : r->output.diagnostics.rafday_warnings)
      if (w.starts_with("NO2 fit")) fits.push_back(w);
    if (!*c.warning) {
      EXPECT_TRUE(fits.empty()) << fits.front();
      continue;
    }
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_TRUE(fits[0].starts_with(c.warning)) << fits[0];
    EXPECT_NE(fits[0].find(fmt(", outside 0.01 to 100: observed NO2 {:.3e} cm^-3, modelled {:.3e} cm^-3 with the "
                               "scaled NOy and {:.3e} cm^-3 with the unscaled NOy",
                               c.observed[1], r->modeled_no2_cm3[1], modelled[1])),
              std::string::npos)
        << fits[0];
  }
}

TEST(RunDiurnNo2Constrained, NoIterationsIsOneRunOfTheBaseValues) {
  const QuarvoModel model;
  auto base = model.load_base_state();
  ASSERT_TRUE(base);
  ASSERT_TRUE(apply_diurn_config(**base, DiurnConfig{}));

  No2ConstrainedDiurnConfig cfg;
  cfg.target_hhmm = 1200;
  cfg.observed_no2_cm3 = {1e9};
  cfg.iterations = 0;
  auto r = model.run_diurn_no2_constrained(cfg);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->noy_scale, std::vector<double>{1.0});
  EXPECT_EQ(r->output.boxes[0].long_lived.noy, (*base)->fff[idx(Ll::noy)][0]);
  EXPECT_EQ(r->modeled_no2_cm3, *no2_at_hhmm(r->output.time_series, 1200));
}

namespace {

// Three boxes at 45N in March, the configurations an NO2 fit starts from:
// the decks' own composition, with evolving ozone, and day by day.
std::vector<std::pair<const char*, DiurnConfig>> no2_fit_configurations() {
  DiurnConfig plain;
  plain.latitude_deg = 45.0;
  plain.julian_day = 80;
  plain.boxes = {{.altitude_level = 9}, {.altitude_level = 15}, {.altitude_level = 22}};
  DiurnConfig ozone = plain;
  ozone.evolve_ozone = true;
  DiurnConfig day_by_day = plain;
  day_by_day.cpp_compatibility = true;
  day_by_day.integration_days = 3;
  return {{"plain", plain}, {"evolving ozone", ozone}, {"day by day", day_by_day}};
}

}  // namespace

// A fit without corrections is the plain run of its configuration, and a
// correction moves the boxes' NOy and nothing else of their long-lived values.
TEST(RunDiurnNo2Constrained, NoCorrectionIsThePlainRunAndACorrectionMovesOnlyNoy) {
  const QuarvoModel model;
  for (const auto& [name, diurn] : no2_fit_configurations()) {
    SCOPED_TRACE(name);
    auto plain = model.run_diurn(diurn);
    ASSERT_TRUE(plain) << plain.error().message;
    No2ConstrainedDiurnConfig cfg;
    cfg.diurn = diurn;
    cfg.target_hhmm = 1200;
    cfg.observed_no2_cm3 = *no2_at_hhmm(plain->time_series, 1200);
    cfg.iterations = 0;
    auto unscaled = model.run_diurn_no2_constrained(cfg);
    ASSERT_TRUE(unscaled) << unscaled.error().message;
    expect_same_bits(unscaled->output, *plain);

    for (double& v : cfg.observed_no2_cm3) v *= 1.2;
    cfg.iterations = 1;
    auto scaled = model.run_diurn_no2_constrained(cfg);
    ASSERT_TRUE(scaled) << scaled.error().message;
    for (std::size_t b = 0; b < plain->boxes.size(); ++b) {
      const LongLivedMixingRatios& got = scaled->output.boxes[b].long_lived;
      const LongLivedMixingRatios& want = plain->boxes[b].long_lived;
      EXPECT_NE(got.noy, want.noy) << "box " << b + 1;
      for (std::size_t f = 0; f < kFamilies; ++f) {
        // Evolving ozone answers to the NOy.
        if (f == idx(Ll::noy) || (diurn.evolve_ozone && f == idx(Ll::o3))) continue;
        EXPECT_EQ(got.at(f), want.at(f)) << "box " << b + 1 << " " << LONG_LIVED_NAMES[f];
      }
    }
  }
}

// A day-by-day box that has not converged after its days is counted and named
// in a warning, by the serial and the parallel driver alike.
TEST(RunDiurn, DayByDayBoxesNotConvergedAreNamedInWarnings) {
  DiurnConfig cfg;
  cfg.cpp_compatibility = true;
  cfg.integration_days = 1;
  cfg.boxes = {{.altitude_level = 12}, {.altitude_level = 20}};
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "serial");
    cfg.parallel_boxes = parallel;
    auto r = QuarvoModel::with_defaults().run_diurn(cfg);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->diagnostics.rafday_nonconvergence_count, 2u);
    const auto& w = r->diagnostics.rafday_warnings;
    ASSERT_EQ(w.size(), 2u);
    for (std::size_t b = 0; b < 2; ++b) {
      EXPECT_TRUE(
          w[b].starts_with(fmt("DIURN did not converge for box {} at {:.3} km: noon-to-noon endpoint "
                               "tolerance 5.000e-3 not reached after 1 days.",
                               b + 1, r->boxes[b].altitude_km)))
          << w[b];
    }
  }
}

// Cold terminator boxes whose first search stops without converging, run
// whole: whether the stage after that search closes each box or leaves it
// with the search's cycle and warning, and the run's Newton work (every
// orbit and search of the box, those of a stage that gives up included; a
// warning names the search's cause once, without repeating the search and
// the box). Each row's outcome or work turns on one decision of the stage:
// the first search's course handed on to it, the closure's fall since the
// last search against the orbits left, the nearly periodic mark, and a later
// search that does not converge ending it.
TEST(RunDiurn, AfterASearchThatDidNotConvergeTheStageClosesOnlyABoxThatShowsProgress) {
  const std::string kLimit = "Newton iteration limit reached";
  const std::string kNoStep = "no positive, family-conserving residual-reducing Newton step";
  struct Case {
    double latitude;
    std::uint16_t day;
    DiurnBoxSpec box;
    std::string warning;  // the cause the first search gives; empty: the stage closes the box
    double newton_calls;  // radcount
    double evaluations;   // raxloop
  };
  const Case kCases[] = {
      // The first search stops at its limit on its way to converge, goes on
      // and converges; ten rounds take the closure from 2.7e-2 to the orbits'
      // tolerance by orbit 151. Without the first search's course the stage
      // starts with orbits, and the search after their stall does not
      // converge; spread over the stage's 67 orbits instead of the 16 since
      // the last search, the fall from 4.75e-4 to 1.9e-4 is too slow.
      {-68.0, 140, {.altitude_level = 8, .temp_offset_k = -10.0}, "", 6643, 32876},
      // The first search stops at its limit with its corrections no longer
      // halving: orbits first, a stall, a search that converges; the closure
      // then falls from 2.4e-4 to 9.6e-5 in 14 orbits, fast enough, and closes
      // at orbit 80 (spread over the stage's 57 orbits the fall is too slow,
      // and the box would take the patient rounds).
      {-66.0, 161, {.altitude_level = 10, .temp_offset_k = -5.0}, "", 3597, 18080},
      // The first search goes on from its limit and converges; four rounds
      // later the closure falls from 2.2e-4 to 1.6e-4 in the 14 orbits to
      // orbit 72: too slowly to reach the orbits' tolerance within the 228
      // left (not within 300), and not below 1e-4.
      {-64.5, 183, {.altitude_level = 7, .temp_offset_k = -10.0}, kLimit, 3632, 20051},
      // The first search finds no step that lowers its residual; after a stall
      // a search converges, and four rounds later the closure levels off at
      // 9.5e-4: above 1e-4 (below 1e-3).
      {-72.0, 136, {.altitude_level = 9, .temp_offset_k = -15.0}, kNoStep, 3739, 20179},
      // The first search goes on from its limit and converges, and so does the
      // search after the first round; the next stops at its sixth iteration,
      // its correction no longer halving, at a closure of 4.6e-3. (Without the
      // first search's course the stage takes another path, and closes.)
      {-75.0, 130, {.altitude_level = 15, .temp_offset_k = -10.0}, kLimit, 1914, 12041},
      // The first search goes on from its limit and converges; the search
      // after the first round is still 1.1 from its solution at its fourth
      // iteration.
      {69.0, 28, {.altitude_level = 5, .temp_offset_k = -10.0}, kLimit, 1061, 6919},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(fmt("latitude {} day {} level {} {} K", c.latitude, c.day, static_cast<int>(c.box.altitude_level),
                     c.box.temp_offset_k));
    DiurnConfig cfg;
    cfg.latitude_deg = c.latitude;
    cfg.julian_day = c.day;
    cfg.boxes = {c.box};
    auto r = QuarvoModel::with_defaults().run_diurn(cfg);
    ASSERT_TRUE(r) << r.error().message;
    const Diagnostics& d = r->diagnostics;
    std::vector<std::string> warnings;
    if (!c.warning.empty())
      warnings.push_back(
          fmt("RAFDAY did not converge for box 1 at {:.3} km: {}. Returning the last valid diurnal "
              "cycle; photochemical equilibrium is not established.",
              r->boxes[0].altitude_km, c.warning));
    EXPECT_EQ(d.rafday_nonconvergence_count, warnings.size());
    EXPECT_EQ(d.rafday_warnings, warnings);
    EXPECT_EQ(d.radcount, c.newton_calls);
    EXPECT_EQ(d.raxloop, c.evaluations);
  }
}

// Every run asks its cancellation between orbits, boxes and NO2 iterations:
// raised half-way through (by the poll, on the calling thread) or before the
// start, the run ends with the cancellation error and no output.
TEST(QuarvoModelRuns, CancelledHalfWayOrBeforeTheStartGiveTheCancellationError) {
  const QuarvoModel model;
  DiurnConfig parallel;
  parallel.boxes = {{.altitude_level = 13}, {.altitude_level = 19}};
  parallel.parallel_boxes = true;
  No2ConstrainedDiurnConfig no2;
  no2.target_hhmm = 1200;
  no2.observed_no2_cm3 = {1e9};
  no2.iterations = 1;
  CtmConfig ctm;
  ctm.integration_days = 4;
  auto outcome = [](const auto& r) -> std::string {
    if (r) return "ok";
    return r.error().cancelled ? "cancelled" : r.error().message;
  };
  struct Case {
    const char* name;
    std::function<std::string(RunCancellation*)> run;
    bool half_way;  // the poll count of a parallel run depends on the timing
  };
  const Case cases[] = {
      {"DIURN", [&](RunCancellation* c) { return outcome(model.run_diurn(DiurnConfig{}, c)); }, true},
      {"DIURN parallel", [&](RunCancellation* c) { return outcome(model.run_diurn(parallel, c)); }, false},
      {"NO2", [&](RunCancellation* c) { return outcome(model.run_diurn_no2_constrained(no2, c)); }, true},
      {"CTM", [&](RunCancellation* c) { return outcome(model.run_ctm(ctm, c)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCancellation raised;
    raised.cancel();
    EXPECT_EQ(c.run(&raised), "cancelled");
    if (!c.half_way) continue;
    quarvo::testing::CountingCancel never(0);
    ASSERT_EQ(c.run(&never.token), "ok");
    ASSERT_GE(never.polls(), 4u);
    quarvo::testing::CountingCancel half(never.polls() / 2);
    EXPECT_EQ(c.run(&half.token), "cancelled");
    EXPECT_EQ(half.polls(), never.polls() / 2);
  }
}
