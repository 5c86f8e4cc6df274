// Validation of the run configurations: every check returns the first
// violation it finds, in a fixed order, with a fixed message.

#include "quarvo/runs/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "decks/deck_checks.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/runs/results.hpp"
#include "quarvo/state.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

#define QUARVO_LONG_LIVED_MEMBER(name) &LongLivedMixingRatios::name,
constexpr std::array<double LongLivedMixingRatios::*, kFamilies> kLongLivedMembers{
    QUARVO_LONG_LIVED(QUARVO_LONG_LIVED_MEMBER)};
#undef QUARVO_LONG_LIVED_MEMBER

Status validate_elapsed_hours(const std::vector<double>& hours) {
  const std::size_t n = hours.size();
  if (n < 2 || n > kMaxTimePoints)
    return fail(fmt("DIURN elapsed_time_hours must contain between 2 and {} points", kMaxTimePoints));
  // A NaN end passes here and is caught by the range checks below.
  if (std::fabs(hours.front()) > 1e-10 || std::fabs(hours.back() - 24.0) > 1e-10)
    return fail("DIURN elapsed_time_hours must start at 0 and end at 24");
  auto in_day = [](double h) { return std::isfinite(h) && h >= 0.0 && h <= 24.0; };
  if (!in_day(hours[0])) return fail(fmt("DIURN elapsed_time_hours[{}] must be finite and between 0 and 24", 0u));
  for (std::size_t i = 1; i < n; ++i) {
    if (!in_day(hours[i])) return fail(fmt("DIURN elapsed_time_hours[{}] must be finite and between 0 and 24", i));
    if (hours[i - 1] >= hours[i]) return fail("DIURN elapsed_time_hours must be strictly increasing");
  }
  return {};
}

Status validate_box_altitude(std::size_t i, double km, const std::optional<CustomAtmosphereProfile>& atmosphere) {
  if (!atmosphere) return fail(fmt("DIURN boxes[{}].altitude_km requires a custom atmosphere", i));
  if (!atmosphere->altitude_km) return fail(fmt("DIURN boxes[{}].altitude_km requires atmosphere.altitude_km", i));
  const auto& levels = *atmosphere->altitude_km;
  if (levels.empty()) return {};
  if (km < levels.front() || km > levels.back())
    return fail(fmt("DIURN boxes[{}].altitude_km must lie within the custom atmosphere ({}..={} km)", i, levels.front(),
                    levels.back()));
  return {};
}

Status validate_initial_mixing_ratios(const std::vector<LongLivedMixingRatios>& records, std::size_t n) {
  n = std::min(n, kMaxRunBoxes);
  if (records.size() != n)
    return fail(fmt("DIURN initial_mixing_ratios length ({}) must match box count ({})", records.size(), n));
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t k = 0; k < kFamilies; ++k)
      if (!finite_non_negative(records[i].at(k)))
        return fail(fmt("DIURN initial_mixing_ratios[{}].{} must be finite and non-negative", i, LONG_LIVED_NAMES[k]));
  return {};
}

// A surface area density (um^2 cm^-3) that passed its finite, non-negative check.
Status validate_surface_area(std::string_view what, double um2_cm3) {
  if (um2_cm3 > kMaxSurfaceAreaUm2Cm3)
    return fail(fmt("{} must be at most {} um2 cm-3, a hundred times the densest stratospheric aerosol, got {}", what,
                    kMaxSurfaceAreaUm2Cm3, um2_cm3));
  return {};
}

// The physical ranges of the configured atmosphere and composition. A value
// that is not finite and positive (or non-negative) is left to the checks of
// the application, which have their own messages.
constexpr double kMinPressureMb = 1e-6;  // far above the model's top
constexpr double kMaxPressureMb = 1100.0;
using deck_checks::kMaxOzoneMixingRatio;
using deck_checks::kMaxTemperatureK;
using deck_checks::kMinOzoneMixingRatio;
using deck_checks::kMinTemperatureK;

