#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kernel/jvalue_internal.hpp"
#include "jvalue_scene.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;
using quarvo::testing::make_scene;

namespace {

constexpr double kRadius = 6.375e8;
constexpr double kScaleHeight = 6.3e5;

// A small sphere-only state: levels at the given altitudes (km).
std::unique_ptr<ModelState> levels(std::initializer_list<double> z_km, std::int64_t lb = 1) {
  auto s = ModelState::create();
  s->nlev = z_km.size();
  s->LB = lb;
  s->earth_radius = kRadius;
  s->scale_height = kScaleHeight;
  std::size_t l = 0;
  for (double z : z_km) s->z_cm[l++] = z * 1e5;
  return s;
}

double column(const ModelState& s, std::size_t i) {
  double sum = 0.0;
  for (std::size_t k = 0; k < s.nlev; ++k) sum += s.slant_paths(k, i);
  return sum;
}

// Every J-value of positions < npos, j < njval.
std::vector<double> jvalues(const ModelState& s, std::size_t npos) {
  std::vector<double> out;
  for (std::size_t j = 0; j < s.njval; ++j)
    for (std::size_t p = 0; p < npos; ++p) out.push_back(s.jval[j][p]);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- geometry

TEST(Sphere, SunOverheadGivesLayerThicknesses) {
  auto s = levels({0.0, 2.0, 5.0, 9.0, 14.0, 20.0});
  s->sol_mu0 = 1.0;
  sphere(*s);
  const std::size_t n = s->nlev;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      double expect = 0.0;
      if (k >= i) {
        if (k + 1 < n) expect += (s->z_cm[k + 1] - s->z_cm[k]) / 2.0;
        if (k > i) expect += (s->z_cm[k] - s->z_cm[k - 1]) / 2.0;
      }
      if (k == n - 1) continue;  // carries the atmosphere above, checked below
      EXPECT_NEAR(s->slant_paths(k, i), expect, 1e-6 * kScaleHeight) << "k=" << k << " i=" << i;
    }
    const double above = s->slant_paths(n - 1, i) - (i < n - 1 ? (s->z_cm[n - 1] - s->z_cm[n - 2]) / 2.0 : 0.0);
    EXPECT_NEAR(above / kScaleHeight, 1.0, 1e-3);
  }
}

TEST(Sphere, GrazingColumnAboveTopLevelIsAboutFortyScaleHeights) {
  auto s = levels({0.0, 10.0, 20.0, 30.0});
  s->sol_mu0 = 0.0;  // on the horizon: not yet below it
  sphere(*s);
  const double top = s->slant_paths(3, 3) / kScaleHeight;
  EXPECT_NEAR(top, 39.8, 0.15);
  // Not a shadow: every level is lit and no twilight path runs below any level.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GT(s->slant_paths(i, i), 0.0);
    for (std::size_t k = 0; k < i; ++k) EXPECT_EQ(s->slant_paths(k, i), 0.0);
  }
}

TEST(Sphere, EarthShadowAndTwilightPaths) {
  // mu0 = -0.1: the shadow radius lies about 32 km above the ground.
  auto s = levels({0.0, 10.0, 20.0, 30.0, 34.0, 40.0, 50.0, 60.0});
  s->sol_mu0 = -0.1;
  sphere(*s);
  const double r_shadow = kRadius / std::sqrt(1.0 - 0.01);
  for (std::size_t i = 0; i < s->nlev; ++i) {
    const bool lit = s->z_cm[i] + kRadius >= r_shadow;
    EXPECT_EQ(s->slant_paths(i, i) > 0.0, lit) << "level " << i;
    if (!lit) {
      EXPECT_EQ(column(*s, i), 0.0) << "level " << i;
    }
  }
  // Level 4 (34 km) sees the sun through a long grazing path over level 3 below it.
  EXPECT_GT(s->slant_paths(3, 4), 0.0);
  EXPECT_GT(column(*s, 4), column(*s, 7));

  // A raised ground shades the levels below it even with the sun up.
  auto g = levels({0.0, 10.0, 20.0, 30.0}, 3);
  g->sol_mu0 = 0.5;
  sphere(*g);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(column(*g, i) > 0.0, i >= 2) << "level " << i;
}

