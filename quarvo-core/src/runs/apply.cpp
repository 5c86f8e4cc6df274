// Writing a DIURN configuration into the state the decks produced.

#include "quarvo/runs/apply.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/runs/results.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29578;
constexpr std::size_t kCppGridPoints = 48;
// Earth-Sun distance (AU) by 30-day month of the year; days 331 to 366 use the last.
constexpr std::array<double, 12> kSunDistanceAu{0.9837, 0.9875, 0.9945, 1.0032, 1.0109, 1.0158,
                                                1.0165, 1.0128, 1.0057, 0.997,  0.9892, 0.9842};
// Newton slot that ozone takes once the iodine species leave the species set.
constexpr std::uint64_t kOzoneSlotWithoutIodine = kBaseSpecies;
constexpr std::uint64_t kOzoneSpeciesNumber = idx(Sp::o3) + 1;

double potential_temperature(double t, double p) { return t * std::pow(1000.0 / p, 0.2857); }

// The deck's level index of a box: |BOXDO| - 1 (0 for an inactive box), at most 80.
std::size_t deck_level_index(const ModelState& s, std::size_t b) {
  const std::int64_t level = std::abs(static_cast<std::int64_t>(s.BOXDO[b]));
  return level == 0 ? 0 : std::min(static_cast<std::size_t>(level - 1), kRadLevels - 1);
}

Status check_atmosphere_shape(const CustomAtmosphereProfile& a) {
  const std::size_t n = a.pressure_mb.size();
  if (n == 0 || n > kRadLevels) return fail(fmt("custom atmosphere must contain 1..={} levels, got {}", kRadLevels, n));
  if (a.temperature_k.size() != n || a.o3.size() != n)
    return fail("custom atmosphere pressure, temperature, and O3 arrays must have equal length");
  if (a.altitude_km && a.altitude_km->size() != n)
    return fail("custom atmosphere altitude_km length must match pressure length");
  if (a.aerosol_surface_area_um2_cm3 && a.aerosol_surface_area_um2_cm3->size() != n)
    return fail("custom atmosphere aerosol surface-area length must match pressure length");
  return {};
}

Status write_atmosphere_levels(ModelState& s, const CustomAtmosphereProfile& a) {
  const std::size_t n = a.pressure_mb.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double p = a.pressure_mb[i], t = a.temperature_k[i], o3 = a.o3[i];
    if (!finite_positive(p)) return fail(fmt("custom atmosphere pressure at index {} must be positive", i));
    if (!finite_positive(t)) return fail(fmt("custom atmosphere temperature at index {} must be positive", i));
    if (!finite_non_negative(o3)) return fail(fmt("custom atmosphere O3 at index {} must be non-negative", i));
    if (i >= 1 && p >= a.pressure_mb[i - 1]) return fail("custom atmosphere pressure must decrease with altitude");
    const double m = p / (kBoltzmannMb * t);
    s.press_mb[i] = p;
    s.temp_k[i] = t;
    s.air_cm3[i] = m;
    s.theta_k[i] = potential_temperature(t, p);
    s.o3_cm3[i] = a.o3_kind == O3Kind::MixingRatio ? o3 * m : o3;
    if (a.aerosol_surface_area_um2_cm3) {
      const double sa = (*a.aerosol_surface_area_um2_cm3)[i];
      if (!finite_non_negative(sa))
        return fail(fmt("custom atmosphere aerosol surface area at index {} must be finite and non-negative", i));
      s.level_aerosol_sa[i] = sa;
    } else {
      s.level_aerosol_sa[i] = -1.0;
    }
    s.aerosol_level[i] = std::max(s.level_aerosol_sa[i], 0.0) * 0.25 * 2.7e-8;
  }
  return {};
}

