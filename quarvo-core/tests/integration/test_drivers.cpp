#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarvo/cancel.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/integration/worker_pool.hpp"
#include "report_fixture.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::open_memory_writer;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Sanitizer builds run the same checks on fewer boxes, each a single orbit
// unless a test asks for the steady state.
constexpr std::size_t kDeckBoxes = kSanitized ? 3 : kBoxes;
constexpr double kUnwritten = 7.0;  // marks result cells no driver may touch

// The built-in decks as a DIURN run starts from them: the day's time grid, the
// first `nbox` boxes of the control deck in use, each asking for its steady
// state (a single orbit under sanitizers) with its families consistent at its
// level. The result tables hold
// kUnwritten, so that untouched cells show.
std::unique_ptr<ModelState> builtin_run(std::size_t nbox) {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) ADD_FAILURE() << st.error().message;
  setday(*s);
  s->NBOX = std::min(s->NBOX, nbox);
  for (std::size_t b = 0; b < s->NBOX; ++b) {
    const std::int32_t level = std::abs(s->BOXDO[b]);
    s->BOXDO[b] = kSanitized ? -level : level;
    s->box = b;
    s->alt = static_cast<std::size_t>(level) - 1;
    fixmix(*s);
  }
  s->box = 0;
  s->alt = 0;
  s->timeseries.fill(kUnwritten);
  s->snapshot.fill(kUnwritten);
  return s;
}

// The state's day moved into the polar night (85S at the June solstice),
// where a search that stops short of convergence keeps its warning: no
// orbits can settle a cycle that the sun never drives.
void in_polar_night(ModelState& s) {
  s.lat_deg = -85.0;
  s.dec_deg = 23.44;
  s.lat_rad = s.lat_deg / 57.29578;
  s.dec_rad = s.dec_deg / 57.29578;
  setday(s);
  s.recompute_jtable = true;
}

// Everything a run leaves for box b, flattened: densities, long-lived values,
// J-values, J table, time series and snapshot column.
std::vector<double> box_results(const ModelState& s, std::size_t b) {
  std::vector<double> v;
  for (std::size_t sp = 0; sp < kSpecies; ++sp) v.push_back(s.den[sp][b]);
  for (std::size_t f = 0; f < kFamilies; ++f) v.push_back(s.fff[f][b]);
  for (std::size_t j = 0; j < kJValues; ++j) {
    v.push_back(s.jval[j][b]);
    for (std::size_t p = 0; p < kSteps; ++p) v.push_back(s.jtable(j, p, b));
  }
  for (std::size_t k = 0; k < kSpecies; ++k)
    for (std::size_t t = 0; t < kSteps; ++t) v.push_back(s.timeseries(k, t, b));
  for (std::size_t r = 0; r < 85; ++r) v.push_back(s.snapshot(r, b));
  return v;
}

// The run's counters, maxima and warnings.
std::string diagnostics(const ModelState& s) {
  std::ostringstream o;
  o << std::bit_cast<std::uint64_t>(s.raxloop) << ' ' << std::bit_cast<std::uint64_t>(s.radcount) << ' '
    << s.newraf_nonconvergence_count << ' ' << s.rafday_nonconvergence_count << ' '
    << std::bit_cast<std::uint64_t>(s.rafday_max_final_relative_correction) << ' '
    << s.rafday_max_correction_iterations;
  for (const auto& w : s.rafday_warnings) o << '\n' << w;
  return o.str();
}