TEST(Xseco2, ThreePointTemperatureRule) {
  auto s = ModelState::create();
  s->xs_temps(0, 1) = 180.0;
  s->xs_temps(1, 1) = 260.0;
  s->xs_temps(2, 1) = 300.0;
  const double plain[3] = {1.0e-23, 3.7e-23, 4.1e-23};
  const double odf[3] = {2.0e-20, 1.3e-20, 0.9e-20};
  for (std::size_t t = 0; t < 3; ++t) {
    s->o2_xs(7, t) = plain[t];
    s->o2_odf_xs(4, 9, t) = odf[t];
  }
  struct Case {
    double t;
    double w0, w1, w2;  // expected weights of the three values
  };
  constexpr Case cases[] = {{100.0, 1, 0, 0},       {180.0, 1, 0, 0}, {220.0, 0.5, 0.5, 0}, {260.0, 0, 1, 0},
                            {290.0, 0, 0.25, 0.75}, {300.0, 0, 0, 1}, {350.0, 0, 0, 1}};
  for (const Case& c : cases) {
    const double e_plain = c.w0 * plain[0] + c.w1 * plain[1] + c.w2 * plain[2];
    const double e_odf = c.w0 * odf[0] + c.w1 * odf[1] + c.w2 * odf[2];
    const double got_plain = xseco2(7, 0, 0, false, *s, c.t);
    const double got_odf = xseco2(0, 9, 4, true, *s, c.t);
    if (c.w0 == 1 || c.w1 == 1 || c.w2 == 1) {  // end and middle values exactly
      EXPECT_EQ(got_plain, e_plain) << c.t;
      EXPECT_EQ(got_odf, e_odf) << c.t;
    } else {
      EXPECT_NEAR(got_plain, e_plain, 1e-12 * e_plain) << c.t;
      EXPECT_NEAR(got_odf, e_odf, 1e-12 * e_odf) << c.t;
    }
  }
}

TEST(Xseco2, TwoPointRuleClampsAndFallsBackToTheFirstTable) {
  struct Case {
    double t0, t1, t, x;
  };
  constexpr Case cases[] = {
      {200, 300, 150, 0}, {200, 300, 200, 0}, {200, 300, 275, 0.75}, {200, 300, 300, 1},
      {200, 300, 400, 1}, {250, 250, 300, 0}, {300, 200, 250, 0}};  // equal or decreasing: first table only
  for (const Case& c : cases) EXPECT_EQ(detail::two_point_fraction(c.t0, c.t1, c.t), c.x) << c.t0 << " " << c.t;
}

// ---------------------------------------------------------------- transfer

TEST(Feautrier, PureScatteringOverWhiteGroundConservesFlux) {
  // Conservative scattering over a ground of albedo 1: everything that comes in
  // leaves through the top, whatever the optical depth or the phase function.
  struct Case {
    double om_r, om_a, tau_total, mu0;
  };
  constexpr Case cases[] = {{1, 0, 0.5, 0.8}, {1, 0, 3.0, 0.5}, {0, 1, 1.0, 0.3}, {0.6, 0.4, 2.0, 0.9}};
  for (const Case& c : cases) {
    constexpr std::size_t n = 60;
    double tau[n], om_r[n], om_a[n], direct[n], u[n][3];
    for (std::size_t m = 0; m < n; ++m) {
      const double x = static_cast<double>(m) / (n - 1);
      tau[m] = c.tau_total * x * x;  // finer near the top, as in the model
      om_r[m] = c.om_r;
      om_a[m] = c.om_a;
      direct[m] = std::exp(-tau[m] / c.mu0);
    }
    detail::Feautrier f;
    detail::feautrier_factor(f, tau, om_r, om_a, n, 1.0);
    detail::feautrier_solve(f, direct, om_r, om_a, c.mu0, c.mu0 * direct[n - 1], u);
    // Upward flux at the top: the intensity leaving is 2u there.
    double out = 0.0;
    for (int i = 0; i < 3; ++i) out += 4.0 * detail::kStreamW[i] * detail::kStreamMu[i] * u[0][i];
    EXPECT_NEAR(out / c.mu0, 1.0, 2e-3) << c.om_r << " " << c.tau_total << " " << c.mu0;
  }
}

