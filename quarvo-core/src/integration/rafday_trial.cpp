// Candidate checks, trial orbits and the warning of the steady-state search.

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/names.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/reactions.hpp"
#include "numeric.hpp"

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

// The weighted sum of a family's members in x, and the family's total for the box (cm^-3).
template <std::size_t N>
std::pair<double, double> family_sums(const ModelState& s, const NewtonVector& x, const Member (&members)[N],
                                      Ll family) {
  double sum = 0.0;
  for (const Member& m : members) {
    const std::uint64_t slot = s.species_slot[idx(m.species)];
    if (slot < 1 || slot > kSpecies)
      internal_failure(fmt("rafday: species {} has no Newton slot", IMPLICIT_SPECIES_NAMES[idx(m.species)]));
    sum += m.atoms * x[slot - 1];
  }
  return {sum, s.fff[idx(family)][s.box] * s.air_cm3[s.alt]};
}

// How far a family's members miss its total, relative to the total (a
// total below 1e-30 cm^-3 counts as 1e-30); NaN for a sum that is NaN.
double relative_miss(std::pair<double, double> sums) {
  const auto [sum, target] = sums;
  return std::fabs(sum - target) / std::max(std::fabs(target), 1e-30);
}

// The members hold the total to 1e-8 of it.
bool sums_agree(std::pair<double, double> sums) {
  const auto [sum, target] = sums;
  return std::fabs(sum - target) <= 1e-8 * std::max(std::fabs(target), 1e-30);
}

// The two numbers in the scientific form with 3 decimals, or with as many more
// as it takes for two different numbers not to read alike.
std::pair<std::string, std::string> distinct_texts(double a, double b) {
  for (int decimals = 3;; ++decimals) {
    std::string ta = format_exp(a, decimals), tb = format_exp(b, decimals);
    if (ta != tb || a == b || decimals >= 16) return {std::move(ta), std::move(tb)};
  }
}

FamilyMiss family_miss(const ModelState& s, Ll family, std::pair<double, double> sums) {
  const auto [sum, total] = distinct_texts(sums.first, sums.second);
  return {family, fmt("the family {} is not held: its members sum to {} cm^-3, its total ({} {:.3e} times air {:.3e} "
                      "cm^-3) is {} cm^-3",
                      family_label(family), sum, LONG_LIVED_NAMES[idx(family)], s.fff[idx(family)][s.box],
                      s.air_cm3[s.alt], total)};
}

std::string slot_label(const ModelState& s, std::size_t slot_index) {
  const std::string_view label = trim(s.slot_names[slot_index]);
  return label.empty() ? fmt("slot {}", slot_index + 1) : std::string(label);
}

std::optional<std::string> first_density_fault(const ModelState& s, const NewtonVector& x, std::string_view where) {
  for (std::size_t k = 0; k < s.nrad; ++k)
    if (auto fault = slot_density_fault(s, k, x[k])) return fmt("{} {}", *fault, where);
  return std::nullopt;
}

// What the daily-mean accumulator at position i holds (positions as in orbit.hpp).
std::string daily_mean_name(const ModelState& s, std::size_t i) {
  auto reaction = [](std::size_t number) { return fmt("reaction {} ({})", REACTION_NAMES[number - 1], number); };
  if (i <= kMeanRate) return "density of " + slot_label(s, i - kMeanDensity);
  if (i < kMeanProd) return "rate of " + reaction(i - kMeanRate);
  if (i < kMeanLoss) return "production of " + slot_label(s, i - kMeanProd);
  if (i < kMeanFamilyProd) return "loss of " + slot_label(s, i - kMeanLoss);
  if (i < kMeanFamilyLoss) return fmt("production of budget entry {}", i - kMeanFamilyProd + 1);
  if (i < kMeanWeight) return fmt("loss of budget entry {}", i - kMeanFamilyLoss + 1);
  if (i < kMeanFamilyNet) return fmt("step weight {}", i - kMeanWeight + 1);
  if (i < kMeanSlotNet) return fmt("net production of budget entry {}", i - kMeanFamilyNet + 1);
  return "net production of " + slot_label(s, i - kMeanSlotNet);
}

