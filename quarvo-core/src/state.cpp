/*
 * Holds the plumbing around ModelState. Each report stream keeps its first write failure in a
 * per-stream iword slot. ReportWriter::check turns that slot into a Status, and close flushes,
 * closes, checks and then resets the writer. The search fields move between ModelState and
 * SearchFields through one template field list, which restore_cycle reuses while keeping the run's
 * counters. The rest are per-box records of the time grid a series was filled on, and
 * bounds-checked accessors for densities, J-values and family mixing ratios.
 */
#include "quarvo/state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quarvo/format.hpp"

namespace quarvo {

namespace {

// The stream's slot for its first write failure: 0 none, else the errno value.
int write_failure_slot() {
  // xalloc runs once, on the first call, so every stream shares one index. Unused iword slots read
  // 0, which means no failure.
  static const int slot = std::ios_base::xalloc();
  return slot;
}

// The unit-7, rates and path writers as messages name them when they have no file name.
constexpr std::string_view kUnit7 = "the unit-7 records";
constexpr std::string_view kRates = "the rates report";
constexpr std::string_view kPath = "the path report";

}  // namespace

void record_write_failure(std::ostream& out) noexcept {
  long& slot = out.iword(write_failure_slot());
  // Only the first failure is kept. When errno is 0, EIO is stored instead, so the slot is never
  // left at 0 after a failure.
  if (slot == 0) slot = errno != 0 ? errno : EIO;
}

std::optional<std::error_code> recorded_write_failure(std::ostream& out) noexcept {
  const long code = out.iword(write_failure_slot());
  if (code == 0) return std::nullopt;
  return std::error_code(static_cast<int>(code), std::generic_category());
}

void forget_write_failure(std::ostream& out) noexcept { out.iword(write_failure_slot()) = 0; }

// No stream counts as success. The writer's own name is used in the message when it has one, else
// the caller's fallback.
Status ReportWriter::check(std::string_view fallback) const {
  if (!stream_) return {};
  const auto failure = recorded_write_failure(*stream_);
  if (!failure) return {};
  return fail(Error(fmt("cannot write {}: {}", name_.empty() ? fallback : std::string_view(name_), failure->message()),
                    Error::from_os(*failure)));
}

Status ReportWriter::close(std::string_view fallback) {
  if (!stream_) return {};
  // errno is cleared before each step, so a recorded failure carries that step's errno. clear()
  // drops earlier error flags, so the flush is still tried on a stream that already failed.
  errno = 0;
  stream_->clear();
  if (!stream_->flush()) record_write_failure(*stream_);
  // Only file streams are closed explicitly; any other stream kind is just flushed.
  if (auto* file = dynamic_cast<std::ofstream*>(stream_.get())) {
    errno = 0;
    file->close();
    if (file->fail()) record_write_failure(*file);
  }
  Status st = check(fallback);
  // The writer is reset whatever the status turned out to be.
  reset();
  return st;
}

Status check_report_writers(const ModelState& s) {
  QUARVO_TRY(s.unit7_out.check(kUnit7));
  QUARVO_TRY(s.rates_out.check(kRates));
  QUARVO_TRY(s.path_out.check(kPath));
  return {};
}

Status close_report_writers(ModelState& s) {
  // All three writers are closed before any status is looked at, so one failing writer does not
  // keep the others from being closed. The first failure, in the order unit-7, rates, path, is
  // returned.
  Status unit7 = s.unit7_out.close(kUnit7);
  Status rates = s.rates_out.close(kRates);
  Status path = s.path_out.close(kPath);
  if (!unit7) return unit7;
  if (!rates) return rates;
  return path;
}

ModelState::ModelState() : deck_labels(62), reaction_labels(kReactions), njval(kJValues) {
  level_aerosol_sa.fill(-1.0);
}

std::unique_ptr<ModelState> ModelState::create() { return std::unique_ptr<ModelState>(new ModelState()); }

std::unique_ptr<ModelState> ModelState::clone() const { return std::unique_ptr<ModelState>(new ModelState(*this)); }

void ModelState::clone_into(ModelState& dst) const {
  if (&dst != this) dst = *this;
}

namespace {

// The one list of the search fields, for any pair of records that hold them.
template <class From, class To>
void copy_search_fields_of(const From& from, To& to) {
  to.history = from.history;
  to.a_mat = from.a_mat;
  to.x_start = from.x_start;
  to.deltt = from.deltt;
  to.gmu = from.gmu;
  to.night = from.night;
  to.alt = from.alt;
  to.box = from.box;
  to.den = from.den;
  to.fff = from.fff;
  to.jval = from.jval;
  to.newton_x = from.newton_x;
  to.rates = from.rates;
  to.prod = from.prod;
  to.loss = from.loss;
  to.family_prod = from.family_prod;
  to.family_loss = from.family_loss;
  to.unit_weights = from.unit_weights;
  to.daily_mean = from.daily_mean;
  to.rate_coeff = from.rate_coeff;
  to.rate_cache = from.rate_cache;
  to.box_air_cm3 = from.box_air_cm3;
  to.lu_pivots = from.lu_pivots;
  to.ittt = from.ittt;
  to.BOXAA = from.BOXAA;
  to.raxloop = from.raxloop;
  to.radcount = from.radcount;
  to.newraf_nonconvergence_count = from.newraf_nonconvergence_count;
  to.newrax_failed_slot = from.newrax_failed_slot;
  to.newrax_failed_correction = from.newrax_failed_correction;
  to.newraf_failed_slot = from.newraf_failed_slot;
  to.newraf_failed_correction = from.newraf_failed_correction;
  to.newraf_failed_hcl_uptake = from.newraf_failed_hcl_uptake;
  to.newraf_failed_hcl_supply = from.newraf_failed_hcl_supply;
  to.newraf_failed_hcl_loss = from.newraf_failed_hcl_loss;
  to.newraf_failed_converges_without_heterogeneous = from.newraf_failed_converges_without_heterogeneous;
  to.rafday_nonconvergence_count = from.rafday_nonconvergence_count;
  to.rafday_max_final_relative_correction = from.rafday_max_final_relative_correction;
  to.rafday_max_correction_iterations = from.rafday_max_correction_iterations;
  to.sparse_lu_fallback_count = from.sparse_lu_fallback_count;
  to.LPRTX = from.LPRTX;
  to.history_ready = from.history_ready;
  to.recompute_jtable = from.recompute_jtable;
  to.reuse_lu = from.reuse_lu;
}

}  // namespace

void copy_search_fields(const ModelState& from, SearchFields& to) { copy_search_fields_of(from, to); }
void copy_search_fields(const SearchFields& from, ModelState& to) { copy_search_fields_of(from, to); }
void copy_search_fields(const ModelState& from, ModelState& to) { copy_search_fields_of(from, to); }

// Records the step count, capped at kSteps, and the first n times of the grid for this box, for
// series_on_current_grid to compare against.
void stamp_series_grid(ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  const std::size_t n = std::min(s.nstep, kSteps);
  s.series_nstep[box] = n;
  std::copy_n(s.time_s.begin(), n, s.series_time_s.row(box));
}

bool series_on_current_grid(const ModelState& s, std::size_t box) {
  check_index(box, kBoxes);
  const std::size_t n = s.series_nstep[box];
  // Times are compared bit for bit, so any change to the grid, even from rounding, reports a
  // different grid.
  if (n != s.nstep || n > kSteps) return false;
  return std::memcmp(s.series_time_s.row(box), s.time_s.data(), n * sizeof(double)) == 0;
}

void restore_cycle(const SearchFields& from, ModelState& to) {
  // The destination's cycle counters survive: every other search field comes from the saved copy,
  // then raxloop and radcount are put back.
  const double raxloop = to.raxloop, radcount = to.radcount;
  copy_search_fields_of(from, to);
  to.raxloop = raxloop;
  to.radcount = radcount;
}

// Example: nlev 41 and nlev_chem 30 give 41, unless kLevels is smaller, in which case the result
// is kLevels.
std::size_t chemistry_levels(const ModelState& s) { return std::min(std::max(s.nlev, s.nlev_chem), kLevels); }

double den_get(const ModelState& s, std::size_t box, std::size_t species) {
  if (species > kSpecies - 1) internal_failure(fmt("den_get: species index {} out of range", species));
  check_index(box, kBoxes);
  return s.den[species][box];
}

void den_set(ModelState& s, std::size_t box, std::size_t species, double value) {
  if (species > kSpecies - 1) internal_failure(fmt("den_set: species index {} out of range", species));
  check_index(box, kBoxes);
  s.den[species][box] = value;
}

double jval_get(const ModelState& s, std::size_t position, std::size_t j) {
  if (j > kJValues - 1) internal_failure(fmt("jval_get: J-value index {} out of range", j));
  check_index(position, kRadLevels);
  return s.jval[j][position];
}

void jval_set(ModelState& s, std::size_t position, std::size_t j, double value) {
  if (j > kJValues - 1) internal_failure(fmt("jval_set: J-value index {} out of range", j));
  check_index(position, kRadLevels);
  s.jval[j][position] = value;
}

double fff_get(const ModelState& s, std::size_t box, std::size_t family) {
  // family is 1-based: fff_get(s, b, 1) reads fff[0][b]. Family 0, or one above kFamilies, returns
  // 0.0 instead of failing, before the box is checked.
  if (family == 0 || family > kFamilies) return 0.0;
  check_index(box, kBoxes);
  return s.fff[family - 1][box];
}

}  // namespace quarvo
