#pragma once
// The mechanism: rate coefficients, reaction rates, production and loss, and
// the Newton residual and Jacobian of the implicit chemistry step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarvo/state.hpp"

namespace quarvo {

// Rate coefficients of the current box and level into rate_coeff.
void setupr(ModelState& s);
// Falloff coefficient of a reaction (0-based index) at pressure-dependent L, M.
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
void react(std::span<double, kSpecies * kSpecies> a, std::int32_t i, std::int32_t j, std::int32_t k,
           std::int32_t l, double r);

}  // namespace quarvo
