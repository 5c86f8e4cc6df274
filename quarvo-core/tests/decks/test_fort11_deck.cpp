// The built-in rate-coefficient deck: its layout, its fixed records, and the
// coefficients it gives the key stratospheric reactions.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/decks/decks.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;

namespace {

// Looks the deck up by exact name and returns an empty view when fort11_jpl09.x is absent;
// LayoutCounts asserts it is not empty.
std::string_view rate_deck_bytes() {
  for (const auto& deck : builtin_decks()) {
    if (deck.name == "fort11_jpl09.x") return deck.bytes;
  }
  return {};
}

// value_or(false) ends the loop on a read error as well as at the end; stripping the line ends
// lets column checks see only the text.
std::vector<std::string> deck_lines() {
  auto reader = LineReader::over_bytes(rate_deck_bytes());
  std::vector<std::string> lines;
  std::string raw;
  while (reader.read_line(raw).value_or(false)) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    lines.push_back(raw);
  }
  return lines;
}

// One reaction as the deck lays it out: its record and its continuation lines.
struct Record {
  // The raw record line, kept for column checks.
  std::string line;
  // continuation_count says how many of the following lines belong to this record.
  RateLine rate;
  std::vector<RateLine> continuations;
};

std::vector<Record> deck_records(const std::vector<std::string>& lines) {
  std::vector<Record> records;
  std::size_t i = 2;
  while (i < lines.size()) {
    Record r{lines[i], parse_rate_line(lines[i]), {}};
    ++i;
    for (std::uint64_t c = 0; c < r.rate.continuation_count && i < lines.size(); ++c, ++i) {
      r.continuations.push_back(parse_rate_line(lines[i]));
    }
    records.push_back(std::move(r));
  }
  return records;
}

// The JPL rate expressions, written out from the evaluation (not from the deck).
double arrhenius(double a, double e_over_r, double t) { return a * std::exp(-e_over_r / t); }
// k0 is scaled by the air density and kinf is not; with lx = log10(k0/kinf), the result is k0/(1 +
// k0/kinf) * 0.6^(1/(1 + lx^2)).
double jpl_falloff(double k0_300, double n, double kinf_300, double m, double t, double air) {
  const double k0 = k0_300 * std::pow(t / 300.0, -n) * air;
  const double kinf = kinf_300 * std::pow(t / 300.0, -m);
  const double lx = std::log10(k0 / kinf);
  return k0 / (1.0 + k0 / kinf) * std::pow(0.6, 1.0 / (1.0 + lx * lx));
}

// Eight characters from 1-based column first_col, padded with blanks; a line shorter than
// first_col, such as "RATE/   15", gives eight blanks.
std::string label_half(const std::string& line, std::size_t first_col) {
  std::string half = line.size() >= first_col ? line.substr(first_col - 1, 8) : std::string();
  half.resize(8, ' ');
  return half;
}

}  // namespace

TEST(Fort11Deck, LayoutCountsAndContinuationLines) {
  auto bytes = rate_deck_bytes();
  ASSERT_FALSE(bytes.empty()) << "fort11_jpl09.x is not built in";
  EXPECT_TRUE(is_valid_utf8(bytes));
  // Only newlines and printable ASCII are allowed, so no tab or carriage return can shift a fixed
  // column.
  for (unsigned char c : bytes) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

  auto lines = deck_lines();
  // 2 header lines + 264 records + 24 continuation lines = 290.
  ASSERT_EQ(lines.size(), 290u);
  EXPECT_EQ(lines[1], "RATES-----  200  264");
  // The counts sit in five-character fields after the ten-character tag, "  200" and "  264"; they
  // must equal the base block and total reaction counts.
  auto counts = parse_fixed_i32s(lines[1], 10, 5, 2);
  EXPECT_EQ(counts[0], static_cast<std::int32_t>(kBaseBlockReactions));
  EXPECT_EQ(counts[1], static_cast<std::int32_t>(kReactions));

  auto records = deck_records(lines);
  ASSERT_EQ(records.size(), kReactions);
  const std::set<Rx> one = {Rx::o1d_quenching, Rx::oh_ho2, Rx::oh_co, Rx::bro_bro};
  const std::set<Rx> two = {Rx::ho2_ho2,   Rx::no2_oh_m,  Rx::hno3_oh,   Rx::no_oh_m,   Rx::no2_ho2_m,
                            Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m, Rx::io_no2_m};
  std::size_t total = 0;
  for (std::uint64_t n = 1; n <= records.size(); ++n) {
    const auto& r = records[n - 1];
    // reaction_at maps a 0-based deck position to its reaction, so record n is the n-th reaction.
    const Rx rx = reaction_at(n - 1);
    EXPECT_EQ(r.line.substr(0, 5), "RATE/") << n;
    EXPECT_EQ(r.rate.reaction, n) << r.line;
    // Four reactions with one continuation line and ten with two give the 4 + 20 = 24 lines summed
    // below.
    std::uint64_t want = one.count(rx) ? 1 : two.count(rx) ? 2 : 0;
    EXPECT_EQ(r.rate.continuation_count, want) << r.line;
    total += r.continuations.size();
  }
  EXPECT_EQ(total, 24u);
}

