#include <benchmark/benchmark.h>

#include <cmath>

#include "../tests/jvalue_scene.hpp"
#include "quarvo/jvalue.hpp"

using namespace quarvo;

// One call for the 25 boxes of a run, sun at 30 degrees.
static void BM_SolBoxes(benchmark::State& st) {
  auto s = testing::make_scene();
  const double gmu = std::cos(30.0 / 57.29578);
  for (auto _ : st) {
    sol(*s, gmu);
    benchmark::DoNotOptimize(s->jval[2][0]);
  }
}
BENCHMARK(BM_SolBoxes)->Unit(benchmark::kMicrosecond);

// The day average over a grid of 14 sunlit positions.
static void BM_SolDayAverage(benchmark::State& st) {
  auto s = testing::make_scene();
  s->sunrise_grid = false;
  s->ngrid = 34;
  s->njtime = 14;
  for (std::size_t p = 0; p < 14; ++p) {
    s->cos_sza[p] = std::cos((static_cast<double>(p) * 6.5) / 57.29578);
    s->dt_frac[p + 1] = 1.0 / 33.0;
  }
  for (std::size_t p = 15; p < 34; ++p) s->dt_frac[p] = 1.0 / 33.0;
  const double gmu = std::cos(30.0 / 57.29578);
  for (auto _ : st) {
    sol(*s, gmu);
    benchmark::DoNotOptimize(s->jval[2][0]);
  }
}
BENCHMARK(BM_SolDayAverage)->Unit(benchmark::kMicrosecond);
