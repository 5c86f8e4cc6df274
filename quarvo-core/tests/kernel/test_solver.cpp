#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"
#include "kernel/newton_update.hpp"

using namespace quarvo;

namespace {

constexpr std::size_t kBox = 14;  // level 15 of the pressure grid, about 27 km

// The built-in set-up with one mid-stratosphere box ready for an implicit step:
// densities from the initial conditions, a 15-minute step, noon or midnight J-values.
std::unique_ptr<ModelState> mid_stratosphere_box(bool day) {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_all(*s, fixmix);
  if (!st) ADD_FAILURE() << st.error().message;
  s->box = kBox;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[kBox])) - 1;
  s->ittt = 1;
  s->gmu = day ? 0.9 : -0.5;
  s->deltt = 1.0 / 900.0;
  for (auto& j : s->jval) j[kBox] = 0.0;
  if (day) {
    // Typical overhead-sun photolysis rates near 27 km (s^-1).
    for (std::size_t j = 4; j < kJValues; ++j) s->jval[j][kBox] = 1e-6;
    s->jval[idx(Jv::no)][kBox] = 1e-8;      // NO
    s->jval[idx(Jv::o2)][kBox] = 1e-10;     // O2
    s->jval[idx(Jv::o3)][kBox] = 5e-4;      // O3 -> O(3P)
    s->jval[idx(Jv::o3_o1d)][kBox] = 2e-5;  // O3 -> O(1D)
    s->jval[idx(Jv::no2)][kBox] = 1e-2;     // NO2
    s->jval[idx(Jv::no3_x)][kBox] = 0.15;   // NO3 -> NO2 + O
    s->jval[idx(Jv::no3_l)][kBox] = 0.02;   // NO3 -> NO + O2
    s->jval[idx(Jv::cl2)][kBox] = 2e-3;     // Cl2
    s->jval[idx(Jv::clo)][kBox] = 1e-4;     // ClO
    s->jval[idx(Jv::bro)][kBox] = 3e-2;     // BrO
  }
  rplace(*s, s->x_start, kBox);
  return s;
}

bool all_positive(const NewtonVector& x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!(x[i] > 0.0)) return false;
  return true;
}

}  // namespace

TEST(Newton, MidStratosphereStepConvergesDayAndNight) {
  for (bool day : {true, false}) {
    auto s = mid_stratosphere_box(day);
    NewtonVector x = s->x_start;
    newraf(*s, x, s->nsp, 0.5);
    EXPECT_EQ(s->newraf_nonconvergence_count, 0u) << (day ? "day" : "night");
    EXPECT_TRUE(all_positive(x, s->nsp)) << (day ? "day" : "night");
    EXPECT_EQ(s->deltt, 1.0 / 900.0);
    EXPECT_GE(s->radcount, 1.0);
    // The solution satisfies the implicit step.
    s->newton_x = x;
    chems(*s);
    auto rhs = rhslhs_rhs(*s);
    for (std::size_t i = 0; i < s->nsp; ++i)
      EXPECT_LE(std::fabs(rhs[i]), 1e-6 * (s->prod[i] + s->loss[i]) + 1e-300) << "slot " << i + 1;
  }
}

TEST(Newton, IterationsWithoutSetuprGiveTheChemistryOfAFullChems) {
  // After the first evaluation newrax skips setupr: what it leaves (the
  // chemistry of its last iterate) is what chems computes from scratch there.
  for (bool day : {true, false}) {
    SCOPED_TRACE(day ? "day" : "night");
    auto s = mid_stratosphere_box(day);
    NewtonVector x = s->x_start;
    ASSERT_EQ(newrax(*s, x, s->nsp, 0.5), kNewraxConverged);
    EXPECT_GT(s->raxloop, 2.0);  // iterations ran
    auto fresh = s->clone();
    fresh->rate_cache = RateCoeffCache{};
    chems(*fresh);
    EXPECT_EQ(std::memcmp(&fresh->rate_coeff, &s->rate_coeff, sizeof s->rate_coeff), 0);
    EXPECT_EQ(std::memcmp(&fresh->rates, &s->rates, sizeof s->rates), 0);
    EXPECT_EQ(std::memcmp(&fresh->prod, &s->prod, sizeof s->prod), 0);
    EXPECT_EQ(std::memcmp(&fresh->loss, &s->loss, sizeof s->loss), 0);
  }
}

TEST(Newton, CorrectionToleranceAboveOneSkipsTheIteration) {
  auto s = mid_stratosphere_box(true);
  s->RALERR[4] = 2.0;
  NewtonVector x = s->x_start;
  const NewtonVector before = x;
  EXPECT_EQ(newrax(*s, x, s->nsp, 0.5), 0);
  EXPECT_EQ(x, before);
  EXPECT_EQ(s->radcount, 1.0);
  EXPECT_EQ(s->raxloop, 1.0);
}

