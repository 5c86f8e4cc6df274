// The NO2-constrained DIURN run: each box's NOy is scaled by the ratio of
// observed to modelled NO2 after every run, then a final run is made with the
// final scales.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/no2.hpp"
#include "quarvo/runs/results.hpp"

namespace quarvo {
namespace {

// Box b's NOy total times `factor`, its NOy, Cly and Bry members rebalanced to
// the box's totals at its level as in a run given initial values. A box whose
// factor is 1 is left as it is: it starts as in the plain run.
void scale_noy(ModelState& s, std::size_t b, double factor) {
  if (factor == 1.0) return;
  s.fff[idx(Ll::noy)][b] *= factor;
  // fixrat turns the totals into densities with the air of level `alt`: the box's own.
  const std::size_t alt = s.alt;
  s.alt = box_level_index(s, b);
  NewtonVector x;
  rplace(s, x, b);
  fixrat(x, s, b);
  splace(s, x, b);
  s.alt = alt;
}

// The range of NOy scales a fit may plausibly need; a scale outside it says
// that the observation and the model disagree by orders of magnitude (an
// observation in ppb rather than cm^-3 gives a scale near 1e-9).
constexpr double kMinPlausibleNoyScale = 1e-2;
constexpr double kMaxPlausibleNoyScale = 1e2;

// The scaled NOy of every box stays a mole fraction below 1, as the next run
// requires; `modelled` and `noy_before` are the modelled NO2 (cm^-3) and the
// NOy (mole fraction) of the run that gave the scales.
Status check_scaled_noy(const No2ConstrainedDiurnConfig& cfg, const std::vector<double>& base_noy,
                        const std::vector<double>& scale, const std::vector<double>& modelled,
                        const std::vector<double>& noy_before) {
  for (std::size_t b = 0; b < scale.size(); ++b) {
    const double noy = base_noy[b] * scale[b];
    if (noy < 1.0) continue;
    return fail(
        fmt("observed_no2_cm3[{}] of box {} ({:.3e} cm^-3) would scale the box's NOy to a mixing ratio of {}, "
            "which must be below 1 (the modelled NO2 is {:.3e} cm^-3 at a NOy of {:.3e})",
            b, b + 1, cfg.observed_no2_cm3[b], noy, modelled[b], noy_before[b]));
  }
  return {};
}

// The refusal of a scale that leaves box b's NOy, `noy` (mole fraction), too
// small for its members to be held to it, naming the observation.
std::string scaled_noy_too_small(const No2ConstrainedDiurnConfig& cfg, std::size_t b, double noy,
                                 const FamilyMiss& miss) {
  return fmt("observed_no2_cm3[{}] of box {} ({:.3e} cm^-3) would scale the box's NOy to a mixing ratio of {:.3e}: {}",
             b, b + 1, cfg.observed_no2_cm3[b], noy, family_shortfall_reason(b, miss));
}

// A warning for every box whose final NOy scale lies outside the plausible
// range, with the observed NO2 and the NO2 modelled with the final and with
// the unscaled NOy (cm^-3).
void warn_implausible_scales(const No2ConstrainedDiurnConfig& cfg, const std::vector<double>& scale,
                             const std::vector<double>& modelled, const std::vector<double>& unscaled,
                             std::vector<std::string>& warnings) {
  for (std::size_t b = 0; b < scale.size(); ++b) {
    if (scale[b] >= kMinPlausibleNoyScale && scale[b] <= kMaxPlausibleNoyScale) continue;
    warnings.push_back(
        fmt("NO2 fit of box {}: its NOy was scaled by {:.3e}, outside {} to {}: observed NO2 {:.3e} cm^-3, "
            "modelled {:.3e} cm^-3 with the scaled NOy and {:.3e} cm^-3 with the unscaled NOy (is the "
            "observation a number density in cm^-3?)",
            b + 1, scale[b], kMinPlausibleNoyScale, kMaxPlausibleNoyScale, cfg.observed_no2_cm3[b],
            b < modelled.size() ? modelled[b] : 0.0, b < unscaled.size() ? unscaled[b] : 0.0));
  }
}

// The error of a run of the fit made with scaled NOy, with the largest scale
// it ran with: an observation far from the model scales NOy to values the
// chemistry may not solve. Errors of the unscaled run and cancellations stay
// as they are.
Error with_largest_scale(Error e, const No2ConstrainedDiurnConfig& cfg, const std::vector<double>& base_noy,
                         const std::vector<double>& scale) {
  if (e.cancelled) return e;
  std::size_t far = scale.size();
  for (std::size_t b = 0; b < scale.size(); ++b)
    if (scale[b] != 1.0 && (far == scale.size() || std::fabs(std::log(scale[b])) > std::fabs(std::log(scale[far]))))
      far = b;
  if (far == scale.size()) return e;
  e.message += fmt(
      " (the NO2 fit had scaled the NOy of box {} by {:.3e}, to a mixing ratio of {:.3e}, to match its observed NO2 "
      "of {:.3e} cm^-3)",
      far + 1, scale[far], base_noy[far] * scale[far], cfg.observed_no2_cm3[far]);
  return e;
}

}  // namespace

Result<No2ConstrainedDiurnOutput> QuarvoModel::run_diurn_no2_constrained(const No2ConstrainedDiurnConfig& cfg,
                                                                         RunCancellation* cancel) const {
  QUARVO_TRY(validate_no2_constrained_config(cfg));
  const std::size_t n = diurn_box_count(cfg.diurn);

  std::vector<double> base_noy(n, 0.0);  // each box's NOy in the plain run (mole fraction)
  std::vector<double> scale(n, 1.0);
  bool scaled_too_far = false;  // the run was refused for a scale that left a box's NOy too small
  // Every run is the plain run of the configuration with each box's NOy scaled.
  const std::function<Status(ModelState&)> scale_boxes = [&](ModelState& s) -> Status {
    for (std::size_t b = 0; b < n; ++b) {
      base_noy[b] = s.fff[idx(Ll::noy)][b];
      scale_noy(s, b, scale[b]);
    }
    for (std::size_t b = 0; b < n; ++b) {
      if (scale[b] == 1.0 || s.BOXDO[b] == 0) continue;
      if (auto miss = box_family_shortfall(s, b)) {
        scaled_too_far = true;
        return fail(scaled_noy_too_small(cfg, b, base_noy[b] * scale[b], *miss));
      }
    }
    return {};
  };
  std::vector<double> unscaled;  // the modelled NO2 of the first run, with the base NOy (cm^-3)
  for (std::uint64_t it = 0; it < cfg.iterations; ++it) {
    QUARVO_TRY(check_cancelled(cancel));
    auto run = run_diurn_adjusted(cfg.diurn, scale_boxes, cancel);
    if (!run && scaled_too_far) return fail(std::move(run).error());
    if (!run) return fail(with_largest_scale(std::move(run).error(), cfg, base_noy, scale));
    const DiurnOutput out = std::move(*run);
    QUARVO_TRY_ASSIGN(std::vector<double> modelled, no2_at_hhmm(out.time_series, cfg.target_hhmm));
    modelled.resize(n, 0.0);
    std::vector<double> noy_before(n);
    for (std::size_t b = 0; b < n; ++b) noy_before[b] = base_noy[b] * scale[b];
    // A box without positive modelled NO2 (zero, negative or NaN) keeps its scale.
    for (std::size_t b = 0; b < n; ++b)
      if (modelled[b] > 0.0) scale[b] = cfg.observed_no2_cm3[b] / modelled[b] * scale[b];
    QUARVO_TRY(check_scaled_noy(cfg, base_noy, scale, modelled, noy_before));
    if (it == 0) unscaled = std::move(modelled);
  }

  No2ConstrainedDiurnOutput result;
  auto final_run = run_diurn_adjusted(cfg.diurn, scale_boxes, cancel);
  if (!final_run && scaled_too_far) return fail(std::move(final_run).error());
  if (!final_run) return fail(with_largest_scale(std::move(final_run).error(), cfg, base_noy, scale));
  result.output = std::move(*final_run);
  QUARVO_TRY_ASSIGN(result.modeled_no2_cm3, no2_at_hhmm(result.output.time_series, cfg.target_hhmm));
  warn_implausible_scales(cfg, scale, result.modeled_no2_cm3, unscaled, result.output.diagnostics.rafday_warnings);
  result.noy_scale = std::move(scale);
  return result;
}

}  // namespace quarvo
