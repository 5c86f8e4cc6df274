#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "integration/trial_helpers.hpp"
#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/runs/apply.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::builtin_box;

namespace {

constexpr std::size_t kBox = 14;  // about 29 km
const std::string kTail = ". Returning the last valid diurnal cycle; photochemical equilibrium is not established.";
const std::string kBoxAt = "RAFDAY did not converge for box 15 at 29.048 km: ";

// The built-in box after its search, computed once for the whole file.
const ModelState& converged_box() {
  static const std::unique_ptr<ModelState> s = [] {
    auto s = builtin_box(kBox);
    EXPECT_TRUE(rafday(*s));
    return s;
  }();
  return *s;
}

std::size_t slot_of(const ModelState& s, Sp sp) { return s.species_slot[idx(sp)] - 1; }
std::size_t unknown_slot(const ModelState& s, std::size_t i) { return s.species_slot[s.slow_species[i] - 1] - 1; }

// Largest change of any species from the noon that starts the box's last
// orbit to the noon that ends it, relative, absolute below 1 cm^-3.
double largest_noon_change(const ModelState& s) {
  double change = 0.0;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const double start = s.history(k, 0), end = s.history(k, s.nstep - 1);
    change = std::max(change, std::fabs(end - start) / std::max(std::fabs(end), 1.0));
  }
  return change;
}

NewtonVector history_column(const ModelState& s, std::size_t t) {
  NewtonVector x{};
  for (std::size_t k = 0; k < s.nrad; ++k) x[k] = s.history(k, t);
  return x;
}

// A DIURN run's one box at level 15 with evolving ozone, ozone among the
// unknowns, as the ozone relaxation searches it.
std::unique_ptr<ModelState> evolving_ozone_box() {
  DiurnConfig cfg;
  cfg.boxes = {DiurnBoxSpec{.altitude_level = 15}};
  cfg.evolve_ozone = true;
  return quarvo::testing::configured_diurn_box(cfg);
}

template <class A>
bool same_bits(const A& a, const A& b) {
  static_assert(std::is_trivially_copyable_v<A>);
  return std::memcmp(&a, &b, sizeof(A)) == 0;
}

// Everything a search or a trial orbit may change, bit for bit (NaNs too).
void expect_same_search_state(const ModelState& a, const ModelState& b, const std::string& what) {
  EXPECT_TRUE(same_bits(a.history.data, b.history.data)) << what;
  EXPECT_TRUE(same_bits(a.a_mat.data, b.a_mat.data)) << what;
  EXPECT_TRUE(same_bits(a.lu_pivots, b.lu_pivots)) << what;
  EXPECT_TRUE(same_bits(a.den, b.den)) << what;
  EXPECT_TRUE(same_bits(a.fff, b.fff)) << what;
  EXPECT_TRUE(same_bits(a.jval, b.jval)) << what;
  EXPECT_TRUE(same_bits(a.daily_mean, b.daily_mean)) << what;
  for (SlotF64 ModelState::*f : {&ModelState::x_start, &ModelState::newton_x, &ModelState::prod, &ModelState::loss,
                                 &ModelState::family_prod, &ModelState::family_loss, &ModelState::unit_weights})
    EXPECT_TRUE(same_bits(a.*f, b.*f)) << what;
  EXPECT_TRUE(same_bits(a.rates, b.rates)) << what;
  EXPECT_TRUE(same_bits(a.rate_coeff, b.rate_coeff)) << what;
  EXPECT_TRUE(same_bits(a.rate_cache.rate_coeff, b.rate_cache.rate_coeff)) << what;
  EXPECT_TRUE(same_bits(a.rate_cache.inputs, b.rate_cache.inputs)) << what;
  EXPECT_TRUE(same_bits(a.timeseries.data, b.timeseries.data)) << what;
  EXPECT_TRUE(same_bits(a.jtable.data, b.jtable.data)) << what;
  const auto counters = [](const ModelState& s) {
    return std::array<std::uint64_t, 8>{std::bit_cast<std::uint64_t>(s.raxloop),
                                        std::bit_cast<std::uint64_t>(s.radcount),
                                        s.newraf_nonconvergence_count,
                                        s.rafday_nonconvergence_count,
                                        std::bit_cast<std::uint64_t>(s.rafday_max_final_relative_correction),
                                        s.rafday_max_correction_iterations,
                                        s.sparse_lu_fallback_count,
                                        std::bit_cast<std::uint64_t>(s.deltt)};
  };
  EXPECT_EQ(counters(a), counters(b)) << what;
  const auto flags = [](const ModelState& s) {
    return std::array<bool, 5>{s.LPRTX, s.history_ready, s.recompute_jtable, s.reuse_lu, s.rate_cache.valid};
  };
  EXPECT_EQ(flags(a), flags(b)) << what;
  EXPECT_EQ(a.ittt, b.ittt) << what;
  EXPECT_EQ(a.rafday_warnings, b.rafday_warnings) << what;
}

}  // namespace

