/*
 * Tests the three builders that lay out one day's time grid in a ModelState: setday works from the
 * deck's day and night interval fractions, setday_cpp from a fixed step count, and
 * setday_elapsed_hours from a list of hours. Each test fills a state with grid_state, calls one
 * builder and checks the grid size, step count, times in seconds from noon, clock labels, time
 * fractions and J-point indices. The helpers dt_sum, max_jtime and clock_label recompute from the
 * state values that the builder should have stored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "quarvo/decks/reader.hpp"

using namespace quarvo;

namespace {

// A state with the built-in control deck's sun and interval settings.
std::unique_ptr<ModelState> grid_state(double lat_deg, double dec_deg) {
  auto s = ModelState::create();
  // Angles are turned from degrees to radians by dividing by degrees per radian; the tests treat a
  // point as dark when cos_sza falls below mu_night.
  s->lat_rad = lat_deg / 57.29578;
  s->dec_rad = dec_deg / 57.29578;
  s->mu_night = -0.12;
  s->day_length = 86400.0;
  const double day[] = {0.15, 0.30, 0.45, 0.60, 0.70, 0.80, 0.88, 0.92, 0.96, 0.98, 1.00, 1.02, 1.05};
  const double nit[] = {0.05, 0.10, 0.30, 0.50, 0.70, 0.90};
  // The literal lists are copied into the front of the state's interval arrays, which must hold at
  // least 13 and 6 entries.
  std::copy(std::begin(day), std::end(day), s->day_intval.begin());
  std::copy(std::begin(nit), std::end(nit), s->nit_intval.begin());
  // NDAY 1 gives the full grid that the first tests expect; SpecialGrids sets 2 and 3 for the
  // shortened grids.
  s->NDAY = 1;
  return s;
}

double dt_sum(const ModelState& s) {
  // Only the first ngrid entries are live, and the tests expect the fractions to add up to 1.
  return std::accumulate(s.dt_frac.begin(), s.dt_frac.begin() + static_cast<long>(s.ngrid), 0.0);
}

std::uint32_t max_jtime(const ModelState& s) {
  return *std::max_element(s.jtime_index.begin(), s.jtime_index.begin() + static_cast<long>(s.ngrid));
}

// Minutes after noon, rounded half away from zero, as a clock label.
std::uint32_t clock_label(double t) {
  const long m = std::lround(t / 60.0);
  // The 720-minute shift makes noon read 1200, and the double modulo keeps negative minutes in
  // 0..1439. For example, t = 43200 s gives m = 720, mm = 0 and label 0, while t = -1800 gives m =
  // -30, mm = 690 and label 1130.
  const long mm = ((m + 720) % 1440 + 1440) % 1440;
  return static_cast<std::uint32_t>(100 * (mm / 60) + mm % 60);
}

}  // namespace

TEST(Setday, EquatorAtEquinox) {
  auto s = grid_state(0.0, 0.0);
  setday(*s);
  // At the equator at equinox, cos_sza equals the cosine of the hour angle. acos(mu_night) is
  // therefore the hour angle in radians where light ends, and 3.819719 (12/pi) turns it into
  // hours.
  const double half_day = std::acos(-0.12) * 3.819719;  // 6.4594741 h
  EXPECT_NEAR(half_day, 6.4594741, 1e-7);
  ASSERT_EQ(s->ngrid, 34u);  // noon + 13 day points, 6 night points, 14 mirrored
  EXPECT_EQ(s->nstep, 34u);
  EXPECT_TRUE(s->sunrise_grid);
  EXPECT_EQ(s->ittt, 1);
  EXPECT_EQ(s->time_s[0], 0.0);
  // The first day point lies at fraction 0.15 of the half day, in seconds after noon.
  EXPECT_EQ(s->time_s[1], 0.15 * half_day * 3600.0);
  EXPECT_EQ(s->time_s[33], 86400.0);
  // Point i after noon and point 33 - i before the next noon lie the same distance from noon.
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(s->time_s[33 - i], 86400.0 - s->time_s[i]) << i;
  for (std::size_t k = 1; k < 34; ++k) EXPECT_GT(s->time_s[k], s->time_s[k - 1]) << k;
  EXPECT_NEAR(s->time_s[17], 43200.0, 1e-9);  // night points 14 to 19, the fourth at midnight
  EXPECT_NEAR(dt_sum(*s), 1.0, 1e-15);
  EXPECT_EQ(s->hhmm[0], 1200u);
  EXPECT_EQ(s->hhmm[17], 0u);
  EXPECT_EQ(s->hhmm[33], 1200u);
  for (std::size_t k = 0; k < 34; ++k) EXPECT_EQ(s->hhmm[k], clock_label(s->time_s[k])) << k;
  // The day points up to 1.00 H are sunlit and get J points 1 to 12; every
  // later afternoon point shares point 13; morning points reuse their twin's.
  for (std::size_t k = 0; k <= 11; ++k) EXPECT_EQ(s->jtime_index[k], k + 1) << k;
  for (std::size_t k = 12; k <= 19; ++k) EXPECT_EQ(s->jtime_index[k], 13u) << k;
  for (std::size_t k = 0; k < 14; ++k) EXPECT_EQ(s->jtime_index[33 - k], s->jtime_index[k]) << k;
  EXPECT_EQ(s->njtime, 13u);
  EXPECT_EQ(s->sza_deg[0], 0.0);
}

TEST(Setday, PolarNightSpreadsNoonPointsOneSecondApart) {
  auto s = grid_state(80.0, -23.0);
  setday(*s);
  ASSERT_GT(s->ngrid, 2u);
  // With no sunlit span, the day points would all fall on noon, so they are spread 1 s apart: 1 s
  // up to 13 s.
  EXPECT_EQ(s->time_s[1], 1.0);
  EXPECT_EQ(s->time_s[13], 13.0);
  EXPECT_EQ(s->njtime, 1u);
  for (std::size_t k = 0; k < s->ngrid; ++k) {
    EXPECT_LT(s->cos_sza[k], s->mu_night) << k;
    EXPECT_EQ(s->jtime_index[k], 1u) << k;
  }
  // The mirrored noon points are pushed apart too: the grid ends 13 s late.
  EXPECT_EQ(s->time_s[s->ngrid - 1], 86413.0);
}

TEST(Setday, PolarDayCountsEveryJPointInUse) {
  auto s = grid_state(80.0, 23.0);
  setday(*s);
  EXPECT_EQ(s->ngrid, 28u);  // 11 day points (1.02 H is past half the day), 6 night points
  for (std::size_t k = 0; k < s->ngrid; ++k) EXPECT_GE(s->cos_sza[k], s->mu_night) << k;
  // All points are sunlit, so the 11 day points and 6 night points each get their own J point, 17
  // in all, and njtime equals the largest index.
  EXPECT_EQ(max_jtime(*s), 17u);
  EXPECT_EQ(s->njtime, 17u);
  EXPECT_EQ(s->jtime_index[27], 1u);
  EXPECT_EQ(s->jtime_index[17], 11u);
}

TEST(Setday, NoonZenithAngleWhenLatitudeEqualsDeclination) {
  // cos^2 + sin^2 of 0.17 degrees rounds to just above 1.
  auto s = grid_state(0.17, 0.17);
  setday(*s);
  // Although cos_sza exceeds 1, where acos has no real value, both noon points still store a
  // zenith angle of 0.
  EXPECT_GT(s->cos_sza[0], 1.0);
  EXPECT_EQ(s->sza_deg[0], 0.0);
  EXPECT_EQ(s->sza_deg[s->ngrid - 1], 0.0);
}

TEST(Setday, SpecialGrids) {
  {
    auto s = grid_state(0.0, 0.0);
    s->NDAY = 3;
    setday(*s);
    EXPECT_EQ(s->ngrid, 34u);
    // NDAY 3 uses only two steps, noon and the next noon, while ngrid keeps the full 34. Point 1
    // copies point 0's J point, angle and label.
    EXPECT_EQ(s->nstep, 2u);
    EXPECT_FALSE(s->sunrise_grid);
    EXPECT_EQ(s->time_s[1], 86400.0);
    EXPECT_EQ(s->jtime_index[1], 1u);
    EXPECT_EQ(s->sza_deg[1], s->sza_deg[0]);
    EXPECT_EQ(s->hhmm[1], 1200u);
    EXPECT_EQ(s->njtime, 13u);
  }
  {
    // NDAY 2 with a dark point at index njtime: five steps around the night.
    auto full = grid_state(0.0, 0.0);
    setday(*full);
    auto s = grid_state(0.0, 0.0);
    s->NDAY = 2;
    setday(*s);
    ASSERT_EQ(s->nstep, 5u);
    EXPECT_FALSE(s->sunrise_grid);
    // tm is the midpoint between the last day point and the first night point of the full grid.
    const double tm = (full->time_s[12] + full->time_s[13]) / 2.0;
    EXPECT_EQ(s->time_s[1], tm);
    // The first night fraction, 0.05, is applied to the dark span 86400 - 2 tm.
    EXPECT_EQ(s->time_s[2], tm + (86400.0 - 2.0 * tm) * 0.05);
    EXPECT_EQ(s->time_s[3], 86400.0 - tm);
    EXPECT_EQ(s->time_s[4], 86400.0);
    EXPECT_EQ((std::vector<std::uint32_t>(s->jtime_index.begin() + 1, s->jtime_index.begin() + 5)),
              (std::vector<std::uint32_t>{1, 2, 2, 1}));
    EXPECT_EQ(s->sza_deg[2], 180.0);
    EXPECT_EQ(s->dt_frac[5], full->dt_frac[5] * (43200.0 / tm));
    EXPECT_EQ(s->hhmm[4], 1200u);
  }
  {
    // NDAY 2 in polar day: the point at njtime is sunlit, so two steps.
    auto s = grid_state(80.0, 23.0);
    s->NDAY = 2;
    setday(*s);
    EXPECT_EQ(s->nstep, 2u);
  }
}

TEST(SetdayCpp, FortyEightStepsAtTheEquator) {
  auto s = grid_state(0.0, 0.0);
  // 48 steps give 49 points, 1800 s apart.
  setday_cpp(*s, 48);
  ASSERT_EQ(s->ngrid, 49u);
  EXPECT_EQ(s->nstep, 49u);
  EXPECT_TRUE(s->sunrise_grid);
  EXPECT_EQ(s->cos_sza[0], 1.0);
  EXPECT_EQ(s->time_s[0], 0.0);
  // 17 sunlit intervals down to -0.2, then 7 dark ones to midnight.
  EXPECT_EQ(s->cos_sza[17], -0.2);
  EXPECT_EQ(s->cos_sza[24], -1.0);
  EXPECT_EQ(s->time_s[24], 43200.0);
  EXPECT_EQ(s->hhmm[24], 0u);
  EXPECT_EQ(s->time_s[48], 86400.0);
  EXPECT_EQ(s->hhmm[48], 1200u);
  for (std::size_t q = 0; q < 24; ++q) {
    // The points after midnight mirror those before it around index 24.
    EXPECT_EQ(s->cos_sza[25 + q], s->cos_sza[23 - q]) << q;
    EXPECT_EQ(s->jtime_index[25 + q], s->jtime_index[23 - q]) << q;
  }
  EXPECT_NEAR(dt_sum(*s), 1.0, 1e-15);
  const std::size_t sunlit = static_cast<std::size_t>(
      std::count_if(s->cos_sza.begin(), s->cos_sza.begin() + 25, [&](double c) { return c >= s->mu_night; }));
  // njtime is one more than the number of sunlit points from noon to midnight.
  EXPECT_EQ(s->njtime, sunlit + 1);
  for (std::size_t k = 0; k < 49; ++k) EXPECT_EQ(s->hhmm[k], clock_label(s->time_s[k])) << k;
}

TEST(SetdayCpp, PolarCasesAndCapacity) {
  {
    auto s = grid_state(80.0, 23.0);  // polar day: the dark part is midnight alone
    setday_cpp(*s, 48);
    EXPECT_EQ(s->ngrid, 49u);
    // At midnight the cosine is sin(lat)sin(dec) - cos(lat)cos(dec).
    EXPECT_EQ(s->cos_sza[24], std::sin(80.0 / 57.29578) * std::sin(23.0 / 57.29578) -
                                  std::cos(80.0 / 57.29578) * std::cos(23.0 / 57.29578));
    // 24 sunlit points plus one gives 25.
    EXPECT_EQ(s->njtime, 25u);
  }
  {
    auto s = grid_state(80.0, -23.0);  // polar night: every point dark
    setday_cpp(*s, 48);
    EXPECT_EQ(s->njtime, 1u);
    EXPECT_NEAR(dt_sum(*s), 1.0, 1e-15);
  }
  auto s = grid_state(0.0, 0.0);
  setday_cpp(*s, 62);
  EXPECT_EQ(s->ngrid, 63u);
  // 62 steps still fit, but 64 steps throw.
  EXPECT_THROW(setday_cpp(*s, 64), InternalFailure);
}

TEST(SetdayElapsedHours, LabelsAndJPoints) {
  struct Case {
    double hour;
    std::uint32_t label;
  };
  // Hour 11.999 rounds to 720 minutes, which is midnight, and 23.999 rounds to 1440 minutes, which
  // wraps back to 1200.
  const Case cases[] = {{0.0, 1200}, {0.5, 1230},  {6.0, 1800},    {11.999, 0},
                        {12.0, 0},   {18.25, 615}, {23.999, 1200}, {24.0, 1200}};
  std::vector<double> hours;
  for (const Case& c : cases) hours.push_back(c.hour);
  auto s = grid_state(45.0, 10.0);
  setday_elapsed_hours(*s, hours);
  ASSERT_EQ(s->ngrid, hours.size());
  EXPECT_EQ(s->nstep, hours.size());
  EXPECT_EQ(s->njtime, hours.size());
  for (std::size_t k = 0; k < hours.size(); ++k) {
    EXPECT_EQ(s->hhmm[k], cases[k].label) << hours[k];
    EXPECT_EQ(s->jtime_index[k], k + 1);
    EXPECT_EQ(s->time_s[k], 3600.0 * hours[k]);
  }
  EXPECT_NEAR(dt_sum(*s), 1.0, 1e-15);
  // The first point carries no time fraction.
  EXPECT_EQ(s->dt_frac[0], 0.0);
  std::vector<double> too_many(65, 0.0);
  // A list of 65 hours is too long for the grid and throws.
  EXPECT_THROW(setday_elapsed_hours(*s, too_many), InternalFailure);
}