TEST(Feautrier, SolutionSatisfiesTheDiscreteEquations) {
  // Plug the solution back into the top, interior and bottom equations, with a
  // partly reflecting ground, mixed Rayleigh and aerosol scattering and an
  // uneven grid.
  constexpr std::size_t n = 12;
  constexpr double c[3][3] = {{0.3099042361, 0.4578040972, 0.2322916667},
                              {0.2861275609, 0.4479166666, 0.2659557725},
                              {0.2322916667, 0.425529236, 0.3421790972}};
  const double mu0 = 0.6, albedo = 0.35;
  const double p[3] = {0.375 * (2.9872983346 - mu0 * mu0 + 0.0381049962 * mu0 * mu0),
                       0.375 * (2.75 - mu0 * mu0 + 0.75 * mu0 * mu0),
                       0.375 * (2.2127016654 - mu0 * mu0 + 2.3618950038 * mu0 * mu0)};
  double tau[n], om_r[n], om_a[n], direct[n], u[n][3];
  for (std::size_t m = 0; m < n; ++m) {
    const double x = static_cast<double>(m);
    tau[m] = 0.02 * x + 0.015 * x * x * x / 8.0;
    om_r[m] = 0.3 + 0.05 * x;
    om_a[m] = 0.4 - 0.03 * x;
    direct[m] = std::exp(-tau[m] / mu0);
  }
  const double ground = mu0 * direct[n - 1];
  detail::Feautrier f;
  detail::feautrier_factor(f, tau, om_r, om_a, n, albedo);
  detail::feautrier_solve(f, direct, om_r, om_a, mu0, ground, u);

  auto scatter = [&](std::size_t m, int i) {  // (Lu) + S at point m, stream i
    double sum = 0.25 * direct[m] * (om_r[m] * p[i] + om_a[m]);
    for (int j = 0; j < 3; ++j) sum += (om_r[m] * c[i][j] + om_a[m] * detail::kStreamW[j]) * u[m][j];
    return sum;
  };
  double reflected = 0.0;
  for (int j = 0; j < 3; ++j) reflected += detail::kStreamW[j] * detail::kStreamMu[j] * u[n - 1][j];
  reflected = 4.0 * albedo / (1.0 + albedo) * reflected + albedo / (1.0 + albedo) * ground;
  EXPECT_GT(reflected, 0.0);
  for (int i = 0; i < 3; ++i) {
    const double mu = detail::kStreamMu[i];
    double h = tau[1] - tau[0];
    const double top = mu / h * (u[0][i] - u[1][i]) + u[0][i] + h / (2.0 * mu) * (u[0][i] - scatter(0, i));
    EXPECT_NEAR(top, 0.0, 1e-12 * u[0][i]) << "top, stream " << i;
    for (std::size_t m = 1; m + 1 < n; ++m) {
      const double span = tau[m + 1] - tau[m - 1];
      const double a = 2.0 / (span * (tau[m] - tau[m - 1]));
      const double b = 2.0 / (span * (tau[m + 1] - tau[m]));
      const double r =
          detail::kStreamMu2[i] * (a * (u[m][i] - u[m - 1][i]) + b * (u[m][i] - u[m + 1][i])) + u[m][i] - scatter(m, i);
      EXPECT_NEAR(r, 0.0, 1e-10 * u[m][i]) << "point " << m << ", stream " << i;
    }
    h = tau[n - 1] - tau[n - 2];
    const double bottom = mu / h * (u[n - 1][i] - u[n - 2][i]) + u[n - 1][i] - reflected +
                          h / (2.0 * mu) * (u[n - 1][i] - scatter(n - 1, i));
    EXPECT_NEAR(bottom, 0.0, 1e-12 * u[n - 1][i]) << "bottom, stream " << i;
  }
}

