#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

// The built-in set-up: 41 levels, 25 boxes, 77 bins with 83 SR sub-intervals.
std::unique_ptr<ModelState> builtin_state() {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_all(*s, fixmix);
  if (!st) {
    std::fprintf(stderr, "built-in decks: %s\n", st.error().message.c_str());
    std::abort();
  }
  return s;
}

}  // namespace

// One call for the 25 boxes of the run, sun at 30 degrees.
static void BM_SolBoxes(benchmark::State& st) {
  auto s = builtin_state();
  const double gmu = std::cos(30.0 / 57.29578);
  for (auto _ : st) {
    sol(*s, gmu);
    benchmark::DoNotOptimize(s->jval[2][0]);
  }
}
BENCHMARK(BM_SolBoxes)->Unit(benchmark::kMicrosecond);

// The day average over the sunlit points of the built-in day grid.
static void BM_SolDayAverage(benchmark::State& st) {
  auto s = builtin_state();
  s->sunrise_grid = false;
  const double gmu = std::cos(30.0 / 57.29578);
  st.counters["positions"] = static_cast<double>(s->njtime);
  for (auto _ : st) {
    sol(*s, gmu);
    benchmark::DoNotOptimize(s->jval[2][0]);
  }
}
BENCHMARK(BM_SolDayAverage)->Unit(benchmark::kMicrosecond);
