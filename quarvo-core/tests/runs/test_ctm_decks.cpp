#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/runs/ctm_decks.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;
using quarvo::testing::WorkingDirectory;

namespace {

std::string builtin(std::string_view name) { return std::string(*find_builtin_deck(name)); }

// The first `n` lines of a text.
std::string head(const std::string& text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos != std::string::npos; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(0, pos);
}

std::unique_ptr<ModelState> loaded(const std::string& data_dir, bool fallback) {
  auto s = ModelState::create();
  s->data_dir = data_dir;
  EXPECT_TRUE(load_ctm_climatologies(*s, fallback).has_value());
  return s;
}

template <class Table>
bool all_zero(const Table& t) {
  return std::ranges::all_of(t.data, [](double v) { return v == 0.0; });
}

}  // namespace

TEST(CtmDecks, GroupReading) {
  struct Case {
    const char* text;
    std::size_t n;
    bool wide;
    std::vector<double> values;
    const char* next_line;  // what the reader gives after the group
  };
  const Case cases[] = {
      {"T1     1.0    2.0\nnext\n", 5, false, {1.0, 2.0}, ""},                                // input ends first
      {"T1     1.0  2.5\nnext\n", 5, false, {1.0}, ""},                                       // cut-short field dropped
      {"T1     1.0   2.5\nnext\n", 5, false, {1.0, 2.5}, ""},                                 // terminator completes it
      {"T1     abc    1.0\n", 2, false, {0.0, 1.0}, ""},                                      // letters read 0.0
      {"T1     1.0    2.0\nT2     3.0    4.0\nnext\n", 3, false, {1.0, 2.0, 3.0}, "next\n"},  // rest of row dropped
      {"ab\nT1     7.0\n", 1, false, {7.0}, ""},                                              // short line: no fields
      {"n1   319.00        \n", 2, true, {319.0}, ""},                                        // trailing blanks trimmed
      {"n1   319.00  12.5\n", 2, true, {319.0}, ""},                                          // cut-short 8-byte field
      {"n1   319.00    12.5\nnext\n", 1, true, {319.0}, "next\n"},
  };
  for (const Case& c : cases) {
    auto reader = LineReader::over_bytes(c.text);
    auto got = c.wide ? read_f8_1(reader, c.n) : read_f7_1(reader, c.n);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.values) << c.text;
    std::string rest;
    ASSERT_TRUE(reader.read_line(rest).has_value());
    EXPECT_EQ(rest, c.next_line) << c.text;
  }
}

