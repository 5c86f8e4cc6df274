/*
 * Times making a fresh model state, cloning a filled one into a new state, and cloning it into one
 * existing destination.
 */
#include <benchmark/benchmark.h>

#include "quarvo/state.hpp"

using namespace quarvo;

static void BM_StateCreate(benchmark::State& st) {
  for (auto _ : st) {
    auto s = ModelState::create();
    benchmark::DoNotOptimize(s.get());
  }
}
BENCHMARK(BM_StateCreate);

// Built once on first call and shared by both clone benchmarks: 1562 and 1132 lines of 72
// characters, so each clone copies those strings.
static ModelState& filled_state() {
  static auto s = [] {
    auto p = ModelState::create();
    for (int i = 0; i < 1562; ++i) p->fort13_lines.push_back(std::string(72, 'x'));
    for (int i = 0; i < 1132; ++i) p->fort14_lines.push_back(std::string(72, 'y'));
    return p;
  }();
  return *s;
}

static void BM_StateClone(benchmark::State& st) {
  const ModelState& src = filled_state();
  for (auto _ : st) {
    auto copy = src.clone();
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_StateClone);

static void BM_StateCloneInto(benchmark::State& st) {
  const ModelState& src = filled_state();
  auto dst = ModelState::create();
  for (auto _ : st) {
    // Writes into the same destination every iteration, unlike clone, which returns a new state
    // each time.
    src.clone_into(*dst);
    benchmark::DoNotOptimize(dst.get());
  }
}
BENCHMARK(BM_StateCloneInto);