// Each level's pressure, temperature and ozone within physics.
Status validate_atmosphere_ranges(const CustomAtmosphereProfile& a) {
  for (std::size_t i = 0; i < a.pressure_mb.size(); ++i) {
    const double p = a.pressure_mb[i];
    if (finite_positive(p) && (p < kMinPressureMb || p > kMaxPressureMb))
      return fail(fmt("DIURN atmosphere.pressure_mb[{}] must be between {} and {} mb, got {}", i, kMinPressureMb,
                      kMaxPressureMb, p));
  }
  for (std::size_t i = 0; i < a.temperature_k.size(); ++i) {
    const double t = a.temperature_k[i];
    if (finite_positive(t) && !deck_checks::is_temperature(t))
      return fail(fmt("DIURN atmosphere.temperature_k[{}] must be between {} and {} K, got {}", i, kMinTemperatureK,
                      kMaxTemperatureK, t));
  }
  if (a.aerosol_surface_area_um2_cm3)
    for (std::size_t i = 0; i < a.aerosol_surface_area_um2_cm3->size(); ++i)
      QUARVO_TRY(validate_surface_area(fmt("DIURN atmosphere.aerosol_surface_area_um2_cm3[{}]", i),
                                       (*a.aerosol_surface_area_um2_cm3)[i]));
  for (std::size_t i = 0; i < a.o3.size(); ++i) {
    if (!finite_non_negative(a.o3[i])) continue;
    if (a.o3_kind == O3Kind::MixingRatio) {
      if (a.o3[i] >= kMaxOzoneMixingRatio)
        return fail(
            fmt("DIURN atmosphere.o3[{}] must be a mixing ratio below {}, got {}", i, kMaxOzoneMixingRatio, a.o3[i]));
      continue;
    }
    if (i >= a.pressure_mb.size() || i >= a.temperature_k.size()) continue;
    const double air = a.pressure_mb[i] / (kBoltzmannMb * a.temperature_k[i]);
    if (finite_positive(air) && a.o3[i] / air >= kMaxOzoneMixingRatio)
      return fail(
          fmt("DIURN atmosphere.o3[{}] must be a density below a mixing ratio of {} at its pressure and "
              "temperature, got {}",
              i, kMaxOzoneMixingRatio, a.o3[i]));
  }
  return {};
}

// A tiny mixing ratio in the scientific form (its plain form may run to
// hundreds of zeros); 0 as it is.
std::string mixing_ratio_text(double mixing_ratio) {
  return mixing_ratio == 0.0 ? std::string("0") : fmt("{:.3e}", mixing_ratio);
}

// The same for a mixing ratio refused below the ozone floor: never printed as the floor.
std::string ozone_below_floor_text(double mixing_ratio) {
  return mixing_ratio == 0.0 ? std::string("0") : format_exp_apart(mixing_ratio, kMinOzoneMixingRatio, 3);
}

// Why a box's own ozone must be at least kMinOzoneMixingRatio, to follow
// where it comes from in a message.
constexpr std::string_view kOzoneFloorReason =
    "without evolve_ozone a box's ozone stays as given through the day, and it must be at least 1e-11 (10 ppt): no "
    "air holds less (the ozone hole keeps some 1e-8), and with less the chemistry solver fails at some levels";
static_assert(kMinOzoneMixingRatio == 1e-11, "the reason states the floor");

// Each record's values are mole fractions, and ozone a trace gas that every
// air holds. (With evolve_ozone a box's ozone is solved for, and only 0 is
// refused, by the application.)
Status validate_mixing_ratio_ranges(const std::vector<LongLivedMixingRatios>& records, bool evolve_ozone) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].o3 >= kMaxOzoneMixingRatio)
      return fail(
          fmt("DIURN initial_mixing_ratios[{}].o3 must be below {}, got {}", i, kMaxOzoneMixingRatio, records[i].o3));
    if (records[i].o3 < kMinOzoneMixingRatio && !evolve_ozone)
      return fail(fmt("DIURN initial_mixing_ratios[{}].o3 is {}: {}", i, ozone_below_floor_text(records[i].o3),
                      kOzoneFloorReason));
    for (std::size_t k = 0; k < kFamilies; ++k)
      if (records[i].at(k) >= 1.0)
        return fail(fmt("DIURN initial_mixing_ratios[{}].{} must be below 1, got {}", i, LONG_LIVED_NAMES[k],
                        records[i].at(k)));
  }
  return {};
}

// The long-lived family totals that hold families of short-lived members.
constexpr Ll kFamilyTotals[] = {Ll::noy, Ll::clx, Ll::brx, Ll::iodx};

