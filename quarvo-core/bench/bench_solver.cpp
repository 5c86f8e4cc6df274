#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"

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

}  // namespace

// One factorisation and solve of the Newton system of the built-in deck
// (order 39) at the deck densities, by day and by night.
static void BM_LinslvBuiltinJacobian(benchmark::State& st) {
  auto s = builtin_step(st.range(0) != 0);
  if (!s) return st.SkipWithError("built-in decks unreadable");
  s->newton_x = s->x_start;
  chems(*s);
  const auto rhs = rhslhs_rhs(*s);
  rhslhs_jacobian(*s);
  const NewtonMatrix jacobian = s->a_mat;
  const std::size_t n = s->nsp;
  NewtonVector x{};
  for (auto _ : st) {
    s->a_mat = jacobian;
    linslv(*s, std::span<const double>(rhs.data(), n), std::span<double>(x.data(), n), n);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_LinslvBuiltinJacobian)->Arg(0)->Arg(1)->ArgName("night");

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
