/*
 * Checks the run-configuration validators by applying small edits to default configs and comparing
 * the returned message string exactly, or "ok" when the result holds a value. Each validator
 * reports only one message, so the tables also fix the order of the checks: scalars before boxes,
 * each box whole before the next, and physical ranges last. Exact strings also fix the number
 * formatting, which prints 1e30 in full and 1e-7 as 0.0000001. The last tests cover the
 * NO2-constrained target time, observations and iteration cap, and the two ways of reaching a
 * mixing-ratio family.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quarvo/format.hpp"
#include "quarvo/runs/config.hpp"

using namespace quarvo;

namespace {

// Used to probe the "must be finite" checks, which reject NaN and both infinities.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An atmosphere of n levels from 1000 mb up, altitudes 0, 2, 4, ... km when asked.
CustomAtmosphereProfile atmosphere(std::size_t n, bool altitudes) {
  // Pressure falls by a factor of 0.8 per level, so level 4 is 1000 * 0.8^4 = 409.6 mb.
  // Temperature 250 K and ozone 1e-6 sit inside the validated ranges, so a case fails only on the
  // value it edits. With altitudes on, 20 levels reach 38 km.
  CustomAtmosphereProfile a;
  for (std::size_t i = 0; i < n; ++i) {
    a.pressure_mb.push_back(1000.0 * std::pow(0.8, static_cast<double>(i)));
    a.temperature_k.push_back(250.0);
    a.o3.push_back(1e-6);
  }
  if (altitudes) {
    // Engages the optional before filling it, so n = 0 gives a present but empty altitude list
    // rather than none.
    a.altitude_km.emplace();
    for (std::size_t i = 0; i < n; ++i) a.altitude_km->push_back(2.0 * static_cast<double>(i));
  }
  return a;
}

// Turns the result into one string so a table row can hold either outcome.
std::string diurn_message(const DiurnConfig& c) {
  auto r = validate_diurn_config(c);
  return r ? "ok" : r.error().message;
}

struct DiurnCase {
  const char* what;
  // Captureless lambdas convert to this plain function pointer, so an edit cannot capture local
  // state.
  void (*edit)(DiurnConfig&);
  const char* message;
};

// Every message of the DIURN validation, plus the boundary values it accepts.
const DiurnCase kDiurnCases[] = {
    {"defaults", [](DiurnConfig&) {}, "ok"},
    {"latitude 90", [](DiurnConfig& c) { c.latitude_deg = -90.0; }, "ok"},
    {"latitude NaN", [](DiurnConfig& c) { c.latitude_deg = kNaN; },
     "DIURN latitude_deg must be finite and between -90 and 90"},
    {"latitude 90.5", [](DiurnConfig& c) { c.latitude_deg = 90.5; },
     "DIURN latitude_deg must be finite and between -90 and 90"},
    {"day 1", [](DiurnConfig& c) { c.julian_day = 1; }, "ok"},
    {"day 366", [](DiurnConfig& c) { c.julian_day = 366; }, "ok"},
    {"day 0", [](DiurnConfig& c) { c.julian_day = 0; }, "DIURN julian_day must be between 1 and 366, got 0"},
    {"day 367", [](DiurnConfig& c) { c.julian_day = 367; }, "DIURN julian_day must be between 1 and 366, got 367"},
    {"days 0", [](DiurnConfig& c) { c.integration_days = 0; },
     "DIURN integration_days must be between 1 and 2147483647"},
    {"days negative", [](DiurnConfig& c) { c.integration_days = -5; },
     "DIURN integration_days must be between 1 and 2147483647"},
    {"flux subnormal", [](DiurnConfig& c) { c.solar_flux_scale = std::numeric_limits<double>::denorm_min(); }, "ok"},
    {"flux 0", [](DiurnConfig& c) { c.solar_flux_scale = 0.0; }, "DIURN solar_flux_scale must be finite and positive"},
    {"flux inf", [](DiurnConfig& c) { c.solar_flux_scale = kInf; },
     "DIURN solar_flux_scale must be finite and positive"},
    {"flux 10", [](DiurnConfig& c) { c.solar_flux_scale = 10.0; }, "ok"},
    {"flux above 10", [](DiurnConfig& c) { c.solar_flux_scale = std::nextafter(10.0, 11.0); },
     "DIURN solar_flux_scale must be at most 10 (ten times today's solar flux), got 10.000000000000002"},
    {"flux 1e30", [](DiurnConfig& c) { c.solar_flux_scale = 1e30; },
     "DIURN solar_flux_scale must be at most 10 (ten times today's solar flux), got 1000000000000000000000000000000"},
    {"albedo -0", [](DiurnConfig& c) { c.surface_albedo = -0.0; }, "ok"},
    {"albedo 1", [](DiurnConfig& c) { c.surface_albedo = 1.0; }, "ok"},
    {"albedo above 1", [](DiurnConfig& c) { c.surface_albedo = 1.01; },
     "DIURN surface_albedo must be finite and between 0 and 1"},
    {"bad albedo hides a bad box",
     [](DiurnConfig& c) {
       // NaN albedo together with an invalid box level 0 reports only the albedo, which shows the
       // scalar fields are checked before the boxes.
       c.surface_albedo = kNaN;
       c.boxes[0].altitude_level = 0;
     },
     "DIURN surface_albedo must be finite and between 0 and 1"},
    {"hours [0, 24]",
     [](DiurnConfig& c) {
       // The double braces build the optional vector in place; the endpoints 0 and 24 are both
       // accepted.
       c.elapsed_time_hours = {{0.0, 24.0}};
     },
     "ok"},
    {"hours near the ends",
     [](DiurnConfig& c) {
       // Endpoints 1e-11 away from 0 and 24 still pass the start/end check, so that check allows a
       // small tolerance.
       c.elapsed_time_hours = {{1e-11, 12.0, 24.0 - 1e-11}};
     },
     "ok"},
    {"one hour", [](DiurnConfig& c) { c.elapsed_time_hours = {{0.0}}; },
     "DIURN elapsed_time_hours must contain between 2 and 64 points"},
    {"65 hours", [](DiurnConfig& c) { c.elapsed_time_hours = std::vector<double>(65, 0.0); },
     "DIURN elapsed_time_hours must contain between 2 and 64 points"},
    {"hours end at 23",
     [](DiurnConfig& c) {
       // 23 lies in range, so the only failure is the end being far from 24.
       c.elapsed_time_hours = {{0.0, 12.0, 23.0}};
     },
     "DIURN elapsed_time_hours must start at 0 and end at 24"},
    {"hours start below 0",
     [](DiurnConfig& c) {
       // The per-point range has no tolerance: -1e-11 fails here although 1e-11 passed at the
       // start.
       c.elapsed_time_hours = {{-1e-11, 12.0, 24.0}};
     },
     "DIURN elapsed_time_hours[0] must be finite and between 0 and 24"},
    {"hours start NaN",
     [](DiurnConfig& c) {
       c.elapsed_time_hours = {{kNaN, 12.0, 24.0}};
     },
     "DIURN elapsed_time_hours[0] must be finite and between 0 and 24"},
    {"hour 25 inside",
     [](DiurnConfig& c) {
       // The message names the offending index, here 1.
       c.elapsed_time_hours = {{0.0, 25.0, 24.0}};
     },
     "DIURN elapsed_time_hours[1] must be finite and between 0 and 24"},
    {"hours repeat",
     [](DiurnConfig& c) {
       // Equal neighbours fail, so the grid must strictly increase, not merely not decrease.
       c.elapsed_time_hours = {{0.0, 12.0, 12.0, 24.0}};
     },
     "DIURN elapsed_time_hours must be strictly increasing"},
    // The equal-cosine time grid has no times to give where the sun's zenith
    // angle does not change over the day.
    {"equal-cosine grid at 89.99",
     [](DiurnConfig& c) {
       c.cpp_compatibility = true;
       // The limit applies to the absolute value and is inclusive: -89.99 passes.
       c.latitude_deg = -89.99;
     },
     "ok"},
    {"equal-cosine grid at a pole",
     [](DiurnConfig& c) {
       c.cpp_compatibility = true;
       // 90 is printed without a decimal part in the message.
       c.latitude_deg = 90.0;
     },
     "DIURN cpp_compatibility needs |latitude_deg| of at most 89.99, got 90: its time grid is spaced in the cosine of "
     "the sun's zenith angle, which hardly changes over the day at a pole; give elapsed_time_hours or leave "
     "cpp_compatibility off"},
    {"equal-cosine grid near a pole",
     [](DiurnConfig& c) {
       c.cpp_compatibility = true;
       // Only a hair past the limit, yet rejected; the message prints every digit of the value.
       c.latitude_deg = -89.999999999;
     },
     "DIURN cpp_compatibility needs |latitude_deg| of at most 89.99, got -89.999999999: its time grid is spaced in "
     "the cosine of the sun's zenith angle, which hardly changes over the day at a pole; give elapsed_time_hours or "
     "leave cpp_compatibility off"},
    {"given hours at a pole",
     [](DiurnConfig& c) {
       c.cpp_compatibility = true;
       c.latitude_deg = 90.0;
       // Supplying the hours means the equal-cosine grid is not built, so the pole limit no longer
       // applies.
       c.elapsed_time_hours = {{0.0, 12.0, 24.0}};
     },
     "ok"},
    {"26 boxes", [](DiurnConfig& c) { c.boxes.assign(26, DiurnBoxSpec{.altitude_level = 10}); },
     "DIURN supports at most 25 boxes, got 26"},
    {"no boxes, no atmosphere", [](DiurnConfig& c) { c.boxes.clear(); },
     "DIURN requires at least one box or a non-empty custom atmosphere"},
    {"no boxes, empty atmosphere",
     [](DiurnConfig& c) {
       c.boxes.clear();
       // An atmosphere with zero levels counts as no atmosphere at all.
       c.atmosphere = atmosphere(0, false);
     },
     "DIURN requires at least one box or a non-empty custom atmosphere"},
    {"no boxes, 30 levels",
     [](DiurnConfig& c) {
       c.boxes.clear();
       // Without boxes each level becomes a box, so the 25-box limit caps the level count.
       c.atmosphere = atmosphere(30, false);
     },
     "a custom atmosphere used without explicit boxes may contain at most 25 levels, got 30"},
    {"level 42", [](DiurnConfig& c) { c.boxes[0].altitude_level = 42; },
     "DIURN boxes[0].altitude_level must be between 1 and 41, got 42"},
    {"level above the custom levels",
     [](DiurnConfig& c) {
       c.atmosphere = atmosphere(5, false);
       // With a custom atmosphere the level bound is its level count, 5, instead of 41; box 0 at 5
       // passes and box 1 at 6 fails.
       c.boxes = {DiurnBoxSpec{.altitude_level = 5}, DiurnBoxSpec{.altitude_level = 6}};
     },
     "DIURN boxes[1].altitude_level must be between 1 and 5, got 6"},
    {"altitude negative", [](DiurnConfig& c) { c.boxes[0].altitude_km = -1.0; },
     "DIURN boxes[0].altitude_km must be finite and non-negative"},
    {"aerosol NaN", [](DiurnConfig& c) { c.boxes[0].aerosol_surface_area_um2_cm3 = kNaN; },
     "DIURN boxes[0].aerosol_surface_area_um2_cm3 must be finite and non-negative"},
    {"sea salt negative", [](DiurnConfig& c) { c.boxes[0].sea_salt_surface_area_um2_cm3 = -1.0; },
     "DIURN boxes[0].sea_salt_surface_area_um2_cm3 must be finite and non-negative"},
    // Surface areas up to a hundred times the densest stratospheric aerosol.
    {"aerosol 1e4", [](DiurnConfig& c) { c.boxes[0].aerosol_surface_area_um2_cm3 = 1e4; }, "ok"},
    {"aerosol 1e5", [](DiurnConfig& c) { c.boxes[0].aerosol_surface_area_um2_cm3 = 1e5; },
     "DIURN boxes[0].aerosol_surface_area_um2_cm3 must be at most 10000 um2 cm-3, a hundred times the densest "
     "stratospheric aerosol, got 100000"},
    {"sea salt 1e20", [](DiurnConfig& c) { c.boxes[0].sea_salt_surface_area_um2_cm3 = 1e20; },
     "DIURN boxes[0].sea_salt_surface_area_um2_cm3 must be at most 10000 um2 cm-3, a hundred times the densest "
     "stratospheric aerosol, got 100000000000000000000"},
    {"offset negative", [](DiurnConfig& c) { c.boxes[0].temp_offset_k = -30.0; }, "ok"},
    {"offset inf", [](DiurnConfig& c) { c.boxes[0].temp_offset_k = -kInf; },
     "DIURN boxes[0].temp_offset_k must be finite"},
    {"altitude without atmosphere", [](DiurnConfig& c) { c.boxes[0].altitude_km = 10.0; },
     "DIURN boxes[0].altitude_km requires a custom atmosphere"},
    {"altitude without atmosphere altitudes",
     [](DiurnConfig& c) {
       c.atmosphere = atmosphere(20, false);
       // The atmosphere exists but carries no altitudes, so a box altitude cannot be placed.
       c.boxes[0].altitude_km = 10.0;
     },
     "DIURN boxes[0].altitude_km requires atmosphere.altitude_km"},
    {"altitude with empty atmosphere altitudes",
     [](DiurnConfig& c) {
       c.atmosphere = atmosphere(20, false);
       c.atmosphere->altitude_km.emplace();
       // With an engaged but empty altitude list the test expects even 1000 km to pass.
       c.boxes[0].altitude_km = 1000.0;
     },
     "ok"},
    {"altitude -0 on the lowest level",
     [](DiurnConfig& c) {
       c.atmosphere = atmosphere(20, true);
       // Negative zero passes the non-negative check and equals the lowest altitude, 0 km.
       c.boxes[0].altitude_km = -0.0;
     },
     "ok"},
    {"altitude above the atmosphere",
     [](DiurnConfig& c) {
       c.atmosphere = atmosphere(20, true);
       // The top altitude becomes 38.5 km, the upper bound quoted in the message.
       c.atmosphere->altitude_km->back() = 38.5;
       // Box 0 is valid, so the failure at 40 km is reported for box 1.
       c.boxes = {DiurnBoxSpec{.altitude_level = 1}, DiurnBoxSpec{.altitude_level = 1, .altitude_km = 40.0}};
     },
     "DIURN boxes[1].altitude_km must lie within the custom atmosphere (0..=38.5 km)"},
    {"box 0 checked whole before box 1",
     [](DiurnConfig& c) {
       // Box 0's altitude error wins over box 1's invalid level 0.
       c.boxes = {DiurnBoxSpec{.altitude_level = 1, .altitude_km = 3.0}, DiurnBoxSpec{.altitude_level = 0}};
     },
     "DIURN boxes[0].altitude_km requires a custom atmosphere"},
    {"ratios of 10 atmosphere boxes",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(10, false);
       // Ten levels become ten boxes, so ten ratio entries match.
       c.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(10);
     },
     "ok"},
    {"ratios short",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(10, false);
       // Nine entries against ten boxes fail the length check before any ratio value is looked at.
       c.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(9);
     },
     "DIURN initial_mixing_ratios length (9) must match box count (10)"},
    {"ratio noy NaN",
     [](DiurnConfig& c) {
       c.boxes.assign(3, DiurnBoxSpec{.altitude_level = 12});
       // Entry 2 has both a NaN noy and a negative iodx; only noy is reported, so noy is checked
       // before iodx.
       c.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(3);
       (*c.initial_mixing_ratios)[2].noy = kNaN;
       (*c.initial_mixing_ratios)[2].iodx = -1.0;
     },
     "DIURN initial_mixing_ratios[2].noy must be finite and non-negative"},
    // Physical ranges, checked after everything above.
    {"pressure 1101",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // 1101 mb is 1 mb above the 1100 mb ceiling; these physical checks run after all structural
       // ones.
       c.atmosphere->pressure_mb[0] = 1101.0;
     },
     "DIURN atmosphere.pressure_mb[0] must be between 0.000001 and 1100 mb, got 1101"},
    {"pressure 1e-7",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // 1e-7 lies below the 1e-6 mb floor and is printed in fixed notation.
       c.atmosphere->pressure_mb[4] = 1e-7;
     },
     "DIURN atmosphere.pressure_mb[4] must be between 0.000001 and 1100 mb, got 0.0000001"},
    {"pressure 0 is left to the application",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // The range check lets exactly 0 mb through, as the case label says.
       c.atmosphere->pressure_mb[1] = 0.0;
     },
     "ok"},
    {"temperature 1e6",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // 1e6 K is printed as 1000000.
       c.atmosphere->temperature_k[3] = 1e6;
     },
     "DIURN atmosphere.temperature_k[3] must be between 100 and 400 K, got 1000000"},
    {"temperature 99.5",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // Just below the 100 K floor; the message keeps the fraction.
       c.atmosphere->temperature_k[0] = 99.5;
     },
     "DIURN atmosphere.temperature_k[0] must be between 100 and 400 K, got 99.5"},
    {"atmosphere aerosol 2e4",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // The per-level aerosol list is held to the same 10000 um2 cm-3 ceiling as box values;
       // index 2 holds 2e4.
       c.atmosphere->aerosol_surface_area_um2_cm3 = {{1.0, 1e4, 2e4, 1.0, 1.0}};
     },
     "DIURN atmosphere.aerosol_surface_area_um2_cm3[2] must be at most 10000 um2 cm-3, a hundred times the densest "
     "stratospheric aerosol, got 20000"},
    {"ozone mixing ratio 2",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       // As a mixing ratio, ozone must stay below 1e-4, so 2 fails.
       c.atmosphere->o3[2] = 2.0;
     },
     "DIURN atmosphere.o3[2] must be a mixing ratio below 0.0001, got 2"},
    {"ozone density of a mixing ratio above 1e-4",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       c.atmosphere->o3_kind = O3Kind::NumberDensity;
       // As a density the cap scales with air density: 1e-4 of 1.19e19 is about 1.19e15 cm-3, so
       // 1e16 at level 4 fails.
       c.atmosphere->o3 = {1e12, 1e12, 1e12, 1e12, 1e16};  // air at 410 mb and 250 K: 1.19e19 cm-3
     },
     "DIURN atmosphere.o3[4] must be a density below a mixing ratio of 0.0001 at its pressure and temperature, got "
     "10000000000000000"},
    {"ozone density of a mixing ratio below 1e-4",
     [](DiurnConfig& c) {
       c.boxes.clear();
       c.atmosphere = atmosphere(5, false);
       c.atmosphere->o3_kind = O3Kind::NumberDensity;
       // 1e15 is under that 1.19e15 cap, so the same level passes.
       c.atmosphere->o3 = {1e12, 1e12, 1e12, 1e12, 1e15};
     },
     "ok"},
    {"initial ozone 2e-4",
     [](DiurnConfig& c) {
       // One entry matches the single default box; an ozone of 2e-4 is twice the 1e-4 ceiling.
       c.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(1);
       (*c.initial_mixing_ratios)[0].o3 = 2e-4;
     },
     "DIURN initial_mixing_ratios[0].o3 must be below 0.0001, got 0.0002"},
    {"initial water 1",
     [](DiurnConfig& c) {
       // The water bound is strict: exactly 1 fails.
       c.initial_mixing_ratios = std::vector<LongLivedMixingRatios>(1);
       (*c.initial_mixing_ratios)[0].h2o = 1.0;
     },
     "DIURN initial_mixing_ratios[0].h2o must be below 1, got 1"},
};

TEST(ValidateDiurnConfig, FirstViolationWinsWithItsMessage) {
  for (const auto& c : kDiurnCases) {
    // A fresh default config for each case keeps edits from leaking between rows.
    DiurnConfig cfg;
    c.edit(cfg);
    EXPECT_EQ(diurn_message(cfg), c.message) << c.what;
  }
}

TEST(ValidateCtmConfig, CommonBoxAndCountMessages) {
  struct Case {
    const char* what;
    void (*edit)(CtmConfig&);
    const char* message;
  };
  // Unlike DIURN, CTM has no atmosphere that can stand in for boxes, so an empty box list has its
  // own message.
  const Case cases[] = {
      {"defaults", [](CtmConfig&) {}, "ok"},
      {"no boxes", [](CtmConfig& c) { c.boxes.clear(); }, "CTM requires at least one box"},
      {"26 boxes", [](CtmConfig& c) { c.boxes.assign(26, CtmBoxSpec{.altitude_level = 3}); },
       "CTM supports at most 25 boxes, got 26"},
      {"level 42", [](CtmConfig& c) { c.boxes[0].altitude_level = 42; },
       "CTM boxes[0].altitude_level must be between 1 and 41, got 42"},
      {"3e9 days", [](CtmConfig& c) { c.integration_days = 3000000000u; },
       "CTM integration_days must be between 1 and 2147483647"},
      {"aerosol 1e6", [](CtmConfig& c) { c.boxes[1].aerosol_surface_area_um2_cm3 = 1e6; },
       "CTM boxes[1].aerosol_surface_area_um2_cm3 must be at most 10000 um2 cm-3, a hundred times the densest "
       "stratospheric aerosol, got 1000000"},
      {"flux 20", [](CtmConfig& c) { c.solar_flux_scale = 20.0; },
       "CTM solar_flux_scale must be at most 10 (ten times today's solar flux), got 20"},
      {"latitude before the boxes",
       [](CtmConfig& c) {
         c.latitude_deg = 91.0;
         // Invalid latitude with no boxes reports the latitude, so scalars come before the box
         // count.
         c.boxes.clear();
       },
       "CTM latitude_deg must be finite and between -90 and 90"},
  };
  for (const auto& c : cases) {
    CtmConfig cfg;
    c.edit(cfg);
    auto r = validate_ctm_config(cfg);
    // The conditional yields a std::string, so the expected C string is compared by content.
    EXPECT_EQ(r ? "ok" : r.error().message, c.message) << c.what;
  }
}

TEST(ValidateNo2ConstrainedConfig, TargetTimeAndObservations) {
  struct Case {
    std::int32_t target;
    std::vector<double> observed;
    const char* message;
  };
  // Two boxes, at levels 15 and 20; every case below gives two observations unless it tests the
  // length.
  const DiurnConfig two_boxes{.boxes = {{.altitude_level = 15}, {.altitude_level = 20}}};
  // HHMM is checked as hours 0-23 and minutes 0-59: 2359 passes, 1260 fails on minutes, 2400 on
  // hours. Messages name the box one-based, so index 1 is box 2, and the smallest positive
  // subnormal 5e-324 counts as positive.
  const Case cases[] = {
      {0, {1e9, 1e9}, "ok"},
      {2359, {5e-324, 1e9}, "ok"},
      {2400, {1e9, 1e9}, "target_hhmm must be a valid local-time HHMM value from 0000 to 2359, got 2400"},
      {1260, {1e9, 1e9}, "target_hhmm must be a valid local-time HHMM value from 0000 to 2359, got 1260"},
      {-1, {1e9, 1e9}, "target_hhmm must be a valid local-time HHMM value from 0000 to 2359, got -1"},
      {1200, {1e9}, "observed_no2_cm3 length (1) must match DIURN box count (2)"},
      // No NO2 to fit: a zero would scale the box's NOy away.
      {1200, {1e9, 0.0}, "observed_no2_cm3[1] of box 2 must be finite and positive"},
      {1200, {-0.0, 1e9}, "observed_no2_cm3[0] of box 1 must be finite and positive"},
      {1200, {-1.0, 1e9}, "observed_no2_cm3[0] of box 1 must be finite and positive"},
      {1200, {1e9, std::nan("")}, "observed_no2_cm3[1] of box 2 must be finite and positive"},
      {1200, {INFINITY, 1e9}, "observed_no2_cm3[0] of box 1 must be finite and positive"},
  };
  for (const auto& c : cases) {
    // The observations and the target come from the row; the iteration count keeps its default.
    No2ConstrainedDiurnConfig cfg{.diurn = two_boxes, .observed_no2_cm3 = c.observed, .target_hhmm = c.target};
    auto r = validate_no2_constrained_config(cfg);
    // Rows have no label, so the target time identifies a failing one.
    EXPECT_EQ(r ? "ok" : r.error().message, c.message) << c.target;
  }
}

TEST(ValidateNo2ConstrainedConfig, AtMostFiveHundredIterations) {
  // The default DIURN config has one box, so one observation matches; 500 is the largest count
  // accepted.
  No2ConstrainedDiurnConfig cfg{.diurn = {}, .observed_no2_cm3 = {1e9}, .target_hhmm = 1200, .iterations = 500};
  EXPECT_TRUE(validate_no2_constrained_config(cfg));
  // 501 and the largest uint64 both fail, and the expected message is built with the same fmt, so
  // formatting matches.
  for (std::uint64_t n : {std::uint64_t{501}, std::numeric_limits<std::uint64_t>::max()}) {
    cfg.iterations = n;
    auto r = validate_no2_constrained_config(cfg);
    // ASSERT stops the loop body before error() would be read on a successful result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt("iterations must be at most 500, got {}", n));
  }
}

TEST(LongLivedMixingRatios, NamedAndIndexedAccessAgree) {
  // The defaults are n2o 3e-7 and noy 10e-9, reachable by field name or by family index.
  LongLivedMixingRatios r;
  EXPECT_EQ(r.n2o, 3e-7);
  EXPECT_EQ(r.at(idx(Ll::noy)), 10.0e-9);
  // Writing through operator[] with Ll changes the named field, so both views share storage.
  r[Ll::iodx] = 4.0;
  EXPECT_EQ(r.iodx, 4.0);
  // iodx occupies the last index, kFamilies - 1.
  EXPECT_EQ(r.at(kFamilies - 1), 4.0);
  // One past the last family throws InternalFailure instead of reading out of bounds.
  EXPECT_THROW(r.at(kFamilies), InternalFailure);
}

}  // namespace
