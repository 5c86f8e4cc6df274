#pragma once
// The unit-7 records: the machine-readable diurnal cycles of a run, written to
// the state's unit-7 writer. Both functions write nothing while it is closed.

#include <cstddef>
#include <cstdint>

#include "quarvo/state.hpp"

namespace quarvo {

// File header: the title pieces, nsp and nrad, the slot of each species (the
// value of nrad from the 31st species on), the species names (blank from the
// 31st on), the step count and the clock label of every step.
void diurn_unit7_header(ModelState& s);

// n = 0: a box header (0 and `kind`, the atmosphere at level `alt`, the slot
// names). n > 0: one record per step of the orbit in `history`: n (the 1-based
// box number), `kind` (0/1 from the box driver, the day number in path mode)
// and the clock label, then the densities (cm-3) of the nrad slots.
void punch(ModelState& s, std::size_t n, std::uint32_t kind);

}  // namespace quarvo
