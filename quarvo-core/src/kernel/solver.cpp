// The implicit chemistry step: damped Newton-Raphson (newrax) inside a driver
// that cuts the time step when the iteration fails (newraf).

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/format.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/kernel/solver.hpp"
#include "kernel/newton_update.hpp"
#include "kernel/sparse_lu.hpp"
#include "numeric.hpp"

namespace quarvo {
namespace {

constexpr int kMaxIterations = 17;
constexpr int kMaxCuts = 30;
// The first iterations clamp each new value into [RALERR[0], RALERR[1]] times the old one.
constexpr int kClampedIterations = 6;

constexpr int kConverged = kNewraxConverged;
constexpr int kNonPositive = kNewraxNonPositive;
constexpr int kNotConverged = kNewraxNotConverged;

// Newton value of a species' slot, NaN when it has none.
double slot_value(const ModelState& s, Sp species) {
  const std::uint64_t slot = s.species_slot[idx(species)];
  return slot >= 1 && slot <= kSpecies ? s.newton_x[slot - 1] : std::nan("");
}

std::string species_label(const ModelState& s, std::size_t slot_index) {
  std::string_view label = slot_index < kSpecies ? trim(s.slot_names[slot_index]) : std::string_view();
  return label.empty() ? std::string("UNKNOWN") : std::string(label);
}

std::uint32_t current_hhmm(const ModelState& s) {
  return s.ittt >= 1 && s.ittt <= static_cast<std::int32_t>(kSteps) ? s.hhmm[static_cast<std::size_t>(s.ittt - 1)] : 0;
}

// One diagnostic line in a single write, so lines of parallel boxes never interleave.
void write_line(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void probe_nonpositive(const ModelState& s, int iter, std::size_t slot_index, double value) {
  if (!retry_probe_enabled()) return;
  write_line(
      fmt("QUARVO_RETRY newrax code=1 reason=negative box={} alt={} ittt={} hhmm={} deltt={:.6e} "
          "gmu={:.6e} iter={} slot={} species={} value={:.6e} no2={:.6e} bro={:.6e}\n",
          s.box + 1, s.alt + 1, s.ittt, current_hhmm(s), s.deltt, s.gmu, iter, slot_index + 1,
          species_label(s, slot_index), value, slot_value(s, Sp::no2), slot_value(s, Sp::bro)));
}

void probe_nonconverged(const ModelState& s, int iter, double errpl, std::size_t errpl_slot, double errxo) {
  if (!retry_probe_enabled()) return;
  write_line(
      fmt("QUARVO_RETRY newrax code=2 reason=nonconverged box={} alt={} ittt={} hhmm={} deltt={:.6e} "
          "gmu={:.6e} iter={} errpl={:.6e} errpl_slot={} errpl_species={} errxo={:.6e} no2={:.6e} "
          "bro={:.6e}\n",
          s.box + 1, s.alt + 1, s.ittt, current_hhmm(s), s.deltt, s.gmu, iter, errpl, errpl_slot + 1,
          species_label(s, errpl_slot), errxo, slot_value(s, Sp::no2), slot_value(s, Sp::bro)));
}

}  // namespace

bool retry_probe_value_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  if (!is_valid_utf8(v)) return false;
  for (std::string_view word : {"1", "on", "yes", "true", "ON", "YES", "TRUE"})
    if (v == word) return true;
  return false;
}

namespace {

void copy_out(const ModelState& s, NewtonVector& x) {
  for (std::size_t i = 0; i < s.nrad; ++i) x[i] = s.newton_x[i];
}

}  // namespace

bool retry_probe_enabled() {
  static const bool enabled = retry_probe_value_on(std::getenv("QUARVO_RETRY_PROBE"));
  return enabled;
}

void retry_probe_newraf(const ModelState& s, std::string_view phase, std::uint32_t code, std::uint64_t cut_depth) {
  if (!retry_probe_enabled()) return;
  write_line(
      fmt("QUARVO_RETRY newraf phase={} code={} cut_depth={} box={} alt={} ittt={} hhmm={} deltt={:.6e} "
          "gmu={:.6e} no2={:.6e} bro={:.6e}\n",
          phase, code, cut_depth, s.box + 1, s.alt + 1, s.ittt, current_hhmm(s), s.deltt, s.gmu, slot_value(s, Sp::no2),
          slot_value(s, Sp::bro)));
}

namespace {

// An iteration that does not converge: the slot of its largest residual is
// the one it failed on. `capped`: it ran out of steps, its last correction errxo.
int not_converged(ModelState& s, int iter, double errpl, std::size_t errpl_slot, double errxo, bool capped) {
  s.newrax_failed_slot = errpl_slot + 1;
  s.newrax_failed_correction = capped ? errxo : 0.0;
  probe_nonconverged(s, iter, errpl, errpl_slot, errxo);
  return kNotConverged;
}

// Some of the first m solved densities is above zero.
bool any_positive(const SlotF64& x, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i)
    if (x[i] > 0.0) return true;
  return false;
}

// An iterate whose slot `slot_index` (0-based) is zero or below: the
// iteration fails on that slot.
int non_positive(ModelState& s, int iter, std::size_t slot_index) {
  s.newrax_failed_slot = slot_index + 1;
  s.newrax_failed_correction = 0.0;
  probe_nonpositive(s, iter, slot_index, s.newton_x[slot_index]);
  return kNonPositive;
}

// At least this share of a failed step's loss of HCl taken by the aerosol
// reactions of kHclUptakeReactions makes them the drain at work on its HCl.
constexpr double kDrainShareOfLoss = 0.5;

// Whether the step that newraf just gave up converges without heterogeneous
// chemistry, from the densities it starts with: the step's own first guess
// (an earlier orbit's value) may be off because of the aerosol. It runs on a
// copy of the state, so that nothing the run goes on with changes.
bool converges_without_heterogeneous(const ModelState& s, std::size_t n, double relax) {
  const auto copy = s.clone();
  copy->heterogeneous_chemistry = false;
  NewtonVector x = s.x_start;
  newraf(*copy, x, n, relax);
  return copy->newraf_nonconvergence_count == s.newraf_nonconvergence_count;
}

// What the step that newraf just gave up shows of its cause: the slot and
// correction of its last iteration; the HCl that the aerosol took from it
// against the HCl it had and the HCl it lost, at the last chemistry
// evaluation (the failed iterate, or the one before a non-positive update)
// over the full step; and, where the aerosol took half or more of that loss,
// whether the step converges without heterogeneous chemistry.
void record_failed_step(ModelState& s, std::size_t n, double relax) {
  s.newraf_failed_slot = s.newrax_failed_slot;
  s.newraf_failed_correction = s.newrax_failed_correction;
  double uptake = 0.0;
  for (std::size_t k = 0; k < kHclUptakeReactions.size(); ++k) {
    s.newraf_failed_hcl_uptake[k] = s.rates[idx(kHclUptakeReactions[k])];
    uptake += s.newraf_failed_hcl_uptake[k];
  }
  const std::uint64_t hcl = s.species_slot[idx(Sp::hcl)];
  const bool has_hcl = hcl >= 1 && hcl <= kSpecies;
  s.newraf_failed_hcl_supply = has_hcl ? s.prod[hcl - 1] + s.x_start[hcl - 1] * s.deltt : std::nan("");
  s.newraf_failed_hcl_loss = has_hcl ? s.loss[hcl - 1] : std::nan("");
  const bool drain_at_work = uptake > 0.0 && uptake >= kDrainShareOfLoss * s.newraf_failed_hcl_loss;
  s.newraf_failed_converges_without_heterogeneous =
      s.heterogeneous_chemistry && drain_at_work && converges_without_heterogeneous(s, n, relax);
}

}  // namespace

