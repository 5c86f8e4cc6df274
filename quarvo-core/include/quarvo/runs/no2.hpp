#pragma once
// The modelled NO2 at a local time, for the NO2-constrained DIURN run.

#include <cstdint>
#include <span>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/runs/results.hpp"

namespace quarvo {

// Minutes between two HHMM local times around the clock (0 to 720); labels
// of 2400 and beyond wrap to the next day.
std::int32_t hhmm_distance_minutes(std::int32_t a_hhmm, std::int32_t b_hhmm);

// The NO2 density (cm^-3) of each time series at its step nearest to
// target_hhmm around the clock, the earliest step winning a tie. An empty
// series is an error.
Result<std::vector<double>> no2_at_hhmm(std::span<const DiurnBoxTimeSeries> time_series, std::int32_t target_hhmm);

}  // namespace quarvo