std::optional<std::string> daily_mean_fault(const ModelState& s, const DailyMeans& means) {
  for (std::size_t i = 0; i < kDailyMeans; ++i)
    if (!std::isfinite(means[i])) return fmt("the daily mean {} is not finite ({})", daily_mean_name(s, i), means[i]);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> slot_density_fault(const ModelState& s, std::size_t slot_index, double v) {
  if (finite_non_negative(v)) return std::nullopt;
  if (std::isfinite(v)) return fmt("{} is negative ({:.3e} cm^-3)", slot_label(s, slot_index), v);
  return fmt("{} is {}", slot_label(s, slot_index), v);
}

std::string step_label(const ModelState& s, std::size_t t) {
  return fmt("at step {} (local time {:04})", t + 1, s.hhmm.at(t));
}

std::string failed_steps_text(std::uint64_t count) {
  return fmt("{} time step{} failed to converge in the chemistry solver", count, count == 1 ? "" : "s");
}

namespace {

// The aerosol reactions of kHclUptakeReactions, in its order, with the
// reactant that alone sets the rate of each.
struct HclUptake {
  Rx reaction;
  std::string_view name;     // "N2O5 + HCl"
  std::string_view partner;  // the reactant that sets the rate
};
constexpr HclUptake kHclUptakes[] = {{Rx::n2o5_hcl_aerosol, "N2O5 + HCl", "N2O5"},
                                     {Rx::clono2_hcl_aerosol, "ClONO2 + HCl", "ClONO2"},
                                     {Rx::hocl_hcl_aerosol, "HOCl + HCl", "HOCl"},
                                     {Rx::hobr_hcl_aerosol, "HOBr + HCl", "HOBr"}};
static_assert(std::size(kHclUptakes) == kHclUptakeReactions.size());
static_assert(kHclUptakes[0].reaction == kHclUptakeReactions[0] && kHclUptakes[1].reaction == kHclUptakeReactions[1] &&
              kHclUptakes[2].reaction == kHclUptakeReactions[2] && kHclUptakes[3].reaction == kHclUptakeReactions[3]);

// The species in Newton slot `slot` (from 1); none for a slot no species holds.
std::optional<Sp> species_in_slot(const ModelState& s, std::uint64_t slot) {
  for (std::size_t k = 0; k < kSpecies && slot != 0; ++k)
    if (s.species_slot[k] == slot) return static_cast<Sp>(k);
  return std::nullopt;
}

// A Newton iteration that ran out of steps with its relative corrections at
// most this (some 4,500 times the relative rounding of a density) has come
// as close to its solution as the rounding of its arithmetic lets it: only a
// correction tolerance below them fails it. Measured over levels 1-41,
// places from pole to pole and every switch, the steps that fail with a
// tolerance from 2^-52 to 1e-14 stop with corrections from 2.3e-16 to
// 1.2e-13; with the built-in tolerance (1e-6) none stops below it.
constexpr double kRoundingCorrection = 1e-12;

// The tolerance as the cause of the last failed step, when its iteration
// ran out of steps with corrections at the rounding of the arithmetic.
std::optional<std::string> tolerance_cause(const ModelState& s) {
  const double correction = s.newraf_failed_correction;
  if (!(correction > 0.0 && correction <= kRoundingCorrection)) return std::nullopt;
  return fmt(
      "its Newton iteration ran out of steps with its relative corrections at {:.3e}, the rounding of the "
      "arithmetic, above the control deck's Newton correction tolerance (fort01.x, RALERR---- value 5) of {}: "
      "rounding leaves corrections of up to some 1e-13, and a tolerance below them fails such steps (the built-in "
      "value is 1.0E-06)",
      correction, format_exp(s.RALERR[4], -1));
}

// The aerosol drain of HCl as the cause of the last failed step, where the
// HCl aerosol reactions took half or more of the HCl it lost and the step
// converges without heterogeneous chemistry.
std::optional<std::string> drain_cause(const ModelState& s) {
  if (!s.newraf_failed_converges_without_heterogeneous) return std::nullopt;
  double drain = 0.0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < kHclUptakeReactions.size(); ++k) {
    drain += s.newraf_failed_hcl_uptake[k];
    if (s.newraf_failed_hcl_uptake[k] > s.newraf_failed_hcl_uptake[largest]) largest = k;
  }
  check_index(s.box, kBoxes);
  const HclUptake& u = kHclUptakes[largest];
  const double own = s.newraf_failed_hcl_uptake[largest];
  // The others in the sum are named when they add a tenth or more.
  const std::string all = drain >= 1.1 * own ? fmt(" ({:.3e} with the other aerosol reactions on HCl)", drain) : "";
  return fmt(
      "with heterogeneous_chemistry the aerosol drains the box's HCl: its reaction {}, at a rate set by {} alone, "
      "takes {:.3e} cm^-3 s^-1 of it{}, out of the {:.3e} cm^-3 s^-1 it loses in all, against {:.3e} cm^-3 s^-1 "
      "that the step has (what the box's Cly (clx {:.3e}) forms, and what the step starts with over its length); "
      "without heterogeneous chemistry the step converges",
      u.name, u.partner, own, all, s.newraf_failed_hcl_loss, s.newraf_failed_hcl_supply, s.fff[idx(Ll::clx)][s.box]);
}

}  // namespace