Status write_atmosphere_altitudes(ModelState& s, const CustomAtmosphereProfile& a) {
  const std::size_t n = a.pressure_mb.size();
  if (a.altitude_km) {
    const auto& km = *a.altitude_km;
    for (std::size_t i = 0; i < n; ++i) {
      if (!finite_non_negative(km[i]))
        return fail(fmt("custom atmosphere altitude_km at index {} must be finite and non-negative", i));
      if (i >= 1 && km[i] <= km[i - 1]) return fail("custom atmosphere altitude_km must increase with altitude");
      s.z_cm[i] = km[i] * 1e5;
    }
    return {};
  }
  // Hydrostatic layers: scale height of the layer's mean temperature times ln(p ratio).
  s.z_cm[0] = 0.0;
  for (std::size_t i = 1; i < n; ++i)
    s.z_cm[i] = s.z_cm[i - 1] +
                100.0 * 29.263 * (s.temp_k[i - 1] + s.temp_k[i]) / 2.0 * std::log(s.press_mb[i - 1] / s.press_mb[i]);
  return {};
}

// Every layer is thick enough for the radiative transfer to resolve (the
// measured bound is in jvalue.cpp): the altitudes given, or those integrated
// from the pressures.
Status check_layer_thickness(const ModelState& s, const CustomAtmosphereProfile& a) {
  for (std::size_t i = 1; i < a.pressure_mb.size(); ++i) {
    if (s.z_cm[i] - s.z_cm[i - 1] >= kMinLayerThicknessCm) continue;
    // The altitudes as given, or as integrated.
    const double lo = a.altitude_km ? (*a.altitude_km)[i - 1] : s.z_cm[i - 1] * 1e-5;
    const double hi = a.altitude_km ? (*a.altitude_km)[i] : s.z_cm[i] * 1e-5;
    const std::string where = a.altitude_km
                                  ? fmt("altitude_km[{}] and altitude_km[{}]", i - 1, i)
                                  : fmt("integrated hydrostatically from pressure_mb[{}] = {} and pressure_mb[{}] = {}",
                                        i - 1, a.pressure_mb[i - 1], i, a.pressure_mb[i]);
    return fail(
        fmt("custom atmosphere levels {} and {}, at {} and {} km ({}), are {} km apart, less than {:e} km (1 cm): "
            "the radiative transfer cannot resolve a layer that thin beside layers kilometres thick, and its "
            "photolysis rates would come out wrong (off by some 1e-4 at 1e-6 km and 1e-2 at 1e-8 km, negative "
            "or not a number below 1e-12 km)",
            i, i + 1, format_short(lo), format_short(hi), where, format_short(hi - lo), kMinLayerThicknessCm * 1e-5));
  }
  return {};
}

// Overhead ozone and oxygen columns, integrated from the top down.
void write_columns(ModelState& s, std::size_t n) {
  s.o3_column[n - 1] = s.scale_height * s.o3_cm3[n - 1];
  s.o2_column[n - 1] = s.scale_height * s.air_cm3[n - 1] * s.o2_frac;
  for (std::size_t i = n - 1; i >= 1; --i) {
    const double h = std::fabs(s.z_cm[i] - s.z_cm[i - 1]) / 2.0;
    s.o3_column[i - 1] = s.o3_column[i] + (s.o3_cm3[i] + s.o3_cm3[i - 1]) * h;
    s.o2_column[i - 1] = s.o2_column[i] + (s.air_cm3[i] + s.air_cm3[i - 1]) * h * s.o2_frac;
  }
}

void clear_levels_above(ModelState& s, std::size_t n) {
  for (std::size_t i = n; i < kLevels; ++i) {
    s.press_mb[i] = s.temp_k[i] = s.air_cm3[i] = s.theta_k[i] = s.o3_cm3[i] = 0.0;
    s.o3_column[i] = s.o2_column[i] = s.aerosol_level[i] = 0.0;
    s.level_aerosol_sa[i] = -1.0;
    s.z_cm[i] = s.z_cm[n - 1];
  }
}

Status apply_atmosphere(ModelState& s, const CustomAtmosphereProfile& a) {
  QUARVO_TRY(check_atmosphere_shape(a));
  const std::size_t n = a.pressure_mb.size();
  s.nlev = s.nlev_chem = n;
  QUARVO_TRY(write_atmosphere_levels(s, a));
  QUARVO_TRY(write_atmosphere_altitudes(s, a));
  QUARVO_TRY(check_layer_thickness(s, a));
  write_columns(s, n);
  clear_levels_above(s, n);
  return {};
}

