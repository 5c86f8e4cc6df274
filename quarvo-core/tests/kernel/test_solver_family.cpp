// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

// Species indices under the short names the cases use.
enum : std::size_t {
  NO = idx(Sp::no),
  NO2 = idx(Sp::no2),
  NO3 = idx(Sp::no3),
  N2O5 = idx(Sp::n2o5),
  HNO3 = idx(Sp::hno3),
  O3 = idx(Sp::o3),
  BRO = idx(Sp::bro),
  BR = idx(Sp::br),
  HBR = idx(Sp::hbr),
  HNO2 = idx(Sp::hno2),
  HCL = idx(Sp::hcl),
  CL = idx(Sp::cl),
  CL2 = idx(Sp::cl2),
  CLO = idx(Sp::clo),
  CLONO2 = idx(Sp::clono2),
  HNO4 = idx(Sp::hno4),
  HOCL = idx(Sp::hocl),
  BRONO2 = idx(Sp::brono2),
  HOBR = idx(Sp::hobr),
  OCLO = idx(Sp::oclo),
  CL2O2 = idx(Sp::cl2o2),
  BRCL = idx(Sp::brcl),
  I = idx(Sp::i),
  IO = idx(Sp::io),
  I2 = idx(Sp::i2),
};

// Every species in the slot of its own index + 1; level 0 with M = 1.
std::unique_ptr<ModelState> family_state() {
  auto s = ModelState::create();
  for (std::size_t k = 0; k < kSpecies; ++k) s->species_slot[k] = k + 1;
  s->nsp = 40;
  s->nrad = 40;
  s->air_cm3[0] = 1.0;
  s->bromine = true;
  return s;
}

void set_targets(ModelState& s, double noy, double clx, double brx) {
  s.fff[2][0] = noy;
  s.fff[5][0] = clx;
  s.fff[15][0] = brx;
}

double noy_total(const NewtonVector& x) {
  return x[NO] + x[NO2] + x[NO3] + 2 * x[N2O5] + x[HNO3] + x[HNO2] + x[HNO4] + x[CLONO2] + x[BRONO2];
}
double cly_total(const NewtonVector& x) {
  return x[HCL] + x[CL] + x[CLO] + x[HOCL] + x[OCLO] + 2 * x[CL2] + 2 * x[CL2O2] + x[CLONO2] + x[BRCL];
}
double bry_total(const NewtonVector& x) { return x[BRO] + x[BR] + x[HBR] + x[HOBR] + x[BRONO2] + x[BRCL]; }

NewtonVector unit_members() {
  NewtonVector x{};
  x[NO] = x[HCL] = x[CLONO2] = x[BRO] = x[BRONO2] = 1.0;
  return x;
}

}  // namespace

TEST(Fixrat, TotalsAlreadyRightLeaveTheVectorAlone) {
  auto s = family_state();
  set_targets(*s, 3, 2, 2);
  auto x = unit_members();
  const auto before = x;
  fixrat(x, *s, 0);
  for (std::size_t i = 0; i < kSpecies; ++i) EXPECT_NEAR(x[i], before[i], 1e-12) << i;
}

TEST(Fixrat, CubicWithRootSqrt3) {
  auto s = family_state();
  set_targets(*s, 3, 2, 0.6);
  auto x = unit_members();
  x[BRCL] = 0.5;
  fixrat(x, *s, 0);
  EXPECT_DOUBLE_EQ(x[BRCL], 0.3);
  EXPECT_NEAR(x[NO], std::sqrt(3.0), 1e-7);
  EXPECT_NEAR(x[HCL], 0.6222432, 1e-7);
  EXPECT_NEAR(x[CLONO2], 1.0777568, 1e-7);
  EXPECT_NEAR(x[BRO], 0.1098076, 1e-7);
  EXPECT_NEAR(x[BRONO2], 0.1901924, 1e-7);
  EXPECT_NEAR(noy_total(x), 3.0, 1e-9);
  EXPECT_NEAR(cly_total(x), 2.0, 1e-9);
  EXPECT_NEAR(bry_total(x), 0.6, 1e-9);
}