template <class A>
bool same_bits(const A& a, const A& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

void expect_same_box(const ModelState& a, const ModelState& b, std::size_t box, const std::string& what) {
  EXPECT_TRUE(same_bits(box_results(a, box), box_results(b, box))) << what << ", box " << box + 1;
}

void expect_same_state(const ModelState& a, const ModelState& b, const std::string& what) {
  for (std::size_t box = 0; box < kBoxes; ++box) expect_same_box(a, b, box, what);
  EXPECT_TRUE(same_bits(a.jval, b.jval)) << what;
  EXPECT_TRUE(same_bits(a.history.data, b.history.data)) << what;
  EXPECT_TRUE(same_bits(a.daily_mean, b.daily_mean)) << what;
  EXPECT_TRUE(same_bits(a.x_start, b.x_start)) << what;
  EXPECT_TRUE(same_bits(a.newton_x, b.newton_x)) << what;
  EXPECT_TRUE(same_bits(a.rates, b.rates)) << what;
  EXPECT_TRUE(same_bits(a.prod, b.prod)) << what;
  EXPECT_TRUE(same_bits(a.loss, b.loss)) << what;
  EXPECT_TRUE(same_bits(a.a_mat.data, b.a_mat.data)) << what;
  EXPECT_EQ(diagnostics(a), diagnostics(b)) << what;
  EXPECT_EQ(a.box, b.box) << what;
  EXPECT_EQ(a.alt, b.alt) << what;
  EXPECT_EQ(a.recompute_jtable, b.recompute_jtable) << what;
  EXPECT_EQ(a.history_ready, b.history_ready) << what;
}

std::vector<std::size_t> active_boxes(const ModelState& s) {
  std::vector<std::size_t> v;
  for (std::size_t b = 0; b < s.NBOX; ++b)
    if (box_active(s, b)) v.push_back(b);
  return v;
}

// One serial run of the deck's boxes, shared by the tests that compare with it.
const ModelState& serial_deck_run() {
  static const std::unique_ptr<ModelState> run = [] {
    auto s = builtin_run(kDeckBoxes);
    std::ostringstream console;
    if (auto st = diurn(*s, console); !st) ADD_FAILURE() << st.error().message;
    // The built-in control deck asks for no report.
    EXPECT_EQ(console.str(), "");
    return s;
  }();
  return *run;
}

}  // namespace

TEST(DiurnParallel, DeckBoxesMatchTheSerialRunBitForBit) {
  const ModelState& serial = serial_deck_run();
  const auto boxes = active_boxes(serial);
  ASSERT_EQ(boxes.size(), kDeckBoxes);
  for (std::size_t b : boxes) {
    EXPECT_NE(serial.timeseries(0, 0, b), kUnwritten);
    EXPECT_NE(serial.snapshot(0, b), kUnwritten);
  }
  EXPECT_GT(serial.radcount, 0.0);
  EXPECT_EQ(serial.rafday_max_correction_iterations > 0, !kSanitized);
  for (std::size_t workers : {1u, 2u, 8u}) {
    WorkerPool pool(workers);
    auto par = builtin_run(kDeckBoxes);
    ASSERT_TRUE(diurn_parallel_boxes(*par, pool)) << workers;
    const std::string what = std::to_string(workers) + " workers";
    for (std::size_t b : boxes) expect_same_box(serial, *par, b, what);
    EXPECT_EQ(diagnostics(serial), diagnostics(*par)) << what;
    EXPECT_FALSE(par->reuse_lu);
    EXPECT_FALSE(par->history_ready);
  }
}

// Steady states, single orbits and inactive boxes side by side; the snapshot's
// reaction rows are not selected, and the searches stop short of convergence
// in the polar night so that every steady box leaves a warning.
TEST(DiurnParallel, MixedStrategiesAndInactiveBoxes) {
  auto base = builtin_run(6);
  const std::int32_t level = std::abs(base->BOXDO[4]);
  base->BOXDO = {};
  base->BOXDO[0] = level;   // steady-state searches
  base->BOXDO[1] = 0;       // not in use
  base->BOXDO[2] = -level;  // single orbits
  base->BOXDO[3] = 60;      // above every level in use
  base->BOXDO[4] = -(level + 3);
  base->BOXDO[5] = kSanitized ? -level : level + 3;
  base->NDXPP = {};
  base->XRF = 1;
  in_polar_night(*base);
  auto serial = base->clone();
  ASSERT_TRUE(diurn(*serial));
  WorkerPool pool(8);
  auto par = base->clone();
  ASSERT_TRUE(diurn_parallel_boxes(*par, pool));

  EXPECT_EQ(active_boxes(*base), (std::vector<std::size_t>{0, 2, 4, 5}));
  for (std::size_t b : {0u, 2u, 4u, 5u}) expect_same_box(*serial, *par, b, "active");
  EXPECT_EQ(diagnostics(*serial), diagnostics(*par));
  const std::size_t steady = kSanitized ? 1 : 2;
  ASSERT_EQ(par->rafday_warnings.size(), steady);
  EXPECT_NE(par->rafday_warnings[0].find(" box 1 "), std::string::npos) << par->rafday_warnings[0];
  if (!kSanitized) {
    EXPECT_NE(par->rafday_warnings[1].find(" box 6 "), std::string::npos) << par->rafday_warnings[1];
  }
  for (const ModelState* s : {serial.get(), par.get()}) {
    for (std::size_t b : {1u, 3u}) {
      for (std::size_t r = 0; r < 85; ++r) EXPECT_EQ(s->snapshot(r, b), kUnwritten) << b << " " << r;
      for (std::size_t k = 0; k < kSpecies; ++k) EXPECT_EQ(s->timeseries(k, 0, b), kUnwritten) << b;
    }
    for (std::size_t r = kRateRows; r < 85; ++r) EXPECT_EQ(s->snapshot(r, 2), kUnwritten) << r;
    // A single orbit starts from the box's stored densities.
    NewtonVector x;
    rplace(*base, x, 2);
    for (std::size_t k = 0; k < base->nrad; ++k) EXPECT_EQ(s->timeseries(k, 0, 2), x[k]) << k;
  }
  // Neither working fields nor inactive positions of the J table change in parallel.
  EXPECT_TRUE(same_bits(par->x_start, base->x_start));
  EXPECT_TRUE(same_bits(box_results(*par, 1), box_results(*base, 1)));
  EXPECT_TRUE(same_bits(box_results(*par, 3), box_results(*base, 3)));
}

