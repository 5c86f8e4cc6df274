#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "quarvo/format.hpp"
#include "quarvo/integration/reports.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/reactions.hpp"
#include "report_fixture.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::expect_fixture;
using quarvo::testing::open_memory_writer;

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A state with a distinct value in every field the reports read: box 2 at
// level 3, 40 slots, 12 reactions, 3 boxes.
std::unique_ptr<ModelState> report_state() {
  auto s = ModelState::create();
  s->alt = 2;
  s->box = 1;
  s->NBOX = 3;
  s->z_cm[2] = 2.5e6;
  s->temp_k[2] = 220.5;
  s->BOXTT[1] = 1.25;
  s->air_cm3[2] = 1.2345e18;
  s->o3_cm3[2] = 4.5e12;
  s->o3_column[2] = 6.789e18;
  s->sunrise_grid = true;
  s->nstep = 3;
  s->hhmm = {1200, 1300, 1400};
  s->ittt = 2;
  s->BOXAA[1] = 0.05;
  s->BOXRN[1] = 1.5;
  s->nrad = 40;
  for (std::size_t i = 0; i < kSpecies; ++i) {
    s->slot_names[i] = upper(IMPLICIT_SPECIES_NAMES[i]);
    s->newton_x[i] = 1.0e6 * double(i + 1);
    s->prod[i] = 0.5 + double(i);
    s->loss[i] = -0.25 * double(i);
    s->family_prod[i] = 100.0 * double(i + 1);
    s->family_loss[i] = 3.0e-3 * double(i);
  }
  for (std::size_t f = 0; f < kFamilies; ++f) {
    s->long_lived_labels[f] = upper(LONG_LIVED_NAMES[f]);
    s->fff[f][1] = 1.0e-6 * double(f + 1);
  }
  s->long_lived_labels[19] = "EXTRA";
  s->n_rates = 12;
  for (std::size_t r = 1; r <= 12; ++r) {
    s->rates[r - 1] = 1.5e3 * double(r);
    s->reaction_labels[r - 1] = {fmt("R{}A", r), r == 5 ? "LONGSECOND" : "B"};
  }
  return s;
}

std::string prtall_text(const ModelState& s, std::int32_t kind, std::int32_t nlines, std::uint64_t n) {
  std::ostringstream out;
  prtall(s, kind, nlines, n, out);
  return out.str();
}

}  // namespace

TEST(BoxReport, MatchesFixtures) {
  struct Case {
    const char* fixture;
    std::int32_t kind, nlines;
    std::uint64_t n;
    bool bromine;
  };
  const Case cases[] = {
      // Without bromine 35 of 40 slots in groups of 13, 13, 9; rates ten to a line.
      {"box_slots_rates10.txt", 2, 1, 40, false},
      // Families 1-19 in groups of 13 and 6, no rate listing.
      {"box_families.txt", 11, 0, 19, false},
      // No species block; rates four to a line with their labels.
      {"box_rates4.txt", 0, 2, 40, false},
      // With bromine all 14 requested slots, densities only; labels ten to a line.
      {"box_densities_labels.txt", 1, -1, 14, true},
  };
  auto s = report_state();
  for (const auto& c : cases) {
    s->bromine = c.bromine;
    expect_fixture(c.fixture, prtall_text(*s, c.kind, c.nlines, c.n));
  }
}

TEST(BoxReport, HeaderOnlyCasesAndClock) {
  auto s = report_state();
  EXPECT_EQ(prtall_text(*s, 0, 0, 40), "");
  EXPECT_EQ(prtall_text(*s, -3, 0, 40), "");
  const std::string fields =
      "  3=25.00-KM T=221.75 M=  1.23E18 O3=  4.50E12 O3COL=  6.7890E18 D=T HHMM=1300 AA=   0.050 RN=  1.50";
  EXPECT_EQ(prtall_text(*s, 0, 3, 40),
            fmt(" XXXXXXXXXXXXXXXXXXXXXXXX{0}XXXXXXXX\n RRRRRRRRRRRRRRRRRRRRRRRR{0}RRRRRRR\n", fields));
  // A step outside 1..nstep prints the clock as 0.
  for (std::int32_t ittt : {0, -1, 4}) {
    s->ittt = ittt;
    EXPECT_NE(prtall_text(*s, 0, 3, 40).find(" HHMM=   0 "), std::string::npos) << ittt;
  }
  // Fewer than five slots without bromine: no columns at all.
  s->nrad = 4;
  EXPECT_EQ(prtall_text(*s, 2, 0, 40).find('\n'), prtall_text(*s, 2, 0, 40).size() - 1);
}

