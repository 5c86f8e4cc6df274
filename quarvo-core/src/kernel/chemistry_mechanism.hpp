#pragma once
// The chemical mechanism, stated once. Every reaction is one row of kMechanism:
// how its rate coefficient is formed from its rate-deck coefficients, how its
// rate is formed (an ordered product of factors), which steady-state density
// scales it, which switch gates it, what it consumes and produces among the
// implicit species, and what it takes from or gives to the long-lived budgets.
// The rate coefficients, the reaction rates, the production and loss credits,
// the Jacobian terms and their sparsity are all derived from this table; the
// budget sums are the coefficient table kBudgetSums beside it, and the few
// places where the Jacobian deliberately differs from the exact derivative of
// the credited rates are the named departures (jacobian_departures).
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/heterogeneous.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/state.hpp"

namespace quarvo::mech {

using quarvo::Budget;
using quarvo::Gamma;
using quarvo::idx;
using quarvo::is_iodine_species;
using quarvo::Jv;
using quarvo::kBaseSpecies;
using quarvo::Ll;
using quarvo::Rx;
using quarvo::Sp;

static_assert(REACTION_NAMES.size() == kReactions);

constexpr bool is_bromine_species(Sp s) {
  return s == Sp::bro || s == Sp::br || s == Sp::hbr || s == Sp::brono2 || s == Sp::hobr || s == Sp::brcl;
}

// How setupr turns a reaction's rate-deck coefficients into its rate
// coefficient k. A, B: the reaction's two coefficients; C, D and C', D': its
// first and second continuation pair; T temperature, M air density,
// L = ln(T / 300), Sa and Ss the aerosol and sea-salt surface terms.
enum class RateForm : std::uint8_t {
  none,                 // no coefficient: photolysis, or a rate formed without one
  arrhenius,            // A exp(-B/T)
  arrhenius_m,          // A exp(-B/T) M
  termolecular,         // A (T/300)^-B M
  constant,             // A (a factor applied to a photolysis rate)
  falloff,              // fknasa
  reverse_falloff,      // k(forward) A exp(-B/T), forward being the row's partner
  rainout,              // rainout factor / 86400 / A (A: time constant in days)
  source_ppt_per_day,   // A M / 8.64e16
  source_ppb_per_day,   // A M / 8.64e13
  aerosol_uptake,       // A exp(-B/T) Sa
  aerosol_uptake_flat,  // A Sa
  zero,                 // 0
  sea_salt,             // the row's fixed probability x Ss
  aerosol_probability,  // the row's hetprob probability x Sa x the row's factor; 0 without aerosol chemistry
  // Closed forms of single reactions.
  o1d_quenching,        // M (n2 A exp(-B/T) + o2 C exp(-D/T)), n2 and o2 the volume fractions
  n2_termolecular,      // n2 A exp(-B L) M M
  two_channel_m,        // A exp(-B/T) + C exp(-D/T) M
  two_channel_m_water,  // (A exp(-B/T) + C exp(-D/T) M) (1 + C' [H2O])
  arrhenius_pressure,   // A exp(-B/T) (1 + C M)
  adduct,               // k0 + k2 k3M / (k3M + k2): k0 = A exp(-B/T), k2 = C exp(-D/T), k3M = C' exp(-D'/T) M
  two_channel,          // A exp(-B/T) + C exp(-D/T)
  // Iodine reactions fitted in pressure and temperature (chemistry_rates.cpp).
  fit_io_io_oio,
  fit_io_io_m,
  fit_io_oio,
  fit_oio_oio,
  fit_i2o2_oio,
  fit_i2o2_io,
  fit_i2o4,
};

// One factor of a rate: the coefficient k, a J-value, an implicit density, a
// long-lived density (mixing ratio times M), ethane, O2, or the row's scale.
enum class Fk : std::uint8_t { k, j, den, ll, c2h6, o2, scale };
struct Factor {
  Fk kind = Fk::k;
  std::uint8_t index = 0;
};

enum class Law : std::uint8_t {
  none,            // not computed here: stays 0 (or is a budget sum written by chempl)
  product,         // ordered product of the factors
  h2o_photolysis,  // the stored water-vapour photolysis rate
  o1d_density,     // steady-state O(1D) density
  n_density,       // steady-state N(4S) density
};
enum class Steady : std::uint8_t { none, o1d, n };
// The switch of a row. Its rate is computed only with `bromine` (or `iodine`)
// on; its coefficient, for a bromine row, only when the rate deck's bromine
// block is in use (n_rates above kBaseBlockReactions), for an iodine row only
// with `iodine` on.
enum class Gate : std::uint8_t { none, bromine, iodine };

struct Credit {
  Sp sp = Sp::none;
  double f = 0.0;
};
// A long-lived budget entry that a reaction feeds (made) or draws on (lost).
struct BudgetCredit {
  Budget entry = Budget::count;
  bool lost = false;
  double f = 0.0;
};

struct Reaction {
  Rx id = Rx::none;
  RateForm form = RateForm::none;
  Rx partner = Rx::none;          // reverse_falloff: the falloff reaction reversed
  double probability = 0.0;       // sea_salt: the probability; aerosol_probability: the factor on gamma x Sa
  Gamma gamma = Gamma::count;     // aerosol_probability: the hetprob value (count: none, k = 0)
  bool gamma_capped = false;      // aerosol_probability: the probability is capped at 1
  Law law = Law::none;
  std::array<Factor, 4> factors{};
  std::uint8_t nfactors = 0;
  double scale = 1.0;
  Steady steady = Steady::none;  // multiplied by [O1D] or [N] after the steady state
  bool o1d_sink = false;         // enters the O(1D) loss sum
  Gate gate = Gate::none;
  bool credited_with_bromine_only = false;
  std::array<Credit, 2> lost{};  // loss credits
  std::uint8_t nlost = 0;
  std::array<Credit, 3> made{};  // production credits (a negative factor subtracts)
  std::uint8_t nmade = 0;
  std::array<BudgetCredit, 4> budget{};  // long-lived budget credits
  std::uint8_t nbudget = 0;

  // Builders: each returns the row with one more property.
  constexpr Reaction factor(Fk kind, std::size_t index = 0) const {
    Reaction r = *this;
    if (r.nfactors == r.factors.size()) throw "too many factors";
    r.factors[r.nfactors++] = Factor{kind, static_cast<std::uint8_t>(index)};
    r.law = Law::product;
    return r;
  }
  // The coefficient k as a factor, formed by `f`.
  constexpr Reaction k(RateForm f) const {
    Reaction r = factor(Fk::k);
    r.form = f;
    return r;
  }
  constexpr Reaction k_reverse_of(Rx forward) const {
    Reaction r = k(RateForm::reverse_falloff);
    r.partner = forward;
    return r;
  }
  constexpr Reaction k_sea_salt(double p) const {
    Reaction r = k(RateForm::sea_salt);
    r.probability = p;
    return r;
  }
  constexpr Reaction k_aerosol(Gamma g, double factor_on_gamma) const {
    Reaction r = k(RateForm::aerosol_probability);
    r.gamma = g;
    r.probability = factor_on_gamma;
    return r;
  }
  constexpr Reaction k_aerosol_capped(Gamma g, double factor_on_gamma) const {
    Reaction r = k_aerosol(g, factor_on_gamma);
    r.gamma_capped = true;
    return r;
  }
  // An aerosol reaction whose probability is not used: k = 0.
  constexpr Reaction k_aerosol_unused() const { return k(RateForm::aerosol_probability); }
  // A coefficient set to 0, for a row without a rate.
  constexpr Reaction coefficient_zero() const { return set([](Reaction& r) { r.form = RateForm::zero; }); }
  constexpr Reaction j(Jv v) const { return factor(Fk::j, idx(v)); }
  constexpr Reaction d(Sp s) const { return factor(Fk::den, idx(s)); }
  constexpr Reaction ll(Ll f) const { return factor(Fk::ll, idx(f)); }
  constexpr Reaction c2h6() const { return factor(Fk::c2h6); }
  constexpr Reaction o2() const { return factor(Fk::o2); }
  constexpr Reaction times(double c) const {
    Reaction r = factor(Fk::scale);
    r.scale = c;
    return r;
  }
  constexpr Reaction with_o1d() const { return set([](Reaction& r) { r.steady = Steady::o1d; }); }
  constexpr Reaction with_n() const { return set([](Reaction& r) { r.steady = Steady::n; }); }
  constexpr Reaction o1d_loss() const { return set([](Reaction& r) { r.o1d_sink = true; }); }
  constexpr Reaction bromine() const { return set([](Reaction& r) { r.gate = Gate::bromine; }); }
  constexpr Reaction iodine() const { return set([](Reaction& r) { r.gate = Gate::iodine; }); }
  constexpr Reaction bromine_credits() const {
    return set([](Reaction& r) { r.credited_with_bromine_only = true; });
  }
  constexpr Reaction law_is(Law l) const { return set([l](Reaction& r) { r.law = l; }); }
  constexpr Reaction uses(Sp s, double f = 1.0) const {
    Reaction r = *this;
    if (r.nlost == r.lost.size()) throw "too many loss credits";
    r.lost[r.nlost++] = Credit{s, f};
    return r;
  }
  constexpr Reaction makes(Sp s, double f = 1.0) const {
    Reaction r = *this;
    if (r.nmade == r.made.size()) throw "too many production credits";
    r.made[r.nmade++] = Credit{s, f};
    return r;
  }
  constexpr Reaction uses(Budget e, double f = 1.0) const { return budget_credit(e, true, f); }
  constexpr Reaction makes(Budget e, double f = 1.0) const { return budget_credit(e, false, f); }