void apply_time_grid(ModelState& s, const DiurnConfig& cfg) {
  if (cfg.elapsed_time_hours) setday_elapsed_hours(s, *cfg.elapsed_time_hours);
  else if (cfg.cpp_compatibility) setday_cpp(s, kCppGridPoints);
  else setday(s);
}

// Where a box sits: its chemistry level and the two radiative levels whose
// J-values it uses, with the weight of the upper one.
struct Placement {
  std::size_t level = 0;
  std::size_t lo = 0;
  std::size_t hi = 0;
  double weight = 0.0;
};

Placement on_level(std::size_t level) { return {level, level, level, 0.0}; }

Result<Placement> place_by_altitude(ModelState& s, double km) {
  const double z = km * 1e5;
  for (std::size_t i = 0; i < s.nlev; ++i)
    if (std::fabs(s.z_cm[i] - z) <= 1e-4) return on_level(i);
  std::size_t i = 0;
  while (i < s.nlev && !(s.z_cm[i] > z)) ++i;
  if (i == s.nlev) return fail(fmt("chemistry altitude {} km is above the radiative grid", km));
  if (i == 0) return fail(fmt("chemistry altitude {} km is below the radiative grid", km));
  const double dz = s.z_cm[i] - s.z_cm[i - 1];
  if (dz <= 0.0) return fail("custom atmosphere altitude grid must be strictly increasing");
  const std::size_t k = s.nlev_chem;
  if (k >= kLevels) return fail(fmt("too many off-grid chemistry levels; atmospheric capacity is {}", kLevels));
  const double w = std::clamp((z - s.z_cm[i - 1]) / dz, 0.0, 1.0);
  s.nlev_chem = k + 1;
  build_off_grid_level(s, k, i, z, w);
  return Placement{k, i - 1, i, w};
}

Result<Placement> place_on_custom_level(std::size_t b, std::size_t level, std::size_t levels) {
  if (level == 0) return fail(fmt("DIURN box altitude_level must be 1-based, got 0 for box {}", b));
  if (level - 1 >= levels)
    return fail(fmt("DIURN box altitude_level {} exceeds custom atmosphere level count {}", level, levels));
  return on_level(std::min(level - 1, kRadLevels - 1));
}

std::size_t deck_species_count(const ModelState& s) {
  return std::min(static_cast<std::size_t>(std::max(s.NDVAL, 0)), kSpecies);
}

// One box of the initial-conditions deck as the decks left it: its level with
// the level's pressure and air density, its densities and long-lived values.
struct DeckBox {
  std::size_t level = 0;
  double pressure_mb = 0.0;
  double air_cm3 = 0.0;
  std::array<double, kSpecies> den{};
  std::array<double, kFamilies> fff{};
  bool o3_gap = false;  // the deck did not give its ozone
};

// The deck's active boxes, read before a custom atmosphere replaces the levels.
struct DeckColumn {
  std::array<DeckBox, kBoxes> boxes{};
  std::array<std::size_t, kBoxes> index{};  // state box index of each entry
  std::size_t count = 0;
};

DeckColumn read_deck_column(const ModelState& s) {
  DeckColumn col;
  for (std::size_t b = 0; b < std::min(s.NBOX, kBoxes); ++b) {
    if (s.BOXDO[b] == 0) continue;
    DeckBox& d = col.boxes[col.count];
    d.level = deck_level_index(s, b);
    d.pressure_mb = s.press_mb[d.level];
    d.air_cm3 = s.air_cm3[d.level];
    for (std::size_t k = 0; k < kSpecies; ++k) d.den[k] = s.den[k][b];
    for (std::size_t f = 0; f < kFamilies; ++f) d.fff[f] = s.fff[f][b];
    d.o3_gap = s.initial_o3_gap[b];
    col.index[col.count++] = b;
  }
  return col;
}

// The deck box nearest in log-pressure to `pressure_mb`; the first of equals.
const DeckBox* nearest_deck_box(const DeckColumn& col, double pressure_mb) {
  const DeckBox* best = nullptr;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < col.count; ++i) {
    const DeckBox& d = col.boxes[i];
    if (!(d.pressure_mb > 0.0 && d.air_cm3 > 0.0)) continue;
    const double distance = std::fabs(std::log(pressure_mb / d.pressure_mb));
    if (best == nullptr || distance < best_distance) {
      best = &d;
      best_distance = distance;
    }
  }
  return best;
}