TEST(Feautrier, CombinedSolvesMatchSingleSolvesExactly) {
  // The one-sweep factorise-and-solve and the two-beam solve give exactly the
  // results of a factorisation followed by one solve per beam.
  constexpr std::size_t n = 30;
  double tau[n], om_r[n], om_a[n], direct[2][n];
  const double mu0[2] = {0.75, -0.05};
  for (std::size_t m = 0; m < n; ++m) {
    const double x = static_cast<double>(m);
    tau[m] = 0.01 * x * x;
    om_r[m] = 0.9 - 0.02 * x;
    om_a[m] = 0.004 * x;
    direct[0][m] = std::exp(-tau[m] / mu0[0]);
    direct[1][m] = m < 20 ? std::exp(-3.0 * tau[m]) : 0.0;
  }
  const double ground[2] = {mu0[0] * direct[0][n - 1], 0.0};
  detail::Feautrier f;
  detail::feautrier_factor(f, tau, om_r, om_a, n, 0.4);
  double single[2][n][3], pair[2][n][3], fused[n][3];
  for (int r = 0; r < 2; ++r) detail::feautrier_solve(f, direct[r], om_r, om_a, mu0[r], ground[r], single[r]);
  const double* const beams[2] = {direct[0], direct[1]};
  double(*const out[2])[3] = {pair[0], pair[1]};
  detail::feautrier_solve2(f, beams, om_r, om_a, mu0, ground, out);
  detail::Feautrier g;
  detail::feautrier_factor_solve(g, tau, om_r, om_a, n, 0.4, direct[0], mu0[0], ground[0], fused);
  for (std::size_t m = 0; m < n; ++m)
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pair[0][m][i], single[0][m][i]);
      EXPECT_EQ(pair[1][m][i], single[1][m][i]);
      EXPECT_EQ(fused[m][i], single[0][m][i]);
    }
}

TEST(Sol, OpticalDepthGridAndRayleighCrossSection) {
  // One plain bin, absorbed by nothing: the column above the top level is H M sigma_R,
  // and every point scatters conservatively.
  struct Case {
    double lambda, sigma;
  };
  constexpr Case cases[] = {{160.0, 1e-24},
                            {169.9, 1e-24},
                            {170.0, 8.805629704501136e-25},
                            {300.0, 5.667048340045534e-26},
                            {550.0, 4.55500548719125e-27}};
  auto s = make_scene();
  constexpr std::size_t bin = 40;
  s->first_bin = s->last_bin = bin + 1;
  for (std::size_t t = 0; t < 3; ++t) s->o2_xs(bin, t) = s->o3_xs(bin, t) = 0.0;
  const std::size_t top = s->nlev - 1;
  for (const Case& c : cases) {
    s->bin_centers[bin] = c.lambda;
    sol(*s, 0.8);
    EXPECT_NEAR(s->tau_grid[1], s->scale_height * s->air_cm3[top] * c.sigma, 1e-13 * s->tau_grid[1]) << c.lambda;
    for (std::size_t m = 0; m < s->n_tau; ++m) EXPECT_EQ(s->omega_rayleigh[m], 1.0) << c.lambda << " " << m;
  }

  // With O3 absorbing and a raised ground: the trapezoidal steps of the grid, and
  // the ground point and the top of the atmosphere scattering like their neighbours.
  for (std::size_t t = 0; t < 3; ++t) s->o3_xs(bin, t) = 3e-19;
  s->LB = 4;
  sol(*s, 0.8);
  const std::size_t l0 = 3;
  ASSERT_EQ(s->n_tau, s->nlev - l0 + 1);
  auto kappa = [&](std::size_t l) { return s->o3_cm3[l] * 3e-19 + s->air_cm3[l] * 4.55500548719125e-27; };
  for (std::size_t m = 1; m + 1 < s->n_tau; ++m) {
    const std::size_t l = s->nlev - 1 - m;
    const double step = (s->z_cm[l + 1] - s->z_cm[l]) * (kappa(l) + kappa(l + 1)) / 2.0;
    EXPECT_NEAR(s->tau_grid[m + 1] - s->tau_grid[m], step, 1e-9 * step) << m;
    EXPECT_NEAR(s->omega_rayleigh[m], s->air_cm3[l + 1] * 4.55500548719125e-27 / kappa(l + 1), 1e-12) << m;
  }
  EXPECT_EQ(s->omega_rayleigh[0], s->omega_rayleigh[1]);
  EXPECT_EQ(s->omega_rayleigh[s->n_tau - 1], s->omega_rayleigh[s->n_tau - 2]);
  EXPECT_NE(s->omega_rayleigh[s->n_tau - 2], s->omega_rayleigh[s->n_tau - 3]);
}

