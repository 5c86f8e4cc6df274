// The sparse LU of the Newton systems, and the Newton step's solve: the
// sparse LU when it applies and its pivots hold, else the dense linslv.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/sparse_lu.hpp"
#include "quarvo/kernel/solver.hpp"

namespace quarvo {
namespace sparse_lu {
namespace {

constexpr std::size_t largest_storage() {
  std::size_t n = 0;
  for (const Program& p : kPrograms) n = std::max(n, p.entries);
  return n;
}
constexpr std::size_t kStorage = largest_storage();

// The program of a Newton system and where its ranks stand in the system: the
// 0-based slot of the species at each rank, -1 for one outside the system.
struct Layout {
  const Program* program = nullptr;
  std::array<int, kSpecies> slot{};
};

// The layout of the system of order n, or none when its slots 1..n do not
// hold exactly one species each.
Layout layout_of(const ModelState& s, std::size_t n) {
  Layout out;
  SpeciesSet present = 0, taken = 0;
  for (std::size_t k = 0; k < kSpecies; ++k) {
    const std::uint64_t slot = s.species_slot[k];
    if (slot < 1 || slot > n) continue;
    if ((taken & bit(slot - 1)) != 0) return out;
    taken |= bit(slot - 1);
    present |= bit(k);
  }
  if (static_cast<std::size_t>(std::popcount(taken)) != n) return out;
  for (const Program& p : kPrograms) {
    if ((present & ~p.set) != 0) continue;
    out.program = &p;
    for (std::size_t r = 0; r < p.n; ++r) {
      const std::size_t k = p.species[r];
      out.slot[r] = (present & bit(k)) != 0 ? static_cast<int>(s.species_slot[k] - 1) : -1;
    }
    break;
  }
  return out;
}

// The Newton matrix into factor storage, and for each row the largest update
// its elimination may take: kGrowthLimit times the row's largest magnitude. A
// species of the program that is not in the system stands as an identity row
// and column. False when an entry is not finite.
bool gather(const NewtonMatrix& a, const Layout& l, double* v, double* row_limit) {
  const Program& p = *l.program;
  double row_max[kSpecies] = {};
  bool finite = true;
  for (std::size_t i = 0; i < p.sources; ++i) {
    const Source& src = p.source[i];
    const int r = l.slot[src.row], c = l.slot[src.col];
    const bool in_system = r >= 0 && c >= 0;
    const double x =
        in_system ? a(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) : (src.row == src.col ? 1.0 : 0.0);
    v[src.pos] = x;
    const double m = std::fabs(x);
    finite = finite && m <= std::numeric_limits<double>::max();
    row_max[src.row] = std::max(row_max[src.row], m);
  }
  for (std::size_t i = 0; i < p.fills; ++i) v[p.fill[i]] = 0.0;
  for (std::size_t r = 0; r < p.n; ++r) row_limit[r] = kGrowthLimit * row_max[r];
  return finite;
}

// LU in place with the program's diagonal pivots, and the reciprocal of each
// pivot; false at the first pivot that is zero or not finite, or whose
// elimination would add to a row more than that row's limit.
bool factor(const Program& p, const double* row_limit, double* v, double* inv_pivot) {
  for (std::size_t k = 0; k < p.n; ++k) {
    const Step& st = p.step[k];
    const double pivot = v[st.pivot];
    if (pivot == 0.0 || !std::isfinite(pivot)) return false;
    double row = std::fabs(pivot);  // the largest magnitude of the pivot's row of U
    for (std::size_t u = st.upper_begin; u < st.upper_end; ++u) {
      const double m = std::fabs(v[p.upper[u]]);
      row = m > row ? m : row;
    }
    const double r = 1.0 / pivot;
    inv_pivot[k] = r;
    const std::uint16_t* t = &p.target[st.update_begin];
    const std::size_t row_length = st.upper_end - st.upper_begin;
    for (std::size_t l = st.lower_begin; l < st.lower_end; ++l) {
      const double m = v[p.lower[l]] * r;
      if (std::fabs(m) * row > row_limit[p.lower_row[l]]) return false;
      v[p.lower[l]] = m;
      if (m == 0.0) {
        t += row_length;
        continue;
      }
      for (std::size_t u = st.upper_begin; u < st.upper_end; ++u, ++t) v[*t] = v[*t] - m * v[p.upper[u]];
    }
  }
  return true;
}

// Forward and back substitution in rank order; false when the solution is not
// finite, x then untouched.
bool substitute(const Layout& l, const double* v, const double* inv_pivot, std::span<const double> rhs,
                std::span<double> x) {
  const Program& p = *l.program;
  double y[kSpecies];
  for (std::size_t r = 0; r < p.n; ++r) y[r] = l.slot[r] >= 0 ? rhs[static_cast<std::size_t>(l.slot[r])] : 0.0;
  for (std::size_t k = 0; k < p.n; ++k) {
    const double t = y[k];
    if (t == 0.0) continue;
    for (std::size_t e = p.step[k].lower_begin; e < p.step[k].lower_end; ++e)
      y[p.lower_row[e]] = y[p.lower_row[e]] - v[p.lower[e]] * t;
  }
  for (std::size_t k = p.n; k-- > 0;) {
    double sum = y[k];
    for (std::size_t e = p.step[k].upper_begin; e < p.step[k].upper_end; ++e)
      sum = sum - v[p.upper[e]] * y[p.upper_col[e]];
    y[k] = sum * inv_pivot[k];
  }
  for (std::size_t r = 0; r < p.n; ++r)
    if (!std::isfinite(y[r])) return false;
  for (std::size_t r = 0; r < p.n; ++r)
    if (l.slot[r] >= 0) x[static_cast<std::size_t>(l.slot[r])] = y[r];
  return true;
}

}  // namespace

SparseSolve sparse_solve(const ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
  if (rhs.size() != n || x.size() < n) return SparseSolve::not_covered;
  const Layout l = layout_of(s, n);
  if (l.program == nullptr) return SparseSolve::not_covered;
  double v[kStorage], row_limit[kSpecies], inv_pivot[kSpecies];
  if (!gather(s.a_mat, l, v, row_limit) || !factor(*l.program, row_limit, v, inv_pivot) ||
      !substitute(l, v, inv_pivot, rhs, x))
    return SparseSolve::pivot_refused;
  return SparseSolve::solved;
}

}  // namespace sparse_lu

void sparse_linslv(ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
  if (sparse_lu::sparse_solve(s, rhs, x, n) == sparse_lu::SparseSolve::solved) return;
  s.sparse_lu_fallback_count += 1;
  linslv(s, rhs, x, n);
}

}  // namespace quarvo