// The deck box at standard level c, box b's own when it sits there; null when
// no deck box does.
const DeckBox* deck_box_at_level(const DeckColumn& col, std::size_t b, std::size_t c) {
  const DeckBox* first = nullptr;
  for (std::size_t i = 0; i < col.count; ++i) {
    if (col.boxes[i].level != c) continue;
    if (col.index[i] == b) return &col.boxes[i];
    if (first == nullptr) first = &col.boxes[i];
  }
  return first;
}

// Box b takes a deck box's long-lived values and its densities times `ratio`.
void take_deck_box(ModelState& s, std::size_t b, const DeckBox& d, double ratio) {
  for (std::size_t k = 0; k < deck_species_count(s); ++k) s.den[k][b] = d.den[k] * ratio;
  for (std::size_t f = 0; f < kFamilies; ++f) s.fff[f][b] = d.fff[f];
  s.initial_o3_gap[b] = d.o3_gap;
}

// The starting composition of box b at chemistry level c: on a deck level of
// the standard atmosphere that deck box as it is, otherwise the deck box
// nearest in log-pressure moved to the level's air density at constant mixing
// ratio. Without a deck box to take, the box keeps what the decks gave it.
void take_deck_composition(ModelState& s, const DeckColumn& col, std::size_t b, std::size_t c, bool standard_level) {
  if (const DeckBox* d = standard_level ? deck_box_at_level(col, b, c) : nullptr) {
    take_deck_box(s, b, *d, 1.0);
    return;
  }
  if (!(s.press_mb[c] > 0.0)) return;
  if (const DeckBox* d = nearest_deck_box(col, s.press_mb[c])) take_deck_box(s, b, *d, s.air_cm3[c] / d->air_cm3);
}

Result<Placement> place_box(ModelState& s, const DiurnConfig& cfg, std::size_t b) {
  if (!cfg.atmosphere) {
    const std::size_t level = cfg.boxes[b].altitude_level;
    if (level == 0) return fail(fmt("DIURN box altitude_level must be 1-based, got 0 for box {}", b));
    return on_level(std::min(level - 1, kRadLevels - 1));
  }
  if (b < cfg.boxes.size() && cfg.boxes[b].altitude_km) return place_by_altitude(s, *cfg.boxes[b].altitude_km);
  const std::size_t level = b < cfg.boxes.size() ? cfg.boxes[b].altitude_level : b + 1;
  return place_on_custom_level(b, level, cfg.atmosphere->pressure_mb.size());
}

Status apply_boxes(ModelState& s, const DiurnConfig& cfg, const DeckColumn& deck) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    QUARVO_TRY_ASSIGN(const Placement p, place_box(s, cfg, b));
    take_deck_composition(s, deck, b, p.level, !cfg.atmosphere);
    s.BOXDO[b] = static_cast<std::int32_t>(p.level + 1);
    s.box_jlev_lo[b] = p.lo;
    s.box_jlev_hi[b] = p.hi;
    s.box_jlev_wt[b] = p.weight;
    if (b < cfg.boxes.size()) {
      s.BOXAA[b] = cfg.boxes[b].aerosol_surface_area_um2_cm3;
      s.box_sea_salt[b] = cfg.boxes[b].sea_salt_surface_area_um2_cm3;
      s.BOXTT[b] = cfg.boxes[b].temp_offset_k;
    } else {
      s.BOXAA[b] = 0.25;
      s.box_sea_salt[b] = 0.0;
      s.BOXTT[b] = 0.0;
    }
    s.BOXMX[b] = cfg.integration_days;
    s.BOXWT[b] = 1;
    s.BOXPR[b] = 0;
    s.BOXCT[b] = 0;
    s.BOXRN[b] = 0.0;
    if (cfg.atmosphere && s.air_cm3[p.level] > 0.0) {
      s.den[idx(Sp::o3)][b] = s.o3_cm3[p.level];
      s.fff[idx(Ll::o3)][b] = s.o3_cm3[p.level] / s.air_cm3[p.level];
    }
  }
  for (std::size_t b = s.NBOX; b < kBoxes; ++b) {
    s.BOXDO[b] = 0;
    s.BOXWT[b] = 0;
    s.box_jlev_lo[b] = 0;
    s.box_jlev_hi[b] = 0;
    s.box_jlev_wt[b] = 0.0;
  }
  return {};
}

