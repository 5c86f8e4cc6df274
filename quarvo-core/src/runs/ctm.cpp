/*
 * Runs the CTM mode: ctmlfq_impl loads the box input and three climatology decks, optionally opens
 * one output file, then hands each selected path to run_path. run_path decodes the path number,
 * checks the climatology blocks it averages, prepares the state, and checks the resulting
 * atmosphere and box ozone. Only then does it integrate each box in turn, writing a row per box
 * and finishing with the path's report. apply_ctm_config fills the shared ModelState from a parsed
 * configuration before any of this runs.
 */
#include "quarvo/runs/ctm.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "decks/deck_checks.hpp"
#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/runs/apply.hpp"
#include "quarvo/runs/ctm_decks.hpp"
#include "quarvo/runs/ctm_output.hpp"
#include "quarvo/runs/ctm_path.hpp"
#include "quarvo/runs/ctm_stratloss.hpp"
#include "quarvo/runs/ctm_tracers.hpp"

namespace quarvo {

namespace {

// A path must not run on an atmosphere that would give meaningless densities.
// The climatology values a path averages are checked before, so this finds
// what the box file's records and temperatures give and what averaging makes
// of valid values: the extrapolation beyond 85 degrees and the extension above
// level 31 at the ratio of the two levels below.
Status check_atmosphere(const ModelState& s, std::int32_t path) {
  // Only levels present both in the state and in the fixed-size arrays are checked.
  const std::size_t levels = std::min(s.nlev, kLevels);
  for (std::size_t k = 0; k < levels; ++k) {
    const double t = s.temp_k[k];
    const double m = s.air_cm3[k];
    // Written as a negation so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(std::isfinite(t) && t > 0.0 && std::isfinite(m) && m > 0.0))
      return fail(fmt("CTM path {} has an unusable atmosphere at level {}: temperature {} K, air density {} cm-3", path,
                      k + 1, t, m));
    if (!deck_checks::is_temperature(t))
      return fail(fmt("CTM path {} has an unusable atmosphere at level {}: temperature {} K, outside 100 to 400 K",
                      path, k + 1, t));
  }
  struct Profile {
    const char* name;
    const LevelF64& cm3;
    double below;  // the mixing ratio the profile stays below
  };
  const Profile profiles[] = {
      {"ozone", s.o3_cm3, deck_checks::kMaxOzoneMixingRatio}, {"NOy", s.ctm_noy_cm3, 1.0}, {"N2O", s.ctm_n2o_cm3, 1.0}};
  for (const Profile& p : profiles) {
    for (std::size_t k = 0; k < levels; ++k) {
      // The loop above proved every air_cm3[k] in this range finite and positive, so the quotient
      // is defined.
      const double q = p.cm3[k] / s.air_cm3[k];
      if (!deck_checks::is_mixing_ratio(q, p.below))
        return fail(
            fmt("CTM path {} has an unusable {} profile at level {}: mixing ratio {}, not at least 0 and "
                "below {}",
                path, p.name, k + 1, q, p.below));
    }
  }
  return {};
}

// Every box's ozone, which the climatology (or the box file's records) sets
// and the day holds, at least the least any air holds, and some ozone above
// the box for its photolysis rates.
Status check_box_ozone(const ModelState& s, std::int32_t path) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    // BOXDO holds a 1-based level whose sign may be set; widening to 64 bits first keeps abs from
    // overflowing on the most negative 32-bit value.
    const auto level = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b])));
    // Level 0 marks an unused box slot (see apply_ctm_config); a level beyond nlev has no profile
    // to check.
    if (level == 0 || level > s.nlev) continue;
    const double q = s.o3_cm3[level - 1] / s.air_cm3[level - 1];
    if (!(q >= deck_checks::kMinOzoneMixingRatio))
      return fail(
          fmt("CTM path {} gives box {} an ozone mixing ratio of {} at level {}: a box's ozone must be at least "
              "{:.0e}: the day holds it as given, and no air holds less (the ozone hole keeps some 1e-8)",
              path, b + 1, format_exp_apart(q, deck_checks::kMinOzoneMixingRatio, 3), level,
              deck_checks::kMinOzoneMixingRatio));
    if (!deck_checks::ozone_above(s, level - 1))
      return fail(
          fmt("CTM path {} has no ozone above box {} (level {}): the photolysis rates of the box would see "
              "no ozone above it",
              path, b + 1, level));
  }
  return {};
}

Status run_path(ModelState& s, std::int32_t k, std::int32_t latitude, const CtmBoxInput& input,
                const CtmClimatologyLoad& climatology, std::optional<CtmOutputFile>& file, bool write_output,
                std::ostream& console, std::ostream& diag) {
  const CtmPath path = decode_ctm_path(k);
  QUARVO_TRY(check_ctm_climatologies(s, path, climatology, input.full_temperatures.size()));
  prepare_ctm_path(s, path, input);
  QUARVO_TRY(check_atmosphere(s, k));
  QUARVO_TRY(check_box_ozone(s, k));
  QUARVO_TRY(validate_box_temperatures("CTM", s));
  const std::int32_t month = path.month + 1;
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    QUARVO_TRY(check_cancelled(s.cancel));
    const double air = set_ctm_box_mixing_ratios(s, b);
    ctinit(s, b, latitude, month, air, diag);
    s.recompute_jtable = true;
    // Taken before dstep so that the difference counts only this box's failures: a count of 3
    // before and 5 after reports 2 failed steps.
    const std::uint64_t failed_before = s.newraf_nonconvergence_count;
    QUARVO_TRY(dstep(s, static_cast<std::size_t>(k), b));
    if (const auto level = dstep_level(s, b)) {
      // Each failed step kept the solution of a shorter step or its first
      // guess, which the box's later values build on.
      const std::uint64_t failed = s.newraf_nonconvergence_count - failed_before;
      warn_integrated_box(s, b, *level, "CTM integration",
                          FailedSteps{failed, s.NDAYSD, failed > 0 ? failed_steps_cause(s) : std::string()});
    }
    // The first and last flags let the writer open and close the path's set of rows.
    if (file) QUARVO_TRY(write_box_row(*file, s, b, input.output, b == 0, b + 1 == s.NBOX));
    QUARVO_TRY(check_report_writers(s));
  }
  // Band is 1-based, hence band - 1; the month goes here 0-based, while ctinit received it
  // 1-based.
  ctoutp_impl(s, static_cast<std::uint64_t>(path.band - 1), static_cast<std::uint64_t>(path.month), write_output,
              console);
  return {};
}

}  // namespace

