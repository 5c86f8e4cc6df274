// Blessed outputs of the built-in decks, in two tiers. The bit-for-bit tier
// (Regression.*) compares every value exactly: the build forbids contraction
// and fast-math, so the bits are stable and any change to them is a change of
// behaviour. The tolerance tier (RegressionTolerance.*) compares every value
// to a relative 1e-9 and everything else exactly, so that a difference of the
// math library or compiler (bits differ, tolerance holds) reads apart from a
// change of the science (both fail). Every value is written in decimal, for
// the reader of a diff, with its exact hexadecimal form beside it in
// parentheses, which both tiers compare. After an intended change (a revised
// deck, a corrected formula), re-bless with QUARVO_BLESS=1 and review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/format.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

constexpr std::size_t kBox = 14;             // the box of level 16, at 29.05 km
constexpr double kRelativeTolerance = 1e-9;  // of the tolerance tier

bool blessing() {
  const char* v = std::getenv("QUARVO_BLESS");
  return v != nullptr && std::string(v) == "1";
}

// A value as written in the blessed files: decimal, then its exact bits.
std::string value(double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.9e (%a)", v, v);
  return buf;
}

std::unique_ptr<ModelState> builtin_state() {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_all(*s, fixmix);
  if (!st) ADD_FAILURE() << st.error().message;
  return s;
}

std::string blessed_text(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUARVO_REGRESSION_DIR) / name, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The exact value of a "(hex)" token, or nothing for any other token.
std::optional<double> exact_value(const std::string& token) {
  if (token.size() < 3 || token.front() != '(' || token.back() != ')') return std::nullopt;
  const std::string inner = token.substr(1, token.size() - 2);
  char* end = nullptr;
  const double v = std::strtod(inner.c_str(), &end);
  if (end != inner.c_str() + inner.size()) return std::nullopt;
  return v;
}

double relative_difference(double a, double b) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The first difference between two lines beyond `tolerance` (relative, on the
// values; every other token exactly), described, or nothing.
std::optional<std::string> line_difference(const std::string& blessed, const std::string& now, double tolerance) {
  const std::vector<std::string> a = split(blessed, ' '), b = split(now, ' ');
  if (a.size() != b.size()) return "a different number of fields";
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto va = i + 1 < a.size() ? exact_value(a[i + 1]) : std::nullopt;
    const auto vb = i + 1 < b.size() ? exact_value(b[i + 1]) : std::nullopt;
    if (va && vb) {
      // The decimal token a[i] is written from the value beside it.
      const double d = relative_difference(*va, *vb);
      if (!(d <= tolerance))
        return fmt("field {}: blessed {} {}, now {} {} (relative difference {:.3e})", i + 1, a[i], a[i + 1], b[i],
                   b[i + 1], d);
      ++i;
    } else if (a[i] != b[i]) {
      return fmt("field {}: blessed '{}', now '{}'", i + 1, a[i], b[i]);
    }
  }
  return std::nullopt;
}

// The first line of `text` that differs from the blessed file beyond
// `tolerance` (0: in any bit), or nothing.
std::optional<std::string> first_difference(const std::string& name, const std::string& text, double tolerance) {
  const std::string blessed = blessed_text(name);
  if (blessed.empty()) return name + " is missing: run the regression tests with QUARVO_BLESS=1 to write it";
  if (blessed == text) return std::nullopt;
  const std::vector<std::string> a = split(blessed, '\n'), b = split(text, '\n');
  for (std::size_t line = 0; line < std::max(a.size(), b.size()); ++line) {
    if (line >= a.size() || line >= b.size()) return fmt("{}: {} lines blessed, {} now", name, a.size(), b.size());
    if (tolerance == 0.0 ? a[line] == b[line] : !line_difference(a[line], b[line], tolerance)) continue;
    // The field that differs; the whole lines only when no field does (a -0 for a 0).
    if (auto d = line_difference(a[line], b[line], tolerance))
      return fmt("{} line {} ({}...), {}", name, line + 1, a[line].substr(0, 24), *d);
    return fmt("{} line {}: blessed '{}', now '{}'", name, line + 1, a[line], b[line]);
  }
  return std::nullopt;
}

// Bit for bit against the blessed file, or writes it when blessing.
void expect_blessed(const std::string& name, const std::string& text) {
  if (blessing()) {
    std::ofstream(std::filesystem::path(QUARVO_REGRESSION_DIR) / name, std::ios::binary) << text;
    return;
  }
  if (auto d = first_difference(name, text, 0.0)) ADD_FAILURE() << *d;
}

// Every value within the relative tolerance of the blessed one.
void expect_within_tolerance(const std::string& name, const std::string& text) {
  if (auto d = first_difference(name, text, kRelativeTolerance)) ADD_FAILURE() << *d;
}

// J-values of every box of the built-in control deck at one sun position.
std::string sol_output() {
  auto s = builtin_state();
  sol(*s, 0.8);
  std::string out;
  for (std::size_t j = 0; j < s->njval; ++j)
    for (std::size_t b = 0; b < s->NBOX; ++b)
      out += JVALUE_NAMES[j] + std::string(" ") + std::to_string(b) + " " + value(s->jval[j][b]) + "\n";
  return out;
}

