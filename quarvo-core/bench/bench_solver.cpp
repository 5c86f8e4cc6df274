#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "kernel/sparse_lu.hpp"

using namespace quarvo;

namespace {

constexpr std::size_t kBox = 14;  // about 29 km

// A box of the built-in set-up at its deck densities, ready for a 15-minute
// implicit step at the first time point of the day (noon, or `night`), with
// the J-values that sol computes for it.
std::unique_ptr<ModelState> builtin_step(bool night) {
  auto s = ModelState::create();
  if (!FortranReader::embedded().read_all(*s, fixmix)) return nullptr;
  setday(*s);
  s->box = kBox;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[kBox])) - 1;
  s->ittt = 1;
  s->deltt = 1.0 / 900.0;
  sol(*s, night ? -1.0 : s->cos_sza[0]);
  rplace(*s, s->x_start, kBox);
  return s;
}

// The Newton system of the built-in deck (order 39) at the deck densities, by
// day or by night: the Jacobian in a_mat and the residual.
struct BuiltinSystem {
  std::unique_ptr<ModelState> s;
  std::array<double, kSpecies> rhs{};
  NewtonMatrix jacobian;
};

BuiltinSystem builtin_system(bool night) {
  BuiltinSystem sys;
  sys.s = builtin_step(night);
  if (!sys.s) return sys;
  ModelState& s = *sys.s;
  s.newton_x = s.x_start;
  chems(s);
  sys.rhs = rhslhs_rhs(s);
  rhslhs_jacobian(s);
  sys.jacobian = s.a_mat;
  return sys;
}

// Times one solve of the system per iteration, the Jacobian copied back into
// a_mat before each (linslv factorises it in place; the sparse LU only reads it).
template <class Solve>
void time_solves(benchmark::State& st, Solve solve) {
  auto sys = builtin_system(st.range(0) != 0);
  if (!sys.s) return st.SkipWithError("built-in decks unreadable");
  ModelState& s = *sys.s;
  const std::size_t n = s.nsp;
  NewtonVector x{};
  for (auto _ : st) {
    s.a_mat = sys.jacobian;
    benchmark::DoNotOptimize(s.a_mat.data.data());
    if (!solve(s, std::span<const double>(sys.rhs.data(), n), std::span<double>(x.data(), n), n))
      return st.SkipWithError("the sparse LU refused the system");
    benchmark::DoNotOptimize(x.data());
  }
}

}  // namespace

// One factorisation and solve of the Newton system by the dense linslv, by day and by night.
static void BM_LinslvBuiltinJacobian(benchmark::State& st) {
  time_solves(st, [](ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
    linslv(s, rhs, x, n);
    return true;
  });
}
BENCHMARK(BM_LinslvBuiltinJacobian)->Arg(0)->Arg(1)->ArgName("night");

// The same systems by the sparse LU.
static void BM_SparseLuBuiltinJacobian(benchmark::State& st) {
  time_solves(st, [](ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
    return sparse_lu::sparse_solve(s, rhs, x, n) == sparse_lu::SparseSolve::solved;
  });
}
BENCHMARK(BM_SparseLuBuiltinJacobian)->Arg(0)->Arg(1)->ArgName("night");

// The copy of the Jacobian that both solver benchmarks include.
static void BM_CopyNewtonMatrix(benchmark::State& st) {
  auto sys = builtin_system(false);
  if (!sys.s) return st.SkipWithError("built-in decks unreadable");
  for (auto _ : st) {
    sys.s->a_mat = sys.jacobian;
    benchmark::DoNotOptimize(sys.s->a_mat.data.data());
  }
}
BENCHMARK(BM_CopyNewtonMatrix);

// One implicit 15-minute step of the box with its own noon J-values.
static void BM_NewrafStep(benchmark::State& st) {
  auto base = builtin_step(false);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  auto s = base->clone();
  for (auto _ : st) {
    NewtonVector x = base->x_start;
    newraf(*s, x, s->nsp, 0.5);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_NewrafStep);

namespace {

// Times one Newton step's Jacobian and solve of the built-in system (by day
// and by night) per iteration.
template <class Step>
void time_newton_steps(benchmark::State& st, Step step) {
  auto sys = builtin_system(st.range(0) != 0);
  if (!sys.s) return st.SkipWithError("built-in decks unreadable");
  ModelState& s = *sys.s;
  const std::size_t n = s.nsp;
  const sparse_lu::Layout layout = sparse_lu::layout_of(s, n);
  if (!layout.exact) return st.SkipWithError("the built-in system is not laid out as its program");
  NewtonVector x{};
  for (auto _ : st) {
    step(s, layout, std::span<const double>(sys.rhs.data(), n), std::span<double>(x.data(), n), n);
    benchmark::DoNotOptimize(x.data());
  }
  if (s.sparse_lu_fallback_count != 0) st.SkipWithError("a solve fell back to the dense linslv");
}

}  // namespace

// The Newton step as newrax takes it: the Jacobian straight into the factor
// storage, the unrolled factorisation and substitution.
static void BM_NewtonStepBuiltin(benchmark::State& st) {
  time_newton_steps(st, [](ModelState& s, const sparse_lu::Layout& l, std::span<const double> rhs, std::span<double> x,
                           std::size_t n) { sparse_lu::newton_solve(s, l, rhs, x, n); });
}
BENCHMARK(BM_NewtonStepBuiltin)->Arg(0)->Arg(1)->ArgName("night");

// The same step by the general route: the dense Jacobian in a_mat, gathered
// into the factor storage and solved by the interpreted program.
static void BM_NewtonStepBuiltinThroughAMat(benchmark::State& st) {
  time_newton_steps(
      st, [](ModelState& s, const sparse_lu::Layout&, std::span<const double> rhs, std::span<double> x, std::size_t n) {
        rhslhs_jacobian(s);
        sparse_linslv(s, rhs, x, n);
      });
}
BENCHMARK(BM_NewtonStepBuiltinThroughAMat)->Arg(0)->Arg(1)->ArgName("night");

// The Jacobian alone, into the factor storage and into a_mat.
static void BM_JacobianBuiltinIntoStorage(benchmark::State& st) {
  double v[sparse_lu::kMaxEntries];
  time_newton_steps(
      st, [&v](ModelState& s, const sparse_lu::Layout& l, std::span<const double>, std::span<double>, std::size_t) {
        sparse_lu::jacobian_into_storage(s, l, v);
        benchmark::DoNotOptimize(v);
      });
}
BENCHMARK(BM_JacobianBuiltinIntoStorage)->Arg(0)->Arg(1)->ArgName("night");

static void BM_JacobianBuiltinIntoAMat(benchmark::State& st) {
  time_newton_steps(
      st, [](ModelState& s, const sparse_lu::Layout&, std::span<const double>, std::span<double>, std::size_t) {
        rhslhs_jacobian(s);
        benchmark::DoNotOptimize(s.a_mat.data.data());
      });
}
BENCHMARK(BM_JacobianBuiltinIntoAMat)->Arg(0)->Arg(1)->ArgName("night");
