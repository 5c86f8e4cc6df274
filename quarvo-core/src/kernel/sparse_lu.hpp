#pragma once
// The sparse LU of the Newton matrix, fixed when the library is built.
//
// Which entries of the Newton matrix can be nonzero follows from the
// mechanism: the diagonal, one entry per (row, column) species pair of its
// Jacobian terms, and the family conservation rows. From that structure the build derives, for a few sets of
// unknown species, an elimination order with diagonal pivots (Markowitz: each
// step eliminates the species whose row and column cost the fewest updates),
// the fill that order creates, and the list of operations of the numeric
// factorisation. At run time the Newton matrix is gathered from a_mat into the
// compact factor storage, factorised and solved; a_mat is only read. A Newton
// step whose unknowns are exactly one program's set skips a_mat: its Jacobian
// is built straight into the factor storage and solved by code unrolled from
// that program at compile time (chemistry_jacobian_storage.cpp,
// solver_sparse_lu.cpp).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/state.hpp"

namespace quarvo::sparse_lu {

// A set of species, bit k for the species of index k.
using SpeciesSet = std::uint64_t;
constexpr SpeciesSet bit(std::size_t k) { return SpeciesSet{1} << k; }
constexpr SpeciesSet bit(Sp s) { return bit(idx(s)); }
inline constexpr SpeciesSet kAllSpecies = bit(kSpecies) - 1;
inline constexpr SpeciesSet kBaseSet = bit(kBaseSpecies) - 1;
static_assert(kSpecies <= 64);

// The entries of a square species-by-species matrix that may be nonzero.
struct Structure {
  std::array<SpeciesSet, kSpecies> row{};  // bit j of row[i]: entry (row i, column j)

  constexpr void add(Sp i, Sp j) {
    if (idx(i) >= kSpecies || idx(j) >= kSpecies) throw "a Jacobian entry outside the species";
    row[idx(i)] |= bit(j);
  }
  constexpr bool has(std::size_t i, std::size_t j) const { return (row[i] & bit(j)) != 0; }
};

// Every entry the Jacobian builder can write: the diagonal, the (row, column)
// pair of every Jacobian term of the mechanism whatever the bromine and iodine
// switches, and the family conservation rows of a steady-state solve.
constexpr Structure newton_structure() {
  Structure s;
  for (std::size_t k = 0; k < kSpecies; ++k) s.row[k] |= bit(k);
  for (const mech::JacTerm& t : mech::kJacobianTerms) s.add(t.row, t.col);
  auto conservation_row = [&s](Sp row, const auto& members) {
    for (const mech::Member& m : members) s.add(row, m.sp);
  };
  conservation_row(Sp::no2, mech::kNoyConservationMembers);
  conservation_row(Sp::clo, mech::kClyConservationMembers);
  conservation_row(Sp::bro, mech::kBryConservationMembers);
  return s;
}
inline constexpr Structure kNewtonStructure = newton_structure();

// The elimination order of the species in `set`: Markowitz with diagonal
// pivots. Each step takes the remaining species whose row and column, within
// the remaining submatrix, give the smallest (row entries - 1) * (column
// entries - 1), ties to the fewer entries and then the lower species index,
// and adds the fill its elimination creates.
struct Ordering {
  std::array<std::uint8_t, kSpecies> species{};  // species eliminated at each rank
  std::size_t n = 0;                             // species in the set
  Structure filled;                              // the structure with the fill of the order
};

constexpr Ordering markowitz_order(const Structure& a, SpeciesSet set) {
  Ordering o;
  Structure f = a;
  for (std::size_t i = 0; i < kSpecies; ++i) f.row[i] = (set & bit(i)) != 0 ? f.row[i] & set : 0;
  SpeciesSet left = set;
  while (left != 0) {
    std::size_t best = kSpecies, best_cost = 0, best_size = 0;
    for (std::size_t k = 0; k < kSpecies; ++k) {
      if ((left & bit(k)) == 0) continue;
      std::size_t cols = 0;
      for (std::size_t i = 0; i < kSpecies; ++i) cols += (left & bit(i)) && f.has(i, k);
      const auto rows = static_cast<std::size_t>(std::popcount(f.row[k] & left));
      const std::size_t cost = (rows - 1) * (cols - 1), size = rows + cols;
      if (best == kSpecies || cost < best_cost || (cost == best_cost && size < best_size)) {
        best = k;
        best_cost = cost;
        best_size = size;
      }
    }
    left &= ~bit(best);
    for (std::size_t i = 0; i < kSpecies; ++i)
      if ((left & bit(i)) && f.has(i, best)) f.row[i] |= f.row[best] & left;
    o.species[o.n++] = static_cast<std::uint8_t>(best);
  }
  o.filled = f;
  return o;
}

// One elimination step of the numeric factorisation, in positions of the
// factor storage: the pivot, the multipliers below it, the rest of its row,
// and the entries the rank-one update changes.
struct Step {
  std::uint16_t pivot = 0;
  std::uint16_t lower_begin = 0, lower_end = 0;  // range of `lower`: the entries of L in this column
  std::uint16_t upper_begin = 0, upper_end = 0;  // range of `upper`: the entries of U right of the pivot
  std::uint16_t update_begin = 0;                // first of this step's `target`s, by lower entry then upper entry
};

// A factor storage position that starts as an entry of the Newton matrix
// (the others start as fill, zero).
struct Source {
  std::uint16_t pos = 0;
  std::uint8_t row = 0, col = 0;  // ranks
};

inline constexpr std::size_t kMaxEntries = 1024;
inline constexpr std::size_t kMaxUpdates = 8192;
inline constexpr std::uint8_t kNoRank = 0xff;  // the rank of a species outside the set

// The factorisation and solve of one set of unknown species, in ranks 0..n-1
// of its order. Factor positions are column by column in rank order, each
// column by row rank.
struct Program {
  SpeciesSet set = 0;
  std::size_t n = 0;
  std::array<std::uint8_t, kSpecies> species{};  // species at each rank
  std::size_t entries = 0;                       // entries of L + U (L without its unit diagonal)
  std::size_t sources = 0, fills = 0;
  std::array<Source, kMaxEntries> source{};       // the positions gathered from the matrix, in position order
  std::array<std::uint16_t, kMaxEntries> fill{};  // the positions of fill
  std::array<Step, kSpecies> step{};
  std::size_t nlower = 0, nupper = 0, updates = 0;
  std::array<std::uint16_t, kMaxEntries> lower{};     // positions of L entries
  std::array<std::uint8_t, kMaxEntries> lower_row{};  // their row ranks
  std::array<std::uint16_t, kMaxEntries> upper{};     // positions of U entries right of a pivot
  std::array<std::uint8_t, kMaxEntries> upper_col{};  // their column ranks
  std::array<std::uint16_t, kMaxUpdates> target{};    // positions changed by the rank-one updates
  std::array<std::uint8_t, kSpecies> rank{};          // rank of each species, kNoRank outside the set
  // Position of each (row rank, column rank) entry, kMaxEntries where none.
  std::array<std::array<std::uint16_t, kSpecies>, kSpecies> at{};

