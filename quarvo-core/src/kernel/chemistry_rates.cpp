// Rate coefficients of the current box and level. Every reaction's form and
// gate are those of its row in the mechanism table: the plain forms are
// evaluated over index lists derived from the table at compile time, so each
// call is a fixed run of exponentials with no branching per reaction and no
// allocation. The coefficients are kept with their inputs and recomputed only
// when one of those changes: within an orbit they stay the same.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/heterogeneous.hpp"

namespace quarvo {

namespace {

using mech::Gate;
using mech::kMechanism;
using mech::RateForm;

constexpr double kParticleRadiusCm = 1e-5;
// Millibars per atmosphere, as rounded in the aerosol parameterisation's inputs.
constexpr double kMbPerAtm = 1013.0;
// Collision-rate factor of the surface terms: 675 sqrt(T) cm s^-1 is a quarter
// of the mean molecular speed sqrt(8RT / pi M) at M = 29 g mol^-1 (air), and
// 1e-8 turns an area density in um^2 cm^-3 into cm^2 cm^-3.
constexpr double kSurfaceRateFactor = 675.0 * 1e-8;

[[noreturn]] void table_index_failure() { internal_failure("ndarray: index out of bounds"); }

// 0-based indices of the rows of one form under one gate.
template <RateForm F, Gate G>
consteval auto rows_of() {
  constexpr std::size_t n = [] {
    std::size_t c = 0;
    for (const mech::Reaction& r : kMechanism) c += r.form == F && r.gate == G;
    return c;
  }();
  std::array<std::uint16_t, n> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < kReactions; ++i)
    if (kMechanism[i].form == F && kMechanism[i].gate == G) out[k++] = static_cast<std::uint16_t>(i);
  return out;
}

template <RateForm F, Gate G>
inline constexpr auto kList = rows_of<F, G>();

// Reverse reactions of one gate with their forward partner, 0-based.
struct ReversePair {
  std::uint16_t reverse, forward;
};
template <Gate G>
consteval auto reverse_pairs_of() {
  constexpr auto reverse = kList<RateForm::reverse_falloff, G>;
  std::array<ReversePair, reverse.size()> out{};
  for (std::size_t k = 0; k < reverse.size(); ++k)
    out[k] = {reverse[k], static_cast<std::uint16_t>(idx(kMechanism[reverse[k]].partner))};
  return out;
}

// The aerosol reactions are computed apart from the gated blocks.
static_assert(kList<RateForm::aerosol_probability, Gate::bromine>.empty() &&
              kList<RateForm::aerosol_probability, Gate::iodine>.empty());

// Everything the forms read, fetched once per call.
struct RateInputs {
  const double* A;
  const double* B;
  double* k;
  double T, M, L;
  double Sa;       // aerosol surface term
  double Ss;       // sea-salt surface term
  double rainout;  // BOXRN / 86400
  // The iodine fits' pressure P = max(p, 0) (mb), P_T = 0.75 P and its powers.
  double P, PT, PT2, PT3;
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
Pair continuation(const ModelState& s, std::size_t i, std::size_t second) {
  const std::size_t col = pair_column(s, i, second);
  return {s.falloff_table(0, col), s.falloff_table(1, col)};
}

// The forms that take nothing but the reaction's own two coefficients, the
// falloff rule and its reverse reactions, for one gate.
template <Gate G>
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

// The closed form F for reaction index I.
template <RateForm F, std::size_t I>
void closed_form(const ModelState& s, const RateInputs& in) {
  constexpr std::size_t i = I;
  [[maybe_unused]] const double* A = in.A;
  [[maybe_unused]] const double* B = in.B;
  double* k = in.k;
  [[maybe_unused]] const double T = in.T, M = in.M, L = in.L;
  [[maybe_unused]] const double P = in.P, PT = in.PT, PT2 = in.PT2, PT3 = in.PT3;

  if constexpr (F == RateForm::o1d_quenching) {  // by N2 and O2
    const Pair c = continuation(s, i, 0);
    k[i] = M * (s.n2_frac * A[i] * std::exp(-B[i] / T) + s.o2_frac * c.C * std::exp(-c.D / T));
  } else if constexpr (F == RateForm::n2_termolecular) {
    k[i] = s.n2_frac * A[i] * std::exp(-B[i] * L) * M * M;
  } else if constexpr (F == RateForm::two_channel_m) {
    const Pair c = continuation(s, i, 0);
    k[i] = A[i] * std::exp(-B[i] / T) + c.C * std::exp(-c.D / T) * M;
  } else if constexpr (F == RateForm::two_channel_m_water) {  // enhanced by water vapour
    const Pair c = continuation(s, i, 0);
    const double C2 = continuation(s, i, 1).C;
    const double h2o = s.fff[idx(Ll::h2o)][s.box] * M;
    k[i] = (A[i] * std::exp(-B[i] / T) + c.C * std::exp(-c.D / T) * M) * (1.0 + C2 * h2o);
  } else if constexpr (F == RateForm::arrhenius_pressure) {
    const Pair c = continuation(s, i, 0);
    k[i] = A[i] * std::exp(-B[i] / T) * (1.0 + c.C * M);
  } else if constexpr (F == RateForm::adduct) {  // a direct channel plus one through a pressure-dependent adduct
    const Pair c = continuation(s, i, 0);
    const Pair c2 = continuation(s, i, 1);
    const double k0 = A[i] * std::exp(-B[i] / T);
    const double k2 = c.C * std::exp(-c.D / T);
    const double k3M = c2.C * std::exp(-c2.D / T) * M;
    k[i] = k0 + k2 * k3M / (k3M + k2);
  } else if constexpr (F == RateForm::two_channel) {
    const Pair c = continuation(s, i, 0);
    k[i] = A[i] * std::exp(-B[i] / T) + c.C * std::exp(-c.D / T);
  } else if constexpr (F == RateForm::sea_salt) {
    k[i] = kMechanism[I].probability * in.Ss;
  } else if constexpr (F == RateForm::fit_io_io_oio) {
    k[i] = 2.13e-11 * std::exp(180.0 / T) * (1.0 + std::exp(-P / 191.42));
  } else if constexpr (F == RateForm::fit_io_io_m) {
    k[i] = 3.27e-11 * std::exp(180.0 / T) * (1.0 - 0.65 * std::exp(-P / 191.42));
  } else if constexpr (F == RateForm::fit_io_oio) {
    if (P < 20.0) {
      k[i] = 3e-11;
    } else {
      k[i] = std::max(
          0.0, std::exp(T * (-0.00444 * std::exp(-PT / 40.81609) - 0.00514 * std::exp(-PT / 325.68711) - 0.00331)) *
                   (5.51868e-10 * std::exp(-PT / 199.328) - 1.3855e-05 * std::exp(-PT / 1.62265) + 4.687e-10));
    }
  } else if constexpr (F == RateForm::fit_oio_oio) {
    k[i] = std::max(
        0.0, std::exp(T * (-0.00643 * std::exp(-PT / 417.95061) - 0.00382 * std::exp(-PT / 45.57591) - 0.00813)) *
                 (1.03779e-09 * std::exp(-PT / 568.15381) - 7.79644e-10 * std::exp(-PT / 22.09281) + 1.1659e-09));
  } else if constexpr (F == RateForm::fit_i2o2_oio) {
    k[i] = std::max(
        0.0, std::exp((251.78032 * std::exp(-PT / 44.1466) + 346.95538 * std::exp(-PT / 343.25322) - 9681.65989) / T) *
                 (60799.4344 * PT3 - 1.45435e8 * PT2 + 1.8523e11 * PT + 3.54288e10));
  } else if constexpr (F == RateForm::fit_i2o2_io) {
    k[i] = std::max(
        0.0,
        std::exp((-167.3391 * std::exp(-PT / 43.75089) + 597.01334 * std::exp(-PT / 1382.62325) - 11466.82304) / T) *
            (14218.81 * PT3 + 8.56186e7 * PT2 - 4.41888e9 * PT + 2.55335e11));
  } else if constexpr (F == RateForm::fit_i2o4) {
    if (P < 8.0) {
      k[i] = 0.0;
    } else {
      k[i] = std::max(
          0.0,
          std::exp((437.62868 * std::exp(-PT / 428.4413) + 252.78367 * std::exp(-PT / 46.12733) - 12302.15294) / T) *
              (-3.09109e6 * PT3 - 3.68651e8 * PT2 + 4.67414e13 * PT - 1.92626e14));
    }
  } else {
    static_assert(F != F, "not a closed form");
  }
}

template <RateForm F, Gate G, std::size_t... K>
void closed_form_rows(const ModelState& s, const RateInputs& in, std::index_sequence<K...>) {
  (closed_form<F, kList<F, G>[K]>(s, in), ...);
}

template <Gate G, RateForm... F>
void closed_forms_of(const ModelState& s, const RateInputs& in) {
  (closed_form_rows<F, G>(s, in, std::make_index_sequence<kList<F, G>.size()>{}), ...);
}

// Every form of one gate: the plain forms, then the closed forms.
template <Gate G>
void gated_block(const ModelState& s, const RateInputs& in) {
  plain_forms<G>(s, in);
  using enum RateForm;
  closed_forms_of<G, o1d_quenching, n2_termolecular, two_channel_m, two_channel_m_water, arrhenius_pressure, adduct,
                  two_channel, fit_io_io_oio, fit_io_io_m, fit_io_oio, fit_oio_oio, fit_i2o2_oio, fit_i2o2_io, fit_i2o4,
                  sea_salt>(s, in);
}

constexpr auto kAerosolRows = kList<RateForm::aerosol_probability, Gate::none>;

// Aerosol reaction index I from the probabilities g.
template <std::size_t I>
void aerosol_reaction(double* k, const std::array<double, kGammas>& g, double Sa) {
  constexpr const mech::Reaction& r = kMechanism[I];
  if constexpr (r.gamma == Gamma::count) {
    k[I] = 0.0;  // a probability that is not used
  } else {
    const double gamma = r.gamma_capped ? std::min(g[idx(r.gamma)], 1.0) : g[idx(r.gamma)];
    k[I] = gamma * Sa * r.probability;
  }
}

template <std::size_t... K>
void aerosol_rows(double* k, const std::array<double, kGammas>& g, double Sa, std::index_sequence<K...>) {
  (aerosol_reaction<kAerosolRows[K]>(k, g, Sa), ...);
}

// The aerosol reactions from the reaction probabilities of hetprob.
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
  aerosol_rows(k, g, in.Sa, std::make_index_sequence<kAerosolRows.size()>{});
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

  gated_block<Gate::none>(s, in);
  if (s.n_rates > kBaseBlockReactions) gated_block<Gate::bromine>(s, in);
  if (s.iodine) {
    in.P = std::max(s.press_mb[lev], 0.0);
    in.PT = 0.75 * in.P;
    in.PT2 = in.PT * in.PT;
    in.PT3 = in.PT2 * in.PT;
    gated_block<Gate::iodine>(s, in);
  }

  if (s.heterogeneous_chemistry) {
    aerosol_reactions(s, in);
  } else {
    for (std::size_t i : kAerosolRows) in.k[i] = 0.0;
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
