// Rate coefficients of the current box and level. The plain forms are
// evaluated over index lists derived at compile time from kRateForms, so each
// call is a fixed run of exponentials with no branching per reaction and no
// allocation. The coefficients are kept with their inputs and recomputed only
// when one of those changes: within an orbit they stay the same.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/heterogeneous.hpp"
#include "quarvo/kernel/rate_forms.hpp"

namespace quarvo {

namespace {

constexpr double kParticleRadiusCm = 1e-5;
// Millibars per atmosphere, as rounded in the aerosol parameterisation's inputs.
constexpr double kMbPerAtm = 1013.0;
// Collision-rate factor of the surface terms: 675 sqrt(T) cm s^-1 is a quarter
// of the mean molecular speed sqrt(8RT / pi M) at M = 29 g mol^-1 (air), and
// 1e-8 turns an area density in um^2 cm^-3 into cm^2 cm^-3.
constexpr double kSurfaceRateFactor = 675.0 * 1e-8;

[[noreturn]] void table_index_failure() { internal_failure("ndarray: index out of bounds"); }

// 0-based indices of the reactions of one form within one gate block.
template <RateForm F, RateGate G>
consteval auto reactions_of() {
  constexpr std::size_t n = [] {
    std::size_t c = 0;
    for (std::size_t r = 1; r <= kReactions; ++r)
      if (rate_form(r) == F && rate_gate(r) == G) ++c;
    return c;
  }();
  std::array<std::uint16_t, n> out{};
  std::size_t k = 0;
  for (std::size_t r = 1; r <= kReactions; ++r)
    if (rate_form(r) == F && rate_gate(r) == G) out[k++] = static_cast<std::uint16_t>(r - 1);
  return out;
}

template <RateForm F, RateGate G>
inline constexpr auto kList = reactions_of<F, G>();

// Reverse reactions of one gate block with their forward partner, 0-based.
template <RateGate G>
consteval auto reverse_pairs_of() {
  constexpr auto reverse = kList<RateForm::reverse_falloff, G>;
  std::array<ReversePair, reverse.size()> out{};
  for (std::size_t k = 0; k < reverse.size(); ++k) {
    const std::size_t n = reverse[k] + 1u;
    std::size_t forward = 0;
    for (const ReversePair& p : kReverseFalloff)
      if (p.reverse == n) forward = p.forward;
    // The forward coefficient must come from the same block, computed just before.
    if (forward == 0 || rate_form(forward) != RateForm::falloff || rate_gate(forward) != G)
      throw "reverse reaction without a falloff partner in its block";
    out[k] = {static_cast<std::uint16_t>(n - 1), static_cast<std::uint16_t>(forward - 1)};
  }
  return out;
}

// The closed forms written out below; the table must agree with them.
consteval bool forms_are(RateForm f, std::initializer_list<std::size_t> reactions) {
  std::size_t listed = 0;
  for (std::size_t r = 1; r <= kReactions; ++r) listed += rate_form(r) == f;
  if (listed != reactions.size()) return false;
  for (std::size_t r : reactions)
    if (rate_form(r) != f) return false;
  return true;
}
static_assert(forms_are(RateForm::special, {4, 35, 40, 44, 48, 64, 209}));
static_assert(forms_are(RateForm::sea_salt, {92, 93}));
static_assert(forms_are(RateForm::aerosol_probability, {170, 171, 172, 173, 174, 175, 176, 177}));
static_assert(forms_are(RateForm::pressure_fit, {235, 237, 240, 241, 260, 261, 262}));
static_assert(rate_gate(209) == RateGate::bromine_block);
static_assert(rate_gate(235) == RateGate::iodine && rate_gate(262) == RateGate::iodine);

// Everything the forms read, fetched once per call.
struct RateInputs {
  const double* A;
  const double* B;
  double* k;
  double T, M, L;
  double Sa;       // aerosol surface term
  double Ss;       // sea-salt surface term
  double rainout;  // BOXRN / 86400
};

// Column of the first (second = 0) or second (second = 1) continuation pair
// of reaction i, checked against the table.
std::size_t pair_column(const ModelState& s, std::size_t i, std::size_t second) {
  const std::int32_t c = s.falloff_index[i];
  if (c < 0 || static_cast<std::size_t>(c) + second >= decltype(s.falloff_table)::cols) [[unlikely]]
    table_index_failure();
  return static_cast<std::size_t>(c) + second;
}

struct Pair {
  double C, D;
};
Pair continuation(const ModelState& s, std::size_t reaction, std::size_t second) {
  const std::size_t col = pair_column(s, reaction - 1, second);
  return {s.falloff_table(0, col), s.falloff_table(1, col)};
}

// The forms that take nothing but the reaction's own two coefficients, the
// falloff rule and its reverse reactions, for one gate block.
template <RateGate G>
void plain_forms(const ModelState& s, const RateInputs& in) {
  const double* A = in.A;
  const double* B = in.B;
  double* k = in.k;
  const double T = in.T, M = in.M, L = in.L;

  for (std::size_t i : kList<RateForm::arrhenius, G>) k[i] = A[i] * std::exp(-B[i] / T);
  for (std::size_t i : kList<RateForm::arrhenius_m, G>) k[i] = A[i] * std::exp(-B[i] / T) * M;
  for (std::size_t i : kList<RateForm::termolecular, G>) k[i] = A[i] * std::exp(-B[i] * L) * M;
  for (std::size_t i : kList<RateForm::constant, G>) k[i] = A[i];
  for (std::size_t i : kList<RateForm::falloff, G>) k[i] = fknasa(i, s, L, M);
  // Uses the falloff coefficients of this call, just computed.
  static constexpr auto kReverse = reverse_pairs_of<G>();
  for (const ReversePair& p : kReverse) k[p.reverse] = k[p.forward] * A[p.reverse] * std::exp(-B[p.reverse] / T);
  // A time constant that is not positive means no rainout (not a division by 0).
  for (std::size_t i : kList<RateForm::rainout, G>) k[i] = A[i] > 0.0 ? in.rainout / A[i] : 0.0;
  for (std::size_t i : kList<RateForm::source_ppt_per_day, G>) k[i] = A[i] * M / 8.64e16;
  for (std::size_t i : kList<RateForm::source_ppb_per_day, G>) k[i] = A[i] * M / 8.64e13;
  for (std::size_t i : kList<RateForm::aerosol_uptake, G>) k[i] = A[i] * std::exp(-B[i] / T) * in.Sa;
  for (std::size_t i : kList<RateForm::aerosol_uptake_flat, G>) k[i] = A[i] * in.Sa;
  for (std::size_t i : kList<RateForm::zero, G>) k[i] = 0.0;
}

// Reactions 4, 35, 40, 44, 48 and 64.
void special_base_forms(const ModelState& s, const RateInputs& in) {
  const double* A = in.A;
  const double* B = in.B;
  double* k = in.k;
  const double T = in.T, M = in.M, L = in.L;

  {  // O(1D) quenching by N2 and O2
    const Pair c = continuation(s, 4, 0);
    k[3] = M * (s.n2_frac * A[3] * std::exp(-B[3] / T) + s.o2_frac * c.C * std::exp(-c.D / T));
  }
  k[34] = s.n2_frac * A[34] * std::exp(-B[34] * L) * M * M;
  {
    const Pair c = continuation(s, 40, 0);
    k[39] = A[39] * std::exp(-B[39] / T) + c.C * std::exp(-c.D / T) * M;
  }
  {  // enhanced by water vapour
    const Pair c = continuation(s, 44, 0);
    const double C2 = continuation(s, 44, 1).C;
    const double h2o = s.fff[idx(Ll::h2o)][s.box] * M;
    k[43] = (A[43] * std::exp(-B[43] / T) + c.C * std::exp(-c.D / T) * M) * (1.0 + C2 * h2o);
  }
  {
    const Pair c = continuation(s, 48, 0);
    k[47] = A[47] * std::exp(-B[47] / T) * (1.0 + c.C * M);
  }
  {  // a direct channel plus one through a pressure-dependent adduct
    const Pair c = continuation(s, 64, 0);
    const Pair c2 = continuation(s, 64, 1);
    const double k0 = A[63] * std::exp(-B[63] / T);
    const double k2 = c.C * std::exp(-c.D / T);
    const double k3M = c2.C * std::exp(-c2.D / T) * M;
    k[63] = k0 + k2 * k3M / (k3M + k2);
  }
}

// Iodine reactions fitted in pressure (mb) and temperature.
void iodine_pressure_fits(const ModelState& s, const RateInputs& in) {
  double* k = in.k;
  const double T = in.T;
  const double P = std::max(s.press_mb[s.alt], 0.0);
  const double PT = 0.75 * P;
  const double PT2 = PT * PT;
  const double PT3 = PT2 * PT;

  k[234] = 2.13e-11 * std::exp(180.0 / T) * (1.0 + std::exp(-P / 191.42));
  k[236] = 3.27e-11 * std::exp(180.0 / T) * (1.0 - 0.65 * std::exp(-P / 191.42));
  if (P < 20.0) {
    k[239] = 3e-11;
  } else {
    k[239] = std::max(
        0.0, std::exp(T * (-0.00444 * std::exp(-PT / 40.81609) - 0.00514 * std::exp(-PT / 325.68711) - 0.00331)) *
                 (5.51868e-10 * std::exp(-PT / 199.328) - 1.3855e-05 * std::exp(-PT / 1.62265) + 4.687e-10));
  }
  k[240] = std::max(
      0.0, std::exp(T * (-0.00643 * std::exp(-PT / 417.95061) - 0.00382 * std::exp(-PT / 45.57591) - 0.00813)) *
               (1.03779e-09 * std::exp(-PT / 568.15381) - 7.79644e-10 * std::exp(-PT / 22.09281) + 1.1659e-09));
  k[259] = std::max(
      0.0, std::exp((251.78032 * std::exp(-PT / 44.1466) + 346.95538 * std::exp(-PT / 343.25322) - 9681.65989) / T) *
               (60799.4344 * PT3 - 1.45435e8 * PT2 + 1.8523e11 * PT + 3.54288e10));
  k[260] = std::max(
      0.0, std::exp((-167.3391 * std::exp(-PT / 43.75089) + 597.01334 * std::exp(-PT / 1382.62325) - 11466.82304) / T) *
               (14218.81 * PT3 + 8.56186e7 * PT2 - 4.41888e9 * PT + 2.55335e11));
  if (P < 8.0) {
    k[261] = 0.0;
  } else {
    k[261] = std::max(
        0.0, std::exp((437.62868 * std::exp(-PT / 428.4413) + 252.78367 * std::exp(-PT / 46.12733) - 12302.15294) / T) *
                 (-3.09109e6 * PT3 - 3.68651e8 * PT2 + 4.67414e13 * PT - 1.92626e14));
  }
}

// Reactions 170..177 from the aerosol reaction probabilities.
void aerosol_reactions(const ModelState& s, const RateInputs& in) {
  double* k = in.k;
  const double p = s.press_mb[s.alt];
  const double M = in.M;
  const std::size_t b = s.box;
  const double pH2O = s.fff[idx(Ll::h2o)][b] * p;
  double pHCl = 0.0, pClONO2 = 0.0, pHBr = 0.0;
  if (M > 0.0) {
    pHCl = s.den[idx(Sp::hcl)][b] / M * p / kMbPerAtm;
    pClONO2 = s.den[idx(Sp::clono2)][b] / M * p / kMbPerAtm;
    pHBr = s.den[idx(Sp::hbr)][b] / M * p / kMbPerAtm;
  }
  const std::array<double, kGammas> g = hetprob(p, in.T, kParticleRadiusCm, pH2O, pHCl, pClONO2, pHBr);
  auto gamma = [&g](Gamma which) { return g[idx(which)]; };
  const double Sa = in.Sa;
  k[169] = gamma(Gamma::n2o5_h2o) * Sa * 0.5;
  k[170] = gamma(Gamma::clono2_h2o) * Sa * 0.5;
  k[171] = std::min(gamma(Gamma::clono2_hcl), 1.0) * Sa * 0.5;
  k[172] = gamma(Gamma::n2o5_hcl) * Sa * 0.5;
  k[173] = gamma(Gamma::hocl_hcl) * Sa * 2.0;
  k[174] = gamma(Gamma::hobr_hcl) * Sa * 1.5;
  k[175] = 0.0;  // the HOBr + HBr probability is not used
  k[176] = gamma(Gamma::brono2_h2o) * Sa;
}

}  // namespace

double fknasa(std::size_t reaction, const ModelState& s, double L, double M) {
  if (reaction >= kReactions) [[unlikely]]
    table_index_failure();
  const double A = s.rate_ae(0, reaction);
  const double B = s.rate_ae(1, reaction);
  const std::size_t col = pair_column(s, reaction, 0);
  const double C = s.falloff_table(0, col);
  const double D = s.falloff_table(1, col);
  const double lnFc = s.falloff_table(0, pair_column(s, reaction, 1));

  const double k0M = A * std::exp(-L * B) * M;
  const double kinf = C * std::exp(-L * D);
  const double x = k0M / kinf;
  const double lx = std::log10(x);
  return k0M / (1.0 + x) * std::exp(lnFc / (1.0 + lx * lx));
}

namespace {

// Every coefficient from the inputs: called by setupr when they changed.
void compute_coefficients(ModelState& s) {
  const std::size_t lev = s.alt;
  const std::size_t b = s.box;

  RateInputs in{};
  in.A = s.rate_ae.row(0);
  in.B = s.rate_ae.row(1);
  in.k = s.rate_coeff.data();
  in.T = s.temp_k[lev] + s.BOXTT[b];
  in.M = s.air_cm3[lev];
  in.L = std::log(in.T / 300.0);

  if (s.heterogeneous_chemistry) {
    const double sqrtT = std::sqrt(in.T);
    in.Sa = s.BOXAA[b] * sqrtT * kSurfaceRateFactor;
    in.Ss = s.box_sea_salt[b] * sqrtT * kSurfaceRateFactor;
  }
  in.rainout = s.BOXRN[b] / 86400.0;

  plain_forms<RateGate::always>(s, in);
  special_base_forms(s, in);

  if (s.n_rates > 200) {
    plain_forms<RateGate::bromine_block>(s, in);
    const Pair c = continuation(s, 209, 0);
    in.k[208] = in.A[208] * std::exp(-in.B[208] / in.T) + c.C * std::exp(-c.D / in.T);
  }

  if (s.iodine) {
    plain_forms<RateGate::iodine>(s, in);
    iodine_pressure_fits(s, in);
    in.k[91] = 0.06 * in.Ss;
    in.k[92] = 0.01 * in.Ss;
  }

  if (s.heterogeneous_chemistry) {
    aerosol_reactions(s, in);
  } else {
    std::fill_n(in.k + 169, 8, 0.0);
  }
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every value of the state that compute_coefficients reads, besides the rate
// tables and the coefficients themselves, as bits.
std::array<std::uint64_t, kRateKeyWords> coefficient_inputs(const ModelState& s) {
  const std::size_t lev = s.alt;
  const std::size_t b = s.box;
  return {lev,
          b,
          bits(s.temp_k[lev]),
          bits(s.BOXTT[b]),
          bits(s.air_cm3[lev]),
          bits(s.press_mb[lev]),
          bits(s.BOXAA[b]),
          bits(s.box_sea_salt[b]),
          bits(s.BOXRN[b]),
          bits(s.n2_frac),
          bits(s.o2_frac),
          bits(s.fff[idx(Ll::h2o)][b]),
          bits(s.den[idx(Sp::hcl)][b]),
          bits(s.den[idx(Sp::clono2)][b]),
          bits(s.den[idx(Sp::hbr)][b]),
          s.n_rates,
          s.iodine,
          s.heterogeneous_chemistry};
}

// Bitwise equality: a NaN matches itself, -0 does not match +0.
template <class T, std::size_t N>
bool same_bits(const std::array<T, N>& a, const std::array<T, N>& b) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(std::array<T, N>) == N * sizeof(T));
  return std::memcmp(a.data(), b.data(), N * sizeof(T)) == 0;
}

// Whether the cache holds exactly what computing the coefficients now would
// give: the same inputs, the same tables, and rate_coeff still as it was left.
bool cache_matches(const ModelState& s, const std::array<std::uint64_t, kRateKeyWords>& inputs) {
  const RateCoeffCache& c = s.rate_cache;
  return c.valid && same_bits(c.inputs, inputs) && same_bits(c.rate_coeff, s.rate_coeff) &&
         same_bits(c.rate_ae.data, s.rate_ae.data) && same_bits(c.falloff_table.data, s.falloff_table.data) &&
         same_bits(c.falloff_index, s.falloff_index);
}

}  // namespace

void setupr(ModelState& s) {
  check_index(s.alt, kLevels);
  check_index(s.box, kBoxes);
  s.box_air_cm3 = s.air_cm3[s.alt];
  // A level with an aerosol area of its own sets the box's area for good.
  if (s.level_aerosol_sa[s.alt] >= 0.0) s.BOXAA[s.box] = s.level_aerosol_sa[s.alt];

  // Within an orbit nothing the coefficients read changes: reuse them. Any
  // change, by whatever writer, shows in the comparison.
  const auto inputs = coefficient_inputs(s);
  if (cache_matches(s, inputs)) return;

  RateCoeffCache& c = s.rate_cache;
  c.valid = false;  // stays so if the computation fails
  compute_coefficients(s);
  c.inputs = inputs;
  c.rate_ae = s.rate_ae;
  c.falloff_table = s.falloff_table;
  c.falloff_index = s.falloff_index;
  c.rate_coeff = s.rate_coeff;
  c.valid = true;
}

}  // namespace quarvo
