#pragma once
// An independent route to a box's periodic cycle, for tests and the
// comparison tool: the box integrated day after day, its families held to
// their totals at every noon, until no species above 1 cm^-3 changes from one
// noon to the next by more than a tolerance. It shares nothing with the
// steady-state search but the orbit itself.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "quarvo/integration/orbit.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/state.hpp"

namespace quarvo::testing {

struct DayByDayCycle {
  int days = 0;         // orbits integrated
  double change = 0.0;  // largest relative noon-to-noon change of the last of them
};

// From the densities of the current box (`box` and `alt` set, its J table
// filled or marked for refilling), at most `max_days` orbits; afterwards the
// box's densities are the last noon reached.
inline DayByDayCycle day_by_day_cycle(ModelState& s, double tolerance, int max_days) {
  constexpr double kFloor = 1.0;  // cm^-3
  const std::size_t box = s.box;
  NewtonVector x;
  rplace(s, x, box);
  fixrat(x, s, box);
  s.x_start = x;
  s.history_ready = false;
  DayByDayCycle out;
  while (out.days < max_days) {
    // Each day starts with the box's densities at its start, as in the model's own orbits.
    splace(s, x, box);
    if (!daily(s, kPlainOrbit)) break;
    ++out.days;
    NewtonVector end = s.x_start;
    fixrat(end, s, box);
    out.change = 0.0;
    for (std::size_t k = 0; k < s.nrad; ++k)
      if (std::fabs(x[k]) > kFloor) out.change = std::max(out.change, std::fabs(end[k] - x[k]) / std::fabs(x[k]));
    x = end;
    s.x_start = x;
    if (out.change < tolerance) break;
  }
  splace(s, x, box);
  return out;
}

}  // namespace quarvo::testing
