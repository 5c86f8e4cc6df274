#pragma once
// One 24-hour orbit of the current box, from local noon to the next noon.

#include <cstdint>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Who integrates an orbit; below kTrialOrbit an orbit writes `history`.
inline constexpr std::int32_t kPlainOrbit = 1;     // box drivers, day-by-day convergence
inline constexpr std::int32_t kSpinUpOrbit = 2;    // spin-up day of the steady-state search
inline constexpr std::int32_t kSearchOrbit = 3;    // base orbit of the steady-state search
inline constexpr std::int32_t kPeriodicOrbit = 4;  // orbit of the periodic stage after a search
inline constexpr std::int32_t kTrialOrbit = 102;   // trial orbit on a copy of the state

// Positions of the 500 daily-mean accumulators.
inline constexpr std::size_t kMeanDensity = 0;  // slots 1..30
inline constexpr std::size_t kMeanRate = 29;    // + reaction number (1..250)
inline constexpr std::size_t kMeanProd = 280;   // slots 1..30
inline constexpr std::size_t kMeanLoss = 310;
inline constexpr std::size_t kMeanFamilyProd = 340;  // families 1..30
inline constexpr std::size_t kMeanFamilyLoss = 370;
inline constexpr std::size_t kMeanWeight = 400;     // fraction of the day covered
inline constexpr std::size_t kMeanFamilyNet = 430;  // family production minus loss
inline constexpr std::size_t kMeanSlotNet = 460;    // slot production minus loss, slots 1..40

// Clears `recompute_jtable` and refills `jtable` for every box in use: one
// sol call per J time point (full sun and night on the special grids). The
// table depends only on the atmosphere, the sun and the time grid, not on the
// current box.
void refill_jtable(ModelState& s);

// Integrates the current box (`box`, `alt`) over the day's time grid from
// `x_start` (Newton-slot order, cm^-3). Refills `jtable` for every box first
// when `recompute_jtable` is set. Afterwards `x_start` and `newton_x` hold the
// next noon's densities, `daily_mean` the time means of the orbit (weights in
// fractions of `day_length`), and `history` (modes below 100) the density of
// every slot at every step. The only error is a cancelled run
// (Error::cancellation()), before the orbit starts: a chemistry step that
// fails even with its time step cut only raises newraf_nonconvergence_count,
// and the orbit goes on from what the solver left; callers judge an orbit by
// that counter.
Status daily(ModelState& s, std::int32_t mode);

}  // namespace quarvo
