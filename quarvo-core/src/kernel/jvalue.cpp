// Photolysis rates: the solar beam through a spherical layered atmosphere in 77
// wavelength bins (the Schumann-Runge bins split into ODF sub-intervals),
// attenuated by O2, O3, Rayleigh scattering and aerosol, plus the diffuse field
// of a three-stream Feautrier solution over a reflecting ground.
#include "quarvo/kernel/jvalue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "kernel/jvalue_internal.hpp"
#include "numeric.hpp"
#include "quarvo/format.hpp"

namespace quarvo {
namespace {

constexpr double kCutoffDeg = 98.0;
// Entries of the temperature table a box's level may read.
constexpr std::int64_t kTempLevels = std::tuple_size_v<decltype(ModelState::temp_k)>;
// Aerosol extinction varies with wavelength as (lambda / 300 nm)^-0.11.
constexpr double kAerosolRefNm = 300.0;
constexpr double kAerosolExponent = -0.11;

constexpr std::size_t kPathStride = kRadLevels;

// Where a position of the J table takes its flux and temperature from.
struct Position {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double wt = 0.0;
  double temp = 0.0;
};

// The sun positions of one call: the call's own, or every sunlit point of the
// day's grid for the day average.
struct Passes {
  std::size_t count = 0;
  std::array<double, kSteps> mu0{};
  std::array<double, kSteps> weight{};
  const double* paths = nullptr;  // [pass][k][i], nlev rows of kPathStride each
  std::size_t pass_stride = 0;
  // Per pass and level l: the lowest level k >= L0 with a nonzero path to l.
  std::array<std::array<std::uint8_t, kRadLevels>, kSteps> first_row;
};

// Lowest row k >= l0 of each column l >= l0 with a nonzero path (nlev when none):
// the rows below it add only zeros to the column's slant sum.
void first_rows(const double* paths, std::size_t l0, std::size_t nlev, std::uint8_t* first) noexcept {
  for (std::size_t l = l0; l < nlev; ++l) {
    std::size_t k = l0;
    while (k < nlev && paths[k * kPathStride + l] == 0.0) ++k;
    first[l] = static_cast<std::uint8_t>(k);
  }
}

// Slant paths of every sun position of the day average. They do not depend on the
// wavelength, so they are computed once per call; the buffer only ever grows.
std::vector<double>& day_average_paths() {
  thread_local std::vector<double> paths;
  return paths;
}

std::size_t ground_level(const ModelState& s) { return static_cast<std::size_t>(std::max<std::int64_t>(s.LB - 1, 0)); }

// J positions of box mode: the box's radiative levels and temperature.
void box_positions(const ModelState& s, std::array<Position, kBoxes>& pos) {
  const std::size_t nlev = s.nlev;
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    const std::int64_t level = std::abs(static_cast<std::int64_t>(s.BOXDO[b]));
    if (level > kTempLevels) internal_failure("sol: box level beyond the level table");
    // A switched-off box (level 0) reads the bottom level.
    const std::size_t own_level = level == 0 ? 0 : static_cast<std::size_t>(level - 1);
    const std::size_t own = nlev == 0 ? 0 : std::min(own_level, nlev - 1);
    const std::size_t lo = s.box_jlev_lo[b];
    const std::size_t hi = s.box_jlev_hi[b];
    const double wt = s.box_jlev_wt[b];
    Position& p = pos[b];
    if (lo < nlev && hi < nlev && lo <= hi && std::isfinite(wt) && wt >= 0.0 && wt <= 1.0 && !(lo == 0 && hi == 0)) {
      p.lo = lo;
      p.hi = hi;
      p.wt = wt;
    } else {
      p.lo = own;
      p.hi = own;
      p.wt = 0.0;
    }
    p.temp = s.temp_k[own_level] + s.BOXTT[b];
  }
}

// The sun positions of this call; in the day average each gets its slant paths,
// and the state's own slant paths end as those of the last position.
void prepare_passes(ModelState& s, Passes& ps) {
  ps.count = 0;
  if (s.sunrise_grid) {
    ps.count = 1;
    ps.mu0[0] = s.sol_mu0;
    ps.weight[0] = 1.0;
    ps.paths = s.slant_paths.data.data();
    ps.pass_stride = 0;
    first_rows(ps.paths, ground_level(s), s.nlev, ps.first_row[0].data());
    return;
  }
  if (s.njtime > kSteps) internal_failure("sol: more J time points than the time grid holds");
  const std::size_t nlev = s.nlev;
  const std::size_t block = nlev * kPathStride;
  std::vector<double>& cache = day_average_paths();
  if (cache.size() < s.njtime * block) cache.resize(s.njtime * block);
  const double mu_call = s.sol_mu0;
  const double sza_call = s.sol_sza_deg;
  for (std::size_t p = 0; p < s.njtime; ++p) {
    if (s.ngrid < p + 1) internal_failure("sol: J time point beyond the time grid");
    const std::size_t mirror = s.ngrid - 1 - p;
    check_index(mirror, kSteps);
    const double mu = s.cos_sza[p];
    const double sza = std::acos(mu) * kDegPerRad;
    if (sza > kCutoffDeg) continue;
    s.sol_mu0 = mu;
    s.sol_sza_deg = sza;
    sphere(s);
    if (block > 0) std::memcpy(cache.data() + ps.count * block, s.slant_paths.data.data(), block * sizeof(double));
    first_rows(s.slant_paths.data.data(), ground_level(s), nlev, ps.first_row[ps.count].data());
    ps.mu0[ps.count] = mu;
    ps.weight[ps.count] = s.dt_frac[p] + s.dt_frac[mirror];
    ++ps.count;
  }
  s.sol_mu0 = mu_call;
  s.sol_sza_deg = sza_call;
  ps.paths = cache.data();
  ps.pass_stride = block;
}

// Rayleigh cross section (cm^2) at lambda (nm): the refractivity of standard air
// from Edlen's (1966) dispersion formula, fixed at 1e-24 below 170 nm.
double rayleigh_cross_section(double lambda) {
  if (lambda < 170.0) return 1e-24;
  const double s2 = 1000000.0 / (lambda * lambda);
  const double n1 = 1e-6 * (64.328 + 29498.1 / (146.0 - s2) + 255.4 / (41.0 - s2));
  const double x = n1 * s2;
  return 5.4e-21 * (x * x);
}

// Working arrays of one call (about 30 KB, on the stack; nothing is allocated).
struct Work {
  double sigma_o3[kRadLevels];
  double sigma_o2[kRadLevels];
  double kappa[kRadLevels];
  double om_r[kRadLevels];
  double om_a[kRadLevels];
  double column[kRadLevels];
  double flux_w[kRadLevels];
  double flux[kRadLevels];
  double direct[2][kTauPoints];
  double u[2][kTauPoints][3];
  detail::Feautrier fe;
};

// Slant column sum_k kappa_k paths[k][l] of every level l >= l0, summed in level
// order, four levels at a time so that the partial sums stay in registers. With
// every kappa finite, the rows below a column's first nonzero path add only
// zeros to a zero sum and are skipped; the result is the same to the last bit.
void slant_columns(const double* kappa, const double* paths, const std::uint8_t* first, bool skip_zeros, std::size_t l0,
                   std::size_t nlev, double* column) noexcept {
  std::size_t l = l0;
  for (; l + 4 <= nlev; l += 4) {
    std::size_t k = l0;
    if (skip_zeros) k = std::min(std::min(first[l], first[l + 1]), std::min(first[l + 2], first[l + 3]));
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    for (; k < nlev; ++k) {
      const double kap = kappa[k];
      const double* row = paths + k * kPathStride + l;
      c0 += kap * row[0];
      c1 += kap * row[1];
      c2 += kap * row[2];
      c3 += kap * row[3];
    }
    column[l] = c0;
    column[l + 1] = c1;
    column[l + 2] = c2;
    column[l + 3] = c3;
  }
  for (; l < nlev; ++l) {
    double c = 0.0;
    for (std::size_t k = skip_zeros ? first[l] : l0; k < nlev; ++k) c += kappa[k] * paths[k * kPathStride + l];
    column[l] = c;
  }
}

// Direct beam of one sun position at every optical-depth point: exp of minus the
// slant column of each sunlit level, 0 in the shadow. Returns the direct flux on
// the ground.
double direct_beam(const double* kappa, const double* paths, const std::uint8_t* first, bool skip_zeros, double mu0,
                   std::size_t l0, std::size_t nlev, double* column, double* direct) noexcept {
  slant_columns(kappa, paths, first, skip_zeros, l0, nlev, column);
  double surface = 0.0;
  direct[0] = 1.0;
  for (std::size_t l = l0; l < nlev; ++l) {
    const std::size_t m = nlev - l;
    if (paths[l * kPathStride + l] > 0.0) {
      direct[m] = std::exp(-column[l]);
      if (l == l0 && mu0 > 0.0) surface = mu0 * direct[m];
    } else {
      direct[m] = 0.0;
    }
  }
  return surface;
}

// Radiative transfer of every bin and sub-interval: fills actinic_flux and the
// J-values of NO and O2, which depend on the sub-interval.
void transfer(ModelState& s, const Passes& ps, std::size_t first, std::size_t last, std::size_t npos,
              const std::array<Position, kBoxes>& boxes, Work& w) {
  const std::size_t nlev = s.nlev;
  const std::size_t l0 = ground_level(s);
  const std::size_t npt = nlev - l0 + 1;
  const bool per_level = s.LPRTJV;
  const bool want_no = s.njval > idx(Jv::no);
  const bool want_o2 = s.njval > idx(Jv::o2);
  const std::size_t jo3 = idx(Jv::o3);
  const double t_o3[3] = {s.xs_temps(0, jo3), s.xs_temps(1, jo3), s.xs_temps(2, jo3)};

  for (std::size_t l = 0; l < nlev; ++l) w.kappa[l] = 0.0;

  for (std::size_t b = first; b <= last; ++b) {
    const std::int64_t bi = static_cast<std::int64_t>(b);
    const bool in_sr = s.sr_offset <= bi && bi < s.sr_offset + s.n_sr;
    const std::size_t sr = in_sr ? static_cast<std::size_t>(bi - s.sr_offset) : 0;
    const std::size_t n_sub = in_sr ? s.sr_odf_count[sr] : 1;
    if (n_sub > kOdf) internal_failure("sol: more ODF sub-intervals than the tables hold");
    const double lambda = s.bin_centers[b];

    for (std::size_t l = 0; l < nlev; ++l)
      w.sigma_o3[l] =
          detail::three_point(s.o3_xs(b, 0), s.o3_xs(b, 1), s.o3_xs(b, 2), t_o3[0], t_o3[1], t_o3[2], s.temp_k[l]);
    const double sigma_r = rayleigh_cross_section(lambda);
    const double aer_factor = std::pow(lambda / kAerosolRefNm, kAerosolExponent);

    for (std::size_t k = 0; k < n_sub; ++k) {
      // Extinction and scattering fractions by level.
      for (std::size_t l = 0; l < nlev; ++l) w.sigma_o2[l] = detail::o2_cross_section(s, b, sr, k, in_sr, s.temp_k[l]);
      for (std::size_t l = l0; l < nlev; ++l) {
        const double m = s.air_cm3[l];
        const double aer = s.radiative_aerosol ? std::max(s.aerosol_level[l], 0.0) * aer_factor : 0.0;
        const double ray = m * sigma_r;
        const double kap = s.o2_frac * m * w.sigma_o2[l] + s.o3_cm3[l] * w.sigma_o3[l] + ray + aer;
        w.kappa[l] = kap;
        w.om_r[l] = ray / std::max(kap, 1e-300);
        w.om_a[l] = aer / std::max(kap, 1e-300);
      }
      bool finite = true;
      for (std::size_t l = l0; l < nlev; ++l) finite = finite && std::isfinite(w.kappa[l]);
      // The ground level scatters like the level above it.
      if (l0 + 1 < nlev) {
        w.om_r[l0] = w.om_r[l0 + 1];
        w.om_a[l0] = w.om_a[l0 + 1];
      }

      // Optical-depth points from the top of the atmosphere (m = 0) to the ground.
      double* tau = s.tau_grid.data();
      tau[0] = 0.0;
      tau[1] = s.scale_height * w.kappa[nlev - 1];
      for (std::size_t m = 1; m + 1 < npt; ++m) {
        const std::size_t l = nlev - 1 - m;
        tau[m + 1] = tau[m] + (s.z_cm[l + 1] - s.z_cm[l]) * (w.kappa[l] + w.kappa[l + 1]) / 2.0;
      }
      for (std::size_t m = 1; m < npt; ++m) {
        s.omega_rayleigh[m] = std::max(w.om_r[nlev - m], 0.0);
        s.omega_aerosol[m] = std::max(w.om_a[nlev - m], 0.0);
      }
      s.omega_rayleigh[0] = s.omega_rayleigh[1];
      s.omega_aerosol[0] = s.omega_aerosol[1];
      s.n_tau = npt;
      const double* om_r = s.omega_rayleigh.data();
      const double* om_a = s.omega_aerosol.data();

      // Relative flux of pass p from its direct beam and diffuse field, added to W.
      for (std::size_t l = 0; l < nlev; ++l) w.flux_w[l] = 0.0;
      auto add_pass = [&](std::size_t p, double surface, const double* direct, const double(*u)[3]) {
        s.surface_direct = surface;
        for (std::size_t m = 0; m < npt; ++m)
          s.rel_flux[m] = direct[m] + detail::kStreamW4[0] * u[m][0] + detail::kStreamW4[1] * u[m][1] +
                          detail::kStreamW4[2] * u[m][2];
        const double weight = ps.weight[p];
        for (std::size_t l = l0; l < nlev; ++l) w.flux_w[l] += s.rel_flux[nlev - l] * weight;
      };
      if (ps.count == 1) {
        const double surface =
            direct_beam(w.kappa, ps.paths, ps.first_row[0].data(), finite, ps.mu0[0], l0, nlev, w.column, w.direct[0]);
        detail::feautrier_factor_solve(w.fe, tau, om_r, om_a, npt, s.sol_albedo, w.direct[0], ps.mu0[0], surface,
                                       w.u[0]);
        add_pass(0, surface, w.direct[0], w.u[0]);
      } else {
        // Several sun positions share the factorisation; their diffuse fields are
        // solved two at a time and added up in pass order.
        detail::feautrier_factor(w.fe, tau, om_r, om_a, npt, s.sol_albedo);
        for (std::size_t p = 0; p < ps.count; p += 2) {
          const std::size_t nb = std::min<std::size_t>(2, ps.count - p);
          double surface[2];
          for (std::size_t r = 0; r < nb; ++r)
            surface[r] = direct_beam(w.kappa, ps.paths + (p + r) * ps.pass_stride, ps.first_row[p + r].data(), finite,
                                     ps.mu0[p + r], l0, nlev, w.column, w.direct[r]);
          if (nb == 2) {
            const double* const beams[2] = {w.direct[0], w.direct[1]};
            double(*const out[2])[3] = {w.u[0], w.u[1]};
            detail::feautrier_solve2(w.fe, beams, om_r, om_a, &ps.mu0[p], surface, out);
          } else {
            detail::feautrier_solve(w.fe, w.direct[0], om_r, om_a, ps.mu0[p], surface[0], w.u[0]);
          }
          for (std::size_t r = 0; r < nb; ++r) add_pass(p + r, surface[r], w.direct[r], w.u[r]);
        }
      }

      // Flux of the sub-interval, and the J-values that need it.
      const double frac = in_sr ? s.odf_flux_frac(k, sr) : 1.0;
      const double sflux = s.solar_flux[b];
      const double ffac = s.flux_factor;
      const bool no_band = in_sr && s.no_band_strength[sr] > 0.0;
      const double no_xs = no_band ? s.no_odf_xs(k, sr) : 0.0;
      double* af = s.actinic_flux.row(b);
      for (std::size_t l = l0; l < nlev; ++l) {
        w.flux[l] = w.flux_w[l] * sflux * ffac * frac;
        af[l] += w.flux[l];
      }
      if (per_level) {
        for (std::size_t l = l0; l < nlev; ++l) {
          if (want_o2) s.jval[idx(Jv::o2)][l] += w.sigma_o2[l] * w.flux[l];
          if (no_band && want_no) s.jval[idx(Jv::no)][l] += w.flux[l] * no_xs;
        }
      } else {
        for (std::size_t pb = 0; pb < npos; ++pb) {
          const Position& p = boxes[pb];
          const double wl = w.flux_w[p.lo];
          const double f = (wl + p.wt * (w.flux_w[p.hi] - wl)) * sflux * ffac * frac;
          if (want_o2) s.jval[idx(Jv::o2)][pb] += detail::o2_cross_section(s, b, sr, k, in_sr, p.temp) * f;
          if (no_band && want_no) s.jval[idx(Jv::no)][pb] += f * no_xs;
        }
      }
    }
  }
}

// J-values that need only the bin's actinic flux: O3, O(1D) from O3 and the
// cross-section species.
void bin_sums(ModelState& s, std::size_t first, std::size_t last, std::size_t npos,
              const std::array<Position, kBoxes>& boxes) {
  const std::size_t nj = s.njval;
  const std::size_t jo3 = idx(Jv::o3);
  const double t_o3[3] = {s.xs_temps(0, jo3), s.xs_temps(1, jo3), s.xs_temps(2, jo3)};
  const std::size_t jo1d = idx(Jv::o3_o1d);
  const double t_o1d[3] = {s.xs_temps(0, jo1d), s.xs_temps(1, jo1d), s.xs_temps(2, jo1d)};
  double frac[kJValues];
  double acc[kJValues];
  for (std::size_t pos = 0; pos < npos; ++pos) {
    Position p;
    if (s.LPRTJV) {
      p.lo = p.hi = pos;
      p.temp = s.temp_k[pos];
    } else {
      p = boxes[pos];
    }
    for (std::size_t j = kFirstTableJ; j < nj; ++j)
      frac[j] = detail::two_point_fraction(s.xs_temps(0, j), s.xs_temps(1, j), p.temp);
    for (std::size_t j = 0; j < nj; ++j) acc[j] = 0.0;
    if (first <= last) {
      for (std::size_t b = first; b <= last; ++b) {
        const double* af = s.actinic_flux.row(b);
        const double fl = af[p.lo];
        const double fb = s.LPRTJV ? fl : fl + p.wt * (af[p.hi] - fl);
        const double sig =
            detail::three_point(s.o3_xs(b, 0), s.o3_xs(b, 1), s.o3_xs(b, 2), t_o3[0], t_o3[1], t_o3[2], p.temp);
        const double phi = detail::three_point(s.o1d_yield(b, 0), s.o1d_yield(b, 1), s.o1d_yield(b, 2), t_o1d[0],
                                               t_o1d[1], t_o1d[2], p.temp);
        acc[idx(Jv::o3)] += fb * sig;
        acc[idx(Jv::o3_o1d)] += fb * sig * phi;
        // Cross-section species, in fixed-size blocks the compiler can vectorise.
        const double* x0 = &s.jvalue_xs(b, 0, 0);
        const double* x1 = &s.jvalue_xs(b, 1, 0);
        double* a = acc + kFirstTableJ;
        const double* x = frac + kFirstTableJ;
        const std::size_t nx = nj > kFirstTableJ ? nj - kFirstTableJ : 0;
        std::size_t i = 0;
        for (; i + 8 <= nx; i += 8)
          for (std::size_t q = i; q < i + 8; ++q) a[q] += fb * (x0[q] + (x1[q] - x0[q]) * x[q]);
        for (; i < nx; ++i) a[i] += fb * (x0[i] + (x1[i] - x0[i]) * x[i]);
      }
    }
    for (std::size_t j = idx(Jv::o3); j < nj; ++j) s.jval[j][pos] += acc[j];
  }
}

}  // namespace

