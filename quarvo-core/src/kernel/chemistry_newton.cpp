// The Newton residual and the analytic Jacobian of the implicit chemistry step.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "kernel/chemistry_mechanism.hpp"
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
