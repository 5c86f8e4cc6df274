#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/runs/apply.hpp"
#include "integration/orbit_steps.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::builtin_box;

namespace {

constexpr std::size_t kBox = 14;  // about 29 km
constexpr std::size_t kOtherBox = 10;

NewtonVector history_column(const ModelState& s, std::size_t t) {
  NewtonVector x{};
  for (std::size_t k = 0; k < s.nrad; ++k) x[k] = s.history(k, t);
  return x;
}

}  // namespace

// The trace iodine of a run without iodine starts I2O4 some 20 decades above
// its night-time value. After six clamped iterations the exact Newton step
// lands on that value, far below the rounding of the old one, and the sum
// cancels to zero: accepted as zero up to rounding, not a failed step, also
// without evolving ozone.
TEST(Daily, TraceIodineCancellingToZeroIsNoFailedStep) {
  auto s = builtin_box(3);  // level 27, about 52 km
  ASSERT_FALSE(s->evolve_ozone);
  ASSERT_TRUE(disable_iodine(*s, true));
  rplace(*s, s->x_start, 3);
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  EXPECT_EQ(s->newraf_nonconvergence_count, 0u);
  const std::size_t i2o4 = s->species_slot[idx(Sp::i2o4)] - 1;
  for (std::size_t t = 0; t < s->nstep; ++t) EXPECT_GT(s->history(i2o4, t), 0.0) << t;
}

TEST(Daily, OrbitOverTheDayGivesTimeMeansAndEndsAtTheNextNoon) {
  auto s = builtin_box(kBox);
  const NewtonVector start = s->x_start;
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  EXPECT_FALSE(s->recompute_jtable);
  EXPECT_TRUE(s->history_ready);
  EXPECT_EQ(s->newraf_nonconvergence_count, 0u);
  for (std::size_t k = 0; k < s->nrad; ++k) {
    EXPECT_EQ(s->history(k, 0), start[k]) << k;
    EXPECT_EQ(s->x_start[k], s->history(k, s->nstep - 1)) << k;
    EXPECT_EQ(s->newton_x[k], s->x_start[k]) << k;
  }
  for (std::size_t k = 0; k < 30; ++k) EXPECT_NEAR(s->daily_mean[kMeanWeight + k], 1.0, 1e-12) << k;
  for (double v : s->daily_mean) ASSERT_TRUE(std::isfinite(v));
  // Mean density of a slot lies within its range over the day.
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t t = 1; t < s->nstep; ++t) {
    lo = std::min(lo, s->history(0, t));
    hi = std::max(hi, s->history(0, t));
  }
  EXPECT_GE(s->daily_mean[kMeanDensity], lo);
  EXPECT_LE(s->daily_mean[kMeanDensity], hi);
  // The net blocks are production minus loss of the same means, for the
  // slots and for the families.
  for (std::size_t k = 0; k < 30; ++k) {
    const double* dm = s->daily_mean.data();
    EXPECT_NEAR(dm[kMeanSlotNet + k], dm[kMeanProd + k] - dm[kMeanLoss + k],
                1e-9 * (dm[kMeanProd + k] + dm[kMeanLoss + k]) + 1e-300)
        << "slot " << k + 1;
    EXPECT_NEAR(dm[kMeanFamilyNet + k], dm[kMeanFamilyProd + k] - dm[kMeanFamilyLoss + k],
                1e-9 * (dm[kMeanFamilyProd + k] + dm[kMeanFamilyLoss + k]) + 1e-300)
        << "family " << k + 1;
  }

  // One refill served every box: the table has daylight J-values for all of them,
  // and the box's J-values are those of the last step's time point.
  for (std::size_t b = 0; b < s->NBOX; ++b) EXPECT_GT(s->jtable(idx(Jv::no2), 0, b), 0.0) << b;
  const std::size_t last_point = s->jtime_index[s->nstep - 1] - 1;
  for (std::size_t j = 0; j < s->njval; ++j) EXPECT_EQ(s->jval[j][kBox], s->jtable(j, last_point, kBox));

  // A second box reuses the table as it stands.
  const auto table = s->jtable;
  s->box = kOtherBox;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[kOtherBox])) - 1;
  s->history_ready = false;
  rplace(*s, s->x_start, kOtherBox);
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  EXPECT_EQ(s->jtable.data, table.data);
}

TEST(Daily, ConsecutiveOrbitsContinueFromTheLastNoon) {
  auto s = builtin_box(kBox);
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  const NewtonVector end = s->x_start;
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  for (std::size_t k = 0; k < s->nrad; ++k) EXPECT_EQ(s->history(k, 0), end[k]) << k;
}

