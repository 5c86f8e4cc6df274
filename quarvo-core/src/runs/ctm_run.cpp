#include <memory>

#include "quarvo/runs/ctm.hpp"
#include "quarvo/runs/model.hpp"
#include "quarvo/runs/results.hpp"

namespace quarvo {

Result<CtmOutput> QuarvoModel::run_ctm(const CtmConfig& cfg, RunCancellation* cancel) const {
  QUARVO_TRY(validate_ctm_config(cfg));
  QUARVO_TRY_ASSIGN(std::unique_ptr<ModelState> s, load_base_state());
  s->cancel = cancel;
  // The climatology decks are looked up by the directory's name as the
  // operating system gives it, whatever its encoding.
  if (data_dir_) s->data_dir = data_dir_->native();
  QUARVO_TRY(apply_ctm_config(*s, cfg));
  QUARVO_TRY(ctmlfq_impl(*s, false, CtmOverride{cfg.latitude_deg, cfg.julian_day}, !data_dir_.has_value()));
  QUARVO_TRY(check_cancelled(cancel));
  return extract_ctm_output(*s);
}

}  // namespace quarvo