TEST(Newton, EmptySystemConvergesAtOnce) {
  auto s = mid_stratosphere_box(true);
  NewtonVector x = s->x_start;
  EXPECT_EQ(newrax(*s, x, 0, 0.5), 0);
  EXPECT_EQ(s->raxloop, 1.0);
}

TEST(Newton, StepThatNeverSolvesIsCutThirtyTimesAndCounted) {
  auto s = mid_stratosphere_box(true);
  NewtonVector x = s->x_start;
  x[0] = -1.0;  // a non-positive value stays non-positive through the clamp: code 1 every time
  const NewtonVector before = x;
  EXPECT_EQ(newrax(*s, x, s->nsp, 0.5), 1);
  s->radcount = 0;
  newraf(*s, x, s->nsp, 0.5);
  EXPECT_EQ(s->radcount, 32.0);  // 1 + 30 cuts + the last attempt
  EXPECT_EQ(s->newraf_nonconvergence_count, 1u);
  EXPECT_EQ(s->deltt, 1.0 / 900.0);
  EXPECT_EQ(x, before);
  EXPECT_EQ(s->newraf_failed_slot, 1u);
  EXPECT_EQ(s->newraf_failed_correction, 0.0);  // it did not run out of iterations
}

// Only an iteration that runs out of steps leaves its last correction: one
// that fails otherwise after it must not pass the stale correction on, or the
// step given up is said to fail on the correction tolerance.
TEST(Newton, AFailureOtherThanRunningOutOfStepsLeavesNoCorrection) {
  struct Case {
    const char* name;
    double first_value;  // slot 1's start
    int code;
  };
  const Case kCases[] = {{"non-positive start", -1.0, kNewraxNonPositive},
                         {"non-finite start", std::nan(""), kNewraxNotConverged}};
  for (const Case& c : kCases) {
    auto s = mid_stratosphere_box(false);
    s->RALERR[2] = 1e-300;
    s->RALERR[4] = 1e-300;
    NewtonVector x = s->x_start;
    ASSERT_EQ(newrax(*s, x, s->nsp, 0.5), kNewraxNotConverged) << c.name;
    ASSERT_GT(s->newrax_failed_correction, 0.0) << c.name;
    x = s->x_start;
    x[0] = c.first_value;
    EXPECT_EQ(newrax(*s, x, s->nsp, 0.5), c.code) << c.name;
    EXPECT_EQ(s->newrax_failed_correction, 0.0) << c.name;
  }
}

// A step whose correction tolerance is below what rounding lets the
// corrections reach runs out of iterations with its corrections at that
// rounding; the step given up keeps them, and the HCl that the aerosol took
// from it against the HCl it had, at its last chemistry evaluation over the
// full step.
TEST(Newton, AFailedStepKeepsItsLastCorrectionAndItsHclBalance) {
  auto s = mid_stratosphere_box(false);
  s->BOXAA[kBox] = 10.0;  // um^2 cm^-3 of aerosol
  s->RALERR[2] = 1e-300;
  s->RALERR[4] = 1e-300;
  NewtonVector x = s->x_start;
  newraf(*s, x, s->nsp, 0.5);
  ASSERT_EQ(s->newraf_nonconvergence_count, 1u);
  EXPECT_GT(s->newraf_failed_correction, 0.0);
  EXPECT_LE(s->newraf_failed_correction, 1e-13);
  for (std::size_t k = 0; k < kHclUptakeReactions.size(); ++k)
    EXPECT_EQ(s->newraf_failed_hcl_uptake[k], s->rates[idx(kHclUptakeReactions[k])]);
  EXPECT_GT(s->newraf_failed_hcl_uptake[0], 0.0);  // N2O5 + HCl at night
  const std::size_t hcl = s->species_slot[idx(Sp::hcl)] - 1;
  EXPECT_EQ(s->newraf_failed_hcl_supply, s->prod[hcl] + s->x_start[hcl] * (1.0 / 900.0));
}

