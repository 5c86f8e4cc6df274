/*
 * Tests how a day of year and a latitude map to a CTM path number and back, and how
 * prepare_ctm_path builds a column from the built-in climatologies. ctm_path_index packs a
 * latitude band (1 to 71, 2.5 degrees apart from -87.5) and a half-month (0 to 23) as band + 71 ×
 * half-month. decode_ctm_path recovers them, together with the two months and the climatology
 * latitude index and weight used for interpolation. prepare_ctm_path fills the temperature,
 * pressure, air, ozone and trace-gas profiles, and set_ctm_box_mixing_ratios turns a level of them
 * into a box's mixing ratios.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <limits>

#include "quarvo/decks/reader.hpp"
#include "quarvo/runs/ctm_decks.hpp"
#include "quarvo/runs/ctm_path.hpp"

using namespace quarvo;

namespace {

std::unique_ptr<ModelState> builtin_with_climatologies() {
  auto s = ModelState::create();
  EXPECT_TRUE(FortranReader::embedded().read_all(*s, fixmix));
  EXPECT_TRUE(load_ctm_climatologies(*s, true));
  return s;
}

}  // namespace

TEST(CtmPath, PathIndex) {
  struct Case {
    std::int32_t day;
    double lat;
    std::int32_t path;
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Neighbouring cases pin the band edges: -86 falls in band 1 and -85 in band 2, 87.4 in band 70
  // and 87.5 in band 71. Out-of-range inputs clamp (day -500 at latitude 200 gives band 71 of
  // half-month 0), and a NaN latitude lands in band 1.
  constexpr Case cases[] = {
      {1, -90.0, 1},     {75, 60.0, 415},  {366, 90.0, 1704},   {24, 0.0, 107},  {365, 0.0, 36 + 71 * 23},
      {75, -86.0, 356},  {75, -85.0, 357}, {75, 87.4, 425},     {75, 87.5, 426}, {75, 41.4, 407},
      {-500, 200.0, 71}, {75, nan, 356},   {16, -1.0, 35 + 71},
  };
  for (const auto& c : cases) EXPECT_EQ(ctm_path_index(c.day, c.lat), c.path) << c.day << " " << c.lat;
}

TEST(CtmPath, Decoding) {
  struct Case {
    std::int32_t path;
    std::int32_t band;
    double band_lat;
    std::int32_t half_month, month;
    std::size_t m1, m2, lat_index;
    double weight;
  };
  // Half-month 5 interpolates between months 2 and 3, with lat_index 14 at weight 0.5. Half-months
  // 0 and 23 pair month 11 with month 0 across the year's end. The end bands take weights of -0.25
  // and 1.25, which reach past the outermost climatology latitudes.
  constexpr Case cases[] = {
      {415, 60, 60.0, 5, 2, 2, 3, 14, 0.5},      {1, 1, -87.5, 0, 0, 11, 0, 0, -0.25},
      {1704, 71, 87.5, 23, 11, 11, 0, 16, 1.25}, {72, 1, -87.5, 1, 0, 0, 1, 0, -0.25},
      {143, 1, -87.5, 2, 1, 0, 1, 0, -0.25},     {407, 52, 40.0, 5, 2, 2, 3, 12, 0.5},
      {36, 36, 0.0, 0, 0, 11, 0, 8, 0.5},        {1633, 71, 87.5, 22, 11, 10, 11, 16, 1.25},
  };
  for (const auto& c : cases) {
    const CtmPath p = decode_ctm_path(c.path);
    SCOPED_TRACE(c.path);
    EXPECT_EQ(p.band, c.band);
    EXPECT_EQ(p.band_lat_deg, c.band_lat);
    EXPECT_EQ(p.half_month, c.half_month);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.month1, c.m1);
    EXPECT_EQ(p.month2, c.m2);
    EXPECT_EQ(p.lat_index, c.lat_index);
    EXPECT_EQ(p.lat_weight, c.weight);
  }
  // Rounding takes halves away from zero, maps NaN to 0 and saturates at the int32 limit.
  EXPECT_EQ(round_latitude(-87.5), -88);
  EXPECT_EQ(round_latitude(41.4), 41);
  EXPECT_EQ(round_latitude(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(round_latitude(1e12), std::numeric_limits<std::int32_t>::max());
}

TEST(CtmPath, AtmosphereFromTheBuiltinClimatologies) {
  auto s = builtin_with_climatologies();
  ASSERT_EQ(s->nlev, 41u);
  const CtmPath p = decode_ctm_path(415);
  prepare_ctm_path(*s, p, CtmBoxInput{});

  // March and April, 55N and 65N, one quarter each.
  const auto& t = s->ctm_temp_clim;
  // The four quarter-weights are summed in this order so that EXPECT_EQ can compare exactly.
  EXPECT_EQ(s->temp_k[10], ((t(2, 14, 10) * 0.25 + t(2, 15, 10) * 0.25) + t(3, 14, 10) * 0.25) + t(3, 15, 10) * 0.25);
  EXPECT_EQ(s->press_mb[0], 1000.0);
  EXPECT_EQ(s->lat_deg, 60.0);
  EXPECT_TRUE(s->recompute_jtable);
  EXPECT_GT(s->nstep, 0u);
  for (std::size_t k = 0; k < 41; ++k) {
    ASSERT_GT(s->temp_k[k], 150.0) << k;
    ASSERT_LT(s->temp_k[k], 320.0) << k;
    ASSERT_GT(s->air_cm3[k], 0.0) << k;
  }
  const double o3_ppmv = ctm_climatology_value(s->ctm_o3_clim, p, 12);
  EXPECT_EQ(s->o3_cm3[12], o3_ppmv * 1e-6 * s->air_cm3[12]);
  // Above index 30 the ozone profile grows geometrically, each level being the ratio of index 30
  // to 29 times the level below.
  const double ratio = s->o3_cm3[30] / s->o3_cm3[29];
  EXPECT_EQ(s->o3_cm3[31], s->o3_cm3[30] * ratio);
  EXPECT_EQ(s->o3_cm3[40], s->o3_cm3[39] * ratio);
  // The top column is density times scale height, and each lower level adds the trapezoid of
  // density over its layer depth.
  EXPECT_EQ(s->o3_column[40], s->o3_cm3[40] * s->scale_height);
  EXPECT_EQ(s->o3_column[0], s->o3_column[1] + 0.5 * (s->o3_cm3[0] + s->o3_cm3[1]) * (s->z_cm[1] - s->z_cm[0]));

  // A negative BOXDO still selects level 15, which is index 14.
  s->BOXDO[2] = -15;
  const double m = set_ctm_box_mixing_ratios(*s, 2);
  EXPECT_EQ(m, s->air_cm3[14]);
  EXPECT_EQ(s->fff[idx(Ll::n2o)][2], s->ctm_n2o_cm3[14] / m);
  // The climatology is in ppbv, hence the 1e9 scaling.
  EXPECT_NEAR(s->fff[idx(Ll::n2o)][2] * 1e9, ctm_climatology_value(s->ctm_n2o_clim, p, 14), 1e-9);
}

TEST(CtmPath, ExtensionAboveAZeroLevel) {
  auto s = builtin_with_climatologies();
  // NOy is zero at index 29 and 1 at index 30, so the extension ratio divides by 1e-40 in place of
  // the zero.
  s->ctm_noy_clim.fill(0.0);
  for (std::size_t m = 0; m < 12; ++m)
    for (std::size_t l = 0; l < 18; ++l) s->ctm_noy_clim(m, l, 30) = 1.0;
  prepare_ctm_path(*s, decode_ctm_path(415), CtmBoxInput{});
  EXPECT_EQ(s->ctm_noy_cm3[29], 0.0);
  EXPECT_EQ(s->ctm_noy_cm3[31], s->ctm_noy_cm3[30] * (s->ctm_noy_cm3[30] / 1e-40));
}

TEST(CtmPath, ProfileRecordsAndFullTemperatures) {
  CtmBoxInput in;
  in.profile_mode = 2;
  // Records sit at 0 and 100 km, so each level interpolates linearly with t = z / 100 km.
  in.records = {{0.0, 200.0, 2e19, 1e11, 1e-8, 3e-7, 1e-11}, {100.0, 300.0, 2e17, 3e11, 3e-8, 1e-7, 3e-11}};
  // The records' NOy, N2O and Bry replace the climatology each by its own switch.
  struct Switches {
    bool noy, n2o, bry;
  };
  for (const Switches use :
       {Switches{true, false, false}, Switches{false, true, false}, Switches{false, false, true}}) {
    auto s = builtin_with_climatologies();
    s->ctm_use_noy = use.noy;
    s->ctm_use_n2o = use.n2o;
    s->ctm_use_bry = use.bry;
    prepare_ctm_path(*s, decode_ctm_path(415), in);
    const double t = s->z_cm[10] * 1e-5 / 100.0;
    EXPECT_EQ(s->o3_cm3[10], (1.0 - t) * 1e11 + t * 3e11);
    EXPECT_EQ(s->temp_k[10], (1.0 - t) * 200.0 + t * 300.0);
    EXPECT_EQ(s->air_cm3[10], (1.0 - t) * 2e19 + t * 2e17);
    const double m = s->air_cm3[10];
    const double noy = ((1.0 - t) * 1e-8 + t * 3e-8) * m, n2o = ((1.0 - t) * 3e-7 + t * 1e-7) * m;
    // Each trace gas matches the record only when its own switch is on. Bry without its switch
    // stays 0.
    EXPECT_EQ(s->ctm_noy_cm3[10] == noy, use.noy);
    EXPECT_EQ(s->ctm_n2o_cm3[10] == n2o, use.n2o);
    EXPECT_EQ(s->ctm_bry_level[10], use.bry ? (1.0 - t) * 1e-11 + t * 3e-11 : 0.0);
  }

  auto f = builtin_with_climatologies();
  CtmBoxInput full;
  // Full temperatures replace only as many levels as they list: two here, so index 2 keeps the
  // climatology.
  full.full_temperatures = {222.0, 223.0};
  prepare_ctm_path(*f, decode_ctm_path(415), full);
  EXPECT_EQ(f->temp_k[1], 223.0);
  EXPECT_NE(f->temp_k[2], 223.0);
}