// Boxes of falling level: the hand-out order (lowest level first, then the
// highest, ...) is not the box order, yet every box's results and its warning
// come back in box order, as serially.
TEST(DiurnParallel, ResultsMergeInBoxOrderWhateverTheHandOutOrder) {
  auto base = builtin_run(3);
  for (std::size_t b = 0; b < 3; ++b) base->BOXDO[b] = std::abs(base->BOXDO[b]);  // steady states
  for (std::size_t b = 0; b + 1 < 3; ++b) ASSERT_GT(base->BOXDO[b], base->BOXDO[b + 1]);
  base->RLX = 0;
  base->XRF = 0;  // one base orbit and a warning per box
  in_polar_night(*base);
  auto serial = base->clone();
  ASSERT_TRUE(diurn(*serial));
  for (std::size_t workers : {1u, 8u}) {
    WorkerPool pool(workers);
    auto par = base->clone();
    ASSERT_TRUE(diurn_parallel_boxes(*par, pool));
    const std::string what = std::to_string(workers) + " workers";
    ASSERT_EQ(par->rafday_warnings.size(), 3u) << what;
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_NE(par->rafday_warnings[b].find(fmt(" box {} ", b + 1)), std::string::npos) << what;
      expect_same_box(*serial, *par, b, what);
    }
    EXPECT_EQ(diagnostics(*serial), diagnostics(*par)) << what;
  }
}

// A parallel run fills the J table point by point on the tasks' copies: on the
// special day grids and with J-values per radiative level too, every box gets
// what the serial fill gives it.
TEST(DiurnParallel, JTableVariantsMatchTheSerialRun) {
  struct Case {
    const char* name;
    std::int32_t nday;
    bool per_level;
  };
  for (const Case& c : {Case{"special day grid", 2, false}, Case{"J-values per level", 1, true}}) {
    auto base = builtin_run(3);
    for (std::size_t b = 0; b < 3; ++b) base->BOXDO[b] = -std::abs(base->BOXDO[b]);  // single orbits
    base->NDAY = c.nday;
    setday(*base);
    base->LPRTJV = c.per_level;
    auto serial = base->clone();
    ASSERT_TRUE(diurn(*serial)) << c.name;
    WorkerPool pool(8);
    auto par = base->clone();
    ASSERT_TRUE(diurn_parallel_boxes(*par, pool)) << c.name;
    for (std::size_t b = 0; b < 3; ++b) expect_same_box(*serial, *par, b, c.name);
    EXPECT_EQ(diagnostics(*serial), diagnostics(*par)) << c.name;
  }
}

