// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include "support.hpp"

#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include "quarvo/kernel/solver.hpp"
#include "quarvo/runs/ctm_tracers.hpp"

using namespace quarvo;

namespace {

// Values computed independently from the correlation formulas, term by term
// in the same order, written as hexadecimal doubles so that they compare bit
// for bit.
struct WorkedCase {
  // These seed box 3's families; the latitude and air density go to ctinit.
  double n2o, noy, o3;  // mixing ratios
  int latitude;
  double air;           // cm^-3
  // Expected values in the order of kFamiliesChecked and then kSpeciesChecked: five family mixing
  // ratios followed by nine species densities.
  std::array<double, 14> expected;
};
constexpr Ll kFamiliesChecked[] = {Ll::ch4, Ll::h2o, Ll::brx, Ll::clx, Ll::ch3cl};
constexpr Sp kSpeciesChecked[] = {Sp::hcl, Sp::clo, Sp::brcl, Sp::bro, Sp::hbr, Sp::hno3, Sp::oh, Sp::o3, Sp::o};
// The latitudes run from -31 to 60, on both sides of the 31-degree limit where the Bry correlation
// switches fits.
constexpr WorkedCase kWorkedCases[] = {
    {0x1.5798ee2308c3ap-22, 0x1.12e0be826d695p-30, 0x1.0c6f7a0b5ed8dp-20, 45, 0x1.bc16d674ec800p+59, {0x1.db7110c7880c6p-20, 0x1.d0151a6043ea8p-19, 0x1.6deadf4bbb049p-39, 0x1.5fd7fe1796496p-38, 0x1.1fdbe39ba5d23p-36, 0x1.cfde000000002p+21, 0x1.86a0000000002p+16, 0x1.9000000000002p+8, 0x1.f9c8000000000p+20, 0x1.f9c8000000000p+17, 0x1.ce88340000001p+29, 0x1.3880000000000p+13, 0x1.d1a94a2000000p+39, 0x1.7d78400000000p+26}},
    {0x1.ad7f29abcaf48p-24, 0x1.01b2b29a4692bp-26, 0x1.92a737110e454p-18, 30, 0x1.0a741a4627800p+58, {0x1.0eb756f16eb00p-20, 0x1.4e676a1b2ea37p-18, 0x1.88fb8fc33202bp-36, 0x1.a3eacc47b6a12p-29, 0x1.151b440bfd8a4p-31, 0x1.9d2c245000001p+29, 0x1.5bef470000001p+24, 0x1.6448fced91688p+16, 0x1.4092ae32cb54ap+22, 0x1.4092ae32cb54ap+19, 0x1.042c9d4000000p+32, 0x1.7700000000000p+11, 0x1.a3185c5000000p+40, 0x1.5752a00000000p+27}},
    {0x1.828c0be769dc1p-25, 0x1.9c511dc3a41dfp-27, 0x1.d5c31593e5fb7p-18, -31, 0x1.6345785d8a000p+57, {0x1.a8406acadf42dp-21, 0x1.6bb2fae12e2acp-18, 0x1.846884f639330p-36, 0x1.d02b811125a7dp-29, 0x1.2e8f1b5202658p-31, 0x1.30e42ab99db23p+29, 0x1.00c023fa9fbe8p+24, 0x1.06e99dacabc52p+16, 0x1.a64da1cbd6642p+21, 0x1.a64da1cbd6642p+18, 0x1.1584ec0000000p+31, 0x1.f400000000000p+10, 0x1.45f680b000000p+40, 0x1.0b07600000000p+27}},
    {0x1.5798ee2308c3ap-26, 0x1.353cd652bb167p-26, 0x1.0c6f7a0b5ed8dp-17, 0, 0x1.6345785d8a000p+56, {0x1.4abf8e299c870p-21, 0x1.831332097ed9bp-18, 0x1.7fd9e74bd58dfp-36, 0x1.ddeca880591d4p-29, 0x1.37aa5e147f595p-31, 0x1.396a223374bc6p+28, 0x1.07ed9610624ddp+23, 0x1.0e43290689870p+15, 0x1.9fe363bc8e39cp+20, 0x1.9fe363bc8e39cp+17, 0x1.a047620000000p+30, 0x1.f400000000000p+9, 0x1.74876e8000000p+39, 0x1.312d000000000p+26}},
    {0x1.0c6f7a0b5ed8dp-22, 0x1.5798ee2308c3ap-28, 0x1.92a737110e454p-19, 10, 0x1.bc16d674ec800p+58, {0x1.8921fd138d59cp-20, 0x1.1132170a1f4e9p-18, 0x1.05c142ca50c38p-36, 0x1.641a44add5c6ep-30, 0x1.0c1b08c425fc8p-32, 0x1.244b369a00000p+29, 0x1.ec48c7c000000p+23, 0x1.f819600000000p+15, 0x1.66e2f8c7ca253p+22, 0x1.66e2f8c7ca253p+19, 0x1.2115208000000p+31, 0x1.3880000000000p+12, 0x1.5d3ef79800000p+40, 0x1.1e1a300000000p+27}},
    {0x1.58225e8249fa5p-22, 0x1.12e0be826d695p-29, 0x1.ad7f29abcaf48p-24, 60, 0x1.bc16d674ec800p+60, {0x0.0p+0, 0x1.d5c31593e5fb7p-18, 0x1.6deadf4bbb049p-39, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.f7e8000000000p+21, 0x1.f7e8000000000p+18, 0x1.ce88340000001p+31, 0x1.3880000000000p+14, 0x1.74876e8000000p+37, 0x1.312d000000000p+24}},
    {0x1.421f5f40d8376p-23, 0x1.4f8b588e368f1p-18, 0x1.4f8b588e368f1p-18, 50, 0x1.6345785d8a000p+58, {0x1.336d2cdce7312p-20, 0x1.3c0c7f257262ep-18, 0x1.8863cece7c6d2p-36, 0x1.68bc1329bac35p-29, 0x1.e81a14e52be07p-32, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.c3b102c800001p+40, 0x1.f400000000000p+11, 0x1.d1a94a2000001p+40, 0x1.7d78400000001p+27}},
};

// Puts the seeds in box 3, placed at level 12. Other boxes keep the values from create().
std::unique_ptr<ModelState> state_with(double n2o, double noy, double o3) {
  auto s = ModelState::create();
  s->fff[idx(Ll::n2o)][3] = n2o;
  s->fff[idx(Ll::noy)][3] = noy;
  s->fff[idx(Ll::o3)][3] = o3;
  s->BOXDO[3] = 12;
  return s;
}

}  // namespace