TEST(BoxReport, LongNamesWidenTheirColumn) {
  auto s = report_state();
  s->slot_names[0] = "VERYLONGNAME";
  const std::string text = prtall_text(*s, 2, 0, 2);
  EXPECT_NE(text.find("\n   VERYLONGNAME       NO2\n"), std::string::npos) << text;
}

TEST(BoxReport, RatesBeyondTheTablesAbort) {
  auto s = report_state();
  s->n_rates = 265;
  EXPECT_EQ(quarvo::testing::failure_message([&] { (void)prtall_text(*s, 0, 1, 0); }),
            "index out of bounds: the len is 264 but the index is 264");
}

// A console that cannot be written: the reports go on, and the check names
// standard output with the system's reason, once; a written console checks
// clean. The box report is larger than a file stream's buffer, so on a full
// device its write fails at once; the mean-rate table alone waits in the
// buffer, and only the check's flush meets the failure.
TEST(ConsoleReports, FailedWriteIsCheckedAsAnErrorNamingStandardOutput) {
  auto s = report_state();
  struct Case {
    const char* name;
    std::ostream* console;
    bool box_report;           // the box report prints before the mean-rate table
    bool failed_before_flush;  // a write has failed before the check
    std::string error;         // "" for none
  };
  quarvo::testing::BrokenPipeOutput pipe;
  std::ofstream full("/dev/full");
  std::ofstream full_buffered("/dev/full");
  std::ostringstream healthy;
  const Case cases[] = {
      {"closed pipe", &pipe, true, true, "cannot write standard output: Broken pipe"},
      {"full device", &full, true, true, "cannot write standard output: No space left on device"},
      {"full device, short report", &full_buffered, false, false,
       "cannot write standard output: No space left on device"},
      {"healthy", &healthy, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.box_report) prtall(*s, 2, 0, 40, *c.console);
    prtrat(*s, 1, *c.console);
    EXPECT_EQ(recorded_write_failure(*c.console).has_value(), c.failed_before_flush);
    const Status st = check_console(*c.console);
    EXPECT_EQ(st ? "" : st.error().message, c.error);
  }
  EXPECT_NE(healthy.str().find(" D= 1"), std::string::npos);
  // Reported once: with nothing written since, the next run starts clean.
  EXPECT_TRUE(check_console(pipe));
}

namespace {

std::unique_ptr<ModelState> mean_rate_state() {
  auto s = report_state();
  // Reaction 3, an empty entry, 300 beyond the 12 reactions in use, then 1.
  s->NDXPP = {};
  s->NDXPP[0] = 3;
  s->NDXPP[2] = 300;
  s->NDXPP[3] = 1;
  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t i = 0; i < 4; ++i) s->snapshot(kRateRows + i, b) = double(b + 1) * 10.0 + double(i);
  return s;
}

}  // namespace

TEST(MeanRateReport, MatchesFixtureOnTheConsoleWhileLprt8IsOff) {
  auto s = mean_rate_state();
  std::ostringstream console;
  prtrat(*s, 1, console);
  expect_fixture("mean_rates.txt", console.str());
}

TEST(MeanRateReport, Lprt8SendsTheTableToTheRatesWriterOrNowhere) {
  auto s = mean_rate_state();
  std::ostringstream console;
  prtrat(*s, 1, console);
  const std::string table = console.str();

  s->lprt8 = true;
  std::ostringstream silent;
  prtrat(*s, 1, silent);
  EXPECT_EQ(silent.str(), "");
  std::ostringstream& file = open_memory_writer(s->rates_out);
  prtrat(*s, 1, silent);
  EXPECT_EQ(silent.str(), "");
  EXPECT_EQ(file.str(), table);
}

TEST(MeanRateReport, EmptySelectionAndNoBoxes) {
  auto s = report_state();
  s->NDXPP = {};
  std::ostringstream out;
  prtrat(*s, 7, out);
  EXPECT_EQ(out.str(), " D= 7\n     \n     \n  1\n  2\n  3\n");
  s->NBOX = 0;
  std::ostringstream headings;
  prtrat(*s, 1, headings);
  EXPECT_EQ(headings.str(), " D= 1\n     \n     \n");
}