TEST(Fixrat, NothingToScaleOrNoRoot) {
  struct Case { const char* what; std::size_t zeroed; double noy; };
  const Case cases[] = {{"no ClONO2", CLONO2, 5}, {"no BrONO2", BRONO2, 5}, {"no NOy members", NO, 5},
                        {"noy of 0", kSpecies, 0}};
  for (const auto& c : cases) {
    auto s = family_state();
    set_targets(*s, c.noy, 4, 0.2);
    auto x = unit_members();
    x[BRCL] = 0.5;
    if (c.zeroed < kSpecies) x[c.zeroed] = 0.0;
    auto expected = x;
    expected[BRCL] = 0.1;  // the BrCl clamp still applies
    fixrat(x, *s, 0);
    for (std::size_t i = 0; i < kSpecies; ++i) EXPECT_DOUBLE_EQ(x[i], expected[i]) << c.what << " entry " << i;
  }
}

TEST(Fixrat, ZeroQuadraticCoefficientStillFindsTheRoot) {
  // NOY = 4, CLY' = BRY' = 1, N = C = B = c = b = 1: a2 = (1 + 1 - 4) + 1 + 1 = 0.
  auto s = family_state();
  set_targets(*s, 4, 1, 1);
  auto x = unit_members();
  fixrat(x, *s, 0);
  EXPECT_NEAR(noy_total(x), 4.0, 1e-9);
  EXPECT_NEAR(cly_total(x), 1.0, 1e-9);
  EXPECT_NEAR(bry_total(x), 1.0, 1e-9);
}

TEST(Fixrat, RootAndFactorsToTheBit) {
  // The order of the sums and products of the cubic and of its Chebyshev step
  // shows in the last bits of the rescaled members for targets such as these.
  struct Case { double noy, clx, brx, no, hcl, clono2, bro, brono2, brcl; };
  const Case cases[] = {
      {7.7, 0.003, 12.626, 0x1.b4e5090fdcc43p-2, 0x1.ac9ae7baae0c6p-11, 0x1.f02b515622d2ep-13, 0x1.6ee3884c3ce8bp+2,
       0x1.423a57b172f55p+2, 0x1.89374bc6a7efap-10},
      {25.274, 0.166, 0.052, 0x1.01d1b24ba0398p+2, 0x1.0c16269fde6d7p-5, 0x1.6e48402cf5a33p-4, 0x1.6260e8582d7e8p-9,
       0x1.6f563b906e19dp-6, 0x1.a9fbe76c8b439p-6},
      {0.152, 13.557, 3.609, 0x1.1c6514cc2d429p-7, 0x1.1594e7295de02p+3, 0x1.a25936da885c6p-5, 0x1.4ebc6cfdef9a4p+1,
       0x1.7ebdf48664c71p-5, 0x1.999999999999ap-4},
      {0.022, 0.363, 4.869, 0x1.a32f05a48b339p-10, 0x1.5c46e7c13230bp-3, 0x1.82d58dec8cb5ep-13, 0x1.cbed6f3da957bp+1,
       0x1.8390e523f4344p-7, 0x1.999999999999ap-4},
  };
  for (const auto& c : cases) {
    auto s = family_state();
    set_targets(*s, c.noy, c.clx, c.brx);
    NewtonVector x{};
    x[NO] = 1.3;
    x[NO2] = 2.9;
    x[N2O5] = 0.11;
    x[HNO3] = 3.7;
    x[HCL] = 1.1;
    x[CLO] = 0.53;
    x[HOCL] = 0.07;
    x[CLONO2] = 0.97;
    x[BRO] = 0.71;
    x[BR] = 0.23;
    x[BRONO2] = 1.9;
    x[BRCL] = 0.1;
    fixrat(x, *s, 0);
    EXPECT_EQ(x[NO], c.no) << c.noy;
    EXPECT_EQ(x[HCL], c.hcl) << c.noy;
    EXPECT_EQ(x[CLONO2], c.clono2) << c.noy;
    EXPECT_EQ(x[BRO], c.bro) << c.noy;
    EXPECT_EQ(x[BRONO2], c.brono2) << c.noy;
    EXPECT_EQ(x[BRCL], c.brcl) << c.noy;
  }
}