// The bounds of the atmosphere the transfer resolves, measured with the
// built-in decks at the equator, the sun overhead, at 78° and 3° below the
// horizon:
// - The scale height of the air above the top level: at the top of the 223
//   fort13.x atmospheres (80 km) it is 5.3 to 7.0 km; the hottest air a
//   temperature may give (400 K) has 11.7 km. Above 100 km the photolysis
//   rates of the upper levels fall away (J(O3) at level 30 is 0.4 to 1.7 %
//   low at 100 km, 44 to 50 % at 1e4 km), and at 1e300 cm they are not finite.
// - Layer thickness: a level inserted d above another of the standard
//   atmosphere changes the J-values by the layer split (some 1e-3 times d in
//   km) and by rounding, which grows as 1/d and is worst near the top (78-80
//   km): at most 2e-5 at d = 1e-5 km (1 cm), 1.5e-4 at 1e-6 km, 1.3e-3 at 1e-7
//   km, 1.3e-2 at 1e-8 km, with 2-km or 10-km layers alike; at 1e-12 km some
//   J-values are negative, and at 1e-14 km not finite. The thinnest layer of
//   the fort13.x atmospheres is 1.6 km.
std::optional<std::string> unresolved_atmosphere(const ModelState& s) {
  const double h = s.scale_height;
  if (!(h >= kMinScaleHeightCm && h <= kMaxScaleHeightCm))
    return fmt(
        "the scale height of the air above the top level (fort01.x N2/O2/CO2H value 4) is {} cm, outside "
        "the {} to {:e} cm the radiative transfer resolves",
        format_short(h), kMinScaleHeightCm, kMaxScaleHeightCm);
  const std::size_t nlev = std::min(s.nlev, kRadLevels);
  for (std::size_t l = 1; l < nlev; ++l) {
    const double dz = s.z_cm[l] - s.z_cm[l - 1];
    if (dz >= kMinLayerThicknessCm && dz <= s.earth_radius) continue;
    return fmt("levels {} and {} of the atmosphere, at {} and {} km, are {} km apart: {}", l, l + 1,
               format_short(s.z_cm[l - 1] * 1e-5), format_short(s.z_cm[l] * 1e-5), format_short(dz * 1e-5),
               dz > s.earth_radius
                   ? fmt("a layer thicker than the Earth's radius ({} km) is beyond the spherical geometry of the "
                         "radiative transfer",
                         format_fixed(s.earth_radius * 1e-5, 0))
                   : fmt("a layer thinner than {:e} km is not resolved by the radiative transfer",
                         kMinLayerThicknessCm * 1e-5));
  }
  return std::nullopt;
}

