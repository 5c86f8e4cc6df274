#include <benchmark/benchmark.h>

#include "quarvo/integration/worker_pool.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

// 25 boxes on the pressure levels 6 to 30 (about 240 mb to 0.24 mb, 11 to 59 km).
DiurnConfig twenty_five_boxes(bool parallel) {
  DiurnConfig cfg;
  cfg.boxes.clear();
  for (std::uint8_t level = 6; level < 6 + kMaxRunBoxes; ++level) cfg.boxes.push_back({.altitude_level = level});
  cfg.parallel_boxes = parallel;
  return cfg;
}

void run(benchmark::State& st, const DiurnConfig& cfg) {
  const QuarvoModel model;
  for (auto _ : st) {
    auto out = model.run_diurn(cfg);
    if (!out) return st.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out->boxes.data());
  }
}

}  // namespace

// The default configuration end to end: decks, set-up, one box, extraction.
static void BM_RunDiurnDefault(benchmark::State& st) { run(st, DiurnConfig{}); }
BENCHMARK(BM_RunDiurnDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RunDiurn25BoxesSerial(benchmark::State& st) { run(st, twenty_five_boxes(false)); }
BENCHMARK(BM_RunDiurn25BoxesSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

// On the process-wide pool (one worker per hardware thread unless the
// environment says otherwise).
static void BM_RunDiurn25BoxesParallel(benchmark::State& st) {
  st.counters["workers"] = static_cast<double>(WorkerPool::instance().size());
  run(st, twenty_five_boxes(true));
}
BENCHMARK(BM_RunDiurn25BoxesParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