TEST(CtmTracers, WorkedCasesBitForBit) {
  for (const auto& c : kWorkedCases) {
    SCOPED_TRACE(c.n2o * 1e9);
    auto s = state_with(c.n2o, c.noy, c.o3);
    std::ostringstream diag;
    // The arguments are box, latitude, month and air density, with diagnostics going to the
    // stream.
    ctinit(*s, 3, c.latitude, 4, c.air, diag);
    std::size_t k = 0;
    // k walks the expected array across both loops.
    for (Ll f : kFamiliesChecked) EXPECT_EQ(s->fff[idx(f)][3], c.expected[k++]) << LONG_LIVED_NAMES[idx(f)];
    for (Sp sp : kSpeciesChecked) EXPECT_EQ(den_get(*s, 3, idx(sp)), c.expected[k++]) << IMPLICIT_SPECIES_NAMES[idx(sp)];
    // CO, H2 and CH3Br get fixed mixing ratios whatever the inputs.
    EXPECT_EQ(s->fff[idx(Ll::co)][3], 3e-8);
    EXPECT_EQ(s->fff[idx(Ll::h2)][3], 5e-7);
    EXPECT_EQ(s->fff[idx(Ll::ch3br)][3], 1e-11);
  }
}

TEST(CtmTracers, BryCorrelations) {
  struct Case {
    double n2o_ppbv, mid_latitudes, tropics;
  };
  // Each row gives an N2O in ppbv and both fits' results, compared bit for bit, so any reordering
  // of a formula's terms breaks the test.
  constexpr Case cases[] = {
    {0x0.0p+0, 0x1.3819d83782d45p+4, 0x1.3819d83782d45p+4},
    {0x1.4000000000000p+3, 0x1.3a9d071f685dap+4, 0x1.3a9d071f685dap+4},
    {0x1.9000000000000p+6, 0x1.456a67fea659bp+4, 0x1.456a67fea659bp+4},
    {0x1.2c00000000000p+7, 0x1.44e063133e49fp+4, 0x1.44e063133e49fp+4},
    {0x1.f400000000000p+7, 0x1.90a5db9bdc935p+3, 0x1.9c2122b129b94p+3},
    {0x1.3e00000000000p+8, 0x1.3333333333333p-1, 0x1.d3689d6871832p+0},
    {0x1.9000000000000p+8, 0x1.3333333333333p-1, 0x0.0p+0},
    {0x1.2c00000000000p+9, 0x1.3333333333333p-1, 0x0.0p+0},
    {-0x1.4000000000000p+2, 0x1.8603e482a63f4p+46, 0x1.8603e482a63f4p+46},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bry_vs_n2o_2003(c.n2o_ppbv), c.mid_latitudes) << c.n2o_ppbv;
    EXPECT_EQ(bry_vs_n2o_tropics03(c.n2o_ppbv), c.tropics) << c.n2o_ppbv;
  }
}