std::string failed_steps_cause(const ModelState& s) {
  const std::optional<Sp> failed = species_in_slot(s, s.newraf_failed_slot);
  if (!failed) return "";
  const std::string_view name = IMPLICIT_SPECIES_NAMES[idx(*failed)];
  std::optional<std::string> cause = tolerance_cause(s);
  if (!cause) cause = drain_cause(s);
  if (!cause) return fmt(", the last on {}", name);
  return fmt(", the last on {}: {}", name, *cause);
}

std::string failed_steps_fault(const ModelState& s, std::uint64_t count) {
  return failed_steps_text(count) + failed_steps_cause(s);
}

std::optional<FamilyMiss> rafday_family_miss(const ModelState& s, const NewtonVector& x) {
  check_index(s.box, kBoxes);
  check_index(s.alt, kLevels);
  struct Checked {
    Ll family;
    std::pair<double, double> sums;
  };
  const Checked checked[] = {{Ll::noy, family_sums(s, x, kNoy, Ll::noy)},
                             {Ll::clx, family_sums(s, x, kCly, Ll::clx)},
                             {Ll::brx, family_sums(s, x, kBry, Ll::brx)},
                             {Ll::iodx, s.iodine ? family_sums(s, x, kIy, Ll::iodx) : std::pair{0.0, 0.0}}};
  // The family furthest off its total is the one that is short: a tiny Cly
  // or Bry total leaves the NOy members a little off as well, since the
  // rescaling of the three families shares ClONO2 and BrONO2.
  const Checked* worst = nullptr;
  for (const Checked& c : checked) {
    if (sums_agree(c.sums)) continue;
    const double miss = relative_miss(c.sums);
    if (worst == nullptr || std::isnan(miss) || relative_miss(worst->sums) < miss) worst = &c;
    if (std::isnan(miss)) break;
  }
  if (worst == nullptr) return std::nullopt;
  FamilyMiss miss = family_miss(s, worst->family, worst->sums);
  // A family that the rescaling could not hold names the total that is short.
  if (auto gap = family_beyond_rescaling(x, s, s.box))
    return FamilyMiss{gap->family, rescaling_gap_text(s, *gap) + "; " + miss.text};
  return miss;
}

std::string rescaling_gap_text(const ModelState& s, const RescalingGap& gap) {
  check_index(s.box, kBoxes);
  check_index(s.alt, kLevels);
  const double mixing_ratio = s.fff[idx(gap.family)][s.box], air = s.air_cm3[s.alt];
  return fmt(
      "the {} total ({} {:.3e} times air {:.3e} cm^-3, {:.3e} cm^-3) is too small for its members to be held to "
      "it: it leaves {} at {} cm^-3, which the family rescaling takes as absent (below {:.0e} cm^-3)",
      family_label(gap.family), LONG_LIVED_NAMES[idx(gap.family)], mixing_ratio, air, mixing_ratio * air, gap.what,
      format_exp_apart(gap.value, kFamilyNegligible, 3), kFamilyNegligible);
}