int newrax(ModelState& s, NewtonVector& x, std::size_t n, double relax) {
  if (n > kSpecies) internal_failure(fmt("newrax: order {} above 40", n));
  if (s.nrad > kSpecies) internal_failure(fmt("newrax: nrad {} above 40", s.nrad));
  const std::size_t m = std::min(s.nsp, n);
  const double clamp_lo = s.RALERR[0], clamp_hi = s.RALERR[1];
  const double residual_tol = s.RALERR[2], correction_tol = s.RALERR[4];

  s.radcount += 1.0;
  for (std::size_t i = 0; i < s.nrad; ++i) s.newton_x[i] = x[i];
  s.raxloop += 1.0;
  chems(s);
  if (correction_tol > 1.0) {
    copy_out(s, x);
    return kConverged;
  }

  // The slots stay as they are through the iterations.
  const sparse_lu::Layout layout = sparse_lu::layout_of(s, n);
  NewtonVector dx;
  double errpl = 0.0, errxo = 0.0;
  std::size_t errpl_slot = 0;
  int k = 1, k_prev = 0;
  for (;;) {
    const auto rhs = rhslhs_rhs(s);
    // Largest relative residual, and the rounding floor of the test.
    errpl = 0.0;
    errpl_slot = 0;
    double tol = residual_tol;
    bool finite = true;
    for (std::size_t i = 0; i < m; ++i) {
      if (!std::isfinite(rhs[i])) finite = false;
      const double pl = s.prod[i] + s.loss[i];
      if (!(pl > 0.0)) continue;
      const double ratio = std::fabs(rhs[i]) / pl;
      if (ratio >= errpl) {
        errpl = ratio;
        errpl_slot = i;
      }
      const double floor =
          kEps8 * (std::fabs((s.newton_x[i] - s.x_start[i]) * s.deltt) + std::fabs(s.loss[i]) + std::fabs(s.prod[i])) /
          pl;
      tol = max_ignoring_nan(tol, floor);
    }
    // A residual that is not finite cannot converge: fail so the step is cut.
    if (!finite) return not_converged(s, k, errpl, errpl_slot, errxo, false);
    if (tol > errpl) {
      // A start with no solved density above zero has no production or loss
      // to test, so its residual passes; it is no solution of the step, and
      // fails on the first slot. (Every update leaves the solved densities
      // positive, so only the start can be.)
      if (k == 1 && m > 0 && !any_positive(s.newton_x, m)) return non_positive(s, k, 0);
      break;
    }

    dx.fill(0.0);
    sparse_lu::newton_solve(s, layout, std::span<const double>(rhs.data(), n), std::span<double>(dx.data(), n), n);

    errxo = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double xs = s.newton_x[i];
      const double d = k_prev == 0 ? dx[i] * relax : dx[i];
      if (std::fabs(d) > 1e-16) {
        const double q = std::fabs(d / xs);
        if (!std::isnan(q)) errxo = std::max(errxo, q);
      }
      const double v = newton_update(xs, d, k_prev < kClampedIterations, clamp_lo, clamp_hi);
      // A non-finite correction would be clamped into a plausible value: fail instead.
      if (!std::isfinite(d) || !std::isfinite(v)) finite = false;
      s.newton_x[i] = v;
    }
    if (!finite) return not_converged(s, k, errpl, errpl_slot, errxo, false);
    for (std::size_t i = 0; i < m; ++i)
      if (s.newton_x[i] <= 0.0) return non_positive(s, k, i);
    s.raxloop += 1.0;
    // chems without setupr: nothing the coefficients are computed from has
    // changed since the chems above (this loop writes only the iterate, the
    // residual's rows and the solver's work areas), so setupr would find its
    // cache valid.
    chems_rates(s);
    chempl(s);
    if (correction_tol > errxo) break;
    k_prev = k;
    ++k;
    if (k == kMaxIterations + 1) return not_converged(s, k, errpl, errpl_slot, errxo, true);
  }
  copy_out(s, x);
  return kConverged;
}

