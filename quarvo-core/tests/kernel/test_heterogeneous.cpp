// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cctype>
#include <cstddef>
#include <string>

#include "quarvo/kernel/heterogeneous.hpp"

namespace {

using quarvo::hetprob;

constexpr double kRadius = 1e-5;

struct HetCase {
  const char* name;
  double p, T, pH2O, pHCl, pClONO2, pHBr;
  std::array<double, 8> gamma;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const HetCase& c, std::ostream* os) { *os << c.name; }

// Reference probabilities from an independent evaluation of the same
// parameterisation in Python's decimal module at 50 significant digits
// (/usr/bin/python3, every exp, log, power and square root in decimal, tanh
// from exp), printed to 16 digits. Mixing ratios: HCl 1 ppb, ClONO2 0.5 ppb,
// HBr 20 ppt, as partial pressures mr * p / 1013 atm. The water activity
// boundaries are hit exactly at 200 K, where the saturation pressure is
// 0.00316465049928397 mb: pH2O = 0.0001582325249641985 gives a_w = 0.05 and
// 0.0026899529243913744 gives a_w = 0.85 in binary arithmetic;
// take the next double below (the "below" rows). In those four rows the coefficient set was the
// one the binary a_w selects. The regime test (T >= 250, pH2O / p > 2e-5) was
// made in binary arithmetic, as the model makes it.
constexpr HetCase kCases[] = {
    {"190K mid", 50.0, 190.0, 0.00025, 4.93583415597236e-11, 2.46791707798618e-11, 9.871668311944718e-13,
     {0.6977321167163992, 0.01000840968698075, 0.1805913346386606, 0.0001, 0.1, 0.75, 0.4141758359849833, 0.5522344479799777}},
    {"190K wet", 100.0, 190.0, 0.0006000000000000001, 9.871668311944719e-11, 4.93583415597236e-11, 1.974333662388944e-12,
     {0.7521629420969076, 0.01766924612791614, 0.004569136188536832, 0.0001, 0.1, 0.75, 0.4283877420934266, 0.5711836561245688}},
    {"200K mid", 50.0, 200.0, 0.00025, 4.93583415597236e-11, 2.46791707798618e-11, 9.871668311944718e-13,
     {0.0005393298974468702, 0.002913183699611696, 0.001002087062968231, 0.0001, 0.1, 0.75, 0.007522159221012009, 0.01002954562801601}},
    {"215K dry", 30.0, 215.0, 0.00011999999999999999, 2.961500493583416e-11, 1.480750246791708e-11, 5.923000987166831e-13,
     {4.979056192514596e-08, 6.956788956767311e-05, 1.232284796940582e-07, 0.0001, 0.1, 0.75, 1.512228913316074e-06, 2.016305217754765e-06}},
    {"230K dry", 100.0, 230.0, 0.0005, 9.871668311944719e-11, 4.93583415597236e-11, 1.974333662388944e-12,
     {2.757143906110056e-08, 6.236375317389245e-05, 5.20095746995996e-08, 0.0001, 0.1, 0.75, 3.807439714397537e-07, 5.076586285863382e-07}},
    {"249.9 K", 50.0, 249.9, 0.00025, 4.93583415597236e-11, 2.46791707798618e-11, 9.871668311944718e-13,
     {7.422029765734758e-12, 4.120993573380946e-06, 1.690346926948885e-11, 0.0001, 0.1, 0.75, 4.366161920667689e-10, 5.821549227556917e-10}},
    {"h2o over p at 2e-5", 100.0, 200.0, 0.002, 9.871668311944719e-11, 4.93583415597236e-11, 1.974333662388944e-12,
     {0.7457368907061568, 0.01717015526030965, 0.130488307125633, 0.0001, 0.1, 0.75, 0.4197219451516604, 0.5596292602022137}},
    {"aw at 0.05", 200.0, 200.0, 0.0001582325249641985, 1.974333662388944e-10, 9.871668311944719e-11, 3.948667324777887e-12,
     {0.0004018895601251617, 0.001269389233558003, 0.0009141780246434627, 0.0001, 0.1, 0.75, 0.008743992349807482, 0.01165865646640997}},
    {"aw below 0.05", 200.0, 200.0, 0.00015823252496419848, 1.974333662388944e-10, 9.871668311944719e-11, 3.948667324777887e-12,
     {0.0004662033765146523, 0.001318188778257997, 0.001039976950809993, 0.0001, 0.1, 0.75, 0.009682082724687281, 0.01290944363291637}},
    {"aw at 0.85", 200.0, 200.0, 0.0026899529243913744, 1.974333662388944e-10, 9.871668311944719e-11, 3.948667324777887e-12,
     {0.7520890717991862, 0.01765713072142418, 0.02739198182876742, 0.0001, 0.1, 0.75, 0.4276564416168337, 0.5702085888224449}},
    {"aw below 0.85", 200.0, 200.0, 0.002689952924391374, 1.974333662388944e-10, 9.871668311944719e-11, 3.948667324777887e-12,
     {0.7520408076118418, 0.01768491374833018, 0.03082462275859247, 0.0001, 0.1, 0.75, 0.4275507170713294, 0.5700676227617724}},
    {"no HCl", 50.0, 200.0, 0.00025, 0, 2.46791707798618e-11, 9.871668311944718e-13,
     {0, 0.003034832976310656, 0, 0.0001, 0.1, 0.75, 0, 0.01010816296427977}},
    {"no HCl no HBr", 50.0, 200.0, 0.00025, 0, 2.46791707798618e-11, 0,
     {0, 0.003034832976310656, 0, 0.0001, 0.1, 0.75, 0, 0}},
};

class HetprobReference : public ::testing::TestWithParam<HetCase> {};

TEST_P(HetprobReference, MatchesIndependentEvaluation) {
  const HetCase& c = GetParam();
  const auto g = hetprob(c.p, c.T, kRadius, c.pH2O, c.pHCl, c.pClONO2, c.pHBr);
  for (std::size_t i = 0; i < 8; ++i) {
    // 1e-8: the reacto-diffusive correction 1/tanh(x) - 1/x loses digits to
    // cancellation near 250 K, where x is small.
    if (c.gamma[i] == 0.0)
      EXPECT_EQ(g[i], 0.0) << "gamma" << i + 1;
    else
      EXPECT_NEAR(g[i], c.gamma[i], 1e-8 * c.gamma[i]) << "gamma" << i + 1;
  }
}

std::string CaseName(const ::testing::TestParamInfo<HetCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, HetprobReference, ::testing::ValuesIn(kCases), CaseName);

// Nearly dry air, a little colder than the T0 of the acid's viscosity fit
// (0.08 to 0.92 K below it), where the fit's diffusion coefficients grow
// without bound and overflow the uptake terms (the viscosity underflows to 0
// at 176 K). The solution is glassy there: the references are evaluated as
// above with an infinite viscosity, which leaves the surface reaction of
// ClONO2 with HCl alone. Mixing ratios as above.
constexpr HetCase kColderThanViscosityFit[] = {
    {"0.013 mb 181.43 K", 0.01333521, 181.43, 7.734421799999999e-09, 1.3164076999012834e-14, 6.582038499506417e-15, 2.632815399802566e-16,
     {2.705345071901488e-14, 0, 0, 0.0001, 0.1, 0.75, 0, 0}},
    {"0.013 mb 176 K", 0.01333521, 176.0, 7.734421799999999e-09, 1.3164076999012834e-14, 6.582038499506417e-15, 2.632815399802566e-16,
     {1.674070965140425e-12, 0, 0, 0.0001, 0.1, 0.75, 0, 0}},
    {"1 mb 208 K", 1.0, 208.0, 3e-09, 9.87166831194472e-13, 4.93583415597236e-13, 1.9743336623889436e-14,
     {1.702618544422805e-33, 0, 0, 0.0001, 0.1, 0.75, 0, 0}},
    {"50 mb 203.1 K", 50.0, 203.1, 5e-09, 4.93583415597236e-11, 2.46791707798618e-11, 9.871668311944718e-13,
     {9.291491144291153e-23, 0, 0, 0.0001, 0.1, 0.75, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(ColderThanViscosityFit, HetprobReference, ::testing::ValuesIn(kColderThanViscosityFit),
                         CaseName);

constexpr std::array<double, 8> kWarmOrWet{0.0, 0.0, 0.0, 0.0, 0.1, 0.8, 0.0, 0.0};
constexpr std::array<double, 8> kNoWater{0.0, 0.0, 0.0, 1e-4, 0.1, 0.75, 0.0, 0.0};

TEST(Hetprob, WarmOrWetAirGivesTheFixedSet) {
  const double hcl = 5e-11, clono2 = 2.5e-11, hbr = 1e-12;
  EXPECT_EQ(hetprob(50.0, 250.0, kRadius, 2.5e-4, hcl, clono2, hbr), kWarmOrWet);
  EXPECT_EQ(hetprob(50.0, 280.0, kRadius, 2.5e-4, hcl, clono2, hbr), kWarmOrWet);
  // pH2O / p just above 2e-5 is wet; exactly 2e-5 is a reference row above.
  EXPECT_EQ(hetprob(100.0, 200.0, kRadius, std::nextafter(2e-3, 1.0), hcl, clono2, hbr), kWarmOrWet);
  EXPECT_NE(hetprob(50.0, 249.9, kRadius, 2.5e-4, hcl, clono2, hbr), kWarmOrWet);
}

TEST(Hetprob, ProbabilitiesSplitTheTotals) {
  // gamma1 + gamma2 is the ClONO2 total (< 1); gamma7 + gamma8 the HOBr total.
  for (const HetCase& c : kCases) {
    if (c.pH2O / c.p > 2e-5) continue;
    const auto g = hetprob(c.p, c.T, kRadius, c.pH2O, c.pHCl, c.pClONO2, c.pHBr);
    EXPECT_LT(g[0] + g[1], 1.0) << c.name;
    EXPECT_NEAR(g[0] + g[1], c.gamma[0] + c.gamma[1], 1e-8 * (c.gamma[0] + c.gamma[1])) << c.name;
    EXPECT_NEAR(g[6] + g[7], c.gamma[6] + c.gamma[7], 1e-8 * (c.gamma[6] + c.gamma[7])) << c.name;
  }
}

TEST(Hetprob, NoHclIsTheLimitOfVanishingHcl) {
  // Without HCl the HOBr uptake is built from its own factors; it must agree
  // with the factorised form just above 0, with all of it on HBr.
  const double p = 50.0, T = 200.0, w = 2.5e-4, clono2 = 2.5e-11, hbr = 1e-12;
  const auto none = hetprob(p, T, kRadius, w, 0.0, clono2, hbr);
  const auto trace = hetprob(p, T, kRadius, w, 1e-60, clono2, hbr);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(std::isfinite(none[i])) << "gamma" << i + 1;
    EXPECT_NEAR(none[i], trace[i], 1e-12 * std::abs(trace[i]) + 1e-40) << "gamma" << i + 1;
  }
  EXPECT_EQ(none[0], 0.0);
  EXPECT_EQ(none[2], 0.0);
  EXPECT_EQ(none[6], 0.0);
  EXPECT_GT(none[7], 0.0);
}

TEST(Hetprob, AirSupersaturatedOverWaterIsTakenAtWaterActivityOne) {
  // At 183 K and 50 mb a few ppm of water exceed the saturation pressure over
  // liquid water; the droplet is then as at a water activity of exactly 1
  // (pH2O equal to the saturation pressure), not a negative acid content.
  const double p = 50.0, T = 183.0, hcl = 5e-11, clono2 = 2.5e-11, hbr = 1e-12;
  const double T2 = T * T;
  const double saturation = std::exp(18.452406985 - 3505.1578807 / T - 330918.55082 / T2 + 12725068.262 / (T2 * T));
  const auto at_one = hetprob(p, T, kRadius, saturation, hcl, clono2, hbr);
  for (double factor : {1.5, 2.0, 4.0}) {
    ASSERT_LE(factor * saturation / p, 2e-5);  // still the cold, dry regime
    const auto g = hetprob(p, T, kRadius, factor * saturation, hcl, clono2, hbr);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_TRUE(g[i] >= 0.0 && g[i] <= 1.0) << factor << " gamma" << i + 1 << " = " << g[i];
      EXPECT_EQ(g[i], at_one[i]) << factor << " gamma" << i + 1;
    }
  }
}

TEST(Hetprob, NoWaterGivesTheWaterFreeLimit) {
  // Cold air without water, or with so little that every solution term
  // underflows, gives finite probabilities: no solution-phase uptake.
  const double hcl = 5e-11, clono2 = 2.5e-11, hbr = 1e-12;
  EXPECT_EQ(hetprob(50.0, 200.0, kRadius, 0.0, hcl, clono2, hbr), kNoWater);
  EXPECT_EQ(hetprob(0.0, 200.0, kRadius, 0.0, hcl, clono2, hbr), kNoWater);
  for (double w : {1e-16, 1e-40, 1e-300, 5e-324}) {
    const auto g = hetprob(50.0, 200.0, kRadius, w, hcl, clono2, hbr);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_TRUE(std::isfinite(g[i])) << "pH2O " << w << " gamma" << i + 1;
      EXPECT_NEAR(g[i], kNoWater[i], 1e-300) << "pH2O " << w << " gamma" << i + 1;
    }
  }
}

}  // namespace