TEST(Rafday, BoxAtThirtyKmReachesASensiblePeriodicCycle) {
  const ModelState& s = converged_box();
  EXPECT_EQ(s.rafday_nonconvergence_count, 0u);
  EXPECT_TRUE(s.rafday_warnings.empty());
  EXPECT_EQ(s.newraf_nonconvergence_count, 0u);
  EXPECT_GE(s.rafday_max_correction_iterations, 1u);
  EXPECT_LE(s.rafday_max_correction_iterations, static_cast<std::uint64_t>(s.XRF));
  EXPECT_LT(s.rafday_max_final_relative_correction, s.RALERR[6]);

  // Every species repeats from noon to noon. The recorded cycle starts where
  // the converged one ended; species outside the unknowns that remember more
  // than a day (ClONO2 and the chlorine it holds) still relax a little over it.
  const std::size_t last = s.nstep - 1;
  EXPECT_LT(largest_noon_change(s), 1e-3);
  // Families hold at both noons; over the day rainout and sources move them.
  EXPECT_TRUE(rafday_family_valid(s, history_column(s, 0)));
  EXPECT_TRUE(rafday_family_valid(s, history_column(s, last)));

  const double o3 = s.history(slot_of(s, Sp::o3), last);
  const double no2_per_no = s.history(slot_of(s, Sp::no2), last) / s.history(slot_of(s, Sp::no), last);
  const double oh = s.history(slot_of(s, Sp::oh), last);
  EXPECT_GT(o3, 2e12);
  EXPECT_LT(o3, 5e12);
  EXPECT_GT(no2_per_no, 0.2);
  EXPECT_LT(no2_per_no, 5.0);
  EXPECT_GT(oh, 1e6);
  EXPECT_LT(oh, 1e8);
}

TEST(Rafday, AboveFortyKmEveryConvergedSpeciesRepeatsWithinTheSearchTolerance) {
  auto s = builtin_box(5);  // level 25, about 48 km
  ASSERT_TRUE(rafday(*s));
  ASSERT_TRUE(s->rafday_warnings.empty());
  EXPECT_LT(largest_noon_change(*s), s->RALERR[6]);
}

TEST(Rafday, BruteForceOrbitsReachTheSameCycle) {
  const ModelState& cycle = converged_box();
  auto s = builtin_box(kBox);
  fixmix(*s);  // the families the search holds
  rplace(*s, s->x_start, kBox);
  double change = 1.0;
  for (int day = 0; day < 400 && change > 1e-7; ++day) {
    const NewtonVector noon = s->x_start;
    ASSERT_TRUE(daily(*s, kPlainOrbit));
    change = 0.0;
    for (std::size_t i = 0; i < s->NNR; ++i) {
      const std::size_t k = unknown_slot(*s, i);
      change = std::max(change, std::fabs(s->x_start[k] - noon[k]) / noon[k]);
    }
  }
  ASSERT_LE(change, 1e-7);
  for (std::size_t i = 0; i < s->NNR; ++i) {
    const std::size_t k = unknown_slot(*s, i);
    EXPECT_NEAR(s->x_start[k] / cycle.history(k, 0), 1.0, 1e-3) << s->slot_names[k];
  }
}

TEST(Rafday, FailuresAfterAValidOrbitFallBackToIt) {
  struct Case {
    const char* name;
    std::function<void(ModelState&)> breakage;
    std::string message;  // the search's error, as the warning gives it
  };
  const Case cases[] = {
      {"zero perturbation", [](ModelState& s) { s.RALERR[5] = 0.0; }, "invalid Jacobian perturbation for HBR"},
      // A perturbation lost in rounding leaves the trials equal to the base orbit: J = 0.
      {"singular system", [](ModelState& s) { s.RALERR[5] = 1e-300; }, "singular or nonfinite Newton system"},
  };
  for (const Case& c : cases) {
    auto s = builtin_box(kBox);
    c.breakage(*s);
    // The same box stopped after its first validated orbit.
    auto first = s->clone();
    first->XRF = 0;
    ASSERT_TRUE(rafday(*first));
    ASSERT_EQ(first->rafday_warnings.size(), 1u);
    EXPECT_EQ(first->rafday_warnings[0], kBoxAt + "Newton iteration limit reached" + kTail);

    ASSERT_TRUE(rafday(*s)) << c.name;
    EXPECT_EQ(s->rafday_nonconvergence_count, 1u) << c.name;
    ASSERT_EQ(s->rafday_warnings.size(), 1u) << c.name;
    EXPECT_EQ(s->rafday_warnings[0], kBoxAt + c.message + kTail) << c.name;
    EXPECT_EQ(s->den, first->den) << c.name;
    EXPECT_EQ(s->history.data, first->history.data) << c.name;
    EXPECT_EQ(s->daily_mean, first->daily_mean) << c.name;
    EXPECT_EQ(s->x_start, first->x_start) << c.name;
    EXPECT_EQ(s->raxloop, first->raxloop) << c.name;
  }
}

TEST(Rafday, InvalidFirstOrbitIsAnErrorWithoutCountOrWarning) {
  auto s = builtin_box(kBox);
  s->RLX = 0;
  s->LPRTX = true;
  s->den[idx(Sp::h2co)][kBox] = -1.0;
  auto r = rafday(*s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "RAFDAY: invalid daily orbit (box 15): H2CO is negative (-1.000e0 cm^-3) at the start of the orbit");
  EXPECT_EQ(s->rafday_nonconvergence_count, 0u);
  EXPECT_TRUE(s->rafday_warnings.empty());
  EXPECT_TRUE(s->LPRTX);
}