TEST(DiurnDrivers, AFailingBoxIsNaNAndTheOthersRunAsAlone) {
  constexpr std::size_t kFailing = 1;
  auto base = builtin_run(3);
  base->BOXDO[kFailing] = std::abs(base->BOXDO[kFailing]);  // a steady-state search that fails
  for (auto& d : base->den) d[kFailing] = std::nan("");
  // The other two boxes without the failing one.
  auto alone = base->clone();
  alone->BOXDO[kFailing] = 0;
  ASSERT_TRUE(diurn(*alone));

  auto serial = base->clone();
  ASSERT_TRUE(diurn(*serial));
  expect_same_box(*alone, *serial, 0, "box before the failure");
  expect_same_box(*alone, *serial, 2, "box after the failure");
  EXPECT_EQ(serial->rafday_nonconvergence_count, alone->rafday_nonconvergence_count + 1);
  const double km = serial->z_cm[static_cast<std::size_t>(serial->BOXDO[kFailing]) - 1] * 1e-5;
  const std::vector<std::string> warnings{
      fmt("DIURN failed for box 2 at {:.3} km: RAFDAY: invalid daily orbit (box 2): BRO is NaN at the start of the "
          "orbit. Its values are NaN.",
          km)};
  EXPECT_EQ(serial->rafday_warnings, warnings);
  for (std::size_t sp = 0; sp < kSpecies; ++sp) EXPECT_TRUE(std::isnan(serial->den[sp][kFailing])) << sp;
  for (std::size_t k = 0; k < serial->nrad; ++k)
    for (std::size_t t = 0; t < serial->nstep; ++t) EXPECT_TRUE(std::isnan(serial->timeseries(k, t, kFailing)));
  for (std::size_t r = 0; r < 60; ++r) EXPECT_TRUE(std::isnan(serial->snapshot(r, kFailing))) << r;

  for (std::size_t workers : {1u, 2u, 8u}) {
    WorkerPool pool(workers);
    auto par = base->clone();
    ASSERT_TRUE(diurn_parallel_boxes(*par, pool)) << workers;
    for (std::size_t b = 0; b < 3; ++b) expect_same_box(*serial, *par, b, std::to_string(workers) + " workers");
    EXPECT_EQ(diagnostics(*serial), diagnostics(*par)) << workers;
  }
}

// A run in which no active box succeeds has no result: serially and in
// parallel it ends with the first failing box's error, the reason of the
// failure added as in the warning; one good box among them keeps the run.
TEST(DiurnDrivers, ARunInWhichEveryBoxFailsEndsWithTheFirstBoxsError) {
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> boxdo_sign;  // 1 steady state, 0 not in use
    std::array<bool, 3> failing;
    std::string initial_conditions_error;
    const char* message;  // empty: the run succeeds
  };
  const Case cases[] = {
      {"every box fails",
       {1, 1, 1},
       {true, true, true},
       "",
       "RAFDAY: invalid daily orbit (box 1): BRO is NaN at the start of the orbit"},
      {"the first box not in use",
       {0, 1, 1},
       {true, true, true},
       "",
       "RAFDAY: invalid daily orbit (box 2): BRO is NaN at the start of the orbit"},
      {"with the reason",
       {1, 1, 1},
       {true, true, true},
       "the initial conditions, fort02.x, were not read: cannot open fort02.x",
       "RAFDAY: invalid daily orbit (box 1): BRO is NaN at the start of the orbit (the initial conditions, fort02.x, "
       "were not read: cannot open fort02.x)"},
      {"one good box", {1, 1, 1}, {true, false, true}, "", ""},
  };
  for (const Case& c : cases) {
    auto base = builtin_run(3);
    for (std::size_t b = 0; b < 3; ++b) {
      base->BOXDO[b] = c.boxdo_sign[b] * std::abs(base->BOXDO[b]);
      if (c.failing[b])
        for (auto& d : base->den) d[b] = std::nan("");  // a search that fails
    }
    if (c.failing[1] == false) base->BOXDO[1] = -std::abs(base->BOXDO[1]);  // a good single orbit
    base->initial_conditions_error = c.initial_conditions_error;

    auto serial = base->clone();
    const Status st = diurn(*serial);
    ASSERT_EQ(st ? std::string() : st.error().message, c.message) << c.name;
    for (std::size_t workers : {1u, 2u, 8u}) {
      const std::string what = std::string(c.name) + ", " + std::to_string(workers) + " workers";
      WorkerPool pool(workers);
      auto par = base->clone();
      const Status pt = diurn_parallel_boxes(*par, pool);
      ASSERT_EQ(pt ? std::string() : pt.error().message, c.message) << what;
      if (!pt) expect_same_state(*base, *par, what);
    }
  }
}

