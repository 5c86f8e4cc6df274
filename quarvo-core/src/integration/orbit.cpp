// The daily orbit: implicit chemistry steps over the day's time grid with
// J-values looked up from a table that is filled once for all boxes.

#include "quarvo/integration/orbit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "integration/orbit_steps.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kMeanSlots = 30;  // slots and families with accumulated means
constexpr std::size_t kMeanReactions = 250;

void copy_jvalues_to_table(ModelState& s, std::size_t point) {
  check_index(point, kSteps);
  for (std::size_t b = 0; b < s.NBOX; ++b)
    for (std::size_t j = 0; j < s.njval; ++j) s.jtable.at(j, point, b) = jval_get(s, b, j);
}

// The table point of step t.
std::size_t step_jtable_point(const ModelState& s, std::size_t t) {
  check_index(t, kSteps);
  const std::size_t p = s.jtime_index[t] >= 1 ? s.jtime_index[t] - 1 : 0;
  check_index(p, kSteps);
  return p;
}

// Every J-value that a step of the day takes for position `box` is finite and
// not negative, read as `at(j, p)` for J-value j at table point p; else the
// error naming the first that is not.
template <class At>
Status check_box_jvalues(const ModelState& s, std::size_t box, At at) {
  check_index(box, kBoxes);
  if (s.nstep > kSteps) internal_failure(fmt("J table check: {} steps above {}", s.nstep, kSteps));
  for (std::size_t t = 0; t < s.nstep; ++t) {
    const std::size_t p = step_jtable_point(s, t);
    for (std::size_t j = 0; j < std::min(s.njval, kJValues); ++j) {
      const double v = at(j, p);
      if (v >= 0.0 && std::isfinite(v)) continue;
      const std::size_t level = std::min<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[box])), kLevels);
      const std::string where = fmt("J-value {} of box {} at {:.3} km is {} at local time {:04}", JVALUE_NAMES[j],
                                    box + 1, s.z_cm[level == 0 ? 0 : level - 1] * 1e-5,
                                    std::isfinite(v) ? format_exp(v, 3) : format_plain(v), s.hhmm[t]);
      if (!std::isfinite(v)) {
        // What makes a J-value overflow: an atmosphere the radiative transfer
        // does not resolve, else the products of the spectral deck.
        if (const std::optional<std::string> cause = unresolved_atmosphere(s)) return fail(where + ": " + *cause);
        return fail(where +
                    ": the photolysis rates of the spectral deck fort10_vok06.x times solar_flux_scale must be finite");
      }
      // Cross sections and fluxes are checked as the decks are read: a negative
      // rate comes from the diffuse light of the radiative transfer.
      return fail(where +
                  ", below 0: the radiative transfer's diffuse light came out negative, as it does where one layer of "
                  "the atmosphere is far thinner than the layers next to it (two levels of a custom atmosphere at "
                  "nearly the same altitude)");
    }
  }
  return {};
}

}  // namespace

std::size_t jtable_point_count(const ModelState& s) {
  if (s.NDAY > 1) return 2;
  check_index(s.njtime, kSteps + 1);
  return s.njtime;
}

double jtable_point_mu(const ModelState& s, std::size_t p) {
  if (s.NDAY > 1) return p == 0 ? 1.0 : -1.0;
  check_index(p, kSteps);
  return s.cos_sza[p];
}

// One sol call per J time point serves every box of the run.
void fill_jtable(ModelState& s, bool set_night) {
  const std::size_t points = jtable_point_count(s);
  for (std::size_t p = 0; p < points; ++p) {
    const double mu = jtable_point_mu(s, p);
    // The special grids choose between full sun and night.
    if (set_night) s.night = s.NDAY > 1 ? p == 1 : s.mu_night > mu;
    sol(s, mu);
    copy_jvalues_to_table(s, p);
  }
}

void refill_jtable(ModelState& s) {
  s.recompute_jtable = false;
  fill_jtable(s, false);
}

void load_step_jvalues(ModelState& s, std::size_t t, std::size_t box) {
  const std::size_t p = step_jtable_point(s, t);
  for (std::size_t j = 0; j < s.njval; ++j) jval_set(s, box, j, s.jtable(j, p, box));
}

Status check_jtable_column(const ModelState& s, std::size_t box) {
  return check_box_jvalues(s, box, [&](std::size_t j, std::size_t p) { return s.jtable(j, p, box); });
}

Status check_point_jvalues(const ModelState& s, std::span<const std::size_t> boxes,
                           std::span<const PointJValues> points) {
  for (std::size_t b : boxes)
    QUARVO_TRY(check_box_jvalues(s, b, [&](std::size_t j, std::size_t p) {
      check_index(p, points.size());
      return points[p][j][b];
    }));
  return {};
}

void accumulate_daily_means(ModelState& s, double w) {
  auto& dm = s.daily_mean;
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanDensity + k] += w * s.newton_x[k];
  for (std::size_t r = 0; r < kMeanReactions; ++r) dm[kMeanRate + 1 + r] += w * s.rates[r];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanProd + k] += w * s.prod[k];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanLoss + k] += w * s.loss[k];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanFamilyProd + k] += w * s.family_prod[k];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanFamilyLoss + k] += w * s.family_loss[k];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanWeight + k] += w * s.unit_weights[k];
  for (std::size_t k = 0; k < kMeanSlots; ++k) dm[kMeanFamilyNet + k] += w * (s.family_prod[k] - s.family_loss[k]);
  for (std::size_t k = 0; k < kSpecies; ++k) dm[kMeanSlotNet + k] += w * (s.prod[k] - s.loss[k]);
}

Status daily(ModelState& s, std::int32_t mode) {
  if (s.nstep > kSteps) internal_failure(fmt("daily: {} steps above {}", s.nstep, kSteps));
  if (s.nrad > kSpecies) internal_failure(fmt("daily: nrad {} above {}", s.nrad, kSpecies));
  check_index(s.box, kBoxes);
  const std::size_t nrad = s.nrad, nstep = s.nstep, box = s.box;
  const bool keep_history = mode < kTrialOrbit;
  QUARVO_TRY(check_cancelled(s.cancel));

  s.daily_mean.fill(0.0);
  if (s.recompute_jtable) refill_jtable(s);

  NewtonVector x{};
  for (std::size_t k = 0; k < nrad; ++k) x[k] = s.x_start[k];
  if (!s.history_ready)
    for (std::size_t k = 0; k < nrad; ++k)
      for (std::size_t t = 0; t < nstep; ++t) s.history(k, t) = x[k];

  for (std::size_t t = 0; t < nstep; ++t) {
    s.ittt = static_cast<std::int32_t>(t + 1);
    s.gmu = s.cos_sza[t];
    load_step_jvalues(s, t, box);

    if (t > 0) {
      s.deltt = 1.0 / (s.time_s[t] - s.time_s[t - 1]);
      // The previous orbit's value at this step is the first guess.
      for (std::size_t k = 0; k < nrad; ++k) x[k] = s.history(k, t);
      // newraf reports a failed step only through newraf_nonconvergence_count.
      newraf(s, x, s.nsp, 0.5);
      if (s.cpp_compatibility) fixrat(x, s, box);
    }
    for (std::size_t k = 0; k < nrad; ++k) {
      s.newton_x[k] = s.x_start[k] = x[k];
      if (keep_history) s.history(k, t) = x[k];
    }
    chems(s);
    if (t > 0) accumulate_daily_means(s, (s.time_s[t] - s.time_s[t - 1]) / s.day_length);
  }
  s.history_ready = true;
  return {};
}

}  // namespace quarvo
