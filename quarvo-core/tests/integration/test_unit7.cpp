/*
 * Tests the unit 7 output: `diurn_unit7_header` writes a file header and `punch` writes a record
 * set per call, both only into an open `unit7_out` writer. The shared state has 40 species, three
 * clock steps and level 3, and its values are chosen so each species and step can be told apart in
 * the fixture text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "quarvo/integration/unit7.hpp"
#include "report_fixture.hpp"

using namespace quarvo;
using quarvo::testing::expect_fixture;
using quarvo::testing::open_memory_writer;

namespace {

// 40 species and slots, 3 steps, level 3.
std::unique_ptr<ModelState> unit7_state() {
  auto s = ModelState::create();
  s->title = {"DIURNAL ", "STEADY S", "TATE  JP", "L-2009 K", "INETICS "};
  s->nsp = 40;
  s->nrad = 40;
  s->nstep = 3;
  s->hhmm = {1200, 1430, 2359};
  s->alt = 2;
  s->z_cm[2] = 2.5e6;
  s->temp_k[2] = 220.5;
  s->air_cm3[2] = 1.2345e18;
  s->press_mb[2] = 25.0;
  s->o3_cm3[2] = 4.5e12;
  s->o3_column[2] = 6.789e18;
  for (std::size_t k = 0; k < kSpecies; ++k) {
    // The species-to-slot map is reversed: species 0 points to slot 40 and species 39 to slot 1.
    s->species_slot[k] = kSpecies - k;
    std::string name(IMPLICIT_SPECIES_NAMES[k]);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s->species_names[k] = name;
    s->slot_names[k] = "S" + name;
    // Each history value encodes its species and step: species 2 at step 1 holds 3e5 + 1e4 =
    // 3.1e5.
    for (std::size_t t = 0; t < 3; ++t) s->history(k, t) = 1.0e5 * double(k + 1) + 1.0e4 * double(t);
  }
  return s;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(Unit7, HeaderBoxHeaderAndRecordsMatchFixture) {
  auto s = unit7_state();
  std::ostringstream& out = open_memory_writer(s->unit7_out);
  diurn_unit7_header(*s);
  punch(*s, 0, 0);
  punch(*s, 1, 1);
  expect_fixture("unit7.txt", out.str());
}

TEST(Unit7, ClosedWriterWritesNothing) {
  auto s = unit7_state();
  diurn_unit7_header(*s);
  punch(*s, 0, 0);
  // With no writer open, even a later box and step must neither write anything nor open
  // `unit7_out`.
  punch(*s, 3, 1);
  EXPECT_FALSE(s->unit7_out.present());
}

TEST(Unit7, RecordSetOfFortyNineSteps) {
  auto s = unit7_state();
  s->nstep = 49;
  std::ostringstream& out = open_memory_writer(s->unit7_out);
  punch(*s, 7, 12);
  // Six lines per step: 49 steps give 294 lines for one record set.
  EXPECT_EQ(line_count(out.str()), 49u * 6u);
  // The first line carries the two `punch` arguments as five-wide integers, followed by the first
  // clock value, 1200.
  EXPECT_EQ(out.str().substr(0, 16), "    7   12 1200\n");

  // File header: 2 + 3 slot lines + 5 name lines + 1 + ceil(49 / 16) clock lines.
  std::ostringstream& header = open_memory_writer(s->unit7_out);
  diurn_unit7_header(*s);
  EXPECT_EQ(line_count(header.str()), 1u + 1u + 3u + 5u + 1u + 4u);
}