// The family totals every run needs above 0: the chemistry solver holds each
// member of a family above zero, which a total of 0 cannot give (the Bry
// members stay in the solved set without bromine chemistry; the Iy members
// leave it, or are traced, without iodine).
Status validate_family_totals(const std::vector<LongLivedMixingRatios>& records, bool bromine, bool iodine) {
  for (std::size_t i = 0; i < records.size(); ++i)
    for (Ll family : kFamilyTotals) {
      if (family == Ll::iodx && !iodine) continue;
      if (records[i][family] == 0.0)
        return fail(
            fmt("DIURN initial_mixing_ratios[{}].{} is 0: the {} family total must be above 0, since the chemistry "
                "solver keeps every member of the family above zero{}",
                i, LONG_LIVED_NAMES[idx(family)], family_label(family),
                family == Ll::brx && !bromine ? " (its species are solved with bromine chemistry off too)" : ""));
    }
  return {};
}

// HHMM from 0000 to 2359 with minutes below 60 (a negative value has a
// negative floor-divided hour).
bool valid_hhmm(std::int32_t t) { return t >= 0 && t / 100 <= 23 && t % 100 <= 59; }

}  // namespace

double& LongLivedMixingRatios::operator[](Ll f) noexcept { return this->*kLongLivedMembers[idx(f)]; }
double LongLivedMixingRatios::operator[](Ll f) const noexcept { return this->*kLongLivedMembers[idx(f)]; }
double& LongLivedMixingRatios::at(std::size_t k) {
  check_index(k, kFamilies);
  return this->*kLongLivedMembers[k];
}
double LongLivedMixingRatios::at(std::size_t k) const {
  check_index(k, kFamilies);
  return this->*kLongLivedMembers[k];
}

Status validate_common_config(std::string_view label, std::uint16_t julian_day, std::int32_t integration_days,
                              double latitude_deg, double solar_flux_scale) {
  if (!std::isfinite(latitude_deg) || std::fabs(latitude_deg) > 90.0)
    return fail(fmt("{} latitude_deg must be finite and between -90 and 90", label));
  if (julian_day == 0 || julian_day > 366)
    return fail(fmt("{} julian_day must be between 1 and 366, got {}", label, julian_day));
  if (integration_days <= 0)
    return fail(fmt("{} integration_days must be between 1 and {}", label, kMaxIntegrationDays));
  if (!finite_positive(solar_flux_scale)) return fail(fmt("{} solar_flux_scale must be finite and positive", label));
  if (solar_flux_scale > kMaxSolarFluxScale)
    return fail(fmt("{} solar_flux_scale must be at most {} (ten times today's solar flux), got {}", label,
                    kMaxSolarFluxScale, solar_flux_scale));
  return {};
}

Status validate_box_spec(std::string_view label, std::size_t index, std::uint8_t altitude_level,
                         std::optional<double> altitude_km, std::size_t max_level, double aerosol_um2_cm3,
                         double sea_salt_um2_cm3, double temp_offset_k) {
  if (altitude_level == 0 || altitude_level > max_level)
    return fail(
        fmt("{} boxes[{}].altitude_level must be between 1 and {}, got {}", label, index, max_level, altitude_level));
  if (altitude_km && !finite_non_negative(*altitude_km))
    return fail(fmt("{} boxes[{}].altitude_km must be finite and non-negative", label, index));
  if (!finite_non_negative(aerosol_um2_cm3))
    return fail(fmt("{} boxes[{}].aerosol_surface_area_um2_cm3 must be finite and non-negative", label, index));
  if (!finite_non_negative(sea_salt_um2_cm3))
    return fail(fmt("{} boxes[{}].sea_salt_surface_area_um2_cm3 must be finite and non-negative", label, index));
  if (!std::isfinite(temp_offset_k)) return fail(fmt("{} boxes[{}].temp_offset_k must be finite", label, index));
  QUARVO_TRY(validate_surface_area(fmt("{} boxes[{}].aerosol_surface_area_um2_cm3", label, index), aerosol_um2_cm3));
  QUARVO_TRY(validate_surface_area(fmt("{} boxes[{}].sea_salt_surface_area_um2_cm3", label, index), sea_salt_um2_cm3));
  return {};
}