  // Position of the entry (row, column) of two species, kMaxEntries where
  // none or where a species is outside the set.
  constexpr std::size_t position(Sp row, Sp col) const {
    const std::uint8_t r = rank[idx(row)], c = rank[idx(col)];
    return r == kNoRank || c == kNoRank ? kMaxEntries : at[r][c];
  }
};

constexpr Program make_program(const Structure& a, SpeciesSet set) {
  const Ordering o = markowitz_order(a, set);
  Program p;
  p.set = set;
  p.n = o.n;
  p.species = o.species;
  p.rank.fill(kNoRank);
  for (std::size_t r = 0; r < p.n; ++r) p.rank[p.species[r]] = static_cast<std::uint8_t>(r);
  auto& at = p.at;
  for (auto& r : at) r.fill(static_cast<std::uint16_t>(kMaxEntries));
  for (std::size_t c = 0; c < p.n; ++c)
    for (std::size_t r = 0; r < p.n; ++r) {
      if (!o.filled.has(o.species[r], o.species[c])) continue;
      if (p.entries == kMaxEntries) throw "factor storage too small";
      const auto pos = static_cast<std::uint16_t>(p.entries++);
      at[r][c] = pos;
      if (a.has(o.species[r], o.species[c]))
        p.source[p.sources++] = Source{pos, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c)};
      else p.fill[p.fills++] = pos;
    }
  for (std::size_t k = 0; k < p.n; ++k) {
    Step& st = p.step[k];
    st.pivot = at[k][k];
    st.lower_begin = static_cast<std::uint16_t>(p.nlower);
    for (std::size_t r = k + 1; r < p.n; ++r)
      if (at[r][k] != kMaxEntries) {
        p.lower_row[p.nlower] = static_cast<std::uint8_t>(r);
        p.lower[p.nlower++] = at[r][k];
      }
    st.lower_end = static_cast<std::uint16_t>(p.nlower);
    st.upper_begin = static_cast<std::uint16_t>(p.nupper);
    for (std::size_t c = k + 1; c < p.n; ++c)
      if (at[k][c] != kMaxEntries) {
        p.upper_col[p.nupper] = static_cast<std::uint8_t>(c);
        p.upper[p.nupper++] = at[k][c];
      }
    st.upper_end = static_cast<std::uint16_t>(p.nupper);
    st.update_begin = static_cast<std::uint16_t>(p.updates);
    for (std::size_t l = st.lower_begin; l < st.lower_end; ++l)
      for (std::size_t u = st.upper_begin; u < st.upper_end; ++u) {
        const std::uint16_t t = at[p.lower_row[l]][p.upper_col[u]];
        if (t == kMaxEntries) throw "fill missing from the symbolic factorisation";
        if (p.updates == kMaxUpdates) throw "update list too small";
        p.target[p.updates++] = t;
      }
  }
  return p;
}

