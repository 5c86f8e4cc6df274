#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "quarvo/format.hpp"
#include "quarvo/integration/box_solve.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "integration/box_solve_detail.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::builtin_box;

namespace {

constexpr std::size_t kBox = 14;  // about 29 km
const std::string kTail = ". Returning the last valid diurnal cycle; photochemical equilibrium is not established.";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void poison_densities(ModelState& s) {
  for (auto& d : s.den) d[kBox] = std::nan("");
}

}  // namespace

TEST(OzoneRelaxation, CyclesUntilTheLimitWithTheSpinUpOnlyFirst) {
  auto s = builtin_box(kBox);
  s->evolve_ozone = true;
  s->NNR = 0;  // each search is one validated orbit
  s->BOXMX[kBox] = 3;
  const double rlx = static_cast<double>(s->RLX);
  ASSERT_TRUE(solve_diurnal_box(*s, kBox));
  EXPECT_EQ(static_cast<double>(s->RLX), rlx);
  EXPECT_EQ(s->rafday_nonconvergence_count, 1u);
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  const std::string& w = s->rafday_warnings[0];
  EXPECT_TRUE(starts_with(w, "RAFDAY did not converge for box 15 at 29.048 km: noon-to-noon relative change ")) << w;
  EXPECT_TRUE(ends_with(w, " exceeds 3.000e-5 after 3 convergence cycles" + kTail)) << w;
  // The box holds the end of the last orbit, its ozone mixing ratio set from it.
  NewtonVector x;
  rplace(*s, x, kBox);
  EXPECT_EQ(x, s->x_start);
  EXPECT_EQ(s->fff[idx(Ll::o3)][kBox], s->den[idx(Sp::o3)][kBox] / s->air_cm3[s->alt]);
}

// Only the first search of the relaxation runs the spin-up days. With the
// chemistry frozen (a correction tolerance above 1 accepts every guess) every
// orbit costs exactly one solver call per step, and the tolerance 0 makes all
// the cycles run: RLX spin-up days and one orbit per cycle.
TEST(OzoneRelaxation, SpinUpDaysRunInTheFirstCycleOnly) {
  auto s = builtin_box(kBox);
  s->evolve_ozone = true;
  s->NNR = 0;
  s->RALERR[4] = 2.0;
  s->RALERR[6] = 0.0;
  s->RLX = 3;
  s->BOXMX[kBox] = 4;
  ASSERT_TRUE(solve_diurnal_box(*s, kBox));
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  EXPECT_TRUE(ends_with(s->rafday_warnings[0], " after 4 convergence cycles" + kTail)) << s->rafday_warnings[0];
  EXPECT_EQ(s->radcount, (3.0 + 4.0) * static_cast<double>(s->nstep - 1));
}

TEST(OzoneRelaxation, SearchThatFailsStopsTheCyclesWithItsOwnWarning) {
  auto s = builtin_box(kBox);
  s->evolve_ozone = true;
  s->XRF = 0;
  s->BOXMX[kBox] = 4;
  ASSERT_TRUE(solve_diurnal_box(*s, kBox));
  EXPECT_EQ(s->rafday_nonconvergence_count, 1u);
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  EXPECT_TRUE(ends_with(s->rafday_warnings[0], "km: Newton iteration limit reached" + kTail));
}

// Chemistry steps that fail during the relaxation (here in the spin-up days
// of a box at 45 km whose correction tolerance rounding cannot meet, set
// past the control deck's bound) stop it
// with a warning that names their count and cause.
TEST(OzoneRelaxation, TimestepFailuresAreNamedWithTheirCause) {
  DiurnConfig cfg;
  cfg.boxes = {DiurnBoxSpec{.altitude_level = 24}};
  cfg.evolve_ozone = true;
  auto s = quarvo::testing::configured_diurn_box(cfg);
  ASSERT_TRUE(s);
  s->RALERR[4] = 2.3e-16;
  auto r = solve_diurnal_box(*s, 0);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(s->rafday_nonconvergence_count, 1u);
  ASSERT_EQ(s->rafday_warnings.size(), 1u);
  const std::string& w = s->rafday_warnings[0];
  EXPECT_TRUE(starts_with(w, fmt("RAFDAY did not converge for box 1 at 45.462 km: timestep failures during ozone "
                                 "relaxation: {} time step",
                                 s->newraf_nonconvergence_count)))
      << w;
  EXPECT_NE(w.find(": its Newton iteration ran out of steps with its relative corrections at "), std::string::npos)
      << w;
}

