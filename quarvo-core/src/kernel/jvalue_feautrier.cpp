// Three-stream second-order (Feautrier) solution of the diffuse radiation field,
// by block elimination of the tridiagonal system with 3 x 3 blocks.
#include <cmath>

#include "kernel/jvalue_internal.hpp"

namespace quarvo::detail {
namespace {

// Rayleigh coupling between streams: c_ij = w_j (1 + P2(mu_i) P2(mu_j) / 2).
constexpr double kRayleigh[3][3] = {{0.3099042361, 0.4578040972, 0.2322916667},
                                    {0.2861275609, 0.4479166666, 0.2659557725},
                                    {0.2322916667, 0.425529236, 0.3421790972}};

// Inverse of a 3 x 3 matrix by its adjugate. The blocks are diagonally dominant,
// so the determinant stays well away from zero.
void invert3(const double* a, double* out) noexcept {
  const double c00 = a[4] * a[8] - a[5] * a[7];
  const double c01 = a[5] * a[6] - a[3] * a[8];
  const double c02 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  const double r = 1.0 / det;
  out[0] = c00 * r;
  out[1] = (a[2] * a[7] - a[1] * a[8]) * r;
  out[2] = (a[1] * a[5] - a[2] * a[4]) * r;
  out[3] = c01 * r;
  out[4] = (a[0] * a[8] - a[2] * a[6]) * r;
  out[5] = (a[2] * a[3] - a[0] * a[5]) * r;
  out[6] = c02 * r;
  out[7] = (a[1] * a[6] - a[0] * a[7]) * r;
  out[8] = (a[0] * a[4] - a[1] * a[3]) * r;
}

// Scattering operator of one point: L_ij = omega_R c_ij + omega_A w_j.
void scattering(double om_r, double om_a, double* l) noexcept {
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) l[i * 3 + j] = om_r * kRayleigh[i][j] + om_a * kStreamW[j];
  }
}

// One point of the elimination from the top: the blocks of equation m, the pivot
// block B_m - A_m D_(m-1), its inverse and D_m.
inline void factor_point(Feautrier& f, std::size_t m, const double* tau, const double* omega_r,
                         const double* omega_a) noexcept {
  const std::size_t n = f.n;
  const double albedo = f.albedo;
  double l[9];
  double b[9];
  double upper[3];  // diagonal coupling to the point below
  scattering(omega_r[m], omega_a[m], l);
  double* lower = &f.lower[m * 3];
  double* scale = &f.src_scale[m * 3];
  if (m == 0 || m == n - 1) {
    // Boundary points: second-order expansion over the adjacent interval.
    const double h = m == 0 ? tau[1] - tau[0] : tau[n - 1] - tau[n - 2];
    const double refl = 4.0 * albedo / (1.0 + albedo);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const double mu = kStreamMu[i];
      const double half = h / (2.0 * mu);
      const double edge = mu / h;
#pragma GCC unroll 3
      for (int j = 0; j < 3; ++j) b[i * 3 + j] = -half * l[i * 3 + j];
      b[i * 3 + i] += edge + 1.0 + half;
      if (m == n - 1) {
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) b[i * 3 + j] -= refl * kStreamW[j] * kStreamMu[j];
      }
      scale[i] = half;
      lower[i] = m == 0 ? 0.0 : edge;
      upper[i] = m == 0 ? edge : 0.0;
    }
  } else {
    const double span = tau[m + 1] - tau[m - 1];
    const double am = 2.0 / (span * (tau[m] - tau[m - 1]));
    const double bm = 2.0 / (span * (tau[m + 1] - tau[m]));
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
      for (int j = 0; j < 3; ++j) b[i * 3 + j] = -l[i * 3 + j];
      b[i * 3 + i] += kStreamMu2[i] * (am + bm) + 1.0;
      scale[i] = 1.0;
      lower[i] = kStreamMu2[i] * am;
      upper[i] = kStreamMu2[i] * bm;
    }
  }
  if (m > 0) {
    const double* dprev = &f.up[(m - 1) * 9];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
      for (int j = 0; j < 3; ++j) b[i * 3 + j] -= lower[i] * dprev[i * 3 + j];
    }
  }
  double* g = &f.inv[m * 9];
  invert3(b, g);
  double* d = &f.up[m * 9];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) d[i * 3 + j] = g[i * 3 + j] * upper[j];
  }
}

// R direct beams solved side by side: they share the factorisation and their
// recurrences are independent, so the processor overlaps them. Each beam goes
// through exactly the operations of a solve on its own.
template <std::size_t R>
struct Beams {
  const double* const* direct;
  const double* omega_r;
  const double* omega_a;
  double phase[3][R];  // direct-beam phase factors of the three streams
  double ground[R];    // ground reflection of the direct flux
  double e[3][R];      // E_m of the last point eliminated

