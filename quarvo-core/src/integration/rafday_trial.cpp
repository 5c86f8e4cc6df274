// Candidate checks, trial orbits and the warning of the steady-state search.

#include <cmath>
#include <cstdlib>

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"

namespace quarvo {
namespace {

struct Member {
  Sp species;
  double atoms;
};
constexpr Member kNoy[] = {{Sp::no, 1},   {Sp::no2, 1},  {Sp::no3, 1},    {Sp::n2o5, 2},  {Sp::hno3, 1},
                           {Sp::hno2, 1}, {Sp::hno4, 1}, {Sp::clono2, 1}, {Sp::brono2, 1}};
constexpr Member kCly[] = {{Sp::hcl, 1},  {Sp::cl, 1},   {Sp::cl2, 2},   {Sp::clo, 1}, {Sp::clono2, 1},
                           {Sp::hocl, 1}, {Sp::oclo, 1}, {Sp::cl2o2, 2}, {Sp::brcl, 1}};
constexpr Member kBry[] = {{Sp::bro, 1}, {Sp::br, 1}, {Sp::hbr, 1}, {Sp::brono2, 1}, {Sp::hobr, 1}, {Sp::brcl, 1}};
constexpr Member kIy[] = {{Sp::i, 1},   {Sp::io, 1}, {Sp::hoi, 1},  {Sp::iono2, 1}, {Sp::hi, 1},
                          {Sp::oio, 1}, {Sp::i2, 2}, {Sp::i2o2, 2}, {Sp::i2o3, 2},  {Sp::i2o4, 2}};

bool nonnegative_finite(double v) { return std::isfinite(v) && !(v < 0.0); }

template <std::size_t N>
bool family_holds(const ModelState& s, const NewtonVector& x, const Member (&members)[N], Ll family) {
  double sum = 0.0;
  for (const Member& m : members) {
    const std::uint64_t slot = s.species_slot[idx(m.species)];
    if (slot < 1 || slot > kSpecies)
      internal_failure(fmt("rafday: species {} has no Newton slot", IMPLICIT_SPECIES_NAMES[idx(m.species)]));
    sum += m.atoms * x[slot - 1];
  }
  const double target = s.fff[idx(family)][s.box] * s.air_cm3[s.alt];
  return std::fabs(sum - target) <= 1e-8 * std::max(std::fabs(target), 1e-30);
}

}  // namespace

bool rafday_family_valid(const ModelState& s, const NewtonVector& x) {
  check_index(s.box, kBoxes);
  check_index(s.alt, kLevels);
  if (s.nrad > kSpecies) internal_failure(fmt("rafday: nrad {} above {}", s.nrad, kSpecies));
  for (std::size_t k = 0; k < s.nrad; ++k)
    if (!nonnegative_finite(x[k])) return false;
  if (!family_holds(s, x, kNoy, Ll::noy)) return false;
  if (!family_holds(s, x, kCly, Ll::clx)) return false;
  if (!family_holds(s, x, kBry, Ll::brx)) return false;
  if (s.iodine && !family_holds(s, x, kIy, Ll::iodx)) return false;
  return true;
}

bool rafday_orbit_valid(const ModelState& s, const NewtonVector& start, std::uint64_t failures_before) {
  if (s.newraf_nonconvergence_count != failures_before) return false;
  if (!rafday_family_valid(s, start)) return false;
  for (double v : s.daily_mean)
    if (!std::isfinite(v)) return false;
  for (std::size_t k = 0; k < s.nrad; ++k)
    for (std::size_t t = 0; t < s.nstep; ++t)
      if (!nonnegative_finite(s.history(k, t))) return false;
  return true;
}

namespace {

// The trial orbit from x on `t`, a copy of the searched state (or that state
// itself) whose newraf_nonconvergence_count stood at `failures_before`.
Status trial_orbit(ModelState& t, const NewtonVector& x, TrialGuess guess, std::uint64_t failures_before) {
  splace(t, x, t.box);
  t.x_start = x;
  t.LPRTX = false;
  // A fresh history makes the candidate the first guess of every step. Kept,
  // the history of the base orbit just run gives each step its value at that
  // step, far closer for a neighbouring candidate (fewer Newton iterations);
  // mode 102 leaves it unchanged.
  if (guess == TrialGuess::start) t.history_ready = false;
  QUARVO_TRY(daily(t, kTrialOrbit));

  bool valid = t.newraf_nonconvergence_count == failures_before;
  for (std::size_t k = 0; valid && k < t.nrad; ++k) valid = nonnegative_finite(t.x_start[k]);
  for (std::size_t i = 0; valid && i < kDailyMeans; ++i) valid = std::isfinite(t.daily_mean[i]);
  if (!valid) return fail(fmt("RAFDAY: daily integration failed in trial (box {})", t.box + 1));
  return {};
}

Status check_candidate(const ModelState& s, const NewtonVector& x) {
  if (!rafday_family_valid(s, x))
    return fail(fmt("RAFDAY: invalid density or family constraint in trial (box {})", s.box + 1));
  return {};
}

}  // namespace

Status TrialState::run(ModelState& s, const NewtonVector& x, TrialGuess guess, DailyMeans& means) {
  QUARVO_TRY(check_candidate(s, x));
  if (copies_ == SearchCopies::whole) {
    if (!copy_) copy_ = ModelState::create();
    s.clone_into(*copy_);
    QUARVO_TRY(trial_orbit(*copy_, x, guess, s.newraf_nonconvergence_count));
    means = copy_->daily_mean;
    return {};
  }
  // A trial changes only the search fields of the state it runs on.
  if (!saved_) saved_ = std::make_unique<SearchFields>();
  copy_search_fields(s, *saved_);
  Status r = trial_orbit(s, x, guess, saved_->newraf_nonconvergence_count);
  if (r) means = s.daily_mean;
  copy_search_fields(*saved_, s);
  return r;
}

Result<std::unique_ptr<ModelState>> rafday_trial(const ModelState& s, const NewtonVector& x) {
  QUARVO_TRY(check_candidate(s, x));
  auto copy = s.clone();
  QUARVO_TRY(trial_orbit(*copy, x, TrialGuess::start, s.newraf_nonconvergence_count));
  return copy;
}

void rafday_warn(ModelState& s, std::string_view message) {
  check_index(s.alt, kLevels);
  s.rafday_warnings.push_back(
      fmt("RAFDAY did not converge for box {} at {:.3} km: {}. Returning the last valid diurnal cycle; "
          "photochemical equilibrium is not established.",
          s.box + 1, s.z_cm[s.alt] * 1e-5, message));
}

bool rafday_reuse_jacobian_enabled() {
  // The same spellings switch it on as the Newton solver's retry probe.
  static const bool enabled = retry_probe_value_on(std::getenv("QUARVO_RAFDAY_REUSE_JACOBIAN"));
  return enabled;
}

}  // namespace quarvo
