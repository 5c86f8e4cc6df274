// Moves between a box's densities and a Newton vector, and the rescaling of
// the NOy, Cly, Bry and Iy families to their long-lived totals.

#include <cmath>

#include "quarvo/format.hpp"
#include "quarvo/kernel/solver.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

// 0-based rows of fff.
constexpr std::size_t kO3Row = idx(Ll::o3), kNoyRow = idx(Ll::noy), kClxRow = idx(Ll::clx), kBrxRow = idx(Ll::brx),
                      kIodxRow = idx(Ll::iodx);

constexpr double kNegligible = kFamilyNegligible;
// Steps tried while bracketing the root of the NOy cubic, and root iterations after.
constexpr int kMaxBracketSteps = 19;
constexpr int kMaxRootIterations = 40;

struct Member {
  Sp species;
  double weight;  // atoms of the family's element per molecule
};
constexpr Member kIodineMembers[] = {{Sp::i, 1},   {Sp::io, 1}, {Sp::hoi, 1},  {Sp::iono2, 1}, {Sp::hi, 1},
                                     {Sp::oio, 1}, {Sp::i2, 2}, {Sp::i2o2, 2}, {Sp::i2o3, 2},  {Sp::i2o4, 2}};
// The NOy members rescaled by the NOy factor alone; ClONO2 and BrONO2, shared
// with Cly and Bry, are scaled separately.
constexpr Member kNoyOwnMembers[] = {{Sp::no, 1},   {Sp::no2, 1},  {Sp::no3, 1}, {Sp::n2o5, 2},
                                     {Sp::hno3, 1}, {Sp::hno2, 1}, {Sp::hno4, 1}};
constexpr Member kClyOwnMembers[] = {{Sp::hcl, 1},  {Sp::cl, 1},  {Sp::clo, 1},  {Sp::hocl, 1},
                                     {Sp::oclo, 1}, {Sp::cl2, 2}, {Sp::cl2o2, 2}};
constexpr Member kBryOwnMembers[] = {{Sp::bro, 1}, {Sp::br, 1}, {Sp::hbr, 1}, {Sp::hobr, 1}};
// Every species whose slot the NOy/Cly/Bry rescaling needs.
constexpr Sp kRequiredSlots[] = {Sp::brcl,  Sp::no,     Sp::no2, Sp::no3, Sp::n2o5, Sp::hno3, Sp::hno2,
                                 Sp::hno4,  Sp::hcl,    Sp::cl,  Sp::clo, Sp::hocl, Sp::oclo, Sp::cl2,
                                 Sp::cl2o2, Sp::clono2, Sp::bro, Sp::br,  Sp::hbr,  Sp::hobr, Sp::brono2};

bool slot_in(std::uint64_t slot, std::size_t limit) { return slot >= 1 && slot <= limit; }

std::size_t species_in_use(const ModelState& s) { return s.iodine ? kSpecies : kBaseSpecies; }

double& entry(NewtonVector& x, const ModelState& s, Sp k) { return x[s.species_slot[idx(k)] - 1]; }
double entry(const NewtonVector& x, const ModelState& s, Sp k) { return x[s.species_slot[idx(k)] - 1]; }

template <std::size_t N>
double weighted_sum(const NewtonVector& x, const ModelState& s, const Member (&members)[N]) {
  double sum = 0.0;
  for (const Member& m : members) sum += m.weight * entry(x, s, m.species);
  return sum;
}

template <std::size_t N>
void scale(NewtonVector& x, const ModelState& s, const Member (&members)[N], double factor) {
  for (const Member& m : members) entry(x, s, m.species) *= factor;
}

// The weighted sum of the Iy members inside the Newton system.
double iodine_sum(const NewtonVector& x, const ModelState& s) {
  double sum = 0.0;
  for (const Member& m : kIodineMembers)
    if (slot_in(s.species_slot[idx(m.species)], s.nsp)) sum += m.weight * entry(x, s, m.species);
  return sum;
}

