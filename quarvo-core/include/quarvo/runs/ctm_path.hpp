#pragma once
// CTM paths: a path is one 2.5-degree latitude band on one of the 24
// half-month days of the year, numbered band + 71 x half-month (1 to 1704).
// For each path the climatologies are averaged to the band and half-month and
// placed on the model levels as the path's atmosphere.

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarvo/runs/ctm_input.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

inline constexpr std::int32_t kCtmBands = 71;       // 2.5-degree latitude bands
inline constexpr std::int32_t kCtmHalfMonths = 24;  // the 1st and 16th of every month

// The path of day `day` (of the year) and latitude `latitude_deg` (degrees):
// the nearest half-month day (the earlier on a tie) and the band that holds
// the latitude.
std::int32_t ctm_path_index(std::int32_t day, double latitude_deg);

// Latitude of row `lat` (0 to 17) of the climatology tables, degrees: -85 to
// 85 in steps of 10.
constexpr double ctm_climatology_latitude_deg(std::size_t lat) { return -85.0 + 10.0 * static_cast<double>(lat); }

// A path index decoded into its band, months and climatology weights.
struct CtmPath {
  std::int32_t band = 0;        // 1 to 71
  double band_lat_deg = 0.0;    // the band's southern edge, degrees (-87.5 for band 1)
  std::int32_t half_month = 0;  // 0 to 23
  std::int32_t month = 0;       // 0-based calendar month
  std::size_t month1 = 0;       // the two calendar months averaged (0-based), each weighing one half
  std::size_t month2 = 0;
  std::size_t lat_index = 0;  // lower climatology latitude of the bracket (0 to 16)
  double lat_weight = 0.0;    // weight of the upper latitude; outside 0..1 beyond +-85 degrees
};
CtmPath decode_ctm_path(std::int32_t path);

// One block of the climatology tables in a path's average: its month and
// latitude (0-based) and its weight.
struct CtmClimatologyTerm {
  std::size_t month = 0;
  std::size_t lat = 0;
  double weight = 0.0;
};

// The four terms of a path's average, in the order they are added: the two
// months at the two latitudes around the band. A term of weight 0 (a band on
// a climatology latitude) is left out of the average, and out of the checks
// of the blocks a path uses.
inline std::array<CtmClimatologyTerm, 4> ctm_climatology_terms(const CtmPath& p) {
  const double a = 0.5 * (1.0 - p.lat_weight);
  const double b = 0.5 * p.lat_weight;
  const std::size_t i = p.lat_index;
  return {{{p.month1, i, a}, {p.month1, i + 1, b}, {p.month2, i, a}, {p.month2, i + 1, b}}};
}

// A climatology table averaged to the path at entry k. A block of weight 0
// is left out rather than multiplied by 0: the deck checks pass over such
// blocks, and a NaN there must not reach the path (0 x NaN is NaN).
template <class Table>
double ctm_climatology_value(const Table& table, const CtmPath& p, std::size_t k) {
  double sum = 0.0;
  for (const CtmClimatologyTerm& t : ctm_climatology_terms(p))
    if (t.weight != 0.0) sum += table.at(t.month, t.lat, k) * t.weight;
  return sum;
}

// Latitude in whole degrees, halves away from zero, saturating; NaN gives 0.
std::int32_t round_latitude(double latitude_deg);

// The atmosphere of a path: temperatures, the hydrostatic pressure grid, the
// band latitude and its time grid, ozone, NOy and N2O densities with their
// extension above 60 km, the ozone column, and the box file's profile records
// and full temperatures when there are any. Marks the J-value table stale.
void prepare_ctm_path(ModelState& s, const CtmPath& path, const CtmBoxInput& input);

// Sets box b's long-lived ozone, NOy and N2O from the path's profiles at its
// level and returns the air density there (cm^-3).
double set_ctm_box_mixing_ratios(ModelState& s, std::size_t box);

}  // namespace quarvo