TEST(Rafday, NoUnknownsOrNoIterationsStopAfterOneOrbit) {
  struct Case {
    std::size_t nnr;
    std::int64_t xrf;
    std::uint64_t count;
  };
  for (const Case c : {Case{0, 9, 0}, Case{8, 0, 1}}) {
    auto s = builtin_box(kBox);
    s->RLX = 1;
    s->NNR = c.nnr;
    s->XRF = c.xrf;
    const double radcount_before = s->radcount;
    ASSERT_TRUE(rafday(*s));
    EXPECT_EQ(s->rafday_nonconvergence_count, c.count) << c.nnr;
    EXPECT_EQ(s->rafday_warnings.size(), c.count) << c.nnr;
    EXPECT_EQ(s->rafday_max_correction_iterations, 0u);
    // A spin-up day and one base orbit, each of nstep - 1 implicit steps at least.
    EXPECT_GE(s->radcount - radcount_before, 2.0 * static_cast<double>(s->nstep - 1));
  }
}

// Without bromine chemistry HBr, the first unknown of the deck, has no
// residual; its unit row keeps the Newton system regular and the search
// converges.
TEST(Rafday, BromineOffConvergesWithHBrAmongTheUnknowns) {
  auto s = builtin_box(kBox);
  s->bromine = false;
  ASSERT_EQ(s->slow_species[0], idx(Sp::hbr) + 1);
  ASSERT_TRUE(rafday(*s));
  EXPECT_EQ(s->rafday_nonconvergence_count, 0u);
  EXPECT_EQ(s->rafday_warnings, std::vector<std::string>{});
  EXPECT_EQ(s->daily_mean[kMeanSlotNet + slot_of(*s, Sp::hbr)], 0.0);
}

// With the reuse switch on, odd iterations keep the Jacobian of the iteration
// before; even ones, and any iteration before the switch has taken effect,
// form it afresh from trial orbits.
TEST(RafdayInner, ReusesTheJacobianOnOddIterationsOnly) {
  const ModelState& cycle = converged_box();
  RafdayWork fresh;
  {
    auto s = cycle.clone();
    ASSERT_TRUE(rafday_inner(*s, 0, fresh));
  }
  // A stale Jacobian that still solves: twice the fresh one.
  SlowMatrix stale = fresh.jacobian;
  for (auto& row : stale)
    for (double& v : row) v *= 2.0;
  struct Case {
    std::int64_t k;
    bool reuse_ready;
    bool kept;
  };
  for (const Case c : {Case{1, true, true}, Case{3, true, true}, Case{2, true, false}, Case{1, false, false}}) {
    auto s = cycle.clone();
    RafdayWork work;
    work.jacobian = stale;
    work.reuse_ready = c.reuse_ready;
    ASSERT_TRUE(rafday_inner(*s, c.k, work)) << c.k;
    EXPECT_EQ(work.jacobian, c.kept ? stale : fresh.jacobian) << "iteration " << c.k << " reuse " << c.reuse_ready;
  }
}

// The N2O5 and HCl rows and columns of the search's Newton system of a sweep
// box near 59 km, rows 1e13 apart in scale: plain LU with partial pivoting
// leaves the small row a componentwise residual near 1e-5; one step of
// refinement with the same factors meets the 1e-10 test.
TEST(RafdayInner, RefinesASolveThatPlainLuLeavesInaccurate) {
  const SlowMatrix jacobian{SlowVector{-0x1.845a6b1eb1f15p-17, -0x1.2b974acce32f9p-67},
                            SlowVector{-0x1.d03fe3621e73cp-14, -0x1.3412b82e24ab9p-22}};
  const SlowVector residual{-0x1.d5a2051p-58, 0x1.92609ac25ap-17};
  auto worst_row = [&](const SlowVector& dx) {
    double worst = 0.0;
    for (std::size_t i = 0; i < 2; ++i) {
      const double r = jacobian[i][0] * dx[0] + jacobian[i][1] * dx[1] - residual[i];
      const double size =
          std::fabs(residual[i]) + std::fabs(jacobian[i][0] * dx[0]) + std::fabs(jacobian[i][1] * dx[1]);
      worst = std::max(worst, std::fabs(r) / size);
    }
    return worst;
  };

  auto s = builtin_box(kBox);
  s->NNR = 2;
  s->slow_species = {idx(Sp::n2o5) + 1, idx(Sp::hcl) + 1};
  s->evolve_ozone = false;
  for (std::size_t i = 0; i < 2; ++i) s->daily_mean[kMeanSlotNet + unknown_slot(*s, i)] = residual[i];

  // Plain LU alone falls short of the test.
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j) s->a_mat(i, j) = jacobian[i][j];
  SlowVector plain{};
  linslv(*s, std::span<const double>(residual.data(), 2), std::span<double>(plain.data(), 2), 2);
  EXPECT_GT(worst_row(plain), 1e-8);

  // The search's solve, with the Jacobian kept from the iteration before.
  RafdayWork work;
  work.jacobian = jacobian;
  work.reuse_ready = true;
  ASSERT_TRUE(rafday_inner(*s, 1, work));
  EXPECT_LT(worst_row(work.correction), 1e-15);
}

TEST(RafdayCorrection, ConvergesOnlyWhenResidualAndCorrectionAreBothSmall) {
  const ModelState& cycle = converged_box();
  struct Case {
    double residual_fraction, correction_fraction;
    bool converged;
  };
  for (const Case c : {Case{1e-5, 1e-5, true}, Case{2.9e-5, 3.1e-5, false}}) {
    auto s = cycle.clone();
    NewtonVector x0;
    rplace(*s, x0, kBox);
    const std::size_t k = unknown_slot(*s, 0);
    SlowVector residual{}, dx{};
    residual[0] = c.residual_fraction * x0[k] / s->day_length;
    dx[0] = c.correction_fraction * x0[k];
    TrialState trial;
    auto r = rafday_correction(*s, residual, dx, trial);
    if (c.converged) {
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->converged);
      EXPECT_EQ(s->den, cycle.den);
    } else if (r) {
      EXPECT_FALSE(r->converged);  // a step was taken
    }
    if (r) {
      EXPECT_NEAR(r->relative_correction, c.correction_fraction, 1e-15);
    }
  }
}

