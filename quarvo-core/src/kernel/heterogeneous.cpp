// Reaction probabilities on liquid sulfuric-acid aerosol: a composition,
// solubility and reacto-diffusive parameterisation for cold, dry air and a
// fixed set of values elsewhere.
#include "quarvo/kernel/heterogeneous.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvo {

namespace {

// Molality fit y = a + b aw + c aw^d of one coefficient set.
struct MolalityFit {
  double a, b, c, d;
  double operator()(double aw) const noexcept { return a + b * aw + c * std::pow(aw, d); }
};

// The fits at 260 K (set A) and 190 K (set B) for one range of water activity.
struct MolalityFits {
  MolalityFit at260, at190;
};

constexpr MolalityFits kDryFits{{-1.7620073078, -34.285174607, 13.455394705, -0.1921312255},
                                {-2.1133114241, -30.490657554, 12.37208932, -0.16125516114}};
constexpr MolalityFits kMiddleFits{{-4.9005471319, -6.4261237757, 12.891938068, -0.23233847708},
                                   {-5.1727540348, -4.807306373, 11.820654354, -0.20786404244}};
constexpr MolalityFits kWetFits{{267.45509988, -90.469744201, -176.95814097, -0.36257048154},
                                {273.88132245, -93.317846778, -180.06541028, -0.38601102592}};

constexpr std::array<double, kGammas> kWarmOrWet{0.0, 0.0, 0.0, 0.0, 0.1, 0.8, 0.0, 0.0};
// Without water there is no liquid acid to dissolve or hydrolyse in: the
// solution-phase probabilities vanish (their limit as the water activity goes to 0).
constexpr std::array<double, kGammas> kNoWater{0.0, 0.0, 0.0, 1e-4, 0.1, 0.75, 0.0, 0.0};

// Correction for a particle of radius r and reacto-diffusive length l.
double sphere_correction(double r, double l) noexcept { return 1.0 / std::tanh(r / l) - l / r; }

// How the solution's viscosity is taken: from its fit, or as infinite.
enum class Viscosity : bool { fitted, glassy };

// The probabilities in cold, dry air with some water (pH2O > 0 mb); arguments as for hetprob.
std::array<double, kGammas> solution_probabilities(double T, double r, double pH2O, double pHCl, double pClONO2,
                                                   double pHBr, Viscosity viscosity) {
  const double T2 = T * T;
  const double T3 = T2 * T;
  const double sqrtT = std::sqrt(T);

  // Water activity: partial pressure over that of (supercooled) liquid water.
  // A solution droplet holds water at an activity of at most 1; in air
  // supersaturated over liquid water the composition fits below would give a
  // negative acid content and no number, so the droplet is taken as at 1.
  const double aw =
      std::min(pH2O / std::exp(18.452406985 - 3505.1578807 / T - 330918.55082 / T2 + 12725068.262 / T3), 1.0);

  // Acid composition, interpolated in temperature between the 190 K and 260 K fits.
  const MolalityFits& fits = aw < 0.05 ? kDryFits : aw < 0.85 ? kMiddleFits : kWetFits;
  const double yA = fits.at260(aw);
  const double yB = fits.at190(aw);
  const double m = yB + (yA - yB) * (T - 190.0) / 70.0;
  const double wt = 9800.0 * m / (98.0 * m + 1000.0);
  const double wt2 = wt * wt;
  const double wt3 = wt2 * wt;

  const double z1 = 0.12364 - 5.6e-7 * T2;
  const double z2 = -0.02954 + 1.814e-7 * T2;
  const double z3 = 0.002343 - 1.487e-6 * T - 1.324e-8 * T2;
  const double rho = 1.0 + z1 * m + z2 * std::pow(m, 1.5) + z3 * (m * m);
  const double molarity = rho * wt / 9.8;
  const double x = wt / (wt + (100.0 - wt) * 98.0 / 18.0);

  const double aH = std::exp(60.51 - 0.095 * wt + 0.0077 * wt2 - 1.61e-5 * wt3 - (1.76 + 2.52e-4 * wt2) * sqrtT +
                             (-805.89 + 253.05 * std::pow(wt, 0.076)) / sqrtT);
  const double T0 = 144.11 + 0.166 * wt - 0.015 * wt2 + 2.18e-4 * wt3;
  // The viscosity fit diverges at T0; a glassy solution is its limit there from above.
  const double eta = viscosity == Viscosity::glassy ? std::numeric_limits<double>::infinity()
                                                    : (169.5 + 5.18 * wt - 0.0825 * wt2 + 3.27e-3 * wt3) *
                                                          std::pow(T, -1.43) * std::exp(448.0 / (T - T0));
  const double D1 = 5e-8 * T / eta;    // ClONO2
  const double D2 = 6.4e-8 * T / eta;  // HOCl and HOBr

  const double H_HCl = (0.094 - 0.61 * x + 1.2 * (x * x)) * std::exp(-8.68 + (8515.0 - 10718.0 * std::pow(x, 0.7)) / T);
  const double m_HCl = H_HCl * pHCl;

  // ClONO2 with H2O and HCl.
  const double H1 = 1.6e-6 * std::exp(4710.0 / T) * std::exp(-(0.306 + 24.0 / T) * molarity);
  const double k_w = 1.95e10 * std::exp(-2800.0 / T) * aw + 1.22e12 * std::exp(-6200.0 / T) * aH * aw;
  // So little water that even its reaction frequency underflows: the solubilities
  // have long since underflowed too, and this is the water-free limit.
  if (k_w == 0.0) return kNoWater;
  const double k_c = 7.9e11 * aH * D1 * m_HCl;
  const double k_t = k_w + k_c;
  const double phi1 = sphere_correction(r, std::sqrt(D1 / k_t));
  const double G_w = 4.0 * H1 * 0.082 * T * std::sqrt(D1 * k_w) / (1474.0 * sqrtT);
  // An insoluble ClONO2 (G_w = 0) takes no part, however fast HCl would react.
  const double G_rxn = G_w != 0.0 ? phi1 * G_w * std::sqrt(1.0 + k_c / k_w) : 0.0;
  double G_bHCl = G_rxn * k_c / k_t;
  double G_s = 66.12 * std::exp(-1374.0 / T) * H1 * m_HCl;
  // HCl taken up faster than the particle is resupplied depletes it.
  const double F = 1.0 / (1.0 + 0.612 * (G_s + G_bHCl) * pClONO2 / std::max(pHCl, 1e-300));
  G_s *= F;
  G_bHCl *= F;
  const double S = G_rxn * k_w / k_t + G_bHCl + G_s;
  // In nearly dry air every term can underflow to 0: no uptake then, not 0/0.
  const double g_ClONO2 = S != 0.0 ? 1.0 / (1.0 + 1.0 / S) : 0.0;
  const double g1 = S != 0.0 ? g_ClONO2 * (G_s + G_bHCl) / S : 0.0;
  const double g2 = g_ClONO2 - g1;

  // HOCl with HCl, and HOBr with HBr and HCl: HOBr has ten times the HOCl
  // solubility, the HOCl diffusion coefficient and its own mean speed. Without
  // HCl both the HOCl uptake and its reaction frequency are 0, so the HOBr
  // uptake is then built from its own factors; without either acid it is 0.
  const double H2 = 1.91e-6 * std::exp(5862.4 / T) * std::exp(-(0.0776 + 59.18 / T) * molarity);
  const double k2 = 1.25e9 * aH * D2 * m_HCl;
  const double K = std::pow(10.0, 0.0747 * wt + 6.08 - 1050.0 / T);
  const double k_hbr = pHBr * 200.0 * H_HCl * K / 15.0;
  const double k_hcl = pHCl * H_HCl * K / 5.0;
  const double k3 = k_hbr + k_hcl;
  const double phi3 = k3 > 0.0 ? sphere_correction(r, std::sqrt(D2 / k3)) : 0.0;
  double g3 = 0.0;
  double G3 = 0.0;
  if (k2 > 0.0) {
    const double l2 = std::sqrt(D2 / k2);
    const double G2 = 4.0 * H2 * 0.082 * T * std::sqrt(D2 * k2) / (2009.0 * sqrtT);
    const double phi2 = r / (2.0 * l2);
    g3 = 1.0 / (1.0 + 1.0 / (phi2 * G2 * F));
    G3 = G2 * std::sqrt(k3 / k2) * (2009.0 / 1477.0) * 10.0 * phi3;
  } else if (k3 > 0.0) {
    G3 = 4.0 * (10.0 * H2) * 0.082 * T * std::sqrt(D2 * k3) / (1477.0 * sqrtT) * phi3;
  }
  const double g_HOBr = k3 > 0.0 ? 1.0 / (1.0 + 1.0 / G3) : 0.0;
  // The split between HCl and HBr; all of it on HBr when there is no HCl.
  double g7 = 0.0;
  double g8 = g_HOBr;
  if (k_hcl > 0.0) {
    const double q = k_hbr / std::max(k_hcl, 1e-300);
    g7 = g_HOBr / (1.0 + q);
    g8 = g_HOBr * q / (1.0 + q);
  }

  return {g1, g2, g3, 1e-4, 0.1, 0.75, g7, g8};
}

}  // namespace

std::array<double, kGammas> hetprob(double p, double T, double r, double pH2O, double pHCl, double pClONO2,
                                    double pHBr) {
  if (T >= 250.0 || pH2O / p > 2e-5) return kWarmOrWet;
  if (pH2O <= 0.0) return kNoWater;
  const auto g = solution_probabilities(T, r, pH2O, pHCl, pClONO2, pHBr, Viscosity::fitted);
  if (std::ranges::all_of(g, [](double v) { return std::isfinite(v); })) return g;
  // Very concentrated acid in nearly dry air can be colder than the viscosity
  // fit's T0, where the fit falls towards 0; up to about 1.3 K below T0 the
  // diffusion coefficients then grow so large that the uptake terms overflow
  // (inf x 0, inf - inf). Where that leaves no number, the solution is taken
  // as glassy: nothing diffuses into it, only the surface reaction of ClONO2
  // with HCl is left.
  return solution_probabilities(T, r, pH2O, pHCl, pClONO2, pHBr, Viscosity::glassy);
}

}  // namespace quarvo