Status validate_diurn_config(const DiurnConfig& cfg) {
  QUARVO_TRY(
      validate_common_config("DIURN", cfg.julian_day, cfg.integration_days, cfg.latitude_deg, cfg.solar_flux_scale));
  if (!std::isfinite(cfg.surface_albedo) || cfg.surface_albedo < 0.0 || cfg.surface_albedo > 1.0)
    return fail("DIURN surface_albedo must be finite and between 0 and 1");
  if (cfg.elapsed_time_hours) QUARVO_TRY(validate_elapsed_hours(*cfg.elapsed_time_hours));
  if (cfg.cpp_compatibility && !cfg.elapsed_time_hours && std::fabs(cfg.latitude_deg) > kMaxCppGridLatitudeDeg)
    return fail(
        fmt("DIURN cpp_compatibility needs |latitude_deg| of at most {}, got {}: its time grid is spaced in the "
            "cosine of the sun's zenith angle, which hardly changes over the day at a pole; give "
            "elapsed_time_hours or leave cpp_compatibility off",
            kMaxCppGridLatitudeDeg, cfg.latitude_deg));
  if (cfg.boxes.size() > kMaxRunBoxes)
    return fail(fmt("DIURN supports at most {} boxes, got {}", kMaxRunBoxes, cfg.boxes.size()));

  std::size_t n = cfg.boxes.size();
  if (cfg.boxes.empty()) {
    const std::size_t levels = cfg.atmosphere ? cfg.atmosphere->pressure_mb.size() : 0;
    if (levels == 0) return fail("DIURN requires at least one box or a non-empty custom atmosphere");
    if (levels > kMaxAtmosphereBoxes)
      return fail(fmt("a custom atmosphere used without explicit boxes may contain at most {} levels, got {}",
                      kMaxAtmosphereBoxes, levels));
    n = levels;
  } else {
    const std::size_t max_level = cfg.atmosphere ? cfg.atmosphere->pressure_mb.size() : kStandardLevels;
    for (std::size_t i = 0; i < cfg.boxes.size(); ++i) {
      const DiurnBoxSpec& b = cfg.boxes[i];
      QUARVO_TRY(validate_box_spec("DIURN", i, b.altitude_level, b.altitude_km, max_level,
                                   b.aerosol_surface_area_um2_cm3, b.sea_salt_surface_area_um2_cm3, b.temp_offset_k));
      if (b.altitude_km) QUARVO_TRY(validate_box_altitude(i, *b.altitude_km, cfg.atmosphere));
    }
  }
  if (cfg.initial_mixing_ratios) QUARVO_TRY(validate_initial_mixing_ratios(*cfg.initial_mixing_ratios, n));
  if (cfg.atmosphere) QUARVO_TRY(validate_atmosphere_ranges(*cfg.atmosphere));
  if (cfg.initial_mixing_ratios) QUARVO_TRY(validate_mixing_ratio_ranges(*cfg.initial_mixing_ratios, cfg.evolve_ozone));
  if (cfg.initial_mixing_ratios)
    QUARVO_TRY(validate_family_totals(*cfg.initial_mixing_ratios, cfg.bromine, cfg.iodine));
  return {};
}

Status validate_ctm_config(const CtmConfig& cfg) {
  QUARVO_TRY(validate_common_config("CTM", cfg.julian_day, static_cast<std::int32_t>(cfg.integration_days),
                                    cfg.latitude_deg, cfg.solar_flux_scale));
  if (cfg.boxes.empty()) return fail("CTM requires at least one box");
  if (cfg.boxes.size() > kMaxRunBoxes)
    return fail(fmt("CTM supports at most {} boxes, got {}", kMaxRunBoxes, cfg.boxes.size()));
  for (std::size_t i = 0; i < cfg.boxes.size(); ++i) {
    const CtmBoxSpec& b = cfg.boxes[i];
    QUARVO_TRY(validate_box_spec("CTM", i, b.altitude_level, std::nullopt, kStandardLevels,
                                 b.aerosol_surface_area_um2_cm3, b.sea_salt_surface_area_um2_cm3, b.temp_offset_k));
  }
  return {};
}

Status validate_no2_constrained_config(const No2ConstrainedDiurnConfig& cfg) {
  QUARVO_TRY(validate_diurn_config(cfg.diurn));
  if (!valid_hhmm(cfg.target_hhmm))
    return fail(fmt("target_hhmm must be a valid local-time HHMM value from 0000 to 2359, got {}", cfg.target_hhmm));
  const std::size_t n = diurn_box_count(cfg.diurn);
  if (cfg.observed_no2_cm3.size() != n)
    return fail(fmt("observed_no2_cm3 length ({}) must match DIURN box count ({})", cfg.observed_no2_cm3.size(), n));
  // A zero observation would scale the box's NOy to zero, and the next run
  // could not find a cycle; refuse it here with the box named.
  for (std::size_t i = 0; i < n; ++i)
    if (!finite_positive(cfg.observed_no2_cm3[i]))
      return fail(fmt("observed_no2_cm3[{}] of box {} must be finite and positive", i, i + 1));
  if (cfg.iterations > kMaxNo2Iterations)
    return fail(fmt("iterations must be at most {}, got {}", kMaxNo2Iterations, cfg.iterations));
  return {};
}