// The values a path averages are checked where the path uses them: its two
// months at the two latitudes around its band, at the levels it takes. The
// error names the deck, the block, the level and the value.
TEST(CtmDecks, ValuesAPathUsesMustLieInTheirRange) {
  enum Table { temperature, ozone, noy, n2o };
  struct Case {
    Table table;
    std::size_t month, lat, level;  // 0-based
    double value;
    std::string error;  // empty: no error
  };
  // Path 415: March and April at 55N and 65N (weights one half each).
  const std::string march55 = "month 3, latitude 55: ";
  const Case cases[] = {
      {temperature, 2, 14, 0, std::nan(""),
       march55 + "temperature of level 1 is NaN, not a temperature within 100 "
                 "to 400 K"},
      {temperature, 3, 15, 40, 0.0,
       "month 4, latitude 65: temperature of level 41 is 0, not a temperature within 100 to 400 K"},
      {temperature, 2, 14, 4, 99.99,
       march55 + "temperature of level 5 is 99.99, not a temperature within 100 to 400 K"},
      {temperature, 2, 14, 4, 400.5,
       march55 + "temperature of level 5 is 400.5, not a temperature within 100 to 400 K"},
      {ozone, 2, 14, 30, 0.0,
       march55 + "ozone of level 31 is 0, not a mixing ratio above 0 and below 1 (1000000 ppmv)"},
      {ozone, 2, 14, 3, -5.0,
       march55 + "ozone of level 4 is -5, not a mixing ratio above 0 and below 1 (1000000 ppmv)"},
      {ozone, 2, 14, 3, 1e6,
       march55 + "ozone of level 4 is 1000000, not a mixing ratio above 0 and below 1 (1000000 "
                 "ppmv)"},
      {noy, 3, 14, 0, -INFINITY,
       "month 4, latitude 55: NOy of level 1 is -inf, not a mixing ratio above 0 and below "
       "1 (1000000000 ppbv)"},
      {noy, 2, 14, 0, 0.0, march55 + "NOy of level 1 is 0, not a mixing ratio above 0 and below 1 (1000000000 ppbv)"},
      {n2o, 2, 15, 8, 1e9,
       "month 3, latitude 65: N2O of level 9 is 1000000000, not a mixing ratio above 0 and below "
       "1 (1000000000 ppbv)"},
      // Blocks and levels the path does not use.
      {temperature, 1, 14, 0, 0.0, ""},   // February
      {temperature, 2, 13, 0, 0.0, ""},   // 45N
      {ozone, 2, 14, 31, 0.0, ""},        // beyond the 31 levels of the table
      {temperature, 2, 14, 41, 0.0, ""},  // beyond the 41 levels of the table
  };
  DeckDir dir;
  WorkingDirectory cwd(dir.path);
  const auto builtin_tables = loaded("", true);
  const CtmClimatologyLoad load{{"fort03_LLM.x", 216}, {"fort05.x", 216}, {"fort51.x", 216}};
  const CtmPath path = decode_ctm_path(415);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto s = builtin_tables->clone();
    s->nlev = 41;
    switch (c.table) {
      case temperature:
        s->ctm_temp_clim(c.month, c.lat, c.level) = c.value;
        break;
      case ozone:
        s->ctm_o3_clim(c.month, c.lat, c.level) = c.value;
        break;
      case noy:
        s->ctm_noy_clim(c.month, c.lat, c.level) = c.value;
        break;
      case n2o:
        s->ctm_n2o_clim(c.month, c.lat, c.level) = c.value;
        break;
    }
    const auto st = check_ctm_climatologies(*s, path, load, 0);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message;
      continue;
    }
    ASSERT_FALSE(st.has_value());
    const char* deck = c.table == noy ? "fort05.x: " : c.table == n2o ? "fort51.x: " : "fort03_LLM.x: ";
    EXPECT_EQ(st.error().message, deck + c.error);
  }

  // Temperatures that the box file gives are not taken from the table; a path
  // on a climatology latitude leaves the other latitude's blocks unused.
  auto s = builtin_tables->clone();
  s->nlev = 41;
  s->ctm_temp_clim(2, 14, 4) = 0.0;
  EXPECT_TRUE(check_ctm_climatologies(*s, path, load, 5).has_value());
  EXPECT_FALSE(check_ctm_climatologies(*s, path, load, 4).has_value());
  s->ctm_temp_clim(0, 1, 0) = 0.0;  // January at 75S
  EXPECT_TRUE(check_ctm_climatologies(*s, decode_ctm_path(ctm_path_index(1, -85.0)), load, 0).has_value());
  EXPECT_FALSE(check_ctm_climatologies(*s, decode_ctm_path(ctm_path_index(1, -82.0)), load, 0).has_value());

  // A deck that ended early holds the blocks before its end only. Path 415's
  // blocks are 50 and 51 (March at 55N and 65N), 68 and 69 (April).
  struct Cut {
    std::size_t whole;
    const char* missing;  // the first block used that the deck does not hold; empty: none
  };
  const Cut cuts[] = {{0, "month 3, latitude 55"},
                      {50, "month 3, latitude 55"},
                      {51, "month 3, latitude 65"},
                      {60, "month 4, latitude 55"},
                      {69, "month 4, latitude 65"},
                      {70, ""},
                      {216, ""}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.whole);
    CtmClimatologyLoad cut = load;
    cut.n2o = {"fort51.x read from /d/fort51.x", c.whole};
    s = builtin_tables->clone();
    s->nlev = 41;
    const auto st = check_ctm_climatologies(*s, path, cut, 0);
    if (std::string_view(c.missing).empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message;
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, fmt("fort51.x read from /d/fort51.x ends after {} of its 216 blocks, before the "
                                      "block of {} that the run needs",
                                      c.whole, c.missing));
  }
}

TEST(CtmDecks, ExtraValueOfTheLastTemperatureRowIsDropped) {
  std::string deck = "title\ncounts\nA-85LAT 1M\n";
  auto row = [](const char* label, int first, int count) {
    std::string r = label;
    for (int i = 0; i < count; ++i) {
      const std::string v = std::to_string(first + i) + ".0";
      r += std::string(7 - v.size(), ' ') + v;
    }
    return r + "\n";
  };
  deck += row("T1 ", 201, 11) + row("T2 ", 212, 11) + row("T3 ", 223, 11) + row("T4 ", 234, 9);
  deck += row("Z1 ", 101, 11) + row("Z2 ", 112, 11) + row("Z3 ", 123, 9);
  auto s = ModelState::create();
  auto reader = LineReader::over_bytes(deck);
  ASSERT_TRUE(read_fort03_llm(reader, *s).has_value());  // ends early: not an error
  EXPECT_EQ(s->ctm_temp_clim(0, 0, 40), 241.0);
  EXPECT_EQ(s->ctm_temp_clim(0, 0, 41), 0.0);
  EXPECT_EQ(s->ctm_o3_clim(0, 0, 0), 101.0);
  EXPECT_EQ(s->ctm_o3_clim(0, 0, 30), 131.0);
  EXPECT_EQ(s->ctm_o3_clim(0, 0, 31), 0.0);
  EXPECT_EQ(s->ctm_temp_clim(0, 1, 0), 0.0);
}

