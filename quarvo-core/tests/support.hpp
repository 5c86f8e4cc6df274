#pragma once
// Shared test helpers: a scratch deck directory and the message of an internal failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "quarvo/decks/reader.hpp"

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
