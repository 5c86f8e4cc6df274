// The Newton residual and the analytic Jacobian of the implicit chemistry step.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "kernel/chemistry_mechanism.hpp"
#include "kernel/sparse_lu.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/format.hpp"

namespace quarvo {

using namespace mech;

namespace {

std::size_t system_order(const ModelState& s) {
  if (s.nsp > kSpecies) [[unlikely]]
    internal_failure(fmt("range end index {} out of range for slice of length {}", s.nsp, kSpecies));
  return s.nsp;
}

std::size_t member_slot(const ModelState& s, Sp sp) {
  const std::uint64_t slot = s.species_slot[idx(sp)];
  check_index(static_cast<std::size_t>(slot - 1), kSpecies);
  return static_cast<std::size_t>(slot - 1);
}

// A conservation row: prod = family total * M, loss = weighted member sum.
template <std::size_t N>
void conservation_row(ModelState& s, Sp row, Ll family, const std::array<Member, N>& members) {
  double sum = 0.0;
  for (std::size_t k = 0; k < N; ++k) {
    const double x = members[k].w * s.newton_x[member_slot(s, members[k].sp)];
    sum = k == 0 ? x : sum + x;
  }
  const std::size_t r = member_slot(s, row);
  s.prod[r] = s.fff[idx(family)][s.box] * s.box_air_cm3;
  s.loss[r] = sum;
}

// The matrix form of a conservation row: -1 (or -2) at the members, 0 elsewhere.
template <std::size_t N>
void conservation_matrix_row(ModelState& s, std::size_t n, Sp row, const std::array<Member, N>& members) {
  const std::size_t r = member_slot(s, row);
  std::array<std::size_t, N> cols{};
  for (std::size_t k = 0; k < N; ++k) cols[k] = member_slot(s, members[k].sp);
  if (r >= n) return;  // the row lies outside the system
  for (std::size_t j = 0; j < n; ++j) s.a_mat(r, j) = 0.0;
  for (std::size_t k = 0; k < N; ++k)
    if (cols[k] < n) s.a_mat(r, cols[k]) = -members[k].w;
}

// One term of the Jacobian, compiled from its table entry.
template <std::size_t T>
inline void add_term(NewtonMatrix& a, const std::array<int, kSpecies + 1>& pos, const ModelState& s) {
  constexpr JacTerm t = kJacobianTerms[T];
  if constexpr (t.needs_bromine) {
    if (!s.bromine) return;
  }
  if constexpr (t.needs_iodine) {
    if (!s.iodine) return;
  }
  const int i = pos[idx(t.row)], j = pos[idx(t.col)];
  if (i < 0 || j < 0) return;
  a(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) += t.coef * s.rates[t.rx];
}

template <std::size_t... T>
inline void add_terms(NewtonMatrix& a, const std::array<int, kSpecies + 1>& pos, const ModelState& s,
                      std::index_sequence<T...>) {
  (add_term<T>(a, pos, s), ...);
}

}  // namespace

std::array<double, kSpecies> rhslhs_rhs(ModelState& s) {
  const std::size_t n = system_order(s);
  if (s.deltt < kSteadyStateDeltt) {
    check_index(s.box, kBoxes);
    conservation_row(s, Sp::no2, Ll::noy, kNoyConservationMembers);
    conservation_row(s, Sp::clo, Ll::clx, kClyConservationMembers);
    if (s.bromine) conservation_row(s, Sp::bro, Ll::brx, kBryConservationMembers);
  }
  std::array<double, kSpecies> f{};
  for (std::size_t k = 0; k < n; ++k) f[k] = (s.newton_x[k] - s.x_start[k]) * s.deltt + (s.loss[k] - s.prod[k]);
  return f;
}

void rhslhs_jacobian(ModelState& s) {
  const std::size_t n = system_order(s);
  NewtonMatrix& a = s.a_mat;
  const double deltt = s.deltt;

  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) a(i, j) = 0.0;
    a(j, j) = -s.newton_x[j] * deltt;
  }

  // Position of each species inside the system, -1 outside it (no slot, or a
  // slot beyond n): only the leading n x n block is the system.
  std::array<int, kSpecies + 1> pos;
  pos.fill(-1);
  std::array<bool, kSpecies> taken{};
  bool distinct_slots = true;
  for (std::size_t k = 0; k < kSpecies; ++k) {
    const std::uint64_t slot = s.species_slot[k];
    if (slot < 1 || slot > n) continue;
    pos[k] = static_cast<int>(slot - 1);
    distinct_slots = distinct_slots && !taken[slot - 1];
    taken[slot - 1] = true;
  }

  add_terms(a, pos, s, std::make_index_sequence<kJacobianTerms.size()>{});

  // From the scaled form (d/d ln x_j) back to d/dx_j: every nonzero entry of
  // a column whose x_j is not zero is divided by x_j. Only the entries the
  // mechanism can reach are visited, unless two species share a slot.
  if (distinct_slots) {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = s.newton_x[j];
      if (x != 0.0 && a(j, j) != 0.0) a(j, j) /= x;
    }
    for (const Pair& p : kJacobianStructure) {
      const int i = pos[idx(p.row)], j = pos[idx(p.col)];
      if (i < 0 || j < 0) continue;
      const double x = s.newton_x[static_cast<std::size_t>(j)];
      double& v = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      if (x != 0.0 && v != 0.0) v /= x;
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = s.newton_x[j];
      if (x == 0.0) continue;
      for (std::size_t i = 0; i < n; ++i)
        if (a(i, j) != 0.0) a(i, j) /= x;
    }
  }

  if (deltt < kSteadyStateDeltt) {
    conservation_matrix_row(s, n, Sp::no2, kNoyConservationMembers);
    conservation_matrix_row(s, n, Sp::clo, kClyConservationMembers);
    if (s.bromine) conservation_matrix_row(s, n, Sp::bro, kBryConservationMembers);
  }
}