// A box that has not converged after its days is counted and named in a
// warning, with or without evolving ozone.
TEST(DayByDay, CountsAndWarnsWhateverTheOzoneSwitch) {
  struct Case {
    const char* name;
    bool evolve_ozone;
    bool from_cycle;  // start from the periodic cycle instead of the deck densities
    bool poisoned;    // NaN densities
    int days;
    std::uint64_t count;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {"deck, one day", false, false, false, 1, 1,
       "DIURN did not converge for box 15 at 29.048 km: noon-to-noon endpoint tolerance 5.000e-3 not reached "
       "after 1 days. Returning the last valid diurnal cycle; photochemical equilibrium is not established."},
      {"deck, one day, evolving ozone", true, false, false, 1, 1,
       "DIURN did not converge for box 15 at 29.048 km: noon-to-noon endpoint tolerance 5.000e-3 not reached "
       "after 1 days. Returning the last valid diurnal cycle; photochemical equilibrium is not established."},
      {"periodic cycle", false, true, false, 5, 0, nullptr},
  };
  auto cycle = builtin_box(kBox);
  ASSERT_TRUE(rafday(*cycle));
  for (const Case& c : cases) {
    auto s = c.from_cycle ? cycle->clone() : builtin_box(kBox);
    s->rafday_nonconvergence_count = 0;
    s->cpp_compatibility = true;
    s->evolve_ozone = c.evolve_ozone;
    s->BOXMX[kBox] = c.days;
    if (c.poisoned) poison_densities(*s);
    ASSERT_TRUE(solve_diurnal_box(*s, kBox)) << c.name;
    EXPECT_EQ(s->rafday_nonconvergence_count, c.count) << c.name;
    if (c.warning) {
      ASSERT_EQ(s->rafday_warnings.size(), 1u) << c.name;
      EXPECT_EQ(s->rafday_warnings[0], c.warning) << c.name;
    } else {
      EXPECT_TRUE(s->rafday_warnings.empty()) << c.name;
    }
    NewtonVector x;
    rplace(*s, x, kBox);
    for (std::size_t k = 0; k < s->nrad; ++k) EXPECT_EQ(std::isnan(x[k]) || x[k] == s->x_start[k], true) << c.name;
  }
}

// The orbits are judged as the search judges its own: a first orbit that is
// not a valid cycle fails the box, naming why, and never passes as a result.
TEST(DayByDay, AFirstOrbitThatIsNoCycleFailsTheBox) {
  struct Case {
    const char* name;
    std::function<void(ModelState&)> change;
    std::string error;  // the beginning of the message
  };
  const Case cases[] = {
      {"NaN densities", poison_densities,
       "DIURN: invalid daily orbit (box 15): 33 time steps failed to converge in the chemistry solver"},
      {"NOy total too small to hold its members", [](ModelState& s) { s.fff[idx(Ll::noy)][kBox] = 1e-300; },
       "DIURN: invalid daily orbit (box 15): at its end the family NOy is not held: its members sum to "},
  };
  for (const Case& c : cases) {
    auto s = builtin_box(kBox);
    s->cpp_compatibility = true;
    s->BOXMX[kBox] = 3;
    c.change(*s);
    auto r = solve_diurnal_box(*s, kBox);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
  }
}

// A later orbit that is no cycle (here one chemistry step of the third day
// counted as failed) ends the days: the box keeps the second day's orbit, is
// counted and named in a warning; the Newton work of the third stays counted.
TEST(DayByDay, ALaterOrbitThatIsNoCycleLeavesTheLastValidOne) {
  auto orbit_days = [](int days, int failing_day) {
    auto s = builtin_box(kBox);
    s->cpp_compatibility = true;
    s->BOXMX[kBox] = days;
    int day = 0;
    const Status r = box_solve_detail::day_by_day(*s, kBox, [&](ModelState& t) -> Status {
      QUARVO_TRY(daily(t, kPlainOrbit));
      if (++day == failing_day) t.newraf_nonconvergence_count += 1;
      return {};
    });
    EXPECT_TRUE(r) << r.error().message;
    return s;
  };
  const auto two_days = orbit_days(2, 0), three_days = orbit_days(3, 0), failed_third = orbit_days(5, 3);
  EXPECT_EQ(failed_third->rafday_nonconvergence_count, 1u);
  ASSERT_EQ(failed_third->rafday_warnings.size(), 1u);
  EXPECT_EQ(failed_third->rafday_warnings[0],
            "DIURN did not converge for box 15 at 29.048 km: its day-by-day orbit of day 3 is not a valid cycle: 1 "
            "time step failed to converge in the chemistry solver" +
                kTail);
  for (std::size_t k = 0; k < two_days->nrad; ++k)
    for (std::size_t i = 0; i < two_days->nstep; ++i)
      EXPECT_EQ(failed_third->history(k, i), two_days->history(k, i)) << k << " " << i;
  EXPECT_EQ(failed_third->den, two_days->den);
  EXPECT_EQ(failed_third->newraf_nonconvergence_count, 0u);
  EXPECT_EQ(failed_third->raxloop, three_days->raxloop);
  EXPECT_EQ(failed_third->radcount, three_days->radcount);
}

TEST(DayByDay, EvolvingOzoneTurnsFailedStepsIntoAnError) {
  auto s = builtin_box(kBox);
  s->cpp_compatibility = true;
  s->evolve_ozone = true;
  poison_densities(*s);
  auto r = solve_diurnal_box(*s, kBox);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "evolving ozone: timestep integration failed (box 15): 33 time steps failed to converge in the chemistry "
            "solver, the last on bro");
  EXPECT_EQ(s->rafday_nonconvergence_count, 0u);
}