TEST(Daily, TrialModeWritesNoHistoryOnceItIsReady) {
  auto s = builtin_box(kBox);
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  const auto history = s->history;
  const NewtonVector start = s->x_start;
  ASSERT_TRUE(daily(*s, kTrialOrbit));
  EXPECT_EQ(s->history.data, history.data);
  EXPECT_NE(s->x_start, start);

  // A history that is not ready is seeded with the start vector, also for trials.
  s->history_ready = false;
  const NewtonVector seed = s->x_start;
  ASSERT_TRUE(daily(*s, kTrialOrbit));
  for (std::size_t t = 0; t < s->nstep; ++t)
    for (std::size_t k = 0; k < s->nrad; ++k) ASSERT_EQ(s->history(k, t), seed[k]) << k << " " << t;
}

TEST(Daily, GridsOfNoneOrOneStepAccumulateNothing) {
  for (std::size_t steps : {0u, 1u}) {
    for (bool ready : {false, true}) {
      auto s = builtin_box(kBox);
      s->nstep = steps;
      s->history_ready = ready;
      s->history.fill(-7.0);
      s->daily_mean.fill(3.0);
      ASSERT_TRUE(daily(*s, kPlainOrbit));
      const std::string where = std::to_string(steps) + (ready ? " ready" : " not ready");
      for (double v : s->daily_mean) ASSERT_EQ(v, 0.0) << where;
      EXPECT_TRUE(s->history_ready) << where;
      const bool noon_written = steps == 1;
      EXPECT_EQ(s->history(0, 0), noon_written ? s->x_start[0] : -7.0) << where;
      if (noon_written) {
        EXPECT_EQ(s->newton_x[0], s->x_start[0]) << where;
      }
    }
  }
}

TEST(Daily, JTimeIndexZeroAndTheSpecialGridUseTheRightPoints) {
  auto s = builtin_box(kBox);
  s->jtime_index.fill(0);
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  for (std::size_t j = 0; j < s->njval; ++j) EXPECT_EQ(s->jval[j][kBox], s->jtable(j, 0, kBox));

  // Day types of 2 and above: a full-sun point and a night point.
  auto special = builtin_box(kBox);
  special->NDAY = 2;
  setday(*special);
  rplace(*special, special->x_start, kBox);
  ASSERT_TRUE(daily(*special, kPlainOrbit));
  EXPECT_GT(special->jtable(idx(Jv::no2), 0, kBox), 0.0);
  for (std::size_t j = 0; j < special->njval; ++j) EXPECT_EQ(special->jtable(j, 1, kBox), 0.0) << j;
}

TEST(Daily, CppCompatibilityKeepsTheFamilyTotalsAtEveryStep) {
  auto s = builtin_box(kBox);
  s->cpp_compatibility = true;
  ASSERT_TRUE(daily(*s, kPlainOrbit));
  for (std::size_t t = 1; t < s->nstep; ++t) EXPECT_TRUE(rafday_family_valid(*s, history_column(*s, t))) << t;
}

// A J-value of the day that is negative or not finite ends the run with a
// message naming it and what made it: the diffuse light of the transfer, an
// atmosphere the transfer does not resolve, or else the spectral deck.
TEST(CheckJtableColumn, NamesTheJValueAndWhatMadeIt) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double value;
    void (*edit)(ModelState&);
    const char* ending;
  };
  const Case cases[] = {
      {"negative", -1e-9, [](ModelState&) {},
       " is -1.000e-9 at local time 1200, below 0: the radiative transfer's diffuse light came out negative, as it "
       "does where one layer of the atmosphere is far thinner than the layers next to it (two levels of a custom "
       "atmosphere at nearly the same altitude)"},
      {"not finite", nan, [](ModelState&) {},
       " is NaN at local time 1200: the photolysis rates of the spectral deck fort10_vok06.x times solar_flux_scale "
       "must be finite"},
      {"not finite beside a layer of 1e140 km", nan, [](ModelState& s) { s.z_cm[40] = 1e145; },
       " is NaN at local time 1200: levels 40 and 41 of the atmosphere, at 77.5167069909179 and 1e140 km, are 1e140 km "
       "apart: a layer thicker than the Earth's radius (6375 km) is beyond the spherical geometry of the radiative "
       "transfer"},
      {"not finite with a scale height of 1e300 cm", nan, [](ModelState& s) { s.scale_height = 1e300; },
       " is NaN at local time 1200: the scale height of the air above the top level (fort01.x N2/O2/CO2H value 4) "
       "is 1e300 cm, outside the 1 to 1e7 cm the radiative transfer resolves"},
  };
  for (const Case& c : cases) {
    auto s = builtin_box(kBox);
    refill_jtable(*s);
    ASSERT_TRUE(check_jtable_column(*s, kBox)) << c.what;
    c.edit(*s);
    s->jtable(idx(Jv::no2), s->jtime_index[0] - 1, kBox) = c.value;
    const Status st = check_jtable_column(*s, kBox);
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(st.error().message.starts_with("J-value no2 of box 15 at ")) << c.what << ": " << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with(c.ending)) << c.what << ": " << st.error().message;
  }
}