TEST(RafdayCorrection, InvalidInputsEndTheStepWithTheirMessage) {
  const ModelState& cycle = converged_box();
  struct Case {
    const char* name;
    std::function<void(ModelState&, SlowVector&, SlowVector&)> setup;
    const char* message;
  };
  const Case cases[] = {
      {"correction NaN", [](ModelState&, SlowVector&, SlowVector& dx) { dx[0] = std::nan(""); },
       "RAFDAY: invalid Newton state for HBR (box 15)"},
      {"residual infinite", [](ModelState&, SlowVector& r, SlowVector&) { r[1] = INFINITY; },
       "RAFDAY: invalid Newton state for CH3OOH (box 15)"},
      {"families off", [](ModelState& s, SlowVector&, SlowVector&) { s.den[idx(Sp::hno3)][kBox] *= 1.01; },
       "RAFDAY: invalid residual or initial family constraint (box 15): the family NOy is not held: its members sum "
       "to 4.481e9 cm^-3, its total (noy 9.956e-9 times air 4.490e17 cm^-3) is 4.470e9 cm^-3"},
  };
  for (const Case& c : cases) {
    auto s = cycle.clone();
    SlowVector residual{}, dx{};
    c.setup(*s, residual, dx);
    TrialState trial;
    auto r = rafday_correction(*s, residual, dx, trial);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(RafdayFamilies, CandidatesMustBeNonNegativeAndHoldTheTotals) {
  const ModelState& s = converged_box();
  const NewtonVector noon = history_column(s, 0);
  const double noy = s.fff[idx(Ll::noy)][kBox] * s.air_cm3[s.alt];
  const double cly = s.fff[idx(Ll::clx)][kBox] * s.air_cm3[s.alt];
  const double bry = s.fff[idx(Ll::brx)][kBox] * s.air_cm3[s.alt];
  const std::size_t hno3 = slot_of(s, Sp::hno3), h2co = slot_of(s, Sp::h2co);
  const std::size_t hcl = slot_of(s, Sp::hcl), hbr = slot_of(s, Sp::hbr);
  struct Case {
    const char* name;
    std::size_t slot;
    double value;
    bool valid;
  };
  const Case cases[] = {
      {"negative zero", h2co, -0.0, true},
      {"tiny negative", h2co, -1e-300, false},
      {"NaN", h2co, std::nan(""), false},
      {"NOy off by 2e-8", hno3, noon[hno3] + 2e-8 * noy, false},
      {"NOy off by 5e-9", hno3, noon[hno3] + 5e-9 * noy, true},
      {"Cly off by 1 %", hcl, noon[hcl] + 0.01 * cly, false},
      {"Bry off by 1 %", hbr, noon[hbr] + 0.01 * bry, false},
  };
  EXPECT_TRUE(rafday_family_valid(s, noon));
  for (const Case& c : cases) {
    NewtonVector x = noon;
    x[c.slot] = c.value;
    EXPECT_EQ(rafday_family_valid(s, x), c.valid) << c.name;
  }
}

// Of several families off their totals the one furthest off is named, and
// the family that the rescaling cannot hold before it; the sums are written
// with the digits it takes for them to differ.
TEST(RafdayFamilies, TheFamilyThatIsShortIsNamedWithSumsThatDiffer) {
  const ModelState& cycle = converged_box();
  const double noy = cycle.fff[idx(Ll::noy)][kBox] * cycle.air_cm3[cycle.alt];
  const std::size_t hno3 = slot_of(cycle, Sp::hno3), clono2 = slot_of(cycle, Sp::clono2);
  struct Case {
    const char* name;
    std::function<void(ModelState&, NewtonVector&)> change;
    Ll family;
    std::string text;  // the beginning of the reason
  };
  const Case cases[] = {
      {"NOy off by 2e-8", [&](ModelState&, NewtonVector& x) { x[hno3] += 2e-8 * noy; }, Ll::noy,
       "the family NOy is not held: its members sum to "},
      {"tiny Cly total, NOy a little off",
       [&](ModelState& s, NewtonVector& x) {
         s.fff[idx(Ll::clx)][kBox] = 1e-300;
         x[hno3] += 2e-8 * noy;
       },
       Ll::clx, "the family Cly is not held: its members sum to "},
      {"ClONO2 below what the rescaling takes as present", [&](ModelState&, NewtonVector& x) { x[clono2] = 1e-40; },
       Ll::clx,
       fmt("the Cly total (clx {:.3e} times air {:.3e} cm^-3, {:.3e} cm^-3) is too small for its members to be held "
           "to it: it leaves ClONO2 at 1.000e-40 cm^-3, which the family rescaling takes as absent (below 1e-30 "
           "cm^-3); the family ",
           cycle.fff[idx(Ll::clx)][kBox], cycle.air_cm3[cycle.alt],
           cycle.fff[idx(Ll::clx)][kBox] * cycle.air_cm3[cycle.alt])},
  };
  for (const Case& c : cases) {
    auto s = cycle.clone();
    NewtonVector x = history_column(*s, 0);
    c.change(*s, x);
    const auto miss = rafday_family_miss(*s, x);
    ASSERT_TRUE(miss) << c.name;
    EXPECT_EQ(miss->total, c.family) << c.name;
    EXPECT_TRUE(miss->text.starts_with(c.text)) << c.name << ": " << miss->text;
    EXPECT_EQ(rafday_family_fault(*s, x, "").value_or(""), miss->text) << c.name;
    // The last two sums of the text differ as written.
    const std::string& m = miss->text;
    const std::size_t sum_at = m.rfind("sum to ") + 7, total_at = m.rfind(") is ") + 5;
    const std::string sum = m.substr(sum_at, m.find(' ', sum_at) - sum_at);
    const std::string total = m.substr(total_at, m.find(' ', total_at) - total_at);
    EXPECT_NE(sum, total) << c.name << ": " << m;
  }
}

// The reason of an invalid orbit is the first fault in a fixed order: the
// start, failed chemistry steps, a density of the orbit (earliest step first),
// a daily mean; a valid orbit has none.
TEST(RafdayOrbitFault, NamesTheFirstFault) {
  const ModelState& cycle = converged_box();
  const std::size_t hcl = slot_of(cycle, Sp::hcl), no2 = slot_of(cycle, Sp::no2);
  const std::string step12 = fmt(" at step 12 (local time {:04})", cycle.hhmm[11]);
  struct Case {
    const char* name;
    std::function<void(ModelState&, NewtonVector&)> change;
    std::string reason;  // empty: the orbit is valid
  };
  const Case cases[] = {
      {"valid", [](ModelState&, NewtonVector&) {}, ""},
      {"negative start", [&](ModelState&, NewtonVector& x) { x[hcl] = -2.0; },
       "HCL is negative (-2.000e0 cm^-3) at the start of the orbit"},
      {"failed steps", [](ModelState& s, NewtonVector&) { s.newraf_nonconvergence_count += 3; },
       "3 time steps failed to converge in the chemistry solver"},
      {"negative density, the earlier step first",
       [&](ModelState& s, NewtonVector&) {
         s.history(hcl, 11) = -3.1e5;
         s.history(no2, 20) = std::nan("");
       },
       "HCL is negative (-3.100e5 cm^-3)" + step12},
      {"density not finite", [&](ModelState& s, NewtonVector&) { s.history(no2, 11) = INFINITY; },
       "NO2 is inf" + step12},
      {"daily mean", [](ModelState& s, NewtonVector&) { s.daily_mean[kMeanRate + number(Rx::no_o3)] = std::nan(""); },
       fmt("the daily mean rate of reaction no_o3 ({}) is not finite (NaN)", number(Rx::no_o3))},
  };
  for (const Case& c : cases) {
    auto s = cycle.clone();
    NewtonVector start = history_column(*s, 0);
    c.change(*s, start);
    const std::uint64_t failures_before = cycle.newraf_nonconvergence_count;
    EXPECT_EQ(rafday_orbit_valid(*s, start, failures_before), c.reason.empty()) << c.name;
    EXPECT_EQ(rafday_orbit_fault(*s, start, failures_before).value_or(""), c.reason) << c.name;
  }
}

TEST(RafdayTrial, RunsOnACopyAndRefusesBadCandidates) {
  const ModelState& s = converged_box();
  NewtonVector x = history_column(s, 0);
  auto copy = rafday_trial(s, x);
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)->daily_mean, s.daily_mean);  // the cycle repeats itself
  EXPECT_FALSE((*copy)->unit7_out.present());

  x[slot_of(s, Sp::hno3)] *= 1.5;
  auto bad = rafday_trial(s, x);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with(
      "RAFDAY: invalid density or family constraint in trial (box 15): the family NOy is not held: its members "
      "sum to "))
      << bad.error().message;
}

