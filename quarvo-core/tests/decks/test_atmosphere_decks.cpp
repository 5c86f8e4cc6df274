// The built-in atmosphere decks (fort13.x, fort14.x, J_H2O_SZA0.dat, fort02.x):
// their layout, the values the model relies on, and physical sanity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"

using namespace quarvo;

namespace {

std::vector<std::string> deck_lines(std::string_view name) {
  for (const auto& deck : builtin_decks()) {
    if (deck.name != name) continue;
    std::vector<std::string> lines;
    std::string_view rest = deck.bytes;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.emplace_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return lines;
  }
  ADD_FAILURE() << "no built-in deck " << name;
  return {};
}

// The numbers of a line read field by field, `width` columns each; every field
// must hold exactly one number.
std::vector<double> fixed_fields(const std::string& line, std::size_t width) {
  std::vector<double> out;
  EXPECT_EQ(line.size() % width, 0u) << line;
  for (std::size_t b = 0; b + width <= line.size(); b += width) {
    auto v = parse_f64(trim(line.substr(b, width)));
    EXPECT_TRUE(v.has_value()) << "field at column " << b + 1 << " of '" << line << "'";
    out.push_back(v.value_or(NAN));
  }
  return out;
}

// Values of a record spread over value lines, checked to read the same by
// 10-column fields as by white space.
std::vector<double> record_values(const std::vector<std::string>& lines, std::size_t first, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = first; i < first + count; ++i) {
    auto fixed = fixed_fields(lines.at(i), 10);
    EXPECT_EQ(fixed, parse_f64s(lines.at(i))) << lines.at(i);
    EXPECT_LE(fixed.size(), 8u);
    out.insert(out.end(), fixed.begin(), fixed.end());
  }
  return out;
}

struct Record {
  std::string name;
  std::string header;
  std::vector<double> values;
};

std::vector<Record> records(const std::vector<std::string>& lines, std::size_t first, std::size_t values_per) {
  std::vector<Record> out;
  const std::size_t value_lines = (values_per + 7) / 8;
  for (std::size_t i = first; i + value_lines < lines.size(); i += 1 + value_lines) {
    const auto& head = lines[i];
    Record r{std::string(trim(head.substr(2, 8))), head, record_values(lines, i + 1, value_lines)};
    EXPECT_EQ(r.values.size(), values_per) << head;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> monthly_names() {
  static constexpr std::array months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::vector<std::string> names;
  for (const char* m : months) {
    for (int lat = -85; lat <= 85; lat += 10) {
      std::string band = std::to_string(std::abs(lat));
      if (band.size() < 2) band = " " + band;
      names.push_back(std::string(m) + band + (lat < 0 ? "S" : "N"));
    }
  }
  return names;
}

bool is_tropical(const std::string& name) { return name.ends_with(" 5S") || name.ends_with(" 5N"); }

}  // namespace

TEST(AtmosphereDecks, LineCounts) {
  struct Case {
    const char* name;
    std::size_t lines;
  };
  static constexpr std::array<Case, 4> cases = {
      {{"fort13.x", 1562}, {"fort14.x", 1132}, {"J_H2O_SZA0.dat", 89}, {"fort02.x", 1 + 59 * 6}}};
  for (const auto& c : cases) EXPECT_EQ(deck_lines(c.name).size(), c.lines) << c.name;
}

TEST(AtmosphereDecks, TemperatureDeckRecords) {
  const auto lines = deck_lines("fort13.x");
  const auto recs = records(lines, 1, 46);
  ASSERT_EQ(recs.size(), 223u);

  static constexpr std::array<const char*, 7> named = {"P:JAN 5S", "P:US STD", "USSTD45N", "P:SPADE1",
                                                       "P:SPADE2", "P:MAY48S", "P:MAY31N"};
  const auto monthly = monthly_names();
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const auto& r = recs[i];
    EXPECT_EQ(r.name, i < 7 ? std::string(named[i]) : monthly[i - 7]);
    // Header numbers stand in columns 11-20, 21-30 and 31-40.
    ASSERT_EQ(r.header.size(), 40u) << r.header;
    const auto head = fixed_fields(r.header.substr(10), 10);
    EXPECT_EQ(head, parse_f64s(r.header.substr(10)));
    EXPECT_EQ(head.at(1), 980.665);
    EXPECT_EQ(head.at(2), 6375.0e5);
  }

  EXPECT_EQ(lines[8], "T P:US STD  1000.000   980.665   6375.E5");
  const auto& us = recs[1].values;
  EXPECT_EQ(us.front(), 287.4);
  EXPECT_EQ(us.back(), 178.1);
  EXPECT_TRUE(std::is_sorted(us.begin(), us.begin() + 6, std::greater<>()));  // the troposphere cools upwards

  const auto head45 = parse_f64s(recs[2].header.substr(10));
  EXPECT_EQ(head45.at(0), 1013.25);
  EXPECT_EQ(recs[2].values.front(), 288.15);
}

