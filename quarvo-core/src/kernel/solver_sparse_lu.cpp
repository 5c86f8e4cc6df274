// The sparse LU of the Newton systems, and the Newton step's solve: the
// sparse LU when it applies and its pivots hold, else the dense linslv.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "kernel/sparse_lu.hpp"
#include "quarvo/kernel/chemistry.hpp"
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

}  // namespace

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
  for (std::size_t v = 0; v < kPrograms.size(); ++v) {
    const Program& p = kPrograms[v];
    if ((present & ~p.set) != 0) continue;
    out.program = &p;
    out.index = v;
    out.exact = present == p.set && n == s.nsp;
    for (std::size_t r = 0; r < p.n; ++r) {
      const std::size_t k = p.species[r];
      out.slot[r] = (present & bit(k)) != 0 ? static_cast<int>(s.species_slot[k] - 1) : -1;
    }
    break;
  }
  return out;
}

namespace {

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

// ---- The unrolled programs
//
// For a Newton step laid out exactly as its program, the factorisation and
// the substitution run as straight-line code: the operations of factor() and
// substitute() in the same order, every position a constant taken from the
// program at compile time. One instance per program of kPrograms.

template <std::size_t V, std::size_t I>
inline constexpr std::size_t kTarget = kPrograms[V].target[I];
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kLower = kPrograms[V].lower[I];
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kLowerRow = kPrograms[V].lower_row[I];
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kUpper = kPrograms[V].upper[I];
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kUpperCol = kPrograms[V].upper_col[I];

template <std::size_t V, std::size_t K>
inline constexpr std::size_t kLowerCount = kPrograms[V].step[K].lower_end - kPrograms[V].step[K].lower_begin;
template <std::size_t V, std::size_t K>
inline constexpr std::size_t kUpperCount = kPrograms[V].step[K].upper_end - kPrograms[V].step[K].upper_begin;

// Whether every entry is finite: an exponent field of all ones (infinity,
// NaN) carries into the sign bit when one is added to it. Integer operations
// only, so the loop runs on vectors.
bool all_finite(const double* v, std::size_t n) {
  constexpr std::uint64_t exponent = 0x7ff0'0000'0000'0000, one = 0x0010'0000'0000'0000;
  std::uint64_t carry = 0;
  for (std::size_t e = 0; e < n; ++e) carry |= (std::bit_cast<std::uint64_t>(v[e]) & exponent) + one;
  return (carry >> 63) == 0;
}

// The positions of program V row by row: those of row rank r from begin[r]
// to begin[r + 1].
struct RowPositions {
  std::array<std::uint16_t, kMaxEntries> pos{};
  std::array<std::uint16_t, kSpecies + 1> begin{};
};
template <std::size_t V>
constexpr RowPositions row_positions() {
  const Program& p = kPrograms[V];
  RowPositions out;
  std::uint16_t k = 0;
  for (std::size_t r = 0; r < p.n; ++r) {
    out.begin[r] = k;
    for (std::size_t c = 0; c < p.n; ++c)
      if (p.at[r][c] != kMaxEntries) out.pos[k++] = p.at[r][c];
  }
  out.begin[p.n] = k;
  return out;
}
template <std::size_t V>
inline constexpr RowPositions kRowPositions = row_positions<V>();
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kRowPosition = kRowPositions<V>.pos[I];

// The largest magnitude of row R of the matrix in factor storage.
template <std::size_t V, std::size_t R, std::size_t... E>
[[gnu::always_inline]] inline double row_size(const double* v, std::index_sequence<E...>) {
  constexpr std::size_t b = kRowPositions<V>.begin[R];
  double m = 0.0;
  ((m = std::max(m, std::fabs(v[kRowPosition<V, b + E>]))), ...);
  return m;
}

// The row limits of gather() for the matrix in factor storage.
template <std::size_t V, std::size_t... R>
void row_limits(const double* v, double* row_limit, std::index_sequence<R...>) {
  constexpr const RowPositions& rows = kRowPositions<V>;
  ((row_limit[R] = kGrowthLimit * row_size<V, R>(v, std::make_index_sequence<rows.begin[R + 1] - rows.begin[R]>{})),
   ...);
}

// The largest magnitude of the row of U of pivot K, from the pivot's `row`.
template <std::size_t V, std::size_t K, std::size_t... U>
[[gnu::always_inline]] inline double pivot_row_size([[maybe_unused]] const double* v, double row,
                                                    std::index_sequence<U...>) {
  constexpr std::size_t b = kPrograms[V].step[K].upper_begin;
  ((row = std::fabs(v[kUpper<V, b + U>]) > row ? std::fabs(v[kUpper<V, b + U>]) : row), ...);
  return row;
}

// The rank-one update by multiplier m of lower entry L of step K.
template <std::size_t V, std::size_t K, std::size_t L, std::size_t... U>
[[gnu::always_inline]] inline void update_row(double* v, double m, std::index_sequence<U...>) {
  constexpr Step st = kPrograms[V].step[K];
  constexpr std::size_t t = st.update_begin + L * sizeof...(U);
  ((v[kTarget<V, t + U>] = v[kTarget<V, t + U>] - m * v[kUpper<V, st.upper_begin + U>]), ...);
}

template <std::size_t V, std::size_t K, std::size_t L>
[[gnu::always_inline]] inline bool eliminate(double* v, double r, double row, const double* row_limit) {
  constexpr std::size_t l = kPrograms[V].step[K].lower_begin + L;
  const double m = v[kLower<V, l>] * r;
  if (std::fabs(m) * row > row_limit[kLowerRow<V, l>]) return false;
  v[kLower<V, l>] = m;
  if (m != 0.0) update_row<V, K, L>(v, m, std::make_index_sequence<kUpperCount<V, K>>{});
  return true;
}

template <std::size_t V, std::size_t K, std::size_t... L>
[[gnu::always_inline]] inline bool factor_step(double* v, [[maybe_unused]] const double* row_limit, double* inv_pivot,
                                               std::index_sequence<L...>) {
  const double pivot = v[kPrograms[V].step[K].pivot];
  if (pivot == 0.0 || !std::isfinite(pivot)) return false;
  [[maybe_unused]] const double row =
      pivot_row_size<V, K>(v, std::fabs(pivot), std::make_index_sequence<kUpperCount<V, K>>{});
  const double r = 1.0 / pivot;
  inv_pivot[K] = r;
  return (eliminate<V, K, L>(v, r, row, row_limit) && ...);
}

// factor() for program V.
template <std::size_t V, std::size_t... K>
bool factor_unrolled(double* v, const double* row_limit, double* inv_pivot, std::index_sequence<K...>) {
  return (factor_step<V, K>(v, row_limit, inv_pivot, std::make_index_sequence<kLowerCount<V, K>>{}) && ...);
}

template <std::size_t V, std::size_t K, std::size_t... E>
[[gnu::always_inline]] inline void forward_step(double* y, [[maybe_unused]] const double* v,
                                                std::index_sequence<E...>) {
  constexpr std::size_t b = kPrograms[V].step[K].lower_begin;
  const double t = y[K];
  if (t == 0.0) return;
  ((y[kLowerRow<V, b + E>] = y[kLowerRow<V, b + E>] - v[kLower<V, b + E>] * t), ...);
}

template <std::size_t V, std::size_t K, std::size_t... E>
[[gnu::always_inline]] inline void backward_step(double* y, [[maybe_unused]] const double* v, const double* inv_pivot,
                                                 std::index_sequence<E...>) {
  constexpr std::size_t b = kPrograms[V].step[K].upper_begin;
  double sum = y[K];
  ((sum = sum - v[kUpper<V, b + E>] * y[kUpperCol<V, b + E>]), ...);
  y[K] = sum * inv_pivot[K];
}

// The forward and back substitution of substitute() for program V, in ranks.
template <std::size_t V, std::size_t... K>
void substitute_unrolled(double* y, const double* v, const double* inv_pivot, std::index_sequence<K...>) {
  constexpr std::size_t n = sizeof...(K);
  (forward_step<V, K>(y, v, std::make_index_sequence<kLowerCount<V, K>>{}), ...);
  (backward_step<V, n - 1 - K>(y, v, inv_pivot, std::make_index_sequence<kUpperCount<V, n - 1 - K>>{}), ...);
}

// The Newton step of an exact layout of program V: the Jacobian into factor
// storage, the row limits as gather() sets them, factor() and substitute().
template <std::size_t V>
SparseSolve solve_exact(const ModelState& s, const Layout& l, const double* rhs, double* x) {
  constexpr const Program& p = kPrograms[V];
  constexpr auto ranks = std::make_index_sequence<kPrograms[V].n>{};
  double v[kPrograms[V].entries];
  jacobian_into_storage(s, l, v);
  if (!all_finite(v, p.entries)) return SparseSolve::pivot_refused;
  // With every entry finite, each row's largest magnitude is the same in any order.
  double row_limit[p.n], inv_pivot[p.n], y[p.n];
  row_limits<V>(v, row_limit, ranks);
  if (!factor_unrolled<V>(v, row_limit, inv_pivot, ranks)) return SparseSolve::pivot_refused;
  for (std::size_t r = 0; r < p.n; ++r) y[r] = rhs[static_cast<std::size_t>(l.slot[r])];
  substitute_unrolled<V>(y, v, inv_pivot, ranks);
  for (std::size_t r = 0; r < p.n; ++r)
    if (!std::isfinite(y[r])) return SparseSolve::pivot_refused;
  for (std::size_t r = 0; r < p.n; ++r) x[static_cast<std::size_t>(l.slot[r])] = y[r];
  return SparseSolve::solved;
}

using SolveExact = SparseSolve (*)(const ModelState&, const Layout&, const double*, double*);
template <std::size_t... V>
constexpr std::array<SolveExact, sizeof...(V)> solve_exact_table(std::index_sequence<V...>) {
  return {&solve_exact<V>...};
}
constexpr auto kSolveExact = solve_exact_table(std::make_index_sequence<kPrograms.size()>{});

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

void newton_solve(ModelState& s, const Layout& l, std::span<const double> rhs, std::span<double> x, std::size_t n) {
  if (!l.exact || rhs.size() != n || x.size() < n) {
    rhslhs_jacobian(s);
    sparse_linslv(s, rhs, x, n);
    return;
  }
  if (kSolveExact[l.index](s, l, rhs.data(), x.data()) == SparseSolve::solved) return;
  // The unrolled code refuses where sparse_solve would, operation for
  // operation: the dense solve, on the Jacobian in a_mat.
  rhslhs_jacobian(s);
  s.sparse_lu_fallback_count += 1;
  linslv(s, rhs, x, n);
}

}  // namespace sparse_lu

void sparse_linslv(ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n) {
  if (sparse_lu::sparse_solve(s, rhs, x, n) == sparse_lu::SparseSolve::solved) return;
  s.sparse_lu_fallback_count += 1;
  linslv(s, rhs, x, n);
}

}  // namespace quarvo