// A candidate with no formaldehyde passes the family check, but no chemistry
// step can move a solved species up from zero (the first Newton updates are
// clamped to multiples of the old value): every step fails and is counted,
// while the densities stay finite. The trial is refused for the failures alone.
TEST(RafdayTrial, FailedChemistryStepsRefuseTheTrial) {
  const ModelState& s = converged_box();
  NewtonVector x = history_column(s, 0);
  x[slot_of(s, Sp::h2co)] = 0.0;
  ASSERT_TRUE(rafday_family_valid(s, x));
  auto r = rafday_trial(s, x);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt("RAFDAY: daily integration failed in trial (box 15): {} time steps failed to converge in the "
                "chemistry solver, the last on h2co",
                s.nstep - 1));
}

// The cause a failed step is given, from what newraf kept of its last
// failure: the aerosol drain of HCl, named by its largest reaction with the
// reactant that alone sets its rate, where the step converges without
// heterogeneous chemistry (newraf tests that only where the aerosol took half
// or more of the HCl the step lost), whatever species it failed on; the
// control deck's correction tolerance where the iteration ran out of steps
// with its corrections at the rounding of the arithmetic. Elsewhere only the
// species.
TEST(FailedStepsCause, NamesTheDrainByReactionOrTheToleranceOnlyWhereAtWork) {
  const auto base = builtin_box(kBox);
  const std::string clx = fmt("{:.3e}", base->fff[idx(Ll::clx)][kBox]);
  auto drain = [&](std::string_view reaction, std::string_view partner, std::string_view taken,
                   std::string_view with_others = "") {
    return fmt(
        ": with heterogeneous_chemistry the aerosol drains the box's HCl: its reaction {}, at a rate set by {} "
        "alone, takes {} cm^-3 s^-1 of it{}, out of the 2.500e3 cm^-3 s^-1 it loses in all, against 1.000e3 cm^-3 "
        "s^-1 that the step has (what the box's Cly (clx {}) forms, and what the step starts with over its length); "
        "without heterogeneous chemistry the step converges",
        reaction, partner, taken, with_others, clx);
  };
  const std::string rounding =
      ": its Newton iteration ran out of steps with its relative corrections at 3.900e-16, the rounding of the "
      "arithmetic, above the control deck's Newton correction tolerance (fort01.x, RALERR---- value 5) of 2.3e-16: "
      "rounding leaves corrections of up to some 1e-13, and a tolerance below them fails such steps (the built-in "
      "value is 1.0E-06)";
  struct Case {
    const char* name;
    Sp failed;
    HclUptakes uptake;  // cm^-3 s^-1, in the order N2O5, ClONO2, HOCl, HOBr + HCl; the step has 1e3, loses 2.5e3
    bool converges_without_heterogeneous;
    double correction;
    std::string cause;
  };
  const Case kCases[] = {
      {"N2O5 + HCl", Sp::hcl, {2e3, 0, 0, 0}, true, 0.0, drain("N2O5 + HCl", "N2O5", "2.000e3")},
      {"ClONO2 + HCl", Sp::hcl, {0, 2e3, 0, 0}, true, 0.0, drain("ClONO2 + HCl", "ClONO2", "2.000e3")},
      {"HOCl + HCl", Sp::cl2, {0, 0, 2e3, 0}, true, 0.0, drain("HOCl + HCl", "HOCl", "2.000e3")},
      {"HOBr + HCl", Sp::brcl, {0, 0, 0, 2e3}, true, 0.0, drain("HOBr + HCl", "HOBr", "2.000e3")},
      {"the largest of two",
       Sp::hcl,
       {1e2, 0, 4e2, 0},
       true,
       0.0,
       drain("HOCl + HCl", "HOCl", "4.000e2", " (5.000e2 with the other aerosol reactions on HCl)")},
      {"a step that also fails without heterogeneous chemistry", Sp::hcl, {2e3, 0, 0, 0}, false, 0.0, ""},
      {"not a Cly member", Sp::n2o5, {2e3, 0, 0, 0}, true, 0.0, drain("N2O5 + HCl", "N2O5", "2.000e3")},
      {"corrections at rounding", Sp::hcl, {2e3, 0, 0, 0}, true, 3.9e-16, rounding},
      {"corrections above rounding", Sp::hcl, {0, 0, 0, 0}, false, 2e-12, ""},
  };
  for (const Case& c : kCases) {
    auto s = base->clone();
    s->RALERR[4] = 2.3e-16;
    s->newraf_failed_slot = s->species_slot[idx(c.failed)];
    s->newraf_failed_hcl_uptake = c.uptake;
    s->newraf_failed_hcl_supply = 1e3;
    s->newraf_failed_hcl_loss = 2.5e3;
    s->newraf_failed_converges_without_heterogeneous = c.converges_without_heterogeneous;
    s->newraf_failed_correction = c.correction;
    EXPECT_EQ(failed_steps_cause(*s), fmt(", the last on {}{}", IMPLICIT_SPECIES_NAMES[idx(c.failed)], c.cause))
        << c.name;
  }
}

