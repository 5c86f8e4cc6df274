/*
 * Tests how FortranReader finds and opens decks. The embedded reader serves a built-in deck's name
 * from the bytes builtin_decks() holds, and looks other names up relative to the working
 * directory. A reader made with over_directory joins every name to its directory. Each test writes
 * files into a fresh DeckDir; where a relative lookup matters, it switches into that directory
 * with a WorkingDirectory held inside an immediately invoked lambda, so the switch lasts only for
 * the open call. Failures are read from the error's message, which joins "cannot open", the full
 * path and the system's reason.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;
using quarvo::testing::WorkingDirectory;

namespace {}  // namespace

TEST(Reader, EmbeddedDecksMatchTheDeckFilesByteForByte) {
  for (const auto& deck : builtin_decks()) {
    // Binary mode keeps CR LF pairs as they are, so the comparison with the embedded copy is byte
    // for byte.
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
  // The disk file shares the built-in name but not its text. If open went to disk, the first line
  // would read back as this text instead of the built-in one.
  dir.write(std::string(decks[0].name), "not the built-in deck\n");
  auto lines = [&] {
    WorkingDirectory cwd(dir.path);
    return reader.open(decks[0].name);
  }();
  ASSERT_TRUE(lines.has_value());
  std::string first;
  ASSERT_TRUE(lines->read_raw_line(first).has_value());
  // The line read is compared with the same number of leading built-in bytes, so the check holds
  // whatever the built-in deck's first line is.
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
    // The embedded reader, given the upper-case name, finds the file written into the directory it
    // was switched into.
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
  // The outer message adds the joined path to the system's text, and cause keeps that text alone.
  EXPECT_EQ(missing.error().message, "cannot open " + (dir.path / "fort02.x").string() + ": No such file or directory");
  ASSERT_NE(missing.error().cause, nullptr);
  EXPECT_EQ(missing.error().cause->message, "No such file or directory");
}

// A deck that cannot be opened, or is not a regular file, is refused at once
// with the system's reason (a named pipe would block the read until a writer came).
TEST(Reader, DeckThatCannotBeReadGivesTheReason) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*make)(const fs::path& deck);
    const char* name;  // the deck's name under the data directory
    const char* reason;
  };
  // Each case puts something at the deck's path that is not a readable regular file. The last two
  // are refused by file type, not by a failing open. The character device is reached through a
  // symlink, so the type of the link's target is what counts.
  const Case cases[] = {
      {"dangling symlink", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, "fort01.x",
       "No such file or directory"},
      {"symlink loop", [](const fs::path& p) { fs::create_symlink(p, p); }, "fort01.x",
       "Too many levels of symbolic links"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "fort01.x", "Is a directory"},
      {"path through a file", [](const fs::path& p) { std::ofstream(p.parent_path() / "plain") << "x\n"; },
       "plain/fort01.x", "Not a directory"},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "fort01.x",
       "a named pipe, not a regular file"},
      {"character device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "fort01.x",
       "a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps one case's leftovers from shaping the next.
    DeckDir dir;
    c.make(dir.path / "fort01.x");
    auto st = dir.reader().open(c.name);
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_EQ(st.error().message, "cannot open " + (dir.path / c.name).string() + ": " + c.reason) << c.what;
  }
}

// The system reads a path only up to a NUL byte: one that holds it is
// refused, not taken for the file its first part names.
TEST(Reader, APathHoldingANulByteIsInvalid) {
  DeckDir dir;
  dir.write("fort01.x", "a control deck\n");
  // The explicit length of 24 keeps the bytes after the NUL; built from the literal alone, the
  // string would end at it.
  const std::string name("fort01.x\0/fort10_vok06.x", 24);
  auto st = dir.reader().open(name);
  ASSERT_FALSE(st.has_value());
  // The NUL is written in the message as a backslash and a zero.
  EXPECT_EQ(st.error().message,
            "cannot open " + dir.path.string() + "/fort01.x\\0/fort10_vok06.x: an invalid path: it holds a NUL byte");
}

TEST(Reader, FileLinesLongerThanTheBuffer) {
  DeckDir dir;
  std::string long_line(20000, 'x');
  // A 20000-byte line before a short one checks two things: the long line comes back whole, and
  // the next line starts right after it.
  dir.write("deck", long_line + "\nshort\n");
  auto lines = FortranReader::over_directory(dir.path.string()).open("deck");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*next_line(*lines), long_line);
  EXPECT_EQ(*next_line(*lines), "short");
  // A read past the last line yields an empty string, not a failure.
  EXPECT_EQ(*next_line(*lines), "");
}
