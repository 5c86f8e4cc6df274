#pragma once
// The day-by-day convergence of a box with the orbit it integrates as a
// parameter, so that tests can make a later orbit fail.

#include <cstddef>
#include <functional>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo::box_solve_detail {

// One orbit of the current box from x_start (the model's: daily in mode 1).
using DayOrbit = std::function<Status(ModelState& s)>;

// Orbits of the box `box` by `orbit`, each from the end of the one before,
// until two noons agree to 0.005 or BOXMX days have run. Each orbit is
// judged as the steady-state search judges its orbits: a first orbit that is
// not a valid cycle fails the box; a later one leaves the box at the last
// valid orbit, counted in rafday_nonconvergence_count with a warning.
Status day_by_day(ModelState& s, std::size_t box, const DayOrbit& orbit);

}  // namespace quarvo::box_solve_detail