TEST(CtmDecks, BuiltinLayout) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t lines;
    const char* first_label;
    const char* last_label;
  };
  constexpr Case cases[] = {
      {"fort03_LLM.x", 117402, 1730, "A-85LAT 1M\n", "A 85LAT12M\n"},
      {"fort05.x", 111444, 2 + 216 * 4 + 2 + 216 * 4, " -85LAT 1 M\n", "  85LAT12 M\n"},
      {"fort51.x", 59312, 866, " -85 LAT  1 M\n", "  85 LAT 12 M\n"},
  };
  for (const Case& c : cases) {
    const std::string text = builtin(c.name);
    EXPECT_EQ(text.size(), c.bytes) << c.name;
    EXPECT_EQ(std::ranges::count(text, '\n'), static_cast<long>(c.lines)) << c.name;
    EXPECT_NE(text.find("\n   18   12 latitudes x months\n"), std::string::npos) << c.name;
    EXPECT_NE(text.find(std::string("\n") + c.first_label), std::string::npos) << c.name;
    EXPECT_NE(text.find(std::string("\n") + c.last_label), std::string::npos) << c.name;
  }
  // The second section of fort05.x is the N2O deck.
  const std::string noy = builtin("fort05.x"), n2o = builtin("fort51.x");
  EXPECT_EQ(noy.substr(noy.size() - n2o.size()), n2o);
}

TEST(CtmDecks, LinesAfterTheLastNoyBlockAreIgnored) {
  DeckDir dir;
  for (const char* name : {"fort03_LLM.x", "fort51.x"}) dir.write(name, builtin(name));
  dir.write("fort05.x", head(builtin("fort05.x"), 2 + 216 * 4));
  auto from_dir = loaded(dir.path.string(), false);
  auto from_builtin = loaded("", true);
  EXPECT_EQ(from_dir->ctm_noy_clim.data, from_builtin->ctm_noy_clim.data);
}

TEST(CtmDecks, LocationRule) {
  DeckDir dir;
  WorkingDirectory cwd(dir.path);
  const std::string small_n2o = head(builtin("fort51.x"), 6);  // the first block only

  // No data directory, nothing in the working directory: the built-in copies.
  auto s = loaded("", true);
  EXPECT_NE(s->ctm_n2o_clim(11, 17, 0), 0.0);
  // A file of that name in the working directory is read instead.
  dir.write("fort51.x", small_n2o);
  s = loaded("", true);
  EXPECT_NE(s->ctm_n2o_clim(0, 0, 0), 0.0);
  EXPECT_EQ(s->ctm_n2o_clim(11, 17, 0), 0.0);
  EXPECT_NE(s->ctm_temp_clim(11, 17, 0), 0.0);

  // A directory whose name is not valid UTF-8 still finds its decks.
  const std::filesystem::path odd = dir.path / std::string("data-\xff\xfe");
  std::filesystem::create_directory(odd);
  for (const char* name : {"fort03_LLM.x", "fort05.x"}) std::ofstream(odd / name) << builtin(name);
  std::filesystem::copy_file(dir.path / "fort51.x", odd / "fort51.x");
  s = loaded(odd.native(), false);
  EXPECT_NE(s->ctm_n2o_clim(0, 0, 0), 0.0);
  EXPECT_EQ(s->ctm_n2o_clim(11, 17, 0), 0.0);
}