 private:
  constexpr Reaction budget_credit(Budget e, bool lost_entry, double f) const {
    Reaction r = *this;
    if (r.nbudget == r.budget.size()) throw "too many budget credits";
    r.budget[r.nbudget++] = BudgetCredit{e, lost_entry, f};
    return r;
  }
  template <class Fn>
  constexpr Reaction set(Fn fn) const {
    Reaction r = *this;
    fn(r);
    return r;
  }
};

constexpr Reaction rx(Rx id) {
  Reaction r;
  r.id = id;
  return r;
}

// The fixed factor on NO2 + OH + M, on top of its coefficient.
inline constexpr double kNo2OhFactor = 1.2;

// The reaction table, one row per reaction in the rate deck's order. Factors
// are multiplied in the order written; [O1D] and [N] come last, once their
// steady state is known. `uses(B::x)` and `makes(B::x)` are the row's share in
// the long-lived budget entries.
constexpr std::array<Reaction, kReactions> make_mechanism() {
  using enum Sp;
  using F = RateForm;
  using B = Budget;
  return {{
      rx(Rx::o2_hv).j(Jv::o2).o2().makes(o, 2),
      rx(Rx::o3_hv_o1d).j(Jv::o3_o1d).d(o3),  // O(1D) source
      rx(Rx::o3_hv).j(Jv::o3).d(o3).uses(o3).makes(o),
      rx(Rx::o1d_quenching).k(F::o1d_quenching).with_o1d().o1d_loss(),  // quenching to O(3P)
      rx(Rx::o1d_h2o).k(F::arrhenius).ll(Ll::h2o).with_o1d().o1d_loss().makes(oh, 2).makes(o, -1).uses(B::water),
      rx(Rx::o1d_h2).k(F::arrhenius).ll(Ll::h2).with_o1d().o1d_loss().makes(h).makes(oh).makes(o, -1).uses(B::h2).makes(B::h2o).makes(B::h2o_without_ch4),
      rx(Rx::o1d_ch4_oh).k(F::arrhenius).ll(Ll::ch4).with_o1d().o1d_loss().makes(oh).makes(ch3o2).makes(o, -1).uses(B::ch4).makes(B::h2o),
      rx(Rx::o1d_ch4_h2).k(F::arrhenius).ll(Ll::ch4).with_o1d().o1d_loss().makes(h2co).makes(o, -1).uses(B::ch4).makes(B::h2),
      rx(Rx::o1d_n2o_no).k(F::arrhenius).ll(Ll::n2o).with_o1d().o1d_loss().makes(o, -1).uses(B::n2o).makes(B::noy, 2),
      rx(Rx::o1d_n2o_n2).k(F::arrhenius).ll(Ll::n2o).with_o1d().o1d_loss().makes(o, -1).uses(B::n2o),
      rx(Rx::o_o2_m).k(F::termolecular).d(o).o2().uses(o).makes(o3),
      rx(Rx::o_o3).k(F::arrhenius).d(o).d(o3).uses(o).uses(o3),
      rx(Rx::o_o_m).k(F::arrhenius_m).d(o).d(o).uses(o, 2),
      rx(Rx::o_h2).k(F::arrhenius).d(o).ll(Ll::h2).uses(o).makes(h).makes(oh).uses(B::h2).makes(B::h2o).makes(B::h2o_without_ch4),
      rx(Rx::h2o_hv).law_is(Law::h2o_photolysis).makes(h).makes(oh).uses(B::water),
      rx(Rx::oh_o).k(F::arrhenius).d(oh).d(o).uses(oh).uses(o).makes(h),
      rx(Rx::ho2_o).k(F::arrhenius).d(ho2).d(o).uses(ho2).uses(o).makes(oh),
      rx(Rx::h2o2_o).k(F::arrhenius).d(h2o2).d(o).uses(h2o2).uses(o).makes(oh).makes(ho2),
      rx(Rx::no2_o).k(F::arrhenius).d(no2).d(o).uses(no2).uses(o).makes(no),
      rx(Rx::no2_hv).j(Jv::no2).d(no2).uses(no2).makes(no).makes(o),
      rx(Rx::no_o3).k(F::arrhenius).d(no).d(o3).uses(no).uses(o3).makes(no2),
      rx(Rx::o1d_o3).k(F::arrhenius).d(o3).with_o1d().o1d_loss().uses(o3).makes(o, -1),
      rx(Rx::no_o_m).k(F::termolecular).d(no).d(o).uses(no).uses(o).makes(no2),
      rx(Rx::no2_o_m).k(F::termolecular).d(no2).d(o).uses(no2).uses(o).makes(no3),
      rx(Rx::h_o3).k(F::arrhenius).d(h).d(o3).uses(h).uses(o3).makes(oh),
      rx(Rx::oh_o3).k(F::arrhenius).d(oh).d(o3).uses(oh).uses(o3).makes(ho2),
      rx(Rx::ho2_o3).k(F::arrhenius).d(ho2).d(o3).uses(ho2).uses(o3).makes(oh),
      rx(Rx::no2_o3).k(F::arrhenius).d(no2).d(o3).uses(no2).uses(o3).makes(no3),
      rx(Rx::o_ocs).k(F::arrhenius).d(o).ll(Ll::ocs).uses(B::ocs),  // O + OCS
      rx(Rx::oh_ocs).k(F::arrhenius).d(oh).ll(Ll::ocs).uses(B::ocs),  // OH + OCS
      rx(Rx::h2o2_hv).j(Jv::h2o2).d(h2o2).uses(h2o2).makes(oh, 2),
      rx(Rx::h_o2_m).k(F::termolecular).d(h).o2().uses(h).makes(ho2),
      rx(Rx::h_ho2_oh).k(F::arrhenius).d(h).d(ho2).uses(h).uses(ho2).makes(oh, 2),
      rx(Rx::h_ho2_h2).k(F::arrhenius).d(h).d(ho2).uses(h).uses(ho2).makes(B::h2).uses(B::h2o).uses(B::h2o_without_ch4),
      rx(Rx::o1d_n2_m).k(F::n2_termolecular).with_o1d().makes(B::n2o),  // O(1D) + N2 + M
      rx(Rx::no3_o).k(F::arrhenius).d(no3).d(o).uses(no3).uses(o).makes(no2),
      rx(Rx::o1d_density).law_is(Law::o1d_density),
      rx(Rx::h2o2_source).k(F::source_ppt_per_day).makes(h2o2),
      rx(Rx::oh_oh).k(F::arrhenius).d(oh).d(oh).uses(oh, 2).makes(o).makes(B::water),
      rx(Rx::oh_ho2).k(F::two_channel_m).d(oh).d(ho2).uses(oh).uses(ho2).makes(B::water),
      rx(Rx::oh_h2o2).k(F::arrhenius).d(oh).d(h2o2).uses(oh).uses(h2o2).makes(ho2).makes(B::water),
      rx(Rx::no_ho2).k(F::arrhenius).d(no).d(ho2).uses(no).uses(ho2).makes(no2).makes(oh),
      rx(Rx::ho2_aerosol).k(F::aerosol_uptake).d(ho2).uses(ho2).makes(oh),
      rx(Rx::ho2_ho2).k(F::two_channel_m_water).d(ho2).d(ho2).uses(ho2, 2).makes(h2o2),
      rx(Rx::h2o2_rainout).k(F::rainout).d(h2o2).uses(h2o2),
      rx(Rx::h2o2_aerosol).k(F::aerosol_uptake).d(h2o2).uses(h2o2),
      rx(Rx::oh_h2).k(F::arrhenius).d(oh).ll(Ll::h2).uses(oh).makes(h).uses(B::h2).makes(B::h2o).makes(B::h2o_without_ch4).makes(B::water),
      rx(Rx::oh_co).k(F::arrhenius_pressure).d(oh).ll(Ll::co).uses(oh).makes(h).uses(B::co),
      rx(Rx::oh_ch4).k(F::arrhenius).d(oh).ll(Ll::ch4).uses(oh).makes(ch3o2).uses(B::ch4).makes(B::h2o).makes(B::water),
      rx(Rx::unused_50),
      rx(Rx::no_ch3o2).k(F::arrhenius).d(no).d(ch3o2).uses(no).uses(ch3o2).makes(no2).makes(ho2).makes(h2co),
      rx(Rx::ho2_ch3o2).k(F::arrhenius).d(ho2).d(ch3o2).uses(ho2).uses(ch3o2).makes(ch3o2h),
      rx(Rx::ch3o2_ch3o2).k(F::arrhenius).d(ch3o2).d(ch3o2).uses(ch3o2, 2).makes(ho2, 2).makes(h2co, 2),
      rx(Rx::ch3o2h_hv).j(Jv::rooh).d(ch3o2h).uses(ch3o2h).makes(oh).makes(ho2).makes(h2co),
      rx(Rx::oh_ch3o2h).k(F::arrhenius).d(oh).d(ch3o2h).uses(oh).uses(ch3o2h).makes(ch3o2).makes(B::water),
      rx(Rx::ch3o2h_rainout).k(F::rainout).d(ch3o2h).uses(ch3o2h),
      rx(Rx::ch3o2h_aerosol).k(F::aerosol_uptake).d(ch3o2h).uses(ch3o2h),
      rx(Rx::oh_h2co).k(F::arrhenius).d(oh).d(h2co).uses(oh).uses(h2co).makes(ho2).makes(B::co).makes(B::h2o).makes(B::h2o_without_ch4).makes(B::water),
      rx(Rx::h2co_hv_radicals).j(Jv::h2co_a).d(h2co).uses(h2co).makes(h).makes(ho2).makes(B::co).makes(B::h2o).makes(B::h2o_without_ch4),
      rx(Rx::h2co_hv_h2).j(Jv::h2co_b).d(h2co).uses(h2co).makes(B::co).makes(B::h2),
      rx(Rx::h2co_rainout).k(F::rainout).d(h2co).uses(h2co),
      rx(Rx::no2_oh_m).times(kNo2OhFactor).k(F::falloff).d(no2).d(oh).uses(no2).uses(oh).makes(hno3),
      rx(Rx::hno3_hv).j(Jv::hno3).d(hno3).uses(hno3).makes(no2).makes(oh),
      rx(Rx::hno3_oh).k(F::adduct).d(hno3).d(oh).uses(hno3).uses(oh).makes(no3).makes(B::water),
      rx(Rx::hno3_rainout).k(F::rainout).d(hno3).uses(hno3).uses(B::noy),
      rx(Rx::unused_66),
      rx(Rx::no_oh_m).k(F::falloff).d(no).d(oh).uses(no).uses(oh).makes(hno2),
      rx(Rx::no2_ho2_hno2).k(F::arrhenius).d(no2).d(ho2).uses(no2).uses(ho2).makes(hno2),
      rx(Rx::hno2_hv).j(Jv::hno2).d(hno2).uses(hno2).makes(no).makes(oh),
      rx(Rx::oh_hno2).k(F::arrhenius).d(oh).d(hno2).uses(oh).uses(hno2).makes(no2).makes(B::water),
      rx(Rx::hno2_rainout).k(F::rainout).d(hno2).uses(hno2).uses(B::noy),
      rx(Rx::no2_ho2_m).k(F::falloff).d(no2).d(ho2).uses(no2).uses(ho2).makes(hno4),
      rx(Rx::hno4_decay).k_reverse_of(Rx::no2_ho2_m).d(hno4).uses(hno4).makes(no2).makes(ho2),
      rx(Rx::hno4_hv).j(Jv::hno4).d(hno4).uses(hno4).makes(no3).makes(oh),
      rx(Rx::hno4_rainout).k(F::rainout).d(hno4).uses(hno4).uses(B::noy),
      rx(Rx::oh_hno4).k(F::arrhenius).d(oh).d(hno4).uses(oh).uses(hno4).makes(no2).makes(B::water),
      rx(Rx::no3_hv_no2).j(Jv::no3_x).d(no3).uses(no3).makes(no2).makes(o),
      rx(Rx::no3_hv_no).j(Jv::no3_l).d(no3).uses(no3).makes(no),
      rx(Rx::no_no3).k(F::arrhenius).d(no).d(no3).uses(no).uses(no3).makes(no2, 2),
      rx(Rx::no2_no3_no).k(F::arrhenius).d(no2).d(no3).uses(no3).makes(no),  // NO2 acts as a catalyst only
      rx(Rx::h2co_source).k(F::source_ppt_per_day).makes(h2co),
      rx(Rx::no2_no3_m).k(F::falloff).d(no2).d(no3).uses(no2).uses(no3).makes(n2o5),
      rx(Rx::n2o5_decay).k_reverse_of(Rx::no2_no3_m).d(n2o5).uses(n2o5).makes(no2).makes(no3),
      rx(Rx::n2o5_hv).j(Jv::n2o5).d(n2o5).uses(n2o5).makes(no2).makes(no3),
      rx(Rx::no2_aerosol).k(F::aerosol_uptake_flat).d(no2).uses(B::noy),  // NO2 uptake on aerosol
      rx(Rx::no_hv).j(Jv::no).d(no),  // N(4S) source
      rx(Rx::n_o2).k(F::arrhenius).o2().with_n(),
      rx(Rx::n_o3).k(F::arrhenius).d(o3).with_n(),
      rx(Rx::n_no).k(F::arrhenius).d(no).with_n().uses(B::noy, 2),
      rx(Rx::n_no2).k(F::arrhenius).d(no2).with_n().makes(B::n2o).uses(B::noy, 2),
      rx(Rx::n_density).law_is(Law::n_density),
      rx(Rx::hoi_sea_salt).k_sea_salt(0.06).d(hoi).iodine().uses(hoi).makes(br, 0.5).makes(cl, 0.5).makes(i),
      rx(Rx::iono2_sea_salt).k_sea_salt(0.01).d(iono2).iodine().uses(iono2).makes(br, 0.5).makes(cl, 0.5).makes(i),
      rx(Rx::ch3o2h_source).k(F::source_ppt_per_day).makes(ch3o2h),
      rx(Rx::oh_c2h6).k(F::arrhenius).d(oh).c2h6().uses(oh).uses(B::ethane),
      rx(Rx::c2h6_loss).k(F::arrhenius).c2h6().uses(B::ethane),
      rx(Rx::cl_c2h6).k(F::arrhenius).d(cl).c2h6().uses(cl).makes(hcl).uses(B::ethane),
      rx(Rx::unused_98),
      rx(Rx::unused_99),
      rx(Rx::oh_hcl).k(F::arrhenius).d(oh).d(hcl).uses(oh).uses(hcl).makes(cl).makes(B::water),
      rx(Rx::o_hcl).k(F::arrhenius).d(o).d(hcl).uses(o).uses(hcl).makes(oh).makes(cl),
      rx(Rx::hcl_clono2).k(F::arrhenius).d(hcl).d(clono2).uses(hcl).uses(clono2).makes(hno3).makes(cl2),
      rx(Rx::cl_ho2_oh).k(F::arrhenius).d(ho2).d(cl).uses(ho2).uses(cl).makes(oh).makes(clo),
      rx(Rx::cl_ch4).k(F::arrhenius).d(cl).ll(Ll::ch4).uses(cl).makes(hcl).makes(ch3o2).uses(B::ch4).makes(B::h2o),
      rx(Rx::cl_hno4).k(F::arrhenius).d(cl).d(hno4).uses(cl).uses(hno4).makes(no2).makes(hcl),
      rx(Rx::cl_h2co).k(F::arrhenius).d(cl).d(h2co).uses(cl).uses(h2co).makes(ho2).makes(hcl),
      rx(Rx::cl_h2).k(F::arrhenius).d(cl).ll(Ll::h2).uses(cl).makes(h).makes(hcl).uses(B::h2).makes(B::h2o).makes(B::h2o_without_ch4),
      rx(Rx::cl_ho2_hcl).k(F::arrhenius).d(ho2).d(cl).uses(ho2).uses(cl).makes(hcl),
      rx(Rx::cl_h2o2).k(F::arrhenius).d(h2o2).d(cl).uses(h2o2).uses(cl).makes(ho2).makes(hcl),
      rx(Rx::o1d_ccl4).k(F::arrhenius).ll(Ll::ccl4).with_o1d().uses(B::ccl4),
      rx(Rx::o1d_cfcl3).k(F::arrhenius).ll(Ll::cfcl3).with_o1d().uses(B::cfcl3),
      rx(Rx::o1d_cf2cl2).k(F::arrhenius).ll(Ll::cf2cl2).with_o1d().uses(B::cf2cl2),
      rx(Rx::o1d_hcl).k(F::arrhenius).d(hcl).with_o1d().o1d_loss().uses(hcl).makes(oh).makes(cl).makes(o, -1),
      rx(Rx::cl_o3).k(F::arrhenius).d(o3).d(cl).uses(o3).uses(cl).makes(clo),
      rx(Rx::clo_o).k(F::arrhenius).d(o).d(clo).uses(o).uses(clo).makes(cl),
      rx(Rx::clo_no).k(F::arrhenius).d(no).d(clo).uses(no).uses(clo).makes(no2).makes(cl),
      rx(Rx::clo_hv).j(Jv::clo).d(clo).uses(clo).makes(o).makes(cl),
      rx(Rx::clo_clo_m).k(F::falloff).d(clo).d(clo).uses(clo, 2).makes(cl2o2),
      rx(Rx::cl2o2_decay).k_reverse_of(Rx::clo_clo_m).d(cl2o2).uses(cl2o2).makes(clo, 2),
      rx(Rx::oh_clo).k(F::arrhenius).d(oh).d(clo).uses(oh).uses(clo).makes(hcl),
      rx(Rx::ho2_clo_hcl).k(F::arrhenius).d(ho2).d(clo).uses(ho2).uses(clo).makes(o3).makes(hcl),
      rx(Rx::clo_no2_m).k(F::falloff).d(no2).d(clo).uses(no2).uses(clo).makes(clono2),
      rx(Rx::clono2_decay).k_reverse_of(Rx::clo_no2_m).d(clono2).uses(clono2).makes(no2).makes(clo),
      rx(Rx::clono2_hv_clo).k(F::constant).j(Jv::clono2).d(clono2).uses(clono2).makes(no2).makes(clo),  // k: channel fraction
      rx(Rx::clono2_hv_cl).k(F::constant).j(Jv::clono2).d(clono2).uses(clono2).makes(no3).makes(cl),  // k: channel fraction
      rx(Rx::o_clono2).k(F::arrhenius).d(o).d(clono2).uses(o).uses(clono2).makes(no3).makes(clo),
      rx(Rx::oh_clono2).k(F::arrhenius).d(oh).d(clono2).uses(oh).uses(clono2).makes(no3).makes(hocl),
      rx(Rx::ho2_clo_hocl).k(F::arrhenius).d(ho2).d(clo).uses(ho2).uses(clo).makes(hocl),
      rx(Rx::hocl_hv).j(Jv::hocl).d(hocl).uses(hocl).makes(oh).makes(cl),
      rx(Rx::oh_hocl).k(F::arrhenius).d(oh).d(hocl).uses(oh).uses(hocl).makes(clo).makes(B::water),
      rx(Rx::hox_ch4_chain),  // the budget sums of kBudgetSums, written by chempl
      rx(Rx::hox_production),
      rx(Rx::hox_loss),
      rx(Rx::ox_loss_by_cl),
      rx(Rx::ox_production),
      rx(Rx::ox_loss),
      rx(Rx::n2o_hv).j(Jv::n2o).ll(Ll::n2o).uses(B::n2o),
      rx(Rx::ox_loss_by_br),
      rx(Rx::cf2cl2_hv).j(Jv::cfc12).ll(Ll::cf2cl2).uses(B::cf2cl2).makes(B::clx, 2),
      rx(Rx::cfcl3_hv).j(Jv::cfc11).ll(Ll::cfcl3).uses(B::cfcl3).makes(B::clx, 3),
      rx(Rx::ccl4_hv).j(Jv::ccl4).ll(Ll::ccl4).uses(B::ccl4).makes(B::clx, 4),
      rx(Rx::ch3cl_hv).j(Jv::ch3cl).ll(Ll::ch3cl).makes(ch3o2).uses(B::ch3cl).makes(B::clx).makes(B::h2o, 1.5).makes(B::h2o_without_ch4, 1.5),
      rx(Rx::oh_ch3cl).k(F::arrhenius).d(oh).ll(Ll::ch3cl).uses(oh).uses(B::ch3cl).makes(B::clx).makes(B::h2o, 1.5).makes(B::h2o_without_ch4, 1.5),
      rx(Rx::ch3ccl3_hv).j(Jv::ch3ccl3).ll(Ll::ch3ccl3).makes(ch3o2).uses(B::ch3ccl3).makes(B::clx, 3).makes(B::h2o, 1.5).makes(B::h2o_without_ch4, 1.5),
      rx(Rx::oh_ch3ccl3).k(F::arrhenius).d(oh).ll(Ll::ch3ccl3).uses(oh).uses(B::ch3ccl3).makes(B::clx, 3).makes(B::h2o, 1.5).makes(B::h2o_without_ch4, 1.5),
      rx(Rx::ocs_hv).j(Jv::ocs).ll(Ll::ocs).uses(B::ocs),
      rx(Rx::ch3br_hv).j(Jv::ch3br).ll(Ll::ch3br).makes(ch3o2).uses(B::ch3br).makes(B::brx),
      rx(Rx::oh_ch3br).k(F::arrhenius).d(oh).ll(Ll::ch3br).uses(oh).uses(B::ch3br).makes(B::brx),
      rx(Rx::o_brono2).k(F::arrhenius).d(o).d(brono2).uses(o).uses(brono2).makes(no3).makes(bro),
      rx(Rx::oh_bro).k(F::arrhenius).d(oh).d(bro).uses(oh).uses(bro).makes(ho2).makes(br),
      rx(Rx::unused_151),
      rx(Rx::unused_152),
      rx(Rx::unused_153),
      rx(Rx::unused_154),
      rx(Rx::unused_155),
      rx(Rx::unused_156),
      rx(Rx::oh_ch3o2h_h2co).k(F::arrhenius).d(oh).d(ch3o2h).uses(ch3o2h).makes(h2co),
      rx(Rx::cl2o2_hv).j(Jv::cl2o2).d(cl2o2).uses(cl2o2).makes(cl, 2),
      rx(Rx::cl_cl_m).k(F::arrhenius).d(cl).d(cl).uses(cl, 2).makes(cl2),
      rx(Rx::cl2_hv).j(Jv::cl2).d(cl2).uses(cl2).makes(cl, 2),
      rx(Rx::clo_clo_oclo).k(F::arrhenius).d(clo).d(clo).uses(clo, 2).makes(cl).makes(oclo),
      rx(Rx::oclo_hv).j(Jv::oclo).d(oclo).uses(oclo).makes(o).makes(clo),
      rx(Rx::no_oclo).k(F::arrhenius).d(no).d(oclo).uses(no).uses(oclo).makes(no2).makes(clo),
      rx(Rx::oh_oclo).k(F::arrhenius).d(oh).d(oclo).uses(oh).uses(oclo).makes(hocl),
      rx(Rx::cl_oclo).k(F::arrhenius).d(cl).d(oclo).uses(cl).uses(oclo).makes(clo, 2),
      rx(Rx::cl_clono2).k(F::arrhenius).d(cl).d(clono2).uses(cl).uses(clono2).makes(no3).makes(cl2),
      rx(Rx::cl_no3).k(F::arrhenius).d(no3).d(cl).uses(no3).uses(cl).makes(no2).makes(clo),
      rx(Rx::o3_source).k(F::source_ppb_per_day).makes(o3),
      rx(Rx::ox_net_change),
      rx(Rx::n2o5_h2o_aerosol).k_aerosol(Gamma::n2o5_h2o, 0.5).d(n2o5).uses(n2o5).makes(hno3, 2).uses(B::water),
      rx(Rx::clono2_h2o_aerosol).k_aerosol(Gamma::clono2_h2o, 0.5).d(clono2).uses(clono2).makes(hno3).makes(hocl).uses(B::water),
      rx(Rx::clono2_hcl_aerosol).k_aerosol_capped(Gamma::clono2_hcl, 0.5).d(clono2).uses(hcl).uses(clono2).makes(hno3).makes(cl2),
      rx(Rx::n2o5_hcl_aerosol).k_aerosol(Gamma::n2o5_hcl, 0.5).d(n2o5).uses(n2o5).uses(hcl).makes(no2).makes(hno3).makes(cl),
      rx(Rx::hocl_hcl_aerosol).k_aerosol(Gamma::hocl_hcl, 2.0).d(hocl).uses(hcl).uses(hocl).makes(cl2).makes(B::water),
      rx(Rx::hobr_hcl_aerosol).k_aerosol(Gamma::hobr_hcl, 1.5).d(hobr).uses(hcl).uses(hobr).makes(brcl).makes(B::water),
      rx(Rx::hobr_hbr_aerosol).k_aerosol_unused().d(hobr).uses(hbr).uses(hobr).makes(br, 2).makes(B::water),
      rx(Rx::brono2_h2o_aerosol).k_aerosol(Gamma::brono2_h2o, 1.0).d(brono2).uses(brono2).makes(hno3).makes(hobr).uses(B::water),
      rx(Rx::no_source).k(F::source_ppt_per_day).makes(no).makes(B::noy),
      rx(Rx::no2_source).k(F::source_ppt_per_day).makes(no2).makes(B::noy),
      // Loss frequencies (s-1) of halocarbons that are not carried, up to H-2402 + O(1D).
      rx(Rx::cfc113_hv).j(Jv::cfc113),
      rx(Rx::o1d_cfc113).k(F::arrhenius).with_o1d(),
      rx(Rx::cfc114_hv).j(Jv::cfc114),
      rx(Rx::o1d_cfc114).k(F::arrhenius).with_o1d(),
      rx(Rx::cfc115_hv).j(Jv::cfc115),
      rx(Rx::o1d_cfc115).k(F::arrhenius).with_o1d(),
      rx(Rx::h1211_hv).j(Jv::h1211),
      rx(Rx::h1301_hv).j(Jv::h1301),
      rx(Rx::h2402_hv).j(Jv::h2402),
      rx(Rx::hcfc22_hv).j(Jv::hcfc22),
      rx(Rx::o1d_hcfc22).k(F::arrhenius).with_o1d(),
      rx(Rx::hcfc123_hv).j(Jv::hcfc123),
      rx(Rx::hcfc141b_hv).j(Jv::hcfc141b),
      rx(Rx::oh_hcfc22).k(F::arrhenius).d(oh),
      rx(Rx::oh_hcfc123).k(F::arrhenius).d(oh),
      rx(Rx::oh_hcfc141b).k(F::arrhenius).d(oh),
      rx(Rx::o1d_h1211).k(F::arrhenius).with_o1d(),
      rx(Rx::o1d_h1301).k(F::arrhenius).with_o1d(),
      rx(Rx::o1d_h2402).k(F::arrhenius).with_o1d(),
      rx(Rx::clo_clo_cl).k(F::arrhenius).d(clo).d(clo).uses(clo, 2).makes(cl, 2),
      rx(Rx::clo_clo_cl2).k(F::arrhenius).d(clo).d(clo).uses(clo, 2).makes(cl2),
      rx(Rx::oh_hbr).k(F::arrhenius).d(oh).d(hbr).bromine().uses(oh).uses(hbr).makes(br).makes(B::water),
      rx(Rx::o_hbr).k(F::arrhenius).d(o).d(hbr).bromine().uses(o).uses(hbr).makes(oh).makes(br),
      rx(Rx::unused_203).bromine(),
      rx(Rx::ho2_br).k(F::arrhenius).d(ho2).d(br).bromine().uses(ho2).uses(br).makes(hbr),
      rx(Rx::br_o3).k(F::arrhenius).d(o3).d(br).bromine().uses(o3).uses(br).makes(bro),
      rx(Rx::bro_o).k(F::arrhenius).d(o).d(bro).bromine().uses(o).uses(bro).makes(br),
      rx(Rx::bro_no).k(F::arrhenius).d(no).d(bro).bromine().uses(no).uses(bro).makes(no2).makes(br),
      rx(Rx::bro_o3).k(F::arrhenius).d(o3).d(bro).bromine().uses(o3).uses(bro).makes(br),
      rx(Rx::bro_bro).k(F::two_channel).d(bro).d(bro).bromine().uses(bro, 2).makes(br, 2),
      rx(Rx::bro_hv).j(Jv::bro).d(bro).bromine().uses(bro).makes(o).makes(br),
      rx(Rx::ho2_bro).k(F::arrhenius).d(ho2).d(bro).bromine().uses(ho2).uses(bro).makes(hobr),
      rx(Rx::hobr_hv).j(Jv::hobr).d(hobr).bromine().uses(hobr).makes(oh).makes(br),
      rx(Rx::oh_hobr).k(F::arrhenius).d(oh).d(hobr).bromine().uses(oh).uses(hobr).makes(bro).makes(B::water),
      rx(Rx::bro_no2_m).k(F::falloff).d(no2).d(bro).bromine().uses(no2).uses(bro).makes(brono2),
      rx(Rx::brono2_hv_bro).k(F::constant).j(Jv::brono2).d(brono2).bromine().uses(brono2).makes(no2).makes(bro),
      rx(Rx::brono2_hv_br).k(F::constant).j(Jv::brono2).d(brono2).bromine().uses(brono2).makes(no3).makes(br),
      rx(Rx::bro_clo_brcl).k(F::arrhenius).d(bro).d(clo).bromine().uses(bro).uses(clo).makes(brcl),
      rx(Rx::br_h2co).k(F::arrhenius).d(br).d(h2co).bromine().uses(br).uses(h2co).makes(ho2).makes(hbr),
      rx(Rx::bro_clo_oclo).k(F::arrhenius).d(bro).d(clo).bromine().uses(bro).uses(clo).makes(br).makes(oclo),
      rx(Rx::brcl_hv).k(F::constant).j(Jv::cl2).d(brcl).bromine().uses(brcl).makes(br).makes(cl),  // k scales J(cl2)
      rx(Rx::bro_clo_cl).k(F::arrhenius).d(bro).d(clo).bromine().uses(bro).uses(clo).makes(br).makes(cl),
      rx(Rx::i_o3).k(F::arrhenius).d(o3).d(i).iodine().uses(o3).uses(i).makes(io),
      rx(Rx::o_io).k(F::arrhenius).d(o).d(io).iodine().uses(o).uses(io).makes(i),
      rx(Rx::io_no).k(F::arrhenius).d(no).d(io).iodine().uses(no).uses(io).makes(no2).makes(i),
      rx(Rx::io_ho2).k(F::arrhenius).d(ho2).d(io).iodine().uses(ho2).uses(io).makes(hoi),
      rx(Rx::io_no2_m).k(F::falloff).d(no2).d(io).iodine().uses(no2).uses(io).makes(iono2),
      rx(Rx::i_ho2).k(F::arrhenius).d(ho2).d(i).iodine().uses(ho2).uses(i).makes(hi),
      rx(Rx::oh_hi).k(F::arrhenius).d(oh).d(hi).iodine().uses(oh).uses(hi).makes(i),
      rx(Rx::io_clo_oclo).k(F::arrhenius).d(clo).d(io).iodine().uses(clo).uses(io).makes(oclo).makes(i),
      rx(Rx::io_bro_br).k(F::arrhenius).d(bro).d(io).iodine().bromine_credits().uses(bro).uses(io).makes(br).makes(i),
      rx(Rx::io_hv).j(Jv::io).d(io).iodine().uses(io).makes(o).makes(i),
      rx(Rx::hoi_hv).j(Jv::hoi).d(hoi).iodine().uses(hoi).makes(oh).makes(i),
      rx(Rx::iono2_hv).j(Jv::iono2).d(iono2).iodine().uses(iono2).makes(no3).makes(i),
      rx(Rx::unused_234).iodine(),
      rx(Rx::io_io_oio).k(F::fit_io_io_oio).d(io).d(io).iodine().uses(io, 2).makes(i).makes(oio),
      rx(Rx::unused_236).iodine().coefficient_zero(),
      rx(Rx::io_io_m).k(F::fit_io_io_m).d(io).d(io).iodine().uses(io, 2).makes(i2o2),
      rx(Rx::oio_no).k(F::arrhenius).d(no).d(oio).iodine().uses(no).uses(oio).makes(no2).makes(io),
      rx(Rx::unused_239).iodine().coefficient_zero(),
      rx(Rx::io_oio).k(F::fit_io_oio).d(io).d(oio).iodine().uses(io).uses(oio).makes(i2o3),
      rx(Rx::oio_oio).k(F::fit_oio_oio).d(oio).d(oio).iodine().uses(oio, 2).makes(i2o4),
      rx(Rx::oh_i2).k(F::arrhenius).d(oh).d(i2).iodine().uses(oh).uses(i2).makes(i).makes(hoi),
      rx(Rx::unused_243).iodine().coefficient_zero(),
      rx(Rx::oio_hv).j(Jv::oio).d(oio).iodine().uses(oio).makes(i),
      rx(Rx::i2_hv).j(Jv::i2).d(i2).iodine().uses(i2).makes(i, 2),
      rx(Rx::i2o2_hv).j(Jv::i2o2).d(i2o2).iodine().uses(i2o2).makes(i).makes(oio),
      rx(Rx::i2o3_hv).j(Jv::i2o3).d(i2o3).iodine().uses(i2o3).makes(io).makes(oio),
      rx(Rx::i2o4_hv).j(Jv::i2o4).d(i2o4).iodine().uses(i2o4).makes(oio, 2),
      rx(Rx::unused_249).iodine().coefficient_zero(),
      rx(Rx::unused_250).iodine().coefficient_zero(),
      rx(Rx::io_o3).k(F::arrhenius).d(o3).d(io).iodine().uses(o3).uses(io).makes(oio),
      rx(Rx::oh_io).k(F::arrhenius).d(oh).d(io).iodine().uses(oh).uses(io).makes(ho2).makes(i),
      rx(Rx::o_i2).k(F::arrhenius).d(o).d(i2).iodine().uses(o).uses(i2).makes(i).makes(io),
      rx(Rx::i_no3).k(F::arrhenius).d(no3).d(i).iodine().uses(no3).uses(i).makes(no2).makes(io),
      rx(Rx::io_no3).k(F::arrhenius).d(no3).d(io).iodine().uses(no3).uses(io).makes(no2).makes(oio),
      rx(Rx::i2_no3).k(F::arrhenius).d(no3).d(i2).iodine().uses(no3).uses(i2).makes(i).makes(iono2),
      rx(Rx::i_iono2).k(F::arrhenius).d(i).d(iono2).iodine().uses(i).uses(iono2).makes(no3).makes(i2),
      rx(Rx::oh_hoi).k(F::arrhenius).d(oh).d(hoi).iodine().uses(oh).uses(hoi).makes(io),
      rx(Rx::no3_hi).k(F::arrhenius).d(no3).d(hi).iodine().uses(no3).uses(hi).makes(hno3).makes(i),
      rx(Rx::i2o2_decay_oio).k(F::fit_i2o2_oio).d(i2o2).iodine().uses(i2o2).makes(i).makes(oio),
      rx(Rx::i2o2_decay_io).k(F::fit_i2o2_io).d(i2o2).iodine().uses(i2o2).makes(io, 2),
      rx(Rx::i2o4_decay).k(F::fit_i2o4).d(i2o4).iodine().uses(i2o4).makes(oio, 2),
      rx(Rx::io_clo_cl).k(F::arrhenius).d(clo).d(io).iodine().uses(clo).uses(io).makes(cl).makes(i),
      rx(Rx::io_bro_oio).k(F::arrhenius).d(bro).d(io).iodine().bromine_credits().uses(bro).uses(io).makes(br).makes(oio),
  }};
}

inline constexpr std::array<Reaction, kReactions> kMechanism = make_mechanism();

// Whether a row's rate reads the density of a bromine species. With bromine
// off such a row is not computed, whatever its gate: the bromine species keep
// their densities but neither react nor change, and a rate read from them
// would make NOy, Cly or odd hydrogen from nothing (BrONO2 + H2O -> HNO3,
// O + BrONO2 -> NO3, HOBr + HCl -> BrCl) and turn BrO into a catalyst.
constexpr bool reads_bromine_species(const Reaction& r) {
  for (std::size_t f = 0; f < r.nfactors; ++f)
    if (r.factors[f].kind == Fk::den && is_bromine_species(static_cast<Sp>(r.factors[f].index))) return true;
  return false;
}

// A row computed only with bromine on.
constexpr bool needs_bromine(const Reaction& r) { return r.gate == Gate::bromine || reads_bromine_species(r); }

constexpr const Reaction& reaction(Rx r) { return kMechanism[idx(r)]; }

constexpr bool rows_in_deck_order() {
  for (std::size_t n = 0; n < kReactions; ++n)
    if (kMechanism[n].id != reaction_at(n)) return false;
  return true;
}
static_assert(rows_in_deck_order());

// The rate deck's blocks: no bromine row in the base block; every row after it
// belongs to the bromine or the iodine switch.
constexpr bool gates_follow_the_deck_blocks() {
  for (std::size_t n = 0; n < kReactions; ++n) {
    const Gate g = kMechanism[n].gate;
    if (n < kBaseBlockReactions ? g == Gate::bromine : g == Gate::none) return false;
  }
  return true;
}
static_assert(gates_follow_the_deck_blocks());

// A row has the factor k exactly when setupr forms a coefficient for it other
// than 0; a reverse reaction's partner is a falloff reaction of its own gate
// (its value must be computed in the same block, before it); the closed forms
// of single reactions are used once.
constexpr bool forms_are_well_formed() {
  std::array<int, static_cast<std::size_t>(RateForm::fit_i2o4) + 1> used{};
  for (const Reaction& r : kMechanism) {
    bool has_k = false;
    for (std::size_t f = 0; f < r.nfactors; ++f) has_k = has_k || r.factors[f].kind == Fk::k;
    if (has_k != (r.form != RateForm::none && r.form != RateForm::zero)) return false;
    if ((r.form == RateForm::reverse_falloff) != (r.partner != Rx::none)) return false;
    if (r.partner != Rx::none && (reaction(r.partner).form != RateForm::falloff || reaction(r.partner).gate != r.gate))
      return false;
    const bool aerosol = r.form == RateForm::aerosol_probability;
    if (r.form == RateForm::sea_salt ? r.probability == 0.0 : !aerosol && r.probability != 0.0) return false;
    if (!aerosol && (r.gamma != Gamma::count || r.gamma_capped)) return false;
    if (aerosol && (r.gamma == Gamma::count) != (r.probability == 0.0)) return false;
    ++used[static_cast<std::size_t>(r.form)];
  }
  for (std::size_t f = static_cast<std::size_t>(RateForm::o1d_quenching); f < used.size(); ++f)
    if (used[f] != 1) return false;
  return true;
}
static_assert(forms_are_well_formed());

// O(1D) loss sum, in the order it is added; the rows flagged o1d_loss.
inline constexpr std::array<Rx, 9> kO1dLossOrder = {Rx::o1d_h2o,    Rx::o1d_quenching, Rx::o1d_h2,
                                                     Rx::o1d_ch4_oh, Rx::o1d_ch4_h2,    Rx::o1d_n2o_no,
                                                     Rx::o1d_n2o_n2, Rx::o1d_o3,        Rx::o1d_hcl};
// N(4S) loss sum, in the order it is added; the rows scaled by [N].
inline constexpr std::array<Rx, 4> kNLossOrder = {Rx::n_o3, Rx::n_o2, Rx::n_no, Rx::n_no2};
// The steady-state densities and their sources.
inline constexpr Rx kO1dSource = Rx::o3_hv_o1d, kO1dDensity = Rx::o1d_density;
inline constexpr Rx kNSource = Rx::no_hv, kNDensity = Rx::n_density;

constexpr bool loss_orders_match_table() {
  std::size_t o1d = 0, n = 0;
  for (const Reaction& r : kMechanism) {
    bool in_o1d = false, in_n = false;
    for (Rx m : kO1dLossOrder) in_o1d = in_o1d || m == r.id;
    for (Rx m : kNLossOrder) in_n = in_n || m == r.id;
    if (r.o1d_sink != in_o1d || (r.steady == Steady::n) != in_n) return false;
    if (r.o1d_sink && r.steady != Steady::o1d) return false;
    o1d += r.o1d_sink;
    n += r.steady == Steady::n;
  }
  return o1d == kO1dLossOrder.size() && n == kNLossOrder.size() && reaction(kO1dDensity).law == Law::o1d_density &&
         reaction(kNDensity).law == Law::n_density;
}
static_assert(loss_orders_match_table());

// Only iodine rows credit iodine species; no row both consumes and produces a
// species (so a credit is the species' net coefficient).
constexpr bool credits_are_well_formed() {
  for (const Reaction& r : kMechanism) {
    for (std::size_t a = 0; a < r.nlost; ++a) {
      if (is_iodine_species(r.lost[a].sp) && r.gate != Gate::iodine) return false;
      for (std::size_t b = 0; b < r.nmade; ++b)
        if (r.lost[a].sp == r.made[b].sp) return false;
    }
    for (std::size_t b = 0; b < r.nmade; ++b)
      if (is_iodine_species(r.made[b].sp) && r.gate != Gate::iodine) return false;
  }
  return true;
}
static_assert(credits_are_well_formed());

// ---------------------------------------------------------------------------
// Budget sums.
//
// The budget diagnostics that chempl writes into `rates` (odd oxygen, odd
// hydrogen, the halogen losses of odd oxygen) and the long-lived budget
// entries (family_prod, family_loss) are sums of reaction rates with fixed
// coefficients. Each sum is one entry of kBudgetSums, its terms added in the
// order written: the order and the grouping fix the bits of the result. A term
// is a reaction's rate or an earlier sum (a partial). Tests hold the long-lived
// entries to the rows' budget credits and the diagnostics to their species
// credits.

// Sums that later sums add in.
enum class Partial : std::uint8_t {
  none,
  ox_production,        // P_Ox
  ox_gross_loss,        // G: odd oxygen lost, gross
  ox_regained,          // Q: odd oxygen made again, gross
  ox_loss,              // L_Ox = G - Q + P_Ox
  halocarbon_hydrogen,  // CH3Cl and CH3CCl3 broken down, whose hydrogen counts 1.5 each
  count
};
constexpr std::size_t idx(Partial p) { return static_cast<std::size_t>(p); }

// Where a sum is stored: only as a partial, in `rates`, or in family_prod or family_loss.
enum class Into : std::uint8_t { partial_only, rate, prod, loss };

struct BudgetTerm {
  Rx rx = Rx::none;                  // a reaction's rate, or
  Partial partial = Partial::none;  // an earlier sum
  double c = 1.0;
  bool with_iodine = false;  // added only with `iodine` on
};

struct BudgetSum {
  Partial name = Partial::none;
  Into into = Into::partial_only;
  std::uint16_t at = 0;  // rate: reaction index; prod, loss: budget entry
  std::array<BudgetTerm, 36> terms{};
  std::uint8_t nterms = 0;

