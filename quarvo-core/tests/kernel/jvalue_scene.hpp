/*
 * Builds a synthetic photolysis scene in a `ModelState`. `fill_spectrum` sets the wavelength grid,
 * flux, cross sections, Schumann-Runge sub-interval data and cross-section temperatures.
 * `fill_atmosphere` sets the level profiles and the box levels. The two fill disjoint fields, and
 * `make_scene` simply applies both to a fresh state.
 */
#pragma once
// A hand-made atmosphere and spectrum for the photolysis tests and benchmark:
// the shapes of the built-in tables (77 bins, 15 Schumann-Runge bins with 83
// sub-intervals, 41 levels every 2 km, 25 boxes) with smooth synthetic values.

#include <cmath>
#include <memory>

#include "quarvo/state.hpp"

namespace quarvo::testing {

inline void fill_spectrum(ModelState& s) {
  constexpr std::size_t kSr = 15;
  // SR bins every 2 nm from 175 nm, then geometric steps up to 850 nm.
  for (std::size_t i = 0; i <= kSr; ++i) s.bin_edges[i] = 175.0 + 2.0 * static_cast<double>(i);
  // The Schumann-Runge edges end at 175 + 2*15 = 205 nm. This ratio makes the remaining kBins - 15
  // geometric steps land exactly on 850 nm.
  const double ratio = std::pow(850.0 / s.bin_edges[kSr], 1.0 / static_cast<double>(kBins - kSr));
  for (std::size_t i = kSr + 1; i <= kBins; ++i) s.bin_edges[i] = s.bin_edges[i - 1] * ratio;
  for (std::size_t b = 0; b < kBins; ++b) {
    const double lam = (s.bin_edges[b] + s.bin_edges[b + 1]) * 0.5;
    s.bin_centers[b] = lam;
    s.solar_flux[b] = 1e11 + 2e14 * std::exp(-std::pow((lam - 600.0) / 250.0, 2.0));
    // The O2 cross section falls linearly to zero at 242 nm: at 202 nm it is 1e-23.
    const double o2 = lam < 242.0 ? 1e-23 * (242.0 - lam) / 40.0 : 0.0;
    const double o3 = 1.1e-17 * std::exp(-std::pow((lam - 255.0) / 22.0, 2.0)) + 4e-21;
    // Each of the three temperature columns is scaled by its own factor tf, which reaches 1.1 at
    // t=2.
    for (std::size_t t = 0; t < 3; ++t) {
      const double tf = 1.0 + 0.05 * static_cast<double>(t);
      s.o2_xs(b, t) = o2 * tf;
      s.o3_xs(b, t) = o3 * tf;
      // The O(1D) yield is a flat 0.9 below 310 nm and 0.08*tf above it.
      s.o1d_yield(b, t) = lam < 310.0 ? 0.9 : 0.08 * tf;
    }
    // Each of the 48 J-value cross sections decays with wavelength more slowly as j grows. The
    // second temperature column is 1.2 times the first.
    for (std::size_t j = 0; j < 48; ++j) {
      const double x = 1e-19 * std::exp(-(lam - 200.0) / (30.0 + 5.0 * static_cast<double>(j)));
      s.jvalue_xs(b, 0, j) = x;
      s.jvalue_xs(b, 1, j) = 1.2 * x;
    }
  }
  s.first_bin = 1;
  s.last_bin = 77;
  s.sr_offset = 0;
  s.n_sr = 15;
  s.n_odf = 6;
  for (std::size_t sr = 0; sr < kSr; ++sr) {
    // Sub-interval counts are 6 for SR bins 0–10, 5 for bins 11–12, 4 for bin 13 and 3 for bin 14.
    // Each flux fraction of 1/n makes a bin's fractions sum to 1.
    const std::size_t n = sr < 11 ? 6 : sr < 13 ? 5 : sr == 13 ? 4 : 3;
    s.sr_odf_count[sr] = n;
    for (std::size_t k = 0; k < n; ++k) {
      s.odf_flux_frac(k, sr) = 1.0 / static_cast<double>(n);
      // The O2 cross section drops by a factor of 20 per sub-interval, and rises 10% per SR bin.
      const double xs = 1e-18 * std::pow(0.05, static_cast<double>(k)) * (1.0 + 0.1 * static_cast<double>(sr));
      for (std::size_t t = 0; t < 3; ++t) s.o2_odf_xs(k, sr, t) = xs * (1.0 + 0.1 * static_cast<double>(t));
      s.no_odf_xs(k, sr) = 2e-18 / static_cast<double>(k + 1);
    }
    // The NO band strength is nonzero only in SR bins 8 to 11.
    s.no_band_strength[sr] = sr >= 8 && sr <= 11 ? 1e-2 : 0.0;
  }
  // Column 0 of each row is never copied, so `xs_temps(t, 0)` keeps its prior value.
  const double temps[3][4] = {{0, 180, 203, 203}, {0, 260, 241, 253}, {0, 300, 273, 298}};
  for (std::size_t t = 0; t < 3; ++t)
    for (std::size_t j = 1; j < 4; ++j) s.xs_temps(t, j) = temps[t][j];
  // J-values from 4 on get only the first two temperature rows, 200 K and 300 K. Row 2 stays as it
  // was.
  for (std::size_t j = 4; j < kJValues; ++j) {
    s.xs_temps(0, j) = 200.0;
    s.xs_temps(1, j) = 300.0;
  }
  s.njval = 52;
}

inline void fill_atmosphere(ModelState& s, std::size_t nlev = 41) {
  s.nlev = nlev;
  s.LB = 1;
  s.earth_radius = 6.375e8;
  s.scale_height = 6.3e5;
  s.o2_frac = 0.2095;
  s.albedo = 0.3;
  s.flux_factor = 1.0;
  s.mu_night = -0.12;
  s.sunrise_grid = true;
  for (std::size_t l = 0; l < nlev; ++l) {
    const double z_km = 2.0 * static_cast<double>(l);
    s.z_cm[l] = z_km * 1e5;
    // Temperature falls 6.5 K/km to 210 K at 12 km, stays at 210 K up to 20 km, then rises 1.5
    // K/km, reaching 240 K at 40 km.
    s.temp_k[l] = z_km < 12.0 ? 288.0 - 6.5 * z_km : z_km < 20.0 ? 210.0 : 210.0 + 1.5 * (z_km - 20.0);
    s.air_cm3[l] = 2.55e19 * std::exp(-z_km / 6.8);
    // Ozone is a Gaussian peak at 23 km plus a small term decaying from the ground.
    s.o3_cm3[l] = 4.5e12 * std::exp(-std::pow((z_km - 23.0) / 8.0, 2.0)) + 5e11 * std::exp(-z_km / 5.0);
    s.aerosol_level[l] = 2e-8 * std::exp(-z_km / 8.0);
  }
  s.NBOX = kBoxes;
  // Box b gets the value b + 6, so box 0 gets 6.
  for (std::size_t b = 0; b < kBoxes; ++b) s.BOXDO[b] = static_cast<std::int32_t>(b + 6);
}

inline std::unique_ptr<ModelState> make_scene() {
  auto s = ModelState::create();
  fill_spectrum(*s);
  fill_atmosphere(*s);
  return s;
}

}  // namespace quarvo::testing