void apply_initial_mixing_ratios(ModelState& s, const std::vector<LongLivedMixingRatios>& records) {
  const std::size_t n = std::min(s.NBOX, records.size());
  for (std::size_t b = 0; b < n; ++b) {
    for (std::size_t f = 0; f < kFamilies; ++f) s.fff[f][b] = records[b].at(f);
    s.den[idx(Sp::o3)][b] = records[b].o3 * s.air_cm3[box_level_index(s, b)];
  }
}

// Keeps only the non-iodine species of the slow list.
void prune_slow_species(ModelState& s) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < std::min(s.NNR, kSlowSpecies); ++i)
    if (s.slow_species[i] <= kBaseSpecies) s.slow_species[kept++] = s.slow_species[i];
  for (std::size_t i = kept; i < kSlowSpecies; ++i) s.slow_species[i] = 0;
  s.NNR = kept;
}

// Ozone becomes Newton unknown nsp + 1 and a slow species of the steady-state search.
Status evolve_ozone(ModelState& s) {
  const std::uint64_t s3 = s.species_slot[idx(Sp::o3)];
  if (s3 == 0 || s3 > s.nrad) return fail("evolve_ozone requires O3 in the configured species set");
  if (s3 > s.nsp) {
    const std::uint64_t target = s.nsp + 1;
    for (auto& slot : s.species_slot) {
      if (slot == s3) slot = target;
      else if (slot == target) slot = s3;
    }
    s.radical_slot = s.species_slot;
    std::swap(s.slot_names.at(s3 - 1), s.slot_names.at(s.nsp));
    s.nsp += 1;
  }
  const auto slow_end = s.slow_species.begin() + static_cast<std::ptrdiff_t>(std::min(s.NNR, kSlowSpecies));
  if (std::find(s.slow_species.begin(), slow_end, kOzoneSpeciesNumber) == slow_end) {
    if (s.NNR >= kSlowSpecies) return fail("evolve_ozone exceeds the supported slow-species count");
    s.slow_species[s.NNR++] = kOzoneSpeciesNumber;
  }
  return {};
}

// With evolve_ozone ozone is solved for, and the chemistry solver keeps every
// solved species above zero, which a box that starts without ozone cannot
// give: such a box is refused, naming where its ozone came from.
Status check_starting_ozone(const ModelState& s, const DiurnConfig& cfg) {
  constexpr std::string_view kWhy =
      "with evolve_ozone ozone is solved for, and the chemistry solver keeps every solved species above zero";
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (s.den[idx(Sp::o3)][b] > 0.0) continue;
    if (cfg.initial_mixing_ratios)
      return fail(fmt("DIURN initial_mixing_ratios[{}].o3 is {}: {}", b, (*cfg.initial_mixing_ratios)[b].o3, kWhy));
    if (cfg.atmosphere) {
      const std::size_t lo = s.box_jlev_lo[b], hi = s.box_jlev_hi[b];
      const std::string levels =
          lo == hi ? fmt("atmosphere.o3[{}] is", lo) : fmt("atmosphere.o3[{}] and atmosphere.o3[{}] are", lo, hi);
      return fail(fmt("DIURN {} 0, the starting ozone of box {} (index {}): {}", levels, b + 1, b, kWhy));
    }
    const std::string note = s.initial_conditions_error.empty() ? "" : fmt(" ({})", s.initial_conditions_error);
    return fail(fmt("DIURN box {} (index {}) starts with no ozone from the initial-conditions deck fort02.x{}: {}",
                    b + 1, b, note, kWhy));
  }
  return {};
}

