// The day's time grid: times from local noon to the next noon, their weights,
// solar zenith angles, J-table time points and HHMM clock labels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "quarvo/decks/reader.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kHoursPerRadian = 3.819719;    // 12 / pi
constexpr double kSecondsPerRadian = 13750.99;  // 43200 / pi

std::size_t saturating_size(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::int64_t rem_euclid(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

double rem_euclid(double a, double b) {
  double r = std::fmod(a, b);
  return r < 0.0 ? r + std::fabs(b) : r;
}

// HHMM of a time in seconds after local noon (noon is 1200).
std::uint32_t label_of_seconds(double t) {
  const std::int64_t m = saturating_i32(std::round(t / 60.0));
  const std::int64_t mm = rem_euclid(m + 720, 1440);
  return static_cast<std::uint32_t>(100 * (mm / 60) + mm % 60);
}

// HHMM of an hour counted from local noon.
std::uint32_t label_of_hour(double h) {
  const double c = rem_euclid(h + 12.0, 24.0);
  const std::int32_t hour = saturating_i32(std::floor(c));
  const std::int64_t m = saturating_i32(std::round((c - hour) * 60.0));
  const std::int64_t carry = m / 60;
  return static_cast<std::uint32_t>(rem_euclid(hour + carry, 24) * 100 + (m - 60 * carry));
}

// The zenith angle in degrees; rounding can push a cosine just past +-1.
double zenith_deg(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegPerRad; }

struct SunGeometry {
  double sl, cl, sd, cd;
};

SunGeometry geometry(const ModelState& s) {
  return {std::sin(s.lat_rad), std::cos(s.lat_rad), std::sin(s.dec_rad), std::cos(s.dec_rad)};
}

// dt_frac from the times of the first ngrid points.
void fill_weights(ModelState& s) {
  s.dt_frac[0] = 0.0;
  for (std::size_t k = 1; k < s.ngrid; ++k) s.dt_frac[k] = (s.time_s[k] - s.time_s[k - 1]) / s.day_length;
}

void fill_labels(ModelState& s) {
  for (std::size_t k = 0; k < s.ngrid; ++k) s.hhmm[k] = label_of_seconds(s.time_s[k]);
}

// Checked write to a per-step array: a grid may not outgrow its 64 points.
template <class T>
T& step(std::array<T, kSteps>& a, std::size_t k) {
  check_index(k, kSteps);
  return a[k];
}

// The two short grids chosen by NDAY; the full grid stays behind them for the
// day-averaged J-values.
void special_grid(ModelState& s) {
  if (s.NDAY <= 1) return;
  if (s.NDAY == 2 && s.cos_sza[s.njtime] < s.mu_night) {
    const double tm = (s.time_s[s.njtime - 1] + s.time_s[s.njtime]) / 2.0;
    s.time_s[1] = tm;
    s.time_s[2] = tm + (s.day_length - 2.0 * tm) * s.nit_intval[0];
    s.time_s[3] = s.day_length - tm;
    s.time_s[4] = s.day_length;
    s.jtime_index[1] = 1;
    s.jtime_index[2] = 2;
    s.jtime_index[3] = 2;
    s.jtime_index[4] = 1;
    s.sza_deg[1] = 90.0;
    s.sza_deg[2] = 180.0;
    s.sza_deg[3] = 90.0;
    s.sza_deg[4] = s.sza_deg[0];
    const double stretch = (s.day_length / 2.0) / tm;
    for (std::size_t k = 0; k < s.ngrid; ++k) s.dt_frac[k] *= stretch;
    s.nstep = 5;
  } else {
    s.time_s[1] = s.day_length;
    s.jtime_index[1] = 1;
    s.sza_deg[1] = s.sza_deg[0];
    s.nstep = 2;
  }
  s.sunrise_grid = false;
}

}  // namespace

double longest_half_daylight_h() { return std::acos(-1.0) * kHoursPerRadian; }

void setday(ModelState& s) {
  const auto [sl, cl, sd, cd] = geometry(s);
  const double half_day_h = std::acos(std::clamp((s.mu_night - sl * sd) / (cl * cd), -1.0, 1.0)) * kHoursPerRadian;

  // Afternoon day points at DAY INTVAL fractions of the half daylight period.
  s.time_s[0] = 0.0;
  std::size_t last_day = 0;
  for (std::size_t i = 1; i <= 14; ++i) {
    const double d = s.day_intval[i - 1];
    if (d < 1e-5) break;
    s.time_s[i] = d * half_day_h * 3600.0;
    if (s.time_s[i] > s.day_length / 2.0) break;
    last_day = i;
  }
  const std::size_t n_day = last_day + 1;

  // Night points at NIT INTVAL fractions of the span between dusk and dawn.
  std::size_t n_night = 0;
  const double span = s.day_length - 2.0 * s.time_s[last_day];
  if (span >= 1.0 && s.nit_intval[0] >= 1e-5) {
    for (std::size_t j = 1; j <= 14; ++j) {
      const double f = s.nit_intval[j - 1];
      if (f < 1e-5) break;
      s.time_s[last_day + j] = s.time_s[last_day] + f * span;
      n_night = j;
    }
  }

  s.ngrid = 2 * n_day + n_night;
  for (std::size_t i = 0; i < n_day; ++i) s.time_s[s.ngrid - 1 - i] = s.day_length - s.time_s[i];

  // Points closer than 1 s are pushed apart.
  s.dt_frac[0] = 0.0;
  for (std::size_t k = 1; k < s.ngrid; ++k) {
    s.time_s[k] = std::fmax(s.time_s[k], s.time_s[k - 1] + 1.0);
    s.dt_frac[k] = (s.time_s[k] - s.time_s[k - 1]) / s.day_length;
  }

  // Sunlit points get their own J point; the dark points share the one after
  // the last sunlit point; morning points reuse their afternoon twin's.
  const std::size_t last = last_day + n_night;
  s.njtime = 1;
  std::uint32_t highest_used = 1;
  for (std::size_t k = 0; k <= last; ++k) {
    s.cos_sza[k] = std::cos(s.time_s[k] / kSecondsPerRadian) * cl * cd + sl * sd;
    s.sza_deg[k] = zenith_deg(s.cos_sza[k]);
    s.jtime_index[k] = static_cast<std::uint32_t>(s.njtime);
    highest_used = std::max(highest_used, s.jtime_index[k]);
    const std::size_t twin = s.ngrid - 1 - k;
    if (twin > last) {
      s.cos_sza[twin] = s.cos_sza[k];
      s.sza_deg[twin] = s.sza_deg[k];
      s.jtime_index[twin] = s.jtime_index[k];
    }
    if (s.cos_sza[k] >= s.mu_night) s.njtime = k + 2;
  }
  // In polar day the night points are sunlit too and their J points lie
  // beyond half the grid: the count must still cover every point in use.
  s.njtime = std::max<std::size_t>(std::min(s.ngrid - s.ngrid / 2, s.njtime), highest_used);
  s.nstep = s.ngrid;
  s.sunrise_grid = true;

  special_grid(s);
  fill_labels(s);
  s.ittt = 1;
}

void setday_cpp(ModelState& s, std::size_t n) {
  const std::size_t h = n - n / 2;
  const auto [sl, cl, sd, cd] = geometry(s);
  const double a = sl * sd, b = cl * cd;
  const double mu_noon = a + b, mu_midnight = a - b;
  constexpr double threshold = -0.2;

  // The half orbit: s_n sunlit intervals from noon, then d_n dark ones.
  std::size_t s_n, d_n;
  double mu_split;
  if (mu_noon < threshold) {
    s_n = 0;
    d_n = h;
    mu_split = mu_noon;
  } else if (mu_midnight > threshold) {
    s_n = h;
    d_n = 0;
    mu_split = mu_midnight;
  } else {
    const double ht = std::acos(std::clamp((threshold - a) / b, -1.0, 1.0));
    d_n = std::min(h, saturating_size(std::floor(static_cast<double>(h) * 2.0 * (0.5 - ht / kTwoPi) / 1.5 + 0.5)));
    s_n = h - d_n;
    mu_split = threshold;
  }

  for (std::size_t j = 0; j < s_n; ++j)
    step(s.cos_sza, j) = mu_noon - static_cast<double>(j) * (mu_noon - mu_split) / static_cast<double>(s_n);
  for (std::size_t k = 0; k <= d_n; ++k) {
    step(s.cos_sza, s_n + k) =
        d_n == 0 ? mu_split : mu_split - static_cast<double>(k) * (mu_split - mu_midnight) / static_cast<double>(d_n);
  }
  const std::size_t p = s_n + d_n + 1;  // the last of them is midnight
  for (std::size_t k = 0; k < p; ++k)
    s.time_s[k] = std::acos(std::clamp((s.cos_sza[k] - a) / b, -1.0, 1.0)) / kTwoPi * s.day_length;

  // Mirror about midnight.
  for (std::size_t q = 0; q < h; ++q) {
    const std::size_t src = p >= 2 + q ? p - 2 - q : 0;
    step(s.cos_sza, p + q) = s.cos_sza[src];
    step(s.time_s, p + q) = s.day_length - s.time_s[src];
  }
  s.ngrid = p + h;
  s.nstep = s.ngrid;
  s.sunrise_grid = true;
  fill_weights(s);

  s.njtime = 1;
  for (std::size_t k = 0; k < p; ++k) {
    s.sza_deg[k] = zenith_deg(s.cos_sza[k]);
    s.jtime_index[k] = static_cast<std::uint32_t>(s.njtime);
    const std::size_t twin = s.ngrid - 1 - k;
    if (twin > p - 1) {
      s.sza_deg[twin] = s.sza_deg[k];
      s.jtime_index[twin] = s.jtime_index[k];
    }
    if (s.cos_sza[k] >= s.mu_night) ++s.njtime;
  }
  s.njtime = std::min(p, s.njtime);
  fill_labels(s);
  s.ittt = 1;
}

void setday_elapsed_hours(ModelState& s, std::span<const double> hours) {
  const auto [sl, cl, sd, cd] = geometry(s);
  s.ngrid = s.nstep = s.njtime = hours.size();
  s.sunrise_grid = true;
  for (std::size_t k = 0; k < hours.size(); ++k) {
    const double h = hours[k];
    step(s.time_s, k) = 3600.0 * h;
    s.cos_sza[k] = std::clamp(std::cos(kTwoPi * h / 24.0) * cl * cd + sl * sd, -1.0, 1.0);
    s.sza_deg[k] = std::acos(s.cos_sza[k]) * kDegPerRad;
    s.jtime_index[k] = static_cast<std::uint32_t>(k + 1);
    s.dt_frac[k] = k == 0 ? 0.0 : (s.time_s[k] - s.time_s[k - 1]) / s.day_length;
    s.hhmm[k] = label_of_hour(h);
  }
  s.ittt = 1;
}

}  // namespace quarvo
