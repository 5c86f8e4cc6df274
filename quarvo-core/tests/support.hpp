#pragma once
// Shared test helpers: a scratch deck directory, the message of an internal
// failure and a box of the built-in set-up ready to integrate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"

namespace quarvo::testing {

// The message of the internal failure that `f` ends in, or "<no failure>".
template <class F>
std::string failure_message(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const InternalFailure& e) {
    return e.what();
  }
  return "<no failure>";
}

// The built-in decks read as a run reads them, the day's time grid set up
// (equator, equinox with the built-in control deck), box `box` and its level
// current, its deck densities in x_start and the J table due for a refill.
inline std::unique_ptr<ModelState> builtin_box(std::size_t box) {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s); !st) ADD_FAILURE() << st.error().message;
  setday(*s);
  s->box = box;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[box])) - 1;
  s->recompute_jtable = true;
  s->history_ready = false;
  s->reuse_lu = false;
  rplace(*s, s->x_start, box);
  return s;
}

// A scratch data directory of decks, removed when the test ends.
struct DeckDir {
  std::filesystem::path path;

  DeckDir() {
    const auto* test = ::testing::UnitTest::GetInstance();
    path = std::filesystem::temp_directory_path() /
           ("quarvo-" + std::to_string(test->random_seed()) + "-" + test->current_test_info()->test_suite_name() +
            "-" + test->current_test_info()->name());
    std::filesystem::create_directories(path);
  }
  ~DeckDir() { std::filesystem::remove_all(path); }
  DeckDir(const DeckDir&) = delete;
  DeckDir& operator=(const DeckDir&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
  FortranReader reader() const { return FortranReader::over_directory(path.string()); }
};

}  // namespace quarvo::testing
