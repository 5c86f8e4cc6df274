// The kinds of input and how one input of each is run: the seven model decks
// read by their readers over the decks read before them (and, when asked, a
// DIURN run of one box from them); the three CTM climatology decks and the two
// CTM box files read by a CTM run of one path and one box; the path records
// executed by path mode on two boxes. A clean read must leave finite values
// within their physical range, and a run that succeeds must have solved a
// box and leave finite, non-negative densities and J-values at box levels
// with a positive temperature and air density.

#include "kinds.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "decks/deck_checks.hpp"
#include "quarvo/cancel.hpp"
#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/path.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/runs/ctm.hpp"
#include "quarvo/runs/ctm_decks.hpp"
#include "quarvo/runs/model.hpp"

namespace quarvo::fuzz {
namespace {

namespace fs = std::filesystem;

std::string builtin(std::string_view name) { return std::string(find_builtin_deck(name).value_or("")); }

// Removes everything a run may have left in `dir` (an output file named by
// the input, say), so that no input sees the files of another.
void clear_directory(const fs::path& dir) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
}

// ------------------------------------------------------------ state invariants

// A position in a table: "[i]", or any text.
struct Where {
  std::string text;
  Where(std::size_t i) : text(fmt("[{}]", i)) {}  // NOLINT: a plain index converts
  explicit Where(std::string t) : text(std::move(t)) {}
};

// The shortest text that reads back as `v` ("-1e+300", "inf", "nan").
std::string shortest(double v) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// The first broken invariant: its key names the field and the rule, the
// detail adds the position and the value.
struct Checker {
  std::string key;
  std::string detail;

  void fail(const std::string& what, const std::string& rule, const Where& at, double value) {
    if (!key.empty()) return;
    key = what + " " + rule;
    detail = what + at.text + " = " + shortest(value) + ", " + rule;
  }
  void finite(const char* what, double v, const Where& at = 0) {
    if (!std::isfinite(v)) fail(what, "not finite", at, v);
  }
  void at_least(const char* what, double v, double low, const Where& at = 0) {
    finite(what, v, at);
    if (v < low) fail(what, "below range", at, v);
  }
  void above(const char* what, double v, double low, const Where& at = 0) {
    finite(what, v, at);
    if (!(v > low)) fail(what, "not above range", at, v);
  }
  void within(const char* what, double v, double limit, const Where& at = 0) {
    finite(what, v, at);
    if (std::fabs(v) > limit) fail(what, "beyond range", at, v);
  }
  void truth(const char* what, bool ok, const Where& at = 0) {
    if (ok || !key.empty()) return;
    key = std::string(what) + " broken";
    detail = what + at.text + " broken";
  }
};

void check_spectral(const ModelState& s, Checker& c) {
  c.truth("first_bin", s.first_bin >= 1 && s.first_bin <= s.last_bin && s.last_bin <= 77);
  for (std::size_t k = 1; k < static_cast<std::size_t>(std::max<std::int64_t>(s.last_bin, 0)) + 1; ++k)
    c.above("bin_edges step", s.bin_edges[k] - s.bin_edges[k - 1], 0.0, k);
  for (std::size_t b = 0; b < 77; ++b) {
    c.at_least("solar_flux", s.solar_flux[b], 0.0, b);
    for (std::size_t t = 0; t < 3; ++t) {
      c.at_least("o2_xs", s.o2_xs(b, t), 0.0, b);
      c.at_least("o3_xs", s.o3_xs(b, t), 0.0, b);
      c.at_least("o1d_yield", s.o1d_yield(b, t), 0.0, b);
    }
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t j = 0; j < 48; ++j) c.at_least("jvalue_xs", s.jvalue_xs(b, t, j), 0.0, b);
  }
  for (std::size_t sr = 0; sr < 15; ++sr) {
    c.truth("sr_odf_count",
            s.sr_odf_count[sr] <= static_cast<std::uint64_t>(std::max<std::int64_t>(s.n_odf, 0)) ||
                sr >= static_cast<std::size_t>(std::max<std::int64_t>(s.n_sr, 0)),
            sr);
    for (std::size_t k = 0; k < 6; ++k) {
      c.at_least("odf_flux_frac", s.odf_flux_frac(k, sr), 0.0, sr);
      c.at_least("no_odf_xs", s.no_odf_xs(k, sr), 0.0, sr);
      for (std::size_t t = 0; t < 3; ++t) c.at_least("o2_odf_xs", s.o2_odf_xs(k, sr, t), 0.0, sr);
    }
  }
}

