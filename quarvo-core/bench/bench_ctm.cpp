#include <benchmark/benchmark.h>

#include "quarvo/runs/config.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

// A whole CTM run with the default configuration (four boxes, 40 days, 60N on
// day 75) on the built-in decks, deck reading included.
void BM_RunCtmDefault(benchmark::State& st) {
  const QuarvoModel model = QuarvoModel::with_defaults();
  const CtmConfig cfg;
  for (auto _ : st) {
    auto out = model.run_ctm(cfg);
    if (!out) {
      st.SkipWithError(out.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(out->boxes.data());
  }
}
BENCHMARK(BM_RunCtmDefault)->Unit(benchmark::kMillisecond);

}  // namespace