void rescale_iodine(NewtonVector& x, const ModelState& s, double iy) {
  const double sum = iodine_sum(x, s);
  for (const Member& m : kIodineMembers) {
    if (!slot_in(s.species_slot[idx(m.species)], s.nsp)) continue;
    if (iy <= 0.0) entry(x, s, m.species) = 0.0;
    else if (sum > kNegligible) entry(x, s, m.species) *= iy / sum;
  }
}

// The NOy, Cly and Bry rescaling needs the NOy members and the two shared
// members above the negligible density: it divides by them.
bool rescalable(double noy_own_sum, double clono2, double brono2) {
  return !(noy_own_sum < kNegligible || clono2 < kNegligible || brono2 < kNegligible);
}

// The cubic in the NOy factor y: f(y) = y^3 + a2 y^2 + a1 y + a0.
struct Cubic {
  double a2, a1, a0;
  double operator()(double y) const { return ((a2 + y) * y + a1) * y + a0; }
};

// The positive root of the cubic, or NaN when no bracket is found.
double noy_factor(const Cubic& f) {
  const double a2 = f.a2, a1 = f.a1;
  // Reference points near the local extremes (or the inflection point).
  double u, l, f_ref, y0;
  const double d = a2 * a2 - 3.0 * a1;
  if (d > 0.0) {
    double y1, y2;
    if (a2 == 0.0) {
      // Stationary points of y^3 + a1 y directly: the general form divides by a2^2.
      y1 = std::sqrt(-a1 / 3.0);
      y2 = -y1;
    } else {
      const double t = -1.5 * a1 / (a2 * a2);
      const double sq = t > 1e-6 ? std::sqrt(1.0 + 2.0 * t) - 1.0 : t;
      y1 = (a2 / 3.0) * sq;
      y2 = (a2 / 3.0) * (-2.0 - sq);
    }
    u = a2 < 0.0 ? y2 : y1;
    l = a2 < 0.0 ? y1 : y2;
    f_ref = f(u);
    y0 = f_ref > 0.0 ? l - 1.0 : u + 1.0;
  } else {
    u = l = -a2 / 3.0;
    f_ref = f(-a2 / 3.0);
    y0 = 1.0 - a2 / 3.0;
  }

  // Bracket the root with points at growing or shrinking distances from r.
  double f_prev = f(y0);
  double lo = f_prev <= 0.0 ? y0 : 0.0;
  double hi = f_prev > 0.0 ? y0 : 0.0;
  const double r = f_ref <= 0.0 ? u : l;
  double y = y0;
  bool bracketed = false;
  for (int k = 0; k < kMaxBracketSteps && !bracketed; ++k) {
    const bool prev_positive = f_prev > 0.0;
    const double factor = (f_ref <= 0.0) == prev_positive ? 0.1 : 10.0;
    y = r + (y - r) * factor;
    const double fy = f(y);
    if (fy <= 0.0) lo = y;
    else hi = y;
    bracketed = (fy > 0.0) != prev_positive;
    f_prev = fy;
  }
  if (!bracketed) return std::nan("");

  // Third-order (Chebyshev) iteration from the end where f > 0, kept in the bracket.
  y = hi;
  for (int it = 0; it < kMaxRootIterations; ++it) {
    const double fy = f(y);
    const double scale_sum = std::fabs(y * y * y) + std::fabs(a2 * y * y) + std::fabs(a1 * y) + std::fabs(f.a0);
    if (std::fabs(fy) < 1e-12 * scale_sum) break;
    const double fp = y * (3.0 * y + 2.0 * a2) + a1;
    const double fpp = 6.0 * y + 2.0 * a2;
    const double newton = fy / fp;
    const double delta = -newton * (1.0 + 0.5 * newton * fpp / fp);
    if (std::fabs(delta) < 1e-12 * std::fabs(y)) break;
    y = min_ignoring_nan(hi, max_ignoring_nan(lo, y + delta));
  }
  return y;
}

// The members' sums of a vector (cm^-3): the NOy, Cly and Bry own members
// (weighted) and the two nitrates they share.
struct FamilySums {
  double noy_own, cly_own, bry_own, clono2, brono2;
};

