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
#include "quarvo/parse.hpp"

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
  auto st = FortranReader::embedded().read_all(*s);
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
