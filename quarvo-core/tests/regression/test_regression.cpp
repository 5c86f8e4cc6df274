// Blessed outputs of the built-in decks, compared bit for bit. The build
// forbids contraction and fast-math, so the bits are stable; any change to them
// is a change of behaviour. After an intended change (a revised deck, a
// corrected formula), re-bless with QUARVO_BLESS=1 and review the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/jvalue.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/format.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

constexpr std::size_t kBox = 14;  // the box of level 15, about 27 km

bool blessing() {
  const char* v = std::getenv("QUARVO_BLESS");
  return v != nullptr && std::string(v) == "1";
}

std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

std::unique_ptr<ModelState> builtin_state() {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_all(*s, fixmix);
  if (!st) ADD_FAILURE() << st.error().message;
  return s;
}

// Compares `text` with the blessed file, or writes it when blessing.
void expect_blessed(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(QUARVO_REGRESSION_DIR) / name;
  if (blessing()) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing: run the regression tests with QUARVO_BLESS=1 to write it";
  std::stringstream blessed;
  blessed << in.rdbuf();
  if (blessed.str() == text) return;
  // Report the first line that differs.
  std::istringstream a(blessed.str()), b(text);
  std::string la, lb;
  for (std::size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    if (la != lb || more_a != more_b) {
      ADD_FAILURE() << name << " line " << line << ": blessed '" << la << "', now '" << lb << "'";
      return;
    }
  }
  ADD_FAILURE() << name << " differs";
}

}  // namespace

// J-values of every box of the built-in control deck at one sun position.
TEST(Regression, SolOnTheBuiltinDecks) {
  auto s = builtin_state();
  sol(*s, 0.8);
  std::string out;
  for (std::size_t j = 0; j < s->njval; ++j)
    for (std::size_t b = 0; b < s->NBOX; ++b)
      out += JVALUE_NAMES[j] + std::string(" ") + std::to_string(b) + " " + hex(s->jval[j][b]) + "\n";
  expect_blessed("sol_builtin.txt", out);
}

// One implicit 15-minute step of a mid-stratosphere box under the J-values of sol.
TEST(Regression, NewrafStepOnTheBuiltinDecks) {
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
                    hex(s->radcount) + "\niterations " + hex(s->raxloop) + "\n";
  for (std::size_t i = 0; i < s->nsp; ++i)
    out += std::to_string(i + 1) + " " + std::string(trim(s->slot_names[i])) + " " + hex(x[i]) + "\n";
  expect_blessed("newraf_builtin.txt", out);
}

namespace {

// Every value of a box snapshot, one line per species, J-value and family.
void append_snapshot(std::string& out, const BoxSnapshot& b) {
  out += fmt("box {} {} {} {} {}\n", b.box_index, hex(b.altitude_km), hex(b.pressure_mb), hex(b.temperature_k),
             hex(b.air_density_cm3));
  for (std::size_t k = 0; k < kSpecies; ++k)
    out += fmt("  {} {}\n", IMPLICIT_SPECIES_NAMES[k], hex(b.implicit[static_cast<Sp>(k)]));
  for (std::size_t j = 0; j < kJValues; ++j)
    out += fmt("  j_{} {}\n", JVALUE_NAMES[j], hex(b.jvalues[static_cast<Jv>(j)]));
  for (std::size_t f = 0; f < kFamilies; ++f)
    out += fmt("  ll_{} {}\n", LONG_LIVED_NAMES[f], hex(b.long_lived[static_cast<Ll>(f)]));
}

void append_diagnostics(std::string& out, const Diagnostics& d) {
  out += fmt("diagnostics {} {} {} {} {} {}\n", hex(d.raxloop), hex(d.radcount), d.newraf_nonconvergence_count,
             d.rafday_nonconvergence_count, hex(d.rafday_max_final_relative_correction),
             d.rafday_max_correction_iterations);
  for (const std::string& w : d.rafday_warnings) out += fmt("warning {}\n", w);
}

}  // namespace

// A DIURN run of three boxes through the model facade: snapshots, the final
// orbit of every box and the diagnostics.
TEST(Regression, DiurnRunOnTheBuiltinDecks) {
  DiurnConfig cfg;
  cfg.boxes.clear();
  for (std::uint32_t level : {12u, 18u, 24u}) {
    DiurnBoxSpec box;
    box.altitude_level = static_cast<std::uint8_t>(level);
    cfg.boxes.push_back(box);
  }
  auto run = QuarvoModel::with_defaults().run_diurn(cfg);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  std::string out;
  for (const BoxSnapshot& b : run->boxes) append_snapshot(out, b);
  for (const DiurnBoxTimeSeries& series : run->time_series)
    for (const DiurnTimeStep& step : series.steps) {
      out += fmt("series {} {} {}", series.box_index, hex(step.elapsed_seconds), step.time_hhmm);
      for (std::size_t k = 0; k < kSpecies; ++k) out += fmt(" {}", hex(step.implicit[static_cast<Sp>(k)]));
      out += "\n";
    }
  append_diagnostics(out, run->diagnostics);
  expect_blessed("diurn_run_builtin.txt", out);
}

// The CTM run of the default configuration: the four box snapshots.
TEST(Regression, CtmRunOnTheBuiltinDecks) {
  auto run = QuarvoModel::with_defaults().run_ctm(CtmConfig{});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  std::string out;
  for (const BoxSnapshot& b : run->boxes) append_snapshot(out, b);
  append_diagnostics(out, run->diagnostics);
  expect_blessed("ctm_run_builtin.txt", out);
}
