// Dense LU solver of the Newton systems: left-looking Gaussian elimination
// with partial pivoting on the leading block of the column-major a_mat.

#include <cmath>
#include <type_traits>
#include <utility>

#include "quarvo/format.hpp"
#include "quarvo/kernel/solver.hpp"

namespace quarvo {
namespace {

// The two orders of the model's systems: every species, or the base species without iodine.
using Order40 = std::integral_constant<std::size_t, kSpecies>;
using Order30 = std::integral_constant<std::size_t, kBaseSpecies>;
// The built-in deck's system: every species but the one outside the Newton system.
using Order39 = std::integral_constant<std::size_t, kSpecies - 1>;

// w[i] -= l[i] * t for i in [begin, end): one rounded product and one rounded
// difference per entry, whatever the vector width. The vector part starts at
// an even index, so that successive updates of a column touch the same pairs
// of entries and each load finds the store before it whole.
inline void subtract_multiple(double* __restrict w, const double* __restrict l, double t, std::size_t begin,
                              std::size_t end) {
  std::size_t i = begin;
  if ((i & 1) != 0 && i < end) {
    w[i] = w[i] - l[i] * t;
    ++i;
  }
  for (; i < end; ++i) w[i] = w[i] - l[i] * t;
}

// The pivot row of w[from, n): the last of the entries of largest magnitude,
// never a NaN; `from` when every entry is a NaN. The maximum is taken in four
// independent lanes (a maximum does not round) and then looked up from the end.
std::size_t pivot_row(const double* w, std::size_t from, std::size_t n) {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = from;
  for (; i + 4 <= n; i += 4)
    for (std::size_t q = 0; q < 4; ++q) {
      const double m = std::fabs(w[i + q]);
      lane[q] = m > lane[q] ? m : lane[q];
    }
  for (; i < n; ++i) {
    const double m = std::fabs(w[i]);
    lane[0] = m > lane[0] ? m : lane[0];
  }
  const double a = lane[0] > lane[1] ? lane[0] : lane[1];
  const double b = lane[2] > lane[3] ? lane[2] : lane[3];
  const double big = a > b ? a : b;
  for (std::size_t r = n; r-- > from;)
    if (std::fabs(w[r]) == big) return r;
  return from;
}

// One factorisation for every order; the fixed orders get constant loop
// bounds from the type, the arithmetic is the same for all of them. Column j
// is transformed in place: the earlier interchanges and eliminations, then
// its pivot and multipliers.
template <class Order>
void factor(NewtonMatrix& a, std::array<std::uint64_t, kSpecies>& pivots, Order order) {
  const std::size_t n = order;
  std::size_t multiplier_end[kSpecies];  // one past the last nonzero multiplier of a column
  for (std::size_t j = 0; j < n; ++j) {
    double* w = &a.data[kSpecies * j];
    // The Jacobians are sparse: a zero entry eliminates nothing, and
    // multipliers beyond the last nonzero one of a column add nothing.
    for (std::size_t k = 0; k < j; ++k) {
      const std::size_t p = pivots[k];
      const double t = w[p];
      w[p] = w[k];
      w[k] = t;
      if (t == 0.0) continue;
      subtract_multiple(w, &a.data[kSpecies * k], t, k + 1, multiplier_end[k]);
    }
    const std::size_t p = pivot_row(w, j, n);
    pivots[j] = p;
    std::swap(w[p], w[j]);
    std::size_t end = j + 1;
    if (j + 1 < n) {
      const double r = 1.0 / w[j];
      for (std::size_t i = j + 1; i < n; ++i) w[i] = w[i] * r;
      for (end = n; end > j + 1 && w[end - 1] == 0.0;) --end;
    }
    multiplier_end[j] = end;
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
    subtract_multiple(w, &a.data[kSpecies * k], x[k], k + 1, m);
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