  constexpr BudgetSum named(Partial p) const {
    BudgetSum b = *this;
    b.name = p;
    return b;
  }
  constexpr BudgetSum plus(Rx r, double c = 1.0) const { return with(BudgetTerm{r, Partial::none, c, false}); }
  constexpr BudgetSum plus(Partial p, double c = 1.0) const { return with(BudgetTerm{Rx::none, p, c, false}); }
  constexpr BudgetSum plus_with_iodine(Rx r) const { return with(BudgetTerm{r, Partial::none, 1.0, true}); }

 private:
  constexpr BudgetSum with(BudgetTerm t) const {
    BudgetSum b = *this;
    if (b.nterms == b.terms.size()) throw "too many terms in a budget sum";
    if (b.nterms == 0 && (t.with_iodine || t.c < 0.0)) throw "a budget sum starts with a plain term";
    b.terms[b.nterms++] = t;
    return b;
  }
};

constexpr BudgetSum stored(Into into, std::size_t at) {
  BudgetSum b;
  b.into = into;
  b.at = static_cast<std::uint16_t>(at);
  return b;
}
constexpr BudgetSum sum_into(Rx r) { return stored(Into::rate, idx(r)); }
constexpr BudgetSum prod_of(Budget e) { return stored(Into::prod, idx(e)); }
constexpr BudgetSum loss_of(Budget e) { return stored(Into::loss, idx(e)); }
constexpr BudgetSum partial(Partial p) { return stored(Into::partial_only, 0).named(p); }

constexpr auto make_budget_sums() {
  using enum Rx;
  using P = Partial;
  using B = Budget;
  return std::to_array<BudgetSum>({
      // Odd oxygen.
      sum_into(ox_production).named(P::ox_production)
          .plus(o2_hv, 2).plus(no_ho2).plus(no_ch3o2).plus(hno3_oh).plus(hno4_hv).plus(o3_source),
      partial(P::ox_gross_loss)
          .plus(o1d_h2o).plus(o1d_h2).plus(o1d_ch4_oh).plus(o1d_ch4_h2).plus(o1d_n2o_no).plus(o1d_n2o_n2)
          .plus(o_o3, 2).plus(o_o_m, 2).plus(o_h2).plus(oh_o).plus(ho2_o).plus(h2o2_o).plus(no2_o).plus(no_o3)
          .plus(o1d_o3, 2).plus(no_o_m).plus(no2_o_m).plus(h_o3).plus(oh_o3).plus(ho2_o3).plus(no2_o3).plus(no3_o)
          .plus(o_hcl).plus(o1d_hcl).plus(cl_o3).plus(clo_o).plus(o_clono2).plus(o_hbr).plus(br_o3).plus(bro_o)
          .plus(bro_o3),
      partial(P::ox_regained)
          .plus(o2_hv, 2).plus(no2_hv).plus(oh_oh).plus(no3_hv_no2).plus(clo_hv).plus(ho2_clo_hcl).plus(oclo_hv)
          .plus(o3_source).plus(bro_hv),
      sum_into(ox_loss).named(P::ox_loss)
          .plus(P::ox_gross_loss).plus(P::ox_regained, -1).plus(P::ox_production)
          .plus_with_iodine(i_o3).plus_with_iodine(io_o3),
      // Odd hydrogen: of the methane oxidation chain, produced, lost.
      sum_into(hox_ch4_chain)
          .plus(o1d_ch4_oh).plus(oh_ch4, -1).plus(no_ch3o2).plus(ho2_ch3o2, -1).plus(ch3o2_ch3o2, 2)
          .plus(ch3o2h_hv, 2).plus(oh_ch3o2h, -1).plus(h2co_hv_radicals, 2).plus(cl_h2co).plus(br_h2co),
      sum_into(hox_production)
          .plus(o1d_h2o, 2).plus(o1d_h2, 2).plus(o1d_ch4_oh).plus(o_h2, 2).plus(h2o_hv, 2).plus(no_ch3o2)
          .plus(ch3o2_ch3o2, 2).plus(ch3o2h_hv, 2).plus(oh_h2co).plus(h2co_hv_radicals, 2).plus(hno3_hv)
          .plus(hno2_hv).plus(hno4_decay).plus(hno4_hv).plus(o_hcl).plus(cl_h2co).plus(cl_h2).plus(hocl_hv)
          .plus(o_hbr).plus(hobr_hv).plus(br_h2co),
      sum_into(hox_loss)
          .plus(h_ho2_h2, 2).plus(oh_oh, 2).plus(oh_ho2, 2).plus(oh_h2o2, 2).plus(h2o2_rainout, 2)
          .plus(h2o2_aerosol, 2).plus(oh_ch4).plus(ho2_ch3o2).plus(oh_ch3o2h).plus(oh_h2co).plus(no2_oh_m)
          .plus(hno3_oh).plus(no_oh_m).plus(no2_ho2_hno2).plus(oh_hno2).plus(no2_ho2_m).plus(oh_hno4).plus(oh_c2h6)
          .plus(oh_hcl).plus(cl_ho2_hcl).plus(cl_h2o2).plus(oh_clo).plus(ho2_clo_hcl).plus(oh_clono2)
          .plus(ho2_clo_hocl).plus(oh_hocl).plus(oh_ch3cl).plus(oh_ch3ccl3).plus(oh_ch3br).plus(oh_oclo)
          .plus(oh_hbr).plus(ho2_br).plus(ho2_bro).plus(oh_hobr),
      // Odd oxygen lost by chlorine and by bromine.
      sum_into(ox_loss_by_cl)
          .plus(o_hcl).plus(clo_o, 2).plus(oh_clo).plus(hocl_hv).plus(cl2o2_hv, 2).plus(oh_oclo).plus(clo_clo_cl, 2)
          .plus(clo_clo_cl2, 2).plus(bro_clo_brcl).plus(bro_clo_cl),
      sum_into(ox_loss_by_br)
          .plus(bro_o, 2).plus(bro_o3, 2).plus(bro_bro, 2).plus(hobr_hv).plus(bro_clo_brcl).plus(bro_clo_cl),

      // Long-lived budget entries.
      prod_of(B::o3).plus(P::ox_production),
      loss_of(B::o3).plus(P::ox_loss),
      prod_of(B::n2o).plus(o1d_n2_m).plus(n_no2),
      loss_of(B::n2o).plus(o1d_n2o_no).plus(o1d_n2o_n2).plus(n2o_hv),
      prod_of(B::noy).plus(o1d_n2o_no, 2).plus(no_source).plus(no2_source),
      loss_of(B::noy).plus(hno3_rainout).plus(hno2_rainout).plus(hno4_rainout).plus(no2_aerosol).plus(n_no, 2).plus(n_no2, 2),
      loss_of(B::ch4).plus(o1d_ch4_oh).plus(o1d_ch4_h2).plus(oh_ch4).plus(cl_ch4),
      prod_of(B::co).plus(oh_h2co).plus(h2co_hv_radicals).plus(h2co_hv_h2),
      loss_of(B::co).plus(oh_co),
      prod_of(B::clx)
          .plus(cf2cl2_hv, 2).plus(cfcl3_hv, 3).plus(ccl4_hv, 4).plus(ch3cl_hv).plus(oh_ch3cl).plus(ch3ccl3_hv, 3)
          .plus(oh_ch3ccl3, 3),
      loss_of(B::cf2cl2).plus(o1d_cf2cl2).plus(cf2cl2_hv),
      loss_of(B::cfcl3).plus(o1d_cfcl3).plus(cfcl3_hv),
      loss_of(B::ccl4).plus(o1d_ccl4).plus(ccl4_hv),
      loss_of(B::ch3cl).plus(ch3cl_hv).plus(oh_ch3cl),
      loss_of(B::ch3ccl3).plus(ch3ccl3_hv).plus(oh_ch3ccl3),
      prod_of(B::h2).plus(o1d_ch4_h2).plus(h_ho2_h2).plus(h2co_hv_h2),
      loss_of(B::h2).plus(o1d_h2).plus(o_h2).plus(oh_h2).plus(cl_h2),
      partial(P::halocarbon_hydrogen).plus(ch3cl_hv).plus(oh_ch3cl).plus(ch3ccl3_hv).plus(oh_ch3ccl3),
      prod_of(B::h2o)
          .plus(o1d_h2).plus(o1d_ch4_oh).plus(o_h2).plus(oh_h2).plus(oh_ch4).plus(oh_h2co).plus(h2co_hv_radicals)
          .plus(cl_ch4).plus(cl_h2).plus(P::halocarbon_hydrogen, 1.5),
      loss_of(B::h2o).plus(h_ho2_h2),
      prod_of(B::brx).plus(ch3br_hv).plus(oh_ch3br),
      loss_of(B::ch3br).plus(ch3br_hv).plus(oh_ch3br),
      loss_of(B::ethane).plus(oh_c2h6).plus(c2h6_loss).plus(cl_c2h6),
      prod_of(B::h2o_without_ch4)
          .plus(o1d_h2).plus(o_h2).plus(oh_h2).plus(oh_h2co).plus(h2co_hv_radicals).plus(cl_h2)
          .plus(P::halocarbon_hydrogen, 1.5),
      loss_of(B::h2o_without_ch4).plus(h_ho2_h2),
      prod_of(B::water)
          .plus(oh_oh).plus(oh_ho2).plus(oh_h2o2).plus(oh_h2).plus(oh_ch4).plus(oh_ch3o2h).plus(oh_h2co).plus(hno3_oh)
          .plus(oh_hno2).plus(oh_hno4).plus(oh_hcl).plus(oh_hocl).plus(hocl_hcl_aerosol).plus(hobr_hcl_aerosol)
          .plus(hobr_hbr_aerosol).plus(oh_hbr).plus(oh_hobr),
      loss_of(B::water).plus(o1d_h2o).plus(h2o_hv).plus(n2o5_h2o_aerosol).plus(clono2_h2o_aerosol).plus(brono2_h2o_aerosol),
      prod_of(B::ocs),  // written as 0
      loss_of(B::ocs).plus(o_ocs).plus(oh_ocs).plus(ocs_hv),
  });
}

inline constexpr auto kBudgetSums = make_budget_sums();

// Every partial is named once and used only after it is summed; sums are
// stored in a budget row of the table or a long-lived entry, each at most once.
constexpr bool budget_sums_are_well_formed() {
  std::array<bool, idx(Partial::count)> done{};
  std::array<int, kReactions> rate_stores{};
  std::array<std::array<int, 2>, idx(Budget::count)> entry_stores{};
  for (const BudgetSum& b : kBudgetSums) {
    for (std::size_t t = 0; t < b.nterms; ++t) {
      const BudgetTerm& term = b.terms[t];
      if ((term.rx == Rx::none) == (term.partial == Partial::none)) return false;
      if (term.partial != Partial::none && !done[idx(term.partial)]) return false;
    }
    if (b.name != Partial::none) {
      if (done[idx(b.name)]) return false;
      done[idx(b.name)] = true;
    }
    if (b.into == Into::rate && (kMechanism[b.at].law != Law::none || ++rate_stores[b.at] > 1)) return false;
    if ((b.into == Into::prod || b.into == Into::loss) && ++entry_stores[b.at][b.into == Into::loss] > 1) return false;
  }
  return true;
}
static_assert(budget_sums_are_well_formed());

// ---------------------------------------------------------------------------
// Jacobian terms.
//
// Rule: for every implicit species s in a rate law, with order p (2 for a self
// reaction), column s receives p * R * nu at every credited row, nu being the
// row's net credit. [O1D] counts as first order in O3; its dependence on O3
// and HCl through the loss sum is not differentiated. Terms are in scaled form
// (a derivative with respect to ln x); the assembly divides column j by x_j.

struct JacTerm {
  std::uint16_t rx = 0;  // 0-based reaction index
  Sp row = Sp::none;
  Sp col = Sp::none;
  double coef = 0.0;  // multiple of the rate
  bool needs_bromine = false;
  bool needs_iodine = false;
};

struct TermBuf {
  std::array<JacTerm, 32> t{};
  std::size_t n = 0;
  constexpr void add(JacTerm term) {
    if (n == t.size()) throw "too many Jacobian terms for one reaction";
    t[n++] = term;
  }
  template <class Pred>
  constexpr void remove_if(Pred pred) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r)
      if (!pred(t[r])) t[w++] = t[r];
    n = w;
  }
  // Repeat every term of column `from` in column `to`.
  constexpr void copy_column(Sp from, Sp to) {
    const std::size_t end = n;
    for (std::size_t r = 0; r < end; ++r)
      if (t[r].col == from) {
        JacTerm c = t[r];
        c.col = to;
        add(c);
      }
  }
};

