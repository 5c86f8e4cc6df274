// Reaction rates (chems) and production and loss with the budget diagnostics
// (chempl), both driven by the reaction table of chemistry_mechanism.hpp.
#include "chemistry_mechanism.hpp"
#include "quarvo/chemistry.hpp"

namespace quarvo {

using namespace mech;

namespace {

// Slot position of a species that must have a slot in 1..40.
std::size_t required_slot(const ModelState& s, std::size_t species) {
  const std::uint64_t slot = s.species_slot[species];
  check_index(static_cast<std::size_t>(slot - 1), kSpecies);  // slot 0 wraps and fails too
  return static_cast<std::size_t>(slot - 1);
}

// Ungated reactions always run, a bromine gate follows s.bromine, and every other gate follows
// s.iodine.
bool gate_open(Gate g, const ModelState& s) {
  return g == Gate::none || (g == Gate::bromine ? s.bromine : s.iodine);
}

// Reactions are numbered from 1, so rate(s, 1) is s.rates[0]; the reference lets callers overwrite
// diagnostic entries.
double& rate(ModelState& s, int number) { return s.rates[static_cast<std::size_t>(number - 1)]; }

// [X] = (steady-state source) / (its loss sum, each term without [X]); the rows
// of X are then scaled by [X]. A sum that is not positive (or NaN) gives 0.
template <std::size_t N>
void steady_state(ModelState& s, int source, const std::array<int, N>& loss_order, int density, Steady which) {
  // The sum follows loss_order term by term, so the order of that list fixes the rounding.
  double sum = 0.0;
  bool first = true;
  for (int n : loss_order) {
    sum = first ? rate(s, n) : sum + rate(s, n);
    first = false;
  }
  // Example: a source rate of 2e3 over losses of 1e2 and 3e2 gives x = 5, and every row of that
  // steady species is multiplied by 5.
  const double x = sum > 0.0 ? rate(s, source) / sum : 0.0;
  rate(s, density) = x;
  for (std::size_t n = 0; n < kReactions; ++n)
    if (kMechanism[n].steady == which) s.rates[n] *= x;
}

}  // namespace

void chems_rates(ModelState& s) {
  // The box indexes the per-box photolysis, mixing-ratio and ethane arrays below, so it is checked
  // before any read.
  check_index(s.box, kBoxes);
  const std::size_t b = s.box;

  // Densities by species from the Newton iterate.
  std::array<double, kSpecies> c{};
  // Every base species needs a slot; an iodine species whose slot is 0 is outside the Newton
  // system and keeps density 0.
  for (std::size_t k = 0; k < kBaseSpecies; ++k) c[k] = s.newton_x[required_slot(s, k)];
  if (s.iodine)
    for (std::size_t k = kBaseSpecies; k < kSpecies; ++k)
      if (s.species_slot[k] != 0) c[k] = s.newton_x[required_slot(s, k)];

  // Each accumulator is reset here, so the rates can be rebuilt from scratch on every call; chempl
  // resets only prod and loss, not the family arrays.
  s.rates.fill(0.0);
  s.prod.fill(0.0);
  s.loss.fill(0.0);
  s.family_prod.fill(0.0);
  s.family_loss.fill(0.0);
  s.unit_weights.fill(1.0);

  // m converts mixing ratios to densities, and o2 is its O2 share.
  const double m = s.box_air_cm3;
  const double o2 = s.o2_frac * m;
  for (std::size_t n = 0; n < kReactions; ++n) {
    const Reaction& r = kMechanism[n];
    if (!gate_open(r.gate, s)) continue;
    if (r.law == Law::h2o_photolysis) {
      s.rates[n] = s.h2o_photolysis_rate;
      continue;
    }
    // Reactions of any other law keep the 0 from the fill.
    if (r.law != Law::product) continue;
    double v = 1.0;
    for (std::size_t f = 0; f < r.nfactors; ++f) {
      const Factor fac = r.factors[f];
      double x = 0.0;
      switch (fac.kind) {
        case Fk::k: x = s.rate_coeff[n]; break;
        case Fk::j: x = s.jval[fac.index][b]; break;
        case Fk::den: x = c[fac.index]; break;
        // The ll and c2h6 factors are mixing ratios, turned into densities by the box's air
        // density.
        case Fk::ll: x = s.fff[fac.index][b] * m; break;
        case Fk::c2h6: x = s.c2h6_mixing_ratio[b] * m; break;
        case Fk::o2: x = o2; break;
        case Fk::scale: x = r.scale; break;
      }
      // The first factor is taken as is and later ones multiply it, so with no factors v stays 1.
      // Example: k 1e-11 times densities 1e9 and 1e12 gives 1e10.
      v = f == 0 ? x : v * x;
    }
    s.rates[n] = v;
  }

  // Both steady states must follow the product loop, since their loss sums are the rates just
  // computed without the steady density.
  steady_state(s, kO1dSource, kO1dLossOrder, kO1dDensity, Steady::o1d);
  steady_state(s, kNSource, kNLossOrder, kNDensity, Steady::n);
}

// setupr runs first, and chempl follows chems_rates because it reads s.rates.
void chems(ModelState& s) {
  setupr(s);
  chems_rates(s);
  chempl(s);
}

namespace {

// Adds the credits of one reaction, at the slot positions given per species
// (-1: the species receives nothing).
void credit(ModelState& s, const Reaction& r, double rate, const std::array<int, kSpecies + 1>& row) {
  // Each credit is the species' coefficient f times the rate, added at the slot the row gives; a
  // row entry of -1 drops it.
  for (std::size_t u = 0; u < r.nlost; ++u) {
    const int k = row[idx(r.lost[u].sp)];
    if (k >= 0) s.loss[static_cast<std::size_t>(k)] += r.lost[u].f * rate;
  }
  for (std::size_t p = 0; p < r.nmade; ++p) {
    const int k = row[idx(r.made[p].sp)];
    if (k >= 0) s.prod[static_cast<std::size_t>(k)] += r.made[p].f * rate;
  }
}

void budgets(ModelState& s) {
  auto R = [&s](int n) { return s.rates[static_cast<std::size_t>(n - 1)]; };
  // s.alt picks the level whose air density turns the net odd-oxygen rate into a daily change.
  check_index(s.alt, kLevels);

  const double p_ox = 2.0 * R(1) + R(42) + R(51) + R(64) + R(74) + R(168);
  const double g = R(5) + R(6) + R(7) + R(8) + R(9) + R(10) + 2.0 * R(12) + 2.0 * R(13) + R(14) + R(16) +
                   R(17) + R(18) + R(19) + R(21) + 2.0 * R(22) + R(23) + R(24) + R(25) + R(26) + R(27) +
                   R(28) + R(36) + R(101) + R(113) + R(114) + R(115) + R(126) + R(202) + R(205) + R(206) +
                   R(208);
  const double q = 2.0 * R(1) + R(20) + R(39) + R(77) + R(117) + R(121) + R(162) + R(168) + R(210);
  double l_ox = g - q + p_ox;
  if (s.iodine) l_ox = l_ox + R(222) + R(251);

  rate(s, 135) = p_ox;
  rate(s, 136) = l_ox;
  // Seconds per day over air density: a net 1e3 cm^-3 s^-1 at 1e17 cm^-3 gives 8.64e-10 per day.
  // No sum here reads an entry this function writes, so the write order does not matter.
  rate(s, 169) = (p_ox - l_ox) * 86400.0 / s.air_cm3[s.alt];
  // Odd hydrogen: methane chain, production, loss.
  rate(s, 131) = R(7) - R(49) + R(51) - R(52) + 2.0 * R(53) + 2.0 * R(54) - R(55) + 2.0 * R(59) + R(106) + R(218);
  rate(s, 132) = 2.0 * R(5) + 2.0 * R(6) + R(7) + 2.0 * R(14) + 2.0 * R(15) + R(51) + 2.0 * R(53) + 2.0 * R(54) +
                 R(58) + 2.0 * R(59) + R(63) + R(69) + R(73) + R(74) + R(101) + R(106) + R(107) + R(129) +
                 R(202) + R(212) + R(218);
  rate(s, 133) = 2.0 * R(34) + 2.0 * R(39) + 2.0 * R(40) + 2.0 * R(41) + 2.0 * R(45) + 2.0 * R(46) + R(49) +
                 R(52) + R(55) + R(58) + R(62) + R(64) + R(67) + R(68) + R(70) + R(72) + R(76) + R(95) +
                 R(100) + R(108) + R(109) + R(120) + R(121) + R(127) + R(128) + R(130) + R(143) + R(145) +
                 R(148) + R(164) + R(201) + R(204) + R(211) + R(213);
  // Odd oxygen lost by chlorine and by bromine.
  rate(s, 134) = R(101) + 2.0 * R(115) + R(120) + R(129) + 2.0 * R(158) + R(164) + 2.0 * R(199) + 2.0 * R(200) +
                 R(217) + R(221);
  rate(s, 138) = 2.0 * R(206) + 2.0 * R(208) + 2.0 * R(209) + R(212) + R(217) + R(221);

  // Long-lived budget entries (0..16 in LONG_LIVED_NAMES order, then 17..20).
  auto& fp = s.family_prod;
  // Family entries not assigned below keep what they held; only chems_rates zeroes them.
  auto& fl = s.family_loss;
  fp[0] = p_ox;
  fl[0] = l_ox;
  fp[1] = R(35) + R(90);
  fl[1] = R(9) + R(10) + R(137);
  fp[2] = 2.0 * R(9) + R(178) + R(179);
  fl[2] = R(65) + R(71) + R(75) + R(85) + 2.0 * R(89) + 2.0 * R(90);
  fl[3] = R(7) + R(8) + R(49) + R(104);
  fp[4] = R(58) + R(59) + R(60);
  fl[4] = R(48);
  fp[5] = 2.0 * R(139) + 3.0 * R(140) + 4.0 * R(141) + R(142) + R(143) + 3.0 * R(144) + 3.0 * R(145);
  fl[6] = R(112) + R(139);
  fl[7] = R(111) + R(140);
  fl[8] = R(110) + R(141);
  fl[9] = R(142) + R(143);
  fl[10] = R(144) + R(145);
  fp[11] = R(8) + R(34) + R(60);
  fl[11] = R(6) + R(14) + R(47) + R(107);
  fp[12] = R(6) + R(7) + R(14) + R(47) + R(49) + R(58) + R(59) + R(104) + R(107) +
           1.5 * (R(142) + R(143) + R(144) + R(145));
  fl[12] = R(34);
  fp[15] = R(147) + R(148);
  fl[16] = R(147) + R(148);
  fl[17] = R(95) + R(96) + R(97);
  fp[18] = R(6) + R(14) + R(47) + R(58) + R(59) + R(107) + 1.5 * (R(142) + R(143) + R(144) + R(145));
  fl[18] = R(34);
  fp[19] = R(39) + R(40) + R(41) + R(47) + R(49) + R(55) + R(58) + R(64) + R(70) + R(76) + R(100) + R(130) +
           R(174) + R(175) + R(176) + R(201) + R(213);
  fl[19] = R(5) + R(15) + R(170) + R(171) + R(177);
  fp[20] = 0.0;
  fl[20] = R(29) + R(30) + R(146);
}

}  // namespace

void chempl(ModelState& s) {
  // prod and loss are reset so that chempl can run alone after the rates change.
  s.prod.fill(0.0);
  s.loss.fill(0.0);

  // Rows of the base species; the bromine rows only with bromine on.
  std::array<int, kSpecies + 1> row;
  // Bromine species stay at -1 with bromine off, so their credits are dropped; a base species
  // without a valid slot fails in required_slot.
  row.fill(-1);
  for (std::size_t k = 0; k < kBaseSpecies; ++k)
    if (s.bromine || !is_bromine_species(static_cast<Sp>(k))) row[k] = static_cast<int>(required_slot(s, k));
  // Iodine reactions are left for the second pass, which uses a wider row.
  for (std::size_t n = 0; n < kReactions; ++n)
    if (kMechanism[n].gate != Gate::iodine) credit(s, kMechanism[n], s.rates[n], row);

  // Iodine credits go to any species inside the Newton system, and skip the rest.
  if (s.iodine) {
    row.fill(-1);
    for (std::size_t k = 0; k < kSpecies; ++k) {
      const std::uint64_t slot = s.species_slot[k];
      // Unlike required_slot, a slot of 0 or one beyond nsp is skipped instead of failing: with
      // nsp 35, a slot of 38 gets -1.
      if (slot >= 1 && slot <= s.nsp && slot <= kSpecies && (s.bromine || !is_bromine_species(static_cast<Sp>(k))))
        row[k] = static_cast<int>(slot - 1);
    }
    for (std::size_t n = 0; n < kReactions; ++n) {
      const Reaction& r = kMechanism[n];
      // Iodine reactions flagged credited_with_bromine_only add nothing with bromine off.
      if (r.gate == Gate::iodine && (s.bromine || !r.credited_with_bromine_only)) credit(s, r, s.rates[n], row);
    }
  }

  // The budgets read the rates after the steady-state scaling.
  budgets(s);
}

}  // namespace quarvo
