#include <benchmark/benchmark.h>

#include <random>

#include "quarvo/solver.hpp"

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