TEST(Sol, AerosolExtinctionScalesWithWavelength) {
  // Aerosol extinction aerosol_level x (lambda / 300 nm)^-0.11 beside Rayleigh
  // scattering: its share of the extinction at every point, and the column above the top.
  struct Case {
    double lambda, sigma_r, factor;
  };
  constexpr Case cases[] = {{170.0, 8.805629704501136e-25, 1.064471300173798},
                            {300.0, 5.667048340045534e-26, 1.0},
                            {550.0, 4.55500548719125e-27, 0.9354992468061071}};
  auto s = make_scene();
  constexpr std::size_t bin = 40;
  s->first_bin = s->last_bin = bin + 1;
  for (std::size_t t = 0; t < 3; ++t) s->o2_xs(bin, t) = s->o3_xs(bin, t) = 0.0;
  s->radiative_aerosol = true;
  for (std::size_t l = 0; l < s->nlev; ++l) s->aerosol_level[l] = 2e-8 * static_cast<double>(l + 1);
  const std::size_t top = s->nlev - 1;
  for (const Case& c : cases) {
    s->bin_centers[bin] = c.lambda;
    sol(*s, 0.8);
    auto aer = [&](std::size_t l) { return s->aerosol_level[l] * c.factor; };
    auto ray = [&](std::size_t l) { return s->air_cm3[l] * c.sigma_r; };
    EXPECT_NEAR(s->tau_grid[1], s->scale_height * (ray(top) + aer(top)), 1e-12 * s->tau_grid[1]) << c.lambda;
    for (std::size_t m = 1; m + 1 < s->n_tau; ++m) {
      const std::size_t l = s->nlev - m;
      EXPECT_NEAR(s->omega_aerosol[m], aer(l) / (ray(l) + aer(l)), 1e-12) << c.lambda << " point " << m;
    }
  }
}

TEST(Sol, WithoutScatteringTheFluxIsTheDirectBeam) {
  auto s = make_scene();
  s->albedo = 0.0;
  s->radiative_aerosol = false;
  for (std::size_t l = 0; l < s->nlev; ++l) s->air_cm3[l] = 0.0;  // only O3 absorbs; nothing scatters
  s->LPRTJV = true;
  for (double gmu : {1.0, 0.35, -0.05}) {
    sol(*s, gmu);
    const ModelState& st = *s;
    for (std::size_t b = 0; b < kBins; ++b) {
      const bool sr = b < 15;
      double frac = 0.0;
      for (std::size_t k = 0; k < (sr ? st.sr_odf_count[b] : 1); ++k) frac += sr ? st.odf_flux_frac(k, b) : 1.0;
      for (std::size_t l = 0; l < st.nlev; ++l) {
        double col = 0.0;
        for (std::size_t k = 0; k < st.nlev; ++k) {
          const double sig = detail::three_point(st.o3_xs(b, 0), st.o3_xs(b, 1), st.o3_xs(b, 2), st.xs_temps(0, 2),
                                                 st.xs_temps(1, 2), st.xs_temps(2, 2), st.temp_k[k]);
          col += st.o3_cm3[k] * sig * st.slant_paths(k, l);
        }
        const double expect = st.slant_paths(l, l) > 0.0 ? st.solar_flux[b] * frac * std::exp(-col) : 0.0;
        ASSERT_NEAR(st.actinic_flux(b, l), expect, 1e-11 * st.solar_flux[b]) << gmu << " bin " << b << " lev " << l;
      }
    }
  }
}

