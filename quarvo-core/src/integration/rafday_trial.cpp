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

namespace {

// The trial orbit on `copy`, a fresh copy of `s`.
Status trial_orbit(const ModelState& s, const NewtonVector& x, ModelState& copy) {
  splace(copy, x, copy.box);
  copy.x_start = x;
  copy.LPRTX = false;
  // A fresh history: the start vector is the first guess of every step.
  copy.history_ready = false;
  QUARVO_TRY(daily(copy, kTrialOrbit));

  bool valid = copy.newraf_nonconvergence_count == s.newraf_nonconvergence_count;
  for (std::size_t k = 0; valid && k < copy.nrad; ++k) valid = nonnegative_finite(copy.x_start[k]);
  for (std::size_t i = 0; valid && i < kDailyMeans; ++i) valid = std::isfinite(copy.daily_mean[i]);
  if (!valid) return fail(fmt("RAFDAY: daily integration failed in trial (box {})", s.box + 1));
  return {};
}

Status check_candidate(const ModelState& s, const NewtonVector& x) {
  if (!rafday_family_valid(s, x))
    return fail(fmt("RAFDAY: invalid density or family constraint in trial (box {})", s.box + 1));
  return {};
}

}  // namespace

Status rafday_trial_into(const ModelState& s, const NewtonVector& x, ModelState& copy) {
  QUARVO_TRY(check_candidate(s, x));
  s.clone_into(copy);
  return trial_orbit(s, x, copy);
}

Result<std::unique_ptr<ModelState>> rafday_trial(const ModelState& s, const NewtonVector& x) {
  QUARVO_TRY(check_candidate(s, x));
  auto copy = s.clone();
  QUARVO_TRY(trial_orbit(s, x, *copy));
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