// A night step whose aerosol takes more HCl than the step has fails, and
// converges without heterogeneous chemistry: newraf keeps both, and the HCl
// the step lost, of which the aerosol took half or more. The same step with
// a correction tolerance no iteration meets fails without heterogeneous
// chemistry too.
TEST(Newton, AFailedStepKeepsWhetherItConvergesWithoutHeterogeneousChemistry) {
  struct Case {
    const char* name;
    double tolerance;
    bool converges_without;
  };
  for (const Case c : {Case{"aerosol drain", 1e-6, true}, Case{"tolerance no iteration meets", 1e-300, false}}) {
    SCOPED_TRACE(c.name);
    auto s = mid_stratosphere_box(false);
    s->BOXAA[kBox] = 1000.0;  // um^2 cm^-3 of aerosol
    const std::size_t hcl = s->species_slot[idx(Sp::hcl)] - 1;
    s->x_start[hcl] = 1.0;  // cm^-3
    s->RALERR[2] = c.tolerance;
    s->RALERR[4] = c.tolerance;
    NewtonVector x = s->x_start;
    newraf(*s, x, s->nsp, 0.5);
    ASSERT_EQ(s->newraf_nonconvergence_count, 1u);
    double uptake = 0.0;
    for (double u : s->newraf_failed_hcl_uptake) uptake += u;
    EXPECT_EQ(s->newraf_failed_hcl_loss, s->loss[hcl]);
    EXPECT_GE(uptake, 0.5 * s->newraf_failed_hcl_loss);
    EXPECT_EQ(s->newraf_failed_converges_without_heterogeneous, c.converges_without);
    EXPECT_TRUE(s->heterogeneous_chemistry);  // switched off only on the copy
  }
}

// A start with every solved density at 0: at night nothing produces or
// destroys anything there, so its residual passes at once, yet it solves
// nothing. Day or night, newrax fails on the first slot and newraf counts the
// step, leaving the guess as it was.
TEST(Newton, StartWithEverySolvedDensityAtZeroIsNoSolution) {
  for (bool day : {true, false}) {
    SCOPED_TRACE(day ? "day" : "night");
    auto s = mid_stratosphere_box(day);
    NewtonVector x{};
    EXPECT_NE(newrax(*s, x, s->nsp, 0.5), kNewraxConverged);
    newraf(*s, x, s->nsp, 0.5);
    EXPECT_EQ(s->newraf_nonconvergence_count, 1u);
    EXPECT_EQ(x, NewtonVector{});
  }
  auto s = mid_stratosphere_box(false);
  NewtonVector x{};
  EXPECT_EQ(newrax(*s, x, s->nsp, 0.5), kNewraxNonPositive);
  EXPECT_EQ(s->newrax_failed_slot, 1u);
  EXPECT_EQ(s->raxloop, 1.0);  // no Newton step
}

TEST(Newton, FailedSteadyStateSolveIsAcceptedWithoutCount) {
  auto s = mid_stratosphere_box(true);
  s->deltt = 0.0;
  NewtonVector x = s->x_start;
  x[0] = -1.0;
  newraf(*s, x, s->nsp, 0.5);
  EXPECT_EQ(s->radcount, 1.0);
  EXPECT_EQ(s->newraf_nonconvergence_count, 0u);
}

TEST(Newton, NonFiniteValuesFailInsteadOfConverging) {
  auto s = mid_stratosphere_box(true);
  NewtonVector x = s->x_start;
  x[2] = std::nan("");
  EXPECT_NE(newrax(*s, x, s->nsp, 0.5), 0);
  s->radcount = 0;
  newraf(*s, x, s->nsp, 0.5);
  EXPECT_EQ(s->newraf_nonconvergence_count, 1u);
  EXPECT_TRUE(std::isnan(x[2]));
}

TEST(Newton, ProbeSwitchValues) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},  {"on", true},    {"yes", true},    {"true", true}, {"TRUE", true}, {"YES", true},
                        {"ON", true}, {"True", false}, {"Yes", false},   {"on ", false}, {"2", false},   {"", false},
                        {"0", false}, {"off", false},  {nullptr, false}, {"\xff", false}};
  for (const auto& c : cases) EXPECT_EQ(retry_probe_value_on(c.value), c.on) << (c.value ? c.value : "unset");
}