TEST(Sol, NightAndTheCutOffGiveZeroJValues) {
  auto s = make_scene();
  s->njval = 44;
  struct Case {
    double mu_night, gmu;
    bool lit;
  };
  const Case cases[] = {{-0.12, -0.13, false},
                        {-0.12, -0.12, true},  // the threshold itself is day
                        {-0.5, std::cos(97.9 / 57.29578), true},
                        {-0.5, std::cos(98.1 / 57.29578), false}};  // past the cut-off
  for (const Case& c : cases) {
    for (auto& row : s->jval) row.fill(7.0);
    s->mu_night = c.mu_night;
    sol(*s, c.gmu);
    EXPECT_EQ(s->gmu, c.gmu);
    bool any = false;
    for (std::size_t j = 0; j < kJValues; ++j)
      for (std::size_t p = 0; p < kRadLevels; ++p) {
        const double v = s->jval[j][p];
        if (j >= 44 || p >= kBoxes) {
          EXPECT_EQ(v, 7.0) << "untouched j=" << j << " p=" << p;
        } else if (!c.lit) {
          EXPECT_EQ(v, 0.0);
        } else {
          any = any || v > 0.0;
        }
      }
    EXPECT_EQ(any, c.lit) << c.gmu;
  }
}

TEST(Sol, TwilightShadowedLevelsReceiveOnlyDiffuseLight) {
  auto s = make_scene();
  s->LPRTJV = true;
  sol(*s, -0.1);
  // About 32 km of shadow: level 10 (20 km) has no direct beam but some light.
  EXPECT_EQ(s->slant_paths(10, 10), 0.0);
  EXPECT_GT(s->jval[idx(Jv::o3)][10], 0.0);
  EXPECT_GT(s->jval[idx(Jv::o3)][30], s->jval[idx(Jv::o3)][10]);
}

TEST(Sol, BoxesMatchTheirLevels) {
  auto s = make_scene();
  s->temp_k[11] = s->temp_k[20] = s->temp_k[10];  // isothermal where box 3 interpolates
  s->LPRTJV = true;
  s->BOXTT.fill(25.0);  // per level: box temperature offsets play no part
  sol(*s, 0.6);
  const auto per_level = s->jval;

  s->LPRTJV = false;
  s->BOXTT.fill(0.0);
  s->BOXDO[0] = 0;    // switched off: bottom level and its temperature
  s->BOXDO[1] = -13;  // sign ignored: level 12
  s->BOXDO[2] = 90;   // above the grid: top level, but its own temperature entry
  s->temp_k[89] = s->temp_k[40];
  s->BOXDO[3] = 21;  // between levels 10 and 11 at weight 0.25
  s->box_jlev_lo[3] = 10;
  s->box_jlev_hi[3] = 11;
  s->box_jlev_wt[3] = 0.25;
  s->box_jlev_lo[4] = 0;  // an unusable triple falls back to the box's own level
  s->box_jlev_hi[4] = 0;
  s->box_jlev_wt[4] = 0.5;
  sol(*s, 0.6);
  const std::size_t same[][2] = {{0, 0}, {1, 12}, {2, 40}, {4, 9}, {24, 29}};
  for (auto [box, lev] : same)
    for (std::size_t j = 0; j < s->njval; ++j) EXPECT_EQ(s->jval[j][box], per_level[j][lev]) << box << " " << j;
  for (std::size_t j : {2, 3, 20}) {
    const double expect = per_level[j][10] + 0.25 * (per_level[j][11] - per_level[j][10]);
    EXPECT_NEAR(s->jval[j][3], expect, 1e-9 * expect) << j;
  }
}

