// Dense LU solver of the Newton systems: left-looking Gaussian elimination
// with partial pivoting on the leading block of the column-major a_mat.

#include <cmath>
#include <type_traits>

#include "quarvo/format.hpp"
#include "quarvo/kernel/solver.hpp"

namespace quarvo {
namespace {

// The two orders of the model's systems: every species, or the base species without iodine.
using Order40 = std::integral_constant<std::size_t, kSpecies>;
using Order30 = std::integral_constant<std::size_t, kBaseSpecies>;
// The built-in deck's system: every species but the one outside the Newton system.
using Order39 = std::integral_constant<std::size_t, kSpecies - 1>;

// One factorisation for every order; the fixed orders get constant loop
// bounds from the type, the arithmetic is the same for all of them.
template <class Order>
void factor(NewtonMatrix& a, std::array<std::uint64_t, kSpecies>& pivots, Order order) {
  const std::size_t n = order;
  double w[kSpecies];
  std::size_t multiplier_end[kSpecies];  // one past the last nonzero multiplier of a column
  for (std::size_t j = 0; j < n; ++j) {
    const double* col = &a.data[kSpecies * j];
    for (std::size_t i = 0; i < n; ++i) w[i] = col[i];
    // Apply the interchanges and eliminations of the earlier columns. The
    // Jacobians are sparse: a zero entry eliminates nothing, and multipliers
    // beyond the last nonzero one of a column add nothing.
    for (std::size_t k = 0; k < j; ++k) {
      const std::size_t p = pivots[k];
      const double t = w[p];
      a(k, j) = t;
      w[p] = w[k];
      if (t == 0.0) continue;
      const double* lk = &a.data[kSpecies * k];
      for (std::size_t i = k + 1; i < multiplier_end[k]; ++i) w[i] = w[i] - lk[i] * t;
    }
    // Largest magnitude at or below the diagonal; the last of equals wins and
    // a NaN is never chosen.
    std::size_t p = j;
    double big = 0.0;
    for (std::size_t i = j; i < n; ++i) {
      const double m = std::fabs(w[i]);
      if (m >= big) {
        big = m;
        p = i;
      }
    }
    pivots[j] = p;
    a(j, j) = w[p];
    w[p] = w[j];
    multiplier_end[j] = j + 1;
    if (j + 1 < n) {
      const double r = 1.0 / a(j, j);
      for (std::size_t i = j + 1; i < n; ++i) {
        a(i, j) = w[i] * r;
        if (a(i, j) != 0.0) multiplier_end[j] = i + 1;
      }
    }
  }
}

template <class Order>
void solve(const NewtonMatrix& a, const std::array<std::uint64_t, kSpecies>& pivots, const double* rhs, double* x,
           Order order) {
  const std::size_t m = order;
  double w[kSpecies];
  for (std::size_t i = 0; i < m; ++i) w[i] = rhs[i];
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t p = pivots[k];
    if (p >= kSpecies) internal_failure(fmt("stored pivot {} out of range", p));
    x[k] = w[p];
    w[p] = w[k];
    if (x[k] == 0.0) continue;
    const double* lk = &a.data[kSpecies * k];
    for (std::size_t i = k + 1; i < m; ++i) w[i] = w[i] - lk[i] * x[k];
  }
  for (std::size_t i = m; i-- > 0;) {
    double s = x[i];
    for (std::size_t j = i + 1; j < m; ++j) s = s - a(i, j) * x[j];
    x[i] = s / a(i, i);
  }
}

}  // namespace

void linslv(ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
  if (n > kSpecies) internal_failure(fmt("linslv: order {} above 40", n));
  if (n == Order40::value || n == Order30::value) {
    // The fixed orders solve exactly n unknowns.
    if (x.size() < n || rhs.size() < n)
      internal_failure(fmt("linslv: vectors of {} and {} entries for order {}", rhs.size(), x.size(), n));
    if (n == Order40::value) {
      factor(s.a_mat, s.lu_pivots, Order40{});
      solve(s.a_mat, s.lu_pivots, rhs.data(), x.data(), Order40{});
    } else {
      factor(s.a_mat, s.lu_pivots, Order30{});
      solve(s.a_mat, s.lu_pivots, rhs.data(), x.data(), Order30{});
    }
  } else if (n == Order39::value && rhs.size() == n && x.size() >= n) {
    factor(s.a_mat, s.lu_pivots, Order39{});
    solve(s.a_mat, s.lu_pivots, rhs.data(), x.data(), Order39{});
  } else {
    // Any other order solves as resolv_in_place does: as many unknowns as rhs has.
    factor(s.a_mat, s.lu_pivots, n);
    resolv_in_place(s, rhs, x);
  }
}

void resolv_in_place(const ModelState& s, std::span<const double> rhs, std::span<double> x) {
  const std::size_t m = rhs.size();
  if (m > kSpecies) internal_failure(fmt("resolv_in_place: right-hand side of {} entries", m));
  if (x.size() < m) internal_failure(fmt("resolv_in_place: solution of {} entries for order {}", x.size(), m));
  solve(s.a_mat, s.lu_pivots, rhs.data(), x.data(), m);
}

}  // namespace quarvo