TEST(Newton, ProbeLines) {
  // The switch is read once per process; ctest runs every test in its own.
  ::setenv("QUARVO_RETRY_PROBE", "1", 1);
  if (!retry_probe_enabled()) GTEST_SKIP() << "probe switch already read as off in this process";
  auto s = mid_stratosphere_box(true);
  s->ittt = 3;
  s->hhmm[2] = 1230;
  s->deltt = 1e-3;
  s->gmu = 0.5;
  NewtonVector x = s->x_start;
  x[0] = -1.0;
  const std::size_t no2 = s->species_slot[idx(Sp::no2)] - 1, bro = s->species_slot[idx(Sp::bro)] - 1;

  ::testing::internal::CaptureStderr();
  retry_probe_newraf(*s, "cut_retry", 1, 4);
  const std::string newraf_line = ::testing::internal::GetCapturedStderr();
  const std::string tail = " no2=" + format_exp(s->newton_x[no2], 6) + " bro=" + format_exp(s->newton_x[bro], 6) + "\n";
  EXPECT_EQ(newraf_line, "QUARVO_RETRY newraf phase=cut_retry code=1 cut_depth=4 box=15 alt=" +
                             std::to_string(s->alt + 1) + " ittt=3 hhmm=1230 deltt=1.000000e-3 gmu=5.000000e-1" + tail);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(newrax(*s, x, s->nsp, 0.5), 1);
  const std::string negative = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(negative.rfind("QUARVO_RETRY newrax code=1 reason=negative box=15 alt=", 0), 0u) << negative;
  EXPECT_NE(negative.find(" iter=1 slot=1 species=" + std::string(s->slot_names[0]) + " value=-1.000000e4 "),
            std::string::npos)
      << negative;

  // A step that keeps failing writes 31 newraf lines besides those of newrax.
  ::testing::internal::CaptureStderr();
  newraf(*s, x, s->nsp, 0.5);
  const std::string all = ::testing::internal::GetCapturedStderr();
  std::size_t newraf_lines = 0, pos = 0;
  while ((pos = all.find("QUARVO_RETRY newraf", pos)) != std::string::npos) ++newraf_lines, ++pos;
  EXPECT_EQ(newraf_lines, 31u);
}

TEST(Newton, CutStepIsLengthenedBackToTheFullStep) {
  // A poor first guess (a thousandth of the start densities) and a tight growth
  // clamp make the hour-long step fail at first; the driver cuts it and then
  // re-solves at every length back to the full step.
  auto s = mid_stratosphere_box(true);
  s->RALERR[1] = 3.0;
  s->deltt = 1.0 / 3600.0;
  NewtonVector x = s->x_start;
  for (auto& v : x) v *= 1e-3;
  newraf(*s, x, s->nsp, 0.5);
  const auto calls = static_cast<long>(s->radcount);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(calls % 2, 1) << "d cuts and d re-solves after the first attempt";
  EXPECT_EQ(s->newraf_nonconvergence_count, 0u);
  EXPECT_EQ(s->deltt, 1.0 / 3600.0);
  s->newton_x = x;
  chems(*s);
  auto rhs = rhslhs_rhs(*s);
  for (std::size_t i = 0; i < s->nsp; ++i)
    EXPECT_LE(std::fabs(rhs[i]), 1e-6 * (s->prod[i] + s->loss[i]) + 1e-300) << "slot " << i + 1;
}

TEST(Newton, FirstSixIterationsAreClamped) {
  // Clamp factors of 1 freeze the first six iterations; with a full first step
  // (relax 1) the iteration then runs exactly as an unclamped one, six
  // iterations later. A one-second step keeps the unclamped one positive.
  auto run = [](double lo, double hi) {
    auto s = mid_stratosphere_box(true);
    s->deltt = 1.0;
    s->RALERR[0] = lo;
    s->RALERR[1] = hi;
    NewtonVector x = s->x_start;
    const int code = newrax(*s, x, s->nsp, 1.0);
    return std::tuple{code, s->raxloop, x};
  };
  const auto [free_code, free_loops, free_x] = run(0.0, 1e300);
  const auto [frozen_code, frozen_loops, frozen_x] = run(1.0, 1.0);
  ASSERT_EQ(free_code, kNewraxConverged);
  EXPECT_EQ(frozen_code, kNewraxConverged);
  EXPECT_EQ(frozen_loops - free_loops, 6.0);
  EXPECT_EQ(frozen_x, free_x);
}

TEST(Newton, UpdateClampsEarlyAndKeepsCancelledValuesPositive) {
  struct Case {
    const char* what;
    double xs, d;
    bool clamped;
    double want;
  };
  const double kRound20 = kEps8 * 1e-20;  // about 1.8e-35: between the floor and 1e-30
  const Case kCases[] = {
      {"clamped growth", 10.0, 100.0, true, 20.0},
      {"clamped decay", 10.0, -100.0, true, 1.0},
      {"cancelled, rounding size kept", 1e-20, -1e-20, false, kRound20},
      {"cancelled, floor", 1e-25, -1e-25, false, 1e-36},
      {"cancelled a rounding unit below zero", 1e-20, -1e-20 * (1.0 + 0x1p-52), false,
       kEps8 * (1e-20 * (1.0 + 0x1p-52))},
      {"overshoot beyond rounding", 1.0, -2.0, false, -1.0},
      {"zero start is not floored", 0.0, 0.0, false, 0.0},
  };
  for (const Case& c : kCases) EXPECT_EQ(newton_update(c.xs, c.d, c.clamped, 0.1, 2.0), c.want) << c.what;
}