// A search that keeps only the search fields of its trials and of its last
// valid cycle ends as one that copies the whole state each time, bit for bit:
// converged, stopped by the iteration limit, fallen back after an error in
// the first Newton system, after a correction that found no step several
// iterations on (no tolerance can be met), and with bromine off or evolving
// ozone among the unknowns.
TEST(Rafday, LightCopiesGiveTheBitsOfWholeCopies) {
  struct Case {
    const char* name;
    std::function<void(ModelState&)> edit;
    std::uint64_t nonconverged;
  };
  const Case cases[] = {
      {"converged", [](ModelState&) {}, 0},
      {"iteration limit", [](ModelState& s) { s.XRF = 2; }, 1},
      {"singular system", [](ModelState& s) { s.RALERR[5] = 1e-300; }, 1},
      {"no step at tolerance 0",
       [](ModelState& s) {
         s.RALERR[6] = 0.0;
         s.XRF = 40;
       },
       1},
      {"bromine off", [](ModelState& s) { s.bromine = false; }, 0},
      {"evolving ozone", [](ModelState&) {}, 0},
  };
  for (const Case& c : cases) {
    auto light = std::string(c.name) == "evolving ozone" ? evolving_ozone_box() : builtin_box(kBox);
    ASSERT_TRUE(light) << c.name;
    c.edit(*light);
    auto whole = light->clone();
    ASSERT_TRUE(rafday(*light, SearchCopies::light)) << c.name;
    ASSERT_TRUE(rafday(*whole, SearchCopies::whole)) << c.name;
    // (With the Jacobian kept on odd iterations some searches need more iterations.)
    if (!rafday_reuse_jacobian_enabled()) {
      EXPECT_EQ(light->rafday_nonconvergence_count, c.nonconverged) << c.name;
    }
    expect_same_search_state(*light, *whole, c.name);
  }
}

