#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/heterogeneous.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;

namespace {

// A cold lower-stratosphere box with every rate switch on and every reaction
// given coefficients, continuation pairs where its form reads them.
std::unique_ptr<ModelState> rate_state() {
  auto s = ModelState::create();
  s->alt = 3;
  s->box = 2;
  s->temp_k[3] = 205.0;
  s->air_cm3[3] = 1.8e18;
  s->press_mb[3] = 50.0;
  s->n2_frac = 0.78;
  s->o2_frac = 0.21;
  s->n_rates = kReactions;
  s->iodine = true;
  s->heterogeneous_chemistry = true;
  s->BOXAA[2] = 1.0;
  s->box_sea_salt[2] = 0.1;
  s->BOXRN[2] = 1.0;
  s->fff[idx(Ll::h2o)][2] = 5e-6;
  s->den[idx(Sp::hcl)][2] = 2.7e9;
  s->den[idx(Sp::clono2)][2] = 1.0e9;
  s->den[idx(Sp::hbr)][2] = 2.0e7;
  for (std::size_t i = 0; i < kReactions; ++i) {
    s->rate_ae(0, i) = 1e-12;
    s->rate_ae(1, i) = 200.0;
  }
  std::size_t col = 0;
  for (Rx r : {Rx::o1d_quenching, Rx::oh_ho2, Rx::ho2_ho2, Rx::oh_co, Rx::no2_oh_m, Rx::hno3_oh, Rx::no_oh_m,
               Rx::no2_ho2_m, Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_bro, Rx::bro_no2_m, Rx::io_no2_m}) {
    s->falloff_index[idx(r)] = static_cast<std::int32_t>(col);
    s->falloff_table(0, col) = 2.5e-11;
    s->falloff_table(1, col) = 1.5;
    s->falloff_table(0, col + 1) = -0.5108;
    col += 2;
  }
  return s;
}

}  // namespace

// Every coefficient computed: the temperature alternates between two values.
static void BM_Setupr(benchmark::State& st) {
  auto s = rate_state();
  for (auto _ : st) {
    s->temp_k[3] = s->temp_k[3] == 205.0 ? 206.0 : 205.0;
    setupr(*s);
    benchmark::DoNotOptimize(s->rate_coeff.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Setupr);

// The coefficients kept from the previous call, as in every Newton iteration of an orbit.
static void BM_SetuprKept(benchmark::State& st) {
  auto s = rate_state();
  for (auto _ : st) {
    setupr(*s);
    benchmark::DoNotOptimize(s->rate_coeff.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetuprKept);

static void BM_Hetprob(benchmark::State& st) {
  double T = 205.0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(T);
    auto g = hetprob(50.0, T, 1e-5, 2.5e-4, 7.5e-11, 2.8e-11, 5.5e-13);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_Hetprob);