// One implicit 15-minute step of a mid-stratosphere box under the J-values of sol.
std::string newraf_output() {
  auto s = builtin_state();
  sol(*s, 0.8);
  s->box = kBox;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[kBox])) - 1;
  s->ittt = 1;
  s->deltt = 1.0 / 900.0;
  rplace(*s, s->x_start, kBox);
  NewtonVector x = s->x_start;
  newraf(*s, x, s->nsp, 0.5);
  std::string out = "nonconverged " + std::to_string(s->newraf_nonconvergence_count) + "\nnewrax calls " +
                    value(s->radcount) + "\niterations " + value(s->raxloop) + "\n";
  for (std::size_t i = 0; i < s->nsp; ++i)
    out += std::to_string(i + 1) + " " + std::string(trim(s->slot_names[i])) + " " + value(x[i]) + "\n";
  return out;
}

// Every value of a box snapshot, one line per species, J-value and family.
void append_snapshot(std::string& out, const BoxSnapshot& b) {
  out += fmt("box {} {} {} {} {}\n", b.box_index, value(b.altitude_km), value(b.pressure_mb), value(b.temperature_k),
             value(b.air_density_cm3));
  for (std::size_t k = 0; k < kSpecies; ++k)
    out += fmt("  {} {}\n", IMPLICIT_SPECIES_NAMES[k], value(b.implicit[static_cast<Sp>(k)]));
  for (std::size_t j = 0; j < kJValues; ++j)
    out += fmt("  j_{} {}\n", JVALUE_NAMES[j], value(b.jvalues[static_cast<Jv>(j)]));
  for (std::size_t f = 0; f < kFamilies; ++f)
    out += fmt("  ll_{} {}\n", LONG_LIVED_NAMES[f], value(b.long_lived[static_cast<Ll>(f)]));
}

void append_diagnostics(std::string& out, const Diagnostics& d) {
  out += fmt("diagnostics {} {} {} {} {} {}\n", value(d.raxloop), value(d.radcount), d.newraf_nonconvergence_count,
             d.rafday_nonconvergence_count, value(d.rafday_max_final_relative_correction),
             d.rafday_max_correction_iterations);
  for (const std::string& w : d.rafday_warnings) out += fmt("warning {}\n", w);
}

// A DIURN run of three boxes through the model facade: snapshots, the final
// orbit of every box and the diagnostics.
std::string diurn_run_output() {
  DiurnConfig cfg;
  cfg.boxes.clear();
  for (std::uint32_t level : {12u, 18u, 24u}) {
    DiurnBoxSpec box;
    box.altitude_level = static_cast<std::uint8_t>(level);
    cfg.boxes.push_back(box);
  }
  auto run = QuarvoModel::with_defaults().run_diurn(cfg);
  if (!run) {
    ADD_FAILURE() << run.error().message;
    return {};
  }
  std::string out;
  for (const BoxSnapshot& b : run->boxes) append_snapshot(out, b);
  for (const DiurnBoxTimeSeries& series : run->time_series)
    for (const DiurnTimeStep& step : series.steps) {
      out += fmt("series {} {} {}", series.box_index, value(step.elapsed_seconds), step.time_hhmm);
      for (std::size_t k = 0; k < kSpecies; ++k) out += fmt(" {}", value(step.implicit[static_cast<Sp>(k)]));
      out += "\n";
    }
  append_diagnostics(out, run->diagnostics);
  return out;
}

// The CTM run of the default configuration: the four box snapshots.
std::string ctm_run_output() {
  auto run = QuarvoModel::with_defaults().run_ctm(CtmConfig{});
  if (!run) {
    ADD_FAILURE() << run.error().message;
    return {};
  }
  std::string out;
  for (const BoxSnapshot& b : run->boxes) append_snapshot(out, b);
  append_diagnostics(out, run->diagnostics);
  return out;
}

}  // namespace

TEST(Regression, SolOnTheBuiltinDecks) { expect_blessed("sol_builtin.txt", sol_output()); }
TEST(Regression, NewrafStepOnTheBuiltinDecks) { expect_blessed("newraf_builtin.txt", newraf_output()); }
TEST(Regression, DiurnRunOnTheBuiltinDecks) { expect_blessed("diurn_run_builtin.txt", diurn_run_output()); }
TEST(Regression, CtmRunOnTheBuiltinDecks) { expect_blessed("ctm_run_builtin.txt", ctm_run_output()); }

TEST(RegressionTolerance, SolOnTheBuiltinDecks) { expect_within_tolerance("sol_builtin.txt", sol_output()); }
TEST(RegressionTolerance, NewrafStepOnTheBuiltinDecks) {
  expect_within_tolerance("newraf_builtin.txt", newraf_output());
}
TEST(RegressionTolerance, DiurnRunOnTheBuiltinDecks) {
  expect_within_tolerance("diurn_run_builtin.txt", diurn_run_output());
}
TEST(RegressionTolerance, CtmRunOnTheBuiltinDecks) { expect_within_tolerance("ctm_run_builtin.txt", ctm_run_output()); }