// Near the top of the model the nitrates are a few molecules per cm^3 or
// less, and the cubic's coefficients (of order 1 / (ClONO2 BrONO2)) too large
// to bracket its root: the families are held all the same. The first case is
// a box at 79 km whose members were balanced against the air density before
// its last factor of 1.049.
TEST(Fixrat, NitratesTooSmallForTheCubicStillHoldEveryFamily) {
  struct Case { double clono2, brono2; };
  const Case cases[] = {{4.1654e-11, 6.9968e-16}, {1e-3, 1e-25}, {1e-25, 1e-3}, {1e-20, 1e-20}};
  for (const auto& c : cases) {
    auto s = family_state();
    const double noy = 1.6407e6, cly = 1.30345e6, bry = 7676.15;
    set_targets(*s, noy, cly, bry);
    NewtonVector x{};
    x[NO] = 1.56406e6 / 1.049;
    x[HCL] = 1.24256e6 / 1.049;
    x[BRO] = 7317.59 / 1.049;
    x[CLONO2] = c.clono2;
    x[BRONO2] = c.brono2;
    fixrat(x, *s, 0);
    EXPECT_NEAR(noy_total(x) / noy, 1.0, 1e-12) << c.clono2 << " " << c.brono2;
    EXPECT_NEAR(cly_total(x) / cly, 1.0, 1e-12) << c.clono2 << " " << c.brono2;
    EXPECT_NEAR(bry_total(x) / bry, 1.0, 1e-12) << c.clono2 << " " << c.brono2;
    EXPECT_GT(x[CLONO2], 0.0);
    EXPECT_GT(x[BRONO2], 0.0);
  }
}

// Without bromine chemistry nothing restores the bromine species' partition:
// one factor holds Bry and keeps it, and NOy and Cly are held around the
// BrONO2 it leaves.
TEST(Fixrat, WithoutBromineTheBromineSpeciesKeepTheirPartition) {
  auto s = family_state();
  s->bromine = false;
  set_targets(*s, 3, 2, 0.6);
  auto x = unit_members();
  x[BR] = 0.25;
  x[HOBR] = 0.5;
  fixrat(x, *s, 0);
  const double f = 0.6 / 2.75;
  for (std::size_t k : {BRO, BRONO2}) EXPECT_DOUBLE_EQ(x[k], f) << k;
  EXPECT_DOUBLE_EQ(x[BR], 0.25 * f);
  EXPECT_DOUBLE_EQ(x[HOBR], 0.5 * f);
  EXPECT_NEAR(noy_total(x), 3.0, 1e-12);
  EXPECT_NEAR(cly_total(x), 2.0, 1e-12);
  EXPECT_NEAR(bry_total(x), 0.6, 1e-12);
  // A vector that holds its families stays where it is.
  const auto held = x;
  fixrat(x, *s, 0);
  for (std::size_t i = 0; i < kSpecies; ++i) EXPECT_NEAR(x[i], held[i], 1e-15 * (1 + held[i])) << i;
}

// A Bry partition whose BrONO2 alone exceeds the NOy total (a NOy of a few
// ppt beside a Bry of 20 ppt) leaves NOy no room: the BrONO2 moves to the
// other Bry members as with bromine on, and every total is held. Once held,
// the partition is kept.
TEST(Fixrat, WithoutBromineABrono2BeyondTheNoyTotalMovesToTheOtherBryMembers) {
  auto s = family_state();
  set_targets(*s, 0.05, 2, 0.6);
  auto x = unit_members();
  x[HOBR] = 0.5;
  auto with_bromine = x;
  fixrat(with_bromine, *s, 0);
  s->bromine = false;
  fixrat(x, *s, 0);
  for (std::size_t i = 0; i < kSpecies; ++i) EXPECT_EQ(x[i], with_bromine[i]) << i;
  EXPECT_LT(x[BRONO2], 0.05);
  EXPECT_NEAR(noy_total(x), 0.05, 1e-12);
  EXPECT_NEAR(cly_total(x), 2.0, 1e-12);
  EXPECT_NEAR(bry_total(x), 0.6, 1e-12);
  const auto held = x;
  fixrat(x, *s, 0);
  for (std::size_t i = 0; i < kSpecies; ++i) EXPECT_NEAR(x[i], held[i], 1e-12 * (1 + held[i])) << i;
}

