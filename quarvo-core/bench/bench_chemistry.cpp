#include <benchmark/benchmark.h>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;

namespace {

// A daytime mid-stratosphere box with the built-in species layout: 39
// unknowns, O3 in slot 40, bromine and iodine on.
std::unique_ptr<ModelState> make_box() {
  auto s = ModelState::create();
  constexpr int slot_by_species[kSpecies] = {9,  10, 11, 12, 13, 16, 17, 18, 19, 29, 40, 1, 2, 3,
                                             14, 20, 21, 22, 24, 25, 15, 26, 4,  5,  6,  7, 8, 27,
                                             28, 23, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  for (std::size_t k = 0; k < kSpecies; ++k) s->species_slot[k] = static_cast<std::uint64_t>(slot_by_species[k]);
  s->nsp = 39;
  s->nrad = 40;
  s->bromine = s->iodine = true;
  s->box = 2;
  s->alt = 30;
  s->temp_k[30] = 227.0;
  s->press_mb[30] = 12.0;
  s->air_cm3[30] = 3.8e17;
  s->box_air_cm3 = 3.8e17;
  s->o2_frac = 0.2095;
  s->n2_frac = 0.7808;
  s->n_rates = kReactions;
  s->deltt = 1.0 / 900.0;
  for (auto& f : s->fff) f[2] = 1e-9;
  for (std::size_t j = 0; j < kJValues; ++j) s->jval[j][2] = 1e-4;
  for (std::size_t k = 0; k < kSpecies; ++k) {
    s->newton_x[k] = 1e6 * static_cast<double>(k + 1);
    s->x_start[k] = 0.9 * s->newton_x[k];
  }
  s->newton_x[s->species_slot[idx(Sp::o3)] - 1] = 4.5e12;
  s->rate_coeff.fill(1e-12);
  s->rate_coeff[idx(Rx::o1d_quenching)] = 1.2e7;

  // Rate-deck coefficients for setupr: Arrhenius values near 1e-12 and the
  // continuation lines of the special and falloff forms; aerosol on.
  for (std::size_t n = 0; n < kReactions; ++n) s->rate_ae(0, n) = 1e-12, s->rate_ae(1, n) = 100.0;
  for (Rx r : {Rx::o_o2_m, Rx::no_o_m, Rx::no2_o_m, Rx::h_o2_m, Rx::o1d_n2_m, Rx::no2_oh_m, Rx::no_oh_m, Rx::no2_ho2_m,
               Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m, Rx::io_no2_m})
    s->rate_ae(0, idx(r)) = 2e-31, s->rate_ae(1, idx(r)) = 3.0;
  for (Rx r :
       {Rx::h2o2_rainout, Rx::ch3o2h_rainout, Rx::h2co_rainout, Rx::hno3_rainout, Rx::hno2_rainout, Rx::hno4_rainout})
    s->rate_ae(0, idx(r)) = 5.0;
  s->BOXAA[2] = 1.0;
  s->box_sea_salt[2] = 0.2;
  s->BOXRN[2] = 1.0;
  std::size_t col = 0;
  for (Rx r : {Rx::o1d_quenching, Rx::oh_ho2, Rx::ho2_ho2, Rx::oh_co, Rx::hno3_oh, Rx::bro_bro, Rx::no2_oh_m,
               Rx::no_oh_m, Rx::no2_ho2_m, Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m, Rx::io_no2_m}) {
    s->falloff_index[idx(r)] = static_cast<std::int32_t>(col);
    s->falloff_table(0, col) = 3e-11;
    s->falloff_table(0, col + 1) = -0.5108;
    col += 2;
  }
  return s;
}

}  // namespace

// One chems call: coefficients (setupr, hetprob), rates, production and loss.
static void BM_Chems(benchmark::State& st) {
  auto s = make_box();
  for (auto _ : st) {
    chems(*s);
    benchmark::DoNotOptimize(s->prod.data());
  }
}
BENCHMARK(BM_Chems);

// The mechanism part of chems: rates from given coefficients, then chempl.
static void BM_ChemsRatesAndCredits(benchmark::State& st) {
  auto s = make_box();
  for (auto _ : st) {
    chems_rates(*s);
    chempl(*s);
    benchmark::DoNotOptimize(s->prod.data());
  }
}
BENCHMARK(BM_ChemsRatesAndCredits);

// One residual plus one Jacobian assembly.
static void BM_ResidualAndJacobian(benchmark::State& st) {
  auto s = make_box();
  chems_rates(*s);
  chempl(*s);
  for (auto _ : st) {
    auto f = rhslhs_rhs(*s);
    benchmark::DoNotOptimize(f.data());
    rhslhs_jacobian(*s);
    benchmark::DoNotOptimize(s->a_mat.data.data());
  }
}
BENCHMARK(BM_ResidualAndJacobian);