Status ctmlfq_impl(ModelState& s, bool write_output, const std::optional<CtmOverride>& override, bool embedded_fallback,
                   std::ostream& console, std::ostream& diag) {
  // Every per-box array is kBoxes long, so a larger NBOX could not be indexed.
  if (s.NBOX > kBoxes) internal_failure(fmt("ctmlfq_impl: NBOX {} exceeds {}", s.NBOX, kBoxes));
  // Clears any sign on every box before any path runs.
  for (std::size_t b = 0; b < s.NBOX; ++b) s.BOXDO[b] = std::abs(s.BOXDO[b]);

  QUARVO_TRY_ASSIGN(const CtmBoxInput input, ctm_input_stage(s, override));
  QUARVO_TRY_ASSIGN(const CtmClimatologyLoad climatology, load_ctm_climatologies(s, embedded_fallback));
  std::optional<CtmOutputFile> file;
  // The file is opened only when at least one path will run.
  if (write_output && s.ND216 >= s.ND216_LAST) {
    QUARVO_TRY_ASSIGN(CtmOutputFile opened, CtmOutputFile::create(input.output.output_path));
    file = std::move(opened);
  }
  ctoutp_setup(s, write_output, console);

  for (std::int32_t k = 1; k <= s.ND216; ++k) {
    // Taken before the path changes it: for later paths, the band latitude of the one before.
    const std::int32_t latitude = round_latitude(s.lat_deg);
    // Paths below ND216_LAST are skipped but still advance the latitude taken above: with ND216 =
    // 5 and ND216_LAST = 3, paths 3, 4 and 5 run.
    if (s.ND216_LAST > k) continue;
    QUARVO_TRY(run_path(s, k, latitude, input, climatology, file, write_output, console, diag));
  }
  // Closing can fail, and that failure is returned rather than lost on destruction.
  if (file) QUARVO_TRY(file->close());
  return {};
}

Status ctmlfq_impl(ModelState& s, bool write_output, const std::optional<CtmOverride>& override,
                   bool embedded_fallback) {
  // Sends the report to standard output and diagnostics to standard error.
  return ctmlfq_impl(s, write_output, override, embedded_fallback, std::cout, std::cerr);
}

Status apply_ctm_config(ModelState& s, const CtmConfig& cfg) {
  // The loop below fills at most kBoxes slots; ctmlfq_impl refuses an NBOX above that.
  s.NBOX = cfg.boxes.size();
  set_sun_position(s, cfg.latitude_deg, cfg.julian_day, cfg.solar_flux_scale);
  s.NDAYSD = static_cast<std::int32_t>(cfg.integration_days);
  s.bromine = cfg.bromine;
  for (std::size_t b = 0; b < kBoxes; ++b) {
    if (b < cfg.boxes.size()) {
      const CtmBoxSpec& box = cfg.boxes[b];
      const std::size_t level = box.altitude_level;
      s.BOXDO[b] = static_cast<std::int32_t>(level);
      // Low and high bounds are the same 0-based level, with weight 0, so no interpolation between
      // levels takes place.
      s.box_jlev_lo[b] = s.box_jlev_hi[b] = level - 1;
      s.box_jlev_wt[b] = 0.0;
      s.BOXAA[b] = box.aerosol_surface_area_um2_cm3;
      s.box_sea_salt[b] = box.sea_salt_surface_area_um2_cm3;
      s.BOXTT[b] = box.temp_offset_k;
      // Each box integrates for the full configured number of days.
      s.BOXMX[b] = static_cast<std::int32_t>(cfg.integration_days);
      s.BOXWT[b] = 1;
      s.BOXPR[b] = 0;
      s.BOXCT[b] = 0;
      s.BOXRN[b] = 0.0;
    } else {
      // Level 0 and weight 0 make the slot one that check_box_ozone skips.
      s.BOXDO[b] = 0;
      s.BOXWT[b] = 0;
      s.box_jlev_lo[b] = s.box_jlev_hi[b] = 0;
      s.box_jlev_wt[b] = 0.0;
    }
  }
  // Either checks the iodine species the run needs or switches iodine off.
  QUARVO_TRY(cfg.iodine ? check_iodine_species(s) : disable_iodine(s, true));
  // Negative ND216 and positive NPSTD select modes with no implementation, so the run stops here.
  if (s.ND216 < 0)
    return fail(fmt("DERIVS mode (nd216={}) is not implemented; sensitivity Jacobians are unavailable", s.ND216));
  if (s.NPSTD > 0)
    return fail(
        fmt("PZSTD mode (NPSTD={}) is not implemented; pressure-to-standard-Z conversion is unavailable", s.NPSTD));
  // Drops any output streams left from an earlier run.
  s.unit7_out.reset();
  s.rates_out.reset();
  s.path_out.reset();
  return {};
}

}  // namespace quarvo