constexpr TermBuf rule_terms(const Reaction& r) {
  TermBuf b;
  if (r.law != Law::product) return b;
  // Columns with their orders, in order of first appearance.
  std::array<Sp, 5> cols{};
  std::array<int, 5> order{};
  std::size_t nc = 0;
  auto bump = [&](Sp s) {
    for (std::size_t c = 0; c < nc; ++c)
      if (cols[c] == s) {
        ++order[c];
        return;
      }
    cols[nc] = s;
    order[nc++] = 1;
  };
  for (std::size_t f = 0; f < r.nfactors; ++f)
    if (r.factors[f].kind == Fk::den) bump(static_cast<Sp>(r.factors[f].index));
  if (r.steady == Steady::o1d) bump(Sp::o3);

  const bool iodine_row = r.gate == Gate::iodine;
  for (std::size_t c = 0; c < nc; ++c) {
    auto credit = [&](Sp row, double nu) {
      JacTerm term;
      term.rx = static_cast<std::uint16_t>(idx(r.id));
      term.row = row;
      term.col = cols[c];
      term.coef = order[c] * nu;
      term.needs_iodine = iodine_row;
      // As production and loss count it: bromine species are credited only
      // with bromine on.
      term.needs_bromine = needs_bromine(r) || r.credited_with_bromine_only || is_bromine_species(row);
      b.add(term);
    };
    for (std::size_t u = 0; u < r.nlost; ++u) credit(r.lost[u].sp, -r.lost[u].f);
    for (std::size_t m = 0; m < r.nmade; ++m) credit(r.made[m].sp, r.made[m].f);
  }
  return b;
}