TEST(Fort11Deck, FixedRecordsAsTheModelExpectsThem) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), kReactions);
  struct Fixed {
    Rx n;
    double a, b;
    const char* l1;
    const char* l2;
  };
  // Each entry gives the first two fields and the label halves at 1-based columns 36 and 44.
  const Fixed fixed[] = {
      {Rx::o2_hv, 0.0, 0.0, "jO2+*=O+", "O       "},
      {Rx::o1d_quenching, 1.80e-11, -110.0, "O(1D)+M=", "O+M     "},
      {Rx::o_o2_m, 6.00e-34, 2.4, "O+O2+M=O", "3+M     "},
      {Rx::no2_oh_m, 2.00e-30, 3.0, "NO2+OH=H", "NO3     "},
      {Rx::n2o5_h2o_aerosol, 0.100, 0.0, ">a:N2O5=", "2*HNO3--"},
      {Rx::hobr_hbr_aerosol, 0.0, 0.0, ">a:HOBR+", "HBR     "},
      {Rx::brono2_hv_bro, 0.15, 0.0, "jBRNO3+*", "=BRO+NO2"},
      {Rx::io_bro_oio, 1.20e-11, -510.0, "IO+BRO=B", "R+OIO   "},
  };
  for (const auto& f : fixed) {
    const auto& r = records[idx(f.n)];
    EXPECT_EQ(r.rate.first, f.a) << r.line;
    EXPECT_EQ(r.rate.second, f.b) << r.line;
    EXPECT_EQ(label_half(r.line, 36), f.l1) << r.line;
    EXPECT_EQ(label_half(r.line, 44), f.l2) << r.line;
  }
  // O2 photolysis leaves its second field blank; H2O photolysis is its number only.
  EXPECT_EQ(records[idx(Rx::o2_hv)].line.substr(10, 20), "        0.          ");
  EXPECT_EQ(records[idx(Rx::h2o_hv)].line, "RATE/   15");

  const auto& quenching = records[idx(Rx::o1d_quenching)];
  ASSERT_EQ(quenching.continuations.size(), 1u);
  // The single continuation line of O(1D) quenching holds a second A and E/R pair.
  EXPECT_EQ(quenching.continuations[0].first, 3.30e-11);
  EXPECT_EQ(quenching.continuations[0].second, -55.0);
  const auto& no2_oh = records[idx(Rx::no2_oh_m)];
  ASSERT_EQ(no2_oh.continuations.size(), 2u);
  // First continuation: the high-pressure coefficient 2.5e-11 and its exponent 0, the values the
  // check at the end of KeyReactions uses.
  EXPECT_EQ(no2_oh.continuations[0].first, 2.50e-11);
  EXPECT_EQ(no2_oh.continuations[0].second, 0.0);
  EXPECT_EQ(no2_oh.continuations[1].first, -0.5108);
  EXPECT_EQ(no2_oh.continuations[1].second, 0.0);
}

