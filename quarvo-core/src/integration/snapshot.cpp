/*
 * Fills one box's column of the snapshot from an orbit's daily means: the species values, the
 * first 20 long-lived values, then the rate of each reaction selected in NDXPP, at the rows the
 * reports read.
 */
#include "quarvo/integration/snapshot.hpp"

namespace quarvo {

// Returns the 1-based reaction number selected in column i, or 0 when the entry lies outside
// 1..n_rates, so callers skip that column.
std::size_t selected_reaction(const ModelState& s, std::size_t i) {
  check_index(i, kBoxes);
  const std::int64_t r = s.NDXPP[i];
  if (r < 1 || static_cast<std::uint64_t>(r) > s.n_rates) return 0;
  return static_cast<std::size_t>(r);
}

void store_snapshot_column(ModelState& dst, std::size_t box, const std::array<double, kDailyMeans>& daily_mean) {
  check_index(box, kBoxes);
  for (std::size_t k = 0; k < kSpecies; ++k) dst.snapshot(k, box) = daily_mean[460 + k];
  for (std::size_t f = 0; f < 20; ++f) dst.snapshot(kSpecies + f, box) = daily_mean[430 + f];
  for (std::size_t i = 0; i < kBoxes; ++i) {
    const std::size_t r = selected_reaction(dst, i);
    if (r == 0) continue;
    // Reactions in use are at most 264, so 29 + r stays inside the 500 means.
    check_index(29 + r, kDailyMeans);
    dst.snapshot(kRateRows + i, box) = daily_mean[29 + r];
  }
}

}  // namespace quarvo