void check_rates(const ModelState& s, Checker& c) {
  c.truth("n_rates_total <= n_rates", s.n_rates_total <= s.n_rates);
  for (std::size_t i = 0; i < kReactions; ++i)
    for (std::size_t r = 0; r < 2; ++r) c.finite("rate_ae", s.rate_ae(r, i), i);
  for (std::size_t i = 0; i < 50; ++i)
    for (std::size_t r = 0; r < 2; ++r) c.finite("falloff_table", s.falloff_table(r, i), i);
}

void check_atmosphere(const ModelState& s, Checker& c) {
  for (std::size_t k = 0; k < 46; ++k) c.above("temp_k", s.temp_k[k], 0.0, k);
  for (std::size_t i = 0; i < s.nlev; ++i) {
    c.at_least("air_cm3", s.air_cm3[i], 0.0, i);
    c.at_least("press_mb", s.press_mb[i], 0.0, i);
    c.finite("z_cm", s.z_cm[i], i);
  }
}

void check_ozone(const ModelState& s, Checker& c) {
  for (std::size_t i = 0; i < s.nlev; ++i) {
    c.at_least("o3_cm3", s.o3_cm3[i], 0.0, i);
    c.at_least("o3_column", s.o3_column[i], 0.0, i);
    c.finite("aerosol_level", s.aerosol_level[i], i);
  }
}

void check_jh2o(const ModelState& s, Checker& c) {
  for (std::size_t i = 0; i < kJh2oRows; ++i) {
    c.at_least("jh2o_alt_km", s.jh2o_alt_km[i], 0.0, i);
    c.finite("jh2o_sza0", s.jh2o_sza0[i], i);
  }
}

void check_initial(const ModelState& s, Checker& c) {
  for (std::size_t k = 0; k < kSpecies; ++k)
    for (std::size_t b = 0; b < s.NBOX; ++b) c.at_least("den", s.den[k][b], 0.0, k);
  for (std::size_t f = 0; f < kFamilies; ++f)
    for (std::size_t b = 0; b < s.NBOX; ++b) c.at_least("fff", s.fff[f][b], 0.0, f);
}

// Whether the time-step fractions of a DAY INTVAL or NIT INTVAL record, up
// to the first below 1e-5 (0, blank or negative) that ends them, the 14th
// included, place the steps in time order: each above the one before.
// Otherwise the day's grid collapses, and so do its daily means.
bool steps_in_order(const std::array<double, 15>& fractions) {
  for (std::size_t k = 0; k < 14; ++k) {
    if (std::isnan(fractions[k])) return false;
    if (fractions[k] < 1e-5) return true;
    if (k > 0 && fractions[k] <= fractions[k - 1]) return false;
  }
  return true;
}

// Whether the day's grid has a day point between noon and the night at any
// latitude: a first DAY INTVAL fraction that starts the list, whose point
// (latest where the sun never sets) lies within the first half of the day.
// NDAY 2's five-step grid puts its night point at the first NIT INTVAL fraction.
bool grid_has_its_points(const ModelState& s) {
  const double first = s.day_intval[0];
  if (!(first >= 1e-5)) return false;
  if (first * longest_half_daylight_h() * 3600.0 > s.day_length / 2.0) return false;
  return s.NDAY != 2 || s.nit_intval[0] >= 1e-5;
}