TEST(AtmosphereDecks, TemperaturesArePhysical) {
  const auto recs = records(deck_lines("fort13.x"), 1, 46);
  for (const auto& r : recs) {
    // Whole profile: from the cold summer mesopause to a hot surface.
    for (double t : r.values) {
      EXPECT_GE(t, 130.0) << r.name;
      EXPECT_LE(t, 305.0) << r.name;
    }
    // 10-50 km: levels 5..25 of the 2-km grid, 5..24 of the pressure grid.
    const bool pressure_grid = r.name.starts_with("P");
    for (std::size_t k = 5; k <= (pressure_grid ? 24u : 25u); ++k) {
      EXPECT_GE(r.values[k], 175.0) << r.name << " level " << k;
      EXPECT_LE(r.values[k], 300.0) << r.name << " level " << k;
    }
    if (is_tropical(r.name)) {
      // Cold tropical tropopause near 16-18 km (zonal means on 2 km: below 205 K), warm
      // stratopause near 48 km.
      EXPECT_LT(*std::min_element(r.values.begin() + 7, r.values.begin() + 10), 205.0) << r.name;
      EXPECT_GT(r.values[24], 250.0) << r.name;
    }
  }
}

TEST(AtmosphereDecks, OzoneDeckRecords) {
  const auto lines = deck_lines("fort14.x");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(parse_fixed_i32s(lines[1], 10, 5, 1).at(0), 32);
  const auto recs = records(lines, 2, 32);
  ASSERT_EQ(recs.size(), 226u);

  const auto monthly = monthly_names();
  int ppm_profiles = 0;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const auto& r = recs[i];
    EXPECT_TRUE(r.header.starts_with("O3")) << r.header;
    if (i >= 10) {
      EXPECT_EQ(r.name, monthly[i - 10]);
    }
    const bool ppm = r.values.front() < 10.0;
    if (ppm) {
      ++ppm_profiles;
      EXPECT_TRUE(r.name.starts_with("P:SPAD5")) << r.name;
      EXPECT_EQ(r.values.front(), 0.025);
      EXPECT_LT(*std::max_element(r.values.begin(), r.values.end()), 12.0) << r.name;  // ppmv
    }
    for (double v : r.values) EXPECT_GT(v, 0.0) << r.name;
  }
  EXPECT_EQ(ppm_profiles, 4);

  EXPECT_EQ(recs[0].name, "P:JAN 5S");
  EXPECT_EQ(recs[1].name, "P:US STD");
  EXPECT_EQ(recs[2].name, "USSTD45N");
  EXPECT_EQ(recs[1].values.front(), 7.564e11);
  EXPECT_EQ(recs[1].values.back(), 3.432e9);
}

TEST(AtmosphereDecks, TropicalOzonePeaksNear25Km) {
  const auto recs = records(deck_lines("fort14.x"), 2, 32);
  int tropical = 0;
  for (const auto& r : recs) {
    if (r.name.starts_with("P") || !is_tropical(r.name)) continue;
    ++tropical;
    const auto peak = std::max_element(r.values.begin(), r.values.end());
    const double z_km = 2.0 * static_cast<double>(peak - r.values.begin());
    EXPECT_GE(*peak, 4.0e12) << r.name;
    EXPECT_LE(*peak, 5.0e12) << r.name;
    EXPECT_GE(z_km, 22.0) << r.name;
    EXPECT_LE(z_km, 28.0) << r.name;
  }
  EXPECT_EQ(tropical, 24);
}