TEST(Fixrat, RandomPositiveStatesReachEveryTotal) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> log_u(-4.0, 2.0);
  auto s = family_state();
  s->air_cm3[3] = 3.1e17;
  s->alt = 3;
  s->iodine = true;
  for (int trial = 0; trial < 200; ++trial) {
    NewtonVector x{};
    for (auto& v : x) v = std::pow(10.0, log_u(rng)) * 1e7;
    const double noy = 1e-8 * std::pow(10.0, log_u(rng) / 4), clx = 3e-9 * std::pow(10.0, log_u(rng) / 4);
    const double brx = 2e-11 * std::pow(10.0, log_u(rng) / 4), iodx = 1e-13;
    set_targets(*s, noy, clx, brx);
    s->fff[18][0] = iodx;
    fixrat(x, *s, 0);
    const double m = s->air_cm3[3];
    EXPECT_NEAR(noy_total(x) / (noy * m), 1.0, 1e-8) << trial;
    EXPECT_NEAR(cly_total(x) / (clx * m), 1.0, 1e-8) << trial;
    EXPECT_NEAR(bry_total(x) / (brx * m), 1.0, 1e-8) << trial;
    double iy = 0;
    for (std::size_t k = 30; k < 40; ++k) iy += (k >= 36 ? 2 : 1) * x[k];
    EXPECT_NEAR(iy / (iodx * m), 1.0, 1e-12) << trial;
  }
}

TEST(Fixrat, IodineScaling) {
  auto s = family_state();
  s->iodine = true;
  s->fff[18][0] = 10.0;
  NewtonVector x{};
  x[I] = 1;
  x[IO] = 2;
  x[I2] = 1;
  fixrat(x, *s, 0);  // NOy members are zero: only the iodine scaling applies
  EXPECT_DOUBLE_EQ(x[I], 2.0);
  EXPECT_DOUBLE_EQ(x[IO], 4.0);
  EXPECT_DOUBLE_EQ(x[I2], 2.0);
  s->fff[18][0] = 0.0;
  fixrat(x, *s, 0);
  EXPECT_EQ(x[I] + x[IO] + x[I2], 0.0);
}

TEST(Fixrat, MissingSlotIsAnInternalFailure) {
  auto s = family_state();
  s->species_slot[HNO4] = 0;
  NewtonVector x = unit_members();
  EXPECT_THROW(fixrat(x, *s, 0), InternalFailure);
}

TEST(Placement, RoundTripAndIodineGate) {
  auto s = family_state();
  s->species_slot[5] = 0;  // species 5 has no slot
  for (std::size_t k = 0; k < kSpecies; ++k) s->den[k][3] = 1e6 * static_cast<double>(k + 1);
  NewtonVector x;
  rplace(*s, x, 3);
  EXPECT_EQ(x[4], 5e6);
  EXPECT_EQ(x[5], 1e-36);   // slot 6 is filled by no species
  EXPECT_EQ(x[30], 1e-36);  // iodine off: its slots stay empty
  splace(*s, x, 3);
  EXPECT_EQ(s->den[4][3], 5e6);
  EXPECT_EQ(s->den[5][3], 0.0);   // no slot: set to 0
  EXPECT_EQ(s->den[30][3], 31e6); // iodine off: left as it was
  EXPECT_THROW(rplace(*s, x, 25), InternalFailure);
}

TEST(Placement, FixmixSetsTheOzoneMixingRatio) {
  auto s = family_state();
  s->box = 2;
  s->alt = 1;
  s->air_cm3[1] = 2e17;
  s->den[O3][2] = 1e12;
  fixmix(*s);
  EXPECT_DOUBLE_EQ(s->fff[0][2], 5e-6);
}
