#pragma once
// Writing a DIURN configuration into a deck-filled state.

#include <cstdint>

#include "quarvo/error.hpp"
#include "quarvo/runs/config.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Turns the base state of the decks into the state of a DIURN run: custom
// atmosphere, boxes and their placement, sun and time grid, switches, initial
// mixing ratios, iodine removal, evolving ozone, and family-consistent boxes.
// A box starts from the initial-conditions deck's box at its own level: that
// box as it is on a deck level of the standard atmosphere, otherwise the deck
// box nearest in log-pressure moved to the box's air density at constant
// mixing ratio; `initial_mixing_ratios` and a custom atmosphere's ozone take
// precedence. Expects a configuration that passed validate_diurn_config. On
// an error the state is half-configured and must be dropped.
Status apply_diurn_config(ModelState& s, const DiurnConfig& cfg);

// Latitude (degrees and radians), the solar declination of the day of the year
// (degrees and radians) and the solar flux factor at that day's Earth-Sun distance.
void set_sun_position(ModelState& s, double latitude_deg, std::uint16_t julian_day, double solar_flux_scale);

// Switches the iodine chemistry off. With `trace_only` the iodine species stay
// in the species set at negligible amounts; otherwise they leave it and ozone
// takes Newton slot 30. Refuses a species set whose layout would let ozone's new
// slot clash with a species that keeps its slot; nothing is changed then.
Status disable_iodine(ModelState& s, bool trace_only);

// The check of every run with iodine on (DIURN, NO2-constrained, path mode and
// CTM): the run solves for every member of the Iy family, as the family
// rescaling holds the Iy total with the members it solves for and the
// steady-state search holds every member to it. Refuses a control deck whose
// RADICALS list leaves an iodine species out of the Newton system (no line
// names it, or its line makes it explicit), naming that line or the header's.
Status check_iodine_species(const ModelState& s);

}  // namespace quarvo