TEST(Sol, GroundLevelAlbedoAndAerosolSwitches) {
  auto s = make_scene();
  s->LPRTJV = true;
  auto run = [&](auto&& setup) {
    auto c = s->clone();
    setup(*c);
    sol(*c, 0.7);
    return jvalues(*c, c->nlev);
  };
  const auto base = run([](ModelState&) {});
  EXPECT_EQ(run([](ModelState& c) { c.albedo = 1.7; }), run([](ModelState& c) { c.albedo = 1.0; }));
  EXPECT_EQ(run([](ModelState& c) { c.albedo = -0.3; }), run([](ModelState& c) { c.albedo = 0.0; }));
  EXPECT_EQ(run([](ModelState& c) { c.aerosol_level[5] = 1e-5; }), base);  // aerosol off in the radiation
  EXPECT_NE(run([](ModelState& c) { c.radiative_aerosol = true; }), base);
  EXPECT_EQ(run([](ModelState& c) {
              c.radiative_aerosol = true;
              for (auto& a : c.aerosol_level) a = -std::fabs(a);
            }),
            base);  // negative aerosol counts as none

  // A raised ground: levels below it get nothing.
  auto c = s->clone();
  c->LB = 4;
  sol(*c, 0.7);
  for (std::size_t j = 0; j < c->njval; ++j)
    for (std::size_t l = 0; l < 3; ++l) EXPECT_EQ(c->jval[j][l], 0.0);
  EXPECT_GT(c->jval[idx(Jv::o3)][3], 0.0);
}

TEST(Sol, JValuesOfNoAndO2ComeFromTheirBands) {
  auto s = make_scene();
  s->LPRTJV = true;
  sol(*s, 1.0);
  const std::size_t top = s->nlev - 1;
  EXPECT_GT(s->jval[idx(Jv::no)][top], 0.0);
  EXPECT_GT(s->jval[idx(Jv::o2)][top], 100.0 * s->jval[idx(Jv::o2)][10]);  // O2 absorbs its own light on the way down
  for (double& v : s->no_band_strength) v = 0.0;
  sol(*s, 1.0);
  for (std::size_t l = 0; l < s->nlev; ++l) EXPECT_EQ(s->jval[idx(Jv::no)][l], 0.0);
}

TEST(Sol, TablesBeyondTheirCapacityAreABrokenInvariant) {
  auto s = make_scene();
  auto fails = [&](auto&& setup) {
    auto c = s->clone();
    setup(*c);
    EXPECT_THROW(sol(*c, 0.5), InternalFailure);
  };
  fails([](ModelState& c) { c.nlev = 82; });
  fails([](ModelState& c) { c.BOXDO[3] = -112; });
  fails([](ModelState& c) { c.last_bin = 78; });
  fails([](ModelState& c) {
    c.sunrise_grid = false;
    c.ngrid = 3;
    c.njtime = 4;
  });
}

TEST(Sol, DayAverageWeightsTheGridsSunPositions) {
  auto s = make_scene();
  auto at = [&](double gmu) {
    s->sunrise_grid = true;
    sol(*s, gmu);
    return jvalues(*s, s->NBOX);
  };
  const auto j08 = at(0.8), j04 = at(0.4);

  // A grid of four points: noon, two sunlit, one beyond 98 degrees (skipped).
  s->sunrise_grid = false;
  s->ngrid = 7;
  s->njtime = 4;
  s->cos_sza = {0.8, 0.4, 0.8, -0.5};
  s->dt_frac = {0.0, 0.25, 0.125, 0.1, 0.125, 0.25, 0.25};  // weights 0.25, 0.5, 0.25 and 0.2
  sol(*s, 0.3);
  const auto avg = jvalues(*s, s->NBOX);
  for (std::size_t i = 0; i < avg.size(); ++i)
    EXPECT_NEAR(avg[i], 0.5 * j08[i] + 0.5 * j04[i], 1e-12 * avg[i] + 1e-300) << i;
  EXPECT_EQ(s->sol_mu0, 0.3);
  sol(*s, 0.9);  // the same for every sunlit call
  EXPECT_EQ(jvalues(*s, s->NBOX), avg);
  sol(*s, -0.2);  // but night stays night
  for (double v : jvalues(*s, s->NBOX)) EXPECT_EQ(v, 0.0);

  // A single full-weight position reproduces the instantaneous values exactly.
  s->njtime = 1;
  s->ngrid = 2;
  s->cos_sza[0] = 0.4;
  s->dt_frac[0] = 0.0;
  s->dt_frac[1] = 1.0;
  sol(*s, 0.8);
  EXPECT_EQ(jvalues(*s, s->NBOX), j04);
}

