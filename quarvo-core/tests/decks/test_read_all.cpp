#include <gtest/gtest.h>

#include "support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;
using quarvo::testing::WorkingDirectory;

namespace {

const char* const kDeckNames[] = {"fort01.x", "fort02.x", "fort10_vok06.x", "fort11_jpl09.x",
                                  "fort13.x", "fort14.x", "J_H2O_SZA0.dat"};

// The text of a deck file; empty when there is none.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string builtin_file(const std::string& name) { return read_file(std::filesystem::path(QUARVO_DECK_DIR) / name); }
std::string fixture_file(const std::string& name) {
  return read_file(std::filesystem::path(QUARVO_FIXTURE_DIR) / "profile_decks" / name);
}

// Replaces columns [first, first + text.size()) of line `index` (0-based), keeping its line end.
std::string with_columns(const std::string& deck, std::size_t index, std::size_t first, const std::string& text) {
  std::string out = deck;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index; ++i) begin = out.find('\n', begin) + 1;
  out.replace(begin + first - 1, text.size(), text);
  return out;
}

// A small deck set: the built-in control and spectral decks, the profile
// fixtures (P:ISOTH temperatures, the four-point P:US STD ozone), a rate
// deck of one record and blank ones and a two-row J(H2O) table; no initial
// conditions.
bool write_small_set(const DeckDir& dir) {
  const std::string control = builtin_file("fort01.x");
  const std::string spectral = builtin_file("fort10_vok06.x");
  if (control.empty() || spectral.empty()) return false;
  dir.write("fort01.x", with_columns(control, 1, 3, "P:ISOTH "));
  dir.write("fort10_vok06.x", spectral);
  dir.write("fort11_jpl09.x",
            "RATE DECK\nRATES-----  200  264\nRATE/    1 1.00E-12      100.\n" + std::string(263, '\n'));
  dir.write("fort13.x", fixture_file("fort13.x"));
  dir.write("fort14.x", fixture_file("fort14.x"));
  dir.write("J_H2O_SZA0.dat", "   0.00   3.946e-013 \n   1.00   3.500e-013 \n");
  return true;
}

}  // namespace

TEST(ReadAll, ReadsTheDecksInOrderAndAppliesTheFinalFactors) {
  DeckDir dir;
  if (!write_small_set(dir)) GTEST_SKIP() << "built-in control or spectral deck missing";
  const auto reader = dir.reader();
  auto s = ModelState::create();
  auto st = reader.read_all(*s, fixmix);
  ASSERT_TRUE(st.has_value()) << st.error().message;

  // The same decks read one by one, without the final factors.
  auto ref = ModelState::create();
  ASSERT_TRUE(reader.read_spectral_data(*ref).has_value());
  ASSERT_TRUE(reader.read_rate_constants(*ref).has_value());
  ASSERT_TRUE(reader.read_control_params(*ref).has_value());
  ASSERT_TRUE(reader.read_atmosphere(*ref).has_value());
  ASSERT_TRUE(reader.read_ozone_profile(*ref).has_value());
  ASSERT_TRUE(reader.read_jh2o(*ref).has_value());

  ASSERT_EQ(s->nlev, 41u);
  EXPECT_EQ(s->njval, 52u);
  EXPECT_EQ(s->temp_k[0], 250.0);
  EXPECT_EQ(s->jh2o_sza0[1], 3.5e-13);
  for (std::size_t i = 0; i < kLevels; ++i) {
    const double o3 = i < 41 ? 1.066 : 1.0, air = i < 41 ? 1.049 : 1.0;
    EXPECT_EQ(s->o3_cm3[i], ref->o3_cm3[i] * o3) << i;
    EXPECT_EQ(s->o3_column[i], ref->o3_column[i] * o3) << i;
    EXPECT_EQ(s->air_cm3[i], ref->air_cm3[i] * air) << i;
    EXPECT_EQ(s->press_mb[i], ref->press_mb[i]) << i;
  }
  EXPECT_GT(s->o3_cm3[40], 0.0);
  EXPECT_EQ(s->fort13_lines.size(), ref->fort13_lines.size());
  EXPECT_EQ(s->fort14_lines.size(), ref->fort14_lines.size());
  // No fort02.x: the densities stay as a fresh state has them.
  for (const auto& species : s->den)
    for (double d : species) EXPECT_EQ(d, 0.0);
}

TEST(ReadAll, StopsAtTheFirstFailingDeck) {
  DeckDir dir;
  if (!write_small_set(dir)) GTEST_SKIP() << "built-in control or spectral deck missing";
  std::filesystem::remove(dir.path / "fort14.x");
  auto s = ModelState::create();
  auto st = dir.reader().read_all(*s, fixmix);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "cannot open " + (dir.path / "fort14.x").string() + ": No such file or directory");
  // What the earlier decks wrote stays; nothing after the failure ran.
  EXPECT_EQ(s->temp_k[0], 250.0);
  EXPECT_EQ(s->jh2o_sza0[0], 0.0);
  EXPECT_EQ(s->air_cm3[0], 1000.0 / (1.38e-19 * 250.0));
}