// The named departures of the assembled Jacobian from the rule.
constexpr void jacobian_departures(Rx id, TermBuf& b) {
  using enum Sp;
  auto is = [](const JacTerm& t, Sp col, Sp row) { return t.col == col && t.row == row; };
  auto term = [id](Sp col, Sp row, double coef) {
    return JacTerm{static_cast<std::uint16_t>(idx(id)), row, col, coef, false, false};
  };
  switch (id) {
    case Rx::o1d_o3:  // column O3 holds O3 -3 and O -1 (the rule gives -2 and -2).
      b.remove_if([](const JacTerm& t) { return t.col == o3; });
      b.add(term(o3, o3, -3.0));
      b.add(term(o3, o, -1.0));
      break;
    case Rx::o1d_hcl:  // in column HCl the O(1D) loss is charged to O3, not O.
      for (std::size_t k = 0; k < b.n; ++k)
        if (is(b.t[k], hcl, o)) b.t[k].row = o3;
      break;
    case Rx::o_ocs:  // a loss of O without a credit.
      b.add(term(o, o, -1.0));
      break;
    case Rx::oh_ocs:  // a loss of OH without a credit.
      b.add(term(oh, oh, -1.0));
      break;
    case Rx::clo_clo_oclo:  // ClO + ClO -> OClO + Cl: no Cl entry.
      b.remove_if([&](const JacTerm& t) { return is(t, clo, cl); });
      break;
    case Rx::clono2_hcl_aerosol:  // also differentiated in HCl.
      b.copy_column(clono2, hcl);
      break;
    case Rx::n2o5_hcl_aerosol:  // also in HCl, and no NO2 entry.
      b.remove_if([](const JacTerm& t) { return t.row == no2; });
      b.copy_column(n2o5, hcl);
      break;
    case Rx::hocl_hcl_aerosol:  // also in HCl.
      b.copy_column(hocl, hcl);
      break;
    case Rx::hobr_hcl_aerosol:  // also in HCl.
      b.copy_column(hobr, hcl);
      break;
    case Rx::hobr_hbr_aerosol:  // also in HBr.
      b.copy_column(hobr, hbr);
      break;
    default:
      break;
  }
}