std::optional<std::string> rafday_family_fault(const ModelState& s, const NewtonVector& x, std::string_view where) {
  check_index(s.box, kBoxes);
  check_index(s.alt, kLevels);
  if (s.nrad > kSpecies) internal_failure(fmt("rafday: nrad {} above {}", s.nrad, kSpecies));
  if (auto fault = first_density_fault(s, x, where)) return fault;
  if (auto miss = rafday_family_miss(s, x)) return std::move(miss->text);
  return std::nullopt;
}

std::optional<std::string> rafday_orbit_fault(const ModelState& s, const NewtonVector& start,
                                              std::uint64_t failures_before) {
  // A start that is not sound is the cause of whatever went wrong after it.
  if (auto fault = rafday_family_fault(s, start, "at the start of the orbit")) return fault;
  return orbit_run_fault(s, failures_before);
}

std::optional<std::string> orbit_run_fault(const ModelState& s, std::uint64_t failures_before) {
  if (s.newraf_nonconvergence_count != failures_before)
    return failed_steps_fault(s, s.newraf_nonconvergence_count - failures_before);
  // A density names its species and step, which a daily mean cannot: it goes first.
  for (std::size_t t = 0; t < s.nstep; ++t)
    for (std::size_t k = 0; k < s.nrad; ++k)
      if (auto fault = slot_density_fault(s, k, s.history(k, t))) return fmt("{} {}", *fault, step_label(s, t));
  return daily_mean_fault(s, s.daily_mean);
}

// The tests are the fault finders' own: a fault's text is made only when there is one.
bool rafday_family_valid(const ModelState& s, const NewtonVector& x) { return !rafday_family_fault(s, x, {}); }

bool rafday_orbit_valid(const ModelState& s, const NewtonVector& start, std::uint64_t failures_before) {
  return !rafday_orbit_fault(s, start, failures_before);
}

namespace {

// Why the trial orbit just run on `t` cannot serve the search: chemistry steps
// that failed since the count stood at `failures_before`, a density at its end
// that is negative or not finite, or a daily mean that is not finite. None
// when it can.
std::optional<std::string> trial_orbit_fault(const ModelState& t, std::uint64_t failures_before) {
  if (t.newraf_nonconvergence_count != failures_before)
    return failed_steps_fault(t, t.newraf_nonconvergence_count - failures_before);
  if (auto fault = first_density_fault(t, t.x_start, "at the end of the orbit")) return fault;
  return daily_mean_fault(t, t.daily_mean);
}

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
  if (auto fault = trial_orbit_fault(t, failures_before))
    return fail(fmt("RAFDAY: daily integration failed in trial (box {}): {}", t.box + 1, *fault));
  return {};
}

Status check_candidate(const ModelState& s, const NewtonVector& x) {
  if (!rafday_family_valid(s, x))
    return fail(fmt("RAFDAY: invalid density or family constraint in trial (box {}): {}", s.box + 1,
                    rafday_family_fault(s, x, "in the candidate").value_or("")));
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

namespace {

// A search error's message as its box's warning carries it: the warning
// names the search and the box itself, so the message's "RAFDAY: " and its
// first "(box N)" of that box go.
std::string warning_reason(std::string_view message, std::size_t box) {
  constexpr std::string_view kSearch = "RAFDAY: ";
  if (message.starts_with(kSearch)) message.remove_prefix(kSearch.size());
  std::string reason(message);
  const std::string tag = fmt(" (box {})", box + 1);
  if (const std::size_t at = reason.find(tag); at != std::string::npos) reason.erase(at, tag.size());
  return reason;
}

}  // namespace

void rafday_warn(ModelState& s, std::string_view message) {
  check_index(s.alt, kLevels);
  s.rafday_warnings.push_back(
      fmt("RAFDAY did not converge for box {} at {:.3} km: {}. Returning the last valid diurnal cycle; "
          "photochemical equilibrium is not established.",
          s.box + 1, s.z_cm[s.alt] * 1e-5, warning_reason(message, s.box)));
}

bool rafday_reuse_jacobian_enabled() {
  // The same spellings switch it on as the Newton solver's retry probe.
  static const bool enabled = retry_probe_value_on(std::getenv("QUARVO_RAFDAY_REUSE_JACOBIAN"));
  return enabled;
}

}  // namespace quarvo
