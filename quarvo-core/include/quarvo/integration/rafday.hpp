#pragma once
// The periodic steady state of a box: Newton iteration over whole days on the
// noon densities of the slow species, with finite-difference Jacobians from
// trial orbits on copies of the state and a positivity-limited line search.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarvo/error.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

class TrialHelpers;

// What a search copies of the state it works on, for its trial orbits and for
// its last valid cycle. Both give the same bits.
enum class SearchCopies : std::uint8_t {
  light,  // only the search fields (SearchFields, some 100 KB): nothing else changes during a search
  whole,  // the whole state every time: the reference the light copies are checked against
};

// How far a Newton iteration of the search is from convergence, its
// distance: the larger of its largest relative correction |dx_i / x_i| and
// its largest weighted residual (each must fall below RALERR[6]). Near the
// solution it falls quadratically from one iteration to the next; far from
// it, where the line search damps the steps, it stays near 1 or above.
//
// A paced search (the periodic stage's) goes on only while it shows that it
// converges: it stops when the distance of its iteration `far_check` is still
// kFar or more, and from its kFreeIterations-th iteration on when a distance
// is more than kShrink times the one before. The deck's XRF bounds it as any
// search.
struct SearchCourse {
  static constexpr std::uint64_t kFreeIterations = 6;  // iterations a paced search may make whatever its distances
  static constexpr double kShrink = 0.5;               // the fall of each distance from then on
  static constexpr double kFar = 1.0;                  // a distance this far at iteration far_check stops it

  // In: how the search goes on.
  bool paced = false;           // stop where the distances stop falling as above
  std::uint64_t far_check = 0;  // the iteration (from 1) whose distance must be below kFar; 0: none

  // Out: how it went.
  std::uint64_t iterations = 0;                         // Newton iterations made
  bool at_limit = false;                                // it stopped unconverged at its iteration limit or pace
  std::array<double, 2> distances{INFINITY, INFINITY};  // the last two distances, the latest first

  // Records the distance of the next Newton iteration; whether a paced
  // search stops after it.
  bool record(double distance);
};

// Finds the 24-hour cycle of the current box (`box`, `alt`, its densities set)
// that repeats itself. On success the state holds that cycle, or the last valid
// cycle with one more rafday_nonconvergence_count and a warning text. Once
// converged, the cycle left in the state is one more orbit that starts where
// the converged one ended, so every species starts it at its own noon value.
// An error is returned only when no orbit of this call has been validated yet,
// or when the run is cancelled (Error::cancellation(), whatever the search
// reached). With `helpers` (a parallel run's idle workers) some trial orbits
// of the Jacobians run on them; the bits are the same.
//
// With `course`, the search reports how it went, and with course->paced it
// stops where it no longer shows that it converges (SearchCourse).
Status rafday(ModelState& s, SearchCopies copies = SearchCopies::light, TrialHelpers* helpers = nullptr,
              SearchCourse* course = nullptr);

// Residuals (cm^-3 s^-1), corrections (cm^-3) and the Jacobian of the unknowns.
using SlowVector = std::array<double, kSlowSpecies>;
using SlowMatrix = std::array<SlowVector, kSlowSpecies>;  // [row i][column j]

// The daily means of an orbit (positions as in orbit.hpp).
using DailyMeans = std::array<double, kDailyMeans>;

// The first guesses of the implicit steps of a trial orbit.
enum class TrialGuess : std::uint8_t {
  start,    // the candidate at every step, as for an orbit with a fresh history
  history,  // the state's history at each step: after a base orbit, that orbit's densities
};

// Runs the trial orbits of one search. Light, a trial runs on the state under
// search itself, whose search fields are kept aside meanwhile and put back
// afterwards, so the state is unchanged bit for bit and no copy of the whole
// record is made; whole, it runs on a whole copy of the state.
class TrialState {
 public:
  explicit TrialState(SearchCopies copies = SearchCopies::light) : copies_(copies) {}
  // One trial orbit from x, as rafday_trial judges it; on success `means`
  // holds its daily means. `s` is as before on return, whatever the outcome.
  Status run(ModelState& s, const NewtonVector& x, TrialGuess guess, DailyMeans& means);

 private:
  SearchCopies copies_;
  std::unique_ptr<SearchFields> saved_;  // light: the search fields of the state under search
  std::unique_ptr<ModelState> copy_;     // whole: the copy the trial runs on
};

// Working data of one search, kept from one Newton iteration to the next.
struct RafdayWork {
  SlowMatrix jacobian{};    // change of residual i per cm^-3 of unknown j
  SlowVector residual{};    // daily-mean net production of each unknown
  SlowVector correction{};  // dx with jacobian dx = residual
  bool reuse_ready = false;
  TrialState trial;                                     // runs every trial orbit of the search
  TrialHelpers* helpers = nullptr;                      // idle workers that may run Jacobian orbits (null: none)
  std::uint64_t search = 0;                             // this search among those the helpers serve
  std::array<NewtonVector, kSlowSpecies> candidates{};  // the Jacobian's perturbed unknowns, one per column (cm^-3)
  std::array<DailyMeans, kSlowSpecies> column_means{};  // the daily means of their trial orbits
};

