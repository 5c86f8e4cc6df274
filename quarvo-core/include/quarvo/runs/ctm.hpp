#pragma once
// The CTM climatological mode: for each path (a 2.5-degree latitude band in
// one half-month) the atmosphere from the climatologies, every box's tracers
// from its N2O, and NDAYSD days of every box; optionally the output file and
// the StratLoss report.

#include <optional>
#include <ostream>

#include "quarvo/error.hpp"
#include "quarvo/runs/config.hpp"
#include "quarvo/runs/ctm_input.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Runs the paths of the input stage on a state its caller set up (boxes,
// switches, sun): with `override` the one path of its latitude and day,
// otherwise those boxin_gui.dat or the control deck name (ND216_LAST to
// ND216). `write_output` switches on the output file and the StratLoss
// listing and reports on `console`; `embedded_fallback` lets a missing
// climatology deck be replaced by its built-in copy. Warnings go to `diag`.
// A climatology deck that is not found or cannot be read, a path that
// averages a climatology block its deck ends before or that holds a value out
// of its range, a path whose atmosphere has a zero or non-finite temperature
// or air density, or a box whose temperature after its offset leaves 100 to
// 400 K, is an error; so is an output file that cannot be opened (before any
// path runs), a write to it or to a report writer that fails, and a failure
// to flush and close the output file at the end. The results stay
// in the state (those of the last path); a box whose chemistry solver steps
// failed adds a warning with its count to `rafday_warnings`, and so does a box
// left with a negative or non-finite density or long-lived value
// (warn_invalid_densities, warn_invalid_long_lived).
Status ctmlfq_impl(ModelState& s, bool write_output, const std::optional<CtmOverride>& override, bool embedded_fallback,
                   std::ostream& console, std::ostream& diag);
// The same on standard output and standard error.
Status ctmlfq_impl(ModelState& s, bool write_output, const std::optional<CtmOverride>& override,
                   bool embedded_fallback);

// Writes a validated CTM configuration into a base state: box count and
// boxes, latitude, sun position and flux, integration days, bromine, and the
// trace-iodine set-up when iodine is off. Refuses control decks that ask for
// sensitivity Jacobians (ND216 < 0) or pressure-to-standard-altitude
// conversion (NPSTD > 0), and, with iodine on, a RADICALS list that leaves an
// iodine species out of the Newton system (check_iodine_species).
Status apply_ctm_config(ModelState& s, const CtmConfig& cfg);

}  // namespace quarvo
