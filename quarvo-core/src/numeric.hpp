#pragma once
// Numeric helpers and constants shared by the decks and the kernel.

#include <cmath>
#include <cstdint>
#include <limits>

namespace quarvo {

// Degrees per radian, to the seven digits the model has always used.
inline constexpr double kDegPerRad = 57.29578;

// A density (cm^-3) that stands for "none": positive, so ratios stay finite,
// and far below any physical value. Empty Newton slots hold it; it is also the
// floor of a value that cancels to zero up to rounding.
inline constexpr double kTinyDensity = 1e-36;

// The smaller / larger of two values, a NaN operand yielding the other one
// (so a NaN never wins a clamp unless both operands are NaN).
inline double min_ignoring_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
inline double max_ignoring_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

// A finite value above zero; a finite value of zero (either sign) or above:
// a density or mixing ratio a run may hold.
inline bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }
inline bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// A float-to-i32 conversion that saturates at the type's limits and maps NaN to 0.
inline std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace quarvo
