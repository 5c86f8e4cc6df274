#pragma once
// The implicit chemistry step: Newton iteration with time-step cutting, the
// dense LU solver, family rescaling and the moves between state and Newton vector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// Rescales the members (cm^-3) of the NOy, Cly, Bry (and, with iodine, Iy)
// families in x to the totals of `box` at level `alt` (fff times the air
// density): the shared ClONO2 and BrONO2 tie the three factors together;
// with bromine off one factor holds Bry and keeps its partition. Leaves x
// as it is where a family has nothing to scale.
void fixrat(NewtonVector& x, const ModelState& s, std::size_t box);
// fixrat on the current box's densities; the box's ozone mixing ratio in fff
// follows its O3 density.
void fixmix(ModelState& s);

// Family sums, shared members and factors (cm^-3, or dimensionless) below
// this are taken as absent by fixrat.
inline constexpr double kFamilyNegligible = 1e-30;

// What keeps fixrat from rescaling a Newton vector: the family (noy, clx,
// brx or iodx) that is short, and the member or sum (cm^-3) it takes as absent.
struct RescalingGap {
  Ll family;
  const char* what;  // "ClONO2", "BrONO2", "the NOy members besides ClONO2 and BrONO2", "the Iy members"
  double value;      // cm^-3
};
// The gap in x for the totals of `box` at level `alt`, if any: NOy when its
// own members sum below 1e-30 cm^-3; when ClONO2 (BrONO2) lies below that,
// Cly (Bry) or NOy, whichever total of the two is the smaller; Iy, with
// iodine, when its members in the Newton system sum to 1e-30 cm^-3 or less.
// None when fixrat can rescale x. Applied to x as fixrat left it, it tells a
// total too small (or 0) for its members to be held to it from one step to
// the next.
std::optional<RescalingGap> family_beyond_rescaling(const NewtonVector& x, const ModelState& s, std::size_t box);

}  // namespace quarvo