  Beams(const Feautrier& f, const double* const* dir, const double* om_r, const double* om_a, const double* mu0,
        const double* surface_direct) noexcept
      : direct(dir), omega_r(om_r), omega_a(om_a), e{} {
#pragma GCC unroll 3
    for (std::size_t r = 0; r < R; ++r) {
      const double m2 = mu0[r] * mu0[r];
      phase[0][r] = 0.375 * (2.9872983346 - m2 + 0.0381049962 * m2);
      phase[1][r] = 0.375 * (2.75 - m2 + 0.75 * m2);
      phase[2][r] = 0.375 * (2.2127016654 - m2 + 2.3618950038 * m2);
      ground[r] = f.albedo / (1.0 + f.albedo) * surface_direct[r];
    }
  }

  // E_m = (B_m - A_m D_(m-1))^-1 (Q_m + A_m E_(m-1)), kept for the way back.
  void forward(Feautrier& f, std::size_t m) noexcept {
    const std::size_t n = f.n;
    const double om_r = omega_r[m];
    const double om_a = omega_a[m];
    double q[3][R];
#pragma GCC unroll 3
    for (std::size_t r = 0; r < R; ++r) {
      const double base = 0.25 * direct[r][m];
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
        q[i][r] = f.src_scale[m * 3 + i] * (base * (om_r * phase[i][r] + om_a));
        if (m == n - 1) q[i][r] += ground[r];
        if (m > 0) q[i][r] += f.lower[m * 3 + i] * e[i][r];
      }
    }
    const double* g = &f.inv[m * 9];
    double* w = &f.work[m * 3 * R];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
      for (std::size_t r = 0; r < R; ++r) {
        e[i][r] = g[i * 3] * q[0][r] + g[i * 3 + 1] * q[1][r] + g[i * 3 + 2] * q[2][r];
        w[i * R + r] = e[i][r];
      }
    }
  }

  // u_(n-1) = E_(n-1), then u_m = D_m u_(m+1) + E_m upwards.
  void back(const Feautrier& f, double (*const* u)[3]) noexcept {
    const std::size_t n = f.n;
#pragma GCC unroll 3
    for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) u[r][n - 1][i] = e[i][r];
    }
    for (std::size_t m = n - 1; m-- > 0;) {
      const double* d = &f.up[m * 9];
      const double* w = &f.work[m * 3 * R];
      double next[3][R];
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
        for (std::size_t r = 0; r < R; ++r)
          next[i][r] = d[i * 3] * e[0][r] + d[i * 3 + 1] * e[1][r] + d[i * 3 + 2] * e[2][r] + w[i * R + r];
      }
#pragma GCC unroll 3
      for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
          e[i][r] = next[i][r];
          u[r][m][i] = next[i][r];
        }
      }
    }
  }
};

template <std::size_t R>
void solve_beams(Feautrier& f, const double* const* direct, const double* omega_r, const double* omega_a,
                 const double* mu0, const double* surface_direct, double (*const* u)[3]) noexcept {
  Beams<R> beams(f, direct, omega_r, omega_a, mu0, surface_direct);
  for (std::size_t m = 0; m < f.n; ++m) beams.forward(f, m);
  beams.back(f, u);
}

}  // namespace

void feautrier_factor(Feautrier& f, const double* tau, const double* omega_r, const double* omega_a, std::size_t n,
                      double albedo) noexcept {
  f.n = n;
  f.albedo = albedo;
  for (std::size_t m = 0; m < n; ++m) factor_point(f, m, tau, omega_r, omega_a);
}

void feautrier_factor_solve(Feautrier& f, const double* tau, const double* omega_r, const double* omega_a,
                            std::size_t n, double albedo, const double* direct, double mu0, double surface_direct,
                            double (*u)[3]) noexcept {
  f.n = n;
  f.albedo = albedo;
  const double* const beams_in[1] = {direct};
  double(*const out[1])[3] = {u};
  Beams<1> beam(f, beams_in, omega_r, omega_a, &mu0, &surface_direct);
  // The beam's elimination runs alongside the factorisation, whose recurrence
  // leaves the processor time to spare.
  for (std::size_t m = 0; m < n; ++m) {
    factor_point(f, m, tau, omega_r, omega_a);
    beam.forward(f, m);
  }
  beam.back(f, out);
}

void feautrier_solve(Feautrier& f, const double* direct, const double* omega_r, const double* omega_a, double mu0,
                     double surface_direct, double (*u)[3]) noexcept {
  const double* const beams[1] = {direct};
  double(*const out[1])[3] = {u};
  solve_beams<1>(f, beams, omega_r, omega_a, &mu0, &surface_direct, out);
}

void feautrier_solve2(Feautrier& f, const double* const direct[2], const double* omega_r, const double* omega_a,
                      const double mu0[2], const double surface_direct[2], double (*const u[2])[3]) noexcept {
  solve_beams<2>(f, direct, omega_r, omega_a, mu0, surface_direct, u);
}

}  // namespace quarvo::detail