struct JacTable {
  std::array<JacTerm, 1024> t{};
  std::size_t n = 0;
};

constexpr JacTable build_jacobian_terms(bool with_departures) {
  JacTable out;
  for (const Reaction& r : kMechanism) {
    TermBuf b = rule_terms(r);
    if (with_departures) jacobian_departures(r.id, b);
    for (std::size_t k = 0; k < b.n; ++k) {
      if (out.n == out.t.size()) throw "Jacobian term table too small";
      out.t[out.n++] = b.t[k];
    }
  }
  return out;
}

inline constexpr JacTable kJacobianFull = build_jacobian_terms(true);
// The first N entries of a build-time table, as an array of exactly that size.
template <std::size_t N, class T, std::size_t M>
constexpr std::array<T, N> leading(const std::array<T, M>& table) {
  std::array<T, N> a{};
  for (std::size_t k = 0; k < N; ++k) a[k] = table[k];
  return a;
}
// The assembled terms, in reaction order.
inline constexpr auto kJacobianTerms = leading<kJacobianFull.n>(kJacobianFull.t);

// Every off-diagonal (row, column) pair of species that a term can make
// nonzero: apart from the diagonal, all other entries of the assembled block
// are exactly 0.
struct Pair {
  Sp row, col;
};
struct PairTable {
  std::array<Pair, 1024> p{};
  std::size_t n = 0;
};
constexpr PairTable build_structure() {
  PairTable out;
  auto add = [&out](Sp row, Sp col) {
    for (std::size_t k = 0; k < out.n; ++k)
      if (out.p[k].row == row && out.p[k].col == col) return;
    if (out.n == out.p.size()) throw "structure table too small";
    out.p[out.n++] = Pair{row, col};
  };
  for (std::size_t k = 0; k < kJacobianFull.n; ++k)
    if (kJacobianFull.t[k].row != kJacobianFull.t[k].col) add(kJacobianFull.t[k].row, kJacobianFull.t[k].col);
  return out;
}
inline constexpr PairTable kStructureFull = build_structure();
inline constexpr auto kJacobianStructure = leading<kStructureFull.n>(kStructureFull.p);