TEST(AtmosphereDecks, WaterPhotolysisTable) {
  const auto lines = deck_lines("J_H2O_SZA0.dat");
  ASSERT_EQ(lines.size(), 89u);
  EXPECT_EQ(lines[0], "   0.00   3.946e-013 ");
  double peak = 0.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto v = parse_f64s(lines[i]);
    ASSERT_EQ(v.size(), 2u) << lines[i];
    EXPECT_EQ(v[0], static_cast<double>(i));
    EXPECT_GT(v[1], 0.0) << lines[i];
    peak = std::max(peak, v[1]);
  }
  // Overhead-sun H2O photolysis peaks in the mesosphere at some 1e3-1e4 cm-3 s-1.
  EXPECT_GT(peak, 1e3);
  EXPECT_LT(peak, 1e4);
}

namespace {

struct InitialBlocks {
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;  // 25 per block, top box first
};

InitialBlocks initial_blocks() {
  const auto lines = deck_lines("fort02.x");
  InitialBlocks out;
  static constexpr std::array<std::size_t, 5> per_line = {6, 6, 6, 6, 1};
  for (std::size_t i = 1; i + per_line.size() < lines.size(); i += 1 + per_line.size()) {
    EXPECT_EQ(lines[i].size(), 10u) << "name line '" << lines[i] << "'";
    out.names.emplace_back(trim(lines[i]));
    std::vector<double> vals;
    for (std::size_t l = 0; l < per_line.size(); ++l) {
      const auto& line = lines.at(i + 1 + l);
      auto f = fixed_fields(line, 13);
      EXPECT_EQ(f.size(), per_line[l]) << line;
      vals.insert(vals.end(), f.begin(), f.end());
    }
    out.values.push_back(std::move(vals));
  }
  return out;
}

}  // namespace

TEST(AtmosphereDecks, InitialConditionsLayout) {
  const auto blocks = initial_blocks();
  ASSERT_EQ(blocks.values.size(), 59u);
  EXPECT_EQ(blocks.names.front(), "NO");
  EXPECT_EQ(blocks.names[19], "CLNO3");
  EXPECT_EQ(blocks.names[40], "f-O3");
  EXPECT_EQ(blocks.names[42], "NO-y");
  EXPECT_EQ(blocks.names.back(), "I-y");
  for (std::size_t b = 0; b < blocks.values.size(); ++b) {
    ASSERT_EQ(blocks.values[b].size(), 25u) << blocks.names[b];
    for (double v : blocks.values[b]) {
      EXPECT_GE(v, 0.0) << blocks.names[b];
      EXPECT_LT(v, 1e-3) << blocks.names[b];
    }
  }
}

TEST(AtmosphereDecks, InitialFamiliesAreTropicalPresentDay) {
  const auto blocks = initial_blocks();
  ASSERT_EQ(blocks.values.size(), 59u);
  const auto family = [&](std::size_t f) { return blocks.values[40 + f]; };  // LONG_LIVED_NAMES order
  const auto max_of = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  constexpr std::size_t bottom = 24;  // ~11 km; boxes 0-8 lie above ~42 km

  const auto cly = family(5);
  for (std::size_t b = 0; b <= 8; ++b) {
    EXPECT_GE(cly[b], 3.1e-9) << "box " << b;
    EXPECT_LE(cly[b], 3.5e-9) << "box " << b;
  }
  EXPECT_NEAR(max_of(family(15)), 20e-12, 2e-12);  // Bry
  EXPECT_GT(family(18)[0], 0.0);                   // trace Iy
  EXPECT_LE(max_of(family(18)), 1e-12);
  EXPECT_GE(max_of(family(2)), 12e-9);  // NOy peaks in the middle stratosphere
  EXPECT_LE(max_of(family(2)), 25e-9);
  EXPECT_NEAR(family(1)[bottom], 315e-9, 15e-9);    // N2O
  EXPECT_NEAR(family(3)[bottom], 1.78e-6, 0.1e-6);  // CH4
  EXPECT_NEAR(family(6)[bottom], 540e-12, 30e-12);  // CFC-12
  EXPECT_NEAR(family(7)[bottom], 255e-12, 20e-12);  // CFC-11
  for (std::size_t b = 0; b < 20; ++b) {            // stratospheric water
    EXPECT_GE(family(12)[b], 2e-6) << "box " << b;
    EXPECT_LE(family(12)[b], 8e-6) << "box " << b;
  }
  // Ozone: the long-lived value and the species start out the same, peaking near 10 ppm.
  EXPECT_EQ(family(0), blocks.values[10]);
  EXPECT_NEAR(max_of(family(0)), 9.5e-6, 1.5e-6);
}