void check_control(const ModelState& s, Checker& c) {
  c.finite("lat_deg", s.lat_deg);
  // The air: N2 and O2 fractions that make some of it and no more than all.
  c.at_least("n2_frac", s.n2_frac, 0.0);
  c.at_least("o2_frac", s.o2_frac, 0.0);
  c.above("n2_frac + o2_frac", s.n2_frac + s.o2_frac, 0.0);
  c.truth("n2_frac + o2_frac at most 1", s.n2_frac + s.o2_frac <= 1.0);
  c.truth("day_intval in time order", steps_in_order(s.day_intval));
  c.truth("nit_intval in time order", steps_in_order(s.nit_intval));
  // The aerosol profile: extinctions, and a column (an optical depth) that lets sunlight through.
  c.at_least("AERSOL[0]", s.AERSOL[0], 0.0);
  c.at_least("AERSOL[2]", s.AERSOL[2], 0.0);
  c.at_least("aerosol_column", s.aerosol_column, 0.0);
  c.truth("aerosol_column at most 100", s.aerosol_column <= 100.0);
  c.above("day_length", s.day_length, 0.0);
  c.truth("day_length at most two days", s.day_length <= 172800.0);
  c.truth("time grid with a day point (and NDAY 2 with a night point)", grid_has_its_points(s));
  // The Newton step's clamps let the clamped iterations lower a density a
  // thousandfold and raise it a millionfold; the relative tolerances (Newton
  // residual and correction, steady state) are below 1.
  c.truth("RALERR[0] within (0, 0.3162]", s.RALERR[0] > 0.0 && s.RALERR[0] <= 0.3162);
  c.truth("RALERR[1] at least 10", s.RALERR[1] >= 10.0);
  for (std::size_t k : {2u, 4u, 6u}) c.truth("RALERR tolerance below 1", s.RALERR[k] < 1.0, k);
  c.truth("mu_night", s.mu_night >= -1.0 && s.mu_night <= 1.0);
  c.above("scale_height", s.scale_height, 0.0);
  c.above("AERSOL[1]", s.AERSOL[1], 0.0);
  c.truth("LB", s.LB >= 1 && s.LB <= static_cast<std::int64_t>(s.nlev));
  c.truth("NDVAL", s.NDVAL >= 0 && s.NDVAL <= 40);
  c.truth("NFVAL", s.NFVAL >= 0 && s.NFVAL <= 19);
  c.truth("nrad", s.nrad >= 1);
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    c.truth("BOXDO", std::abs(static_cast<std::int64_t>(s.BOXDO[b])) <= static_cast<std::int64_t>(s.nlev), b);
    c.finite("BOXAA", s.BOXAA[b], b);
    c.finite("BOXRN", s.BOXRN[b], b);
    c.finite("BOXTT", s.BOXTT[b], b);
  }
  check_rates(s, c);
}

// What a successful run leaves: the place on the globe, and at every box in
// use its level inside the atmosphere with a temperature of the atmosphere, a
// positive air density, and finite, non-negative densities, mixing ratios and
// J-values.
void check_run(const ModelState& s, Checker& c) {
  c.within("lat_deg", s.lat_deg, 90.0);
  c.within("dec_deg", s.dec_deg, 90.0);
  const std::size_t levels = std::max(s.nlev, s.nlev_chem);
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    const auto level = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b])));
    const bool inside = level >= 1 && level <= levels;
    c.truth("box level within the atmosphere", inside, Where(fmt("[box {}: {}]", b + 1, level)));
    if (!inside) continue;
    c.truth("box temperature within 100 to 400 K", deck_checks::is_temperature(s.temp_k[level - 1] + s.BOXTT[b]), b);
    c.above("box air_cm3", s.air_cm3[level - 1], 0.0, b);
    c.at_least("box o3_cm3", s.o3_cm3[level - 1], 0.0, b);
    c.at_least("BOXAA", s.BOXAA[b], 0.0, b);
    c.at_least("BOXRN", s.BOXRN[b], 0.0, b);
    for (std::size_t k = 0; k < kSpecies; ++k) c.at_least("box den", s.den[k][b], 0.0, k);
    for (std::size_t f = 0; f < kFamilies; ++f) c.at_least("box fff", s.fff[f][b], 0.0, f);
    for (std::size_t j = 0; j < s.njval; ++j) c.at_least("box jval", s.jval[j][b], 0.0, j);
  }
}