// The NOy factor from the NOy balance itself, with the Cly and Bry factors
// eliminated:
//   g(y) = y n + y c Cly' / (C + y c) + y b Bry' / (B + y b) - NOy = 0,
// n, C, B the own members' sums and c, b ClONO2 and BrONO2. g rises and bends
// down in y, so Newton's method from 0 climbs to the root without passing it.
// It serves where the cubic cannot be bracketed: its coefficients grow as
// 1 / (c b), beyond reach when the nitrates are a few molecules per cm^3 or
// less, as near the top of the model. NaN when it finds no root.
double noy_factor_by_balance(const FamilySums& m, double cly_free, double bry_free, double noy) {
  if (!(m.cly_own > 0.0 && m.bry_own > 0.0 && noy > 0.0)) return std::nan("");
  double y = 0.0;
  for (int it = 0; it < kMaxRootIterations; ++it) {
    const double dc = m.cly_own + y * m.clono2, db = m.bry_own + y * m.brono2;
    const double g = y * m.noy_own + y * m.clono2 * cly_free / dc + y * m.brono2 * bry_free / db - noy;
    const double dg =
        m.noy_own + m.clono2 * cly_free * m.cly_own / (dc * dc) + m.brono2 * bry_free * m.bry_own / (db * db);
    const double next = y - g / dg;
    if (!std::isfinite(next)) return std::nan("");
    if (!(next > y * (1.0 + 1e-15))) return next;
    y = next;
  }
  return y;
}

// Without bromine chemistry the bromine species take part in no reaction, so
// nothing would restore their partition: one factor holds Bry and keeps it,
// and BrONO2 then enters the NOy balance as it stands. NOy and Cly, which
// share ClONO2, are held by the balance above without its Bry term. Returns
// false, changing nothing, when that partition leaves NOy no room: BrONO2
// alone at or above the NOy total.
bool hold_without_bromine(NewtonVector& x, const ModelState& s, const FamilySums& m, double cly_free, double bry_free,
                          double noy) {
  const double f_br = bry_free / (m.bry_own + m.brono2);
  const double brono2 = m.brono2 * f_br;
  // The balance without its Bry term: BrONO2 0 (its sum B a placeholder).
  const double y = noy_factor_by_balance({m.noy_own, m.cly_own, 1.0, m.clono2, 0.0}, cly_free, 0.0, noy - brono2);
  if (!(f_br >= kNegligible)) return true;
  if (!(y >= kNegligible)) return !(brono2 >= noy);
  scale(x, s, kBryOwnMembers, f_br);
  entry(x, s, Sp::brono2) = brono2;
  scale(x, s, kNoyOwnMembers, y);
  const double f_cl = cly_free / (m.cly_own + m.clono2 * y);
  scale(x, s, kClyOwnMembers, f_cl);
  entry(x, s, Sp::clono2) *= y * f_cl;
  return true;
}

}  // namespace

void rplace(const ModelState& s, NewtonVector& x, std::size_t box) {
  check_index(box, kBoxes);
  x.fill(kTinyDensity);
  const std::size_t count = species_in_use(s);
  for (std::size_t k = 0; k < count; ++k)
    if (slot_in(s.species_slot[k], kSpecies)) x[s.species_slot[k] - 1] = s.den[k][box];
}

void splace(ModelState& s, const NewtonVector& x, std::size_t box) {
  check_index(box, kBoxes);
  const std::size_t count = species_in_use(s);
  for (std::size_t k = 0; k < count; ++k)
    s.den[k][box] = slot_in(s.species_slot[k], kSpecies) ? x[s.species_slot[k] - 1] : 0.0;
}

