/*
 * Tests the dense LU solve linslv on small, random and sparse systems: each case loads a matrix
 * into the state's a_mat, solves, and compares the solution and the pivot rows recorded in
 * lu_pivots. The factors that linslv leaves in a_mat and lu_pivots are what resolv_in_place uses,
 * and orders 30 and 40 are checked bit for bit against the general orders by embedding smaller
 * systems. A textbook left-looking elimination is the bit-exact reference for ties, signed zeros
 * and non-finite entries, and orders above 40 must throw InternalFailure.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

// Loads a row-major n x n matrix into the leading block of a_mat.
void load(ModelState& s, std::size_t n, const std::vector<double>& rows) {
  // Zeroing first keeps entries of an earlier, larger case out of the block beyond n.
  s.a_mat.fill(0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) s.a_mat(i, j) = rows[i * n + j];
}

std::vector<double> solve(ModelState& s, std::size_t n, const std::vector<double>& rows, const std::vector<double>& b) {
  load(s, n, rows);
  // Prefilled with -99 so that an entry linslv never writes stands out.
  std::vector<double> x(n, -99.0);
  linslv(s, b, x, n);
  return x;
}

}  // namespace

TEST(Lu, SmallSystemsPivotsAndSolutions) {
  struct Case {
    const char* what;
    std::size_t n;
    std::vector<double> a, b, x;
    std::vector<std::uint64_t> pivots;
  };
  // Pivots are 0-based rows. In the second case column 0 holds 1, -3 and 3: the later of the two
  // equal magnitudes, row 2, becomes the first pivot.
  const Case cases[] = {
      {"1x1", 1, {4.0}, {2.0}, {0.5}, {0}},
      {"later of equal magnitudes", 3, {1, 0, 0, -3, 1, 0, 3, 0, 1}, {1, -2, 4}, {1, 1, 1}, {2, 1, 2}},
      {"permutation", 3, {0, 0, 2, 0, 5, 0, 1, 0, 0}, {4, 10, 3}, {3, 2, 2}, {2, 1, 2}},
      {"diagonal", 2, {2, 0, 0, 4}, {2, 8}, {1, 2}, {0, 1}},
  };
  auto s = ModelState::create();
  for (const auto& c : cases) {
    auto x = solve(*s, c.n, c.a, c.b);
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_DOUBLE_EQ(x[i], c.x[i]) << c.what << " x[" << i << "]";
    for (std::size_t j = 0; j < c.n; ++j) EXPECT_EQ(s->lu_pivots[j], c.pivots[j]) << c.what << " pivot " << j;
  }
  // A 1x1 system leaves a(0, 0) as it was.
  solve(*s, 1, {4.0}, {2.0});
  EXPECT_EQ(s->a_mat(0, 0), 4.0);
}

TEST(Lu, NanIsNeverAPivotAndSingularGivesNonFinite) {
  auto s = ModelState::create();
  // With NaN in a(0, 0) the test |w| >= big fails for it, so row 1 becomes the first pivot.
  auto x = solve(*s, 2, {NAN, 1, 2, 1}, {1, 1});
  EXPECT_EQ(s->lu_pivots[0], 1u);
  (void)x;
  // The rows are proportional: with row 1 as pivot the multiplier is 0.5, the second pivot is 2 -
  // 0.5 * 4 = 0, and dividing by it gives a non-finite entry.
  auto singular = solve(*s, 2, {1, 2, 2, 4}, {1, 1});
  EXPECT_FALSE(std::isfinite(singular[0]) && std::isfinite(singular[1]));
}

TEST(Lu, OrderZeroLeavesTheSolutionAlone) {
  auto s = ModelState::create();
  std::vector<double> x{7.0};
  // Order 0 with empty spans must leave the buffer behind them untouched.
  linslv(*s, std::span<const double>(), std::span<double>(x.data(), 0), 0);
  EXPECT_EQ(x[0], 7.0);
}

TEST(Lu, ResolveReusesTheFactors) {
  auto s = ModelState::create();
  const std::vector<double> a{4, 1, 2, 1, 5, 1, 2, 1, 6}, b{1, 2, 3};
  auto x = solve(*s, 3, a, b);
  std::vector<double> again(3);
  // No matrix is reloaded: b is solved again from the factors and lu_pivots that the preceding
  // linslv left in the state.
  resolv_in_place(*s, b, again);
  EXPECT_EQ(x, again);
}

TEST(Lu, FixedOrderVariantsAgreeBitForBitWithTheGeneralOne) {
  // A general system of order n, embedded with a decoupled last row and column
  // into order n + 1 (30 or 40), must give the same bits in its first n entries.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t n : {29u, 39u}) {
    std::vector<double> a(n * n), b(n);
    for (auto& v : a) v = u(rng);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 2.0;
    for (auto& v : b) v = u(rng);

    auto s = ModelState::create();
    auto general = solve(*s, n, a, b);
    std::vector<double> bigger((n + 1) * (n + 1), 0.0), b1(b);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) bigger[i * (n + 1) + j] = a[i * n + j];
    // The extra unknown's row and column are zero except for a 1 on the diagonal, with a zero
    // right-hand side, so the first n unknowns are unchanged.
    bigger[n * (n + 1) + n] = 1.0;
    b1.push_back(0.0);
    auto fixed = solve(*s, n + 1, bigger, b1);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(general[i]), std::bit_cast<std::uint64_t>(fixed[i])) << n << " " << i;
    for (std::size_t i = 0; i < n; ++i) {
      double r = -b[i];
      for (std::size_t j = 0; j < n; ++j) r += a[i * n + j] * general[j];
      EXPECT_NEAR(r, 0.0, 1e-12);
    }
  }
}

namespace {

// Textbook left-looking elimination with a copied column and a one-pass
// pivot search, with the same rules for zero entries and multipliers.
std::vector<double> reference_solution(std::size_t n, const std::vector<double>& rows, const std::vector<double>& b,
                                       std::vector<std::size_t>& pivots) {
  // Column-major, so column j occupies a[n * j] to a[n * j + n - 1].
  std::vector<double> a(n * n);  // column-major
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i + n * j] = rows[i * n + j];
  // end[k] is one past the last nonzero multiplier in column k; updates from column k stop there.
  std::vector<std::size_t> end(n);
  pivots.assign(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> w(a.begin() + n * j, a.begin() + n * (j + 1));
    for (std::size_t k = 0; k < j; ++k) {
      // Interchanges reach the working column lazily: the entry in pivot row pivots[k] becomes U's
      // entry and row k's value takes its place.
      const double t = w[pivots[k]];
      a[k + n * j] = t;
      w[pivots[k]] = w[k];
      // With a zero U entry the update is skipped, so an infinite or NaN multiplier times zero
      // never puts a NaN into the column.
      if (t == 0.0) continue;
      for (std::size_t i = k + 1; i < end[k]; ++i) w[i] = w[i] - a[i + n * k] * t;
    }
    std::size_t p = j;
    double big = 0.0;
    for (std::size_t i = j; i < n; ++i)
      if (std::fabs(w[i]) >= big) big = std::fabs(w[i]), p = i;
    pivots[j] = p;
    a[j + n * j] = w[p];
    w[p] = w[j];
    end[j] = j + 1;
    for (std::size_t i = j + 1; i < n; ++i) {
      // Multiplying by the reciprocal instead of dividing changes last bits, which the bit-for-bit
      // comparison depends on.
      a[i + n * j] = w[i] * (1.0 / a[j + n * j]);
      if (a[i + n * j] != 0.0) end[j] = i + 1;
    }
  }
  std::vector<double> w(b), x(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = w[pivots[k]];
    w[pivots[k]] = w[k];
    // Zero entries of the permuted right-hand side are skipped like zero U entries.
    if (x[k] == 0.0) continue;
    for (std::size_t i = k + 1; i < n; ++i) w[i] = w[i] - a[i + n * k] * x[k];
  }
  for (std::size_t i = n; i-- > 0;) {
    double sum = x[i];
    for (std::size_t j = i + 1; j < n; ++j) sum = sum - a[i + n * j] * x[j];
    x[i] = sum / a[i + n * i];
  }
  return x;
}

}  // namespace

TEST(Lu, SparseSystemsWithTiesAndNonFiniteEntriesMatchTheTextbookEliminationBitForBit) {
  // Entries from a small set make equal pivot candidates common; signed
  // zeros, infinities and NaNs must travel through exactly as they would.
  const double values[] = {1.0, -1.0, 2.0, -0.5, 0.0, -0.0, 3.0, -3.0, 1e-300, 7.25};
  std::mt19937_64 rng(7);
  auto s = ModelState::create();
  for (std::size_t n : {3u, 17u, 29u, 30u, 39u, 40u}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> a(n * n, 0.0), b(n);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          if (i == j || rng() % 4 == 0) a[i * n + j] = values[rng() % std::size(values)];
      for (auto& v : b) v = values[rng() % std::size(values)];
      // Trials 9 and 29 plant one infinity, trials 19 and 39 one NaN, at a random entry.
      if (trial % 10 == 9) a[rng() % (n * n)] = trial % 20 == 9 ? INFINITY : NAN;
      std::vector<std::size_t> pivots;
      const auto expected = reference_solution(n, a, b, pivots);
      const auto got = solve(*s, n, a, b);
      for (std::size_t i = 0; i < n; ++i) {
        // ASSERT stops at the first mismatch, so one bad system does not flood the output.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(expected[i]))
            << "n " << n << " trial " << trial << " x[" << i << "]";
        ASSERT_EQ(s->lu_pivots[i], pivots[i]) << "n " << n << " trial " << trial << " pivot " << i;
      }
    }
  }
}

TEST(Lu, OrderAbove40IsAnInternalFailure) {
  auto s = ModelState::create();
  std::vector<double> v(41);
  EXPECT_THROW(linslv(*s, v, v, 41), InternalFailure);
  // The general orders solve for every entry of the right-hand side, at most 40.
  EXPECT_THROW(linslv(*s, v, v, 3), InternalFailure);
  // A 2-entry solution for order 3 throws as well.
  EXPECT_THROW(linslv(*s, std::span<const double>(v.data(), 3), std::span<double>(v.data(), 2), 3), InternalFailure);
}
