// The model facade: the base state of every run and the DIURN run. A run
// creates its one state, works on it in place through every step and drops it.

#include "quarvo/runs/model.hpp"

#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/runs/apply.hpp"

namespace quarvo {
namespace {

// The configured state of a DIURN run, ready for the box drivers: the
// configuration applied, a control deck asking for pressure-to-standard-altitude
// conversion refused, and the report writers closed.
Result<std::unique_ptr<ModelState>> prepare_diurn_state(const QuarvoModel& model, const DiurnConfig& cfg) {
  QUARVO_TRY_ASSIGN(auto s, model.load_base_state());
  QUARVO_TRY(apply_diurn_config(*s, cfg));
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
  auto s = ModelState::create();
  // The decks are opened through the path itself; only the state's text copy,
  // which the CTM mode reads, needs valid UTF-8.
  const FortranReader reader =
      data_dir_ ? FortranReader::over_directory(data_dir_->string()) : FortranReader::embedded();
  if (data_dir_) s->data_dir = utf8_lossy(data_dir_->string());
  QUARVO_TRY(reader.read_all(*s));
  return s;
}

Result<DiurnOutput> QuarvoModel::run_diurn(const DiurnConfig& cfg, RunCancellation* cancel) const {
  // Validation first: a refused configuration opens no deck.
  QUARVO_TRY(validate_diurn_config(cfg));
  QUARVO_TRY_ASSIGN(const std::unique_ptr<ModelState> s, prepare_diurn_state(*this, cfg));
  s->cancel = cancel;
  if (cfg.parallel_boxes) {
    QUARVO_TRY(diurn_parallel_boxes(*s));
  } else {
    QUARVO_TRY(diurn(*s));
  }
  QUARVO_TRY(tpath(*s));
  // However far the run got, a cancelled one gives no output.
  QUARVO_TRY(check_cancelled(cancel));
  return extract_diurn_output(*s);
}

}  // namespace quarvo
