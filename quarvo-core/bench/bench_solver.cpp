#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

// One factorisation and solve of a dense, diagonally dominant system of order 39.
static void BM_Linslv39(benchmark::State& st) {
  constexpr std::size_t n = 39;
  auto s = ModelState::create();
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  NewtonMatrix matrix;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) matrix(i, j) = u(rng) + (i == j ? 4.0 : 0.0);
  std::array<double, n> rhs, x;
  for (auto& v : rhs) v = u(rng);
  for (auto _ : st) {
    s->a_mat = matrix;
    linslv(*s, rhs, x, n);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_Linslv39);

// One implicit 15-minute step of a mid-stratosphere box of the built-in set-up.
static void BM_NewrafStep(benchmark::State& st) {
  auto base = ModelState::create();
  if (!FortranReader::embedded().read_all(*base)) {
    st.SkipWithError("built-in decks unreadable");
    return;
  }
  const std::size_t b = 14;
  base->box = b;
  base->alt = static_cast<std::size_t>(std::abs(base->BOXDO[b])) - 1;
  base->ittt = 1;
  base->deltt = 1.0 / 900.0;
  for (auto& j : base->jval) j[b] = 1e-6;
  base->jval[3][b] = 2e-5;
  base->jval[8][b] = 1e-2;
  rplace(*base, base->x_start, b);
  auto s = base->clone();
  for (auto _ : st) {
    NewtonVector x = base->x_start;
    newraf(*s, x, s->nsp, 0.5);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_NewrafStep);