Outcome judged(const Checker& c, const char* when) {
  if (c.key.empty()) return {};
  return {Verdict::finding, std::string(when) + c.key, std::string(when) + c.detail};
}

Outcome refused(const Error& e) {
  if (e.cancelled) return {Verdict::budget, {}, e.message};
  return {Verdict::refused, {}, e.message};
}

// A run may take this many days and boxes; a path record asking for
// thousands of days is cancelled there and counted apart. A DIURN run's
// steady-state search polls once per orbit: a few hundred for its box, then
// the days of path mode.
constexpr int kDayBudget = 16;
constexpr int kDiurnBudget = 600;

struct DayBudget {
  int left = kDayBudget;
  RunCancellation token{[](void* self) noexcept { return --static_cast<DayBudget*>(self)->left < 0; }, this};
};

// ------------------------------------------------------------ model decks

// What a successful DIURN run returns in every box that did not fail (a
// failed box is NaN): finite, non-negative densities and J-values. Returns
// whether there was such a box.
bool check_diurn_output(const DiurnOutput& out, Checker& c) {
  bool any_solved = out.boxes.empty();
  for (const BoxSnapshot& box : out.boxes) {
    if (std::isnan(box.implicit.at(idx(Sp::o3)))) continue;
    any_solved = true;
    const Where at(fmt("[box {}]", box.box_index + 1));
    for (std::size_t k = 0; k < kSpecies; ++k) c.at_least("box density", box.implicit.at(k), 0.0, at);
    for (std::size_t j = 0; j < kJValues; ++j) c.at_least("box J-value", box.jvalues.at(j), 0.0, at);
  }
  return any_solved;
}

// A DIURN run of the default configuration over the decks of `dir`, as a
// user's run from that data directory with `deck` mutated. A run whose every
// box failed must have been an error; its key says whether the reason names
// the deck.
Outcome diurn_run(const fs::path& dir, const std::string& deck) {
  DayBudget budget{kDiurnBudget};
  auto out = QuarvoModel::from_data_dir(dir).run_diurn(DiurnConfig{}, &budget.token);
  if (!out) return refused(out.error());
  Checker c;
  if (!check_diurn_output(*out, c)) {
    const auto& warnings = out->diagnostics.rafday_warnings;
    const std::string reason = warnings.empty() ? std::string("no warning") : warnings[0];
    const bool named = reason.find(deck) != std::string::npos;
    return {Verdict::finding, fmt("run succeeded but every box failed, the reason naming {}", named ? deck : "no deck"),
            "run succeeded but every box failed: " + reason};
  }
  return judged(c, "run succeeded but ");
}

using Step = std::function<Status(const FortranReader&, ModelState&)>;

struct DeckRead {
  std::vector<Step> before;  // the read_all steps that precede the deck
  std::vector<Step> steps;   // the deck's step and what must follow it
  std::function<void(const ModelState&, Checker&)> check;
};

Status control_and_rest(const FortranReader& r, ModelState& s) {
  QUARVO_TRY(r.read_control_params(s));
  QUARVO_TRY(deck_checks::species_set(s));
  if (s.iodine && s.njval != kJValues) return fail("iodine without its J-values");
  QUARVO_TRY(r.read_atmosphere(s));
  QUARVO_TRY(r.read_ozone_profile(s));
  QUARVO_TRY(r.read_jh2o(s));
  if (s.ND216 < 1) (void)r.read_initial_densities(s, fixmix);
  return {};
}

const Step kSpectral = [](const FortranReader& r, ModelState& s) { return r.read_spectral_data(s); };
const Step kRates = [](const FortranReader& r, ModelState& s) { return r.read_rate_constants(s); };
const Step kControl = [](const FortranReader& r, ModelState& s) { return r.read_control_params(s); };
const Step kAtmosphere = [](const FortranReader& r, ModelState& s) { return r.read_atmosphere(s); };
const Step kOzone = [](const FortranReader& r, ModelState& s) { return r.read_ozone_profile(s); };
const Step kJh2o = [](const FortranReader& r, ModelState& s) { return r.read_jh2o(s); };
const Step kInitial = [](const FortranReader& r, ModelState& s) { return r.read_initial_densities(s, fixmix); };

