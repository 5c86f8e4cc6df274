#pragma once
// Checks that a deck, once read, holds values a run can use: finite numbers
// within their physical range. They run after a reader's own reading, so a
// deck that reads cleanly and is physical reads exactly as without them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/format.hpp"
#include "quarvo/state.hpp"

namespace quarvo::deck_checks {

// "{deck}: {record}: {what} is {value}, {rule}".
inline std::unexpected<Error> bad_value(std::string_view deck, std::string_view record, std::string_view what,
                                        double value, std::string_view rule) {
  return fail(fmt("{}: {}: {} is {}, {}", deck, record, what, value, rule));
}

inline Status finite(std::string_view deck, std::string_view record, std::string_view what, double v) {
  if (!std::isfinite(v)) return bad_value(deck, record, what, v, "not a finite number");
  return {};
}

// Finite and at least 0 (densities, fluxes, cross sections).
inline Status non_negative(std::string_view deck, std::string_view record, std::string_view what, double v) {
  if (!std::isfinite(v) || v < 0.0) return bad_value(deck, record, what, v, "not a finite number of at least 0");
  return {};
}

// Finite and above 0 (temperatures, pressures, lengths).
inline Status positive(std::string_view deck, std::string_view record, std::string_view what, double v) {
  if (!std::isfinite(v) || v <= 0.0) return bad_value(deck, record, what, v, "not a finite number above 0");
  return {};
}

// Temperatures of the Earth's atmosphere lie well inside this range (K).
inline constexpr double kMinTemperatureK = 100.0;
inline constexpr double kMaxTemperatureK = 400.0;
// Ozone is a trace gas: a mixing ratio of 1e-4 is some ten times the largest observed.
inline constexpr double kMaxOzoneMixingRatio = 1e-4;
// Nor does any air hold less than this (the ozone hole keeps some 1e-8): a box
// whose ozone, held through the day, is below it is no air at all, and with
// 1e-12 or less the chemistry solver fails at some levels (1 and 38 to 40 of
// the standard atmosphere; level 20 at 1e-20 and 1e-30).
inline constexpr double kMinOzoneMixingRatio = 1e-11;

// Whether the ozone profile the photolysis rates see (`o3_cm3`) holds ozone
// above level index `level` (for the top level, at it: the profile goes on
// above it at that level's density).
inline bool ozone_above(const ModelState& s, std::size_t level) {
  if (level + 1 >= s.nlev) return s.o3_cm3[level] > 0.0;
  for (std::size_t k = level + 1; k < s.nlev; ++k)
    if (s.o3_cm3[k] > 0.0) return true;
  return false;
}

// Finite and within [lo, hi]; `rule` states the range in the message.
inline Status within(std::string_view deck, std::string_view record, std::string_view what, double v, double lo,
                     double hi, std::string_view rule) {
  if (!std::isfinite(v) || v < lo || v > hi) return bad_value(deck, record, what, v, rule);
  return {};
}

// Whether v is a temperature of the atmosphere: finite and within 100 to 400 K.
inline bool is_temperature(double v) { return std::isfinite(v) && v >= kMinTemperatureK && v <= kMaxTemperatureK; }
inline constexpr std::string_view kNotATemperature = "not a temperature within 100 to 400 K";

// Whether v is a mixing ratio: finite, at least 0 and below `below` (1 for a
// mole fraction, 1e6 in ppmv, 1e9 in ppbv; less for a trace gas).
inline bool is_mixing_ratio(double v, double below = 1.0) { return std::isfinite(v) && v >= 0.0 && v < below; }

// A box whose temperature is not one of the atmosphere.
struct BoxTemperature {
  std::size_t box = 0;     // 0-based box
  std::int64_t level = 0;  // its 1-based level
  double level_k = 0.0;    // the level's temperature (K)
  double box_k = 0.0;      // the level's temperature plus the box's offset BOXTT (K)
};

// The first box on a level 1 to `top` whose temperature, its level's plus its
// offset, lies outside 100 to 400 K; nothing when there is none.
inline std::optional<BoxTemperature> first_box_outside_temperatures(const ModelState& s, std::size_t top) {
  for (std::size_t b = 0; b < std::min(s.NBOX, kBoxes); ++b) {
    const std::int64_t level = std::abs(static_cast<std::int64_t>(s.BOXDO[b]));
    if (level == 0 || static_cast<std::size_t>(level) > std::min(top, kLevels)) continue;
    const double level_k = s.temp_k[static_cast<std::size_t>(level - 1)];
    const double box_k = level_k + s.BOXTT[b];
    if (!is_temperature(box_k)) return BoxTemperature{b, level, level_k, box_k};
  }
  return std::nullopt;
}

// A temperature of the atmosphere (K).
inline Status temperature(std::string_view deck, std::string_view record, std::string_view what, double v) {
  if (!is_temperature(v)) return bad_value(deck, record, what, v, kNotATemperature);
  return {};
}

// A mole fraction: finite, at least 0 and below 1.
inline Status mixing_ratio(std::string_view deck, std::string_view record, std::string_view what, double v) {
  if (!is_mixing_ratio(v)) return bad_value(deck, record, what, v, "not a mixing ratio of at least 0 and below 1");
  return {};
}

// A fort13.x temperature record: every temperature within 100 to 400 K, the
// surface pressure, gravity and the earth radius finite and above 0; `skipped` counts text
// tokens among the temperatures (a record cut short runs into the next header).
Status temperature_record(std::string_view name, const std::vector<double>& temps, std::size_t skipped, double p0,
                          double gravity, double radius);

// The control deck's species list must give the model its species: at least
// one, and a Newton slot for every species before the iodine ones (the NOy,
// Cly and Bry families' members among them).
Status species_set(const ModelState& s);

}  // namespace quarvo::deck_checks
