#pragma once
// The mechanism: rate coefficients, reaction rates, production and loss, and
// the Newton residual and Jacobian of the implicit chemistry step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarvo/reactions.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// An inverse time step `deltt` (s^-1) below this makes the implicit step a
// steady-state solve (NaN is not below it).
inline constexpr double kSteadyStateDeltt = 1e-20;

// Entries of the long-lived budgets `family_prod` / `family_loss` (cm^-3 s^-1).
// The first 17 follow the long-lived order; the rest are budgets of their own.
enum class Budget : std::uint8_t {
  o3,
  n2o,
  noy,
  ch4,
  co,
  clx,
  cf2cl2,
  cfcl3,
  ccl4,
  ch3cl,
  ch3ccl3,
  h2,
  h2o,
  nh3,
  c5h8,
  brx,
  ch3br,
  ethane,
  h2o_without_ch4,  // hydrogen form without the methane chain
  water,
  ocs,
  count
};
constexpr std::size_t idx(Budget b) { return static_cast<std::size_t>(b); }
static_assert(idx(Budget::ch3br) == idx(Ll::ch3br) && idx(Budget::count) == 21);

// The aerosol reactions that take HCl at a rate their other reactant alone
// sets (the probability times the surface times that reactant's density),
// whatever HCl is left: the order of HclUptakes.
inline constexpr std::array<Rx, std::tuple_size_v<HclUptakes>> kHclUptakeReactions = {
    Rx::n2o5_hcl_aerosol, Rx::clono2_hcl_aerosol, Rx::hocl_hcl_aerosol, Rx::hobr_hcl_aerosol};

// Rate coefficients of the current box and level into rate_coeff.
void setupr(ModelState& s);
// Falloff coefficient (cm^3 s^-1) of a reaction (0-based index), L = ln(T / 300 K), M air (cm^-3):
//   k0M = A exp(-L B) M,  kinf = C exp(-L D),  x = k0M / kinf,
//   k = k0M / (1 + x) * exp(ln Fc / (1 + log10(x)^2)),
// A, B from the rate deck's record, C, D and ln Fc from its continuation lines.
double fknasa(std::size_t reaction, const ModelState& s, double L, double M);

// Reaction rates of the current box and step (calls setupr first, chempl last).
void chems(ModelState& s);
// Production and loss per Newton slot and the long-lived budgets.
void chempl(ModelState& s);

// The Newton residual in slot order (entries nsp..39 are 0).
std::array<double, kSpecies> rhslhs_rhs(ModelState& s);
// The Newton Jacobian into a_mat.
void rhslhs_jacobian(ModelState& s);
// Adds the elementary Jacobian term of one reaction (slots i, j -> k, l) of rate r.
void react(std::span<double, kSpecies * kSpecies> a, std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
           double r);

}  // namespace quarvo