// A run needs every climatology deck: one that is not found (in the data
// directory, or without the fallback in the working directory) or cannot be
// read is the error, naming the deck and its file.
TEST(CtmDecks, DeckNotFoundOrUnreadableIsNamed) {
  DeckDir dir;
  const std::filesystem::path data = std::filesystem::canonical(dir.path);
  WorkingDirectory cwd(data);
  auto file = [&](const char* name) { return "read from " + (data / name).string(); };
  struct Case {
    const char* what;
    std::function<void()> prepare;  // on the data directory, which holds the three decks before
    std::string data_dir;           // the state's data directory
    bool fallback;
    std::string error;
  };
  const Case cases[] = {
      {"fort05.x missing", [&] { std::filesystem::remove(data / "fort05.x"); }, data.string(), false,
       "fort05.x is not in the data directory " + data.string() + ": a CTM run needs its NOy climatology"},
      {"fort03_LLM.x missing", [&] { std::filesystem::remove(data / "fort03_LLM.x"); }, data.string(), false,
       "fort03_LLM.x is not in the data directory " + data.string() +
           ": a CTM run needs its temperature and ozone climatology"},
      {"none in the working directory", [&] { std::filesystem::remove(data / "fort03_LLM.x"); }, "", false,
       "fort03_LLM.x is not in the working directory: a CTM run needs its temperature and ozone climatology"},
      {"fort51.x a directory",
       [&] {
         std::filesystem::remove(data / "fort51.x");
         std::filesystem::create_directory(data / "fort51.x");
       },
       data.string(), false, "fort51.x " + file("fort51.x") + ": Is a directory"},
      {"fort03_LLM.x a directory in the working directory, with the fallback",
       [&] {
         std::filesystem::remove(data / "fort03_LLM.x");
         std::filesystem::create_directory(data / "fort03_LLM.x");
       },
       "", true, "fort03_LLM.x " + file("fort03_LLM.x") + ": Is a directory"},
      {"fort05.x not valid text", [&] { std::ofstream(data / "fort05.x") << "title\ncounts\n\xff\n"; }, data.string(),
       false, "fort05.x " + file("fort05.x") + ": line 3 is not valid UTF-8 text (byte 0xFF in column 1)"},
      {"fort05.x a line too long",
       [&] { std::ofstream(data / "fort05.x") << std::string(LineReader::max_line_bytes + 1, 'x'); }, data.string(),
       false, "fort05.x " + file("fort05.x") + ": line 1 is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(data)) std::filesystem::remove_all(entry.path());
    for (const char* name : {"fort03_LLM.x", "fort05.x", "fort51.x"}) std::ofstream(data / name) << builtin(name);
    c.prepare();
    auto s = ModelState::create();
    s->data_dir = c.data_dir;
    auto st = load_ctm_climatologies(*s, c.fallback);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, c.error);
  }
}

TEST(CtmDecks, ModelReaderMapsOnlyTheModelDecks) {
  DeckDir dir;
  WorkingDirectory cwd(dir.path);
  const auto reader = FortranReader::embedded();
  for (const char* name :
       {"fort01.x", "fort02.x", "fort10_vok06.x", "fort11_jpl09.x", "fort13.x", "fort14.x", "J_H2O_SZA0.dat"})
    EXPECT_TRUE(reader.open(name).has_value()) << name;
  for (const char* name : {"fort03_LLM.x", "fort05.x", "fort51.x"}) {
    EXPECT_TRUE(find_builtin_deck(name).has_value()) << name;
    EXPECT_FALSE(reader.open(name).has_value()) << name;
  }
}

// The built-in climatologies read through the readers: the atmosphere they
// describe, month by month.
class BuiltinClimatology : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // From a working directory without decks, so that the built-in copies are read.
    DeckDir dir;
    WorkingDirectory cwd(dir.path);
    state_ = loaded("", true).release();
  }
  static void TearDownTestSuite() { delete state_; }
  static const ModelState& s() { return *state_; }

  template <class Table>
  static std::size_t argmax(const Table& t, std::size_t m, std::size_t lat, std::size_t lo, std::size_t hi) {
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
      if (t(m, lat, k) > t(m, lat, best)) best = k;
    return best;
  }
  static inline ModelState* state_ = nullptr;
};

constexpr std::size_t kEquatorial[] = {8, 9};       // 5S, 5N
constexpr std::size_t kTropical[] = {7, 8, 9, 10};  // 15S .. 15N

TEST_F(BuiltinClimatology, Temperature) {
  const auto& t = s().ctm_temp_clim;
  for (std::size_t m = 0; m < 12; ++m) {
    for (std::size_t lat : kEquatorial) {
      // Cold point at 16-18 km (levels 8-9); CIRA-86 puts it at 198-203 K on this grid.
      std::size_t cold = 0;
      for (std::size_t k = 0; k <= 15; ++k)
        if (t(m, lat, k) < t(m, lat, cold)) cold = k;
      EXPECT_TRUE(cold == 8 || cold == 9) << m << " " << lat;
      EXPECT_GT(t(m, lat, cold), 190.0);
      EXPECT_LT(t(m, lat, cold), 205.0);
    }
    for (std::size_t lat : kTropical) {
      const std::size_t warm = argmax(t, m, lat, 18, 35);
      EXPECT_TRUE(warm >= 23 && warm <= 26) << m << " " << lat;  // 46-52 km
      EXPECT_GT(t(m, lat, warm), 260.0);
      EXPECT_LT(t(m, lat, warm), 285.0);
    }
  }
  // Polar winter stratosphere colder than polar summer, both hemispheres.
  for (std::size_t k : {10, 12, 15}) {
    EXPECT_LT(t(0, 17, k), t(6, 17, k)) << k;
    EXPECT_LT(t(6, 0, k), t(0, 0, k)) << k;
  }
}

