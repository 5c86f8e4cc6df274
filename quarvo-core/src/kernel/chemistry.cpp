// Reaction rates (chems) and production and loss with the budget diagnostics
// (chempl), driven by the reaction table of chemistry_mechanism.hpp and its
// budget sums.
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

double& rate(ModelState& s, Rx r) { return s.rates[idx(r)]; }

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
  if constexpr (needs_bromine(r)) {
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
void steady_state(ModelState& s, Rx source, const std::array<Rx, N>& loss_order, Rx density) {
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
using Partials = std::array<double, idx(Partial::count)>;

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

// Term T of budget sum D: a reaction's rate or an earlier sum.
template <std::size_t D, std::size_t T>
inline double term_value(const ModelState& s, const Partials& part) {
  constexpr BudgetTerm t = kBudgetSums[D].terms[T];
  if constexpr (t.partial != Partial::none) return part[idx(t.partial)];
  else return s.rates[idx(t.rx)];
}

// Term T of budget sum D added to the value so far (its first term opens the sum).
template <std::size_t D, std::size_t T>
inline double add_term(double v, const ModelState& s, const Partials& part) {
  constexpr BudgetTerm t = kBudgetSums[D].terms[T];
  if constexpr (t.with_iodine) {
    if (!s.iodine) return v;
  }
  const double x = term_value<D, T>(s, part);
  if constexpr (T == 0) return t.c == 1.0 ? x : t.c * x;
  else if constexpr (t.c == 1.0) return v + x;
  else if constexpr (t.c == -1.0) return v - x;
  else return v + t.c * x;
}

template <std::size_t D, std::size_t... T>
inline double sum_terms(const ModelState& s, const Partials& part, std::index_sequence<T...>) {
  double v = 0.0;
  ((v = add_term<D, T>(v, s, part)), ...);
  return v;
}

// Budget sum D, compiled from its table entry: summed, kept as a partial and stored.
template <std::size_t D>
inline void budget_sum(ModelState& s, Partials& part) {
  constexpr const BudgetSum& b = kBudgetSums[D];
  double v = 0.0;
  if constexpr (b.nterms > 0) v = sum_terms<D>(s, part, std::make_index_sequence<kBudgetSums[D].nterms>{});
  if constexpr (b.name != Partial::none) part[idx(b.name)] = v;
  if constexpr (b.into == Into::rate) s.rates[b.at] = v;
  else if constexpr (b.into == Into::prod) s.family_prod[b.at] = v;
  else if constexpr (b.into == Into::loss) s.family_loss[b.at] = v;
}

template <std::size_t... D>
inline void budget_sums(ModelState& s, Partials& part, std::index_sequence<D...>) {
  (budget_sum<D>(s, part), ...);
}

void budgets(ModelState& s) {
  Partials part{};
  budget_sums(s, part, std::make_index_sequence<kBudgetSums.size()>{});
  // The net odd-oxygen change, in mixing ratio per day.
  rate(s, Rx::ox_net_change) =
      (part[idx(Partial::ox_production)] - part[idx(Partial::ox_loss)]) * 86400.0 / s.air_cm3[s.alt];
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