// Members of the family conservation rows of a steady-state solve, with their
// atom counts; NOy here includes the shared ClONO2 and BrONO2.
struct Member {
  Sp sp;
  double w;
};
inline constexpr std::array<Member, 9> kNoyConservationMembers = {
    {{Sp::no, 1}, {Sp::no2, 1}, {Sp::no3, 1}, {Sp::n2o5, 2}, {Sp::hno3, 1}, {Sp::hno2, 1}, {Sp::hno4, 1},
     {Sp::clono2, 1}, {Sp::brono2, 1}}};
inline constexpr std::array<Member, 8> kClyConservationMembers = {
    {{Sp::hcl, 1}, {Sp::cl, 1}, {Sp::clo, 1}, {Sp::clono2, 1}, {Sp::hocl, 1}, {Sp::oclo, 1}, {Sp::cl2, 2},
     {Sp::cl2o2, 2}}};
inline constexpr std::array<Member, 5> kBryConservationMembers = {
    {{Sp::bro, 1}, {Sp::br, 1}, {Sp::hbr, 1}, {Sp::brono2, 1}, {Sp::hobr, 1}}};

}  // namespace quarvo::mech

namespace quarvo {
// Reaction rates from the coefficients already in rate_coeff (everything of
// chems after setupr and before chempl; production and loss are chempl's,
// which starts them from zero).
void chems_rates(ModelState& s);
}  // namespace quarvo