// A reaction number above the reactions in use selects nothing: no labels, no
// mean read (not even past the 500 daily means), and its snapshot row is kept.
TEST(MeanRateReport, NumbersBeyondTheReactionsInUseSelectNothing) {
  auto s = report_state();
  s->NDXPP = {};
  s->NDXPP[0] = 2;
  s->NDXPP[1] = 13;    // just above n_rates = 12
  s->NDXPP[2] = 1000;  // beyond any accumulator
  s->NDXPP[3] = -4;
  EXPECT_EQ(selected_reaction(*s, 0), 2u);
  for (std::size_t i = 1; i < kBoxes; ++i) EXPECT_EQ(selected_reaction(*s, i), 0u) << i;

  std::array<double, kDailyMeans> means{};
  for (std::size_t k = 0; k < kDailyMeans; ++k) means[k] = double(k);
  for (std::size_t row = 0; row < 85; ++row) s->snapshot(row, 0) = -1.0;
  store_snapshot_column(*s, 0, means);
  EXPECT_EQ(s->snapshot(0, 0), 460.0);
  EXPECT_EQ(s->snapshot(39, 0), 499.0);
  EXPECT_EQ(s->snapshot(40, 0), 430.0);
  EXPECT_EQ(s->snapshot(59, 0), 449.0);
  EXPECT_EQ(s->snapshot(kRateRows, 0), 31.0);  // reaction 2 at 29 + 2
  for (std::size_t i = 1; i < kBoxes; ++i) EXPECT_EQ(s->snapshot(kRateRows + i, 0), -1.0) << i;

  std::ostringstream out;
  s->NBOX = 1;
  prtrat(*s, 1, out);
  EXPECT_EQ(out.str(),
            " D= 1     2        13      1000        -4    \n"
            "     R2A                                     \n"
            "     B                                       \n"
            "  1 3.100E+01-1.000E+00-1.000E+00-1.000E+00\n");
}

namespace {

// Two boxes at levels 3 and 5 with densities and long-lived values, the
// built-in deck's NDXQQ list and three rate columns.
std::unique_ptr<ModelState> path_state() {
  auto s = report_state();
  s->title = {"DIURNAL ", "STEADY S", "TATE  JP", "L-2009 K", "INETICS "};
  s->NDVAL = 40;
  s->NFVAL = 19;
  s->BOXDO[0] = 3;
  s->BOXDO[1] = -5;
  s->air_cm3[2] = 1.0e18;
  s->air_cm3[4] = 2.0e17;
  s->air_cm3[0] = 1.0e19;  // the level of a box that is off
  for (std::size_t k = 0; k < kSpecies; ++k) {
    s->deck_labels[k] = upper(IMPLICIT_SPECIES_NAMES[k]);
    s->den[k][0] = 1.0e9 * double(k + 1);
    s->den[k][1] = 3.0e7 * double(k + 1);
  }
  for (std::size_t f = 0; f < kFamilies; ++f) s->fff[f][0] = 2.0e-9 * double(f + 1);
  s->NDXQQ = {10, 1, 2, 7, 8, 49, 50, 19};
  s->n_rates = 40;                                            // 99 is beyond them
  s->reaction_labels[idx(Rx::o1d_density)] = {"O3+HV", " "};  // its blank second label shows as "1D)"
  s->NDXPP = {};
  s->NDXPP[0] = static_cast<std::int64_t>(number(Rx::o1d_density));
  s->NDXPP[1] = 3;
  s->NDXPP[3] = 99;
  for (std::size_t b = 0; b < 2; ++b)
    for (std::size_t i = 0; i < 4; ++i) s->snapshot(kRateRows + i, b) = 1.0e4 * double(b + 1) + 1.0e3 * double(i);
  return s;
}

}  // namespace

TEST(PathReport, MatchesFixturesWithHeadersOnTheFirstCallOnly) {
  auto s = path_state();
  std::ostringstream& mixing = open_memory_writer(s->rates_out);
  std::ostringstream& rates = open_memory_writer(s->path_out);
  prtpth(*s, 0, 1, 1);
  prtpth(*s, 0, 1, 2);
  prtpth(*s, 1, 1, 1);  // segment + day + box = 3: no headers
  prtpth(*s, 3, 2, 5);
  expect_fixture("path_mixing_ratios.txt", mixing.str());
  expect_fixture("path_rates.txt", rates.str());
}

TEST(PathReport, ClosedWritersAndTheColumnLimit) {
  auto s = path_state();
  const auto before = s->clone();
  prtpth(*s, 0, 1, 1);
  EXPECT_EQ(before->den, s->den);
  EXPECT_FALSE(s->rates_out.present() || s->path_out.present());

  // Only 24 of 25 mixing-ratio columns; box number 0 is box 1.
  for (std::size_t k = 0; k < kBoxes; ++k) s->NDXQQ[k] = std::int64_t(k + 1);
  std::ostringstream& mixing = open_memory_writer(s->rates_out);
  prtpth(*s, 2, 1, 0);
  const std::string line = mixing.str();
  EXPECT_EQ(line.substr(0, 10), "   2  1  0");
  EXPECT_EQ(line.size(), 10 + 24 * 10 + 1u);
  EXPECT_EQ(line.substr(10, 10), " 1.000E-09");  // species 1 of box 1 over its air density
}