TEST(Fort11Deck, ParameterisedRecordsReadAsTheirForms) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), kReactions);
  auto record = [&](Rx r) -> const Record& { return records[idx(r)]; };
  // Every falloff reaction's second continuation line holds ln Fc = ln 0.6.
  for (Rx r : {Rx::no2_oh_m, Rx::no_oh_m, Rx::no2_ho2_m, Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m,
               Rx::io_no2_m}) {
    // Fatal, so continuations[1] is never read when fewer than two lines were taken.
    ASSERT_EQ(record(r).continuations.size(), 2u) << number(r);
    EXPECT_EQ(record(r).continuations[1].first, -0.5108) << number(r);
  }
  // Rain-out time constants (days) divide the rain-out factor: they must be positive.
  for (Rx r :
       {Rx::h2o2_rainout, Rx::ch3o2h_rainout, Rx::h2co_rainout, Rx::hno3_rainout, Rx::hno2_rainout, Rx::hno4_rainout})
    EXPECT_GT(record(r).rate.first, 0.0) << number(r);
  // Photolysis channel fractions sum to one; sources and reaction probabilities are not negative.
  EXPECT_DOUBLE_EQ(record(Rx::clono2_hv_clo).rate.first + record(Rx::clono2_hv_cl).rate.first, 1.0);
  // EXPECT_DOUBLE_EQ allows a few units of rounding in each sum of two fractions.
  EXPECT_DOUBLE_EQ(record(Rx::brono2_hv_bro).rate.first + record(Rx::brono2_hv_br).rate.first, 1.0);
  for (Rx r : {Rx::h2o2_source, Rx::h2co_source, Rx::ch3o2h_source, Rx::o3_source, Rx::no_source, Rx::no2_source,
               Rx::ho2_aerosol, Rx::h2o2_aerosol, Rx::ch3o2h_aerosol, Rx::no2_aerosol}) {
    EXPECT_GE(record(r).rate.first, 0.0) << number(r);
  }
  // Every record but the H2O photolysis entry names its reaction and its source.
  for (std::size_t i = 0; i < kReactions; ++i) {
    // The H2O photolysis record holds only its number and would fail both checks.
    if (i == idx(Rx::h2o_hv)) continue;
    const auto& line = records[i].line;
    EXPECT_NE(label_half(line, 36), "        ") << line;
    // The label halves fill columns 36 to 51, so a line longer than 52 characters carries text
    // past them.
    EXPECT_GT(line.size(), 52u) << line;
  }
}

