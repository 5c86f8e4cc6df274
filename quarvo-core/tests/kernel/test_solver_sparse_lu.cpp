#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "integration/orbit_steps.hpp"
#include "kernel/sparse_lu.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/runs/apply.hpp"

using namespace quarvo;
using sparse_lu::kNewtonStructure;
using sparse_lu::SparseSolve;

namespace {

// The species in each slot of the system of order n, kSpecies for none.
std::array<std::size_t, kSpecies> species_by_slot(const ModelState& s, std::size_t n) {
  std::array<std::size_t, kSpecies> sp;
  sp.fill(kSpecies);
  for (std::size_t k = 0; k < kSpecies; ++k)
    if (s.species_slot[k] >= 1 && s.species_slot[k] <= n) sp[s.species_slot[k] - 1] = k;
  return sp;
}

// The nonzero entries of the leading n x n block of a_mat that the mechanism's
// structure lacks, as "row species/column species".
std::vector<std::string> entries_outside_structure(const ModelState& s, std::size_t n) {
  const auto sp = species_by_slot(s, n);
  std::vector<std::string> out;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i)
      if (s.a_mat(i, j) != 0.0 && !kNewtonStructure.has(sp[i], sp[j]))
        out.push_back(std::string(IMPLICIT_SPECIES_NAMES[sp[i]]) + "/" + IMPLICIT_SPECIES_NAMES[sp[j]]);
  return out;
}

// The componentwise backward error of x for a x = b: the largest
// |b - a x|_i / (|a| |x| + |b|)_i, in extended precision.
double backward_error(const NewtonMatrix& a, const NewtonVector& b, const NewtonVector& x, std::size_t n) {
  long double worst = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    long double r = b[i], scale = std::fabs(static_cast<long double>(b[i]));
    for (std::size_t j = 0; j < n; ++j) {
      const long double t = static_cast<long double>(a(i, j)) * x[j];
      r -= t;
      scale += std::fabs(t);
    }
    if (r != 0.0L) worst = std::max(worst, std::fabs(r) / scale);
  }
  return static_cast<double>(worst);
}

// The solution of a x = b by Gaussian elimination with partial pivoting in
// extended precision and three steps of iterative refinement.
std::vector<long double> reference_solution(const NewtonMatrix& a, const NewtonVector& b, std::size_t n) {
  std::vector<long double> lu(n * n), x(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::size_t> piv(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) lu[i * n + j] = a(i, j);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(lu[i * n + k]) > std::fabs(lu[p * n + k])) p = i;
    piv[k] = p;
    for (std::size_t j = 0; j < n; ++j) std::swap(lu[k * n + j], lu[p * n + j]);
    for (std::size_t i = k + 1; i < n; ++i) {
      lu[i * n + k] /= lu[k * n + k];
      for (std::size_t j = k + 1; j < n; ++j) lu[i * n + j] -= lu[i * n + k] * lu[k * n + j];
    }
  }
  auto solve = [&](std::vector<long double> y) {
    for (std::size_t k = 0; k < n; ++k) std::swap(y[k], y[piv[k]]);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j) y[i] -= lu[i * n + j] * y[j];
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = i + 1; j < n; ++j) y[i] -= lu[i * n + j] * y[j];
      y[i] /= lu[i * n + i];
    }
    return y;
  };
  x = solve(x);
  for (int step = 0; step < 3; ++step) {
    std::vector<long double> r(n);
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = b[i];
      for (std::size_t j = 0; j < n; ++j) r[i] -= static_cast<long double>(a(i, j)) * x[j];
    }
    const auto d = solve(r);
    for (std::size_t i = 0; i < n; ++i) x[i] += d[i];
  }
  return x;
}

// Largest relative distance of x from the reference over the nonzero entries.
double forward_error(const std::vector<long double>& ref, const NewtonVector& x) {
  long double worst = 0.0L;
  for (std::size_t i = 0; i < ref.size(); ++i)
    if (ref[i] != 0.0L) worst = std::max(worst, std::fabs((x[i] - ref[i]) / ref[i]));
  return static_cast<double>(worst);
}

// A Newton system of a real orbit: the box (set up by `make`) is integrated
// over a few orbits towards its diurnal cycle; then step t of the last orbit
// is set up as the orbit sets it up and its Jacobian built at the step's
// solution, or at its start densities (the coldest first guess).
struct OrbitCase {
  const char* what;
  std::function<std::unique_ptr<ModelState>()> make;
  std::size_t step;
  bool at_start;
};

