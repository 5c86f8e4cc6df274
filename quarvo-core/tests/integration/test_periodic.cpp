#include "quarvo/integration/periodic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "integration/day_by_day_reference.hpp"
#include "integration/periodic_stage.hpp"
#include "support.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/box_solve.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/orbit.hpp"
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

// Largest noon-to-noon change of a cycle (`at(k, t)`: slot k at step t) over
// the species above 1 cm^-3 at either noon, relative to the first noon (at
// least 1 cm^-3).
template <class Cycle>
double stored_closure_of(const Cycle& at, std::size_t nrad, std::size_t nstep) {
  double d = 0.0;
  for (std::size_t k = 0; k < nrad; ++k) {
    const double a = at(k, 0), e = at(k, nstep - 1);
    if (!std::isfinite(a) || !std::isfinite(e)) return std::numeric_limits<double>::infinity();
    if (std::max(a, e) > kClosureFloor) d = std::max(d, std::fabs(e - a) / std::max(a, kClosureFloor));
  }
  return d;
}

// The same for box b's stored cycle.
double stored_closure(const ModelState& s, std::size_t b) {
  return stored_closure_of([&](std::size_t k, std::size_t t) { return s.timeseries.at(k, t, b); }, s.nrad, s.nstep);
}

bool same_bits(const SearchFields& a, const SearchFields& b) {
  return std::memcmp(&a.history, &b.history, sizeof a.history) == 0 && std::memcmp(&a.den, &b.den, sizeof a.den) == 0 &&
         std::memcmp(&a.daily_mean, &b.daily_mean, sizeof a.daily_mean) == 0 &&
         std::memcmp(&a.x_start, &b.x_start, sizeof a.x_start) == 0;
}

// The configuration of one box at `level`, `offset_k` colder or warmer than
// the standard atmosphere.
DiurnConfig one_box(double latitude, std::uint16_t day, int level, double offset_k = 0.0) {
  DiurnConfig cfg;
  cfg.latitude_deg = latitude;
  cfg.julian_day = day;
  cfg.boxes = {{.altitude_level = static_cast<std::uint8_t>(level), .temp_offset_k = offset_k}};
  return cfg;
}

// The largest noon-to-noon change of box b's recorded cycle when it is
// integrated one more day from its own noon state, as any orbit of the model
// starts: the box's densities set to that state.
double replay_change(ModelState& s, std::size_t b) {
  s.box = b;
  s.alt = static_cast<std::size_t>(std::abs(s.BOXDO[b])) - 1;
  NewtonVector x{};
  for (std::size_t k = 0; k < s.nrad; ++k) x[k] = s.timeseries.at(k, 0, b);
  splace(s, x, b);
  s.x_start = x;
  s.history_ready = false;
  if (!daily(s, kPlainOrbit)) return std::numeric_limits<double>::infinity();
  return stored_closure_of(s.history, s.nrad, s.nstep);
}

// Level 8 (14.3 km) at 55N in spring: the search converges in 6 iterations,
// but ClONO2, HOCl and N2O5 still carry their start, and the recorded cycle
// of the search alone is 12 % off the periodic one.
constexpr double kLatitude = 55.0;
constexpr std::uint16_t kSpringDay = 80;
constexpr int kLowLevel = 8;

}  // namespace

