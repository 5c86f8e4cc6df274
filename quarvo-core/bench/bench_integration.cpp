#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quarvo/decks/reader.hpp"
#include "quarvo/integration/box_solve.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

constexpr std::size_t kBox = 14;  // about 29 km, equator, equinox

// A box of the built-in set-up at its deck densities; with `table_ready` the
// J table is already filled, as for every box after the first of a run.
std::unique_ptr<ModelState> builtin_box(bool table_ready) {
  auto s = ModelState::create();
  if (!FortranReader::embedded().read_all(*s, fixmix)) return nullptr;
  setday(*s);
  s->box = kBox;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[kBox])) - 1;
  s->recompute_jtable = true;
  rplace(*s, s->x_start, kBox);
  if (table_ready) {
    auto warm = s->clone();
    (void)daily(*warm, kPlainOrbit);
    s->jtable = warm->jtable;
    s->recompute_jtable = false;
  }
  return s;
}

// Runs `solve` on a fresh copy of `base` per iteration (the copy is not timed).
template <class Solve>
void run_from(benchmark::State& st, const ModelState& base, Solve solve) {
  auto s = base.clone();
  double newton_iterations = 0.0, steps = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    base.clone_into(*s);
    st.ResumeTiming();
    if (!solve(*s)) st.SkipWithError("integration failed");
    newton_iterations += s->raxloop;
    steps += s->radcount;
  }
  st.counters["chems_per_solve"] = newton_iterations / steps;
}

}  // namespace

// One orbit of a box from its deck densities, the J table already filled.
static void BM_DailyOrbit(benchmark::State& st) {
  auto base = builtin_box(true);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  run_from(st, *base, [](ModelState& s) { return daily(s, kPlainOrbit).has_value(); });
}
BENCHMARK(BM_DailyOrbit)->Unit(benchmark::kMillisecond);

// The J table refill of a run: njtime sol calls for all boxes.
static void BM_DailyOrbitWithTableRefill(benchmark::State& st) {
  auto base = builtin_box(false);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  run_from(st, *base, [](ModelState& s) { return daily(s, kPlainOrbit).has_value(); });
}
BENCHMARK(BM_DailyOrbitWithTableRefill)->Unit(benchmark::kMillisecond);

// The steady-state search of a box from its deck densities.
static void BM_Rafday(benchmark::State& st) {
  auto base = builtin_box(true);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  run_from(st, *base, [](ModelState& s) { return rafday(s).has_value() && s.rafday_nonconvergence_count == 0; });
}
BENCHMARK(BM_Rafday)->Unit(benchmark::kMillisecond);

// The per-box convergence control with the run's default switches.
static void BM_SolveDiurnalBox(benchmark::State& st) {
  auto base = builtin_box(true);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  run_from(st, *base, [](ModelState& s) { return solve_diurnal_box(s, kBox).has_value(); });
}
BENCHMARK(BM_SolveDiurnalBox)->Unit(benchmark::kMillisecond);

// One path-mode day of a box (J table filled), guessed from its orbit on the
// same grid; with `another_grid` the orbit's grid was another latitude's, so
// the day guesses each step from the step before.
static void dstep_day(benchmark::State& st, bool another_grid) {
  auto base = builtin_box(true);
  if (!base) return st.SkipWithError("built-in decks unreadable");
  auto warm = base->clone();
  if (!daily(*warm, kPlainOrbit)) return st.SkipWithError("orbit failed");
  for (std::size_t k = 0; k < base->nrad; ++k)
    for (std::size_t t = 0; t < base->nstep; ++t) base->timeseries(k, t, kBox) = warm->history(k, t);
  stamp_series_grid(*base, kBox);
  if (another_grid) base->series_time_s(kBox, 1) += 1.0;
  base->NDAYSD = 1;
  run_from(st, *base, [](ModelState& s) { return dstep(s, 1, kBox).has_value(); });
}
static void BM_DstepDay(benchmark::State& st) { dstep_day(st, false); }
BENCHMARK(BM_DstepDay)->Unit(benchmark::kMillisecond);
static void BM_DstepDayFromAnotherGrid(benchmark::State& st) { dstep_day(st, true); }
BENCHMARK(BM_DstepDayFromAnotherGrid)->Unit(benchmark::kMillisecond);
