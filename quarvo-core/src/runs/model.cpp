// The model facade: the base state of every run and the DIURN run. A run
// creates its one state, works on it in place through every step and drops it.

#include "quarvo/runs/model.hpp"

#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/runs/apply.hpp"

namespace quarvo {
namespace {

// The configured state of a DIURN run, ready for the box drivers: initial
// conditions whose blocks do not match the control deck refused, the
// configuration applied, every box's temperature checked, a control deck asking
// for pressure-to-standard-altitude conversion refused, and the report writers
// closed.
Result<std::unique_ptr<ModelState>> prepare_diurn_state(const QuarvoModel& model, const DiurnConfig& cfg) {
  QUARVO_TRY_ASSIGN(auto s, model.load_base_state());
  // Every DIURN box starts from the initial-conditions deck's species.
  if (!s->initial_conditions_mismatch.empty()) return fail(s->initial_conditions_mismatch);
  QUARVO_TRY(apply_diurn_config(*s, cfg));
  QUARVO_TRY(validate_box_temperatures("DIURN", *s));
  if (s->NPSTD > 0)
    return fail(
        fmt("PZSTD mode (NPSTD={}) is not implemented; pressure-to-standard-Z conversion is unavailable", s->NPSTD));
  // No report file is written by a run; reports the control deck sends to
  // standard output still appear there.
  s->unit7_out.reset();
  s->rates_out.reset();
  s->path_out.reset();
  return s;
}

}  // namespace

Result<std::unique_ptr<ModelState>> QuarvoModel::load_base_state() const {
  if (data_dir_ && holds_nul(data_dir_->native()))
    return fail(fmt("data_dir {} is an invalid path: it holds a NUL byte (shown as \\0)",
                    path_for_message(data_dir_->native())));
  auto s = ModelState::create();
  // The decks are opened through the path itself. The state's text copy holds
  // valid UTF-8 (invalid bytes replaced by U+FFFD); only the CTM mode reads
  // it, and the CTM run puts the name's own bytes there first (ctm_run.cpp),
  // so that its climatology decks open whatever the name's encoding.
  const FortranReader reader =
      data_dir_ ? FortranReader::over_directory(data_dir_->string()) : FortranReader::embedded();
  if (data_dir_) s->data_dir = utf8_lossy(data_dir_->string());
  // The initial conditions are balanced with the kernel's fixmix, box by box.
  QUARVO_TRY(reader.read_all(*s, fixmix));
  return s;
}

Result<DiurnOutput> QuarvoModel::run_diurn(const DiurnConfig& cfg, RunCancellation* cancel) const {
  return run_diurn_adjusted(cfg, nullptr, cancel);
}

Result<DiurnOutput> QuarvoModel::run_diurn_adjusted(const DiurnConfig& cfg,
                                                    const std::function<Status(ModelState&)>& adjust,
                                                    RunCancellation* cancel) const {
  // Validation first: a refused configuration opens no deck.
  QUARVO_TRY(validate_diurn_config(cfg));
  QUARVO_TRY_ASSIGN(const std::unique_ptr<ModelState> s, prepare_diurn_state(*this, cfg));
  if (adjust) QUARVO_TRY(adjust(*s));
  QUARVO_TRY(validate_box_family_totals(*s, cfg));
  QUARVO_TRY(validate_box_ozone(*s, cfg));
  s->cancel = cancel;
  QUARVO_TRY(cfg.parallel_boxes ? diurn_parallel_boxes(*s) : diurn(*s));
  QUARVO_TRY(tpath(*s));
  // However far the run got, a cancelled one gives no output.
  QUARVO_TRY(check_cancelled(cancel));
  return extract_diurn_output(*s);
}

}  // namespace quarvo