// A box whose searched cycle does not close matches day-by-day integration
// once the stage has closed it: at 55N in spring (the search's cycle alone is
// 12 % off), and 20 K below the standard atmosphere (about 196 K), where the
// aerosol reactions turn chlorine over within hours, reading HCl, ClONO2 and
// HBr from the box's densities: every orbit of the stage must start from its own.
TEST(PeriodicCycle, ABoxThatNeedsTheStageMatchesDayByDayIntegration) {
  struct Case {
    const char* name;
    DiurnConfig cfg;
    std::int64_t iterations;  // the search's iteration limit; 0: the deck's
  };
  const Case cases[] = {
      {"55N spring", one_box(kLatitude, kSpringDay, kLowLevel), 0},
      {"60N winter, 20 K colder", one_box(60.0, 30, 7, -20.0), 0},
      // A search stopped by its iteration limit is finished by the orbits.
      {"55N spring, one search iteration", one_box(kLatitude, kSpringDay, kLowLevel), 1},
  };
  for (const Case& c : cases) {
    auto run = quarvo::testing::configured_diurn_box(c.cfg);
    ASSERT_TRUE(run) << c.name;
    if (c.iterations > 0) run->XRF = c.iterations;
    auto reference = run->clone();
    ASSERT_TRUE(diurn(*run)) << c.name;
    EXPECT_EQ(run->rafday_nonconvergence_count, 0u) << c.name;
    EXPECT_TRUE(run->rafday_warnings.empty()) << c.name;
    EXPECT_LE(stored_closure(*run, 0), kClosureTolerance) << c.name;

    const quarvo::testing::DayByDayCycle cycle = quarvo::testing::day_by_day_cycle(*reference, 1e-8, 2000);
    ASSERT_LT(cycle.change, 1e-8) << c.name << ": the reference ended after " << cycle.days << " days";
    for (Sp sp :
         {Sp::o3, Sp::no, Sp::no2, Sp::hno3, Sp::n2o5, Sp::clo, Sp::clono2, Sp::hcl, Sp::hocl, Sp::bro, Sp::oh}) {
      const double got = den_get(*run, 0, idx(sp)), want = den_get(*reference, 0, idx(sp));
      EXPECT_NEAR(got / want, 1.0, 1e-3) << c.name << ": " << IMPLICIT_SPECIES_NAMES[idx(sp)];
    }
  }
}