TEST_F(BuiltinClimatology, OzoneNoyAndN2o) {
  const auto& o3 = s().ctm_o3_clim;
  const auto& noy = s().ctm_noy_clim;
  const auto& n2o = s().ctm_n2o_clim;
  // Peak heights of the annual means; single months scatter by a level.
  std::array<double, 31> o3_mean{}, noy_mean{};
  for (std::size_t m = 0; m < 12; ++m) {
    for (std::size_t k = 0; k < 31; ++k) {
      for (std::size_t lat : kEquatorial) o3_mean[k] += o3(m, lat, k);
      for (std::size_t lat : kTropical) noy_mean[k] += noy(m, lat, k);
    }
  }
  const auto o3_peak = std::ranges::max_element(o3_mean) - o3_mean.begin();
  const auto noy_peak = std::ranges::max_element(noy_mean) - noy_mean.begin();
  EXPECT_TRUE(o3_peak >= 16 && o3_peak <= 18) << o3_peak;     // 32-36 km
  EXPECT_TRUE(noy_peak >= 15 && noy_peak <= 20) << noy_peak;  // 30-40 km
  for (std::size_t m = 0; m < 12; ++m) {
    for (std::size_t lat : kEquatorial) {
      const double peak = o3(m, lat, argmax(o3, m, lat, 0, 30));
      EXPECT_GT(peak, 7.0);
      EXPECT_LT(peak, 11.0);
    }
    for (std::size_t lat : kTropical) {
      const double peak = noy(m, lat, argmax(noy, m, lat, 0, 30));
      EXPECT_GT(peak, 15.0);
      EXPECT_LT(peak, 22.0);
    }
    for (std::size_t lat = 0; lat < 18; ++lat) {
      EXPECT_GE(n2o(m, lat, 0), 300.0);
      EXPECT_LE(n2o(m, lat, 0), 320.0);
      for (std::size_t k = 1; k < 31; ++k) EXPECT_LE(n2o(m, lat, k), n2o(m, lat, k - 1)) << m << " " << lat;
    }
  }
}

TEST_F(BuiltinClimatology, FinitePositiveAlsoWhereExtrapolatedBeyond85Degrees) {
  struct Case {
    const char* name;
    const double* data;
    std::size_t stride;
    std::size_t levels;
  };
  const Case cases[] = {
      {"temperature", s().ctm_temp_clim.data.data(), 46, 41},
      {"ozone", s().ctm_o3_clim.data.data(), kRadLevels, 31},
      {"NOy", s().ctm_noy_clim.data.data(), kRadLevels, 31},
      {"N2O", s().ctm_n2o_clim.data.data(), kRadLevels, 31},
  };
  auto at = [](const Case& c, std::size_t m, std::size_t lat, std::size_t k) {
    return c.data[(m * 18 + lat) * c.stride + k];
  };
  for (const Case& c : cases) {
    for (std::size_t m = 0; m < 12; ++m) {
      const std::size_t next = (m + 1) % 12;  // the second month of a half-month pair
      for (std::size_t k = 0; k < c.levels; ++k) {
        for (std::size_t lat = 0; lat < 18; ++lat) {
          EXPECT_TRUE(std::isfinite(at(c, m, lat, k)) && at(c, m, lat, k) > 0.0) << c.name;
        }
        // 87.5S and 87.5N: weights -0.25 / 1.25 on the two outermost latitudes.
        for (auto [outer, inner] : {std::pair<std::size_t, std::size_t>{0, 1}, {17, 16}}) {
          const double a = 0.5 * 1.25, b = 0.5 * -0.25;
          const double v = ((at(c, m, outer, k) * a + at(c, m, inner, k) * b) + at(c, next, outer, k) * a) +
                           at(c, next, inner, k) * b;
          EXPECT_GT(v, 0.0) << c.name << " month " << m << " level " << k;
        }
      }
    }
  }
}
