#pragma once
// The per-box snapshot column (85 rows) built from an orbit's daily means, and
// the reaction selection of the mean-rate rows that the reports share.

#include <array>
#include <cstddef>

#include "quarvo/state.hpp"

namespace quarvo {

// First snapshot row of the selected reaction means; row kRateRows + i belongs
// to NDXPP entry i.
inline constexpr std::size_t kRateRows = 60;

// The 1-based reaction number that NDXPP entry i (0 to 24) selects, or 0 when
// it selects none: an empty entry, or a number outside the reactions in use
// (1 to n_rates), which has no rate, no labels and no mean behind it.
std::size_t selected_reaction(const ModelState& s, std::size_t i);

// Stores the snapshot column of `box` in `dst` from the daily means of an
// orbit: rows 0-39 the net production of Newton slots 1-40 (means 460-499),
// rows 40-59 that of families 1-20 (means 430-449), and rows 60-84 the mean
// rate of each reaction that dst's NDXPP selects (mean 29 + r); a row whose
// entry selects nothing keeps its value.
void store_snapshot_column(ModelState& dst, std::size_t box, const std::array<double, kDailyMeans>& daily_mean);

}  // namespace quarvo