namespace sparse_lu {
namespace {

// rhslhs_jacobian in the factor storage of program V, for a system whose
// unknowns are exactly the program's species: every species of the set has a
// slot of its own within the system, so only the entries of the set are
// visited, each at a position fixed at compile time. Each position is formed
// in a register and stored once: its start (the diagonal's -x deltt, else 0),
// its terms in table order, then the division by x_j of its column. Terms of
// different entries commute, so this is rhslhs_jacobian's arithmetic entry for
// entry.

// The Jacobian terms of each position of program V in table order (those of
// position e at term[begin[e]] to term[begin[e + 1] - 1]), and each
// position's column rank and whether it is a pivot.
struct PositionTerms {
  std::array<std::uint16_t, kJacobianTerms.size()> term{};
  std::array<std::uint16_t, kMaxEntries + 1> begin{};
  std::array<std::uint8_t, kMaxEntries> col{};
  std::array<bool, kMaxEntries> pivot{};
};
template <std::size_t V>
constexpr PositionTerms position_terms() {
  const Program& p = kPrograms[V];
  PositionTerms out;
  std::array<std::uint16_t, kMaxEntries + 1> count{};
  for (const JacTerm& t : kJacobianTerms)
    if (const std::size_t pos = p.position(t.row, t.col); pos != kMaxEntries) ++count[pos];
  for (std::size_t e = 0; e < p.entries; ++e) out.begin[e + 1] = static_cast<std::uint16_t>(out.begin[e] + count[e]);
  std::array<std::uint16_t, kMaxEntries> next = {};
  for (std::size_t e = 0; e < p.entries; ++e) next[e] = out.begin[e];
  for (std::size_t k = 0; k < kJacobianTerms.size(); ++k)
    if (const std::size_t pos = p.position(kJacobianTerms[k].row, kJacobianTerms[k].col); pos != kMaxEntries)
      out.term[next[pos]++] = static_cast<std::uint16_t>(k);
  for (std::size_t c = 0; c < p.n; ++c)
    for (std::size_t r = 0; r < p.n; ++r)
      if (p.at[r][c] != kMaxEntries) {
        out.col[p.at[r][c]] = static_cast<std::uint8_t>(c);
        out.pivot[p.at[r][c]] = r == c;
      }
  return out;
}
template <std::size_t V>
inline constexpr PositionTerms kPositionTerms = position_terms<V>();
template <std::size_t V, std::size_t I>
inline constexpr std::size_t kPositionTerm = kPositionTerms<V>.term[I];

template <std::size_t T>
[[gnu::always_inline]] inline void add_term_to(double& a, const ModelState& s) {
  constexpr JacTerm t = kJacobianTerms[T];
  if constexpr (t.needs_bromine) {
    if (!s.bromine) return;
  }
  if constexpr (t.needs_iodine) {
    if (!s.iodine) return;
  }
  a += t.coef * s.rates[t.rx];
}

// Position E of program V; x by rank.
template <std::size_t V, std::size_t E, std::size_t... I>
[[gnu::always_inline]] inline void entry_into(double* v, const double* x, double deltt, const ModelState& s,
                                              std::index_sequence<I...>) {
  constexpr std::size_t c = kPositionTerms<V>.col[E], first = kPositionTerms<V>.begin[E];
  double a = 0.0;
  if constexpr (kPositionTerms<V>.pivot[E]) a = -x[c] * deltt;
  (add_term_to<kPositionTerm<V, first + I>>(a, s), ...);
  if (x[c] != 0.0 && a != 0.0) a /= x[c];
  v[E] = a;
}

template <std::size_t V, std::size_t... E>
void entries_into(double* v, const double* x, double deltt, const ModelState& s, std::index_sequence<E...>) {
  (entry_into<V, E>(v, x, deltt, s,
                    std::make_index_sequence<kPositionTerms<V>.begin[E + 1] - kPositionTerms<V>.begin[E]>{}),
   ...);
}

// A conservation row in program V: 0 across the row, -w at the members.
template <std::size_t V, Sp Row, const auto& Members>
void conservation_row_into(double* v) {
  constexpr const Program& p = kPrograms[V];
  constexpr std::uint8_t r = p.rank[idx(Row)];
  static_assert(r != kNoRank, "a conservation row outside the set");
  constexpr auto members = [] {
    std::array<std::uint16_t, Members.size()> pos{};
    for (std::size_t k = 0; k < pos.size(); ++k) {
      pos[k] = static_cast<std::uint16_t>(p.position(Row, Members[k].sp));
      if (pos[k] == kMaxEntries) throw "a conservation member outside the set";
    }
    return pos;
  }();
  for (std::size_t c = 0; c < p.n; ++c)
    if (p.at[r][c] != kMaxEntries) v[p.at[r][c]] = 0.0;
  for (std::size_t k = 0; k < members.size(); ++k) v[members[k]] = -Members[k].w;
}

template <std::size_t V>
void jacobian_into(const ModelState& s, const Layout& l, double* v) {
  constexpr const Program& p = kPrograms[V];
  const double deltt = s.deltt;
  double x[p.n];  // the Newton iterate by rank
  for (std::size_t r = 0; r < p.n; ++r) x[r] = s.newton_x[static_cast<std::size_t>(l.slot[r])];
  entries_into<V>(v, x, deltt, s, std::make_index_sequence<kPrograms[V].entries>{});
  if (deltt < kSteadyStateDeltt) {
    conservation_row_into<V, Sp::no2, kNoyConservationMembers>(v);
    conservation_row_into<V, Sp::clo, kClyConservationMembers>(v);
    if (s.bromine) conservation_row_into<V, Sp::bro, kBryConservationMembers>(v);
  }
}

using JacobianInto = void (*)(const ModelState&, const Layout&, double*);
template <std::size_t... V>
constexpr std::array<JacobianInto, sizeof...(V)> jacobian_into_table(std::index_sequence<V...>) {
  return {&jacobian_into<V>...};
}
constexpr auto kJacobianInto = jacobian_into_table(std::make_index_sequence<kPrograms.size()>{});

}  // namespace

void jacobian_into_storage(const ModelState& s, const Layout& l, double* v) {
  if (l.program == nullptr || !l.exact) internal_failure("jacobian_into_storage: a layout that is not exact");
  kJacobianInto[l.index](s, l, v);
}

}  // namespace sparse_lu

void react(std::span<double, kSpecies * kSpecies> a, std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
           double r) {
  auto add = [&a](std::int64_t row, std::int64_t col, double v) {
    const std::int64_t p = static_cast<std::int64_t>(kSpecies) * col + row;
    check_index(static_cast<std::size_t>(p), a.size());  // a negative position wraps and fails
    a[static_cast<std::size_t>(p)] += v;
  };
  auto column = [&](std::int64_t c) {
    if (i > 0) add(i - 1, c, -r);
    if (j > 0) add(j - 1, c, -r);
    if (k > 0) add(k - 1, c, r);
    if (l > 0) add(l - 1, c, r);
  };
  column(std::abs(static_cast<std::int64_t>(i)) - 1);
  if (j != 0) column(std::abs(static_cast<std::int64_t>(j)) - 1);
}

}  // namespace quarvo