void fixrat(NewtonVector& x, const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  check_index(s.alt, kLevels);
  const double m = s.air_cm3[s.alt];
  if (s.iodine) rescale_iodine(x, s, s.fff[kIodxRow][box] * m);

  for (Sp k : kRequiredSlots)
    if (!slot_in(s.species_slot[idx(k)], kSpecies))
      internal_failure(fmt("fixrat: species {} has no Newton slot", IMPLICIT_SPECIES_NAMES[idx(k)]));

  const double noy = s.fff[kNoyRow][box] * m;
  const double cly = s.fff[kClxRow][box] * m;
  const double bry = s.fff[kBrxRow][box] * m;
  double& brcl = entry(x, s, Sp::brcl);
  brcl = min_ignoring_nan(min_ignoring_nan(brcl, cly / 2.0), bry / 2.0);

  const double n_sum = weighted_sum(x, s, kNoyOwnMembers);
  const double c_sum = weighted_sum(x, s, kClyOwnMembers);
  const double b_sum = weighted_sum(x, s, kBryOwnMembers);
  const double clono2 = entry(x, s, Sp::clono2);
  const double brono2 = entry(x, s, Sp::brono2);
  if (!rescalable(n_sum, clono2, brono2)) return;

  const double cly_free = cly - brcl;
  const double bry_free = bry - brcl;
  // Where the Bry partition puts more BrONO2 than the NOy total, the coupled
  // balance below moves it to the other Bry members, as with bromine on: its
  // partition is then one that the NOy total can hold, and kept from there.
  if (!s.bromine && hold_without_bromine(x, s, {n_sum, c_sum, b_sum, clono2, brono2}, cly_free, bry_free, noy)) return;

  // Eliminating the Cly and Bry factors leaves a cubic in the NOy factor.
  const double p = c_sum / clono2;
  const double q = b_sum / brono2;
  const Cubic f{(cly_free + bry_free - noy) / n_sum + q + p,
                p * q + (cly_free - noy) * q / n_sum + (bry_free - noy) * p / n_sum, -q * p * noy / n_sum};
  double y = noy_factor(f);
  if (std::isnan(y)) y = noy_factor_by_balance({n_sum, c_sum, b_sum, clono2, brono2}, cly_free, bry_free, noy);
  if (!(y >= kNegligible)) return;

  scale(x, s, kNoyOwnMembers, y);
  const double f_cl = cly_free / (c_sum + clono2 * y);
  scale(x, s, kClyOwnMembers, f_cl);
  entry(x, s, Sp::clono2) *= y * f_cl;
  const double f_br = bry_free / (b_sum + brono2 * y);
  scale(x, s, kBryOwnMembers, f_br);
  entry(x, s, Sp::brono2) *= y * f_br;
}

std::optional<RescalingGap> family_beyond_rescaling(const NewtonVector& x, const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  check_index(s.alt, kLevels);
  for (Sp k : kRequiredSlots)
    if (!slot_in(s.species_slot[idx(k)], kSpecies))
      internal_failure(fmt("family_beyond_rescaling: species {} has no Newton slot", IMPLICIT_SPECIES_NAMES[idx(k)]));
  const double m = s.air_cm3[s.alt];
  auto total = [&](Ll f) { return s.fff[idx(f)][box] * m; };
  // A shared member is short for the smaller of its two families.
  auto shared = [&](Ll with, const char* what, double value) {
    return RescalingGap{total(with) < total(Ll::noy) ? with : Ll::noy, what, value};
  };
  const double n_sum = weighted_sum(x, s, kNoyOwnMembers);
  const double clono2 = entry(x, s, Sp::clono2);
  const double brono2 = entry(x, s, Sp::brono2);
  if (!rescalable(n_sum, clono2, brono2)) {
    if (n_sum < kNegligible) return RescalingGap{Ll::noy, "the NOy members besides ClONO2 and BrONO2", n_sum};
    if (clono2 < kNegligible) return shared(Ll::clx, "ClONO2", clono2);
    return shared(Ll::brx, "BrONO2", brono2);
  }
  bool iodine_solved = false;
  for (const Member& im : kIodineMembers)
    iodine_solved = iodine_solved || slot_in(s.species_slot[idx(im.species)], s.nsp);
  if (s.iodine && iodine_solved) {
    const double sum = iodine_sum(x, s);
    if (!(sum > kNegligible)) return RescalingGap{Ll::iodx, "the Iy members", sum};
  }
  return std::nullopt;
}

void fixmix(ModelState& s) {
  const std::size_t b = s.box;
  check_index(b, kBoxes);
  check_index(s.alt, kLevels);
  NewtonVector x;
  rplace(s, x, b);
  fixrat(x, s, b);
  splace(s, x, b);
  s.fff[kO3Row][b] = s.den[idx(Sp::o3)][b] / s.air_cm3[s.alt];
}

}  // namespace quarvo