// Every box's families rescaled to its long-lived totals; the rescaled vector
// seeds the box's time series and the orbit history.
void make_families_consistent(ModelState& s) {
  const std::size_t nrad = std::min(s.nrad, kSpecies);
  const std::size_t nstep = std::min(s.nstep, kSteps);
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    NewtonVector x{};
    rplace(s, x, b);
    const std::size_t saved_alt = s.alt;
    s.alt = box_level_index(s, b);
    fixrat(x, s, b);
    s.alt = saved_alt;
    splace(s, x, b);
    for (std::size_t i = 0; i < nrad; ++i) {
      for (std::size_t t = 0; t < nstep; ++t) s.timeseries(i, t, b) = x[i];
      s.history(i, 0) = x[i];
    }
    stamp_series_grid(s, b);
  }
}

// The removal presumes that, once the iodine species lose their slots, every
// other species but ozone lies in slots 1 to 29: ozone takes slot 30, and the
// species in use end at 30.
Status check_layout_without_iodine(const ModelState& s) {
  for (std::size_t k = 0; k < kBaseSpecies; ++k) {
    if (k == idx(Sp::o3)) continue;
    const std::uint64_t slot = s.species_slot[k];
    if (slot == kOzoneSlotWithoutIodine)
      return fail(
          fmt("cannot remove the iodine species: {} keeps Newton slot {}, which ozone takes once they are "
              "removed",
              IMPLICIT_SPECIES_NAMES[k], slot));
    if (slot > kOzoneSlotWithoutIodine)
      return fail(fmt("cannot remove the iodine species: {} keeps Newton slot {}, beyond the {} species left in use",
                      IMPLICIT_SPECIES_NAMES[k], slot, kOzoneSlotWithoutIodine));
  }
  return {};
}

void trace_iodine(ModelState& s) {
  s.iodine = true;
  prune_slow_species(s);
  static constexpr std::array kSingle{Sp::i, Sp::io, Sp::hoi, Sp::iono2, Sp::hi, Sp::oio};
  static constexpr std::array kDouble{Sp::i2, Sp::i2o2, Sp::i2o3, Sp::i2o4};
  for (std::size_t b = 0; b < kBoxes; ++b) {
    s.fff[idx(Ll::iodx)][b] = 1e-20;
    // An inactive box has no level to take the air density from.
    if (s.BOXDO[b] == 0) continue;
    const double one = s.air_cm3[box_level_index(s, b)] * 1e-20 / 10.0;
    for (Sp k : kSingle) s.den[idx(k)][b] = one;
    for (Sp k : kDouble) s.den[idx(k)][b] = one / 2.0;
  }
}

void remove_iodine(ModelState& s) {
  s.iodine = false;
  for (std::size_t k = kBaseSpecies; k < kSpecies; ++k) s.species_slot[k] = s.radical_slot[k] = 0;
  const std::uint64_t s3 = s.species_slot[idx(Sp::o3)];
  const std::size_t to = kOzoneSlotWithoutIodine - 1;
  if (s3 >= 1 && s3 <= kSpecies) {
    const std::size_t from = s3 - 1;
    for (std::size_t t = 0; t < kSteps; ++t) {
      s.history(to, t) = s.history(from, t);
      for (std::size_t b = 0; b < kBoxes; ++b) s.timeseries(to, t, b) = s.timeseries(from, t, b);
    }
  }
  s.species_slot[idx(Sp::o3)] = s.radical_slot[idx(Sp::o3)] = kOzoneSlotWithoutIodine;
  s.slot_names[to] = s.species_names[idx(Sp::o3)];
  s.nrad = kOzoneSlotWithoutIodine;
  s.nsp = kOzoneSlotWithoutIodine - 1;
  prune_slow_species(s);
  for (std::size_t b = 0; b < kBoxes; ++b) {
    for (std::size_t k = kBaseSpecies; k < kSpecies; ++k) s.den[k][b] = 0.0;
    s.fff[idx(Ll::iodx)][b] = 0.0;
  }
}

}  // namespace