struct NewtonSystem {
  std::unique_ptr<ModelState> s;  // null when the box could not be set up
  NewtonVector rhs{};
  std::size_t n = 0;
};

NewtonSystem orbit_system(const OrbitCase& c) {
  NewtonSystem sys;
  sys.s = c.make();
  if (!sys.s) return sys;  // the failure is reported; callers ASSERT s
  ModelState& s = *sys.s;
  for (int orbit = 0; orbit < 3; ++orbit)
    if (auto st = daily(s, kPlainOrbit); !st) ADD_FAILURE() << st.error().message;
  const std::size_t t = c.step;
  s.ittt = static_cast<std::int32_t>(t + 1);
  s.gmu = s.cos_sza[t];
  load_step_jvalues(s, t, s.box);
  s.deltt = 1.0 / (s.time_s[t] - s.time_s[t - 1]);
  for (std::size_t k = 0; k < s.nrad; ++k) {
    s.x_start[k] = s.history(k, t - 1);
    s.newton_x[k] = c.at_start ? s.x_start[k] : s.history(k, t);
  }
  chems(s);
  sys.rhs = rhslhs_rhs(s);
  rhslhs_jacobian(s);
  sys.n = s.nsp;
  return sys;
}

// The built-in decks at the equator and equinox, box b current.
std::function<std::unique_ptr<ModelState>()> deck_box(std::size_t b) {
  return [b] { return quarvo::testing::builtin_box(b); };
}

// The built-in decks under a DIURN configuration of one box at `level`.
std::function<std::unique_ptr<ModelState>()> configured(std::uint8_t level, std::function<void(DiurnConfig&)> edit) {
  return [level, edit] {
    DiurnConfig c;
    c.boxes = {DiurnBoxSpec{.altitude_level = level}};
    edit(c);
    return quarvo::testing::configured_diurn_box(c);
  };
}

// A custom atmosphere of ten levels, 100 mb to 1.5 mb (the iodine species
// then leave the system).
CustomAtmosphereProfile ten_levels() {
  CustomAtmosphereProfile a;
  for (int i = 0; i < 10; ++i) {
    a.pressure_mb.push_back(100.0 / std::pow(1.6, i));
    a.temperature_k.push_back(215.0 + 3.0 * i);
    a.o3.push_back(2e-6 * (1.0 + 0.5 * i));
  }
  return a;
}

// The built-in decks with the system cut to slots 1 to 30 (as a CTM box file
// asks): the base species but ozone, and the first iodine species.
std::unique_ptr<ModelState> first_thirty_slots() {
  auto s = quarvo::testing::builtin_box(14);
  s->nsp = 30;
  return s;
}

constexpr std::size_t kDayStep = 2, kSunsetStep = 9, kMidnightStep = 17, kSunriseStep = 25;
constexpr std::size_t kUpperBox = 4;    // 50 km
constexpr std::size_t kMiddleBox = 14;  // 29 km
constexpr std::size_t kLowerBox = 24;   // 10.6 km

const OrbitCase kOrbitCases[] = {
    {"day, 29 km", deck_box(kMiddleBox), kDayStep, false},
    {"day, 29 km, from the step's start", deck_box(kMiddleBox), kDayStep, true},
    {"night, 29 km", deck_box(kMiddleBox), kMidnightStep, false},
    {"sunset, 29 km", deck_box(kMiddleBox), kSunsetStep, false},
    {"sunrise, 29 km, from the step's start", deck_box(kMiddleBox), kSunriseStep, true},
    {"day, 50 km", deck_box(kUpperBox), kDayStep, false},
    {"night, 50 km, from the step's start", deck_box(kUpperBox), kMidnightStep, true},
    {"sunrise, 50 km", deck_box(kUpperBox), kSunriseStep, false},
    {"day, 10.6 km", deck_box(kLowerBox), kDayStep, false},
    {"night, 10.6 km", deck_box(kLowerBox), kMidnightStep, false},
    {"sunset, 10.6 km, from the step's start", deck_box(kLowerBox), kSunsetStep, true},
    {"iodine removed (order 29)", configured(3, [](DiurnConfig& c) { c.atmosphere = ten_levels(); }), kDayStep, false},
    {"iodine removed, evolving ozone (order 30)",
     configured(6,
                [](DiurnConfig& c) {
                  c.atmosphere = ten_levels();
                  c.evolve_ozone = true;
                }),
     kSunriseStep, false},
    {"iodine kept, evolving ozone (order 40)",
     configured(15,
                [](DiurnConfig& c) {
                  c.iodine = true;
                  c.evolve_ozone = true;
                }),
     kDayStep, false},
    {"iodine traced (order 39)", configured(20, [](DiurnConfig&) {}), kMidnightStep, false},
    {"slots 1 to 30 of the deck order", first_thirty_slots, kDayStep, false},
};

