// The Newton Jacobian of rhslhs_jacobian built straight into the factor
// storage of a sparse LU program, for a system whose unknowns are exactly the
// program's species: every species of the set has a slot of its own within
// the system, so only the entries of the set are visited, each at a position
// fixed at compile time. Each position is formed in a register and stored
// once: its start (the diagonal's -x deltt, else 0), its terms in table order,
// then the division by x_j of its column. Terms of different entries commute,
// so this is rhslhs_jacobian's arithmetic entry for entry.
#include <cstdint>
#include <utility>

#include "kernel/chemistry_mechanism.hpp"
#include "kernel/sparse_lu.hpp"
#include "quarvo/kernel/chemistry.hpp"

namespace quarvo::sparse_lu {
namespace {

using namespace mech;

// The Jacobian terms of each position of program V in table order (those of
// position e at term[begin[e]] to term[begin[e + 1] - 1]), and each
// position's column rank and whether it is on the diagonal.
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

}  // namespace quarvo::sparse_lu
