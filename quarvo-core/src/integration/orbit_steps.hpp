#pragma once
// The pieces of a day's integration that the daily orbit and the path-segment
// day step share: the J table fill, the per-step J-value lookup and the
// daily-mean accumulation.

#include <array>
#include <cstddef>
#include <span>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// The J time points of the table: the day grid's (njtime), or full sun (0) and
// night (1) on the special grids of NDAY 2 and above.
std::size_t jtable_point_count(const ModelState& s);
// The cosine of the solar zenith angle that sol is called with for point p.
double jtable_point_mu(const ModelState& s, std::size_t p);

// Refills `jtable` for every box: one sol call per J time point (full sun and
// night for the special grids of NDAY 2 and above). With `set_night` each
// point also sets `night` as its step would.
void fill_jtable(ModelState& s, bool set_night);

// Sets the J-values of position `box` from the table point of step t.
void load_step_jvalues(ModelState& s, std::size_t t, std::size_t box);

// Every J-value (s^-1) that a step of the day takes from the table for
// position `box` is finite and not negative; else an error naming the first
// that is not, with the box, its altitude and the step's local time.
// Non-finite or negative photolysis rates leave no meaningful chemistry, so a
// run ends on them.
Status check_jtable_column(const ModelState& s, std::size_t box);

// The J-values that sol leaves at the run's box positions for one J time
// point, as the J table holds them: [j][box] (s^-1).
using PointJValues = std::array<BoxF64, kJValues>;

// check_jtable_column of every box of `boxes` in turn, reading the table from
// `points` (one entry per J time point), so that the first box with a
// J-value that is not finite or negative is named whatever the order the boxes
// run in.
Status check_point_jvalues(const ModelState& s, std::span<const std::size_t> boxes,
                           std::span<const PointJValues> points);

// Adds w times the values that chems left to the 500 daily-mean accumulators.
void accumulate_daily_means(ModelState& s, double w);

}  // namespace quarvo