// Jacobian orbits that helpers (workers of a parallel run with no box left)
// take over give the bits of the search alone: a helper runs them on its own
// copy of the searched state, copied whole at a search's first Jacobian and
// brought up to date by the search fields at its next ones.
TEST(RafdayParallel, HelpersGiveTheBitsOfTheSearchAlone) {
  struct Case {
    const char* name;
    std::function<void(ModelState&)> edit;
  };
  const Case cases[] = {
      {"converged", [](ModelState&) {}},
      {"iteration limit", [](ModelState& s) { s.XRF = 2; }},
      {"singular system", [](ModelState& s) { s.RALERR[5] = 1e-300; }},
      {"evolving ozone", [](ModelState&) {}},
  };
  constexpr std::size_t kHelpers = 3;
  for (const Case& c : cases) {
    auto alone = std::string(c.name) == "evolving ozone" ? evolving_ozone_box() : builtin_box(kBox);
    ASSERT_TRUE(alone) << c.name;
    c.edit(*alone);
    auto helped = alone->clone();
    ASSERT_TRUE(rafday(*alone)) << c.name;

    TrialHelpers helpers(1, nullptr);
    std::vector<std::unique_ptr<ModelState>> copies;
    std::vector<std::thread> threads;
    for (std::size_t h = 0; h < kHelpers; ++h) {
      copies.push_back(ModelState::create());
      threads.emplace_back([&helpers, &copy = *copies.back()] { helpers.serve(copy); });
    }
    while (helpers.idle() < kHelpers) std::this_thread::yield();
    const Status r = rafday(*helped, SearchCopies::light, &helpers);
    helpers.box_done();
    for (auto& t : threads) t.join();
    ASSERT_TRUE(r) << c.name;
    EXPECT_GT(helpers.orbits_helped(), 0u) << c.name;
    expect_same_search_state(*helped, *alone, c.name);
  }
}

// Helpers wait for work until every box task has ended, and stop waiting when
// a box task ends the run early or the run is cancelled, though box tasks
// remain that will never start.
TEST(RafdayParallel, HelpersStopWhenNoBoxTaskIsLeft) {
  enum class End { boxes_done, abandoned, cancelled };
  for (End end : {End::boxes_done, End::abandoned, End::cancelled}) {
    RunCancellation flag;
    TrialHelpers helpers(2, &flag);
    auto copy = ModelState::create();
    std::thread helper([&] { helpers.serve(*copy); });
    while (helpers.idle() < 1) std::this_thread::yield();
    helpers.box_done();
    if (end == End::boxes_done) helpers.box_done();
    if (end == End::abandoned) helpers.abandon();
    if (end == End::cancelled) flag.cancel();
    helper.join();
    EXPECT_EQ(helpers.idle(), 0u);
  }
}

// A light trial runs on the searched state itself and puts it back bit for
// bit, whatever the outcome; its daily means are those of a trial on a whole
// copy. A trial whose steps start from the base orbit's history lands on the
// same orbit as one whose steps start from the candidate, to the Newton
// solver's tolerance.
TEST(RafdayTrial, LightTrialsLeaveTheStateAsItWasAndMatchWholeCopies) {
  const ModelState& cycle = converged_box();
  const NewtonVector noon = history_column(cycle, 0);
  NewtonVector perturbed = noon;
  const std::size_t first = unknown_slot(cycle, 0);
  perturbed[first] *= 1.001;
  fixrat(perturbed, cycle, kBox);
  NewtonVector no_h2co = noon;  // every chemistry step of its orbit fails
  no_h2co[slot_of(cycle, Sp::h2co)] = 0.0;

  DailyMeans by_start{}, by_history{};
  for (const NewtonVector& x : {noon, perturbed, no_h2co}) {
    for (TrialGuess guess : {TrialGuess::start, TrialGuess::history}) {
      const std::string what = std::string(&x == &noon        ? "noon"
                                           : &x == &perturbed ? "perturbed"
                                                              : "no h2co") +
                               (guess == TrialGuess::start ? ", from the candidate" : ", from the history");
      auto s = cycle.clone();
      DailyMeans light{}, whole{};
      TrialState light_trial(SearchCopies::light), whole_trial(SearchCopies::whole);
      const Status r_light = light_trial.run(*s, x, guess, light);
      expect_same_search_state(*s, cycle, what);
      const Status r_whole = whole_trial.run(*s, x, guess, whole);
      ASSERT_EQ(r_light.has_value(), r_whole.has_value()) << what;
      if (!r_light) {
        EXPECT_TRUE(r_light.error().message.starts_with("RAFDAY: daily integration failed in trial (box 15): "))
            << what;
        EXPECT_EQ(r_whole.error().message, r_light.error().message) << what;
        continue;
      }
      EXPECT_TRUE(same_bits(light, whole)) << what;
      if (guess == TrialGuess::start) {
        auto copy = rafday_trial(cycle, x);
        ASSERT_TRUE(copy) << what;
        EXPECT_TRUE(same_bits((*copy)->daily_mean, light)) << what;
      }
      if (&x == &perturbed) (guess == TrialGuess::start ? by_start : by_history) = light;
    }
  }
  // The residual of each unknown, against the net production that renews it once a day.
  for (std::size_t i = 0; i < cycle.NNR; ++i) {
    const std::size_t k = unknown_slot(cycle, i);
    const double renewal = perturbed[k] / cycle.day_length;
    EXPECT_NEAR(by_history[kMeanSlotNet + k] / renewal, by_start[kMeanSlotNet + k] / renewal, 1e-8)
        << cycle.slot_names[k];
  }
}