void sol(ModelState& s, double gmu) {
  const std::size_t nlev = s.nlev;
  if (nlev > kRadLevels) internal_failure("sol: more radiative levels than the J table holds");
  if (ground_level(s) >= kRadLevels) internal_failure("sol: ground level beyond the radiative levels");
  if (s.NBOX > kBoxes) internal_failure("sol: more boxes than the box tables hold");
  if (s.njval > kJValues) internal_failure("sol: more J-values than the J table holds");
  if (s.n_sr > static_cast<std::int64_t>(kSrBins)) internal_failure("sol: more SR bins than the tables hold");
  const std::size_t npos = s.LPRTJV ? nlev : s.NBOX;
  const std::size_t nj = s.njval;

  s.gmu = gmu;
  s.sol_albedo = std::min(std::max(s.albedo, 0.0), 1.0);
  s.sol_mu0 = gmu;
  s.sol_sza_deg = std::acos(gmu) * kDegPerRad;

  for (std::size_t j = 0; j < nj; ++j)
    for (std::size_t pos = 0; pos < npos; ++pos) s.jval[j][pos] = 0.0;
  if (s.mu_night > s.sol_mu0) return;

  const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(s.first_bin, 1)) - 1;
  const std::size_t last = static_cast<std::size_t>(std::max<std::int64_t>(s.last_bin, 1)) - 1;
  check_index(last, kBins);
  for (std::size_t b = 0; b <= last; ++b) {
    double* af = s.actinic_flux.row(b);
    for (std::size_t l = 0; l < nlev; ++l) af[l] = 0.0;
  }

  std::array<Position, kBoxes> boxes{};
  if (!s.LPRTJV) box_positions(s, boxes);

  if (!(s.sol_sza_deg > kCutoffDeg)) {
    sphere(s);
    if (first <= last && ground_level(s) < nlev) {
      Passes ps;
      prepare_passes(s, ps);
      if (ps.count > 0) {
        Work work;
        transfer(s, ps, first, last, npos, boxes, work);
      }
    }
  }
  if (nlev > 0) bin_sums(s, first, last, npos, boxes);
}

}  // namespace quarvo
