#pragma once
// The update of one Newton unknown, shared by newrax and its tests.

#include <algorithm>
#include <cmath>

#include "numeric.hpp"

namespace quarvo {

// Eight times the machine epsilon: the relative rounding bound of a residual.
inline constexpr double kEps8 = 1.7763568394002505e-15;

// The new value of an unknown `xs` (cm^-3) after the correction `d`. A clamped
// iteration keeps it within [clamp_lo, clamp_hi] times the old value. Otherwise
// a positive value that the correction takes to zero or below by no more than
// the rounding of the two stays positive at that rounding size, never below
// kTinyDensity: an exact Newton step onto a trace value far below its start
// cancels to zero, which is no overshoot. Real overshoots stay non-positive.
inline double newton_update(double xs, double d, bool clamped, double clamp_lo, double clamp_hi) {
  double v = xs + d;
  if (clamped) {
    v = min_ignoring_nan(max_ignoring_nan(v, clamp_lo * xs), clamp_hi * xs);
  } else {
    const double b = kEps8 * max_ignoring_nan(std::fabs(xs), std::fabs(d));
    if (xs > 0.0 && v <= 0.0 && std::fabs(v) <= b && std::isfinite(b)) v = std::max(b, kTinyDensity);
  }
  return v;
}

}  // namespace quarvo