// The run's counters are the sums of its boxes' own counts: what the state
// held before the run enters them neither once nor once per box.
TEST(DiurnParallel, RunCountersAreTheBoxSumsWhateverTheStateHeldBefore) {
  const auto with_earlier_counters = [](std::unique_ptr<ModelState> s) {
    s->raxloop = 5.0;
    s->radcount = 3.0;
    s->newraf_nonconvergence_count = 2;
    s->rafday_nonconvergence_count = 1;
    s->rafday_max_final_relative_correction = 0.5;
    s->rafday_max_correction_iterations = 40;
    s->rafday_warnings = {"old"};
    return s;
  };
  WorkerPool pool(2);

  auto idle = with_earlier_counters(builtin_run(3));
  idle->BOXDO = {};
  ASSERT_TRUE(diurn_parallel_boxes(*idle, pool));
  EXPECT_EQ(diagnostics(*idle), "0 0 0 0 0 0");
  for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(idle->snapshot(0, b), kUnwritten);

  auto fresh = builtin_run(3);
  auto earlier = with_earlier_counters(fresh->clone());
  ASSERT_TRUE(diurn_parallel_boxes(*fresh, pool));
  ASSERT_TRUE(diurn_parallel_boxes(*earlier, pool));
  EXPECT_EQ(diagnostics(*earlier), diagnostics(*fresh));
}

// The serial driver runs instead while a report writer is open or fewer than
// two boxes are in use; it moves the run's working fields, the parallel one not.
TEST(DiurnParallel, FallsBackToTheSerialDriver) {
  struct Case {
    const char* name;
    std::size_t nbox;
    bool unit7;
    bool serial;
  };
  const Case cases[] = {{"two boxes", 2, false, false}, {"one box", 1, false, true}, {"unit-7 writer", 2, true, true}};
  for (const Case& c : cases) {
    auto s = builtin_run(c.nbox);
    for (std::size_t b = 0; b < c.nbox; ++b) s->BOXDO[b] = -std::abs(s->BOXDO[b]);
    std::ostringstream* unit7 = c.unit7 ? &open_memory_writer(s->unit7_out) : nullptr;
    const NewtonVector x_start = s->x_start;
    WorkerPool pool(2);
    ASSERT_TRUE(diurn_parallel_boxes(*s, pool)) << c.name;
    EXPECT_EQ(!same_bits(s->x_start, x_start), c.serial) << c.name;
    if (unit7) {
      EXPECT_FALSE(unit7->str().empty()) << c.name;
    }
  }
}

// The unit-7 records of a serial run: the file header, the box header at the
// first box's level right after that box, then each box's records.
TEST(Diurn, Unit7BoxHeaderFollowsTheFirstBox) {
  auto s = builtin_run(3);
  for (std::size_t b = 0; b < 3; ++b) s->BOXDO[b] = -std::abs(s->BOXDO[b]);
  std::ostringstream& unit7 = open_memory_writer(s->unit7_out);
  ASSERT_TRUE(diurn(*s));
  const std::string text = unit7.str();
  const std::string box_header = "    0    0\n";
  const std::size_t header = text.find(box_header);
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(text.find(box_header, header + 1), std::string::npos) << "one box header";
  // The altitude in km leads the line after it.
  const std::size_t first_level = static_cast<std::size_t>(std::abs(s->BOXDO[0])) - 1;
  std::string altitude;
  append_e10p3(altitude, s->z_cm[first_level] * 1e-5);
  EXPECT_EQ(text.substr(header + box_header.size(), altitude.size()), altitude);
  std::size_t previous = header;
  for (std::size_t b = 1; b <= 3; ++b) {
    const std::size_t records = text.find(fmt("\n{:5}    1 1200\n", b));
    ASSERT_NE(records, std::string::npos) << b;
    EXPECT_GT(records, previous) << b;
    previous = records;
  }
}

// A pool smaller than the environment asked keeps its note apart: a parallel
// run's warnings are the serial run's, with and without boxes' own, and the
// note is taken once.
TEST(DiurnParallel, ThePoolsSizeNoteStaysOutOfTheRunWarnings) {
  const std::string note = "RAYON_NUM_THREADS asks for 1000 worker threads, more than ...";
  for (const bool warned : {false, true}) {
    auto base = builtin_run(2);
    for (std::size_t b = 0; b < 2; ++b) base->BOXDO[b] = warned ? std::abs(base->BOXDO[b]) : -std::abs(base->BOXDO[b]);
    if (warned) {
      base->RLX = 0;
      base->XRF = 0;  // one base orbit and a warning per box
      in_polar_night(*base);
    }
    auto serial = base->clone();
    ASSERT_TRUE(diurn(*serial));
    WorkerPool pool(2, note);
    auto par = base->clone();
    ASSERT_TRUE(diurn_parallel_boxes(*par, pool));
    EXPECT_EQ(par->rafday_warnings.size(), warned ? 2u : 0u);
    EXPECT_EQ(diagnostics(*par), diagnostics(*serial)) << warned;
    EXPECT_EQ(pool.take_size_note(), note);
    EXPECT_EQ(pool.take_size_note(), "");
  }
}