void set_sun_position(ModelState& s, double latitude_deg, std::uint16_t julian_day, double solar_flux_scale) {
  s.lat_deg = latitude_deg;
  s.lat_rad = latitude_deg * kDegToRad;
  const double g = julian_day * 6.283185307179586 / 365.0;
  const double dec = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2.0 * g) +
                     0.000907 * std::sin(2.0 * g) - 0.002697 * std::cos(3.0 * g) + 0.00148 * std::sin(3.0 * g);
  s.dec_rad = dec;
  s.dec_deg = kRadToDeg * dec;
  const double d = kSunDistanceAu[std::min<std::size_t>((julian_day - 1u) / 30u, kSunDistanceAu.size() - 1)];
  s.flux_factor = solar_flux_scale / (d * d);
}

Status disable_iodine(ModelState& s, bool trace_only) {
  if (trace_only) {
    trace_iodine(s);
    return {};
  }
  QUARVO_TRY(check_layout_without_iodine(s));
  remove_iodine(s);
  return {};
}

namespace {

// The first iodine species that the Newton step does not solve for: one that
// no RADICALS line names, or that its line makes explicit.
std::optional<std::size_t> iodine_species_outside_newton(const ModelState& s) {
  for (std::size_t k = kBaseSpecies; k < kSpecies; ++k)
    if (s.species_slot[k] < 1 || s.species_slot[k] > s.nsp) return k;
  return std::nullopt;
}

}  // namespace

Status check_iodine_species(const ModelState& s) {
  const auto k = iodine_species_outside_newton(s);
  if (!k) return {};
  constexpr std::string_view kWhy =
      "with iodine=True the run solves for all ten iodine species (i to i2o4), the members of the Iy family, whose "
      "total the family rescaling holds with the members it solves for";
  const std::string_view name = IMPLICIT_SPECIES_NAMES[*k];
  if (s.radical_lines[*k] == 0)
    return fail(
        fmt("fort01.x: RADICALS (line {}): no line of the list names {} (species {}): {}; name it with the ISED "
            "code 1000 of the built-in deck, or run with iodine=False",
            s.radicals_header_line, name, *k + 1, kWhy));
  return fail(
      fmt("fort01.x: RADICALS (line {}): {} (species {}) is explicit, outside the Newton system (its ISED "
          "code has implicit and slow digits of 0): {}; give it the ISED code 1000 of the built-in deck, or run "
          "with iodine=False",
          s.radical_lines[*k], name, *k + 1, kWhy));
}

Status apply_diurn_config(ModelState& s, const DiurnConfig& cfg) {
  const DeckColumn deck = read_deck_column(s);
  if (cfg.atmosphere) QUARVO_TRY(apply_atmosphere(s, *cfg.atmosphere));

  s.NBOX = diurn_box_count(cfg);
  s.ND216 = 0;
  s.ND216_LAST = 0;
  set_sun_position(s, cfg.latitude_deg, cfg.julian_day, cfg.solar_flux_scale);
  s.albedo = cfg.surface_albedo;
  s.heterogeneous_chemistry = cfg.heterogeneous_chemistry;
  s.cpp_compatibility = cfg.cpp_compatibility;
  s.evolve_ozone = cfg.evolve_ozone;
  s.radiative_aerosol = cfg.radiative_aerosol;
  apply_time_grid(s, cfg);  // setday's short grids follow the deck's own NDAY, so NDAY is set after it
  s.NDAY = 1;
  s.NDAYSD = cfg.integration_days;
  s.bromine = cfg.bromine;

  QUARVO_TRY(apply_boxes(s, cfg, deck));
  if (cfg.initial_mixing_ratios) apply_initial_mixing_ratios(s, *cfg.initial_mixing_ratios);
  // Trace iodine keeps the iodine species in the Newton system; a control
  // deck that leaves one of them out of it can only run without them.
  if (!cfg.iodine) QUARVO_TRY(disable_iodine(s, !cfg.atmosphere.has_value() && !iodine_species_outside_newton(s)));
  else QUARVO_TRY(check_iodine_species(s));
  if (cfg.evolve_ozone) {
    QUARVO_TRY(evolve_ozone(s));
    QUARVO_TRY(check_starting_ozone(s, cfg));
  }
  if ((cfg.atmosphere || cfg.initial_mixing_ratios || cfg.evolve_ozone) && s.NBOX != 0) make_families_consistent(s);
  return {};
}

}  // namespace quarvo
