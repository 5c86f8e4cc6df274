// Reaction rates (chems) and production and loss with the budget diagnostics
// (chempl), both driven by the reaction table of chemistry_mechanism.hpp.
#include <utility>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/kernel/chemistry.hpp"

namespace quarvo {

using namespace mech;

namespace {

// Slot position of a species that must have a slot in 1..40.
std::size_t required_slot(const ModelState& s, std::size_t species) {
  const std::uint64_t slot = s.species_slot[species];
  check_index(static_cast<std::size_t>(slot - 1), kSpecies);  // slot 0 wraps and fails too
  return static_cast<std::size_t>(slot - 1);
}

double& rate(ModelState& s, int number) { return s.rates[static_cast<std::size_t>(number - 1)]; }

// What every rate reads besides the coefficients: densities by species, the
// box's column in the per-box tables, M and [O2].
struct RateInputs {
  std::array<double, kSpecies> c;
  std::size_t b;
  double m, o2;
};

template <std::size_t N, std::size_t F>
inline double factor_value(const ModelState& s, const RateInputs& in) {
  constexpr Factor f = kMechanism[N].factors[F];
  if constexpr (f.kind == Fk::k) return s.rate_coeff[N];
  else if constexpr (f.kind == Fk::j) return s.jval[f.index][in.b];
  else if constexpr (f.kind == Fk::den) return in.c[f.index];
  else if constexpr (f.kind == Fk::ll) return s.fff[f.index][in.b] * in.m;
  else if constexpr (f.kind == Fk::c2h6) return s.c2h6_mixing_ratio[in.b] * in.m;
  else if constexpr (f.kind == Fk::o2) return in.o2;
  else return kMechanism[N].scale;
}

template <std::size_t N, std::size_t... F>
inline double product(const ModelState& s, const RateInputs& in, std::index_sequence<F...>) {
  double v = factor_value<N, 0>(s, in);
  ((v *= factor_value<N, F + 1>(s, in)), ...);
  return v;
}

// The rate of reaction N + 1, compiled from its table row.
template <std::size_t N>
inline void rate_of(ModelState& s, const RateInputs& in) {
  constexpr const Reaction& r = kMechanism[N];
  if constexpr (r.gate == Gate::bromine) {
    if (!s.bromine) return;
  } else if constexpr (r.gate == Gate::iodine) {
    if (!s.iodine) return;
  }
  if constexpr (r.law == Law::product) s.rates[N] = product<N>(s, in, std::make_index_sequence<r.nfactors - 1>{});
  else if constexpr (r.law == Law::h2o_photolysis) s.rates[N] = s.h2o_photolysis_rate;
}

template <std::size_t... N>
inline void all_rates(ModelState& s, const RateInputs& in, std::index_sequence<N...>) {
  (rate_of<N>(s, in), ...);
}

template <Steady Which>
constexpr std::size_t count_scaled() {
  std::size_t n = 0;
  for (const Reaction& r : kMechanism) n += r.steady == Which;
  return n;
}
// The reactions (0-based) that a steady-state density scales.
template <Steady Which>
constexpr auto scaled_by() {
  std::array<std::size_t, count_scaled<Which>()> out{};
  std::size_t k = 0;
  for (std::size_t n = 0; n < kReactions; ++n)
    if (kMechanism[n].steady == Which) out[k++] = n;
  return out;
}

// [X] = (its source) / (its loss sum, each term still without [X]); the rows
// of X are then scaled by [X]. A sum that is not positive (or NaN) gives 0.
template <Steady Which, std::size_t N>
void steady_state(ModelState& s, int source, const std::array<int, N>& loss_order, int density) {
  double sum = rate(s, loss_order[0]);
  for (std::size_t k = 1; k < N; ++k) sum += rate(s, loss_order[k]);
  const double x = sum > 0.0 ? rate(s, source) / sum : 0.0;
  rate(s, density) = x;
  static constexpr auto scaled = scaled_by<Which>();
  for (std::size_t n : scaled) s.rates[n] *= x;
}

}  // namespace

void chems_rates(ModelState& s) {
  check_index(s.box, kBoxes);
  RateInputs in;
  in.b = s.box;

  // Densities by species from the Newton iterate.
  in.c.fill(0.0);
  for (std::size_t k = 0; k < kBaseSpecies; ++k) in.c[k] = s.newton_x[required_slot(s, k)];
  if (s.iodine)
    for (std::size_t k = kBaseSpecies; k < kSpecies; ++k)
      if (s.species_slot[k] != 0) in.c[k] = s.newton_x[required_slot(s, k)];

  s.rates.fill(0.0);
  s.prod.fill(0.0);
  s.loss.fill(0.0);
  s.family_prod.fill(0.0);
  s.family_loss.fill(0.0);
  s.unit_weights.fill(1.0);

  in.m = s.box_air_cm3;
  in.o2 = s.o2_frac * in.m;
  all_rates(s, in, std::make_index_sequence<kReactions>{});

  steady_state<Steady::o1d>(s, kO1dSource, kO1dLossOrder, kO1dDensity);
  steady_state<Steady::n>(s, kNSource, kNLossOrder, kNDensity);
}

void chems(ModelState& s) {
  setupr(s);
  chems_rates(s);
  chempl(s);
}

namespace {

using SlotRows = std::array<int, kSpecies + 1>;

// Adds f * rate at the row of a species (-1: the species receives nothing).
template <double F>
inline void add_credit(double* to, int row, double rate) {
  if (row < 0) return;
  if constexpr (F == 1.0) to[row] += rate;
  else to[row] += F * rate;
}

// The credits of reaction N + 1, compiled from its table row.
template <std::size_t N, std::size_t... U, std::size_t... P>
inline void credit(ModelState& s, const SlotRows& row, std::index_sequence<U...>, std::index_sequence<P...>) {
  constexpr const Reaction& r = kMechanism[N];
  [[maybe_unused]] const double rate = s.rates[N];
  (add_credit<r.lost[U].f>(s.loss.data(), row[idx(r.lost[U].sp)], rate), ...);
  (add_credit<r.made[P].f>(s.prod.data(), row[idx(r.made[P].sp)], rate), ...);
}

// The credits of reaction M + 1 when it belongs to the pass (iodine or not).
template <bool IodinePass, std::size_t M>
inline void credit_in_pass(ModelState& s, const SlotRows& row) {
  constexpr const Reaction& r = kMechanism[M];
  if constexpr ((r.gate == Gate::iodine) == IodinePass) {
    if constexpr (r.credited_with_bromine_only) {
      if (!s.bromine) return;
    }
    credit<M>(s, row, std::make_index_sequence<kMechanism[M].nlost>{}, std::make_index_sequence<kMechanism[M].nmade>{});
  }
}

template <bool IodinePass, std::size_t... N>
inline void credit_all(ModelState& s, const SlotRows& row, std::index_sequence<N...>) {
  (credit_in_pass<IodinePass, N>(s, row), ...);
}

void budgets(ModelState& s) {
  auto R = [&s](int n) { return s.rates[static_cast<std::size_t>(n - 1)]; };

  const double p_ox = 2.0 * R(1) + R(42) + R(51) + R(64) + R(74) + R(168);
  const double g = R(5) + R(6) + R(7) + R(8) + R(9) + R(10) + 2.0 * R(12) + 2.0 * R(13) + R(14) + R(16) + R(17) +
                   R(18) + R(19) + R(21) + 2.0 * R(22) + R(23) + R(24) + R(25) + R(26) + R(27) + R(28) + R(36) +
                   R(101) + R(113) + R(114) + R(115) + R(126) + R(202) + R(205) + R(206) + R(208);
  const double q = 2.0 * R(1) + R(20) + R(39) + R(77) + R(117) + R(121) + R(162) + R(168) + R(210);
  double l_ox = g - q + p_ox;
  if (s.iodine) l_ox = l_ox + R(222) + R(251);

  rate(s, 135) = p_ox;
  rate(s, 136) = l_ox;
  rate(s, 169) = (p_ox - l_ox) * 86400.0 / s.air_cm3[s.alt];
  // Odd hydrogen: methane chain, production, loss.
  rate(s, 131) = R(7) - R(49) + R(51) - R(52) + 2.0 * R(53) + 2.0 * R(54) - R(55) + 2.0 * R(59) + R(106) + R(218);
  rate(s, 132) = 2.0 * R(5) + 2.0 * R(6) + R(7) + 2.0 * R(14) + 2.0 * R(15) + R(51) + 2.0 * R(53) + 2.0 * R(54) +
                 R(58) + 2.0 * R(59) + R(63) + R(69) + R(73) + R(74) + R(101) + R(106) + R(107) + R(129) + R(202) +
                 R(212) + R(218);
  rate(s, 133) = 2.0 * R(34) + 2.0 * R(39) + 2.0 * R(40) + 2.0 * R(41) + 2.0 * R(45) + 2.0 * R(46) + R(49) + R(52) +
                 R(55) + R(58) + R(62) + R(64) + R(67) + R(68) + R(70) + R(72) + R(76) + R(95) + R(100) + R(108) +
                 R(109) + R(120) + R(121) + R(127) + R(128) + R(130) + R(143) + R(145) + R(148) + R(164) + R(201) +
                 R(204) + R(211) + R(213);
  // Odd oxygen lost by chlorine and by bromine.
  rate(s, 134) =
      R(101) + 2.0 * R(115) + R(120) + R(129) + 2.0 * R(158) + R(164) + 2.0 * R(199) + 2.0 * R(200) + R(217) + R(221);
  rate(s, 138) = 2.0 * R(206) + 2.0 * R(208) + 2.0 * R(209) + R(212) + R(217) + R(221);

  // Long-lived budget entries.
  auto P = [&s](Budget e) -> double& { return s.family_prod[idx(e)]; };
  auto L = [&s](Budget e) -> double& { return s.family_loss[idx(e)]; };
  using enum Budget;
  P(o3) = p_ox;
  L(o3) = l_ox;
  P(n2o) = R(35) + R(90);
  L(n2o) = R(9) + R(10) + R(137);
  P(noy) = 2.0 * R(9) + R(178) + R(179);
  L(noy) = R(65) + R(71) + R(75) + R(85) + 2.0 * R(89) + 2.0 * R(90);
  L(ch4) = R(7) + R(8) + R(49) + R(104);
  P(co) = R(58) + R(59) + R(60);
  L(co) = R(48);
  P(clx) = 2.0 * R(139) + 3.0 * R(140) + 4.0 * R(141) + R(142) + R(143) + 3.0 * R(144) + 3.0 * R(145);
  L(cf2cl2) = R(112) + R(139);
  L(cfcl3) = R(111) + R(140);
  L(ccl4) = R(110) + R(141);
  L(ch3cl) = R(142) + R(143);
  L(ch3ccl3) = R(144) + R(145);
  P(h2) = R(8) + R(34) + R(60);
  L(h2) = R(6) + R(14) + R(47) + R(107);
  P(h2o) =
      R(6) + R(7) + R(14) + R(47) + R(49) + R(58) + R(59) + R(104) + R(107) + 1.5 * (R(142) + R(143) + R(144) + R(145));
  L(h2o) = R(34);
  P(brx) = R(147) + R(148);
  L(ch3br) = R(147) + R(148);
  L(ethane) = R(95) + R(96) + R(97);
  P(h2o_without_ch4) = R(6) + R(14) + R(47) + R(58) + R(59) + R(107) + 1.5 * (R(142) + R(143) + R(144) + R(145));
  L(h2o_without_ch4) = R(34);
  P(water) = R(39) + R(40) + R(41) + R(47) + R(49) + R(55) + R(58) + R(64) + R(70) + R(76) + R(100) + R(130) + R(174) +
             R(175) + R(176) + R(201) + R(213);
  L(water) = R(5) + R(15) + R(170) + R(171) + R(177);
  P(ocs) = 0.0;
  L(ocs) = R(29) + R(30) + R(146);
}

}  // namespace

void chempl(ModelState& s) {
  check_index(s.alt, kLevels);
  s.prod.fill(0.0);
  s.loss.fill(0.0);

  // Rows of the base species; the bromine rows only with bromine on.
  SlotRows row;
  row.fill(-1);
  for (std::size_t k = 0; k < kBaseSpecies; ++k)
    if (s.bromine || !is_bromine_species(static_cast<Sp>(k))) row[k] = static_cast<int>(required_slot(s, k));
  credit_all<false>(s, row, std::make_index_sequence<kReactions>{});

  // Iodine credits go to any species inside the Newton system, and skip the rest.
  if (s.iodine) {
    row.fill(-1);
    for (std::size_t k = 0; k < kSpecies; ++k) {
      const std::uint64_t slot = s.species_slot[k];
      if (slot >= 1 && slot <= s.nsp && slot <= kSpecies && (s.bromine || !is_bromine_species(static_cast<Sp>(k))))
        row[k] = static_cast<int>(slot - 1);
    }
    credit_all<true>(s, row, std::make_index_sequence<kReactions>{});
  }

  budgets(s);
}

}  // namespace quarvo
