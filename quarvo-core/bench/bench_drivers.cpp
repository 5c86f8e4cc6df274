#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quarvo/decks/reader.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/worker_pool.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

// The built-in decks' 25 boxes as a DIURN run starts them: each asks for its
// steady state, its families consistent at its level.
std::unique_ptr<ModelState> deck_run() {
  auto s = ModelState::create();
  if (!FortranReader::embedded().read_all(*s, fixmix)) return nullptr;
  setday(*s);
  for (std::size_t b = 0; b < s->NBOX; ++b) {
    s->BOXDO[b] = std::abs(s->BOXDO[b]);
    s->box = b;
    s->alt = static_cast<std::size_t>(s->BOXDO[b]) - 1;
    fixmix(*s);
  }
  s->box = 0;
  s->alt = 0;
  return s;
}

// Runs `drive` on a fresh copy of the deck run per iteration (the copy is not timed).
template <class Drive>
void run_boxes(benchmark::State& st, Drive drive) {
  auto base = deck_run();
  if (!base) return st.SkipWithError("built-in decks unreadable");
  auto s = base->clone();
  for (auto _ : st) {
    st.PauseTiming();
    base->clone_into(*s);
    st.ResumeTiming();
    if (!drive(*s)) st.SkipWithError("a box failed");
  }
  st.counters["boxes"] = static_cast<double>(base->NBOX);
}

}  // namespace

static void BM_DiurnSerial(benchmark::State& st) {
  run_boxes(st, [](ModelState& s) { return diurn(s).has_value(); });
}
BENCHMARK(BM_DiurnSerial)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

static void BM_DiurnParallel(benchmark::State& st) {
  WorkerPool pool(static_cast<std::size_t>(st.range(0)));
  run_boxes(st, [&](ModelState& s) { return diurn_parallel_boxes(s, pool).has_value(); });
}
// CPU time is that of every thread: near the serial time when no work is wasted.
BENCHMARK(BM_DiurnParallel)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
