/*
 * Sets a CTM box's starting chemistry from its N2O, NOy and O3 mixing ratios, the three that
 * set_ctm_box_mixing_ratios writes. Fits on N2O in ppbv give CH4, H2O, Cly, CH3Cl and Bry
 * (tropical or extratropical). Fixed fractions then split NOy, Cly, Bry, Ox and, when enabled,
 * iodine into species densities, and HOx is seeded from air. ctinit copies the resulting vector
 * into every time step of the box's series and into the first history column. Negative Cly or Bry
 * remainders are reported to a diagnostic stream and floored at zero.
 */
#include "quarvo/runs/ctm_tracers.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "quarvo/format.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/names.hpp"

// The fits below are evaluated term by term in a fixed order (no fused
// multiply-add): the runs must reproduce the same bits everywhere.

namespace quarvo {

namespace {

// A cubic c3 x^3 + c2 x^2 + c1 x + c0, summed from the linear term up.
double cubic(double x, double c0, double c1, double c2, double c3) {
  const double x2 = x * x;
  return c3 * x2 * x + (c2 * x2 + (c1 * x + c0));
}

// A cubic of the Cly and CH3Cl fits: ((c1 x + c0) + c2 x x) + c3 x x x.
double falling_cubic(double x, double c0, double c1, double c2, double c3) {
  return ((c1 * x + c0) + c2 * x * x) + c3 * x * x * x;
}

// CH4 (ppmv before the scale factor) from N2O (ppbv), by range.
double ch4_polynomial(double x) {
  // An x of 300 falls in the last linear range: 0.34841 + 0.0042638 * 300 = 1.62755. A negative x
  // uses the 45 to 100 cubic.
  if (0.0 <= x && x < 45.0) return cubic(x, 0.2337, 0.028568, -0.00064358, 6.0186e-6);
  if (x < 0.0 || (45.0 <= x && x < 100.0)) return cubic(x, 0.50499, 0.006969, -3.0114e-5, 7.2321e-8);
  if (100.0 <= x && x <= 205.0) {
    const double x2 = x * x;
    return -5.6738e-6 * x2 + (0.0040635 * x + 0.62567);
  }
  if (205.0 < x && x < 280.0) return 0.3272 + 0.0043564 * x;
  if (280.0 <= x && x <= 320.0) return 0.34841 + 0.0042638 * x;
  return 0.0;  // above 320 ppbv, or not a number
}

// Bry (pptv, before the growth correction) from the intermediate tracer f.
double bry_of_tracer(double f) {
  const double f2 = f * f;
  const double b =
      ((-0.0005305 * f2 + (0.0033 * f + 16.02)) + 2.55e-6 * f2 * f - 5.37e-9 * f2 * f2) * 1.2860744337702268;
  return std::fmax(b, 0.0);
}

// At y = 130 this gives about 17.52, the value the linear branch below 130 reaches, so the fits
// join there.
double tracer_cubic(double y) { return ((-4.5591 * y + 252.92) + 0.025644 * y * y) - 3.4639e-5 * y * y * y; }

// The growth factor of bromine for young air (y below 130 ppbv).
double growth_factor(double y) {
  static constexpr std::array<double, 8> age = {6.65, 6.1, 5.7, 5.5, 5.3, 5.1, 4.9, 4.65};
  // A y of exactly 0 (within 1e-15) and a negative y each map to a fixed factor.
  if (y <= 0.0) return std::fabs(y) < 1e-15 ? 1.0562178458605815 : 1.9215088462475038e-13;
  // Interpolates an age between neighbouring entries 20 ppbv apart: y = 30 gives seg 1, t = 0.5
  // and an age of 5.9. Callers pass y below 130, so seg stays at most 6 and seg + 1 stays in
  // range.
  const auto seg = static_cast<std::size_t>(std::min(std::floor(y / 20.0), 6.0));
  const double t = (y - 20.0 * static_cast<double>(seg)) / 20.0;
  return std::pow(1.0296, (age[seg + 1] - age[seg]) * t + age[seg] - 4.775);
}

// Rescales N2O by a fixed ratio before the Bry fits; for example, 319.02 becomes 310.37.
double scaled_n2o(double n2o_ppbv) { return n2o_ppbv * 310.37 / 319.02; }

void set_den(ModelState& s, std::size_t box, Sp sp, double v) { den_set(s, box, idx(sp), v); }
double get_den(const ModelState& s, std::size_t box, Sp sp) { return den_get(s, box, idx(sp)); }
double& fam(ModelState& s, Ll f, std::size_t box) { return s.fff[idx(f)][box]; }

// Long-lived species other than ozone, NOy and N2O.
void init_long_lived(ModelState& s, std::size_t box, double x, std::int32_t latitude_deg) {
  for (Ll f : {Ll::cf2cl2, Ll::cfcl3, Ll::ccl4, Ll::ch3ccl3}) fam(s, f, box) = 1e-10;
  fam(s, Ll::ch3br, box) = 1e-11;
  fam(s, Ll::h2, box) = 5e-7;
  // The polynomial's ppmv, scaled, becomes a mole fraction. H2O is 7e-6 minus twice that CH4,
  // floored at 0, so a CH4 of 1.6e-6 gives 3.8e-6.
  const double ch4 = ch4_polynomial(x) * 1.0340561224489797 * 1e-6;
  fam(s, Ll::ch4, box) = ch4;
  fam(s, Ll::h2o, box) = std::fmax(7e-6 - 2.0 * ch4, 0.0);
  fam(s, Ll::co, box) = 3e-8;
  // Integer latitudes from -30 to 30 take the tropical Bry fit.
  const bool tropics = std::llabs(latitude_deg) < 31;
  const double bry = tropics ? bry_vs_n2o_tropics03(x) : bry_vs_n2o_2003(x);
  fam(s, Ll::brx, box) = std::fmax(bry * 1e-12 + 2e-12, 5e-13);
  // The Cly and CH3Cl fits hold only for N2O of 0 to 320 ppbv; outside that range both are 0, and
  // Cly has a floor of 0.005 ppbv.
  const bool in_range = 0.0 <= x && x <= 320.0;
  fam(s, Ll::clx, box) =
      in_range ? std::fmax(falling_cubic(x, 3.53876, -0.00267709, -1.91693e-5, -2.40584e-8), 0.005) * 1e-9 : 0.0;
  if (s.ctm_use_bry == 1) {
    // With ctm_use_bry set, a positive record Bry at the box's level replaces the fit.
    const auto l = static_cast<std::size_t>(std::max(std::abs(s.BOXDO.at(box)) - 1, 0));
    if (s.ctm_bry_level.at(l) > 1e-30) fam(s, Ll::brx, box) = s.ctm_bry_level[l];
  }
  fam(s, Ll::ch3cl, box) = in_range ? falling_cubic(x, 0.57898, -0.00058507, -7.219e-7, -9.2002e-9) * 1e-9 : 0.0;
}

void report_negative(std::ostream& diag, const char* family, std::size_t box, std::int32_t lat, std::int32_t month,
                     double value) {
  diag << fmt("  CTINIT: negative {} at box/lat/mon={}/{}/{}  xxx{}={}\n", family, box, lat, month,
              family[0] == 'C' ? "cly" : "bry", value);
}

// The implicit species by the fixed partitions of their families.
void init_densities(ModelState& s, std::size_t box, double m, std::int32_t lat, std::int32_t month,
                    std::ostream& diag) {
  // The NOy fractions sum to 0.999. ClONO2 and BrONO2, set here, are taken off the family totals
  // below before those are split.
  const double n = fam(s, Ll::noy, box) * m;
  set_den(s, box, Sp::hno3, 0.97 * n);
  set_den(s, box, Sp::no, 0.01 * n);
  set_den(s, box, Sp::no2, 0.01 * n);
  for (Sp sp : {Sp::no3, Sp::n2o5, Sp::hno2}) set_den(s, box, sp, 0.001 * n);
  set_den(s, box, Sp::hno4, 0.005 * n);
  set_den(s, box, Sp::clono2, 0.00099 * n);
  set_den(s, box, Sp::brono2, 1e-5 * n);

  const double c = fam(s, Ll::clx, box) * m - get_den(s, box, Sp::clono2) - get_den(s, box, Sp::brono2);
  if (c < 0.0) report_negative(diag, "Cly", box, lat, month, c);
  const double cp = std::fmax(c, 0.0);
  // The fractions of the Cly remainder sum to 1, as do those of Bry and iodine below.
  set_den(s, box, Sp::hcl, 0.95 * cp);
  set_den(s, box, Sp::cl, 0.002 * cp);
  set_den(s, box, Sp::cl2, 0.001 * cp);
  set_den(s, box, Sp::clo, 0.025 * cp);
  set_den(s, box, Sp::hocl, 0.02 * cp);
  set_den(s, box, Sp::cl2o2, 0.001 * cp);
  set_den(s, box, Sp::oclo, 0.0009 * cp);
  set_den(s, box, Sp::brcl, 0.0001 * cp);

  const double r = fam(s, Ll::brx, box) * m - get_den(s, box, Sp::brcl) - get_den(s, box, Sp::brono2);
  if (r < 0.0) report_negative(diag, "Bry", box, lat, month, r);
  const double rp = std::fmax(r, 0.0);
  set_den(s, box, Sp::bro, 0.8 * rp);
  set_den(s, box, Sp::br, 0.05 * rp);
  set_den(s, box, Sp::hbr, 0.1 * rp);
  set_den(s, box, Sp::hobr, 0.05 * rp);

  if (s.iodine) {
    const double iy = std::fmax(fam(s, Ll::iodx, box) * m, 0.0);
    set_den(s, box, Sp::i, 0.2 * iy);
    set_den(s, box, Sp::io, 0.5 * iy);
    set_den(s, box, Sp::hoi, 0.15 * iy);
    set_den(s, box, Sp::iono2, 0.1 * iy);
    set_den(s, box, Sp::hi, 0.05 * iy);
    for (Sp sp : {Sp::oio, Sp::i2, Sp::i2o2, Sp::i2o3, Sp::i2o4}) set_den(s, box, sp, 1e-30 * m);
  }

  // HOx seeds scale with air: H gets 1e-18 m, and each of the other six gets 1e-14 m.
  const double h = 1e-12 * m;
  set_den(s, box, Sp::h, 1e-6 * h);
  for (Sp sp : {Sp::oh, Sp::ho2, Sp::h2o2, Sp::h2co, Sp::ch3o2, Sp::ch3o2h}) set_den(s, box, sp, 0.01 * h);

  const double o3 = m * fam(s, Ll::o3, box);
  set_den(s, box, Sp::o3, o3);
  set_den(s, box, Sp::o, 1e-4 * o3);
}

}  // namespace

double bry_vs_n2o_2003(double n2o_ppbv) {
  const double y = scaled_n2o(n2o_ppbv);
  double f;
  if (130.0 <= y && y <= 310.0) f = tracer_cubic(y);
  else if (y > 310.0) f = 272.09;
  else f = y / 130.0 * 17.52;
  double b = bry_of_tracer(f);
  if (y < 130.0) b /= growth_factor(y);
  return std::fmax(b, 0.6);
}

double bry_vs_n2o_tropics03(double n2o_ppbv) {
  const double y = scaled_n2o(n2o_ppbv);
  double f;
  if (y >= 225.0) f = 0.0033736 * y * y + (-0.33539 * y + 39.92);
  else if (130.0 <= y) f = tracer_cubic(y);
  else f = y / 130.0 * 17.52;
  const double b = bry_of_tracer(f);
  return y < 130.0 ? b / growth_factor(y) : b;
}

void ctinit(ModelState& s, std::size_t box, std::int32_t latitude_deg, std::int32_t month, double air_cm3,
            std::ostream& diag) {
  check_index(box, kBoxes);
  const double x = fam(s, Ll::n2o, box) * 1e9;
  init_long_lived(s, box, x, latitude_deg);
  init_densities(s, box, air_cm3, latitude_deg, month, diag);

  NewtonVector v{};
  rplace(s, v, box);
  const std::size_t nrad = std::min(s.nrad, kSpecies);
  const std::size_t nstep = std::min(s.nstep, kSteps);
  // The counts are capped at the array sizes; every step of the box's series and column 0 of the
  // history get the same starting vector.
  for (std::size_t r = 0; r < nrad; ++r) {
    for (std::size_t t = 0; t < nstep; ++t) s.timeseries(r, t, box) = v[r];
    s.history(r, 0) = v[r];
  }
  stamp_series_grid(s, box);
}

void ctinit(ModelState& s, std::size_t box, std::int32_t latitude_deg, std::int32_t month, double air_cm3) {
  // Without a given stream, negative-family reports go to std::cerr.
  ctinit(s, box, latitude_deg, month, air_cm3, std::cerr);
}

}  // namespace quarvo
