#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <cstring>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/rate_forms.hpp"
#include "quarvo/state.hpp"

namespace {

using namespace quarvo;
using quarvo::testing::family;
using quarvo::testing::species;

constexpr std::size_t kAlt = 3, kBox = 2;
constexpr double kM = 2e18;

double& A(ModelState& s, std::size_t n) { return s.rate_ae(0, n - 1); }
double& B(ModelState& s, std::size_t n) { return s.rate_ae(1, n - 1); }

// A box at 245 K (240 K plus a 5 K offset), 60 mb, M = 2e18, with every rate
// switch on. Every reaction gets its own coefficients, so a reaction that
// reads another's would show; the continuation pairs sit in reaction order,
// as the rate deck lays them out.
std::unique_ptr<ModelState> hand_made_state() {
  auto s = ModelState::create();
  s->alt = kAlt;
  s->box = kBox;
  s->temp_k[kAlt] = 240.0;
  s->BOXTT[kBox] = 5.0;
  s->air_cm3[kAlt] = kM;
  s->press_mb[kAlt] = 60.0;
  s->n2_frac = 0.78;
  s->o2_frac = 0.21;
  s->n_rates = 264;
  s->iodine = true;
  s->heterogeneous_chemistry = true;
  s->BOXAA[kBox] = 2.0;
  s->box_sea_salt[kBox] = 0.5;
  s->BOXRN[kBox] = 1.5;
  s->fff[family("h2o")][kBox] = 5e-6;
  s->den[species("hcl")][kBox] = 2e9;
  s->den[species("clono2")][kBox] = 1e9;
  s->den[species("hbr")][kBox] = 4e7;

  for (std::size_t n = 1; n <= kReactions; ++n) {
    A(*s, n) = 1e-12 * (1.0 + n / 1000.0);
    B(*s, n) = 100.0 + n;
  }
  for (std::size_t n : {11, 23, 24, 32, 35}) A(*s, n) = 6e-34, B(*s, n) = 2.4;
  for (std::size_t n : {62, 67, 72, 82, 118, 122, 214, 226}) A(*s, n) = 2e-30 * (1.0 + n / 1000.0), B(*s, n) = 3.0;
  A(*s, 4) = 1.8e-11, B(*s, 4) = -110.0;
  for (std::size_t n : {45, 56, 71, 75}) A(*s, n) = 5.0;  // rainout time constants, days
  A(*s, 61) = 0.0;
  A(*s, 65) = -2.0;

  std::size_t col = 0;
  auto pairs = [&](std::size_t n, std::initializer_list<std::array<double, 2>> cd) {
    s->falloff_index[n - 1] = static_cast<std::int32_t>(col);
    for (const auto& p : cd) {
      s->falloff_table(0, col) = p[0];
      s->falloff_table(1, col) = p[1];
      ++col;
    }
  };
  auto falloff = [&](std::size_t n) { pairs(n, {{2.5e-11 * (1.0 + n / 500.0), 1.5}, {-0.5108, 0.0}}); };
  pairs(4, {{3.3e-11, -55.0}});
  pairs(40, {{1.7e-33, -1000.0}});
  pairs(44, {{1.7e-33, -1000.0}, {1.4e-21, -2200.0}});
  pairs(48, {{2.4e-20, 0.0}});
  falloff(62);
  pairs(64, {{2.5e-13, -600.0}, {3.3e-33, -800.0}});
  for (std::size_t n : {67, 72, 82, 118, 122}) falloff(n);
  pairs(209, {{1e-12, -200.0}});
  falloff(214);
  falloff(226);
  return s;
}

TEST(RateForms, CoverEveryReactionExactlyOnce) {
  std::array<int, kReactions + 1> seen{};
  for (const RateFormRow& row : kRateForms)
    for (const ReactionRange& r : row.reactions) {
      ASSERT_LE(r.first, r.last);
      ASSERT_GE(r.first, 1);
      ASSERT_LE(r.last, kReactions);
      for (std::size_t n = r.first; n <= r.last; ++n) ++seen[n];
    }
  for (std::size_t n = 1; n <= kReactions; ++n) EXPECT_EQ(seen[n], 1) << "reaction " << n;
  for (const ReversePair& p : kReverseFalloff) {
    EXPECT_EQ(rate_form(p.reverse), RateForm::reverse_falloff);
    EXPECT_EQ(rate_form(p.forward), RateForm::falloff);
  }
}

struct GateCase {
  const char* name;
  std::size_t n_rates;
  bool iodine, heterogeneous;
};

// setupr writes exactly the reactions that the table gives a coefficient and
// the switches let through; every other entry keeps what it held.
TEST(Setupr, WritesExactlyTheTableEntriesTheSwitchesAllow) {
  constexpr GateCase kGates[] = {{"all on", 264, true, true},
                                 {"no bromine block", 200, true, true},
                                 {"no iodine", 264, false, true},
                                 {"no aerosol", 264, true, false}};
  const double kUntouched = std::numeric_limits<double>::quiet_NaN();
  for (const GateCase& g : kGates) {
    auto s = hand_made_state();
    s->n_rates = g.n_rates;
    s->iodine = g.iodine;
    s->heterogeneous_chemistry = g.heterogeneous;
    s->rate_coeff.fill(kUntouched);
    setupr(*s);
    for (std::size_t n = 1; n <= kReactions; ++n) {
      bool written = rate_form(n) != RateForm::none;
      switch (rate_gate(n)) {
        case RateGate::always:
        case RateGate::heterogeneous:
          break;
        case RateGate::bromine_block:
          written = written && g.n_rates > 200;
          break;
        case RateGate::iodine:
          written = written && g.iodine;
          break;
      }
      const double k = s->rate_coeff[n - 1];
      if (written) EXPECT_TRUE(std::isfinite(k)) << g.name << ": reaction " << n;
      else EXPECT_TRUE(std::isnan(k)) << g.name << ": reaction " << n << " = " << k;
    }
  }
}

struct Expected {
  std::size_t reaction;
  double k;
};

// Expected coefficients of hand_made_state(), from a /usr/bin/python3
// evaluation of each form written out in binary floating point (math.exp,
// math.log, math.log10). Rainout 61 and 65 have time constants 0 and -2:
// no rainout. 236 is one of the iodine reactions fixed at 0.
constexpr Expected kFormCases[] = {
    {4, 61341631.53721946},
    {5, 6.546962528187107e-13},
    {11, 1.951073610707652e-15},
    {13, 1277415.525467329},
    {35, 3043.674832703938},
    {38, 2.402777777777778e-11},
    {40, 7.887300302482316e-13},
    {43, 1.229461552519886e-16},
    {44, 7.814415010488034e-13},
    {45, 3.472222222222222e-06},
    {48, 6.003067761459922e-13},
    {61, 0},
    {62, 4.577587801990859e-12},
    {64, 7.078923834968614e-13},
    {65, 0},
    {73, 2.453318850361608e-24},
    {85, 2.292696399029972e-16},
    {92, 3.169626358105952e-06},
    {93, 5.282710596843254e-07},
    {123, 2.217072174342934e-24},
    {124, 1.124e-12},
    {168, 2.703703703703703e-08},
    {201, 3.515452347240199e-13},
    {209, 2.604692577926873e-12},
    {214, 5.402261884906987e-12},
    {220, 1.22e-12},
    {226, 5.466575578430818e-12},
    {235, 7.686540187146893e-11},
    {236, 0},
    {237, 3.578473043439364e-11},
    {240, 9.40156384496814e-11},
    {241, 4.733491034649916e-11},
    {260, 0.0002792578983855572},
    {261, 9.032577422647863e-09},
    {262, 2.193438170679163e-06},
    {264, 2.860945323769653e-13},
};

TEST(Setupr, EachFormOnAHandMadeState) {
  auto s = hand_made_state();
  setupr(*s);
  EXPECT_EQ(s->box_air_cm3, kM);
  for (const Expected& e : kFormCases)
    EXPECT_NEAR(s->rate_coeff[e.reaction - 1], e.k, 1e-14 * std::abs(e.k)) << "reaction " << e.reaction;
}

// The aerosol reactions of the same state (T = 245 K, pH2O = 3e-4 mb): the
// probabilities from the 50-digit decimal evaluation behind the hetprob
// reference table (test_heterogeneous.cpp), times the surface term
// 2 * sqrt(245) * 675e-8 and each reaction's factor.
constexpr Expected kAerosolCases[] = {
    {170, 1.056542119368651e-05},
    {171, 9.681712443317239e-10},
    {172, 5.993037805255039e-15},
    {173, 1.056542119368651e-08},
    {174, 5.304078814009067e-14},
    {175, 7.341472460255378e-13},
    {176, 0},
    {177, 0.0001584813179052976},
};

TEST(Setupr, AerosolReactionsFromTheBoxPartialPressures) {
  auto s = hand_made_state();
  setupr(*s);
  for (const Expected& e : kAerosolCases)
    EXPECT_NEAR(s->rate_coeff[e.reaction - 1], e.k, 1e-8 * std::abs(e.k)) << "reaction " << e.reaction;
}

TEST(Setupr, NoAirGivesNoAcidPartialPressures) {
  auto s = hand_made_state();
  s->air_cm3[kAlt] = 0.0;
  setupr(*s);
  for (std::size_t n = 170; n <= 177; ++n) EXPECT_TRUE(std::isfinite(s->rate_coeff[n - 1])) << n;
  EXPECT_EQ(s->rate_coeff[172 - 1], 0.0);  // ClONO2 + HCl needs HCl
  EXPECT_GT(s->rate_coeff[171 - 1], 0.0);  // ClONO2 + H2O does not
}

TEST(Setupr, AtThreeHundredKelvinTheTemperatureExponentsDropOut) {
  auto s = hand_made_state();
  s->temp_k[kAlt] = 295.0;  // plus the 5 K offset
  setupr(*s);
  EXPECT_EQ(s->rate_coeff[11 - 1], A(*s, 11) * kM);
  const double k62 = s->rate_coeff[62 - 1];
  B(*s, 62) = 7.0;
  s->falloff_table(1, static_cast<std::size_t>(s->falloff_index[62 - 1])) = -4.0;
  setupr(*s);
  EXPECT_EQ(s->rate_coeff[62 - 1], k62);
}

TEST(Setupr, FalloffTendsToItsLimits) {
  auto s = hand_made_state();
  s->temp_k[kAlt] = 295.0;  // L = 0
  const std::size_t col = static_cast<std::size_t>(s->falloff_index[62 - 1]);
  const double k0 = A(*s, 62), kinf = s->falloff_table(0, col);
  const double lnFc = s->falloff_table(0, col + 1);
  // The centre, k0 M = kinf: half of kinf times the broadening Fc.
  EXPECT_NEAR(fknasa(61, *s, 0.0, kinf / k0), 0.5 * kinf * std::exp(lnFc), 1e-12 * kinf);
  // Without broadening, the low- and high-pressure limits.
  s->falloff_table(0, col + 1) = 0.0;
  EXPECT_NEAR(fknasa(61, *s, 0.0, 1e6), k0 * 1e6, 1e-12 * k0 * 1e6);
  EXPECT_NEAR(fknasa(61, *s, 0.0, 1e40), kinf, 1e-12 * kinf);
}

TEST(Setupr, ReverseReactionsUseThisCallsFalloffValue) {
  auto s = hand_made_state();
  setupr(*s);
  const double before = s->rate_coeff[73 - 1];
  s->air_cm3[kAlt] = 5e16;
  setupr(*s);
  const double T = 245.0;
  for (const ReversePair& p : kReverseFalloff)
    EXPECT_EQ(s->rate_coeff[p.reverse - 1],
              s->rate_coeff[p.forward - 1] * A(*s, p.reverse) * std::exp(-B(*s, p.reverse) / T))
        << p.reverse;
  EXPECT_NE(s->rate_coeff[73 - 1], before);
}

struct FitCase {
  double p;
  double k235, k240, k262;
};

// Python evaluation of the fits as in kFormCases. A pressure below 0 counts as
// 0; 240 is constant below 20 mb (its fit is clipped to 0 at 20 mb), 262 is 0
// below 8 mb.
constexpr FitCase kFitCases[] = {
    {19.9, 8.442964133123156e-11, 3e-11, 9.320757901510104e-07},
    {20.0, 8.440873859446155e-11, 0.0, 9.371249207731995e-07},
    {7.9, 8.701893774640603e-11, 3e-11, 0.0},
    {8.0, 8.699668268480376e-11, 3e-11, 1.971371083760386e-07},
    {100.0, 7.074455760019651e-11, 1.1649998927611e-10, 2.830957557119682e-06},
    {-5.0, 8.881434065538529e-11, 3e-11, 0.0},
};

TEST(Setupr, IodinePressureFitsSwitchAtTheirBoundaries) {
  for (const FitCase& c : kFitCases) {
    auto s = hand_made_state();
    s->press_mb[kAlt] = c.p;
    setupr(*s);
    EXPECT_NEAR(s->rate_coeff[235 - 1], c.k235, 1e-14 * c.k235) << c.p;
    EXPECT_NEAR(s->rate_coeff[240 - 1], c.k240, 1e-14 * c.k240) << c.p;
    EXPECT_NEAR(s->rate_coeff[262 - 1], c.k262, 1e-14 * c.k262) << c.p;
  }
}

TEST(Setupr, HeterogeneousChemistryOffZeroesTheSurfaceReactions) {
  auto s = hand_made_state();
  s->heterogeneous_chemistry = false;
  s->rate_coeff.fill(1.0);
  setupr(*s);
  for (std::size_t n : {43, 46, 57, 85, 92, 93, 170, 171, 172, 173, 174, 175, 176, 177})
    EXPECT_EQ(s->rate_coeff[n - 1], 0.0) << n;
}

TEST(Setupr, LevelAerosolAreaReplacesTheBoxArea) {
  auto s = hand_made_state();
  s->level_aerosol_sa[kAlt] = -1.0;
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 2.0);
  EXPECT_GT(s->rate_coeff[170 - 1], 0.0);