TEST(Fort11Deck, ReaderTakesEveryRecordWithoutWarnings) {
  auto s = ModelState::create();
  ::testing::internal::CaptureStderr();
  // Stderr is captured during the read, so any warning the reader prints makes the next check
  // fail.
  auto status = FortranReader::embedded().read_rate_constants(*s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(s->n_rates_total, kBaseBlockReactions);
  EXPECT_EQ(s->n_rates, kReactions);

  // Continuation lines fill the falloff table in deck order.
  const std::pair<Rx, std::int32_t> first_columns[] = {
      {Rx::o1d_quenching, 0}, {Rx::oh_ho2, 1},   {Rx::ho2_ho2, 2},    {Rx::oh_co, 4},      {Rx::no2_oh_m, 5},
      {Rx::hno3_oh, 7},       {Rx::no_oh_m, 9},  {Rx::no2_ho2_m, 11}, {Rx::no2_no3_m, 13}, {Rx::clo_clo_m, 15},
      {Rx::clo_no2_m, 17},    {Rx::bro_bro, 19}, {Rx::bro_no2_m, 20}, {Rx::io_no2_m, 22}};
  // Each continuation line takes the next column: HO2 + HO2 uses columns 2 and 3, OH + CO starts
  // at 4, and IO + NO2 + M ends at 23.
  for (const auto& [r, column] : first_columns) EXPECT_EQ(s->falloff_index[idx(r)], column) << number(r);
  // Only those reactions point past column 0 (O(1D) quenching points at it).
  std::size_t pointing = 0;
  for (std::size_t i = 0; i < kReactions; ++i) pointing += s->falloff_index[i] != 0;
  // O(1D) quenching's column 0 equals the value of reactions without continuations, so only 14 - 1
  // = 13 indices are non-zero.
  EXPECT_EQ(pointing, std::size(first_columns) - 1);
  // Row 0 holds a line's first field and row 1 its second; column 6 is NO2 + OH + M's second line
  // and column 23 IO + NO2 + M's.
  EXPECT_EQ(s->falloff_table(0, 0), 3.30e-11);
  EXPECT_EQ(s->falloff_table(1, 0), -55.0);
  EXPECT_EQ(s->falloff_table(0, 5), 2.50e-11);
  EXPECT_EQ(s->falloff_table(0, 6), -0.5108);
  EXPECT_EQ(s->falloff_table(0, 23), -0.5108);

  EXPECT_EQ(s->rate_ae(0, idx(Rx::o_o2_m)), 6.00e-34);
  EXPECT_EQ(s->rate_ae(1, idx(Rx::o_o2_m)), 2.4);
  EXPECT_EQ(s->rate_ae(0, idx(Rx::n2o5_h2o_aerosol)), 0.100);
  EXPECT_EQ(s->rate_ae(0, idx(Rx::brono2_hv_bro)), 0.15);
  EXPECT_EQ(s->rate_ae(1, idx(Rx::io_bro_oio)), -510.0);
  EXPECT_EQ(s->reaction_labels[idx(Rx::o2_hv)], std::make_pair(std::string("jO2+*=O+"), std::string("O       ")));
  // A record without a label gives two halves of eight blanks.
  EXPECT_EQ(s->reaction_labels[idx(Rx::h2o_hv)], std::make_pair(std::string(8, ' '), std::string(8, ' ')));
  EXPECT_EQ(s->reaction_labels[idx(Rx::o1d_density)].second, std::string(8, ' '));  // shown as "1D)" by the reports
  EXPECT_EQ(s->reaction_labels[idx(Rx::io_bro_oio)], std::make_pair(std::string("IO+BRO=B"), std::string("R+OIO   ")));
}

// The deck's coefficients through the model's rate forms give, at 220 K and
// 10 mb, the coefficients of the JPL 10-6 evaluation for the reactions that
// carry the stratosphere's ozone budget.
TEST(Fort11Deck, KeyReactionsAt220K10mbMatchTheEvaluation) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_rate_constants(*s).has_value());
  const double T = 220.0, p = 10.0;
  // mb times 100 gives Pa; dividing by kT gives molecules per m3, and 1e-6 converts to cm3. At 10
  // mb and 220 K this is about 3.29e17.
  const double M = p * 100.0 / (1.380649e-23 * T) * 1e-6;
  const double h2o = 0.01;  // far above stratospheric values, so that the water term of HO2 + HO2 weighs 10%
  // temp_k, press_mb and air_cm3 below are set at index 3, the value given to alt.
  s->alt = 3;
  s->box = 2;
  s->temp_k[3] = T;
  s->press_mb[3] = p;
  s->air_cm3[3] = M;
  s->fff[12][2] = h2o;  // family 13, h2o
  s->n2_frac = 0.7808;
  s->o2_frac = 0.2095;
  s->heterogeneous_chemistry = false;
  s->iodine = false;
  // setupr computes rate_coeff from the coefficients read and the conditions set above.
  setupr(*s);

  // NO2 + NO3 + M and N2O5 decay share this value; the decay divides it by the equilibrium
  // constant.
  const double k_no2_no3 = jpl_falloff(2.0e-30, 4.4, 1.4e-12, 0.7, T, M);
  struct Case {
    Rx n;
    double expected;
    const char* what;
  };
  // For HO2 + HO2 the water factor is 1.4e-21 * 0.01 * 3.29e17 * exp(2200/220) = 4.6e-6 * 22026,
  // about 0.10.
  const Case cases[] = {
      {Rx::o_o2_m, 6.0e-34 * std::pow(T / 300.0, -2.4) * M, "O + O2 + M"},
      {Rx::o1d_n2o_no, arrhenius(7.25e-11, -20.0, T), "O(1D) + N2O -> 2 NO"},
      {Rx::o1d_n2o_n2, arrhenius(4.63e-11, -20.0, T), "O(1D) + N2O -> N2 + O2"},
      {Rx::clo_no, arrhenius(6.4e-12, -290.0, T), "ClO + NO"},
      {Rx::clo_clo_m, jpl_falloff(1.6e-32, 4.5, 3.0e-12, 2.0, T, M), "ClO + ClO + M"},
      {Rx::ho2_ho2,
       (arrhenius(3.0e-13, -460.0, T) + arrhenius(2.1e-33, -920.0, T) * M) *
           (1.0 + 1.4e-21 * h2o * M * std::exp(2200.0 / T)),
       "HO2 + HO2 (+M, +H2O)"},
      {Rx::oh_ch4, arrhenius(2.45e-12, 1775.0, T), "OH + CH4"},
      {Rx::cl_ch4, arrhenius(7.3e-12, 1280.0, T), "Cl + CH4"},
      {Rx::bro_clo_brcl, arrhenius(4.1e-13, -290.0, T), "BrO + ClO -> BrCl"},
      {Rx::bro_clo_oclo, arrhenius(9.5e-13, -550.0, T), "BrO + ClO -> Br + OClO"},
      {Rx::bro_clo_cl, arrhenius(2.3e-12, -260.0, T), "BrO + ClO -> Br + Cl"},
      {Rx::clo_no2_m, jpl_falloff(1.8e-31, 3.4, 1.5e-11, 1.9, T, M), "ClO + NO2 + M"},
      {Rx::hno3_oh,
       [&] {
         // The pressure-dependent term levels off toward the third Arrhenius term: k = k0 + k3M /
         // (1 + k3M / k2).
         const double k3m = arrhenius(6.5e-34, -1335.0, T) * M;
         return arrhenius(2.4e-14, -460.0, T) + k3m / (1.0 + k3m / arrhenius(2.7e-17, -2199.0, T));
       }(),
       "OH + HNO3"},
      {Rx::no2_no3_m, k_no2_no3, "NO2 + NO3 + M"},
      {Rx::n2o5_decay, k_no2_no3 / arrhenius(2.7e-27, -11000.0, T), "N2O5 + M"},
      {Rx::no2_ho2_m, jpl_falloff(2.0e-31, 3.4, 2.9e-12, 1.1, T, M), "HO2 + NO2 + M"},
      {Rx::hno4_decay, jpl_falloff(2.0e-31, 3.4, 2.9e-12, 1.1, T, M) / arrhenius(2.1e-27, -10900.0, T), "HO2NO2 + M"},
  };
  for (const auto& c : cases) {
    // A ratio within 1% of one passes.
    EXPECT_NEAR(s->rate_coeff[idx(c.n)] / c.expected, 1.0, 0.01) << number(c.n) << ": " << c.what;
  }

  // NO2 + OH + M keeps the coefficients its record is fixed to (2.0e-30, 3.0,
  // 2.5e-11, 0); JPL 10-6 (1.8e-30, 3.0, 2.8e-11, 0) is 7% below them here.
  const double no2_oh = s->rate_coeff[idx(Rx::no2_oh_m)];
  // The result must be within 1% of the record's own coefficients but only within 10% of the
  // alternative ones.
  EXPECT_NEAR(no2_oh / jpl_falloff(2.0e-30, 3.0, 2.5e-11, 0.0, T, M), 1.0, 0.01);
  EXPECT_NEAR(no2_oh / jpl_falloff(1.8e-30, 3.0, 2.8e-11, 0.0, T, M), 1.0, 0.10);
}

// NO + OClO follows the JPL 10-6 expression; at the cold 205 K of the lower
// stratosphere the IUPAC expression differs 4.5 times from it.
TEST(Fort11Deck, NoPlusOclo205KFollowsTheEvaluation) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_rate_constants(*s).has_value());
  const double T = 205.0, p = 50.0;
  s->alt = 3;
  s->box = 2;
  s->temp_k[3] = T;
  s->press_mb[3] = p;
  // 5000 / (1.380649e-23 * 205) * 1e-6 is about 1.77e18 cm-3.
  s->air_cm3[3] = p * 100.0 / (1.380649e-23 * T) * 1e-6;
  s->n2_frac = 0.7808;
  s->o2_frac = 0.2095;
  s->heterogeneous_chemistry = false;
  s->iodine = false;
  setupr(*s);
  // With E/R = +600 the coefficient falls in the cold: exp(-600/205) is about 0.054, so the
  // expected value is about 1.3e-13.
  EXPECT_NEAR(s->rate_coeff[idx(Rx::no_oclo)] / arrhenius(2.5e-12, 600.0, T), 1.0, 0.01);
}