TEST(CtmTracers, TropicsEndAtThirtyOneDegrees) {
  // At 30 degrees on either side the tropical fit is used; 31 and -31 already use the mid-latitude
  // one.
  for (int lat : {30, -30, 31, -31}) {
    auto s = state_with(200e-9, 1e-9, 1e-6);
    std::ostringstream diag;
    ctinit(*s, 3, lat, 1, 1e18, diag);
    const double bry = std::abs(lat) < 31 ? bry_vs_n2o_tropics03(200.0) : bry_vs_n2o_2003(200.0);
    // ctinit scales the fitted Bry by 1e-12, adds 2e-12 and keeps the result at least 5e-13.
    EXPECT_EQ(s->fff[idx(Ll::brx)][3], std::fmax(bry * 1e-12 + 2e-12, 5e-13)) << lat;
  }
}

TEST(CtmTracers, NegativeClyAndBryAreReportedAndClamped) {
  // These inputs drive the derived Cly and Bry below zero.
  auto s = state_with(150e-9, 5e-6, 5e-6);
  std::ostringstream diag;
  ctinit(*s, 3, 50, 7, 4e17, diag);
  const std::string text = diag.str();
  // Each negative total is reported with box, latitude and month, with Cly first.
  EXPECT_EQ(text.rfind("  CTINIT: negative Cly at box/lat/mon=3/50/7  xxxcly=-", 0), 0u) << text;
  EXPECT_NE(text.find("\n  CTINIT: negative Bry at box/lat/mon=3/50/7  xxxbry=-"), std::string::npos) << text;
  EXPECT_EQ(text.find("e-"), std::string::npos);  // plain decimals, no exponent
  // The chlorine and bromine species are set to zero, yet ClONO2 stays positive.
  for (Sp sp : {Sp::hcl, Sp::cl, Sp::cl2, Sp::clo, Sp::hocl, Sp::oclo, Sp::cl2o2, Sp::brcl, Sp::bro, Sp::hobr})
    EXPECT_EQ(den_get(*s, 3, idx(sp)), 0.0) << IMPLICIT_SPECIES_NAMES[idx(sp)];
  EXPECT_GT(den_get(*s, 3, idx(Sp::clono2)), 0.0);
}

TEST(CtmTracers, ProfileBryReplacesTheCorrelationOnlyWhenPositive) {
  // A profile Bry of 0 falls back to the correlation, while 7e-12 replaces it.
  for (double profile : {0.0, 7e-12}) {
    auto s = state_with(200e-9, 1e-9, 1e-6);
    s->ctm_use_bry = 1;
    // Index 11 belongs to box 3, whose level 12 is one-based.
    s->ctm_bry_level[11] = profile;
    std::ostringstream diag;
    ctinit(*s, 3, 45, 1, 1e18, diag);
    const double correlation = std::fmax(bry_vs_n2o_2003(200.0) * 1e-12 + 2e-12, 5e-13);
    EXPECT_EQ(s->fff[idx(Ll::brx)][3], profile > 0.0 ? profile : correlation);
  }
}

TEST(CtmTracers, IodineOffLeavesIodineAloneAndTimeSeriesFollowSlots) {
  auto s = quarvo::testing::builtin_box(0);
  // With iodine off, a preset IO density must come through ctinit unchanged.
  s->iodine = false;
  den_set(*s, 0, idx(Sp::io), 123.0);
  s->fff[idx(Ll::n2o)][0] = 250e-9;
  s->fff[idx(Ll::noy)][0] = 10e-9;
  s->fff[idx(Ll::o3)][0] = 5e-6;
  std::ostringstream diag;
  ctinit(*s, 0, 10, 3, 1e18, diag);
  EXPECT_EQ(den_get(*s, 0, idx(Sp::io)), 123.0);
  NewtonVector x{};
  // rplace fills x for box 0, and afterwards the history and every time step of each of the nrad
  // slots must hold the same value as x.
  rplace(*s, x, 0);
  ASSERT_GT(s->nrad, 0u);
  for (std::size_t r = 0; r < s->nrad; ++r) {
    EXPECT_EQ(s->history(r, 0), x[r]);
    for (std::size_t t = 0; t < s->nstep; ++t) ASSERT_EQ(s->timeseries(r, t, 0), x[r]);
  }
  // These inputs raise no diagnostic.
  EXPECT_EQ(diag.str(), "");
}