Kind model_deck(std::string name, DeckRead read) {
  auto prepare = [name, read](const fs::path& dir) -> Runner {
    for (const auto& d : builtin_decks()) write_file(dir / d.name, d.bytes);
    auto reader = std::make_shared<FortranReader>(FortranReader::over_directory(dir.string()));
    auto read_before = ModelState::create();
    for (const Step& step : read.before)
      if (auto st = step(*reader, *read_before); !st)
        internal_failure(name + ": the built-in decks before it do not read: " + st.error().message);
    std::shared_ptr<const ModelState> base(std::move(read_before));
    return [name, read, dir, reader, base](const std::string& input, bool run_model) -> Outcome {
      write_file(dir / name, input);
      auto s = base->clone();
      for (const Step& step : read.steps)
        if (auto st = step(*reader, *s); !st) return refused(st.error());
      Checker c;
      read.check(*s, c);
      if (Outcome o = judged(c, "read cleanly but "); o.verdict != Verdict::accepted || !run_model) return o;
      return diurn_run(dir, name);
    };
  };
  return {name, builtin(name), false, {}, prepare};
}

// ------------------------------------------------------------ CTM runs

// The base state of a CTM run: the built-in model decks and climatologies.
std::shared_ptr<const ModelState> ctm_base(const fs::path& dir) {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) internal_failure(st.error().message);
  s->data_dir = (dir / "no climatology decks here").string();
  if (auto st = load_ctm_climatologies(*s, true); !st) internal_failure(st.error().message);
  s->data_dir = dir.string();
  return std::shared_ptr<const ModelState>(std::move(s));
}

// One CTM run on a copy of `base` as the model's CTM run makes it, with one
// box at `level` for one day, reading its files from the base's data
// directory (a climatology deck that is not there is the built-in copy): at
// the place and day of `place`, or those of the box file when there is none.
Outcome ctm_run(const ModelState& base, std::size_t level, const std::optional<CtmOverride>& place) {
  CtmConfig cfg;
  cfg.integration_days = 1;
  cfg.boxes = {CtmBoxSpec{.altitude_level = static_cast<std::uint8_t>(level)}};
  if (place) {
    cfg.latitude_deg = place->latitude_deg;
    cfg.julian_day = place->julian_day;
  }
  auto s = base.clone();
  if (auto st = apply_ctm_config(*s, cfg); !st) internal_failure("fuzz: the CTM set-up fails: " + st.error().message);
  DayBudget budget;
  s->cancel = &budget.token;
  std::ostringstream console, diag;
  // The box files choose the output file's contents: write it (into `dir`).
  if (auto st = ctmlfq_impl(*s, !place, place, true, console, diag); !st) return refused(st.error());
  Checker c;
  check_run(*s, c);
  return judged(c, "run succeeded but ");
}

// A box level between 1 and 41 that follows from the input.
std::size_t level_of(const std::string& input) { return 1 + std::hash<std::string>{}(input) % 41; }

struct ClimatologyDeck {
  const char* name;
  Result<std::size_t> (*read)(LineReader&, ModelState&);
};

// Where a read deck first differs from the built-in tables: the run goes to
// that month and latitude, its box to that level.
std::optional<std::pair<CtmOverride, std::size_t>> first_change(const ModelState& a, const ModelState& b) {
  auto differ = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y); };
  for (std::size_t m = 0; m < 12; ++m)
    for (std::size_t lat = 0; lat < 18; ++lat)
      for (std::size_t k = 0; k < 41; ++k) {
        const bool changed = differ(a.ctm_temp_clim(m, lat, k), b.ctm_temp_clim(m, lat, k)) ||
                             (k < 31 && (differ(a.ctm_o3_clim(m, lat, k), b.ctm_o3_clim(m, lat, k)) ||
                                         differ(a.ctm_noy_clim(m, lat, k), b.ctm_noy_clim(m, lat, k)) ||
                                         differ(a.ctm_n2o_clim(m, lat, k), b.ctm_n2o_clim(m, lat, k))));
        if (changed)
          return std::pair{
              CtmOverride{-85.0 + 10.0 * static_cast<double>(lat), static_cast<std::uint16_t>(16 + 30 * m)}, k + 1};
      }
  return std::nullopt;
}