TEST(ReadAll, IodineNeedsEveryJValueSlot) {
  DeckDir dir;
  if (!write_small_set(dir)) GTEST_SKIP() << "built-in control or spectral deck missing";
  // The built-in spectral deck without its iodine tables gives 44 J-values;
  // the built-in control deck solves for the iodine species.
  const std::string spectral = builtin_file("fort10_vok06.x");
  const std::size_t iodine = spectral.find("\nJ(IO)");
  ASSERT_NE(iodine, std::string::npos);
  dir.write("fort10_vok06.x", spectral.substr(0, iodine + 1));
  auto s = ModelState::create();
  auto st = dir.reader().read_all(*s, fixmix);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "iodine species are active but the spectral file provides 44 of 52 J-value slots");
  EXPECT_TRUE(s->iodine);
  EXPECT_EQ(s->njval, 44u);
  EXPECT_EQ(s->air_cm3[0], 0.0);  // the atmosphere was not read

  // Cut after the first iodine table, the spectral deck itself is incomplete.
  const std::size_t second = spectral.find("\nJ(HOI)");
  ASSERT_NE(second, std::string::npos);
  dir.write("fort10_vok06.x", spectral.substr(0, second + 1));
  auto cut = ModelState::create();
  auto cut_st = dir.reader().read_all(*cut, fixmix);
  ASSERT_FALSE(cut_st.has_value());
  EXPECT_EQ(cut_st.error().message, "incomplete iodine spectral extension: found 1 of 8 required tables");
}

TEST(ReadAll, InitialConditionsOnlyWithoutCtmPaths) {
  DeckDir dir;
  if (!write_small_set(dir)) GTEST_SKIP() << "built-in control or spectral deck missing";
  const std::string initial = builtin_file("fort02.x");
  if (initial.empty()) GTEST_SKIP() << "no built-in fort02.x";
  dir.write("fort02.x", initial);

  // ND216 = 5 (field 5 of the XRF/RLX/LB record): fort02.x is not read.
  const std::string control = read_file(dir.path / "fort01.x");
  dir.write("fort01.x", with_columns(control, 9, 31, "    5"));
  auto gated = ModelState::create();
  ASSERT_TRUE(dir.reader().read_all(*gated, fixmix).has_value());
  EXPECT_EQ(gated->ND216, 5);
  for (const auto& species : gated->den)
    for (double d : species) EXPECT_EQ(d, 0.0);

  // ND216 = 0: read_all reads it, and a failure to do so is no failure of the run.
  dir.write("fort01.x", control);
  auto s = ModelState::create();
  ASSERT_TRUE(dir.reader().read_all(*s, fixmix).has_value());
  auto direct = ModelState::create();
  ASSERT_TRUE(dir.reader().read_spectral_data(*direct).has_value());
  ASSERT_TRUE(dir.reader().read_rate_constants(*direct).has_value());
  ASSERT_TRUE(dir.reader().read_control_params(*direct).has_value());
  ASSERT_TRUE(dir.reader().read_atmosphere(*direct).has_value());
  ASSERT_TRUE(dir.reader().read_ozone_profile(*direct).has_value());
  if (!dir.reader().read_initial_densities(*direct, fixmix).has_value())
    GTEST_SKIP() << "initial conditions not readable";
  EXPECT_EQ(s->den, direct->den);
  bool any = false;
  for (const auto& species : s->den)
    for (double d : species) any = any || d != 0.0;
  EXPECT_TRUE(any);
}

TEST(ReadAll, BuiltinDecksComeFromMemoryWhateverTheDirectoryHolds) {
  for (const char* name : kDeckNames) {
    bool present = false;
    for (const auto& deck : builtin_decks()) present = present || deck.name == name;
    if (!present) GTEST_SKIP() << "built-in deck " << name << " missing";
  }
  // A working directory whose files of the same names could not be read as decks.
  DeckDir junk;
  for (const char* name : kDeckNames) junk.write(name, "\xff not a deck\n");
  auto s = ModelState::create();
  const auto st = [&] {
    WorkingDirectory cwd(junk.path);
    return FortranReader::embedded().read_all(*s, fixmix);
  }();
  ASSERT_TRUE(st.has_value()) << st.error().message;

  EXPECT_EQ(s->njval, 52u);
  EXPECT_EQ(s->nlev, 41u);
  EXPECT_EQ(s->temp_k[0], 287.4);
  EXPECT_EQ(s->press_mb[0], 1000.0);
  EXPECT_EQ(s->fort13_lines.size(), 1562u);
  EXPECT_EQ(s->fort14_lines.size(), 1132u);
  EXPECT_EQ(s->o3_cm3[0], 7.564e11 * 1.066);
  EXPECT_EQ(s->air_cm3[0], 1000.0 / (1.38e-19 * 287.4) * 1.049);
  EXPECT_EQ(s->o3_cm3[41], 0.0);
  EXPECT_EQ(s->jh2o_sza0[0], 3.946e-13);
}
