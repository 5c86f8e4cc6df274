/*
 * Tests the hydrostatic level builder hystat and the FortranReader steps that fill a ModelState:
 * temperature profiles from fort13.x, ozone and aerosol profiles from fort14.x, and J(H2O) rows
 * from J_H2O_SZA0.dat. hystat fills pressure, height, air density and potential temperature for
 * levels 0 to nlev-1. It uses either a fixed pressure grid or integration upward from given
 * altitudes. read_atmosphere finds a labelled profile, sets temperatures and surface values, and
 * leaves levels shaped as hystat builds them. The ozone tests therefore run it first: the ozone
 * reader converts mixing ratios with air_cm3 and builds columns from z_cm. Refusals are checked to
 * leave the state's profiles as they were.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

// Fixture decks with small profile sets. They include the labels P:LAPSE, P:ISOTH, USSTD45N, FLAT
// and TEN, plus entries placed after an empty line.
const std::string kProfileDecks = std::string(QUARVO_FIXTURE_DIR) + "/profile_decks";

// Counts lines as getline splits them, to compare with how many lines the reader keeps per call.
std::size_t count_lines(const std::string& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The control-deck values the profile readers take, as the built-in deck sets them.
std::unique_ptr<ModelState> profile_state(const std::string& temp, const std::string& o3, std::size_t nlev) {
  auto s = ModelState::create();
  s->temp_profile_name = temp;
  s->o3_profile_name = o3;
  s->nlev = nlev;
  // Scale height in cm, used for the part of a column above the top level: 6.3e5 times the top
  // value.
  s->scale_height = 6.3e5;
  // AERSOL holds A, B, C and D of the aerosol shape A exp(-z/B) + C, with C cut off above D. The
  // last two entries stay as the built-in deck sets them.
  s->AERSOL = {1.0e-17, 1.2e5, 1.0e-18, 20.e5, 0.0, -1.0};
  return s;
}

}  // namespace

// ------------------------------------------------------------------ hystat

TEST(Hystat, PressureGridOf41Levels) {
  auto s = ModelState::create();
  s->nlev = 41;
  // Temperatures fall 1 K per level. The sentinel -7 at level 41 shows whether hystat writes past
  // nlev.
  for (std::size_t i = 0; i < 41; ++i) s->temp_k[i] = 287.4 - static_cast<double>(i);
  s->press_mb[41] = s->z_cm[41] = s->air_cm3[41] = s->theta_k[41] = -7.0;
  hystat(*s, true);

  EXPECT_EQ(s->z_cm[0], 0.0);
  EXPECT_EQ(s->press_mb[0], 1000.0);
  // On the pressure grid a layer's thickness is the sum of its two temperatures times
  // 421.2546279977647: for the first layer, (287.4 + 286.4) times it.
  EXPECT_EQ(s->z_cm[1], (287.4 + 286.4) * 421.2546279977647);
  // Pressure falls one decade every 8 levels: 1000 mb at level 0, 100 at level 8, and 1000 × 10^-5
  // = 0.01 at level 40.
  EXPECT_NEAR(s->press_mb[40], 0.01, 1e-15);
  EXPECT_NEAR(s->press_mb[8], 100.0, 1e-12);
  for (std::size_t i = 0; i < 41; ++i) {
    // At every level, density is p / (1.38e-19 T) and potential temperature is T (1000/p)^0.2857,
    // so theta equals T at the 1000 mb bottom.
    EXPECT_EQ(s->air_cm3[i], s->press_mb[i] / (1.38e-19 * s->temp_k[i])) << i;
    EXPECT_EQ(s->theta_k[i], s->temp_k[i] * std::pow(1000.0 / s->press_mb[i], 0.2857)) << i;
  }
  EXPECT_EQ(s->theta_k[0], 287.4);
  // Levels above nlev are not touched.
  EXPECT_EQ(s->press_mb[41], -7.0);
  EXPECT_EQ(s->z_cm[41], -7.0);
  EXPECT_EQ(s->air_cm3[41], -7.0);
  EXPECT_EQ(s->theta_k[41], -7.0);
}

TEST(Hystat, IsothermalPressureGridIsEquallySpaced) {
  auto s = ModelState::create();
  s->nlev = 10;
  for (std::size_t i = 0; i < 10; ++i) s->temp_k[i] = 250.0;
  hystat(*s, true);
  // With one temperature throughout, every layer has the same thickness, 2 × 250 times the factor.
  for (std::size_t i = 0; i + 1 < 10; ++i)
    EXPECT_NEAR(s->z_cm[i + 1] - s->z_cm[i], 2.0 * 250.0 * 421.2546279977647, 1e-8) << i;
}

TEST(Hystat, OneLevelSetsOnlyLevelZero) {
  for (bool pressure_grid : {true, false}) {
    auto s = ModelState::create();
    s->nlev = 1;
    // Zeroing the whole array first keeps level 1 at known values, so any write there would show.
    s->temp_k = {};
    s->temp_k[0] = 288.15;
    s->temp_k[1] = 270.0;
    s->z_cm[0] = 5.0;
    s->z_cm[1] = 2e5;
    s->p0 = 1013.25;
    s->gravity = 980.665;
    s->earth_radius = 6.375e8;
    hystat(*s, pressure_grid);
    // The pressure grid puts level 0 at height 0 and 1000 mb. The altitude grid keeps the given
    // height 5.0 and starts from p0.
    EXPECT_EQ(s->z_cm[0], pressure_grid ? 0.0 : 5.0);
    EXPECT_EQ(s->press_mb[0], pressure_grid ? 1000.0 : 1013.25);
    EXPECT_GT(s->air_cm3[0], 0.0);
    EXPECT_EQ(s->press_mb[1], 0.0);
    EXPECT_EQ(s->air_cm3[1], 0.0);
    EXPECT_EQ(s->theta_k[1], 0.0);
    EXPECT_EQ(s->z_cm[1], 2e5);
  }
}

TEST(Hystat, AltitudeGridIntegratesWithFallingGravity) {
  auto s = ModelState::create();
  s->nlev = 41;
  s->p0 = 1013.25;
  s->gravity = 980.665;
  s->earth_radius = 6.375e8;
  // Altitudes lie on a 2 km grid, with an isothermal 250 K column above a warmer level 0.
  for (std::size_t i = 0; i < 41; ++i) {
    s->temp_k[i] = 250.0;
    s->z_cm[i] = static_cast<double>(i) * 2e5;
  }
  s->temp_k[0] = 288.15;
  hystat(*s, false);

  // Level 0 from the Loschmidt product, the others from the Boltzmann constant.
  EXPECT_EQ(s->air_cm3[0], 1013.25 / 1013.25 * (7.34e21 / 288.15));
  EXPECT_EQ(s->press_mb[0], 1013.25);
  for (std::size_t i = 1; i < 41; ++i) EXPECT_EQ(s->air_cm3[i], s->press_mb[i] / (250.0 * 1.38e-19)) << i;
  // Isothermal layers above level 1: the pressure ratio per 2 km follows the
  // scale height with gravity reduced by (R / (R + z))^2.
  for (std::size_t i = 1; i < 40; ++i) {
    const double zm = (s->z_cm[i] + s->z_cm[i + 1]) * 0.5;
    const double g = std::pow(6.375e8 / (6.375e8 + zm), 2);
    // The expected layer ratio is exp(-dz × 0.0003416 × g / T), where g is the gravity ratio at
    // the layer's mid height.
    const double expected = std::exp(-2e5 * 0.0003416 * g / 250.0);
    EXPECT_NEAR(s->press_mb[i + 1] / s->press_mb[i], expected, 1e-7) << i;
  }
  // Half the gravity, half the decay.
  auto light = s->clone();
  // Halving gravity should halve the log of the pressure ratio across the isothermal layers.
  light->gravity = 980.665 * 0.5;
  hystat(*light, false);
  EXPECT_NEAR(std::log(light->press_mb[40] / light->press_mb[1]), 0.5 * std::log(s->press_mb[40] / s->press_mb[1]),
              1e-12);
}

TEST(Hystat, MoreLevelsThanTheProfilesHoldIsAnInternalFailure) {
  auto s = ModelState::create();
  s->nlev = kLevels + 1;
  // Too many levels is a thrown InternalFailure, not a returned error.
  EXPECT_THROW(hystat(*s, true), InternalFailure);
}

// ------------------------------------------------------------------ fort13.x

TEST(ReadAtmosphere, PressureProfileFromTheDeck) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  auto s = profile_state("P:LAPSE", "FLAT", 41);
  // The record holds 46 temperatures and fills indices 0 to 45 whatever nlev is; index 46 keeps
  // its sentinel.
  s->temp_k[46] = 99.0;
  ASSERT_TRUE(reader.read_atmosphere(*s).has_value());
  for (std::size_t i = 0; i < 46; ++i) EXPECT_EQ(s->temp_k[i], 280.0 - static_cast<double>(i));
  EXPECT_EQ(s->temp_k[46], 99.0);
  // p0, gravity and Earth radius come from the profile's header record; the radius is written
  // there as 6375.E5 cm.
  EXPECT_EQ(s->p0, 1000.0);
  EXPECT_EQ(s->gravity, 980.665);
  EXPECT_EQ(s->earth_radius, 6.375e8);
  // A name beginning with P selects the pressure grid.
  EXPECT_EQ(s->press_mb[0], 1000.0);
  EXPECT_EQ(s->z_cm[1], (280.0 + 279.0) * 421.2546279977647);
  EXPECT_NEAR(s->press_mb[40], 0.01, 1e-15);
}

TEST(ReadAtmosphere, AltitudeProfileOnA2KmGrid) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  // A name without the leading P reads as an altitude profile, with levels 2 km apart from the
  // ground up.
  auto s = profile_state("USSTD45N", "FLAT", 41);
  ASSERT_TRUE(reader.read_atmosphere(*s).has_value());
  EXPECT_EQ(s->temp_k[0], 288.15);
  EXPECT_EQ(s->p0, 1013.25);
  for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(s->z_cm[i], static_cast<double>(i) * 200000.0);
  EXPECT_EQ(s->press_mb[0], 1013.25);
  EXPECT_EQ(s->air_cm3[0], 1013.25 / 1013.25 * (7.34e21 / 288.15));
  EXPECT_LT(s->press_mb[40], 0.1);
  EXPECT_GT(s->press_mb[40], 0.0);
}

TEST(ReadAtmosphere, UnknownProfileIsAnError) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  // HIDDEN stands after an empty line, where the search ends.
  for (const char* name : {"NOSUCH", "HIDDEN", "P:ISOT"}) {
    auto s = profile_state(name, "FLAT", 41);
    auto st = reader.read_atmosphere(*s);
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().message, std::string("Atmosphere label '") + name + "' not found in fort13");
    // A failed search writes nothing: p0 and the bottom density stay zero.
    EXPECT_EQ(s->p0, 0.0);
    EXPECT_EQ(s->air_cm3[0], 0.0);
  }
}

TEST(ReadAtmosphere, MissingDeckAndRecordCutShort) {
  DeckDir dir;
  auto reader = FortranReader::over_directory(dir.path.string());
  auto s = profile_state("P:CUT", "FLAT", 41);
  auto missing = reader.read_atmosphere(*s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "cannot open " + (dir.path / "fort13.x").string() + ": No such file or directory");

  // A header followed by only 3 of the 46 values the record needs.
  dir.write("fort13.x", "title\nT P:CUT     1000.000   980.665   6375.E5\n 250. 250. 250.\n");
  auto cut = reader.read_atmosphere(*s);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "unexpected EOF reading f64 array (got 3, need 46)");
}

TEST(ProfileDecks, KeptLinesAreAppendedOnEveryCall) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  auto s = profile_state("P:ISOTH", "FLAT", 41);
  const std::size_t n13 = count_lines(kProfileDecks + "/fort13.x");
  const std::size_t n14 = count_lines(kProfileDecks + "/fort14.x");
  // Each call appends the whole deck to the kept lines instead of replacing them, so two calls
  // hold twice the file's lines.
  for (std::size_t call = 1; call <= 2; ++call) {
    ASSERT_TRUE(reader.read_atmosphere(*s).has_value());
    ASSERT_TRUE(reader.read_ozone_profile(*s).has_value());
    EXPECT_EQ(s->fort13_lines.size(), call * n13);
    EXPECT_EQ(s->fort14_lines.size(), call * n14);
  }
  EXPECT_EQ(s->fort13_lines[0], "STANDARD TEMPERATURE PROFILES - SMALL TEST SET");
  EXPECT_EQ(s->fort13_lines[1], "T P:ISOTH   1000.000   980.665   6375.E5");
  EXPECT_EQ(s->fort14_lines[1], "PTS/PROFIL    4");

  // Line ends are removed, CR LF included.
  DeckDir dir;
  std::string temps;
  for (int i = 0; i < 46; ++i) temps += " 250.0";
  // Every line ends in CR LF, and 46 values fill the temperature record.
  dir.write("fort13.x", "title\r\nT P:X       1000.000   980.665   6375.E5\r\n" + temps + "\r\n");
  auto crlf = profile_state("P:X", "FLAT", 41);
  ASSERT_TRUE(FortranReader::over_directory(dir.path.string()).read_atmosphere(*crlf).has_value());
  ASSERT_EQ(crlf->fort13_lines.size(), 3u);
  EXPECT_EQ(crlf->fort13_lines[0], "title");
  EXPECT_EQ(crlf->fort13_lines[2], temps);
}

// ------------------------------------------------------------------ fort14.x

namespace {

// A state on the pressure grid of the isothermal profile, ready for the ozone reader.
std::unique_ptr<ModelState> ozone_state(const std::string& o3, std::size_t nlev) {
  // P:ISOTH gives an isothermal pressure grid. EXPECT_TRUE, not ASSERT, lets the helper still
  // return the state.
  auto s = profile_state("P:ISOTH", o3, nlev);
  auto reader = FortranReader::over_directory(kProfileDecks);
  EXPECT_TRUE(reader.read_atmosphere(*s).has_value());
  return s;
}

}  // namespace

TEST(ReadOzoneProfile, ExtendsUpwardsAtTheTopRatio) {
  auto s = ozone_state("P:US STD", 8);
  // Level 8 is at nlev and must stay untouched.
  s->o3_cm3[8] = -1.0;
  ASSERT_TRUE(FortranReader::over_directory(kProfileDecks).read_ozone_profile(*s).has_value());
  EXPECT_EQ(s->o3_cm3[0], 7.564e11);
  EXPECT_EQ(s->o3_cm3[3], 3.0e11);
  // The fixture profile's top two points are 4e11 and 3e11, so each level above the last point is
  // the one below times 0.75.
  const double r = 3.0e11 / 4.0e11;
  EXPECT_EQ(s->o3_cm3[4], 3.0e11 * r);
  EXPECT_EQ(s->o3_cm3[7], s->o3_cm3[6] * r);
  EXPECT_EQ(s->o3_cm3[8], -1.0);
}

TEST(ReadOzoneProfile, ColumnsOfAFlatProfile) {
  auto s = ozone_state("FLAT", 6);
  ASSERT_TRUE(FortranReader::over_directory(kProfileDecks).read_ozone_profile(*s).has_value());
  // Isothermal levels: equally spaced, so the column grows by one layer per level.
  const double dz = 2.0 * 250.0 * 421.2546279977647;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s->o3_cm3[i], 2.0e12);
    // The column at level i sums the layers above it up to level 5, then adds scale height times
    // the top value: 2e12 × (6.3e5 + (5 − i) dz).
    EXPECT_NEAR(s->o3_column[i], 2.0e12 * (6.3e5 + static_cast<double>(5 - i) * dz), 1e3) << i;
  }
  EXPECT_EQ(s->o3_column[5], 6.3e5 * 2.0e12);
}

TEST(ReadOzoneProfile, PartsPerMillionBelowTen) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  auto ppm = ozone_state("P:SPAD5A", 4);
  ASSERT_TRUE(reader.read_ozone_profile(*ppm).has_value());
  const double values[] = {0.025, 0.5, 1.5, 3.0};
  // A first value below 10 marks the profile as parts per million. Each point is then multiplied
  // by the level's air density and 1e-6.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(ppm->o3_cm3[k], values[k] * ppm->air_cm3[k] * 1e-6) << k;

  // A first value of exactly 10.0 is a density.
  auto ten = ozone_state("TEN", 4);
  ASSERT_TRUE(reader.read_ozone_profile(*ten).has_value());
  EXPECT_EQ(ten->o3_cm3[0], 10.0);
  EXPECT_EQ(ten->o3_cm3[3], 40.0);
}

TEST(ReadOzoneProfile, RescalesToTheTargetColumn) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  auto own = ozone_state("P:US STD", 41);
  ASSERT_TRUE(reader.read_ozone_profile(*own).has_value());
  auto scaled = ozone_state("P:US STD", 41);
  // A nonzero target scales density and column by one factor: 9e18 over the unscaled bottom
  // column.
  scaled->o3_column_target = 9e18;
  ASSERT_TRUE(reader.read_ozone_profile(*scaled).has_value());
  EXPECT_DOUBLE_EQ(scaled->o3_column[0], 9e18);
  const double factor = 9e18 / own->o3_column[0];
  for (std::size_t i = 0; i < 41; ++i) {
    EXPECT_EQ(scaled->o3_cm3[i], own->o3_cm3[i] * factor) << i;
    EXPECT_EQ(scaled->o3_column[i], own->o3_column[i] * factor) << i;
  }
}

TEST(ReadOzoneProfile, AerosolProfileAndItsColumn) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  // An aerosol column of 0 (the built-in deck's) gives a zero profile.
  auto zero = ozone_state("FLAT", 41);
  ASSERT_TRUE(reader.read_ozone_profile(*zero).has_value());
  for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(zero->aerosol_level[i], 0.0) << i;

  auto s = ozone_state("FLAT", 41);
  // A nonzero aerosol column selects a profile of the AERSOL shape, scaled to that column.
  s->aerosol_column = 3.0e-12;
  ASSERT_TRUE(reader.read_ozone_profile(*s).has_value());
  // The shape: A exp(-z/B) + C up to D, the C part decaying over 3 km above D.
  const auto& z = s->z_cm;
  std::size_t below = 0, above = 0;
  while (z[below + 1] <= 20.e5) ++below;
  above = below + 1;
  const double shape_below = 1e-17 * std::exp(-z[below] / 1.2e5) + 1e-18;
  const double shape_above = 1e-17 * std::exp(-z[above] / 1.2e5) + 1e-18 * std::exp(-(z[above] - 20.e5) / 3e5);
  EXPECT_NEAR(s->aerosol_level[below] / s->aerosol_level[above], shape_below / shape_above, 1e-12);
  // Normalised to the aerosol column, with a scale height above the top.
  double total = 6.3e5 * s->aerosol_level[40];
  for (std::size_t i = 0; i < 40; ++i)
    total += (s->aerosol_level[i] + s->aerosol_level[i + 1]) * (z[i + 1] - z[i]) * 0.5;
  EXPECT_NEAR(total / 3.0e-12, 1.0, 1e-12);

  // A finite column that scales the profile beyond the doubles is refused, and
  // the profiles stay as they were.
  auto huge = ozone_state("FLAT", 41);
  // A column of 1e308 makes the scaled profile overflow the doubles.
  huge->aerosol_column = 1e308;
  huge->o3_cm3[0] = 5.0;
  auto st = reader.read_ozone_profile(*huge);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("fort01.x: AERSOL----: the aerosol profile at level 1"))
      << st.error().message;
  // Ozone level 0 keeps its 5.0 and the aerosol profile stays zero, so nothing is written on
  // refusal.
  EXPECT_EQ(huge->o3_cm3[0], 5.0);
  EXPECT_EQ(huge->aerosol_level[0], 0.0);
}

TEST(ReadOzoneProfile, ProfileAfterAnEmptyLineIsNotFound) {
  auto reader = FortranReader::over_directory(kProfileDecks);
  for (const char* name : {"HIDDEN", "NOSUCH"}) {
    auto s = ozone_state(name, 41);
    s->o3_cm3[0] = 5.0;
    auto st = reader.read_ozone_profile(*s);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, "***FAILED TO FIND STD OZONE***");
    EXPECT_EQ(s->o3_cm3[0], 5.0);
    // A failed search does not append the kept fort14 lines.
    EXPECT_EQ(s->fort14_lines.size(), 0u);
  }
}

TEST(ReadOzoneProfile, ProfilesThatCannotGiveAFiniteAtmosphere) {
  struct Case {
    const char* what;
    std::string deck;  // empty: the fixture deck
    const char* profile;
    std::size_t nlev;
    double target;
    const char* message;
  };
  // A deck whose only profile has a single point; it is reused below with one level.
  const std::string one_point = "title\nPTS/PROFIL    1\nO3ONE       \n 1.0E+12\n";
  const Case cases[] = {
      {"negative count", "title\nPTS/PROFIL   -3\nO3ONE       \n", "ONE", 41, 0.0,
       "fort14.x: -3 points per ozone profile, outside 0 to 106"},
      {"count above the levels", "title\nPTS/PROFIL  107\n", "ONE", 41, 0.0,
       "fort14.x: 107 points per ozone profile, outside 0 to 106"},
      {"one point to extend", one_point, "ONE", 41, 0.0,
       "fort14.x: profile 'ONE' has 1 point, too few to extend it to the 41 levels: a profile goes on upwards at the "
       "ratio of its top two points"},
      {"zero below the top", "", "ZERO2", 41, 0.0,
       "fort14.x: profile 'ZERO2': its point 3 of 4 is zero: a profile of fewer points than the 41 levels goes on "
       "upwards at the ratio of its top two points, which a zero cannot give"},
      {"zero column to rescale", "", "ZEROS", 4, 9e18,
       "fort14.x: profile 'ZEROS' has a zero column and cannot be rescaled to the ozone column of fort01.x "
       "(LAT/DEC/FL value 4, 9000000000000000000 cm^-2)"},
  };
  for (const auto& c : cases) {
    DeckDir dir;
    std::string deck_dir = kProfileDecks;
    // Only fort14.x is written to the scratch directory. The atmosphere inside ozone_state still
    // comes from the fixture decks.
    if (!c.deck.empty()) {
      dir.write("fort14.x", c.deck);
      deck_dir = dir.path.string();
    }
    auto s = ozone_state(c.profile, c.nlev);
    s->o3_column_target = c.target;
    // Sentinels in the ozone profile and column show that a refusal writes neither.
    s->o3_cm3[0] = 5.0;
    s->o3_column[0] = 6.0;
    auto st = FortranReader::over_directory(deck_dir).read_ozone_profile(*s);
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_EQ(st.error().message, c.message) << c.what;
    EXPECT_EQ(s->o3_cm3[0], 5.0) << c.what;
    EXPECT_EQ(s->o3_column[0], 6.0) << c.what;
  }

  // One point is enough when nothing has to be extended.
  DeckDir dir;
  dir.write("fort14.x", one_point);
  // With nlev 1 no level lies above the point, so one point suffices; the column is scale height
  // times the value.
  auto s = ozone_state("ONE", 1);
  ASSERT_TRUE(FortranReader::over_directory(dir.path.string()).read_ozone_profile(*s).has_value());
  EXPECT_EQ(s->o3_cm3[0], 1.0e12);
  EXPECT_EQ(s->o3_column[0], 6.3e5 * 1.0e12);
}

// ------------------------------------------------------------------ J(H2O)

TEST(ReadJh2o, ReadsExactly89Rows) {
  DeckDir dir;
  std::string ten;
  // Ten rows of altitude and J value. Rows 10 up to kJh2oRows must come out zeroed, not left at
  // the -1 fill.
  for (int i = 0; i < 10; ++i) ten += "   " + std::to_string(i) + ".00   3.946e-013 \n";
  dir.write("J_H2O_SZA0.dat", ten);
  auto reader = FortranReader::over_directory(dir.path.string());
  auto s = ModelState::create();
  s->jh2o_alt_km.fill(-1.0);
  s->jh2o_sza0.fill(-1.0);
  ASSERT_TRUE(reader.read_jh2o(*s).has_value());
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(s->jh2o_alt_km[i], static_cast<double>(i));
    EXPECT_EQ(s->jh2o_sza0[i], 3.946e-13);
  }
  for (std::size_t i = 10; i < kJh2oRows; ++i) {
    EXPECT_EQ(s->jh2o_alt_km[i], 0.0);
    EXPECT_EQ(s->jh2o_sza0[i], 0.0);
  }

  // Extra columns are ignored, words passed over, a short row gets 0.0, and
  // a 90th row is never read.
  std::string odd = "1.0 2.0 3.0\nalt 2.0 x 5.0\n3.0\nno numbers\n";
  // Lines for 4 to 89 make the file 90 lines long. Row index 88 reads the line holding 88; the
  // line holding 89 lies past the rows read.
  for (int i = 4; i < 90; ++i) odd += std::to_string(i) + " 7.5e-13\n";
  dir.write("J_H2O_SZA0.dat", odd);
  ASSERT_TRUE(reader.read_jh2o(*s).has_value());
  EXPECT_EQ(s->jh2o_alt_km[0], 1.0);
  EXPECT_EQ(s->jh2o_sza0[0], 2.0);
  // The word alt is passed over, so the first two numbers on that line, 2.0 and 5.0, fill the row;
  // the word x between them is skipped too.
  EXPECT_EQ(s->jh2o_alt_km[1], 2.0);
  EXPECT_EQ(s->jh2o_sza0[1], 5.0);
  EXPECT_EQ(s->jh2o_alt_km[2], 3.0);
  // A row with one number gets a J value of 0.0, and a row with no numbers gets 0.0 for both.
  EXPECT_EQ(s->jh2o_sza0[2], 0.0);
  EXPECT_EQ(s->jh2o_alt_km[3], 0.0);
  EXPECT_EQ(s->jh2o_sza0[3], 0.0);
  EXPECT_EQ(s->jh2o_alt_km[88], 88.0);

  // A data directory that does not exist gives the same cannot-open refusal as a missing file.
  auto missing = FortranReader::over_directory((dir.path / "none").string()).read_jh2o(*s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.rfind("cannot open ", 0), 0u);
}