// Filling the J table once in the template gives every task the bits of a
// task that refills it in its own copy.
TEST(DiurnBoxTask, SharedJTableGivesTheBitsOfAPerTaskRefill) {
  auto tmpl = builtin_run(kDeckBoxes);
  tmpl->BOXDO[1] = -std::abs(tmpl->BOXDO[1]);  // a single orbit
  auto filled = tmpl->clone();
  refill_jtable(*filled);
  for (std::size_t b : {0u, 1u}) {
    auto own = diurn_box_task(*tmpl, b, false);
    auto shared = diurn_box_task(*filled, b, true);
    ASSERT_TRUE(own && shared);
    EXPECT_EQ(own->box, b);
    EXPECT_EQ(shared->box, b);
    const std::string what = "box " + std::to_string(b + 1);
    EXPECT_TRUE(same_bits(own->den, shared->den)) << what;
    EXPECT_TRUE(same_bits(own->fff, shared->fff)) << what;
    EXPECT_TRUE(same_bits(own->jval, shared->jval)) << what;
    for (std::size_t j = 0; j < kJValues; ++j) EXPECT_TRUE(same_bits(own->jtable[j], shared->jtable[j])) << what;
    EXPECT_TRUE(same_bits(own->history.data, shared->history.data)) << what;
    EXPECT_TRUE(same_bits(own->daily_mean, shared->daily_mean)) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(own->raxloop), std::bit_cast<std::uint64_t>(shared->raxloop)) << what;
    EXPECT_EQ(own->rafday_warnings, shared->rafday_warnings) << what;
  }
}

TEST(Diurn, AverageReportAndMeanRateTable) {
  struct Case {
    const char* name;
    bool lprtx;
    std::int32_t boxpr;
    std::int32_t boxwt0;
    bool lprt8;
    bool average;     // the average report appears
    bool rate_table;  // the mean-rate table appears on the console
  };
  const Case cases[] = {
      {"quiet deck", false, 2, 1, true, false, false},      {"print level 1", true, 1, 0, true, false, false},
      {"print level 2", true, 2, 0, true, true, false},     {"rates on the console", false, 0, 1, false, false, true},
      {"first weight 0", false, 0, 0, false, false, false},
  };
  const std::string header = "\n ----AVERAGE(OVER 24 HRS)-----L=AVG(P-L)-----Box:    2\n";
  for (const Case& c : cases) {
    auto s = builtin_run(2);
    for (std::size_t b = 0; b < 2; ++b) s->BOXDO[b] = -std::abs(s->BOXDO[b]);
    s->LPRTX = c.lprtx;
    s->BOXPR = {};
    s->BOXPR[1] = c.boxpr;
    s->BOXWT[0] = c.boxwt0;
    s->lprt8 = c.lprt8;
    // On standard output that cannot be written, what prints ends the run with an error.
    auto unwritable = s->clone();
    quarvo::testing::BrokenPipeOutput pipe;
    const Status failed = diurn(*unwritable, pipe);
    EXPECT_EQ(failed ? "" : failed.error().message,
              c.average || c.rate_table ? "cannot write standard output: Broken pipe" : "")
        << c.name;
    std::ostringstream console;
    ASSERT_TRUE(diurn(*s, console)) << c.name;
    const std::string out = console.str();
    EXPECT_EQ(out.rfind(header, 0) == 0, c.average) << c.name << "\n" << out;
    EXPECT_EQ(out.find(" D= 1") != std::string::npos, c.rate_table) << c.name << "\n" << out;
    if (c.average) {
      // The report shows the box's daily means in place of the last step.
      for (std::size_t k = 0; k < 30; ++k) EXPECT_EQ(s->newton_x[k], s->daily_mean[k]) << k;
      EXPECT_EQ(s->ittt, 1);
    }
  }
}