  s->level_aerosol_sa[kAlt] = 0.0;
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 0.0);
  EXPECT_EQ(s->rate_coeff[170 - 1], 0.0);
  s->level_aerosol_sa[kAlt] = -1.0;  // the replaced area stays
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 0.0);
}

// The coefficients are kept with their inputs. After any one of them changes,
// setupr gives bit for bit what a first computation from the changed state gives.
TEST(Setupr, KeptCoefficientsFollowEveryInput) {
  struct Change {
    const char* what;
    void (*apply)(ModelState&);
  };
  static constexpr Change kChanges[] = {
      {"nothing", [](ModelState&) {}},
      {"level temperature", [](ModelState& s) { s.temp_k[kAlt] += 1.0; }},
      {"box temperature offset", [](ModelState& s) { s.BOXTT[kBox] = -3.0; }},
      {"air density", [](ModelState& s) { s.air_cm3[kAlt] *= 1.5; }},
      {"pressure", [](ModelState& s) { s.press_mb[kAlt] = 30.0; }},
      {"level",
       [](ModelState& s) {
         s.alt = kAlt + 1;
         s.temp_k[kAlt + 1] = 220.0;
         s.air_cm3[kAlt + 1] = kM;
         s.press_mb[kAlt + 1] = 60.0;
       }},
      {"box",
       [](ModelState& s) {
         s.box = kBox + 1;
         for (auto* t : {&s.BOXAA, &s.box_sea_salt, &s.BOXRN, &s.BOXTT}) (*t)[kBox + 1] = (*t)[kBox];
         s.BOXTT[kBox + 1] = 1.0;
         s.fff[family("h2o")][kBox + 1] = s.fff[family("h2o")][kBox];
         for (const char* sp : {"hcl", "clono2", "hbr"}) s.den[species(sp)][kBox + 1] = s.den[species(sp)][kBox];
       }},
      {"aerosol area", [](ModelState& s) { s.BOXAA[kBox] = 0.5; }},
      {"level aerosol area", [](ModelState& s) { s.level_aerosol_sa[kAlt] = 3.0; }},
      {"sea salt", [](ModelState& s) { s.box_sea_salt[kBox] = 0.25; }},
      {"rainout", [](ModelState& s) { s.BOXRN[kBox] = 3.0; }},
      {"N2 fraction", [](ModelState& s) { s.n2_frac = 0.7; }},
      {"O2 fraction", [](ModelState& s) { s.o2_frac = 0.2; }},
      {"water vapour", [](ModelState& s) { s.fff[family("h2o")][kBox] = 4e-6; }},
      {"HCl", [](ModelState& s) { s.den[species("hcl")][kBox] = 1e9; }},
      {"ClONO2", [](ModelState& s) { s.den[species("clono2")][kBox] = 2e9; }},
      {"HBr", [](ModelState& s) { s.den[species("hbr")][kBox] = 8e7; }},
      {"rate deck A", [](ModelState& s) { A(s, 1) *= 2.0; }},
      {"rate deck B", [](ModelState& s) { B(s, 264) += 1.0; }},
      {"falloff pair", [](ModelState& s) { s.falloff_table(1, 0) = -60.0; }},
      {"falloff index", [](ModelState& s) { s.falloff_index[209 - 1] = 0; }},
      {"bromine block off", [](ModelState& s) { s.n_rates = 200; }},
      {"iodine off", [](ModelState& s) { s.iodine = false; }},
      {"aerosol off", [](ModelState& s) { s.heterogeneous_chemistry = false; }},
      {"coefficient overwritten", [](ModelState& s) { s.rate_coeff[11 - 1] = 0.0; }},
  };
  for (const Change& c : kChanges) {
    auto s = hand_made_state();
    setupr(*s);
    c.apply(*s);
    auto fresh = s->clone();
    fresh->rate_cache = RateCoeffCache{};
    setupr(*s);
    setupr(*fresh);
    EXPECT_EQ(std::memcmp(s->rate_coeff.data(), fresh->rate_coeff.data(), sizeof(s->rate_coeff)), 0) << c.what;
    EXPECT_EQ(s->BOXAA, fresh->BOXAA) << c.what;
    EXPECT_EQ(s->box_air_cm3, fresh->box_air_cm3) << c.what;
  }
}

TEST(Setupr, IndicesOutsideTheTablesAreInternalFailures) {
  auto s = hand_made_state();
  s->alt = kLevels;
  EXPECT_THROW(setupr(*s), InternalFailure);
  s->alt = kAlt;
  s->box = kBoxes;
  EXPECT_THROW(setupr(*s), InternalFailure);
  s->box = kBox;
  for (std::int32_t bad : {-1, 49, 50}) {  // 49: its second pair would be column 50
    s->falloff_index[62 - 1] = bad;
    try {
      setupr(*s);
      ADD_FAILURE() << bad;
    } catch (const InternalFailure& e) {
      EXPECT_STREQ(e.what(), "ndarray: index out of bounds");
    }
  }
}

}  // namespace
