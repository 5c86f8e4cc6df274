/*
 * Checks how a finished model state becomes run output. extract_diurn_output keeps only boxes
 * whose BOXDO is nonzero, and each snapshot takes its level from |BOXDO| and its daily mean
 * J-values from the J table. Each time series takes solved species from the series and every other
 * species from the box densities. The grids and profiles built from that output, and the selectors
 * they take, are checked next. Every index pushed past the state's tables must end in an
 * InternalFailure. All tests start from the hand-built state of finished_state.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include "quarvo/runs/results.hpp"

using namespace quarvo;
using quarvo::testing::failure_message;

namespace {

// Ten levels and three boxes, the middle one off; a three-step day (noon,
// 1800, next noon); the first box single-orbit (negative level).
std::unique_ptr<ModelState> finished_state() {
  auto s = ModelState::create();
  s->nlev = s->nlev_chem = 10;
  s->NBOX = 3;
  // The level is |BOXDO| counted from 1, so box 0 reads index 3 of each level array and box 2
  // reads index 6. A value of 0 switches box 1 off, which is why the output holds two boxes.
  s->BOXDO[0] = -4;
  s->BOXDO[1] = 0;
  s->BOXDO[2] = 7;
  // The snapshot's 225 K is this 220 plus BOXTT[0].
  s->temp_k[3] = 220.0;
  s->air_cm3[3] = 3e17;
  s->press_mb[3] = 50.0;
  s->z_cm[3] = 2.0e6;
  s->z_cm[6] = 3.1e6;
  s->BOXTT[0] = 5.0;
  s->nstep = 3;
  s->day_length = 86400.0;
  // With day_length 86400, these give intervals of 0.25 and 0.75 day, the weights of the daily
  // mean J-values.
  s->time_s = {0.0, 21600.0, 86400.0};
  s->hhmm = {1200, 1800, 1200};
  s->jtime_index = {1, 2, 3};
  s->nrad = 30;
  // A slot reads series row slot - 1, so slot 2 reads row 1, filled below. Slot 0, and slot 35
  // past nrad 30, fall back to den.
  s->species_slot[idx(Sp::no2)] = 2;  // solved
  s->species_slot[idx(Sp::o3)] = 0;   // no slot
  s->species_slot[idx(Sp::io)] = 35;  // beyond the slots in use
  for (std::size_t b = 0; b < kBoxes; ++b) {
    s->den[idx(Sp::no2)][b] = 1e9;
    s->den[idx(Sp::o3)][b] = 4e12;
    s->den[idx(Sp::io)][b] = 7.0;
    s->fff[idx(Ll::noy)][b] = 1e-8 * static_cast<double>(b + 1);
    for (std::size_t t = 0; t < 3; ++t) {
      s->timeseries(1, t, b) = 100.0 * static_cast<double>(t + 1) + static_cast<double>(b);
      // Row 34 is where slot 35 would read; the -1 would show if the nrad bound were not kept.
      s->timeseries(34, t, b) = -1.0;
      // Column t holds t, doubled in box 2, so time points 2 and 3 give 1 and 2 (2 and 4 in box
      // 2).
      s->jtable(idx(Jv::no2), t, b) = static_cast<double>(t) * (b == 2 ? 2.0 : 1.0);
    }
  }
  s->raxloop = 12.0;
  s->rafday_nonconvergence_count = 1;
  s->rafday_warnings = {"first", "second"};
  return s;
}

TEST(ExtractDiurnOutput, KeepsActiveBoxesWithTheirOwnIndexAndLevel) {
  auto s = finished_state();
  const DiurnOutput out = extract_diurn_output(*s);
  ASSERT_EQ(out.boxes.size(), 2u);
  ASSERT_EQ(out.time_series.size(), 2u);
  EXPECT_EQ(out.boxes[0].box_index, 0u);
  EXPECT_EQ(out.boxes[1].box_index, 2u);
  EXPECT_EQ(out.time_series[1].box_index, 2u);

  // z_cm[3] of 2.0e6 cm is 20 km.
  const BoxSnapshot& single = out.boxes[0];  // level 4 from BOXDO -4
  EXPECT_EQ(single.altitude_km, 20.0);
  EXPECT_EQ(single.pressure_mb, 50.0);
  EXPECT_EQ(single.temperature_k, 225.0);
  EXPECT_EQ(single.air_density_cm3, 3e17);
  EXPECT_EQ(single.implicit.o3, 4e12);
  EXPECT_EQ(single.long_lived.noy, 1e-8);
  EXPECT_DOUBLE_EQ(out.time_series[1].altitude_km, 31.0);

  EXPECT_EQ(out.diagnostics.raxloop, 12.0);
  EXPECT_EQ(out.diagnostics.rafday_nonconvergence_count, 1u);
  EXPECT_EQ(out.diagnostics.rafday_warnings, (std::vector<std::string>{"first", "second"}));

  EXPECT_EQ(extract_ctm_output(*s).boxes.size(), 2u);
}

TEST(ExtractDiurnOutput, DailyMeanJValuesWeighEachIntervalByItsEndStep) {
  auto s = finished_state();
  // Intervals of 1/4 and 3/4 day carrying J at time points 2 and 3: 0.25 * 1 + 0.75 * 2.
  EXPECT_EQ(extract_box_snapshot(*s, 0).jvalues.no2, 1.75);
  // Box 2's doubled columns give 0.25 * 2 + 0.75 * 4.
  EXPECT_EQ(extract_box_snapshot(*s, 2).jvalues.no2, 3.5);
  // A time point of 0 reads the first column.
  s->jtime_index = {0, 0, 0};
  s->jtable(idx(Jv::no2), 0, 0) = 8.0;
  EXPECT_EQ(extract_box_snapshot(*s, 0).jvalues.no2, 8.0);
  // One step leaves no interval to weigh, so the mean is 0.
  s->nstep = 1;
  EXPECT_EQ(extract_box_snapshot(*s, 0).jvalues.no2, 0.0);
}

TEST(ExtractDiurnOutput, TimeSeriesTakesSolvedSpeciesFromTheSeriesOthersFromTheBox) {
  auto s = finished_state();
  const auto steps = extract_diurn_timeseries(*s, 2);
  ASSERT_EQ(steps.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(steps[t].elapsed_seconds, s->time_s[t]);
    EXPECT_EQ(steps[t].time_hhmm, static_cast<std::int32_t>(s->hhmm[t]));
    EXPECT_EQ(steps[t].implicit.no2, 100.0 * static_cast<double>(t + 1) + 2.0);
    EXPECT_EQ(steps[t].implicit.o3, 4e12);  // no slot
    EXPECT_EQ(steps[t].implicit.io, 7.0);   // slot beyond nrad
  }
}

TEST(ExtractDiurnOutput, BrokenStateIsAnInternalFailure) {
  struct Case {
    const char* what;
    void (*edit)(ModelState&);
  };
  // Each edit pushes one index past what the state's tables or grid hold. Extraction must throw
  // InternalFailure rather than read out of range.
  const Case cases[] = {
      {"J-table time point beyond the table", [](ModelState& s) { s.jtime_index[2] = 65; }},
      {"more steps than the grid holds", [](ModelState& s) { s.nstep = 65; }},
      {"more boxes than the state holds", [](ModelState& s) { s.NBOX = 26; }},
      {"slot beyond the table",
       [](ModelState& s) {
         s.nrad = 99;
         s.species_slot[idx(Sp::no)] = 41;
       }},
  };
  for (const auto& c : cases) {
    auto s = finished_state();
    c.edit(*s);
    EXPECT_NE(failure_message([&] { (void)extract_diurn_output(*s); }), "<no failure>") << c.what;
  }
  auto s = finished_state();
  EXPECT_NE(failure_message([&] { (void)extract_box_snapshot(*s, 25); }), "<no failure>");
  EXPECT_NE(failure_message([&] { (void)ImplicitSpecies::from_timeseries(*s, 0, 64); }), "<no failure>");
}

TEST(OutputArrays, GridsAndProfilesFollowTheSelector) {
  auto s = finished_state();
  const DiurnOutput out = extract_diurn_output(*s);
  const Grid2 j = out.jvalue_grid(jvalue_selector("no2"));
  ASSERT_EQ(j.rows, 2u);
  ASSERT_EQ(j.cols, 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(j(0, c), 1.75);
    EXPECT_EQ(j(1, c), 3.5);
  }
  const Grid2 sp = out.species_grid(species_selector(idx(Sp::no2)));
  ASSERT_EQ(sp.rows, 2u);
  // Row 1 is box 2 and column 2 its third step: 100 * 3 + 2.
  EXPECT_EQ(sp(1, 2), 302.0);

  DiurnOutput shorter = out;
  shorter.time_series[1].steps.pop_back();
  // A step missing from one box's series reads as 0; the grid keeps its width.
  EXPECT_EQ(shorter.species_grid(species_selector("no2"))(1, 2), 0.0);

  DiurnOutput no_series = out;
  no_series.time_series.clear();
  const Grid2 empty = no_series.species_grid(species_selector("o3"));
  EXPECT_EQ(empty.rows + empty.cols + empty.values.size(), 0u);
  const Grid2 no_columns = no_series.jvalue_grid(jvalue_selector("no2"));
  // Rows still follow the active boxes while columns follow the series, so no series gives no
  // columns.
  EXPECT_EQ(no_columns.rows, 2u);
  EXPECT_EQ(no_columns.cols, 0u);

  const CtmOutput ctm = extract_ctm_output(*s);
  EXPECT_EQ(ctm.jvalue_profile(jvalue_selector(idx(Jv::no2))), (std::vector<double>{1.75, 3.5}));
  EXPECT_EQ(ctm.species_profile(species_selector("o3")), (std::vector<double>{4e12, 4e12}));
  EXPECT_TRUE(CtmOutput{}.jvalue_profile(jvalue_selector("o3")).empty());
}

TEST(OutputArrays, SelectorOutsideTheTablesIsAnInternalFailure) {
  // kJValues and kSpecies are one past the tables' last index; unknown names throw too.
  EXPECT_NE(failure_message([] { (void)jvalue_selector(kJValues); }), "<no failure>");
  EXPECT_NE(failure_message([] { (void)species_selector(kSpecies); }), "<no failure>");
  EXPECT_NE(failure_message([] { (void)jvalue_selector("no_such_j"); }), "<no failure>");
  EXPECT_NE(failure_message([] { (void)species_selector("o3_o1d"); }), "<no failure>");
  EXPECT_NE(failure_message([] { (void)JValues{}.at(kJValues); }), "<no failure>");
  // Named and indexed access agree at the last entry of each table.
  JValues j;
  j[Jv::i2o4] = 3.0;
  EXPECT_EQ(jvalue_selector("i2o4")(j), 3.0);
  ImplicitSpecies sp;
  sp.i2o4 = 5.0;
  EXPECT_EQ(species_selector(kSpecies - 1)(sp), 5.0);
}

}  // namespace
