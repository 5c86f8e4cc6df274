#pragma once
// Numeric helpers and constants shared by the decks and the kernel.

#include <cmath>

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

}  // namespace quarvo
