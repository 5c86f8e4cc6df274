#pragma once
// Building blocks of the photolysis step shared by its source files (and its tests).

#include <array>
#include <cstddef>

#include "quarvo/state.hpp"

namespace quarvo::detail {

// Value at temperature t of a quantity tabulated at three increasing reference
// temperatures: end values outside the range, linear inside, the middle value
// exactly at the middle temperature.
inline double three_point(double x0, double x1, double x2, double t0, double t1, double t2, double t) noexcept {
  if (t <= t0) return x0;
  if (t < t1) return x0 + (t - t0) * (x1 - x0) / (t1 - t0);
  if (t == t1) return x1;
  if (t < t2) return x1 + (t - t1) * (x2 - x1) / (t2 - t1);
  return x2;
}

// Interpolation fraction of the two-temperature tables: clamped to [0, 1], and 0
// when the temperatures do not increase (the first table alone is used).
inline double two_point_fraction(double t0, double t1, double t) noexcept {
  if (t0 >= t1) return 0.0;
  double x = (t - t0) / (t1 - t0);
  if (x < 0.0) x = 0.0;
  if (x > 1.0) x = 1.0;
  return x;
}

// The diffuse-field system of one wavelength interval, factorised once and then
// solved for any number of direct beams (one per sun position of the day average).
// Points m = 0 .. n - 1 run from the top of the atmosphere down to the ground.
struct Feautrier {
  // Left uninitialised: the factorisation writes every entry it later reads.
  std::size_t n;
  double albedo;
  std::array<double, kTauPoints * 3> lower;      // diagonal coupling to the point above
  std::array<double, kTauPoints * 9> inv;        // inverse of each eliminated pivot block
  std::array<double, kTauPoints * 9> up;         // D_m: u_m = D_m u_(m+1) + E_m
  std::array<double, kTauPoints * 3> src_scale;  // factor of the scattering source per equation
  std::array<double, kTauPoints * 3 * 2> work;   // E_m of the current solve, [m][i][beam]
};

// Factorises the system over the optical-depth points tau[0 .. n-1] (n >= 2) with the
// Rayleigh and aerosol scattering fractions of each point and the ground albedo.
void feautrier_factor(Feautrier& f, const double* tau, const double* omega_r, const double* omega_a, std::size_t n,
                      double albedo) noexcept;

// Factorises and solves for one direct beam in a single sweep (see feautrier_solve).
void feautrier_factor_solve(Feautrier& f, const double* tau, const double* omega_r, const double* omega_a,
                            std::size_t n, double albedo, const double* direct, double mu0, double surface_direct,
                            double (*u)[3]) noexcept;

// Solves for the mean intensities u[m][i] (units of the incident flux over pi) given
// the direct beam at every point, the sun's cosine and the direct flux on the ground.
void feautrier_solve(Feautrier& f, const double* direct, const double* omega_r, const double* omega_a, double mu0,
                     double surface_direct, double (*u)[3]) noexcept;

// The same for two direct beams at once (two sun positions of the day average);
// each result is exactly that of its own solve.
void feautrier_solve2(Feautrier& f, const double* const direct[2], const double* omega_r, const double* omega_a,
                      const double mu0[2], const double surface_direct[2], double (*const u[2])[3]) noexcept;

// Gauss points and weights of the three streams on [0, 1].
inline constexpr std::array<double, 3> kStreamMu = {0.1127016654, 0.5, 0.8872983346};
inline constexpr std::array<double, 3> kStreamMu2 = {0.0127016654, 0.25, 0.7872983346};
inline constexpr std::array<double, 3> kStreamW = {0.2777777778, 0.4444444444, 0.2777777778};
inline constexpr std::array<double, 3> kStreamW4 = {1.1111111112, 1.7777777776, 1.1111111112};

}  // namespace quarvo::detail

namespace quarvo::detail {

// O2 cross section of a bin or SR sub-interval; indices already checked by the caller.
inline double o2_cross_section(const ModelState& s, std::size_t bin, std::size_t sr, std::size_t sub, bool in_sr,
                               double t) noexcept {
  const std::size_t j = idx(Jv::o2);
  if (in_sr)
    return three_point(s.o2_odf_xs(sub, sr, 0), s.o2_odf_xs(sub, sr, 1), s.o2_odf_xs(sub, sr, 2), s.xs_temps(0, j),
                       s.xs_temps(1, j), s.xs_temps(2, j), t);
  return three_point(s.o2_xs(bin, 0), s.o2_xs(bin, 1), s.o2_xs(bin, 2), s.xs_temps(0, j), s.xs_temps(1, j),
                     s.xs_temps(2, j), t);
}

}  // namespace quarvo::detail