void newraf(ModelState& s, NewtonVector& x, std::size_t n, double relax) {
  int code = newrax(s, x, n, relax);
  if (code == kConverged) return;
  if (s.deltt < kSteadyStateDeltt) return;  // a failed steady-state solve is accepted as it is
  retry_probe_newraf(s, "initial", static_cast<std::uint32_t>(code), 0);
  const double full_step = s.deltt;

  int depth = 0;
  for (int d = 1; d <= kMaxCuts; ++d) {
    s.deltt = 2.0 * s.deltt;
    code = newrax(s, x, n, relax);
    if (code == kConverged) {
      depth = d;
      break;
    }
    retry_probe_newraf(s, "cut_retry", static_cast<std::uint32_t>(code), static_cast<std::uint64_t>(d));
  }

  if (depth == 0) {
    // Every cut failed: one last attempt at the shortest step.
    code = newrax(s, x, n, relax);
  } else {
    retry_probe_newraf(s, "cut_success", 0, static_cast<std::uint64_t>(depth));
    // Lengthen the step back to the full one, each solve from the shorter step's solution.
    code = kConverged;
    for (int d = 0; d < depth; ++d) {
      s.deltt = 0.5 * s.deltt;
      code = newrax(s, x, n, relax);
      if (code != kConverged) break;
    }
    if (code != kConverged) {
      retry_probe_newraf(s, "rebuild_fail", static_cast<std::uint32_t>(code), static_cast<std::uint64_t>(depth));
      code = newrax(s, x, n, relax);
    }
  }
  s.deltt = full_step;
  if (code != kConverged) {
    s.newraf_nonconvergence_count += 1;
    record_failed_step(s, n, relax);
  }
}

}  // namespace quarvo