// The warning names the search and the box once: a search error's own
// "RAFDAY: " and "(box N)" of the box are left out, another box's kept.
TEST(RafdayWarn, NamesTheBoxFromOneAndTheAltitudeInKmOnce) {
  struct Case {
    std::string message, reason;
  };
  const Case kCases[] = {
      {"why", "why"},
      {"RAFDAY: no positive, family-conserving residual-reducing Newton step (box 1)",
       "no positive, family-conserving residual-reducing Newton step"},
      {"RAFDAY: daily integration failed in trial (box 1): 2 time steps failed",
       "daily integration failed in trial: 2 time steps failed"},
      {"RAFDAY: invalid Jacobian perturbation for HBR", "invalid Jacobian perturbation for HBR"},
      {"evolving ozone: timestep integration failed (box 12)", "evolving ozone: timestep integration failed (box 12)"},
  };
  for (const Case& c : kCases) {
    auto s = ModelState::create();
    s->box = 0;
    s->alt = 3;
    s->z_cm[3] = 2.5e6;
    rafday_warn(*s, c.message);
    ASSERT_EQ(s->rafday_warnings.size(), 1u);
    EXPECT_EQ(s->rafday_warnings[0], "RAFDAY did not converge for box 1 at 25.000 km: " + c.reason + kTail);
    EXPECT_EQ(s->rafday_nonconvergence_count, 0u);
  }
}

TEST(RafdayReuseSwitch, IsReadOncePerProcess) {
  const bool first = rafday_reuse_jacobian_enabled();
  ::setenv("QUARVO_RAFDAY_REUSE_JACOBIAN", first ? "0" : "YES", 1);
  EXPECT_EQ(rafday_reuse_jacobian_enabled(), first);
  ::unsetenv("QUARVO_RAFDAY_REUSE_JACOBIAN");
}

// CTest runs this suite and the Rafday suite once more in processes whose
// environment turns the Jacobian reuse on: the searches there reach the same
// periodic cycle.
TEST(RafdayReuseSwitchOn, IsOnWhenTheEnvironmentSaysSo) {
  if (std::getenv("QUARVO_RAFDAY_REUSE_JACOBIAN") == nullptr) GTEST_SKIP() << "QUARVO_RAFDAY_REUSE_JACOBIAN unset";
  EXPECT_TRUE(rafday_reuse_jacobian_enabled());
}

// A paced search goes on while its distances show that it converges: at its
// far check a distance of 1 or more stops it, and from its sixth iteration on
// each distance must be at most half the one before. An unpaced search only
// records them.
TEST(SearchCourse, APacedSearchStopsWhereItNoLongerShowsThatItConverges) {
  struct Case {
    const char* name;
    bool paced;
    std::uint64_t far_check;
    std::vector<double> distances;
    std::uint64_t stops_after;  // the iteration after which it stops (from 1); 0: none of these
  };
  const Case kCases[] = {
      {"far at its third iteration", true, 3, {3.0, 2.0, 1.0, 0.1}, 3},
      {"near enough at its third", true, 3, {3.0, 2.0, 0.99, 0.1}, 0},
      {"far at its third, checked at its fourth", true, 4, {3.0, 2.0, 1.5, 0.9, 0.3}, 0},
      {"far at its fourth", true, 4, {3.0, 2.0, 1.5, 1.2}, 4},
      {"no far check", true, 0, {3.0, 2.0, 1.5, 1.2, 1.1}, 0},
      {"the sixth not half the fifth", true, 3, {0.9, 0.8, 0.6, 0.4, 0.3, 0.2}, 6},
      {"halving from the sixth on", true, 3, {0.9, 0.8, 0.6, 0.4, 0.3, 0.15, 0.05, 1e-3, 1e-6}, 0},
      {"the seventh not half the sixth", true, 3, {0.9, 0.8, 0.6, 0.4, 0.3, 0.1, 0.06}, 7},
      {"a slow fifth is free", true, 3, {0.9, 0.8, 0.6, 0.4, 0.39, 0.1}, 0},
      {"unpaced", false, 3, {3.0, 2.0, 1.5, 1.2, 1.1, 1.0, 1.0}, 0},
  };
  for (const Case& c : kCases) {
    SearchCourse course;
    course.paced = c.paced;
    course.far_check = c.far_check;
    std::uint64_t stopped = 0;
    for (double d : c.distances)
      if (course.record(d) && stopped == 0) stopped = course.iterations;
    EXPECT_EQ(stopped, c.stops_after) << c.name;
    EXPECT_EQ(course.iterations, c.distances.size()) << c.name;
    EXPECT_EQ(course.distances[0], c.distances.back()) << c.name;
    EXPECT_EQ(course.distances[1], c.distances[c.distances.size() - 2]) << c.name;
  }
}

// A search reports its course: its iterations, whether it stopped
// unconverged at its limit, and its last distance.
TEST(Rafday, ReportsItsCourse) {
  SearchCourse converged;
  auto s = builtin_box(kBox);
  ASSERT_TRUE(rafday(*s, SearchCopies::light, nullptr, &converged));
  ASSERT_EQ(s->rafday_nonconvergence_count, 0u);
  EXPECT_FALSE(converged.at_limit);
  EXPECT_EQ(converged.iterations, s->rafday_max_correction_iterations);
  EXPECT_LT(converged.distances[0], s->RALERR[6]);

  SearchCourse limited;
  auto t = builtin_box(kBox);
  t->XRF = 2;
  ASSERT_TRUE(rafday(*t, SearchCopies::light, nullptr, &limited));
  EXPECT_TRUE(limited.at_limit);
  EXPECT_EQ(limited.iterations, 2u);
  EXPECT_GT(limited.distances[0], t->RALERR[6]);
}
