#pragma once
// Expected report texts kept as fixture files, compared byte for byte. With
// QUARVO_BLESS=1 in the environment a differing fixture is rewritten instead
// (only with a reason in the commit message).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "quarvo/state.hpp"

namespace quarvo::testing {

inline void expect_fixture(const std::string& name, const std::string& text) {
  const std::string path = std::string(QUARVO_FIXTURE_DIR) + "/reports/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == text) return;
  const char* bless = std::getenv("QUARVO_BLESS");
  if (bless != nullptr && std::string(bless) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  ADD_FAILURE() << "fixture " << name << " differs; got:\n" << text;
}

// Opens a writer on an in-memory stream and returns the stream.
inline std::ostringstream& open_memory_writer(ReportWriter& writer) {
  auto stream = std::make_unique<std::ostringstream>();
  std::ostringstream& ref = *stream;
  writer = ReportWriter(std::move(stream));
  return ref;
}

}  // namespace quarvo::testing
