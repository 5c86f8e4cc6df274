// The modelled NO2 at the observation's local time.

#include "quarvo/runs/no2.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quarvo {
namespace {

constexpr std::int32_t kMinutesPerDay = 1440;

// Minute of the day, 0 to 1439, of an HHMM label (hour and minute by floor
// division, so the minute part is always 0 to 99).
std::int32_t minute_of_day(std::int32_t hhmm) {
  const std::int64_t t = hhmm;
  const std::int64_t m = ((t % 100) + 100) % 100;
  const std::int64_t h = (t - m) / 100;
  const std::int64_t minute = 60 * h + m;
  return static_cast<std::int32_t>(((minute % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay);
}

}  // namespace

std::int32_t hhmm_distance_minutes(std::int32_t a_hhmm, std::int32_t b_hhmm) {
  const std::int32_t d = std::abs(minute_of_day(a_hhmm) - minute_of_day(b_hhmm));
  return std::min(d, kMinutesPerDay - d);
}

Result<std::vector<double>> no2_at_hhmm(std::span<const DiurnBoxTimeSeries> time_series, std::int32_t target_hhmm) {
  std::vector<double> out;
  out.reserve(time_series.size());
  for (const DiurnBoxTimeSeries& series : time_series) {
    if (series.steps.empty()) return fail("DIURN output has an empty time series");
    std::size_t nearest = 0;
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < series.steps.size(); ++i) {
      const std::int32_t d = hhmm_distance_minutes(series.steps[i].time_hhmm, target_hhmm);
      if (d < best) {  // a later step replaces the choice only when strictly nearer
        best = d;
        nearest = i;
      }
    }
    out.push_back(series.steps[nearest].implicit.no2);
  }
  return out;
}

}  // namespace quarvo
