/*
 * Tests the model state record: the presets that create gives, clone and clone_into copying every
 * field except the report writers, the time-grid stamp that ties a box's series to the step grid,
 * and the accessors and tables whose out-of-range indices raise InternalFailure. failure_message
 * from the shared test support captures the text of such a failure, so the tests can check which
 * index check fires first. The last test drives the report writers against a device that refuses
 * writes and checks the errors that check_report_writers and close_report_writers return.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarvo/integration/text.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;
using quarvo::testing::failure_message;

namespace {

// Accepts any table with a data range of doubles; an empty table counts as all zero.
bool all_zero(const auto& table) {
  for (double v : table.data)
    if (v != 0.0) return false;
  return true;
}

}  // namespace

TEST(State, FreshRecordHoldsThePresets) {
  auto s = ModelState::create();
  EXPECT_EQ(s->njval, 52u);
  EXPECT_TRUE(s->heterogeneous_chemistry);
  // Every level aerosol entry starts at -1.0, not 0.
  for (double v : s->level_aerosol_sa) EXPECT_EQ(v, -1.0);
  EXPECT_EQ(s->data_dir, "");
  EXPECT_EQ(s->deck_labels.size(), 62u);
  for (const auto& l : s->deck_labels) EXPECT_TRUE(l.empty());
  ASSERT_EQ(s->reaction_labels.size(), kReactions);
  for (const auto& [a, b] : s->reaction_labels) EXPECT_TRUE(a.empty() && b.empty());
  EXPECT_TRUE(s->rafday_warnings.empty());
  EXPECT_TRUE(s->path_records.empty());
  EXPECT_TRUE(s->fort13_lines.empty());
  EXPECT_TRUE(s->fort14_lines.empty());
  EXPECT_FALSE(s->unit7_out.present() || s->rates_out.present() || s->path_out.present());
  EXPECT_TRUE(all_zero(s->a_mat) && all_zero(s->timeseries) && all_zero(s->jtable) && all_zero(s->ctm_noy_clim));
  EXPECT_EQ(s->nlev, 0u);
  EXPECT_FALSE(s->iodine);
  for (std::size_t b = 0; b < kBoxes; ++b) {
    for (std::size_t k = 0; k < kSpecies; ++k) EXPECT_EQ(den_get(*s, b, k), 0.0);
    // Families are indexed from 1 through fff_get, so this loop runs 1..kFamilies rather than from
    // 0.
    for (std::size_t f = 1; f <= kFamilies; ++f) EXPECT_EQ(fff_get(*s, b, f), 0.0);
  }
}

TEST(State, CopyDuplicatesEverythingButTheWriters) {
  auto s = ModelState::create();
  // Writers own their streams through unique_ptr; they are set here only to show that clone leaves
  // them behind.
  s->unit7_out = ReportWriter(std::make_unique<std::ostringstream>());
  s->rates_out = ReportWriter(std::make_unique<std::ostringstream>());
  s->rafday_warnings.push_back("box 3 did not converge");
  s->path_records.push_back("P:US STD path");
  s->path_record_line = 93;
  s->path_records_error = "fort01.x: line 94 is longer than 1048576 bytes";
  s->fort13_lines.push_back("line 1");
  s->history(3, 5) = 1.5e9;
  s->a_mat(2, 7) = -4.0;
  s->den[10][24] = 7e12;
  s->iodine = true;

  // clone returns a new record; the copy has no writers, and the source keeps its own.
  auto copy = s->clone();
  EXPECT_FALSE(copy->unit7_out.present() || copy->rates_out.present() || copy->path_out.present());
  EXPECT_TRUE(s->unit7_out.present());
  EXPECT_EQ(copy->rafday_warnings, s->rafday_warnings);
  EXPECT_EQ(copy->path_records.back(), "P:US STD path");
  EXPECT_EQ(copy->path_record_line, 93u);
  EXPECT_EQ(copy->path_records_error, s->path_records_error);
  EXPECT_EQ(copy->fort13_lines[0], "line 1");
  EXPECT_EQ(copy->history.data, s->history.data);
  EXPECT_EQ(copy->a_mat(2, 7), -4.0);
  EXPECT_EQ(copy->den[10][24], 7e12);
  EXPECT_TRUE(copy->iodine);

  // The copy is independent of its source, the shared deck lines included.
  copy->history(3, 5) = 0.0;
  // Each change to the copy is checked against the source below, including the deck line and path
  // lists.
  copy->a_mat(2, 7) = 0.0;
  copy->fort13_lines.push_back("line 2");
  copy->path_records.pop_back();
  EXPECT_EQ(s->history(3, 5), 1.5e9);
  EXPECT_EQ(s->a_mat(2, 7), -4.0);
  EXPECT_EQ(s->fort13_lines.size(), 1u);
  EXPECT_EQ(s->path_records.size(), 1u);
  // Reading past the end of a kept list, or taking from an empty one, is a broken invariant.
  EXPECT_EQ(failure_message([&] { (void)s->fort13_lines[1]; }), "index out of bounds: the len is 1 but the index is 1");
  // fort14_lines is empty from create, and the copy's path_records was emptied by the pop_back
  // above, so back and pop_back on it also fail.
  EXPECT_THROW((void)s->fort14_lines[0], InternalFailure);
  EXPECT_THROW((void)copy->path_records.back(), InternalFailure);
  EXPECT_THROW(copy->path_records.pop_back(), InternalFailure);

  auto target = ModelState::create();
  target->path_out = ReportWriter(std::make_unique<std::ostringstream>());
  // clone_into overwrites an existing record, and this includes dropping the target's own writer.
  s->clone_into(*target);
  EXPECT_FALSE(target->path_out.present());
  EXPECT_EQ(target->den[10][24], 7e12);
}

// A box's series lies on the current time grid when the grid stamped with it
// has as many steps at the same times, bit for bit; times past the grid's
// steps do not count, and a box never stamped lies on no grid of steps.
TEST(State, SeriesLiesOnTheGridItWasStampedWith) {
  auto s = ModelState::create();
  // Three steps use time_s[0] to time_s[2]; only the last two are set here.
  s->nstep = 3;
  s->time_s[1] = 43200.0;
  s->time_s[2] = 86400.0;
  // Box 4 has not been stamped yet, so it lies on no grid even though the grid has steps.
  EXPECT_FALSE(series_on_current_grid(*s, 4));
  stamp_series_grid(*s, 4);
  EXPECT_TRUE(series_on_current_grid(*s, 4));
  EXPECT_FALSE(series_on_current_grid(*s, 5));
  struct Case {
    const char* change;
    void (*apply)(ModelState&);
    bool same;
  };
  // Each case changes a fresh clone of the stamped state, so the changes do not add up; time_s[3]
  // lies past nstep = 3 and leaves the match in place.
  const Case cases[] = {
      {"a time past the steps", [](ModelState& g) { g.time_s[3] = 7.0; }, true},
      {"a time one bit earlier", [](ModelState& g) { g.time_s[1] = std::nextafter(43200.0, 0.0); }, false},
      {"a step more", [](ModelState& g) { g.nstep = 4; }, false},
      {"a step less", [](ModelState& g) { g.nstep = 2; }, false},
  };
  for (const Case& c : cases) {
    auto g = s->clone();
    c.apply(*g);
    EXPECT_EQ(series_on_current_grid(*g, 4), c.same) << c.change;
  }
}

TEST(State, NewtonMatrixIsColumnMajor) {
  auto s = ModelState::create();
  s->a_mat(3, 1) = 2.0;
  // Column-major with a leading dimension of 40: element (3, 1) sits at 3 + 40 * 1 = 43.
  EXPECT_EQ(s->a_mat.data[3 + 40 * 1], 2.0);
}

TEST(State, AccessorsCheckTheSpeciesIndexFirst) {
  auto s = ModelState::create();
  // Box 24 and species 39 are the highest indices the checks below accept.
  den_set(*s, 24, 39, 1.0);
  den_set(*s, 0, 0, 2.0);
  EXPECT_EQ(den_get(*s, 24, 39), 1.0);
  EXPECT_EQ(den_get(*s, 0, 0), 2.0);
  EXPECT_EQ(failure_message([&] { den_get(*s, 25, 0); }), "index out of bounds: the len is 25 but the index is 25");
  // Both indices are out of range, yet the species message is the one reported, so the species
  // check runs before the box lookup.
  EXPECT_EQ(failure_message([&] { den_get(*s, 25, 40); }), "den_get: species index 40 out of range");
  EXPECT_EQ(failure_message([&] { den_set(*s, 0, 41, 1.0); }), "den_set: species index 41 out of range");

  // Rows run to 80 and J-values to 51.
  jval_set(*s, 80, 51, 3.0);
  EXPECT_EQ(jval_get(*s, 80, 51), 3.0);
  EXPECT_EQ(failure_message([&] { jval_set(*s, 81, 0, 1.0); }),
            "index out of bounds: the len is 81 but the index is 81");
  EXPECT_EQ(failure_message([&] { jval_get(*s, 0, 52); }), "jval_get: J-value index 52 out of range");
  EXPECT_EQ(failure_message([&] { jval_set(*s, 0, 52, 0.0); }), "jval_set: J-value index 52 out of range");

  // fff is stored from 0 while fff_get counts families from 1, so fff[18][0] is family 19 of box
  // 0.
  s->fff[0][0] = 5e-6;
  s->fff[18][0] = 1e-12;
  EXPECT_EQ(fff_get(*s, 0, 1), 5e-6);
  EXPECT_EQ(fff_get(*s, 0, 19), 1e-12);
  // A family of 0 or 20 yields 0.0 without a failure even for box 100; the box is checked only for
  // a family in range, as the next check shows.
  EXPECT_EQ(fff_get(*s, 100, 0), 0.0);
  EXPECT_EQ(fff_get(*s, 100, 20), 0.0);
  EXPECT_EQ(failure_message([&] { fff_get(*s, 25, 1); }), "index out of bounds: the len is 25 but the index is 25");
}

TEST(State, TablesCheckTheirShape) {
  auto s = ModelState::create();
  // Each index equal to its dimension fails; the last check confirms the highest valid indices,
  // 39, 63 and 24, are accepted.
  EXPECT_THROW(s->timeseries.at(40, 0, 0), InternalFailure);
  EXPECT_THROW(s->jtable.at(0, 64, 0), InternalFailure);
  EXPECT_THROW(s->snapshot.at(0, 25), InternalFailure);
  EXPECT_NO_THROW(s->timeseries.at(39, 63, 24));
}

TEST(State, Vocabularies) {
  // Only the ends and a few fixed positions are pinned, which fixes the length and order of each
  // name list.
  EXPECT_STREQ(IMPLICIT_SPECIES_NAMES.front(), "no");
  EXPECT_STREQ(IMPLICIT_SPECIES_NAMES[29], "brcl");
  EXPECT_STREQ(IMPLICIT_SPECIES_NAMES.back(), "i2o4");
  EXPECT_STREQ(LONG_LIVED_NAMES.front(), "o3");
  EXPECT_STREQ(LONG_LIVED_NAMES[15], "brx");
  EXPECT_STREQ(LONG_LIVED_NAMES.back(), "iodx");
  EXPECT_STREQ(JVALUE_NAMES.front(), "no");
  EXPECT_STREQ(JVALUE_NAMES[3], "o3_o1d");
  EXPECT_STREQ(JVALUE_NAMES[44], "io");
  EXPECT_STREQ(JVALUE_NAMES.back(), "i2o4");
}

// A report writer that could not write all it was given reports it, naming its
// file, when checked or when closed; one that wrote everything closes cleanly.
TEST(ReportWriter, FailedWriteOrCloseIsAnErrorNamingTheFile) {
  // DeckDir supplies a temporary directory for the one file that can be written.
  quarvo::testing::DeckDir dir;
  const std::string healthy = (dir.path / "rates.txt").string();
  struct Case {
    // A pointer to member selects which of the three writers the case installs.
    ReportWriter ModelState::*writer;
    std::string file;         // opened for the writer
    std::string name;         // the writer's name for it
    std::size_t bytes;        // written before the check
    std::string check_error;  // "" for none
    std::string close_error;
  };
  // /dev/full accepts the open but fails every write with ENOSPC, giving the same system message
  // in each failing case.
  const std::string full = "cannot write /dev/full: No space left on device";
  const Case cases[] = {
      // More than the stream's buffer: the write itself fails.
      {&ModelState::unit7_out, "/dev/full", "/dev/full", 100000, full, full},
      // Held in the buffer: the failure shows when it is flushed.
      {&ModelState::rates_out, "/dev/full", "/dev/full", 10, "", full},
      {&ModelState::path_out, "/dev/full", "", 10, "", "cannot write the path report: No space left on device"},
      {&ModelState::rates_out, healthy, healthy, 100000, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.bytes));
    auto s = ModelState::create();
    ReportWriter& writer = (*s).*c.writer;
    // An empty name makes the error use a generic description of the path report instead of a file
    // name.
    writer = ReportWriter(std::make_unique<std::ofstream>(c.file), c.name);
    write_recording_failure(*writer.get(), std::string(c.bytes, 'x'));
    // The check reports only failures already seen; ten buffered bytes pass the check and fail
    // only when closing flushes them.
    auto checked = check_report_writers(*s);
    EXPECT_EQ(checked ? "" : checked.error().message, c.check_error);
    auto closed = close_report_writers(*s);
    EXPECT_EQ(closed ? "" : closed.error().message, c.close_error);
    // Closing leaves the writer absent whether or not it failed.
    EXPECT_FALSE(writer.present());
  }
  // The healthy file holds all 100000 bytes once it is closed.
  EXPECT_EQ(std::filesystem::file_size(healthy), 100000u);
}
