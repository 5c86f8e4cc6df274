// Slant paths of the direct solar beam in a spherical atmosphere, and the
// temperature-dependent O2 cross sections.
#include <algorithm>
#include <cmath>

#include "kernel/jvalue_internal.hpp"
#include "quarvo/kernel/jvalue.hpp"

namespace quarvo {

void sphere(ModelState& s) {
  const std::size_t n = s.nlev;
  if (n > kRadLevels) internal_failure("sphere: more radiative levels than the slant-path table holds");
  const std::size_t l0 = static_cast<std::size_t>(std::max<std::int64_t>(s.LB - 1, 0));
  check_index(l0, kRadLevels);

  const double re = s.earth_radius;
  double r[kRadLevels];
  double q[kRadLevels];
  for (std::size_t l = 0; l < n; ++l) r[l] = s.z_cm[l] + re;
  q[0] = 0.0;
  for (std::size_t l = 1; l < n; ++l) {
    const double x = r[l - 1] / r[l];
    q[l] = x * x;
  }

  // A level below the shadow radius sees the sun only through the ground.
  const double mu0 = s.sol_mu0;
  const double r_ground = s.z_cm[l0] + re;
  const double r_shadow = mu0 < 0.0 ? r_ground / std::sqrt(1.0 - mu0 * mu0) : r_ground;
  if (n == 0) return;

  Table2<kRadLevels, kRadLevels>& sp = s.slant_paths;
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < n; ++i) sp(k, i) = 0.0;

  const double h = s.scale_height;
  const double eps = h / re;
  const double amu0 = std::fabs(mu0);
  for (std::size_t i = 0; i < n; ++i) {
    if (r[i] < r_shadow) continue;

    // Upward through the levels; r sin(theta) is constant along the beam.
    double mu = amu0;
    for (std::size_t k = i; k + 1 < n; ++k) {
      const double mu_next = std::sqrt(std::max(1.0 - (1.0 - mu * mu) * q[k + 1], 0.0));
      const double half = (r[k + 1] * mu_next - r[k] * mu) / 2.0;
      sp(k, i) += half;
      sp(k + 1, i) += half;
      mu = mu_next;
    }

    // The atmosphere above the top level, a Chapman-like grazing correction.
    sp(n - 1, i) += h * (1.0 + eps) /
                    std::sqrt(mu * mu + 2.0 * eps *
                                            (1.0 - 0.6817 * std::exp(-57.3 * mu / std::sqrt(1.0 + 5500.0 * eps)) /
                                                       (1.0 + 0.625 * eps)));

    // Sun below the horizon: the beam dips to its tangent point and climbs back.
    if (mu0 < 0.0 && i > 0) {
      std::size_t c = i;
      mu = amu0;
      while (c >= 1) {
        const double rt = r[c] * std::sqrt(1.0 - mu * mu);
        if (rt >= r[c - 1]) {
          const double f = (rt - r[c - 1]) / (r[c] - r[c - 1]);
          sp(c, i) += (1.0 + f) * mu * r[c];
          sp(c - 1, i) += (1.0 - f) * mu * r[c];
          break;
        }
        const double mu_next = std::sqrt(std::max(1.0 - (1.0 - mu * mu) / q[c], 0.0));
        const double d = std::fabs(r[c] * mu - r[c - 1] * mu_next);
        sp(c, i) += d;
        sp(c - 1, i) += d;
        --c;
        mu = mu_next;
      }
    }
  }
}

double xseco2(std::size_t bin, std::size_t sr, std::size_t sub, bool in_sr, const ModelState& s, double temperature) {
  if (in_sr) {
    check_index(sub, kOdf);
    check_index(sr, kSrBins);
  } else {
    check_index(bin, kBins);
  }
  return detail::o2_cross_section(s, bin, sr, sub, in_sr, temperature);
}

}  // namespace quarvo