// The sets of unknowns the build prepares for: every species; every species
// but ozone (the built-in deck, where ozone is explicit); the species without
// iodine; the same without ozone. A system whose unknowns are a subset of a
// set is solved with that set's program, the species it lacks standing as
// identity rows. Smallest first: the first set that holds the unknowns is used.
inline constexpr std::array<SpeciesSet, 4> kUnknownSets = {kBaseSet & ~bit(Sp::o3), kBaseSet,
                                                           kAllSpecies & ~bit(Sp::o3), kAllSpecies};

constexpr std::array<Program, kUnknownSets.size()> make_programs() {
  std::array<Program, kUnknownSets.size()> p{};
  for (std::size_t v = 0; v < p.size(); ++v) p[v] = make_program(kNewtonStructure, kUnknownSets[v]);
  return p;
}
inline constexpr std::array<Program, kUnknownSets.size()> kPrograms = make_programs();

// A pivot is accepted when it is finite and not zero and its elimination
// adds to no row more than kGrowthLimit times the largest magnitude of that
// row in the Newton matrix (the update of row i is the multiplier l_ik times
// the pivot's row of U). The rows of a Newton matrix differ by many orders of
// magnitude (a species' loss frequency); bounding each row's growth against
// its own size keeps the factors' componentwise backward error at rounding
// level, where a pivot-against-column test would refuse sound pivots of
// small rows next to large ones.
inline constexpr double kGrowthLimit = 1e3;

// Outcome of one sparse solve.
enum class SparseSolve : std::uint8_t {
  solved,         // x holds the solution
  not_covered,    // the slot layout is not one the programs cover (shared or empty slots); x untouched
  pivot_refused,  // an entry, a pivot or the solution is not finite, or a pivot failed its test; x untouched
};

// The program of a Newton system of order n and where its ranks stand in the
// system: the 0-based slot of the species at each rank, -1 for one outside
// the system.
struct Layout {
  const Program* program = nullptr;  // none: slots 1..n do not hold exactly one species each
  std::size_t index = 0;             // of the program in kPrograms
  // The system's unknowns are exactly the program's set and its order is
  // nsp, the order of the Jacobian that rhslhs_jacobian builds.
  bool exact = false;
  std::array<int, kSpecies> slot{};
};
Layout layout_of(const ModelState& s, std::size_t n);

// Solves a_mat · x = rhs over the leading n x n block through the sparse LU,
// without changing a_mat.
SparseSolve sparse_solve(const ModelState& s, std::span<const double> rhs, std::span<double> x, std::size_t n);

// The Newton Jacobian of a system of exact layout `l`, entry for entry as
// rhslhs_jacobian builds it in a_mat, into the factor storage `v` of the
// layout's program (its `entries` positions; the fill positions zero).
void jacobian_into_storage(const ModelState& s, const Layout& l, double* v);

// The Newton step's solve, rhs and x of order n laid out as `l`: for an exact
// layout the Jacobian built into the factor storage and solved by the
// program's unrolled code; when that refuses, rhslhs_jacobian and linslv
// with the fallback counted (sparse_solve would refuse too); for any other
// layout rhslhs_jacobian and sparse_linslv. Either way the same bits and
// count as rhslhs_jacobian followed by sparse_linslv; a step that the
// unrolled code solves leaves a_mat untouched.
void newton_solve(ModelState& s, const Layout& l, std::span<const double> rhs, std::span<double> x, std::size_t n);

}  // namespace quarvo::sparse_lu
