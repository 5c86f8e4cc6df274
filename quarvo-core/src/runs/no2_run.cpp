// The NO2-constrained DIURN run: each box's NOy is scaled by the ratio of
// observed to modelled NO2 after every run, then a final run is made with the
// final scales.

#include <algorithm>

#include "quarvo/runs/apply.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/no2.hpp"

namespace quarvo {
namespace {

// The long-lived values each box starts from: those the configured base state
// gives it, replaced by the configuration's own initial values where it has them.
Result<std::vector<LongLivedMixingRatios>> base_mixing_ratios(const QuarvoModel& model, const DiurnConfig& cfg,
                                                              std::size_t n) {
  std::vector<LongLivedMixingRatios> base;
  base.reserve(n);
  {
    QUARVO_TRY_ASSIGN(const std::unique_ptr<ModelState> s, model.load_base_state());
    QUARVO_TRY(apply_diurn_config(*s, cfg));
    for (std::size_t b = 0; b < n; ++b) base.push_back(long_lived_of_box(*s, b));
  }
  if (cfg.initial_mixing_ratios) {
    const auto& given = *cfg.initial_mixing_ratios;
    std::copy_n(given.begin(), std::min(n, given.size()), base.begin());
  }
  return base;
}

// The DIURN configuration of one run of the iteration: the base values with
// each box's NOy scaled.
DiurnConfig scaled_config(const DiurnConfig& cfg, const std::vector<LongLivedMixingRatios>& base,
                          const std::vector<double>& scale) {
  DiurnConfig run = cfg;
  std::vector<LongLivedMixingRatios> ratios = base;
  for (std::size_t b = 0; b < ratios.size(); ++b) ratios[b].noy = base[b].noy * scale[b];
  run.initial_mixing_ratios = std::move(ratios);
  return run;
}

}  // namespace

Result<No2ConstrainedDiurnOutput> QuarvoModel::run_diurn_no2_constrained(const No2ConstrainedDiurnConfig& cfg,
                                                                         RunCancellation* cancel) const {
  QUARVO_TRY(validate_no2_constrained_config(cfg));
  const std::size_t n = diurn_box_count(cfg.diurn);
  QUARVO_TRY_ASSIGN(const auto base, base_mixing_ratios(*this, cfg.diurn, n));

  std::vector<double> scale(n, 1.0);
  for (std::uint64_t it = 0; it < cfg.iterations; ++it) {
    QUARVO_TRY(check_cancelled(cancel));
    QUARVO_TRY_ASSIGN(const DiurnOutput out, run_diurn(scaled_config(cfg.diurn, base, scale), cancel));
    QUARVO_TRY_ASSIGN(const std::vector<double> modelled, no2_at_hhmm(out.time_series, cfg.target_hhmm));
    // A box without positive modelled NO2 (zero, negative or NaN) keeps its scale.
    for (std::size_t b = 0; b < std::min(n, modelled.size()); ++b)
      if (modelled[b] > 0.0) scale[b] = cfg.observed_no2_cm3[b] / modelled[b] * scale[b];
  }

  No2ConstrainedDiurnOutput result;
  QUARVO_TRY_ASSIGN(result.output, run_diurn(scaled_config(cfg.diurn, base, scale), cancel));
  QUARVO_TRY_ASSIGN(result.modeled_no2_cm3, no2_at_hhmm(result.output.time_series, cfg.target_hhmm));
  result.noy_scale = std::move(scale);
  return result;
}

}  // namespace quarvo
