#pragma once
// The periodic cycle of every species. The steady-state search solves for the
// slow species only; in the lower stratosphere other species (ClONO2, HOCl,
// Cl2, H2O2, N2O5, ...) remember their start for weeks, so a search that has
// converged may still leave a cycle that does not repeat itself. Such a box
// goes on by accelerated day-by-day orbits until it does.

#include <cstddef>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// A species repeats itself when its noon density changes from one noon to the
// next by at most this fraction.
inline constexpr double kClosureTolerance = 1e-3;
// A species at or below this density (cm^-3) at both noons is not judged: a
// few molecules per cm^3 carry no chemistry.
inline constexpr double kClosureFloor = 1.0;
// Accelerated orbits the periodic stage may spend on a box. Over 360 sunlit
// boxes of the lower stratosphere (18 latitudes, four seasons, levels 6 to
// 15) it needed 9 at the median and 190 at the most.
inline constexpr int kMaxMixedOrbits = 300;

// The largest noon-to-noon change of the last orbit of the current box,
// |b - a| / max(a, kClosureFloor) with a and b a slot's density at the first
// and the last step, over the slots in use where a or b is above
// kClosureFloor, and that slot (0-based). A value that is not finite gives an
// infinite change.
struct CycleClosure {
  double change = 0.0;   // relative change (fraction), 0 when no slot is judged
  std::size_t slot = 0;  // Newton slot (0-based) of the largest change
};
CycleClosure cycle_closure(const ModelState& s);

// After a search of the current box (`box`) that converged, its state as
// rafday left it: when its cycle does not repeat itself within
// kClosureTolerance, runs day-by-day orbits of the whole noon state, the
// families held at every noon, accelerated by Anderson mixing, until an orbit
// repeats itself far inside the tolerance; the box's result is then that
// orbit. A box that does not get there within `max_orbits` orbits, or whose
// orbit is not a valid cycle even unaccelerated, keeps the search's cycle and
// is counted in rafday_nonconvergence_count with a warning naming the
// searched cycle's worst species and its noon-to-noon change (raxloop and
// radcount count the orbits and searches it ran). A box whose
// cycle already closes is left as it is, bit for bit.
Status close_cycle(ModelState& s, std::size_t box, int max_orbits = kMaxMixedOrbits);

// After a search of the current box that did not converge (counted, its
// warning the last of rafday_warnings, which held `warnings` texts before),
// its last valid cycle in the state and `first` the search's course: a box
// that sees the sun (above the night threshold mu_night at some step) goes on
// until an orbit repeats itself far inside the tolerance; the count and the
// warning are then taken back and the box's result is that orbit. It goes on
// only while it shows progress: a search that stopped at its iteration limit
// on its way to converge first goes on from where it stopped; then mixed
// orbits, and at each stall of their closure a search from the mixed state,
// every search stopping where it no longer converges. Until a search has
// converged, one that does not ends the stage; once one has, the closure
// must also fall fast enough to reach the orbits' tolerance by `max_orbits`,
// unless it is nearly there. Otherwise the box is left as it was, but for
// raxloop and radcount, which count the stage's work too.
struct SearchCourse;
Status close_unconverged_cycle(ModelState& s, std::size_t box, std::size_t warnings, const SearchCourse& first,
                               int max_orbits = kMaxMixedOrbits);

}  // namespace quarvo
