// The correction step of the steady-state search: convergence test and a
// line search on x - lambda dx that keeps the unknowns positive, the families
// conserved, and lowers the residuals.

#include <algorithm>
#include <cmath>

#include "integration/rafday_unknowns.hpp"
#include "quarvo/integration/rafday.hpp"

namespace quarvo {

using namespace rafday_detail;

namespace {
constexpr int kLineSearchTries = 24;
}  // namespace

Result<CorrectionOutcome> rafday_correction(ModelState& s, const SlowVector& residual, const SlowVector& dx,
                                            TrialState& trial) {
  const std::size_t n = unknown_count(s);
  const std::size_t box = s.box;
  NewtonVector x0;
  rplace(s, x0, box);

  // Residual scale: the net production that renews an unknown once per day.
  std::array<std::size_t, kSlowSpecies> slot{};
  SlowVector rw{};
  for (std::size_t i = 0; i < n; ++i) {
    slot[i] = unknown_slot(s, i);
    rw[i] = x0[slot[i]] / s.day_length;
  }
  auto merit = [&](auto&& residual_of) {
    double f = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double q = residual_of(i) / rw[i];
      f += q * q;
    }
    return f;
  };
  const double f_base = merit([&](std::size_t i) { return residual[i]; });

  double m_r = 0.0, m_x = 0.0, lambda = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = x0[slot[i]];
    if (!std::isfinite(x) || !std::isfinite(dx[i]) || x <= 0.0 || !(std::isfinite(rw[i]) && rw[i] > 0.0) ||
        !std::isfinite(residual[i]))
      return fail(fmt("RAFDAY: invalid Newton state for {} (box {})", s.slot_names[slot[i]], box + 1));
    m_r = std::max(m_r, std::fabs(residual[i] / rw[i]));
    m_x = std::max(m_x, std::fabs(dx[i] / x));
    // A decreasing unknown keeps at least a tenth of its value.
    if (dx[i] > 0.0) lambda = std::min(lambda, 0.9 * x / dx[i]);
  }
  if (!std::isfinite(f_base))
    return fail(
        fmt("RAFDAY: invalid residual or initial family constraint (box {}): the weighted sum of squared "
            "residuals is {}",
            box + 1, f_base));
  if (!rafday_family_valid(s, x0))
    return fail(fmt("RAFDAY: invalid residual or initial family constraint (box {}): {}", box + 1,
                    rafday_family_fault(s, x0, "at the start of the day").value_or("")));

  const double tol = s.RALERR[6];
  const double distance = std::max(m_r, m_x);
  if (m_r < tol && m_x < tol) return CorrectionOutcome{true, m_x, distance};

  DailyMeans means;
  for (int t = 0; t < kLineSearchTries; ++t, lambda *= 0.5) {
    NewtonVector v = x0;
    for (std::size_t i = 0; i < n; ++i) v[slot[i]] -= lambda * dx[i];
    fixrat(v, s, box);
    // Each step of the trial starts from the candidate: a history-guessed
    // orbit stops at the Newton solver's residual test near the base orbit's
    // values, a noise that would hide the merit's last decreases.
    if (!trial.run(s, v, TrialGuess::start, means)) continue;
    const double f_trial = merit([&](std::size_t i) { return net_production(means, slot[i]); });
    if (std::isfinite(f_trial) && f_trial <= (1.0 - 1e-4 * lambda) * f_base) {
      splace(s, v, box);
      return CorrectionOutcome{false, m_x, distance};
    }
  }
  return fail(fmt("RAFDAY: no positive, family-conserving residual-reducing Newton step (box {})", box + 1));
}

}  // namespace quarvo
