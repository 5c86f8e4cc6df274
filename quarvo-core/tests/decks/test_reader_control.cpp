/*
 * Tests read_control_params on the fort01.x control deck, starting from the built-in deck and
 * editing single lines. The reader takes the deck's records in order. Counts on earlier records
 * (NBOX, the RATE/ override count, NFVAL, the RADICALS header) decide how many lines later lists
 * take, so a wrong count shifts every record after it. Many cases check that such decks are
 * refused with messages naming the deck lines involved. Lines after the RADICALS list are kept as
 * path records. ControlDeck writes one deck into a scratch directory, lets a callback preset the
 * state, reads the deck and captures stderr.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

// Returns an empty string when no built-in deck has the name.
std::string builtin_deck(std::string_view name) {
  for (const auto& d : builtin_decks())
    if (d.name == name) return std::string(d.bytes);
  return {};
}

// The built-in control deck split into its lines (line ends removed).
std::vector<std::string> builtin_lines() {
  std::vector<std::string> lines;
  std::string deck = builtin_deck("fort01.x"), line;
  for (char c : deck) {
    if (c == '\n') {
      // The built-in deck mixes CR LF and LF ends; dropping the CR gives the same lines for both.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a newline is kept, and a final newline adds no empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string out;
  // Every line, the last included, gets the end string.
  for (const auto& l : lines) out += l + std::string(end);
  return out;
}

// A data directory holding one control deck, read into a fresh state.
struct ControlDeck {
  quarvo::testing::DeckDir dir;
  // Each ControlDeck reads into a new state, so no two reads share results.
  std::unique_ptr<ModelState> state = ModelState::create();
  Status status;
  std::string stderr_text;

  // prepare runs before the read, for fields the reader uses or extends, such as the falloff
  // column count.
  explicit ControlDeck(const std::string& text, const std::function<void(ModelState&)>& prepare = {}) {
    if (prepare) prepare(*state);
    dir.write("fort01.x", text);
    ::testing::internal::CaptureStderr();
    status = dir.reader().read_control_params(*state);
    stderr_text = ::testing::internal::GetCapturedStderr();
  }
};

// Line numbers of the built-in deck (1-based) for the edits below.
constexpr std::size_t kLatLine = 3, kAersolLine = 8, kRalerrLine = 9, kXrfLine = 10, kNdayLine = 11, kLogicalsLine = 29,
                      kLlivedLine = 30, kRadicalsLine = 50;

// number is 1-based, as deck lines are counted; the rest of the built-in deck stays as it is.
std::vector<std::string> with_line(std::size_t number, std::string text) {
  auto lines = builtin_lines();
  lines[number - 1] = std::move(text);
  return lines;
}

}  // namespace

TEST(ControlDeck, BuiltinDeckHasItsShape) {
  auto lines = builtin_lines();
  // 92 lines: the 90 up to the end of the RADICALS list, then two path records.
  ASSERT_EQ(lines.size(), 92u);
  EXPECT_EQ(lines[0].size(), 46u);
  const std::string deck = builtin_deck("fort01.x");
  std::size_t crlf = 0, lf = 0;
  for (std::size_t i = 0; i < deck.size(); ++i)
    if (deck[i] == '\n') ++(i > 0 && deck[i - 1] == '\r' ? crlf : lf);
  EXPECT_GT(crlf, 0u);
  EXPECT_GT(lf, 0u);
}

TEST(ControlDeck, BuiltinDeckValues) {
  auto s = ModelState::create();
  // n_rates is preset because the reader lowers it when bromine is off; with bromine on it must
  // stay kReactions.
  s->n_rates = kReactions;
  s->n_rates_total = kBaseBlockReactions;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(FortranReader::embedded().read_control_params(*s).has_value());
  // The built-in deck reads without a warning.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Every title word is read as 8 characters.
  for (const auto& w : s->title) EXPECT_EQ(w.size(), 8u);
  EXPECT_EQ(s->temp_profile_name, "P:US STD");
  EXPECT_EQ(s->o3_profile_name, "P:US STD");
  EXPECT_EQ(s->lat_deg, 0.0);
  EXPECT_EQ(s->lat_rad, 0.0);
  EXPECT_EQ(s->dec_rad, 0.0);
  EXPECT_EQ(s->flux_factor, 1.0);
  EXPECT_EQ(s->o3_column_target, 0.0);
  EXPECT_EQ(s->day_length, 86400.0);
  EXPECT_EQ(s->mu_night, -0.12);
  EXPECT_EQ(s->n2_frac, 0.78084);
  EXPECT_EQ(s->o2_frac, 0.20948);
  EXPECT_EQ(s->scale_height, 6.3e5);
  // Thirteen day points and six night points; the entries past them stay 0.
  const double day[14] = {0.15, 0.30, 0.45, 0.60, 0.70, 0.80, 0.88, 0.92, 0.96, 0.98, 1.00, 1.02, 1.05, 0.0};
  const double nit[14] = {0.05, 0.10, 0.30, 0.50, 0.70, 0.90};
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(s->day_intval[i], day[i]) << i;
    EXPECT_EQ(s->nit_intval[i], nit[i]) << i;
  }
  EXPECT_EQ(s->albedo, 0.20);
  EXPECT_EQ(s->AERSOL, (std::array<double, 6>{1.0e-17, 1.20e5, 1.0e-18, 20.e5, 0.0, -1.0}));
  EXPECT_EQ(s->aerosol_column, 0.0);
  EXPECT_EQ(s->RALERR, (std::array<double, 7>{0.1, 1.0e4, 1.0e-10, 1.0e-4, 1.0e-6, 1.0e-3, 3.0e-5}));
  EXPECT_EQ(s->XRF, 9);
  EXPECT_EQ(s->RLX, 3);
  EXPECT_EQ(s->LB, 1);
  EXPECT_EQ(s->ND216, 0);
  EXPECT_EQ(s->ND216_LAST, 0);
  EXPECT_EQ(s->NDAY, 1);
  // NBOX 25 also gives 25 initial values per species.
  EXPECT_EQ(s->NBOX, 25u);
  EXPECT_EQ(s->ic_values_per_species, 25u);
  EXPECT_EQ(s->NDVAL, 40);
  EXPECT_EQ(s->NFVAL, 19);
  EXPECT_EQ(s->NDAYSD, 40);

  const double aa[10] = {1.0, 1.0, 1.0, 0.8, 0.6, 0.4, 0.3, 0.2, 0.1, 0.05};
  // BOXDO runs from -30 to -6 across all 25 boxes. The other rows set the first 20 boxes (10 for
  // BOXAA) and leave the rest 0.
  for (std::size_t b = 0; b < kBoxes; ++b) {
    const bool first20 = b < 20;
    EXPECT_EQ(s->BOXDO[b], -30 + static_cast<int>(b)) << b;
    EXPECT_EQ(s->BOXWT[b], first20 && b > 0 ? 1 : 0) << b;
    EXPECT_EQ(s->BOXPR[b], first20 ? 4 : 0) << b;
    EXPECT_EQ(s->BOXCT[b], 0) << b;  // the BOXCT row is not stored
    EXPECT_EQ(s->BOXMX[b], first20 ? 1 : 0) << b;
    EXPECT_EQ(s->BOXRN[b], 0.0) << b;
    EXPECT_EQ(s->BOXAA[b], b < 10 ? aa[b] : 0.0) << b;
    EXPECT_EQ(s->BOXTT[b], 0.0) << b;
  }
  // The deck's RATE/ records set HOBr + HBr on aerosol to 0.
  EXPECT_EQ(s->rate_ae(0, idx(Rx::hobr_hbr_aerosol)), 0.0);
  EXPECT_EQ(s->rate_ae(1, idx(Rx::hobr_hbr_aerosol)), 0.0);
  EXPECT_EQ(s->falloff_index[idx(Rx::hobr_hbr_aerosol)], 0);

  // n turns a reaction into the number the deck writes for it.
  auto n = [](Rx r) { return static_cast<std::int64_t>(number(r)); };
  const std::int64_t ndxpp[19] = {n(Rx::o1d_density),
                                  n(Rx::unused_99),
                                  n(Rx::n_no),
                                  n(Rx::no2_oh_m),
                                  n(Rx::no2_o),
                                  n(Rx::clo_o),
                                  n(Rx::ho2_o3),
                                  n(Rx::no_ho2),
                                  n(Rx::bro_clo_brcl),
                                  n(Rx::bro_clo_cl),
                                  n(Rx::cl2o2_hv),
                                  n(Rx::no3_hv_no),
                                  n(Rx::hocl_hv),
                                  n(Rx::ox_net_change),
                                  n(Rx::o2_hv),
                                  n(Rx::o_o3),
                                  n(Rx::oh_o),
                                  n(Rx::n2o5_h2o_aerosol),
                                  n(Rx::clono2_h2o_aerosol)};
  const std::int64_t ndxqq[8] = {10, 1, 2, 7, 8, 49, 50, 19};
  // Entries past the 19 and 8 values given stay 0.
  for (std::size_t k = 0; k < kBoxes; ++k) {
    EXPECT_EQ(s->NDXPP[k], k < 19 ? ndxpp[k] : 0) << k;
    EXPECT_EQ(s->NDXQQ[k], k < 8 ? ndxqq[k] : 0) << k;
  }
  EXPECT_EQ(s->NPRTRR, 2);
  EXPECT_EQ(s->NPSTD, 0);
  EXPECT_FALSE(s->LPRTX);
  EXPECT_FALSE(s->LPRTJV);
  EXPECT_TRUE(s->lprt8);

  // Species lists.
  EXPECT_EQ(s->nrad, 40u);
  EXPECT_EQ(s->nsp, 39u);
  EXPECT_EQ(s->NNR, 8u);
  const std::uint64_t slow[8] = {14, 27, 4, 5, 21, 9, 16, 35};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s->slow_species[i], slow[i]);
  EXPECT_TRUE(s->bromine);
  EXPECT_TRUE(s->iodine);
  EXPECT_EQ(s->n_rates, kReactions);
  // The RADICALS list in deck order: species number and Newton slot. O3, the
  // one explicit species, takes the top slot; the iodine species follow O.
  constexpr std::pair<std::size_t, std::uint64_t> list[40] = {
      {12, 1},  {13, 2},  {14, 3},  {23, 4},  {24, 5},  {25, 6},  {26, 7},  {27, 8},  {1, 9},   {2, 10},
      {3, 11},  {4, 12},  {5, 13},  {15, 14}, {21, 15}, {6, 16},  {7, 17},  {8, 18},  {9, 19},  {16, 20},
      {17, 21}, {18, 22}, {30, 23}, {19, 24}, {20, 25}, {22, 26}, {28, 27}, {29, 28}, {10, 29}, {11, 40},
      {31, 30}, {32, 31}, {33, 32}, {34, 33}, {35, 34}, {36, 35}, {37, 36}, {38, 37}, {39, 38}, {40, 39}};
  // species_slot is indexed by species number and slot_names by slot, both 1-based in the list.
  // Species 11 takes slot 40, which is why slot_names[39] reads O3.
  for (const auto& [number, slot] : list) {
    EXPECT_EQ(s->species_slot[number - 1], slot) << number;
    EXPECT_EQ(s->slot_names[slot - 1], s->species_names[number - 1]) << number;
  }
  EXPECT_EQ(s->slot_names[0], "BRO");
  EXPECT_EQ(s->slot_names[39], "O3");
  EXPECT_EQ(s->species_slot, s->radical_slot);
  EXPECT_EQ(s->species_names[29], "BRCL");
  EXPECT_EQ(s->deck_labels[25], "CH3OO");
  EXPECT_EQ(s->deck_labels[40], "f-O3");
  EXPECT_EQ(s->deck_labels[58], "I-y");
  EXPECT_EQ(s->long_lived_labels[0], "f-O3");
  EXPECT_EQ(s->long_lived_labels[17], "C2H6");
  EXPECT_EQ(s->long_lived_labels[18], "I-y");
  for (auto v : s->ISED) EXPECT_EQ(v, 0);
  for (auto v : s->NFLO) EXPECT_EQ(v, 0);

  EXPECT_EQ(s->nlev, 41u);
  EXPECT_EQ(s->nlev_chem, 41u);
  EXPECT_EQ(s->ngrid, 34u);
  // Path records are stored in reverse of deck order, so the deck's last line is the first record.
  ASSERT_EQ(s->path_records.size(), 2u);
  EXPECT_EQ(s->path_records[0], "----------------------------eof------------------------");
  EXPECT_EQ(s->path_records[1], "..        ..            0");
}

TEST(ControlDeck, LineEndsDoNotMatter) {
  auto lines = builtin_lines();
  // The same deck lines joined with all LF and with all CR LF ends must read alike.
  ControlDeck lf(join(lines, "\n"));
  ControlDeck crlf(join(lines, "\r\n"));
  ASSERT_TRUE(lf.status.has_value());
  ASSERT_TRUE(crlf.status.has_value());
  EXPECT_EQ(lf.state->title, crlf.state->title);
  EXPECT_EQ(lf.state->time_s, crlf.state->time_s);
  EXPECT_EQ(lf.state->species_slot, crlf.state->species_slot);
  EXPECT_EQ(lf.state->BOXAA, crlf.state->BOXAA);
  EXPECT_EQ(lf.state->path_records[1], crlf.state->path_records[1]);
}

TEST(ControlDeck, NumbersRecordsTakeDefaultsAndSkipWords) {
  {
    // Values past the three given take defaults that are not the built-in deck's: mu_night comes
    // out -0.14 where the deck sets -0.12.
    ControlDeck d(join(with_line(kLatLine, "LAT/DEC/FL   30.0  5.0  0.9")));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->lat_deg, 30.0);
    // Degrees become radians by division by 57.29578.
    EXPECT_EQ(d.state->lat_rad, 30.0 / 57.29578);
    EXPECT_EQ(d.state->dec_rad, 5.0 / 57.29578);
    EXPECT_EQ(d.state->flux_factor, 0.9);
    EXPECT_EQ(d.state->o3_column_target, 0.0);
    EXPECT_EQ(d.state->day_length, 86400.0);
    EXPECT_EQ(d.state->mu_night, -0.14);
  }
  {
    // The word N is passed over, so 10.0 becomes the declination and the flux factor falls back to
    // 1.0.
    ControlDeck d(join(with_line(kLatLine, "LAT/DEC/FL 45.0 N 10.0")));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->lat_deg, 45.0);
    EXPECT_EQ(d.state->dec_deg, 10.0);
    EXPECT_EQ(d.state->flux_factor, 1.0);
  }
  {
    ControlDeck d(join(with_line(kRalerrLine, "RALERR---- 0.25 20.0 0.3")));
    ASSERT_TRUE(d.status.has_value());
    // The three numbers replace the first three entries; the other four come out as the built-in
    // deck's values.
    EXPECT_EQ(d.state->RALERR, (std::array<double, 7>{0.25, 20.0, 0.3, 1.0e-4, 1.0e-6, 1.0e-3, 3.0e-5}));
  }
  {
    // A record that does not reach column 11 holds no numbers.
    ControlDeck d(join(with_line(kRalerrLine, "RALERR")));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->RALERR, (std::array<double, 7>{0.1, 1.0e4, 1.0e-10, 1.0e-4, 1.0e-6, 1.0e-3, 3.0e-5}));
  }
  {
    // Entries beyond the numbers found keep what they held.
    ControlDeck d(join(with_line(kAersolLine, "AERSOL---- 2.0 3.0")), [](ModelState& s) { s.AERSOL.fill(7.0); });
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->AERSOL, (std::array<double, 6>{2.0, 3.0, 7.0, 7.0, 7.0, 7.0}));
    EXPECT_EQ(d.state->aerosol_column, 0.0);
  }
}

TEST(ControlDeck, CountsRecords) {
  {
    // The fourth number, 2, is the built-in RATE/ override count; the fifth sets both ND216 and
    // ND216_LAST.
    ControlDeck d(join(with_line(kXrfLine, "XRF/RLX/LB    9    3    1    2    7")));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->ND216, 7);
    EXPECT_EQ(d.state->ND216_LAST, 7);
  }
  {
    // From ".TRUE. .t." only LPRTX comes out true. The other two flags read false, including
    // lprt8, which the built-in deck sets true.
    ControlDeck d(join(with_line(kLogicalsLine, ".TRUE. .t.")));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_TRUE(d.state->LPRTX);
    EXPECT_FALSE(d.state->LPRTJV);
    EXPECT_FALSE(d.state->lprt8);
  }
}

TEST(ControlDeck, NegativeNboxUsesOneLinePerFloatRow) {
  // NBOX -5: five boxes, one initial value per species, one line per F5 row.
  auto lines = builtin_lines();
  // A negative NBOX selects one line per F5 row, and its size gives the box count.
  lines[kNdayLine - 1] = "NDAY/NBOX-    1   -5   40   19   59   40";
  // Erasing the higher indices first keeps the lower ones pointing at the same lines.
  lines.erase(lines.begin() + 21);  // second BOXTT line
  lines.erase(lines.begin() + 19);  // second BOXAA line
  lines.erase(lines.begin() + 17);  // second BOXRN line
  ControlDeck d(join(lines));
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
  EXPECT_EQ(d.state->NBOX, 5u);
  EXPECT_EQ(d.state->ic_values_per_species, 1u);
  // Box 5's BOXDO is -30 + 4; box 6 lies past NBOX and stays 0.
  EXPECT_EQ(d.state->BOXDO[4], -26);
  EXPECT_EQ(d.state->BOXDO[5], 0);
  EXPECT_EQ(d.state->BOXAA[3], 0.8);
  EXPECT_EQ(d.state->BOXAA[5], 0.0);
  EXPECT_EQ(d.state->nsp, 39u);
  EXPECT_EQ(d.state->path_records.size(), 2u);
}

TEST(ControlDeck, NoBoxesAndNoOverridesShiftTheRecords) {
  // NBOX 0 reads no F5 line, an override count of 0 no RATE/ line: the lines
  // that follow are taken as the next records.
  auto lines = builtin_lines();
  lines[kNdayLine - 1] = "NDAY/NBOX-    1    0   40   19   59   40";
  // The fourth number, 0, means there are no RATE/ override lines.
  lines[kXrfLine - 1] = "XRF/RLX/LB    9    3    1    0    0    0";
  // The six F5 lines and the two RATE/ records are removed; the integer box rows before them stay.
  lines.erase(lines.begin() + 16, lines.begin() + 24);  // F5 rows and RATE/ records
  ControlDeck d(join(lines));
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
  EXPECT_EQ(d.state->NBOX, 0u);
  EXPECT_EQ(d.state->BOXDO[0], 0);
  // NDXPP reads its first value correctly, so the records after the removed lines did not shift.
  EXPECT_EQ(d.state->NDXPP[0], static_cast<std::int64_t>(number(Rx::o1d_density)));
  EXPECT_EQ(d.state->nrad, 40u);
}

TEST(ControlDeck, OverridesReplaceRateDeckEntries) {
  auto lines = builtin_lines();
  //                 col 6 | 8-10 |  11-20   |  21-30   |
  lines[22] = "RATE/    0   1.5E-11     -200.     >first reaction";
  // The 2 in column 6 counts the RATE/ lines that follow for reaction 62; each fills one falloff
  // column.
  lines[23] = "RATE/2  62   2.0E-30       3.0     NO2+OH=HNO3";
  lines.insert(lines.begin() + 24, {"RATE/   62   2.5E-11       0.0", "RATE/   62    -.5108        0."});
  // The rate deck's own pairs occupy the first columns.
  ControlDeck d(join(lines), [](ModelState& s) {
    s.n_falloff_columns = 7;
    s.falloff_table(0, 6) = 42.0;
    s.falloff_index[idx(Rx::no2_oh_m)] = 5;
    s.falloff_index[idx(Rx::o2_hv)] = 3;
  });
  const auto& s = d.state;
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
  EXPECT_EQ(s->rate_ae(0, idx(Rx::o2_hv)), 1.5e-11);  // reaction number 0 means the first reaction
  EXPECT_EQ(s->rate_ae(1, idx(Rx::o2_hv)), -200.0);
  EXPECT_EQ(s->falloff_index[idx(Rx::o2_hv)], 0);
  EXPECT_EQ(s->rate_ae(0, idx(Rx::no2_oh_m)), 2.0e-30);
  // The new pairs go to the first free column, 7, which becomes the reaction's falloff index; the
  // count grows to 9.
  EXPECT_EQ(s->falloff_index[idx(Rx::no2_oh_m)], 7);
  EXPECT_EQ(s->falloff_table(0, 6), 42.0);
  EXPECT_EQ(s->falloff_table(0, 7), 2.5e-11);
  EXPECT_EQ(s->falloff_table(0, 8), -0.5108);
  EXPECT_EQ(s->n_falloff_columns, 9u);
}

TEST(ControlDeck, AnOverrideMayFillTheLastFreeFalloffColumns) {
  auto lines = builtin_lines();
  lines[23] = "RATE/2  62   2.0E-30       3.0     NO2+OH=HNO3";
  lines.insert(lines.begin() + 24, {"RATE/   62   2.5E-11       0.0", "RATE/   62    -.5108        0."});
  // Two of the 50 columns are free: the override's two pairs take them.
  ControlDeck d(join(lines), [](ModelState& s) { s.n_falloff_columns = 48; });
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
  EXPECT_EQ(d.state->falloff_index[idx(Rx::no2_oh_m)], 48);
  EXPECT_EQ(d.state->falloff_table(0, 49), -0.5108);
  EXPECT_EQ(d.state->n_falloff_columns, 50u);
}

TEST(ControlDeck, ValuesBeyondTheTablesAreRefused) {
  struct Case {
    std::size_t line;
    const char* text;
    const char* message;
  };
  // The limits: override counts 0 to 264, reaction numbers up to 264, NBOX size up to 25 for
  // either sign, and NFVAL 0 to 20. NDVAL starts at 0, with NDVAL + NFVAL at most 59, so 41 + 19 =
  // 60 fails. The RADICALS count may be up to 40.
  const Case cases[] = {
      {kXrfLine, "XRF/RLX/LB    9    3    1   -1", "fort01.x: RATE/ override count -1 is outside 0 to 264"},
      {kXrfLine, "XRF/RLX/LB    9    3    1  265", "fort01.x: RATE/ override count 265 is outside 0 to 264"},
      {23, "RATE/  265    1.0", "fort01.x: RATE/ override of reaction 265 is above reaction 264"},
      {23, "RATE/9 176       1.0",
       "fort01.x: RATE/ override of reaction 176 needs 9 falloff columns but 5 of 50 are free"},
      {kNdayLine, "NDAY/NBOX-    1   26   40   19", "fort01.x: NBOX 26 is above 25"},
      {kNdayLine, "NDAY/NBOX-    1  -26   40   19", "fort01.x: NBOX 26 is above 25"},
      {kNdayLine, "NDAY/NBOX-    1   25   40   21", "fort01.x: NFVAL 21 is outside 0 to 20"},
      {kNdayLine, "NDAY/NBOX-    1   25   40   -1", "fort01.x: NFVAL -1 is outside 0 to 20"},
      {kNdayLine, "NDAY/NBOX-    1   25   -1   19", "fort01.x: NDVAL -1 is negative"},
      {kNdayLine, "NDAY/NBOX-    1   25   41   19", "fort01.x: NDVAL + NFVAL = 60 is above 59"},
      {kRadicalsLine, "RADICALS41", "fort01.x: RADICALS list of 41 lines is longer than 40"},
  };
  for (const Case& c : cases) {
    // 45 columns in use leaves 5 of 50 free, as the falloff case's message states.
    ControlDeck d(join(with_line(c.line, c.text)), [](ModelState& s) { s.n_falloff_columns = 45; });
    ASSERT_FALSE(d.status.has_value()) << c.text;
    EXPECT_EQ(d.status.error().message, c.message);
  }
}

// The first day point lies DAY INTVAL value 1 times the half daylight after
// noon, 12 h at most (where the sun never sets), and must fall within the
// first half of the day. Which first values and day lengths run and which are
// refused: a first value of 1 or more is refused only where the day is too
// short for it, naming the value (below 1, the day length is named); with a
// day of two days even 1.99 runs. Each pair that reads runs a box.
TEST(ControlDeck, TheFirstDayPointMustFallWithinTheFirstHalfOfTheDay) {
  // The built-in deck's DAY INTVAL values, for the case that must run unchanged.
  constexpr std::string_view kBuiltinDayList = " 0.15 0.30 0.45 0.60 0.70 0.80 0.88 0.92 0.96 0.98 1.00 1.02 1.05";
  struct Case {
    std::string_view day_list;    // the DAY INTVAL values
    std::string_view day_length;  // the LAT/DEC/FL day length, s (at most 9 bytes)
    std::string_view refusal;     // the message's beginning; empty: the deck runs
  };
  // Each boundary is straddled. 1.50 is refused on a 129600 s day and runs on 129601 s; 0.50
  // likewise on 43200 s and 43201 s; 1.99 runs on 172800 s where 2.00 does not.
  constexpr Case cases[] = {
      {kBuiltinDayList, "86400.", ""},
      {" 0.99", "86400.", ""},
      {" 1.00", "86400.", "fort01.x: DAY INTVAL: value 1 is 1, not below 1: "},
      {" 1.00", "172800.", ""},
      {" 1.50", "172800.", ""},
      {" 1.99", "172800.", ""},
      {" 2.00", "172800.", "fort01.x: DAY INTVAL: value 1 is 2, not below 1: "},
      {" 1.50", "129600.", "fort01.x: DAY INTVAL: value 1 is 1.5, not below 1: "},
      {" 1.50", "129601.", ""},
      {" 0.50", "43200.",
       "fort01.x: LAT/DEC/FL: the day length is 43200, shorter than twice the 21601 s after noon where DAY INTVAL "
       "value 1 (0.5) puts the first day point"},
      {" 0.50", "43201.", ""},
  };
  constexpr std::size_t kDayIntvalLine = 5;
  for (const Case& c : cases) {
    const std::string what = fmt("DAY INTVAL{} with a day of {} s", c.day_list.substr(0, 5), c.day_length);
    auto lines = builtin_lines();
    // The built-in LAT/DEC/FL line holds the day length as "   86400.", a 9-byte field.
    const std::size_t day = lines[kLatLine - 1].find("   86400.");
    ASSERT_NE(day, std::string::npos);
    // The new length is right-aligned in the same 9 bytes, so the other fields keep their columns.
    lines[kLatLine - 1].replace(day, 9, std::string(9 - c.day_length.size(), ' ') + std::string(c.day_length));
    lines[kDayIntvalLine - 1] = "DAY INTVAL" + std::string(c.day_list);
    quarvo::testing::DeckDir dir;
    // Every built-in deck is written so the run finds the rest of its decks; fort01.x is then
    // overwritten with the edit.
    for (const auto& d : builtin_decks()) dir.write(std::string(d.name), std::string(d.bytes));
    dir.write("fort01.x", join(lines));
    DiurnConfig cfg;
    cfg.julian_day = 172;
    cfg.boxes = {DiurnBoxSpec{.altitude_level = 20}};
    // A one-box diurnal run at altitude level 20 on day 172; the day-point check happens within
    // this run.
    const auto run = QuarvoModel::from_data_dir(dir.path).run_diurn(cfg);
    // What the run gave: its refusal, its first warning, or nothing.
    std::string got;
    if (!run) got = run.error().message;
    else if (!run->diagnostics.rafday_warnings.empty()) got = "warned: " + run->diagnostics.rafday_warnings[0];
    if (c.refusal.empty()) EXPECT_EQ(got, "") << what;
    else EXPECT_TRUE(got.starts_with(c.refusal)) << what << ": " << (got.empty() ? "it runs" : got);
  }
}

TEST(ControlDeck, PathRecords) {
  auto lines = builtin_lines();
  {
    // 90 lines end with the last species line, leaving no path records.
    lines.resize(90);  // ends right after the RADICALS list
    ControlDeck d(join(lines));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->path_records.size(), 0u);
  }
  {
    // A line that is not UTF-8 text is kept as it is, and so are those after
    // it: path mode refuses it when it reaches it.
    lines.push_back("first");
    lines.push_back("");
    lines.push_back("\xb5 second");
    lines.push_back("third");
    // The CR LF ends are stripped as for any record, and the empty line is kept as a record too.
    ControlDeck d(join(lines, "\r\n"));
    ASSERT_TRUE(d.status.has_value());
    ASSERT_EQ(d.state->path_records.size(), 4u);
    EXPECT_EQ(d.state->path_records[0], "third");
    EXPECT_EQ(d.state->path_records[1], "\xb5 second");
    EXPECT_EQ(d.state->path_records[2], "");
    EXPECT_EQ(d.state->path_records[3], "first");
    // path_record_line is the deck line where the records start, 91 here.
    EXPECT_EQ(d.state->path_record_line, 91u);
    EXPECT_EQ(d.state->path_records_error, "");
  }
  {
    // A line too long to read ends the records; path mode names it.
    lines.push_back(std::string(LineReader::max_line_bytes, 'x'));
    lines.push_back("not read");
    ControlDeck d(join(lines));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_EQ(d.state->path_records.size(), 4u);
    EXPECT_EQ(d.state->path_records_error, "fort01.x: line 95 is longer than 1048576 bytes");
  }
}

// ------------------------------------------------------------ species lists

namespace {

// One RADICALS species line: a name padded to 8, a two-digit species number, then a four-digit
// code.
struct Radical {
  const char* name;
  int number;
  const char* code;
};

// The built-in deck with its RADICALS list replaced.
std::vector<std::string> with_radicals(const std::vector<Radical>& list, int declared = -1) {
  auto lines = builtin_lines();
  std::vector<std::string> out(lines.begin(), lines.begin() + (kRadicalsLine - 1));
  char header[64];
  // The count goes in columns 9-10. declared lets a test write a count that differs from the lines
  // given.
  std::snprintf(header, sizeof header, "RADICALS%2d ISED", declared < 0 ? static_cast<int>(list.size()) : declared);
  out.emplace_back(header);
  for (const auto& r : list) {
    char line[64];
    std::snprintf(line, sizeof line, "%-8s%02d %s", r.name, r.number, r.code);
    out.emplace_back(line);
  }
  return out;
}

// Species 1 to n in order, all with the same code.
std::vector<Radical> numbered(int n, const char* code = "1000") {
  std::vector<Radical> list;
  for (int k = 1; k <= n; ++k) list.push_back({"X", k, code});
  return list;
}

}  // namespace

TEST(SpeciesLists, ChecksumNamesTheMissingMinusTheRepeated) {
  auto list = numbered(40);
  // With species 7 missing and 3 repeated, jxsum is 7 − 3 = 4: the checksum is the missing number
  // minus the repeated one.
  list[6].number = 3;  // 7 missing, 3 twice
  ControlDeck d(join(with_radicals(list)));
  ASSERT_FALSE(d.status.has_value());
  EXPECT_EQ(d.status.error().message,
            "fort01.x: RADICALS (line 50): its 40 lines must name species 1 to 40 once each, but line 57 ('X       03 "
            "1000') names species 3 (no3) again, after line 53; the lines read as the list fail the species checksum: "
            "CHECKSUM ERROR ON SPECIES (jxsum=4)");
  // A refused list leaves no path records.
  EXPECT_TRUE(d.state->path_records.empty());
}

TEST(SpeciesLists, OutOfRangeNumberUsesUpItsSlot) {
  for (int bad : {0, 41}) {
    auto list = numbered(40);
    // jxsum = 2 − bad, so 2 for 0 and −39 for 41. Slot 2 is handed to nobody: species 2 has slot 0
    // and slot 2 has no name.
    list[1].number = bad;  // species 2 unnamed; slot 2 handed to nobody
    ControlDeck d(join(with_radicals(list)));
    ASSERT_FALSE(d.status.has_value());
    const std::string beyond = bad == 0 ? "" : ", and line 52 ('X       41 1000') names species 41, beyond 40";
    EXPECT_EQ(d.status.error().message,
              "fort01.x: RADICALS (line 50): its 40 lines must name species 1 to 40 once each, but no line names "
              "species 2 (no2)" +
                  beyond + "; the lines read as the list fail the species checksum: CHECKSUM ERROR ON SPECIES (jxsum=" +
                  std::to_string(2 - bad) + ")");
    EXPECT_EQ(d.state->species_slot[0], 1u);
    EXPECT_EQ(d.state->species_slot[1], 0u);
    EXPECT_EQ(d.state->species_slot[2], 3u);
    EXPECT_EQ(d.state->slot_names[1], "");
  }
}

TEST(SpeciesLists, ThirtySpeciesTurnIodineOff) {
  auto list = numbered(30);
  // Code 0000 makes species 5 explicit: it takes the top slot, 30, and species 6 moves down into
  // slot 5.
  list[4].code = "0000";  // HNO3 explicit
  ControlDeck d(join(with_radicals(list)));
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
  EXPECT_EQ(d.state->nrad, 30u);
  EXPECT_EQ(d.state->nsp, 29u);
  EXPECT_EQ(d.state->species_slot[4], 30u);
  EXPECT_EQ(d.state->species_slot[5], 5u);
  // With 30 species the iodine species, 31 to 40, are absent.
  EXPECT_FALSE(d.state->iodine);
  EXPECT_TRUE(d.state->bromine);
}

TEST(SpeciesLists, BromineSwitch) {
  {
    auto list = numbered(40);
    // Indices 11, 12, 13, 22 and 23 are species 12, 13, 14, 23 and 24, which hold the first five
    // Newton slots in the built-in deck. Making them explicit turns bromine off and drops n_rates
    // to the base block.
    for (int k : {11, 12, 13, 22, 23}) list[static_cast<std::size_t>(k)].code = "0000";
    ControlDeck d(join(with_radicals(list)), [](ModelState& s) {
      s.n_rates = kReactions;
      s.n_rates_total = kBaseBlockReactions;
    });
    ASSERT_TRUE(d.status.has_value());
    EXPECT_FALSE(d.state->bromine);
    // 40 species less the five explicit ones leaves 35.
    EXPECT_EQ(d.state->nsp, 35u);
    EXPECT_EQ(d.state->n_rates, kBaseBlockReactions);
  }
  {
    // Fewer than 12 species: the bromine slots stay 0, which counts as solved for.
    ControlDeck d(join(with_radicals(numbered(11))));
    ASSERT_TRUE(d.status.has_value());
    EXPECT_TRUE(d.state->bromine);
    EXPECT_FALSE(d.state->iodine);
  }
}

TEST(SpeciesLists, SlowSpecies) {
  {
    auto list = numbered(40);
    // Eleven 1100 lines plus species 21 at 0100 make 12 slow species, which is refused; the next
    // block, with ten 1100 lines, passes with 11.
    for (std::size_t k = 0; k < 11; ++k) list[k].code = "1100";
    list[20].code = "0100";  // slow without the implicit digit: never explicit
    list[39].code = "0000";
    ControlDeck d(join(with_radicals(list)));
    ASSERT_FALSE(d.status.has_value());
    EXPECT_EQ(d.status.error().message, "NNR > NSLOWM");
  }
  {
    auto list = numbered(40);
    for (std::size_t k = 0; k < 10; ++k) list[k].code = "1100";
    list[20].code = "0100";
    list[39].code = "0000";
    ControlDeck d(join(with_radicals(list)));
    ASSERT_TRUE(d.status.has_value()) << d.status.error().message;
    EXPECT_EQ(d.state->NNR, 11u);
    // The 0100 species is slow yet keeps its own slot, 21, while species 40 at 0000 takes slot 40.
    EXPECT_EQ(d.state->slow_species[10], 21u);
    EXPECT_EQ(d.state->species_slot[20], 21u);
    EXPECT_EQ(d.state->species_slot[39], 40u);
    EXPECT_EQ(d.state->nsp, 39u);
  }
}

// A count that does not match the lines its list holds shifts what follows:
// with RADICALS366 typed for RADICALS40 the 36 lines counted pass the checksum
// and the other four became path records, leaving i2 to i2o4 without a Newton
// slot. Such a deck is refused naming the lines; the deck's own shapes are not.
TEST(SpeciesLists, CountsThatDoNotMatchTheLinesListedAreRefused) {
  const auto base = builtin_lines();
  auto edit = [&](std::size_t line, const std::string& text) {
    auto lines = base;
    lines[line - 1] = text;
    return lines;
  };
  auto without = [&](std::size_t line) {
    auto lines = base;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line - 1));
    return lines;
  };
  // The built-in deck with the species line that starts with `text` removed
  // and the header's count lowered to match.
  auto one_species_less = [&](const std::string& text) {
    auto lines = base;
    // substr(10) keeps the header past the count in columns 9-10.
    lines[kRadicalsLine - 1] = "RADICALS39" + lines[kRadicalsLine - 1].substr(10);
    std::erase_if(lines, [&](const std::string& l) { return l.starts_with(text); });
    return lines;
  };
  auto thirty_then_records = [&] {
    auto lines = with_radicals(numbered(30));
    // The built-in deck's last two lines follow a 30-species list as path records.
    lines.insert(lines.end(), base.end() - 2, base.end());
    return lines;
  };
  const std::string radicals = base[kRadicalsLine - 1];
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string error;  // empty: the deck reads
  };
  // The jxsum values follow missing minus repeated: CLO (19) gone with 40 beyond 39 gives 19 − 40
  // = −21, I2O3 (39) gone gives −1, and 17 read as 16 gives 1. RADICALS366 is read as 36 from
  // columns 9-10. Digits after the count, as in "1000 MIXING RATIOS", are not taken as a count.
  const Case cases[] = {
      {"RADICALS366", edit(kRadicalsLine, "RADICALS366" + radicals.substr(10)),
       "fort01.x: RADICALS (line 50): the header counts 36 species lines in columns 9-10, but the list goes on: line "
       "87 ('I2      37 1000') names species 37 (i2) too, and the list holds 40 lines; the lines past the count would "
       "be read as path records"},
      {"a count one short", edit(kRadicalsLine, "RADICALS39" + radicals.substr(10)),
       "fort01.x: RADICALS (line 50): the header counts 39 species lines in columns 9-10, but the list goes on: line "
       "90 ('I2O4    40 1000') names species 40 (i2o4) too, and the list holds 40 lines; the lines past the count "
       "would be read as path records"},
      // Counts far too small fail the checksum too: the cause is named first.
      {"RADICALS20", edit(kRadicalsLine, "RADICALS20" + radicals.substr(10)),
       "fort01.x: RADICALS (line 50): the header counts 20 species lines in columns 9-10, but the list goes on: line "
       "71 ('CL      17 1000') names species 17 (cl) too, and the list holds 40 lines; the lines past the count would "
       "be read as path records; the lines read as the list fail the species checksum: CHECKSUM ERROR ON SPECIES "
       "(jxsum=-51)"},
      {"RADICALS 1", edit(kRadicalsLine, "RADICALS 1" + radicals.substr(10)),
       "fort01.x: RADICALS (line 50): the header counts 1 species line in columns 9-10, but the list goes on: line 52 "
       "('BR      13 1000') names species 13 (br) too, and the list holds 40 lines; the lines past the count would be "
       "read as path records; the lines read as the list fail the species checksum: CHECKSUM ERROR ON SPECIES "
       "(jxsum=-11)"},
      {"a line short, path records after", without(kRadicalsLine + 40),
       "fort01.x: RADICALS (line 50): its header counts 40 lines in columns 9-10, but line 90, line 40 of the list, "
       "names no species in columns 9-10 ('..        ..            0'): the list holds fewer lines than its header "
       "counts, or that line is no species line; the lines read as the list fail the species checksum: CHECKSUM "
       "ERROR ON SPECIES (jxsum=40)"},
      {"a line short at the end of the deck", with_radicals(numbered(39), 40),
       "fort01.x: RADICALS (line 50): its header counts 40 lines in columns 9-10, but the deck ends after line 89, "
       "before line 40 of the list: the list holds fewer lines than its header counts; the lines read as the list "
       "fail the species checksum: CHECKSUM ERROR ON SPECIES (jxsum=40)"},
      // A count that matches the lines, which name other numbers than 1 to N.
      {"a species line gone, the count lowered", one_species_less("CLO "),
       "fort01.x: RADICALS (line 50): its 39 lines must name species 1 to 39 once each, but no line names species 19 "
       "(clo), and line 89 ('I2O4    40 1000') names species 40, beyond 39; the lines read as the list fail the "
       "species checksum: CHECKSUM ERROR ON SPECIES (jxsum=-21)"},
      {"the last number beyond the count", one_species_less("I2O3 "),
       "fort01.x: RADICALS (line 50): its 39 lines must name species 1 to 39 once each, but no line names species 39 "
       "(i2o3), and line 89 ('I2O4    40 1000') names species 40, beyond 39; the lines read as the list fail the "
       "species checksum: CHECKSUM ERROR ON SPECIES (jxsum=-1)"},
      {"a number twice", edit(kRadicalsLine + 21, "CL      16 1000"),
       "fort01.x: RADICALS (line 50): its 40 lines must name species 1 to 40 once each, but line 71 ('CL      16 "
       "1000') names species 16 (hcl) again, after line 70; the lines read as the list fail the species checksum: "
       "CHECKSUM ERROR ON SPECIES (jxsum=1)"},
      {"NFVAL one short", edit(kNdayLine, "NDAY/NBOX-    1   25   40   18   59   40"),
       "fort01.x: L-LIVED (line 30): NFVAL, 18 on the NDAY/NBOX- record (line 11), counts the lines of the list, but "
       "the list goes on: line 49 ('I-y     19    0    0') is its entry 19, where the RADICALS header should stand"},
      {"an L-LIVED line short", without(kRadicalsLine - 1),
       "fort01.x: line 50 ('BRO     12 1000'), read as the RADICALS header, is a species line, and the line before "
       "it, read as L-LIVED entry 19, does not carry that number: the records before the RADICALS list took more "
       "lines than the deck gives them: the L-LIVED list holds fewer lines than NFVAL, 19 on the NDAY/NBOX- record "
       "(line 11), counts, or a count on lines 10 and 11 (of the RATE/ records, NBOX) reads lines of the records "
       "after it"},
      {"a RATE/ count one too many", edit(kXrfLine, "XRF/RLX/LB    9    3    1   +3    0    0"),
       "fort01.x: line 51 ('BRO     12 1000'), read as the RADICALS header, is a species line, and the line before "
       "it, read as L-LIVED entry 19, does not carry that number: the records before the RADICALS list took more "
       "lines than the deck gives them: the L-LIVED list holds fewer lines than NFVAL, 19 on the NDAY/NBOX- record "
       "(line 11), counts, or a count on lines 10 and 11 (of the RATE/ records, NBOX) reads lines of the records "
       "after it"},
      {"thirty species, path records after", thirty_then_records(), ""},
      {"a header comment of digits", edit(kRadicalsLine, "RADICALS40 1000 MIXING RATIOS"), ""},
      {"an L-LIVED header count off", edit(kLlivedLine, "L-LIVED 18 NFLO DIFF"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reads its own deck into its own state.
    ControlDeck d(join(c.lines));
    if (c.error.empty()) {
      EXPECT_TRUE(d.status.has_value()) << d.status.error().message;
    } else {
      ASSERT_FALSE(d.status.has_value());
      EXPECT_EQ(d.status.error().message, c.error);
    }
  }
}

TEST(SpeciesLists, LongLivedWarnings) {
  auto lines = builtin_lines();
  // A header count of 18 against NFVAL 19 only warns, and NFVAL is used. The fourth entry carrying
  // number 5 only warns too.
  lines[kLlivedLine - 1] = "L-LIVED 18 NFLO DIFF";
  lines[kLlivedLine + 3] = "CH4      5    2    3";
  ControlDeck d(join(lines));
  ASSERT_TRUE(d.status.has_value());
  EXPECT_EQ(d.stderr_text,
            "Warning: L-LIVED header count (18) != NFVAL (19); using NFVAL\n"
            "Warning: long-lived species index mismatch at j=4\n");
  // Long-lived entries follow the 40 radicals in deck_labels and ISED, so entry 4 sits at index
  // 43; NFLO is indexed by entry alone.
  EXPECT_EQ(d.state->deck_labels[43], "CH4");
  EXPECT_EQ(d.state->NFLO[3], 2);
  EXPECT_EQ(d.state->ISED[43], 3);
  EXPECT_EQ(d.state->long_lived_labels[3], "CH4");
}
