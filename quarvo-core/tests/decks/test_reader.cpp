#include <gtest/gtest.h>

#include "support.hpp"

#include <filesystem>
#include <fstream>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;
using quarvo::testing::WorkingDirectory;

namespace {}  // namespace

TEST(Reader, EmbeddedDecksMatchTheDeckFilesByteForByte) {
  for (const auto& deck : builtin_decks()) {
    std::ifstream in(std::filesystem::path(QUARVO_DECK_DIR) / std::string(deck.name), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, deck.bytes) << deck.name;
  }
}

TEST(Reader, OpensBuiltinDecksWithoutTouchingTheDisk) {
  auto decks = builtin_decks();
  if (decks.empty()) GTEST_SKIP() << "no built-in deck yet";
  auto reader = FortranReader::embedded();
  DeckDir dir;
  dir.write(std::string(decks[0].name), "not the built-in deck\n");
  auto lines = [&] {
    WorkingDirectory cwd(dir.path);
    return reader.open(decks[0].name);
  }();
  ASSERT_TRUE(lines.has_value());
  std::string first;
  ASSERT_TRUE(lines->read_raw_line(first).has_value());
  EXPECT_EQ(decks[0].bytes.substr(0, first.size()), first);
}

TEST(Reader, DataDirectoryAndLetterCase) {
  DeckDir dir;
  dir.write("FORT01.X", "upper case deck\n");
  auto reader = FortranReader::over_directory(dir.path.string());
  auto lines = reader.open("FORT01.X");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*next_line(*lines), "upper case deck");

  // A name that differs from a built-in one in letter case is looked for on disk.
  auto builtin = FortranReader::embedded();
  auto from_disk = [&] {
    WorkingDirectory cwd(dir.path);
    return builtin.open("FORT01.X");
  }();
  ASSERT_TRUE(from_disk.has_value());
  EXPECT_EQ(*next_line(*from_disk), "upper case deck");
}

TEST(Reader, MissingDeckNamesItsPathOverTheSystemError) {
  DeckDir dir;
  auto reader = FortranReader::over_directory(dir.path.string());
  auto missing = reader.open("fort02.x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "cannot open " + (dir.path / "fort02.x").string());
  ASSERT_NE(missing.error().cause, nullptr);
  EXPECT_EQ(missing.error().cause->message, "No such file or directory");
}

TEST(Reader, FileLinesLongerThanTheBuffer) {
  DeckDir dir;
  std::string long_line(20000, 'x');
  dir.write("deck", long_line + "\nshort\n");
  auto lines = FortranReader::over_directory(dir.path.string()).open("deck");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*next_line(*lines), long_line);
  EXPECT_EQ(*next_line(*lines), "short");
  EXPECT_EQ(*next_line(*lines), "");
}