// Rounding level of a componentwise backward error: 64 units of rounding.
constexpr double kRoundingLevel = 64 * 1.1102230246251565e-16;

}  // namespace

TEST(SparseLu, StructureIsExactlyWhatTheJacobianBuilderCanWrite) {
  // Every species in its own slot, both halogen switches on, every rate and
  // density nonzero: the entries written with a time step and in a
  // steady-state solve together are the structure, no more and no less.
  auto s = ModelState::create();
  s->nsp = s->nrad = kSpecies;
  s->bromine = s->iodine = true;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (std::size_t k = 0; k < kSpecies; ++k) {
    s->species_slot[k] = k + 1;
    s->newton_x[k] = 1e6 * u(rng);
  }
  for (double& r : s->rates) r = 1e3 * u(rng);
  sparse_lu::Structure written;
  for (double deltt : {1e-3, 0.0}) {
    s->deltt = deltt;
    rhslhs_jacobian(*s);
    for (std::size_t j = 0; j < kSpecies; ++j)
      for (std::size_t i = 0; i < kSpecies; ++i)
        if (s->a_mat(i, j) != 0.0) written.row[i] |= sparse_lu::bit(j);
  }
  for (std::size_t i = 0; i < kSpecies; ++i)
    for (std::size_t j = 0; j < kSpecies; ++j)
      EXPECT_EQ(written.has(i, j), kNewtonStructure.has(i, j))
          << IMPLICIT_SPECIES_NAMES[i] << "/" << IMPLICIT_SPECIES_NAMES[j];
}

TEST(SparseLu, SolvesJacobiansOfRealOrbitsAtLeastAsAccuratelyAsTheDenseSolve) {
  for (const OrbitCase& c : kOrbitCases) {
    SCOPED_TRACE(c.what);
    NewtonSystem sys = orbit_system(c);
    ASSERT_TRUE(sys.s);
    ModelState& s = *sys.s;
    const std::size_t n = sys.n;
    EXPECT_EQ(entries_outside_structure(s, n), std::vector<std::string>{});

    const NewtonMatrix jacobian = s.a_mat;
    NewtonVector sparse{}, dense{};
    ASSERT_EQ(sparse_lu::sparse_solve(s, std::span(sys.rhs.data(), n), std::span(sparse.data(), n), n),
              SparseSolve::solved);
    EXPECT_EQ(s.a_mat.data, jacobian.data);  // only read
    linslv(s, std::span(sys.rhs.data(), n), std::span(dense.data(), n), n);

    // The sparse solution solves the system to rounding; the dense one is
    // measured against the same extended-precision solution and may be
    // farther from it (its backward error on these systems reaches 1e-3).
    EXPECT_LE(backward_error(jacobian, sys.rhs, sparse, n), kRoundingLevel);
    const auto ref = reference_solution(jacobian, sys.rhs, n);
    const double sparse_error = forward_error(ref, sparse), dense_error = forward_error(ref, dense);
    EXPECT_LE(sparse_error, 1e-8);
    EXPECT_LE(sparse_error, dense_error + 1e-10);

    // The Newton step's solve takes the sparse result, without a fallback.
    s.a_mat = jacobian;
    NewtonVector stepped{};
    sparse_linslv(s, std::span(sys.rhs.data(), n), std::span(stepped.data(), n), n);
    EXPECT_EQ(s.sparse_lu_fallback_count, 0u);
    EXPECT_EQ(stepped, sparse);
  }
}