Kind climatology_deck(ClimatologyDeck deck) {
  auto prepare = [deck](const fs::path& dir) -> Runner {
    auto base = ctm_base(dir);
    return [deck, dir, base](const std::string& input, bool) -> Outcome {
      clear_directory(dir);
      // Read once from memory to see what changed, then by the run from the
      // file; the run checks the values it uses.
      auto probe = base->clone();
      auto reader = LineReader::over_bytes(input);
      if (auto st = deck.read(reader, *probe); !st) return refused(st.error());
      write_file(dir / deck.name, input);
      const auto change = first_change(*probe, *base);
      if (!change) return ctm_run(*base, level_of(input), CtmOverride{60.0, 75});
      return ctm_run(*base, change->second, change->first);
    };
  };
  return {deck.name, builtin(deck.name), true, {}, prepare};
}

// A box file of a CTM run at 41.4 N on day 75 whose profile records span 0 to
// 60 km: a standard temperature profile, exponential air density, an ozone
// layer peaking at 23 km, and NOy, N2O and Bry mixing ratios. `mode_line` is
// line 14 (profile mode and full-temperature switch).
double standard_temperature(double z_km) {
  if (z_km <= 11.0) return 288.15 - 6.5 * z_km;
  if (z_km <= 20.0) return 216.65;
  if (z_km <= 32.0) return 216.65 + (z_km - 20.0);
  if (z_km <= 47.0) return 228.65 + 2.8 * (z_km - 32.0);
  if (z_km <= 51.0) return 270.65;
  return std::max(270.65 - 2.8 * (z_km - 51.0), 190.0);
}

std::string box_file(const std::string& mode_line, bool records) {
  std::string text = "75\n41.4\n0.3\n1 1 1\n5.0\n1 0 0 0 0 0 0 1\n1 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  text += "3 7 0 0 0 0 0 0 0 0\n1\n85.5\n0\n0\nC:\\runs\\boxout.dat\n" + mode_line + "\n";
  if (!records) return text;
  for (int z = 0; z <= 60; z += 4) {
    const double zk = z;
    const double values[] = {zk,
                             standard_temperature(zk),
                             2.55e19 * std::exp(-zk / 7.0),
                             5e12 * std::exp(-((zk - 23.0) / 7.0) * ((zk - 23.0) / 7.0)) + 1e9,
                             1e-10 + 1.6e-8 * (1.0 - std::exp(-zk / 20.0)),
                             3.2e-7 * std::exp(-std::max(zk - 15.0, 0.0) / 12.0),
                             2.2e-11};
    for (double v : values) text += format_exp(v, 4) + " ";
    text += "\n";
  }
  return text;
}

std::string full_temperatures() {
  std::string text = "# z (km)  T (K)\n";
  for (int z = 0; z <= 80; z += 2) text += std::to_string(z) + " " + format_fixed(standard_temperature(z), 2) + "\n";
  return text;
}

// A box file kind: `name` is the mutated file, `other` the fixed one beside it.
Kind box_file_kind(std::string name, std::string seed, std::string other_name, std::string other) {
  auto prepare = [name, other_name, other](const fs::path& dir) -> Runner {
    auto base = ctm_base(dir);
    return [name, other_name, other, dir, base](const std::string& input, bool) -> Outcome {
      clear_directory(dir);
      write_file(dir / name, input);
      if (!other_name.empty()) write_file(dir / other_name, other);
      return ctm_run(*base, level_of(input), std::nullopt);
    };
  };
  return {name, seed, true, {}, prepare};
}

// ------------------------------------------------------------ path records

