/*
 * Builds one column's vertical profiles from a CTM path number, which packs the half-month nearest
 * a day and a 2.5-degree latitude band into one 1-based value, with the band varying fastest.
 * decode_ctm_path unpacks it into the band, the months to blend and the climatology latitude
 * bracket. prepare_ctm_path fills temperature, ozone, NOy and N2O from the climatology, lets given
 * temperatures or profile records override them, converts mixing ratios to densities and sums the
 * ozone column. set_ctm_box_mixing_ratios then reads one box's level back as mixing ratios.
 */
#include "quarvo/runs/ctm_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quarvo/decks/reader.hpp"
#include "numeric.hpp"

namespace quarvo {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr std::array<std::int32_t, kCtmHalfMonths> kHalfMonthDays = {
    1, 16, 32, 47, 60, 75, 91, 106, 121, 137, 152, 167, 182, 197, 213, 228, 244, 259, 274, 289, 305, 320, 335, 350};
constexpr std::size_t kClimLatitudes = 18;
constexpr std::size_t kTemperatureLevels = 41;  // 0 to 80 km
constexpr std::size_t kProfileLevels = 31;      // 0 to 60 km

// The records bracketing altitude z: index j of the lower record and the
// weight t of the upper one; none outside the records' range.
struct Bracket {
  std::size_t j = 0;
  double t = 0.0;
};
// Returns the first pair from the bottom that holds z, so a z on a shared altitude goes to the
// lower pair with t = 1; records at 10 and 12 km with z = 11 give j = 0, t = 0.5. A NaN z fails
// the negated range test and gives none.
std::optional<Bracket> bracket(const std::vector<CtmProfileRecord>& rec, double z) {
  if (rec.size() < 2 || !(z >= rec.front().altitude_km && z <= rec.back().altitude_km)) return std::nullopt;
  for (std::size_t j = 0; j + 1 < rec.size(); ++j) {
    const double lo = rec[j].altitude_km, hi = rec[j + 1].altitude_km;
    if (lo <= z && z <= hi) return Bracket{j, hi == lo ? 0.0 : (z - lo) / (hi - lo)};
  }
  return std::nullopt;
}

double lerp(double a, double b, double t) { return (1.0 - t) * a + t * b; }

// Continues a profile above level 30 with the ratio of its two top values.
void extend_geometrically(LevelF64& v, std::size_t nlev) {
  // A non-positive top value gives ratio 1, which copies it upward; with v[29] = 2 and v[30] = 1,
  // levels 31 and 32 become 0.5 and 0.25.
  const double r = v[30] > 0.0 ? v[30] / std::max(v[29], 1e-40) : 1.0;
  for (std::size_t k = kProfileLevels; k < nlev; ++k) v[k] = v[k - 1] * r;
}

// Temperature and (log-interpolated) air density of the records at the levels they span.
void apply_record_atmosphere(ModelState& s, const std::vector<CtmProfileRecord>& rec, std::size_t top) {
  for (std::size_t k = 0; k < top; ++k) {
    const auto br = bracket(rec, s.z_cm[k] * 1e-5);
    if (!br) continue;
    const auto& lo = rec[br->j];
    const auto& hi = rec[br->j + 1];
    s.temp_k[k] = lerp(lo.temperature_k, hi.temperature_k, br->t);
    if (lo.air_cm3 > 0.0 && hi.air_cm3 > 0.0)
      s.air_cm3[k] = std::exp((1.0 - br->t) * std::log(lo.air_cm3) + br->t * std::log(hi.air_cm3));
  }
}

// The records' values replace the climatology at the levels they span.
void apply_record_profiles(ModelState& s, const std::vector<CtmProfileRecord>& rec, std::size_t top) {
  for (std::size_t k = 0; k < top; ++k) {
    const auto br = bracket(rec, s.z_cm[k] * 1e-5);
    if (!br) continue;
    const auto& lo = rec[br->j];
    const auto& hi = rec[br->j + 1];
    const double t = br->t;
    s.o3_cm3[k] = lerp(lo.o3_cm3, hi.o3_cm3, t);
    s.temp_k[k] = lerp(lo.temperature_k, hi.temperature_k, t);
    s.air_cm3[k] = lerp(lo.air_cm3, hi.air_cm3, t);
    // NOy and N2O are record mixing ratios times the air interpolated just above, so air must be
    // set first.
    if (s.ctm_use_noy == 1) s.ctm_noy_cm3[k] = lerp(lo.noy, hi.noy, t) * s.air_cm3[k];
    if (s.ctm_use_n2o == 1) s.ctm_n2o_cm3[k] = lerp(lo.n2o, hi.n2o, t) * s.air_cm3[k];
    if (s.ctm_use_bry == 1) s.ctm_bry_level[k] = lerp(lo.bry, hi.bry, t);
  }
}

}  // namespace

// Only a strictly smaller distance replaces the half-month, so ties go to the earlier one: day 8
// is 7 from day 1 and 8 from day 16, giving h = 0. Latitude 0 gives band 36, and -90 gives 0,
// which is raised to 1.
std::int32_t ctm_path_index(std::int32_t day, double latitude_deg) {
  std::size_t h = 0;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < kHalfMonthDays.size(); ++i) {
    const std::int64_t dist = std::llabs(static_cast<std::int64_t>(day) - kHalfMonthDays[i]);
    if (dist < best) {
      best = dist;
      h = i;
    }
  }
  const double lat = std::min(std::max(latitude_deg, -90.0), 90.0);
  const std::int32_t band = std::clamp(saturating_i32(std::floor((lat + 90.0) / 2.5)), 1, kCtmBands);
  return band + kCtmBands * static_cast<std::int32_t>(h);
}