// The Newton system of iteration k from the base orbit in `s`: residuals,
// Jacobian (kept on odd iterations when work.reuse_ready), scaling, the solve
// in `a_mat` and its checks; fills work.residual and work.correction.
Status rafday_inner(ModelState& s, std::int64_t k, RafdayWork& work);

struct CorrectionOutcome {
  bool converged = false;
  double relative_correction = 0.0;  // largest |dx_i / x_i| of the whole correction
  double distance = 0.0;             // the larger of that and the largest weighted residual (SearchCourse)
};

// Declares convergence, or moves the box's noon densities to x - lambda dx with
// the first of up to 24 halvings of lambda whose trial orbit lowers the merit
// value. `trial` runs the trial orbits.
Result<CorrectionOutcome> rafday_correction(ModelState& s, const SlowVector& residual, const SlowVector& dx,
                                            TrialState& trial);

// Whether the first `nrad` entries of x are finite and not negative, and x holds
// the box's NOy, Cly, Bry (and, with iodine, Iy) totals to 1e-8 relative.
bool rafday_family_valid(const ModelState& s, const NewtonVector& x);

// Whether the orbit just run (writing `history`) from `start` may serve as a
// cycle: no chemistry step failed since the count stood at `failures_before`,
// `start` holds the box's families, every daily mean is finite and every
// density of every step finite and not negative.
bool rafday_orbit_valid(const ModelState& s, const NewtonVector& start, std::uint64_t failures_before);

// "HCl is negative (-3.100e5 cm^-3)" or "HCl is NaN" for the species in
// Newton slot `slot_index` (from 0) holding v (cm^-3); none when v is finite
// and not negative.
std::optional<std::string> slot_density_fault(const ModelState& s, std::size_t slot_index, double v);

// "at step 5 (local time 1600)": step t (from 0) of the day's time grid, as
// the faults of an orbit name it.
std::string step_label(const ModelState& s, std::size_t t);

// "3 time steps failed to converge in the chemistry solver".
std::string failed_steps_text(std::uint64_t count);
// The species the current box's last failed step failed on, and why where
// the state tells it, to follow failed_steps_text: ", the last on i2o2", or
// ", the last on hcl: with heterogeneous_chemistry the aerosol reaction N2O5 +
// HCl takes HCl ..." when that species is a Cly member and aerosol reactions
// that take HCl whatever its density ran in the orbit (daily_mean).
std::string failed_steps_cause(const ModelState& s);
// failed_steps_text followed by failed_steps_cause: the `count` failed steps
// of the orbit just run on `s`, and what they failed on.
std::string failed_steps_fault(const ModelState& s, std::uint64_t count);

// A family whose members in x do not sum to its total for the current box
// (cm^-3, to 1e-8 of it): its long-lived total, and in words what its
// members sum to against that total, the numbers written with enough digits
// to differ.
struct FamilyMiss {
  Ll total;          // noy, clx, brx or iodx
  std::string text;  // "the family Cly is not held: its members sum to ..."
};
// Of the families rafday_family_valid checks, the one furthest off its total
// (relative), or none when x holds them all. When the family rescaling
// cannot rescale x (family_beyond_rescaling), the family short of it is
// named first: a tiny Cly or Bry total leaves the NOy members off too.
std::optional<FamilyMiss> rafday_family_miss(const ModelState& s, const NewtonVector& x);

// "the Cly total (clx 1.000e-300 times air 6.038e17 cm^-3, 6.038e-283 cm^-3)
// is too small for its members to be held to it: it leaves ClONO2 at ...".
std::string rescaling_gap_text(const ModelState& s, const RescalingGap& gap);

// Why rafday_family_valid fails for x, in words: the first density that is
// negative or not finite (its text followed by `where`, e.g. "at the start of
// the orbit"), or the family rafday_family_miss finds. None when x is valid.
std::optional<std::string> rafday_family_fault(const ModelState& s, const NewtonVector& x, std::string_view where);

// Why rafday_orbit_valid fails, in words: a fault of `start` as
// rafday_family_fault gives it, the chemistry steps that failed, the first density of the
// orbit that is negative or not finite (with its step and local time), or a
// daily mean that is not finite. None when the orbit is valid.
std::optional<std::string> rafday_orbit_fault(const ModelState& s, const NewtonVector& start,
                                              std::uint64_t failures_before);

// Why the orbit just run (writing `history`) is not a valid cycle, whatever
// its start: the chemistry steps that failed since the count stood at
// `failures_before`, the first density of the orbit that is negative or not
// finite (with its step and local time), or a daily mean that is not finite.
// None when the orbit is valid.
std::optional<std::string> orbit_run_fault(const ModelState& s, std::uint64_t failures_before);

// Runs one trial orbit (mode 102) from x on a whole copy of `s`, each step
// starting from the candidate, and hands the copy back.
Result<std::unique_ptr<ModelState>> rafday_trial(const ModelState& s, const NewtonVector& x);

// Appends the non-convergence warning of the current box with `message` to
// rafday_warnings; a search error's "RAFDAY: " and "(box N)" of the box, which
// the warning names itself, are left out.
void rafday_warn(ModelState& s, std::string_view message);

// QUARVO_RAFDAY_REUSE_JACOBIAN, read on the first call of the process.
bool rafday_reuse_jacobian_enabled();

}  // namespace quarvo
