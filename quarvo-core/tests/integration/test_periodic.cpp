#include "quarvo/integration/periodic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "integration/day_by_day_reference.hpp"
#include "support.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/integration/worker_pool.hpp"

using namespace quarvo;

namespace {

// The built-in decks configured for one latitude (degrees), day and box
// levels, box 0 current; null when that fails.
std::unique_ptr<ModelState> configured(double latitude, std::uint16_t day, std::initializer_list<int> levels) {
  DiurnConfig cfg;
  cfg.latitude_deg = latitude;
  cfg.julian_day = day;
  cfg.boxes.clear();
  for (int level : levels) cfg.boxes.push_back({.altitude_level = static_cast<std::uint8_t>(level)});
  return quarvo::testing::configured_diurn_box(cfg);
}

// Largest noon-to-noon change of box b's stored cycle over the species above
// 1 cm^-3 at either noon, relative to the first noon (at least 1 cm^-3).
double stored_closure(const ModelState& s, std::size_t b) {
  double d = 0.0;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const double a = s.timeseries.at(k, 0, b), e = s.timeseries.at(k, s.nstep - 1, b);
    if (!std::isfinite(a) || !std::isfinite(e)) return std::numeric_limits<double>::infinity();
    if (std::max(a, e) > kClosureFloor) d = std::max(d, std::fabs(e - a) / std::max(a, kClosureFloor));
  }
  return d;
}

bool same_bits(const SearchFields& a, const SearchFields& b) {
  return std::memcmp(&a.history, &b.history, sizeof a.history) == 0 && std::memcmp(&a.den, &b.den, sizeof a.den) == 0 &&
         std::memcmp(&a.daily_mean, &b.daily_mean, sizeof a.daily_mean) == 0 &&
         std::memcmp(&a.x_start, &b.x_start, sizeof a.x_start) == 0;
}

// Level 8 (14.3 km) at 55N in spring: the search converges in 6 iterations,
// but ClONO2, HOCl and N2O5 still carry their start, and the recorded cycle
// of the search alone is 12 % off the periodic one.
constexpr double kLatitude = 55.0;
constexpr std::uint16_t kSpringDay = 80;
constexpr int kLowLevel = 8;

}  // namespace

TEST(PeriodicCycle, HighLatitudeSpringBoxRepeatsItselfAndMatchesDayByDayIntegration) {
  auto run = configured(kLatitude, kSpringDay, {kLowLevel});
  ASSERT_TRUE(run);
  auto reference = run->clone();
  ASSERT_TRUE(diurn(*run));
  EXPECT_EQ(run->rafday_nonconvergence_count, 0u);
  EXPECT_TRUE(run->rafday_warnings.empty());
  EXPECT_LE(stored_closure(*run, 0), kClosureTolerance);

  const quarvo::testing::DayByDayCycle cycle = quarvo::testing::day_by_day_cycle(*reference, 1e-8, 1000);
  ASSERT_LT(cycle.change, 1e-8) << "the reference ended after " << cycle.days << " days";
  for (Sp sp : {Sp::o3, Sp::no, Sp::no2, Sp::hno3, Sp::n2o5, Sp::clo, Sp::clono2, Sp::hcl, Sp::hocl, Sp::bro, Sp::oh}) {
    const double got = den_get(*run, 0, idx(sp)), want = den_get(*reference, 0, idx(sp));
    EXPECT_NEAR(got / want, 1.0, 1e-3) << IMPLICIT_SPECIES_NAMES[idx(sp)];
  }
}

TEST(PeriodicCycle, ABoxThatCannotCloseWithinItsOrbitsKeepsTheSearchCycleWithACountAndAWarning) {
  auto s = configured(kLatitude, kSpringDay, {kLowLevel});
  ASSERT_TRUE(s);
  ASSERT_TRUE(rafday(*s));
  ASSERT_EQ(s->rafday_nonconvergence_count, 0u);
  const CycleClosure before = cycle_closure(*s);
  ASSERT_GT(before.change, kClosureTolerance);
  SearchFields searched;
  copy_search_fields(*s, searched);

  ASSERT_TRUE(close_cycle(*s, 0, 2));
  EXPECT_EQ(s->rafday_nonconvergence_count, 1u);
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  EXPECT_EQ(s->rafday_warnings[0],
            fmt("RAFDAY did not converge for box 1 at {:.3} km: the cycle does not repeat itself: {} changes by {:.3e} "
                "from noon to noon (more than 1.000e-3), and 2 accelerated orbits did not close it. Returning the "
                "last valid diurnal cycle; photochemical equilibrium is not established.",
                s->z_cm[s->alt] * 1e-5, s->slot_names[before.slot], before.change));
  SearchFields after;
  copy_search_fields(*s, after);
  EXPECT_TRUE(same_bits(searched, after));
}

// Above 30 km every species forgets its start within a day: the searched
// cycle closes, and the stage leaves it bit for bit.
TEST(PeriodicCycle, ACycleThatClosesIsLeftBitForBit) {
  auto s = configured(kLatitude, kSpringDay, {24});
  ASSERT_TRUE(s);
  ASSERT_TRUE(rafday(*s));
  ASSERT_LE(cycle_closure(*s).change, kClosureTolerance);
  SearchFields searched;
  copy_search_fields(*s, searched);
  ASSERT_TRUE(close_cycle(*s, 0));
  SearchFields after;
  copy_search_fields(*s, after);
  EXPECT_TRUE(same_bits(searched, after));
  EXPECT_EQ(s->rafday_nonconvergence_count, 0u);
}

TEST(PeriodicCycle, ParallelBoxesGiveTheSerialBits) {
  auto serial = configured(85.0, 264, {kLowLevel, 12, 24});
  ASSERT_TRUE(serial);
  auto parallel = serial->clone();
  ASSERT_TRUE(diurn(*serial));
  WorkerPool pool(3);
  ASSERT_TRUE(diurn_parallel_boxes(*parallel, pool));
  EXPECT_EQ(serial->rafday_warnings, parallel->rafday_warnings);
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_LE(stored_closure(*serial, b), kClosureTolerance) << "box " << b + 1;
    for (std::size_t sp = 0; sp < kSpecies; ++sp)
      EXPECT_EQ(std::memcmp(&serial->den[sp][b], &parallel->den[sp][b], sizeof(double)), 0);
  }
  EXPECT_EQ(std::memcmp(&serial->timeseries, &parallel->timeseries, sizeof serial->timeseries), 0);
}

// A species counts when it is above the floor at either noon, so one that
// grows out of nothing does not pass for periodic.
TEST(PeriodicCycle, ClosureJudgesASpeciesAboveTheFloorAtEitherNoon) {
  struct Case {
    double start, end, change;
  };
  constexpr Case kCases[] = {
      {2e6, 2.002e6, 1e-3}, {0.5, 1e3, 999.5}, {1e3, 0.5, 0.9995}, {0.5, 0.9, 0.0}, {0.0, 0.0, 0.0},
  };
  auto s = ModelState::create();
  s->nrad = 2;
  s->nstep = 3;
  for (const Case& c : kCases) {
    s->history.fill(1e9);  // slot 0 steady
    s->history(1, 0) = c.start;
    s->history(1, 2) = c.end;
    const CycleClosure closure = cycle_closure(*s);
    EXPECT_NEAR(closure.change, c.change, 1e-12 * c.change) << c.start << " -> " << c.end;
    if (c.change > 0.0) {
      EXPECT_EQ(closure.slot, 1u);
    }
  }
}
