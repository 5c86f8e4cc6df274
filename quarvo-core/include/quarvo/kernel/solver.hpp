#pragma once
// The implicit chemistry step: Newton iteration with time-step cutting, the
// dense LU solver, family rescaling and the moves between state and Newton vector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quarvo/state.hpp"

namespace quarvo {

using NewtonVector = std::array<double, kSpecies>;

// Outcomes of one newrax call.
inline constexpr int kNewraxConverged = 0;     // the residual or the correction met its tolerance
inline constexpr int kNewraxNonPositive = 1;   // an updated value was zero or negative
inline constexpr int kNewraxNotConverged = 2;  // iteration cap reached, or a non-finite residual or correction

// One Newton iteration sequence; returns one of the outcomes above.
int newrax(ModelState& s, NewtonVector& x, std::size_t n, double relax);
// One implicit step with step cutting; failures only raise newraf_nonconvergence_count.
void newraf(ModelState& s, NewtonVector& x, std::size_t n, double relax);
void retry_probe_newraf(const ModelState& s, std::string_view phase, std::uint32_t code, std::uint64_t cut_depth);
bool retry_probe_enabled();
// Whether a QUARVO_RETRY_PROBE value switches the lines on (1, on, yes, true; all lower or all upper case).
bool retry_probe_value_on(const char* value);

// LU factorisation of the leading n x n block of a_mat in place, then the solve.
void linslv(ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n);
// Solves again with the factors and pivots kept in the state.
void resolv_in_place(const ModelState& s, std::span<const double> rhs, std::span<double> x);
// The Newton step's solve of a_mat · x = rhs, order n: by the sparse LU of the
// mechanism's structure, which leaves a_mat as it is; by linslv, counted in
// sparse_lu_fallback_count, when the sparse LU refuses the system (an entry, a
// pivot or the solution not finite, a zero pivot, a pivot whose elimination
// would grow a row too much, or slots 1..n not holding one species each).
void sparse_linslv(ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n);

void rplace(const ModelState& s, NewtonVector& x, std::size_t box);
void splace(ModelState& s, const NewtonVector& x, std::size_t box);
void fixrat(NewtonVector& x, const ModelState& s, std::size_t box);
void fixmix(ModelState& s);

}  // namespace quarvo
