#pragma once
// Brings one box to its periodic diurnal state.

#include <cstddef>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

class TrialHelpers;

// For the box `box` (0-based; `s.box` and `s.alt` already set to it): one
// steady-state search, followed when it converges by close_cycle until every
// species repeats itself, and when it does not by close_unconverged_cycle
// (orbits from its last valid cycle in a box that sees the sun); with evolve_ozone up to BOXMX searches with the
// ozone mixing ratio relaxed between them until every species repeats itself
// within RALERR[6]; with cpp_compatibility day-by-day orbits until two noons
// agree to 0.005, each judged as the search judges its orbits (a first orbit
// that is no valid cycle fails the box). Non-convergence is counted in
// rafday_nonconvergence_count, described by a warning text in
// rafday_warnings, and the box keeps its last valid cycle. RLX is as on
// entry on every exit. With `helpers` (a parallel run's idle workers) the
// searches may run trial orbits on them, with the same bits.
Status solve_diurnal_box(ModelState& s, std::size_t box, TrialHelpers* helpers = nullptr);

}  // namespace quarvo