TEST(Sol, BuiltinDecksGivePhysicalRatesForTheSunOverhead) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_all(*s, fixmix));
  s->LPRTJV = true;
  sol(*s, 1.0);
  const std::size_t top = s->nlev - 1;
  const auto& j = s->jval;
  EXPECT_GT(j[8][0], 5e-3);  // NO2 at the ground
  EXPECT_LT(j[8][0], 2e-2);
  EXPECT_GT(j[3][0], 5e-6);  // O(1D) from O3 at the ground
  EXPECT_LT(j[3][0], 1e-4);
  EXPECT_GT(j[2][top], 5e-3);  // O3 above the ozone layer
  EXPECT_LT(j[2][top], 2e-2);
  for (std::size_t l = 1; l < s->nlev; ++l) EXPECT_GT(j[1][l], j[1][l - 1]) << "O2 at level " << l;
  EXPECT_GT(j[1][top], 1e-9);
  EXPECT_GT(j[0][top], 1e-6);  // NO in the Schumann-Runge bands
}

// J(ClO) comes from the continuum and the resolved bands: at 20 km under an
// overhead sun it stays below 2e-4 s-1 (a band envelope at unit yield gives 4e-4).
TEST(Sol, BuiltinDecksGiveJClOOfTheResolvedBands) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_all(*s, fixmix));
  s->LPRTJV = true;  // J-values per level
  sol(*s, 1.0);
  std::size_t l20 = 0;
  for (std::size_t l = 0; l < s->nlev; ++l)
    if (std::abs(s->z_cm[l] - 20e5) < std::abs(s->z_cm[l20] - 20e5)) l20 = l;
  ASSERT_NEAR(s->z_cm[l20], 20e5, 1.5e5);
  const double j_clo = s->jval[idx(Jv::clo)][l20];
  EXPECT_GT(j_clo, 2e-5);
  EXPECT_LT(j_clo, 2e-4);
}

// What made a J-value not finite: an atmosphere outside what the transfer
// resolves is named; within it, nothing is (the spectral deck is left).
TEST(UnresolvedAtmosphere, NamesTheScaleHeightOrTheLayer) {
  struct Case {
    const char* what;
    void (*edit)(ModelState&);
    std::optional<std::string> cause;
  };
  const Case cases[] = {
      {"the scene", [](ModelState&) {}, std::nullopt},
      {"a layer of 1 cm, a scale height of 100 km",
       [](ModelState& s) {
         s.z_cm[3] = s.z_cm[2] + 1.0;
         s.scale_height = 1e7;
       },
       std::nullopt},
      {"scale height 1e300 cm", [](ModelState& s) { s.scale_height = 1e300; },
       "the scale height of the air above the top level (fort01.x N2/O2/CO2H value 4) is 1e300 cm, outside the 1 to "
       "1e7 cm the radiative transfer resolves"},
      {"scale height 0.5 cm", [](ModelState& s) { s.scale_height = 0.5; },
       "the scale height of the air above the top level (fort01.x N2/O2/CO2H value 4) is 0.5 cm, outside the 1 to "
       "1e7 cm the radiative transfer resolves"},
      {"a layer of 1e-10 km", [](ModelState& s) { s.z_cm[3] = s.z_cm[2] + 1e-5; },
       "levels 3 and 4 of the atmosphere, at 4 and 4.000000000100001 km, are 1.0000017937272788e-10 km apart: a layer "
       "thinner than 1e-5 km is not resolved by the radiative transfer"},
      {"a layer of 1e140 km", [](ModelState& s) { s.z_cm[40] = 1e145; },
       "levels 40 and 41 of the atmosphere, at 78 and 1e140 km, are 1e140 km apart: a layer thicker than the "
       "Earth's radius (6375 km) is beyond the spherical geometry of the radiative transfer"},
  };
  for (const Case& c : cases) {
    auto s = make_scene();
    c.edit(*s);
    EXPECT_EQ(unresolved_atmosphere(*s), c.cause) << c.what;
  }
}