// Two records as a control deck ends: a segment of two days on a January
// profile rescaled to a given ozone column, one of a day at 45 N with a level
// shift and an aerosol factor, then the terminator.
constexpr const char* kPathRecords =
    "  P:JAN 5S  P:JAN 5S    2                     7.000D+18\r\n"
    "                        1 4.500E+01 2.000E+01             -2  2.0\r\n"
    "..        ..            0\r\n";

Kind path_records() {
  auto prepare = [](const fs::path&) -> Runner {
    // Two boxes of the built-in control deck, each through one orbit, as the
    // box drivers leave them before path mode.
    auto s = ModelState::create();
    if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) internal_failure(st.error().message);
    s->NBOX = 2;
    for (std::size_t b = 0; b < 2; ++b) s->BOXDO[b] = -std::abs(s->BOXDO[b]);
    std::ostringstream quiet;
    if (auto st = diurn(*s, quiet); !st) internal_failure("fuzz: the box orbits fail: " + st.error().message);
    s->LPRTX = true;  // the segment reports too
    std::shared_ptr<const ModelState> base(std::move(s));
    return [base](const std::string& input, bool) -> Outcome {
      auto s = base->clone();
      auto reader = LineReader::over_bytes(input);
      read_path_records(*s, reader);
      DayBudget budget;
      s->cancel = &budget.token;
      std::ostringstream console;
      if (auto st = tpath(*s, console); !st) return refused(st.error());
      Checker c;
      check_run(*s, c);
      return judged(c, "run succeeded but ");
    };
  };
  // Labels, day count, latitude, declination, ozone column, level shift,
  // aerosol and BOXRN factors.
  std::vector<Columns> fields = {{2, 8}, {12, 8}, {20, 5}, {25, 10}, {35, 10}, {45, 10}, {55, 5}, {60, 5}, {65, 5}};
  return {"path-records", kPathRecords, true, std::move(fields), prepare};
}

// A message with its numbers replaced by '#': the key of distinct failures.
std::string without_numbers(std::string_view message) {
  std::string key;
  for (char ch : message) {
    const bool digit = ch >= '0' && ch <= '9';
    if (!digit) key += ch;
    else if (key.empty() || key.back() != '#') key += '#';
  }
  return key;
}

}  // namespace

std::vector<Kind> kinds() {
  return {
      model_deck("fort10_vok06.x", {{}, {kSpectral}, check_spectral}),
      model_deck("fort11_jpl09.x", {{}, {kRates}, check_rates}),
      model_deck("fort01.x", {{kSpectral, kRates},
                              {control_and_rest},
                              [](const ModelState& s, Checker& c) {
                                check_control(s, c);
                                check_atmosphere(s, c);
                                check_ozone(s, c);
                                check_initial(s, c);
                              }}),
      model_deck("fort13.x", {{kSpectral, kRates, kControl}, {kAtmosphere}, check_atmosphere}),
      model_deck("fort14.x", {{kSpectral, kRates, kControl, kAtmosphere}, {kOzone}, check_ozone}),
      model_deck("J_H2O_SZA0.dat", {{}, {kJh2o}, check_jh2o}),
      model_deck("fort02.x", {{kSpectral, kRates, kControl, kAtmosphere, kOzone}, {kInitial}, check_initial}),
      climatology_deck({"fort03_LLM.x", read_fort03_llm}),
      climatology_deck({"fort05.x", read_fort05}),
      climatology_deck({"fort51.x", read_fort51}),
      box_file_kind("boxin_gui.dat", box_file("2 0", true), "", ""),
      box_file_kind("boxin_gui_Tfull.dat", full_temperatures(), "boxin_gui.dat", box_file("1 1", false)),
      path_records(),
  };
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Outcome guarded(const Runner& run, const std::string& input, bool run_model) {
  try {
    return run(input, run_model);
  } catch (const InternalFailure& e) {
    return {Verdict::finding, "internal failure: " + without_numbers(e.what()),
            std::string("internal failure: ") + e.what()};
  } catch (const std::exception& e) {
    return {Verdict::finding, "exception: " + without_numbers(e.what()), std::string("exception: ") + e.what()};
  }
}

}  // namespace quarvo::fuzz