// Unit-7 records that cannot be written end the run after the box, with an
// error naming the file, whichever driver was asked for.
TEST(Diurn, UnwritableUnitSevenFileEndsTheRun) {
  for (bool parallel : {false, true}) {
    auto s = builtin_run(2);
    for (std::size_t b = 0; b < s->NBOX; ++b) s->BOXDO[b] = -std::abs(s->BOXDO[b]);  // single orbits
    s->unit7_out = ReportWriter(std::make_unique<std::ofstream>("/dev/full"), "/dev/full");
    auto st = parallel ? diurn_parallel_boxes(*s) : diurn(*s);
    ASSERT_FALSE(st) << parallel;
    EXPECT_EQ(st.error().message, "cannot write /dev/full: No space left on device");
    EXPECT_EQ(s->box, 0u);  // the second box was not run
  }
}

// The serial driver asks the run's cancellation before every box and every
// orbit, on the calling thread only. Cancelled before box 2, box 1 keeps the
// results it has alone; cancelled inside a steady-state search, the search
// ends at once with no fallback to its last cycle.
TEST(Diurn, CancellationEndsTheRunBetweenBoxesAndOrbits) {
  auto alone = builtin_run(1);
  quarvo::testing::CountingCancel counting(0);  // never cancels
  alone->cancel = &counting.token;
  ASSERT_TRUE(diurn(*alone));
  const std::size_t box1_polls = counting.polls();  // the box's own check and its orbits
  ASSERT_GE(box1_polls, 2u);

  auto s = builtin_run(3);
  quarvo::testing::CountingCancel before_box2(box1_polls + 1);
  s->cancel = &before_box2.token;
  auto r = diurn(*s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(r.error().message, "run cancelled");
  EXPECT_EQ(before_box2.polls(), box1_polls + 1);
  EXPECT_EQ(before_box2.poll_threads(), std::set{std::this_thread::get_id()});
  expect_same_box(*alone, *s, 0, "box before the cancellation");
  for (std::size_t b : {1u, 2u}) {
    EXPECT_EQ(s->timeseries(0, 0, b), kUnwritten);
    EXPECT_EQ(s->snapshot(0, b), kUnwritten);
  }

  // In the search: after the spin-up and the first base orbit (a cycle to fall
  // back to), among the Jacobian's trial orbits.
  auto search = builtin_run(1);
  search->BOXDO[0] = std::abs(search->BOXDO[0]);
  ASSERT_GT(search->XRF, 0);
  quarvo::testing::CountingCancel in_search(2 + static_cast<std::size_t>(search->RLX) + 2);
  search->cancel = &in_search.token;
  auto rs = diurn(*search);
  ASSERT_FALSE(rs);
  EXPECT_TRUE(rs.error().cancelled);
  EXPECT_EQ(in_search.polls(), in_search.cancel_at);
  for (const std::string& w : search->rafday_warnings) EXPECT_FALSE(w.starts_with("RAFDAY did not converge")) << w;
}

// The workers of a parallel run only read the flag: the poll runs on the
// calling thread, while it waits, and a run that is not cancelled gives the
// serial bits. A cancelled parallel run, like a failed one, leaves the run's
// state as it was.
TEST(DiurnParallel, CancellationIsPolledOnTheCallingThreadAndLeavesTheRunUntouched) {
  // Steady states of the deck's first boxes, about 20 ms each (more under
  // sanitizers), on one worker: the run lasts several times the calling
  // thread's poll interval (20 ms), so it must poll.
  constexpr std::size_t kBoxesPolled = std::min<std::size_t>(kDeckBoxes, 8);
  auto base = builtin_run(kBoxesPolled);
  for (std::size_t b = 0; b < kBoxesPolled; ++b) base->BOXDO[b] = std::abs(base->BOXDO[b]);
  auto serial = base->clone();
  ASSERT_TRUE(diurn(*serial));
  WorkerPool pool(1);

  auto par = base->clone();
  quarvo::testing::CountingCancel never(0);
  par->cancel = &never.token;
  ASSERT_TRUE(diurn_parallel_boxes(*par, pool));
  for (std::size_t b = 0; b < kBoxesPolled; ++b) expect_same_box(*serial, *par, b, "not cancelled");
  EXPECT_EQ(never.poll_threads(), std::set{std::this_thread::get_id()});

  auto cancelled = base->clone();
  RunCancellation flag;
  flag.cancel();
  cancelled->cancel = &flag;
  auto r = diurn_parallel_boxes(*cancelled, pool);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  expect_same_state(*base, *cancelled, "cancelled");
}
