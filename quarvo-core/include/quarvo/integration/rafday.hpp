#pragma once
// The periodic steady state of a box: Newton iteration over whole days on the
// noon densities of the slow species, with finite-difference Jacobians from
// trial orbits on copies of the state and a positivity-limited line search.

#include <array>
#include <memory>
#include <string_view>

#include "quarvo/error.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Finds the 24-hour cycle of the current box (`box`, `alt`, its densities set)
// that repeats itself. On success the state holds that cycle, or the last valid
// cycle with one more rafday_nonconvergence_count and a warning text. Once
// converged, the cycle left in the state is one more orbit that starts where
// the converged one ended, so every species starts it at its own noon value.
// An error is returned only when no orbit of this call has been validated yet,
// or when the run is cancelled (Error::cancellation(), whatever the search
// reached).
Status rafday(ModelState& s);

// Residuals (cm^-3 s^-1), corrections (cm^-3) and the Jacobian of the unknowns.
using SlowVector = std::array<double, kSlowSpecies>;
using SlowMatrix = std::array<SlowVector, kSlowSpecies>;  // [row i][column j]

// Working data of one search, kept from one Newton iteration to the next.
struct RafdayWork {
  SlowMatrix jacobian{};    // change of residual i per cm^-3 of unknown j
  SlowVector residual{};    // daily-mean net production of each unknown
  SlowVector correction{};  // dx with jacobian dx = residual
  bool reuse_ready = false;
  // One trial state for every trial orbit of the search.
  std::unique_ptr<ModelState> trial;
};

// The Newton system of iteration k from the base orbit in `s`: residuals,
// Jacobian (kept on odd iterations when work.reuse_ready), scaling, the solve
// in `a_mat` and its checks; fills work.residual and work.correction.
Status rafday_inner(ModelState& s, std::int64_t k, RafdayWork& work);

struct CorrectionOutcome {
  bool converged = false;
  double relative_correction = 0.0;  // largest |dx_i / x_i| of the whole correction
};

// Declares convergence, or moves the box's noon densities to x - lambda dx with
// the first of up to 24 halvings of lambda whose trial orbit lowers the merit
// value. `trial` is the scratch state of the trial orbits (allocated if empty).
Result<CorrectionOutcome> rafday_correction(ModelState& s, const SlowVector& residual, const SlowVector& dx,
                                            std::unique_ptr<ModelState>& trial);

// Whether the first `nrad` entries of x are finite and not negative, and x holds
// the box's NOy, Cly, Bry (and, with iodine, Iy) totals to 1e-8 relative.
bool rafday_family_valid(const ModelState& s, const NewtonVector& x);

// Runs one trial orbit (mode 102) from x on a copy of `s` and hands the copy back.
Result<std::unique_ptr<ModelState>> rafday_trial(const ModelState& s, const NewtonVector& x);
// The same, reusing `copy` as the trial state (its previous contents are replaced).
Status rafday_trial_into(const ModelState& s, const NewtonVector& x, ModelState& copy);

// Appends the non-convergence warning of the current box with `message` to rafday_warnings.
void rafday_warn(ModelState& s, std::string_view message);

// QUARVO_RAFDAY_REUSE_JACOBIAN, read on the first call of the process.
bool rafday_reuse_jacobian_enabled();

}  // namespace quarvo