namespace {

// The Newton step's solve of the state's system next to linslv on a copy: the
// same bits, the same factors in a_mat, and one fallback counted.
void expect_dense_fallback(ModelState& s, const NewtonVector& rhs, std::size_t n, SparseSolve why) {
  NewtonVector x{}, dense{};
  EXPECT_EQ(sparse_lu::sparse_solve(s, std::span(rhs.data(), n), std::span(x.data(), n), n), why);
  EXPECT_EQ(x, NewtonVector{});  // untouched
  auto copy = s.clone();
  linslv(*copy, std::span(rhs.data(), n), std::span(dense.data(), n), n);
  const std::uint64_t before = s.sparse_lu_fallback_count;
  sparse_linslv(s, std::span(rhs.data(), n), std::span(x.data(), n), n);
  EXPECT_EQ(s.sparse_lu_fallback_count, before + 1);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(dense[i])) << i;
  EXPECT_EQ(std::memcmp(s.a_mat.data.data(), copy->a_mat.data.data(), sizeof s.a_mat.data), 0);  // NaNs too
  EXPECT_EQ(s.lu_pivots, copy->lu_pivots);
}

}  // namespace

TEST(SparseLu, RefusedPivotsAndNonFiniteEntriesFallBackToTheDenseSolve) {
  const NewtonSystem base = orbit_system(kOrbitCases[0]);
  ASSERT_TRUE(base.s);
  const std::size_t n = base.n;
  // The first rank whose elimination updates other rows, and its species' slot.
  const auto& programs = sparse_lu::kPrograms;
  const auto every_species_but_ozone = sparse_lu::kAllSpecies & ~sparse_lu::bit(Sp::o3);
  const sparse_lu::Program& program =
      *std::find_if(programs.begin(), programs.end(), [&](const auto& p) { return p.set == every_species_but_ozone; });
  ASSERT_EQ(program.n, n);
  std::size_t k = 0;
  while (program.step[k].lower_begin == program.step[k].lower_end ||
         program.step[k].upper_begin == program.step[k].upper_end)
    ++k;
  const std::size_t slot = base.s->species_slot[program.species[k]] - 1;
  const std::size_t no = base.s->species_slot[idx(Sp::no)] - 1, no2 = base.s->species_slot[idx(Sp::no2)] - 1;

  struct Case {
    const char* what;
    std::function<void(NewtonMatrix&)> craft;
  };
  const Case cases[] = {
      {"a pivot 1e-15 times its size", [slot](NewtonMatrix& a) { a(slot, slot) *= 1e-15; }},
      {"a zero pivot", [slot](NewtonMatrix& a) { a(slot, slot) = 0.0; }},
      {"a NaN entry", [no, no2](NewtonMatrix& a) { a(no, no2) = std::nan(""); }},
      {"an infinite entry", [no2](NewtonMatrix& a) { a(no2, no2) = -INFINITY; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = base.s->clone();
    c.craft(s->a_mat);
    expect_dense_fallback(*s, base.rhs, n, SparseSolve::pivot_refused);
  }
}

TEST(SparseLu, SlotLayoutsWithoutOneSpeciesPerSlotFallBackToTheDenseSolve) {
  const NewtonSystem base = orbit_system(kOrbitCases[0]);
  ASSERT_TRUE(base.s);
  const std::size_t n = base.n;
  struct Case {
    const char* what;
    std::function<void(ModelState&)> edit;
  };
  const Case cases[] = {
      {"two species share a slot", [](ModelState& s) { s.species_slot[idx(Sp::hcl)] = s.species_slot[idx(Sp::cl)]; }},
      {"a slot without a species", [](ModelState& s) { s.species_slot[idx(Sp::brcl)] = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = base.s->clone();
    c.edit(*s);
    expect_dense_fallback(*s, base.rhs, n, SparseSolve::not_covered);
  }
}

namespace {

// The Newton step's solve of the state's system next to the reference route
// on a copy, rhslhs_jacobian then sparse_linslv: the same bits, the same
// fallback count and, after a fallback, the same factors in a_mat. Returns
// whether the step fell back to the dense solve.
bool expect_newton_solve_as_reference(const ModelState& base, const NewtonVector& rhs, std::size_t n) {
  auto s = base.clone(), ref = base.clone();
  NewtonVector x{}, expected{};
  sparse_lu::newton_solve(*s, sparse_lu::layout_of(*s, n), std::span(rhs.data(), n), std::span(x.data(), n), n);
  rhslhs_jacobian(*ref);
  sparse_linslv(*ref, std::span(rhs.data(), n), std::span(expected.data(), n), n);
  EXPECT_EQ(std::memcmp(x.data(), expected.data(), sizeof x), 0);  // NaNs too
  EXPECT_EQ(s->sparse_lu_fallback_count, ref->sparse_lu_fallback_count);
  const bool fell_back = ref->sparse_lu_fallback_count > base.sparse_lu_fallback_count;
  if (fell_back) {  // linslv's factors, from the dense Jacobian
    EXPECT_EQ(std::memcmp(s->a_mat.data.data(), ref->a_mat.data.data(), sizeof s->a_mat.data), 0);
    EXPECT_EQ(s->lu_pivots, ref->lu_pivots);
  }
  return fell_back;
}

// The Jacobian built into factor storage, entry for entry the one that
// rhslhs_jacobian writes into a_mat, which has nothing outside the storage.
void expect_storage_as_a_mat(const ModelState& base, const sparse_lu::Layout& l) {
  auto s = base.clone();
  double v[sparse_lu::kMaxEntries];
  sparse_lu::jacobian_into_storage(*s, l, v);
  rhslhs_jacobian(*s);
  const sparse_lu::Program& p = *l.program;
  for (std::size_t c = 0; c < p.n; ++c)
    for (std::size_t r = 0; r < p.n; ++r) {
      const double a = s->a_mat(static_cast<std::size_t>(l.slot[r]), static_cast<std::size_t>(l.slot[c]));
      const std::size_t pos = p.at[r][c];
      const double stored = pos == sparse_lu::kMaxEntries ? 0.0 : v[pos];
      EXPECT_EQ(std::bit_cast<std::uint64_t>(stored), std::bit_cast<std::uint64_t>(a))
          << IMPLICIT_SPECIES_NAMES[p.species[r]] << "/" << IMPLICIT_SPECIES_NAMES[p.species[c]];
    }
}

}  // namespace

TEST(SparseLu, NewtonStepsOfRealOrbitsGiveTheBitsOfTheJacobianAndItsSparseSolve) {
  // Every case but the cut system has exactly a program's unknowns: its
  // Jacobian goes straight into the factor storage and the program's unrolled
  // code solves it. Each also as a steady-state solve, with the family
  // conservation rows; at these densities the growth test refuses some of
  // those, so the refusals of the unrolled code are compared too.
  std::size_t exact = 0, fallbacks = 0;
  for (const OrbitCase& c : kOrbitCases) {
    SCOPED_TRACE(c.what);
    NewtonSystem sys = orbit_system(c);
    ASSERT_TRUE(sys.s);
    ModelState& s = *sys.s;
    const sparse_lu::Layout l = sparse_lu::layout_of(s, sys.n);
    ASSERT_NE(l.program, nullptr);
    EXPECT_EQ(l.exact, std::string_view(c.what) != "slots 1 to 30 of the deck order");
    for (const bool steady_state : {false, true}) {
      SCOPED_TRACE(steady_state ? "steady state" : "time step");
      if (steady_state) {
        s.deltt = 0.0;
        sys.rhs = rhslhs_rhs(s);
      }
      if (l.exact) {
        ++exact;
        expect_storage_as_a_mat(s, l);
      }
      fallbacks += expect_newton_solve_as_reference(s, sys.rhs, sys.n);
    }
  }
  EXPECT_EQ(exact, 2 * (std::size(kOrbitCases) - 1));
  EXPECT_GT(fallbacks, 0u);
}

TEST(SparseLu, RefusedNewtonStepsFallBackToTheDenseSolveWithTheSameBits) {
  const NewtonSystem base = orbit_system(kOrbitCases[0]);
  ASSERT_TRUE(base.s);
  ASSERT_TRUE(sparse_lu::layout_of(*base.s, base.n).exact);
  struct Case {
    const char* what;
    std::function<void(ModelState&)> edit;
  };
  const Case cases[] = {
      {"a NaN rate", [](ModelState& s) { s.rates[idx(Rx::no_o3)] = std::nan(""); }},
      {"an infinite rate", [](ModelState& s) { s.rates[idx(Rx::no2_hv)] = INFINITY; }},
      {"zero pivots: no reaction in a steady-state solve",
       [](ModelState& s) {
         s.rates.fill(0.0);
         s.deltt = 0.0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = base.s->clone();
    c.edit(*s);
    EXPECT_TRUE(expect_newton_solve_as_reference(*s, base.rhs, base.n));
  }
}