// A converged box's recorded cycle, integrated one more day from its own noon
// state, comes back to it: whichever way the box converged, at the standard
// temperatures and in cold air.
TEST(PeriodicCycle, EveryConvergedCycleReplaysItself) {
  struct Case {
    const char* name;
    DiurnConfig cfg;
    double tolerance;
  };
  DiurnConfig evolving = one_box(55.0, 80, 8, -15.0);
  evolving.evolve_ozone = true;
  DiurnConfig day_by_day = one_box(45.0, 172, 9, -15.0);
  day_by_day.cpp_compatibility = true;
  DiurnConfig given = one_box(70.0, 300, 7, -10.0);  // as the runs of an NO2 fit start a box
  LongLivedMixingRatios ratios;
  ratios.noy = 4e-9;
  given.initial_mixing_ratios = {{ratios}};
  const Case kCases[] = {
      {"search, standard temperatures", one_box(kLatitude, kSpringDay, kLowLevel), kClosureTolerance},
      {"search, 20 K colder", one_box(60.0, 30, 7, -20.0), kClosureTolerance},
      {"search, 10 K colder, southern spring", one_box(-60.0, 200, 8, -10.0), kClosureTolerance},
      {"ozone relaxation, 15 K colder", evolving, kClosureTolerance},
      {"day-by-day orbits, 15 K colder", day_by_day, 0.005},
      {"given mixing ratios, 10 K colder", given, kClosureTolerance},
  };
  for (const Case& c : kCases) {
    auto s = quarvo::testing::configured_diurn_box(c.cfg);
    ASSERT_TRUE(s) << c.name;
    ASSERT_TRUE(diurn(*s)) << c.name;
    ASSERT_EQ(s->rafday_nonconvergence_count, 0u) << c.name;
    EXPECT_LE(replay_change(*s, 0), c.tolerance) << c.name;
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
  const double raxloop = s->raxloop, radcount = s->radcount;

  ASSERT_TRUE(close_cycle(*s, 0, 2));
  // The orbits' Newton work stays counted.
  EXPECT_GT(s->raxloop, raxloop);
  EXPECT_GT(s->radcount, radcount);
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

// An orbit of the stage that is no cycle (here every chemistry step fails)
// leaves no failed step counted, and the next orbit starts a fresh history.
TEST(PeriodicCycle, AnOrbitThatIsNoCycleLeavesNoTrace) {
  auto s = configured(kLatitude, kSpringDay, {kLowLevel});
  ASSERT_TRUE(s);
  ASSERT_TRUE(rafday(*s));
  ASSERT_TRUE(s->history_ready);
  const std::uint64_t failures = s->newraf_nonconvergence_count;
  s->RALERR[2] = s->RALERR[4] = 1e-300;
  NewtonVector start, end;
  rplace(*s, start, 0);
  const auto ok = periodic_detail::stage_orbit(*s, 0, start, end);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_FALSE(*ok);
  EXPECT_EQ(s->newraf_nonconvergence_count, failures);
  EXPECT_FALSE(s->history_ready);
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

// The mixing extrapolates; a species it would drive below a fraction of its
// plain orbit's value (here towards a negative fixed point) keeps that value,
// while the others are mixed.
TEST(PeriodicCycle, MixingFallsBackToThePlainOrbitWhereItWouldDriveASpeciesTowardsZero) {
  periodic_detail::AndersonMixer mixer(2);
  // Slot 0 contracts towards -50 (G(x) = 0.9 x - 5), slot 1 alike towards 2e4:
  // the secant step reaches both fixed points.
  NewtonVector x{}, g{};
  x[0] = 1e3, x[1] = 1e4;
  auto map = [](const NewtonVector& v) {
    NewtonVector r{};
    r[0] = 0.9 * v[0] - 5.0;
    r[1] = 0.9 * v[1] + 2e3;
    return r;
  };
  g = map(x);
  EXPECT_EQ(mixer.next(x, g), g);  // one pair: the plain orbit
  x = g;
  g = map(x);
  const NewtonVector mixed = mixer.next(x, g);
  EXPECT_EQ(mixed[0], g[0]);
  EXPECT_NEAR(mixed[1], 2e4, 1e-8);
}

// After a mixed orbit fails, the stage runs the plain orbit from the last
// end, and the mixing starts afresh: the next orbit is plain as well.
TEST(PeriodicCycle, AFailedMixedOrbitIsFollowedByPlainOrbitsFromTheLastEnd) {
  auto s = configured(kLatitude, kSpringDay, {kLowLevel});
  ASSERT_TRUE(s);
  ASSERT_TRUE(rafday(*s));
  ASSERT_GT(cycle_closure(*s).change, kClosureTolerance);

  struct Call {
    NewtonVector start, end;
  };
  std::vector<Call> calls;
  constexpr std::size_t kFailing = 3;  // the fourth orbit, a mixed one
  const periodic_detail::StageOrbit orbit = [&](ModelState& st, std::size_t box, const NewtonVector& start,
                                                NewtonVector& end) -> Result<bool> {
    QUARVO_TRY_ASSIGN(const bool ok, periodic_detail::stage_orbit(st, box, start, end));
    calls.push_back({start, end});
    return ok && calls.size() != kFailing + 1;
  };
  int orbits = 0;
  ASSERT_TRUE(periodic_detail::mix_until_periodic(*s, 0, 8, orbits, orbit));
  ASSERT_GE(calls.size(), kFailing + 3);
  // The end of orbit i with the families held (by `holds` rescalings): the
  // plain map's value.
  auto plain = [&](std::size_t i, int holds) {
    NewtonVector g = calls[i].end;
    for (int h = 0; h < holds; ++h) fixrat(g, *s, 0);
    return g;
  };
  EXPECT_NE(calls[kFailing].start, plain(kFailing - 1, 1)) << "the failed orbit was a mixed one";
  EXPECT_EQ(calls[kFailing + 1].start, plain(kFailing - 1, 1));
  // A fresh mixing's first value is the plain one, which the stage holds to the families once more.
  EXPECT_EQ(calls[kFailing + 2].start, plain(kFailing + 1, 2));
}

// Mixed orbits asked to stop at a stall do so once 7 orbits have passed
// without halving the closure; orbits that keep halving it, or that are not
// asked to, go on to their cap. The orbits here change only O3, by a set
// fraction each.
TEST(PeriodicCycle, MixedOrbitsStopAtAStallWhenAskedTo) {
  auto s = configured(kLatitude, kSpringDay, {kLowLevel});
  ASSERT_TRUE(s);
  ASSERT_TRUE(rafday(*s));
  const std::size_t o3 = s->species_slot[idx(Sp::o3)] - 1;
  struct Case {
    const char* name;
    double ratio;  // the change of each orbit over that of the one before
    int stall_orbits;
    periodic_detail::MixEnd end;
    int orbits;
  };
  constexpr int kCap = 30;
  const Case kCases[] = {
      {"no progress", 1.0, 7, periodic_detail::MixEnd::stalled, 8},
      {"no progress, no stall asked for", 1.0, 0, periodic_detail::MixEnd::capped, kCap},
      {"halving every 3 orbits", 0.75, 7, periodic_detail::MixEnd::capped, kCap},
  };
  for (const Case& c : kCases) {
    auto t = s->clone();
    double change = 1e-2;
    const periodic_detail::StageOrbit orbit = [&](ModelState&, std::size_t, const NewtonVector& start,
                                                  NewtonVector& end) -> Result<bool> {
      end = start;
      end[o3] *= 1.0 + change;
      change *= c.ratio;
      return true;
    };
    int orbits = 0;
    auto outcome = periodic_detail::mix_until_periodic(*t, 0, kCap, orbits, orbit, c.stall_orbits);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->end, c.end) << c.name;
    EXPECT_EQ(orbits, c.orbits) << c.name;
  }
}

// Where the sun never rises there is no cycle for orbits to settle on: a
// search that does not converge keeps its last valid cycle and its warning,
// bit for bit.
TEST(PeriodicCycle, APolarNightBoxKeepsItsUnconvergedSearch) {
  auto searched = configured(-85.0, 172, {kLowLevel});
  ASSERT_TRUE(searched);
  auto solved = searched->clone();
  ASSERT_TRUE(rafday(*searched));
  ASSERT_EQ(searched->rafday_nonconvergence_count, 1u);
  ASSERT_TRUE(solve_diurnal_box(*solved, 0));
  EXPECT_EQ(solved->rafday_nonconvergence_count, 1u);
  EXPECT_EQ(solved->rafday_warnings, searched->rafday_warnings);
  SearchFields a, b;
  copy_search_fields(*searched, a);
  copy_search_fields(*solved, b);
  EXPECT_TRUE(same_bits(a, b));
}

// Boxes that close only after a search from the mixed state, 15 and 20 K
// below the standard atmosphere: at 65N in winter that search converges and
// the orbits close its cycle; at 60S in winter it does not, and the orbits go
// on from where they stopped. Neither is counted or warned about, and both
// keep the cycle they reach (pinned: ClO and HCl move by half when a search
// that did not converge is taken as the cycle).
TEST(PeriodicCycle, BoxesThatNeedASecondSearchConvergeWithoutAWarning) {
  struct Pinned {
    Sp species;
    double noon_cm3;
  };
  struct Case {
    const char* name;
    DiurnConfig cfg;
    std::array<Pinned, 7> pinned;
  };
  const Case kCases[] = {
      {"65N day 340, level 9, 20 K colder",
       one_box(65.0, 340, 9, -20.0),
       {{{Sp::o3, 2.6917504330437469e11},
         {Sp::no2, 6.7061219084558706e5},
         {Sp::hno3, 1.6363990752922602e9},
         {Sp::n2o5, 1.1446739744465075e5},
         {Sp::clo, 2.7147622110083969e6},
         {Sp::clono2, 2.2605732368344897e6},
         {Sp::hcl, 2.8426101526396602e8}}}},
      {"60S day 200, level 7, 15 K colder",
       one_box(-60.0, 200, 7, -15.0),
       {{{Sp::o3, 2.5772212934946378e11},
         {Sp::no2, 4.6186398898719735e6},
         {Sp::hno3, 1.522607573097033e9},
         {Sp::n2o5, 1.9888713753549054e6},
         {Sp::clo, 2.2239969903923133e6},
         {Sp::clono2, 1.3123172192565226e6},
         {Sp::hcl, 1.2028968690761159e8}}}},
  };
  for (const Case& c : kCases) {
    auto s = quarvo::testing::configured_diurn_box(c.cfg);
    ASSERT_TRUE(s) << c.name;
    ASSERT_TRUE(diurn(*s)) << c.name;
    EXPECT_EQ(s->rafday_nonconvergence_count, 0u) << c.name;
    EXPECT_TRUE(s->rafday_warnings.empty()) << c.name << ": " << ::testing::PrintToString(s->rafday_warnings);
    EXPECT_LE(stored_closure(*s, 0), kClosureTolerance) << c.name;
    for (const Pinned& p : c.pinned)
      EXPECT_NEAR(den_get(*s, 0, idx(p.species)) / p.noon_cm3, 1.0, 1e-6)
          << c.name << ": " << IMPLICIT_SPECIES_NAMES[idx(p.species)];
  }
}

// The first box needs a second search, which runs without spin-up days: the
// boxes after it in a serial run still get theirs, as each does alone on a
// worker of a parallel run.
TEST(PeriodicCycle, BoxesAfterASecondSearchGiveTheParallelBits) {
  DiurnConfig cfg = one_box(-60.0, 200, 7, -15.0);
  cfg.boxes.push_back({.altitude_level = 9});
  cfg.boxes.push_back({.altitude_level = 14});
  auto serial = quarvo::testing::configured_diurn_box(cfg);
  ASSERT_TRUE(serial);
  auto parallel = serial->clone();
  ASSERT_TRUE(diurn(*serial));
  WorkerPool pool(3);
  ASSERT_TRUE(diurn_parallel_boxes(*parallel, pool));
  EXPECT_EQ(serial->rafday_nonconvergence_count, 0u);
  EXPECT_EQ(serial->rafday_warnings, parallel->rafday_warnings);
  EXPECT_EQ(std::memcmp(&serial->den, &parallel->den, sizeof serial->den), 0);
  EXPECT_EQ(std::memcmp(&serial->timeseries, &parallel->timeseries, sizeof serial->timeseries), 0);
}

// At 75S in late autumn the sun stays below the horizon all day but rises
// above the night threshold, and photolysis runs in the twilight. The search
// of these boxes stops without converging; the orbits of the stage close
// their cycles.
TEST(PeriodicCycle, TwilightBoxesWhoseSearchStopsAreClosedByTheOrbits) {
  for (int level : {20, 21}) {
    auto s = quarvo::testing::configured_diurn_box(one_box(-75.0, 130, level, -10.0));
    ASSERT_TRUE(s) << "level " << level;
    double highest_sun = -1.0;
    for (std::size_t t = 0; t < s->nstep; ++t) highest_sun = std::max(highest_sun, s->cos_sza[t]);
    ASSERT_LT(highest_sun, 0.0) << "level " << level;
    ASSERT_GT(highest_sun, s->mu_night) << "level " << level;
    auto searched = s->clone();
    ASSERT_TRUE(rafday(*searched));
    ASSERT_EQ(searched->rafday_nonconvergence_count, 1u) << "level " << level;

    ASSERT_TRUE(diurn(*s));
    EXPECT_EQ(s->rafday_nonconvergence_count, 0u) << "level " << level;
    EXPECT_TRUE(s->rafday_warnings.empty()) << "level " << level;
    EXPECT_LE(stored_closure(*s, 0), kClosureTolerance) << "level " << level;
  }
}

namespace {

// The work of the stage after a search that did not converge.
struct StageWork {
  int orbits = 0;                // mixed orbits
  int searches = 0;              // searches from a mixed state or a search's last cycle
  std::uint64_t iterations = 0;  // their Newton iterations
};

// The stage's own orbit and search, counted.
periodic_detail::StageHooks counting(StageWork& work) {
  return {[&work](ModelState& s, std::size_t box, const NewtonVector& start, NewtonVector& end) {
            ++work.orbits;
            return periodic_detail::stage_orbit(s, box, start, end);
          },
          [&work](ModelState& s, SearchCourse* course) {
            ++work.searches;
            auto r = periodic_detail::stage_search(s, course);
            if (course != nullptr) work.iterations += course->iterations;
            return r;
          }};
}

// One box's first search, which must not converge, and the stage after it
// with its work counted; false when the search converged.
bool search_then_stage(ModelState& s, StageWork& work) {
  SearchCourse first;
  if (!rafday(s, SearchCopies::light, nullptr, &first)) return false;
  if (s.rafday_nonconvergence_count != 1) return false;
  return static_cast<bool>(periodic_detail::close_unconverged_cycle(s, 0, 0, first, kMaxMixedOrbits, counting(work)));
}

}  // namespace

// What the stage does after a search that did not converge, and what it
// costs, on cold boxes near the terminator. Each row's path through the
// stage is pinned by its work: a box that cannot close must end early, one
// that closes slowly but steadily must be given its orbits.
TEST(PeriodicCycle, AfterASearchThatDidNotConvergeTheStageGoesOnOnlyWhileItShowsProgress) {
  struct Case {
    const char* name;
    DiurnConfig cfg;
    bool converged;
    StageWork work;
  };
  const Case kCases[] = {
      // Mixed orbits stall at 5e-2; the search from there is still far from
      // its solution at its third iteration and stops: the stage ends.
      {"67.5S day 143, level 6, 17 K colder: its second search stops at its third iteration",
       one_box(-67.5, 143, 6, -17.0),
       false,
       {11, 1, 3}},
      // The first search stops at its limit while converging and goes on to
      // converge; the closure then falls from 4e-2 to 3e-2 over a round:
      // too slowly to reach the orbits' tolerance within their cap.
      {"71S day 134, level 8, 12 K colder: its closure falls too slowly",
       one_box(-71.0, 134, 8, -12.0),
       false,
       {19, 2, 9}},
      // Four rounds, the closure falling from 3e-2 to the orbits' tolerance;
      // the search of the first needs seven iterations, the last three each
      // less than half the one before.
      {"64.5S day 183, level 9, 10 K colder: closes over four rounds",
       one_box(-64.5, 183, 9, -10.0),
       true,
       {68, 4, 14}},
      // Once a search has converged, the next may take four iterations to
      // come near its solution: this one's third distance is still 1.
      {"66S day 161, level 9, 20 K colder: a later search comes near at its fourth iteration",
       one_box(-66.0, 161, 9, -20.0),
       true,
       {83, 6, 19}},
      // The closure stops falling at 5e-5, below the nearly periodic mark:
      // rounds of a hundred orbits follow, as after a converged first search.
      {"78S day 110, level 8: nearly periodic, closes in the patient rounds",
       one_box(-78.0, 110, 8, 0.0),
       true,
       {201, 7, 22}},
      // The sun stays below the night threshold all day: no stage.
      {"85S day 172, level 8: polar night", one_box(-85.0, 172, 8, 0.0), false, {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    auto s = quarvo::testing::configured_diurn_box(c.cfg);
    ASSERT_TRUE(s) << c.name;
    StageWork work;
    ASSERT_TRUE(search_then_stage(*s, work)) << c.name;
    EXPECT_EQ(s->rafday_nonconvergence_count == 0, c.converged) << c.name;
    EXPECT_EQ(s->rafday_warnings.empty(), c.converged) << c.name;
    EXPECT_EQ(work.orbits, c.work.orbits) << c.name;
    EXPECT_EQ(work.searches, c.work.searches) << c.name;
    EXPECT_EQ(work.iterations, c.work.iterations) << c.name;
  }
}

// A search of the stage runs without spin-up days and within the deck's
// iteration limit (XRF), whatever that is, and leaves both as it found them.
// From the initial conditions of 70N on day 180, level 36, the search takes
// 18 iterations: it stops at a lower limit, more than 12 among them.
TEST(PeriodicCycle, AStageSearchStopsAtTheDecksIterationLimit) {
  struct Case {
    std::int64_t xrf;
    bool converged;
    std::uint64_t iterations;
  };
  constexpr Case cases[] = {{2, false, 2}, {9, false, 9}, {14, false, 14}, {40, true, 18}};
  for (const Case& c : cases) {
    auto s = configured(70.0, 180, {36});
    ASSERT_TRUE(s);
    s->XRF = c.xrf;
    const std::int64_t rlx = s->RLX;
    ASSERT_GT(rlx, 0);
    SearchCourse course;
    const auto converged = periodic_detail::stage_search(*s, &course);
    ASSERT_TRUE(converged) << converged.error().message;
    EXPECT_EQ(*converged, c.converged) << "XRF " << c.xrf;
    EXPECT_EQ(course.iterations, c.iterations) << "XRF " << c.xrf;
    EXPECT_EQ(course.at_limit, !c.converged) << "XRF " << c.xrf;
    EXPECT_EQ(s->XRF, c.xrf);
    EXPECT_EQ(s->RLX, rlx);
  }
}