CtmPath decode_ctm_path(std::int32_t path) {
  CtmPath p;
  // A remainder of 0 means the last band, which inverts ctm_path_index for bands 1 to kCtmBands.
  p.band = path % kCtmBands == 0 ? kCtmBands : path % kCtmBands;
  p.band_lat_deg = p.band * 2.5 - 90.0;
  p.half_month = (path - 1) / kCtmBands;
  p.month = (path - 1) / (2 * kCtmBands);
  const auto m = static_cast<std::size_t>(p.month);
  // Months are 0-based and month is half_month / 2: half_month 4 (1 March) blends months 1 and 2,
  // and half_month 5 blends months 2 and 3.
  if (p.half_month == 0 || p.half_month == kCtmHalfMonths - 1) {
    p.month1 = 11;  // December and January
    p.month2 = 0;
  } else if (p.half_month % 2 == 0) {
    p.month1 = m - 1;  // the 1st of a month: that month and the one before
    p.month2 = m;
  } else {
    p.month1 = m;  // the 16th: that month and the one after
    p.month2 = m + 1;
  }
  // With ascending climatology latitudes, i stops at the first index whose next latitude lies
  // above the band latitude, or at 16; the weight leaves 0 to 1 when the band lies beyond the
  // table's ends.
  std::size_t i = 0;
  while (i < kClimLatitudes - 2 && !(ctm_climatology_latitude_deg(i + 1) > p.band_lat_deg)) ++i;
  p.lat_index = i;
  p.lat_weight = (p.band_lat_deg - ctm_climatology_latitude_deg(i)) /
                 (ctm_climatology_latitude_deg(i + 1) - ctm_climatology_latitude_deg(i));
  return p;
}

std::int32_t round_latitude(double latitude_deg) { return saturating_i32(std::round(latitude_deg)); }

void prepare_ctm_path(ModelState& s, const CtmPath& path, const CtmBoxInput& input) {
  const std::size_t nlev = s.nlev;
  const std::size_t top = std::min(nlev, kProfileLevels);
  for (std::size_t k = 0; k < std::min(nlev, kTemperatureLevels); ++k)
    s.temp_k[k] = ctm_climatology_value(s.ctm_temp_clim, path, k);
  for (std::size_t k = 0; k < top; ++k) {
    s.o3_cm3[k] = ctm_climatology_value(s.ctm_o3_clim, path, k);        // ppmv until converted below
    s.ctm_noy_cm3[k] = ctm_climatology_value(s.ctm_noy_clim, path, k);  // ppbv
    s.ctm_n2o_cm3[k] = ctm_climatology_value(s.ctm_n2o_clim, path, k);  // ppbv
  }
  const auto& full = input.full_temperatures;
  for (std::size_t k = 0; k < std::min(nlev, full.size()); ++k) s.temp_k[k] = full[k];

  hystat(s, true);
  s.lat_rad = path.band_lat_deg * kDegToRad;
  s.lat_deg = path.band_lat_deg;
  setday(s);
  s.recompute_jtable = true;

  // Runs only when no full temperatures were given and profile_mode is not 1, and it runs before
  // the conversion below, so the mixing ratios convert with the record's air.
  if (full.empty() && input.profile_mode != 1 && nlev > 0) apply_record_atmosphere(s, input.records, top);

  for (std::size_t k = 0; k < top; ++k) {
    s.o3_cm3[k] = s.o3_cm3[k] * 1e-6 * s.air_cm3[k];
    s.ctm_noy_cm3[k] = s.ctm_noy_cm3[k] * 1e-9 * s.air_cm3[k];
    s.ctm_n2o_cm3[k] = s.ctm_n2o_cm3[k] * 1e-9 * s.air_cm3[k];
  }
  if (nlev > kProfileLevels) {
    extend_geometrically(s.o3_cm3, nlev);
    extend_geometrically(s.ctm_noy_cm3, nlev);
    extend_geometrically(s.ctm_n2o_cm3, nlev);
  }

  if (nlev > 0) {
    // Above the top level the column is the density times the scale height; below it, each layer
    // adds a trapezoid: densities of 1e12 and 3e12 over 1e5 cm add 2e17.
    s.o3_column[nlev - 1] = s.o3_cm3[nlev - 1] * s.scale_height;
    for (std::size_t k = nlev - 1; k-- > 0;)
      s.o3_column[k] = s.o3_column[k + 1] + 0.5 * (s.o3_cm3[k] + s.o3_cm3[k + 1]) * (s.z_cm[k + 1] - s.z_cm[k]);
  }

  // Runs after the column sum, so o3_column keeps the climatology ozone even where records replace
  // o3_cm3.
  if (input.profile_mode != 1) apply_record_profiles(s, input.records, top);
}

double set_ctm_box_mixing_ratios(ModelState& s, std::size_t box) {
  // A BOXDO of 0 is clamped to level 0.
  const std::size_t l = static_cast<std::size_t>(std::max(std::abs(s.BOXDO.at(box)) - 1, 0));
  const double m = s.air_cm3.at(l);
  s.fff[idx(Ll::o3)][box] = s.o3_cm3[l] / m;
  s.fff[idx(Ll::noy)][box] = s.ctm_noy_cm3[l] / m;
  s.fff[idx(Ll::n2o)][box] = s.ctm_n2o_cm3[l] / m;
  return m;
}

}  // namespace quarvo