// Tropical NOy and Cly where the observations pin them: the ACE-FTS NOy climatology
// at 30 km (10.0 ppbv) and HCl + ClONO2 near 20 km (about 0.49 ppbv).
TEST(AtmosphereDecks, InitialNoyAndClyFollowTheObservations) {
  const auto blocks = initial_blocks();
  ASSERT_EQ(blocks.values.size(), 59u);
  struct Case {
    std::size_t family, box;
    double expected, tolerance;
    const char* what;
  };
  constexpr Case cases[] = {
      {2, 14, 10.0e-9, 0.20, "NOy at 30 km"},
      {2, 19, 2.1e-9, 0.20, "NOy at 20 km"},
      {5, 19, 0.49e-9, 0.20, "Cly at 20 km"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(blocks.values[40 + c.family][c.box] / c.expected, 1.0, c.tolerance) << c.what;
  }
}

// The latitude-and-month ozone profiles carry the Fortuin-Kelder total ozone of
// their month and latitude (DU, linear between the table's 10-degree bands).
TEST(AtmosphereDecks, MonthlyOzoneColumnsMatchFortuinKelder) {
  const auto recs = records(deck_lines("fort14.x"), 2, 32);
  struct Case {
    const char* name;
    double total_du;
  };
  constexpr Case cases[] = {
      {"OCT75S", 247.82}, {"OCT85S", 217.08}, {"SEP65S", 296.71}, {"JAN 5N", 254.91}, {"JUL 5S", 260.97},
      {"MAR75N", 439.72}, {"APR45N", 374.07}, {"JUL45S", 323.07}, {"DEC85N", 327.56}, {"JUN35N", 315.13},
  };
  for (const auto& c : cases) {
    const auto r = std::find_if(recs.begin(), recs.end(), [&](const Record& x) { return x.name == c.name; });
    ASSERT_NE(r, recs.end()) << c.name;
    double column = 0.0;  // trapezoid over the 2-km levels, molecules cm-2
    for (std::size_t k = 0; k + 1 < r->values.size(); ++k) column += (r->values[k] + r->values[k + 1]) * 0.5 * 2e5;
    EXPECT_NEAR(column / 2.687e16 / c.total_du, 1.0, 0.10) << c.name;
  }
}

// ------------------------------------------------------------------ through the readers

TEST(AtmosphereDecks, BuiltinControlDeckProfilesThroughTheReaders) {
  const auto reader = FortranReader::embedded();
  auto s = ModelState::create();
  ASSERT_TRUE(reader.read_control_params(*s).has_value());
  ASSERT_EQ(s->temp_profile_name, "P:US STD");
  ASSERT_EQ(s->o3_profile_name, "P:US STD");
  ASSERT_TRUE(reader.read_atmosphere(*s).has_value());
  ASSERT_TRUE(reader.read_ozone_profile(*s).has_value());
  ASSERT_TRUE(reader.read_jh2o(*s).has_value());

  EXPECT_EQ(s->temp_k[0], 287.4);
  EXPECT_EQ(s->temp_k[45], 178.1);
  EXPECT_EQ(s->p0, 1000.0);
  EXPECT_EQ(s->gravity, 980.665);
  EXPECT_EQ(s->earth_radius, 6.375e8);
  EXPECT_EQ(s->press_mb[0], 1000.0);  // pressure grid
  EXPECT_EQ(s->fort13_lines.size(), 1562u);
  EXPECT_EQ(s->fort14_lines.size(), 1132u);

  EXPECT_EQ(s->o3_cm3[0], 7.564e11);
  EXPECT_EQ(s->o3_cm3[31], 3.432e9);
  const double ratio = 3.432e9 / s->o3_cm3[30];
  EXPECT_DOUBLE_EQ(s->o3_cm3[32], 3.432e9 * ratio);
  EXPECT_NEAR(s->o3_column[0] / 2.687e16, 344.0, 15.0);  // Dobson units
  for (std::size_t k = 0; k < 41; ++k) EXPECT_EQ(s->aerosol_level[k], 0.0);

  for (std::size_t i = 0; i < 89; ++i) EXPECT_EQ(s->jh2o_alt_km[i], static_cast<double>(i));
  EXPECT_EQ(s->jh2o_sza0[0], 3.946e-13);

  // The 25 boxes (levels 29 down to 5) span the stratosphere, about 10 to 60 km.
  for (std::size_t b = 0; b < 25; ++b) {
    const std::size_t level = static_cast<std::size_t>(std::abs(s->BOXDO[b])) - 1;
    EXPECT_EQ(level, 29 - b);
  }
  EXPECT_NEAR(s->z_cm[5] * 1e-5, 10.5, 1.5);
  EXPECT_NEAR(s->z_cm[29] * 1e-5, 58.0, 3.0);
}

// Every ozone profile, read with the temperature profile of the same name (or a
// pressure-grid one), gives a sound atmosphere and an ozone column of the
// observed range, from the Antarctic ozone hole to the Arctic spring.
TEST(AtmosphereDecks, EveryProfileGivesASoundAtmosphere) {
  const auto temps = records(deck_lines("fort13.x"), 1, 46);
  const auto ozone = records(deck_lines("fort14.x"), 2, 32);
  const auto reader = FortranReader::embedded();
  for (const auto& o : ozone) {
    std::string temp_name = o.name;
    if (std::none_of(temps.begin(), temps.end(), [&](const Record& t) { return t.name == o.name; })) {
      temp_name = o.name.starts_with("P:SPAD5") ? "P:SPADE2" : "P:JAN 5S";
    }
    auto s = ModelState::create();
    s->temp_profile_name = temp_name;
    s->o3_profile_name = o.name;
    s->nlev = 41;
    s->scale_height = 6.3e5;
    ASSERT_TRUE(reader.read_atmosphere(*s).has_value()) << temp_name;
    ASSERT_TRUE(reader.read_ozone_profile(*s).has_value()) << o.name;

    for (std::size_t k = 1; k < 41; ++k) {
      EXPECT_LT(s->press_mb[k], s->press_mb[k - 1]) << temp_name << " level " << k;
      EXPECT_GT(s->air_cm3[k], 0.0) << temp_name;
      EXPECT_GT(s->z_cm[k], s->z_cm[k - 1]) << temp_name;
    }
    // 1 hPa lies near 48 km on either grid, lower in the cold polar night.
    const bool pressure_grid = temp_name.starts_with("P");
    if (pressure_grid) {
      EXPECT_NEAR(s->z_cm[24] * 1e-5, 48.0, 4.0) << temp_name;
    } else {
      EXPECT_GT(s->press_mb[24], 0.4) << temp_name;
      EXPECT_LT(s->press_mb[24], 1.6) << temp_name;
    }
    const double du = s->o3_column[0] / 2.687e16;
    EXPECT_GT(du, 100.0) << o.name;
    EXPECT_LT(du, 500.0) << o.name;
  }
}

// The initial conditions as the model takes them in: mixing ratios times the air
// density of each box's level, the families kept as mixing ratios and made
// consistent by the family rescaling.
TEST(AtmosphereDecks, InitialConditionsThroughTheReader) {
  const auto blocks = initial_blocks();
  ASSERT_EQ(blocks.values.size(), 59u);
  const auto reader = FortranReader::embedded();
  auto s = ModelState::create();
  ASSERT_TRUE(reader.read_control_params(*s).has_value());
  ASSERT_TRUE(reader.read_atmosphere(*s).has_value());
  ASSERT_TRUE(reader.read_initial_densities(*s, fixmix).has_value());

  // Species outside every family: h, oh, ho2, h2o2, o, h2co, ch3o2, ch3o2h.
  static constexpr std::array<std::size_t, 8> free_species = {5, 6, 7, 8, 9, 24, 25, 26};
  static constexpr std::array<std::size_t, 10> iodine = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  static constexpr std::array<double, 10> iodine_atoms = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
  for (std::size_t b = 0; b < 25; ++b) {
    const double m = s->air_cm3[29 - b];
    for (std::size_t k : free_species) EXPECT_EQ(den_get(*s, b, k), blocks.values[k][b] * m) << "species " << k;
    for (std::size_t f = 1; f < 19; ++f) EXPECT_EQ(fff_get(*s, b, f + 1), blocks.values[40 + f][b]);
    for (std::size_t k = 0; k < 40; ++k) {
      EXPECT_TRUE(std::isfinite(den_get(*s, b, k))) << "species " << k << " box " << b;
      EXPECT_GE(den_get(*s, b, k), 0.0) << "species " << k << " box " << b;
    }
    double iy = 0.0;
    for (std::size_t i = 0; i < iodine.size(); ++i) iy += iodine_atoms[i] * den_get(*s, b, iodine[i]);
    EXPECT_NEAR(iy, fff_get(*s, b, 19) * m, 1e-8 * iy) << "box " << b;
  }
}