namespace {

// The least NOy, Cly, Bry (and, with iodine, Iy) total, cm^-3. The members of
// a family span many orders of magnitude of it through a day (at 25 km at
// night BrONO2 falls to a ten-millionth of Bry), and the family rescaling
// takes a member below kFamilyNegligible as absent: a total ten orders of
// magnitude above that keeps every member above it.
constexpr double kMinFamilyTotalCm3 = 1e-20;

// The first family of box b (at the current level) whose total lies below
// kMinFamilyTotalCm3.
std::optional<FamilyMiss> family_total_below_floor(const ModelState& s, std::size_t b) {
  const double air = s.air_cm3[s.alt];
  for (Ll family : kFamilyTotals) {
    if (family == Ll::iodx && !s.iodine) continue;
    const double mixing_ratio = s.fff[idx(family)][b], total = mixing_ratio * air;
    if (total >= kMinFamilyTotalCm3) continue;
    return FamilyMiss{family,
                      fmt("the {} total ({} {:.3e} times air {:.3e} cm^-3, {} cm^-3) is below {:.0e} cm^-3: in "
                          "the course of a day its members would fall below {:.0e} cm^-3, which the family "
                          "rescaling takes as absent",
                          family_label(family), LONG_LIVED_NAMES[idx(family)], mixing_ratio, air,
                          format_exp_apart(total, kMinFamilyTotalCm3, 3), kMinFamilyTotalCm3, kFamilyNegligible)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FamilyMiss> box_family_shortfall(ModelState& s, std::size_t b) {
  const std::size_t box = s.box, alt = s.alt;
  s.box = b;
  s.alt = box_level_index(s, b);
  NewtonVector x;
  rplace(s, x, b);
  // Densities that are negative or not finite are no matter of the totals:
  // the box's first orbit names them.
  bool sound = true;
  for (std::size_t k = 0; k < std::min(s.nrad, kSpecies); ++k) sound = sound && !slot_density_fault(s, k, x[k]);
  std::optional<FamilyMiss> miss;
  if (sound) {
    fixrat(x, s, b);
    miss = rafday_family_miss(s, x);
    if (!miss)
      if (auto gap = family_beyond_rescaling(x, s, b)) miss = FamilyMiss{gap->family, rescaling_gap_text(s, *gap)};
    if (!miss) miss = family_total_below_floor(s, b);
  }
  s.box = box;
  s.alt = alt;
  return miss;
}

std::string family_shortfall_reason(std::size_t b, const FamilyMiss& miss) {
  return fmt("the {} family total must be large enough for the members of box {} to be held to it: {}",
             family_label(miss.total), b + 1, miss.text);
}

namespace {

// "DIURN initial_mixing_ratios[0].clx is 1.000e-30" or "fort02.x gives box 1
// a clx of 1.000e-30 (block 46)": where box b's long-lived value comes from.
std::string family_total_source(const ModelState& s, std::size_t b, Ll family, bool configured) {
  const std::string value = mixing_ratio_text(s.fff[idx(family)][b]);
  const std::string_view field = LONG_LIVED_NAMES[idx(family)];
  if (configured) return fmt("DIURN initial_mixing_ratios[{}].{} is {}", b, field, value);
  return fmt("fort02.x gives box {} a {} of {} (block {})", b + 1, field, value,
             static_cast<std::size_t>(std::max(s.NDVAL, 0)) + idx(family) + 1);
}

}  // namespace

Status validate_box_family_totals(ModelState& s, const DiurnConfig& cfg) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (s.BOXDO[b] == 0) continue;
    const bool configured = cfg.initial_mixing_ratios && b < cfg.initial_mixing_ratios->size();
    // Totals that an incomplete initial-conditions deck leaves at 0 are its
    // gaps: the box's first orbit fails on them, and its message names them.
    if (!configured && s.initial_conditions_gaps) continue;
    if (const auto miss = box_family_shortfall(s, b))
      return fail(fmt("{}: {}", family_total_source(s, b, miss->total, configured), family_shortfall_reason(b, *miss)));
  }
  return {};
}

namespace {

// "DIURN atmosphere.o3[12] is 0" or "DIURN atmosphere.o3[12] and
// atmosphere.o3[13] are 0 and 1e-13": the values, as given, of the custom
// atmosphere's levels that box b takes its ozone from.
std::string atmosphere_ozone_levels(const ModelState& s, const CustomAtmosphereProfile& a, std::size_t b) {
  const std::size_t lo = s.box_jlev_lo[b], hi = s.box_jlev_hi[b];
  check_index(hi, a.o3.size());
  if (lo == hi) return fmt("DIURN atmosphere.o3[{}] is {}", lo, ozone_below_floor_text(a.o3[lo]));
  return fmt("DIURN atmosphere.o3[{}] and atmosphere.o3[{}] are {} and {}", lo, hi, ozone_below_floor_text(a.o3[lo]),
             ozone_below_floor_text(a.o3[hi]));
}

// Box b's own ozone from a custom atmosphere or the initial-conditions deck,
// held through the day: refused below kMinOzoneMixingRatio. Configured
// initial mixing ratios were checked with the configuration.
Status check_box_own_ozone(const ModelState& s, const DiurnConfig& cfg, std::size_t b) {
  if (cfg.evolve_ozone || (cfg.initial_mixing_ratios && b < cfg.initial_mixing_ratios->size())) return {};
  // An ozone that the initial-conditions deck did not give is one of its
  // gaps, at 0; the box's first orbit names them. Gaps elsewhere in the deck
  // leave the ozone it gives to this check.
  if (!cfg.atmosphere && s.initial_o3_gap[b]) return {};
  const double o3 = s.den[idx(Sp::o3)][b], q = o3 / s.air_cm3[box_level_index(s, b)];
  if (q >= kMinOzoneMixingRatio) return {};
  if (cfg.atmosphere)
    return fail(fmt("{}, which give{} box {} (index {}) an ozone mixing ratio of {}: {}",
                    atmosphere_ozone_levels(s, *cfg.atmosphere, b), s.box_jlev_lo[b] == s.box_jlev_hi[b] ? "s" : "",
                    b + 1, b, ozone_below_floor_text(q), kOzoneFloorReason));
  const std::string note = s.initial_conditions_error.empty() ? "" : fmt(" ({})", s.initial_conditions_error);
  return fail(fmt("fort02.x gives box {} an ozone of {} cm^-3 (block {}), a mixing ratio of {}{}: {}", b + 1,
                  mixing_ratio_text(o3), idx(Sp::o3) + 1, ozone_below_floor_text(q), note, kOzoneFloorReason));
}

constexpr std::string_view kNoOzoneAboveReason =
    "the photolysis rates of the box would see no ozone above it, and the ultraviolet that ozone absorbs would "
    "reach it unfiltered, whatever ozone the box itself holds";

}  // namespace

Status validate_box_ozone(const ModelState& s, const DiurnConfig& cfg) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (s.BOXDO[b] == 0) continue;
    QUARVO_TRY(check_box_own_ozone(s, cfg, b));
    const std::size_t lo = s.box_jlev_lo[b];
    if (deck_checks::ozone_above(s, lo)) continue;
    if (cfg.atmosphere)
      return fail(fmt("DIURN atmosphere.o3 is 0 at every level above box {} (index {}, above atmosphere.o3[{}]): {}",
                      b + 1, b, lo, kNoOzoneAboveReason));
    return fail(fmt("fort14.x gives no ozone above box {} (level {}): {}", b + 1, lo + 1, kNoOzoneAboveReason));
  }
  return {};
}

Status validate_box_temperatures(std::string_view label, const ModelState& s) {
  const auto bad = deck_checks::first_box_outside_temperatures(s, chemistry_levels(s));
  if (!bad) return {};
  return fail(
      fmt("{} boxes[{}].temp_offset_k {} gives the box a temperature of {} K at level {}; it must be "
          "between {} and {} K",
          label, bad->box, s.BOXTT[bad->box], bad->box_k, bad->level, kMinTemperatureK, kMaxTemperatureK));
}

std::size_t diurn_box_count(const DiurnConfig& cfg) {
  std::size_t n = cfg.boxes.size();
  if (n == 0 && cfg.atmosphere) n = cfg.atmosphere->pressure_mb.size();
  return std::min(n, kMaxRunBoxes);
}

}  // namespace quarvo
