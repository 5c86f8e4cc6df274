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
#include "quarvo/state.hpp"

using namespace quarvo;

namespace {

std::string_view rate_deck_bytes() {
  for (const auto& deck : builtin_decks()) {
    if (deck.name == "fort11_jpl09.x") return deck.bytes;
  }
  return {};
}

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
  std::string line;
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
double jpl_falloff(double k0_300, double n, double kinf_300, double m, double t, double air) {
  const double k0 = k0_300 * std::pow(t / 300.0, -n) * air;
  const double kinf = kinf_300 * std::pow(t / 300.0, -m);
  const double lx = std::log10(k0 / kinf);
  return k0 / (1.0 + k0 / kinf) * std::pow(0.6, 1.0 / (1.0 + lx * lx));
}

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
  for (unsigned char c : bytes) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

  auto lines = deck_lines();
  ASSERT_EQ(lines.size(), 290u);
  EXPECT_EQ(lines[1], "RATES-----  200  264");
  auto counts = parse_fixed_i32s(lines[1], 10, 5, 2);
  EXPECT_EQ(counts[0], 200);
  EXPECT_EQ(counts[1], 264);

  auto records = deck_records(lines);
  ASSERT_EQ(records.size(), 264u);
  const std::set<std::uint64_t> one = {4, 40, 48, 209};
  const std::set<std::uint64_t> two = {44, 62, 64, 67, 72, 82, 118, 122, 214, 226};
  std::size_t total = 0;
  for (std::uint64_t n = 1; n <= records.size(); ++n) {
    const auto& r = records[n - 1];
    EXPECT_EQ(r.line.substr(0, 5), "RATE/") << n;
    EXPECT_EQ(r.rate.reaction, n) << r.line;
    std::uint64_t want = one.count(n) ? 1 : two.count(n) ? 2 : 0;
    EXPECT_EQ(r.rate.continuation_count, want) << r.line;
    total += r.continuations.size();
  }
  EXPECT_EQ(total, 24u);
}

TEST(Fort11Deck, FixedRecordsAsTheModelExpectsThem) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), 264u);
  struct Fixed {
    std::uint64_t n;
    double a, b;
    const char* l1;
    const char* l2;
  };
  const Fixed fixed[] = {
      {1, 0.0, 0.0, "jO2+*=O+", "O       "},       {4, 1.80e-11, -110.0, "O(1D)+M=", "O+M     "},
      {11, 6.00e-34, 2.4, "O+O2+M=O", "3+M     "}, {62, 2.00e-30, 3.0, "NO2+OH=H", "NO3     "},
      {170, 0.100, 0.0, ">a:N2O5=", "2*HNO3--"},   {176, 0.0, 0.0, ">a:HOBR+", "HBR     "},
      {215, 0.15, 0.0, "jBRNO3+*", "=BRO+NO2"},    {264, 1.20e-11, -510.0, "IO+BRO=B", "R+OIO   "},
  };
  for (const auto& f : fixed) {
    const auto& r = records[f.n - 1];
    EXPECT_EQ(r.rate.first, f.a) << r.line;
    EXPECT_EQ(r.rate.second, f.b) << r.line;
    EXPECT_EQ(label_half(r.line, 36), f.l1) << r.line;
    EXPECT_EQ(label_half(r.line, 44), f.l2) << r.line;
  }
  // Reaction 1 leaves its second field blank; reaction 15 is its number only.
  EXPECT_EQ(records[0].line.substr(10, 20), "        0.          ");
  EXPECT_EQ(records[14].line, "RATE/   15");

  ASSERT_EQ(records[3].continuations.size(), 1u);
  EXPECT_EQ(records[3].continuations[0].first, 3.30e-11);
  EXPECT_EQ(records[3].continuations[0].second, -55.0);
  ASSERT_EQ(records[61].continuations.size(), 2u);
  EXPECT_EQ(records[61].continuations[0].first, 2.50e-11);
  EXPECT_EQ(records[61].continuations[0].second, 0.0);
  EXPECT_EQ(records[61].continuations[1].first, -0.5108);
  EXPECT_EQ(records[61].continuations[1].second, 0.0);
}

TEST(Fort11Deck, ParameterisedRecordsReadAsTheirForms) {
  auto records = deck_records(deck_lines());
  ASSERT_EQ(records.size(), 264u);
  // Every falloff reaction's second continuation line holds ln Fc = ln 0.6.
  for (std::uint64_t n : {62, 67, 72, 82, 118, 122, 214, 226}) {
    ASSERT_EQ(records[n - 1].continuations.size(), 2u) << n;
    EXPECT_EQ(records[n - 1].continuations[1].first, -0.5108) << n;
  }
  // Rain-out time constants (days) divide the rain-out factor: they must be positive.
  for (std::uint64_t n : {45, 56, 61, 65, 71, 75}) EXPECT_GT(records[n - 1].rate.first, 0.0) << n;
  // Photolysis channel fractions sum to one; sources and reaction probabilities are not negative.
  EXPECT_DOUBLE_EQ(records[123].rate.first + records[124].rate.first, 1.0);
  EXPECT_DOUBLE_EQ(records[214].rate.first + records[215].rate.first, 1.0);
  for (std::uint64_t n : {38, 81, 94, 168, 178, 179, 43, 46, 57, 85}) {
    EXPECT_GE(records[n - 1].rate.first, 0.0) << n;
  }
  // Every record but the H2O photolysis entry names its reaction and its source.
  for (std::uint64_t n = 1; n <= 264; ++n) {
    if (n == 15) continue;
    const auto& line = records[n - 1].line;
    EXPECT_NE(label_half(line, 36), "        ") << line;
    EXPECT_GT(line.size(), 52u) << line;
  }
}

TEST(Fort11Deck, ReaderTakesEveryRecordWithoutWarnings) {
  auto s = ModelState::create();
  ::testing::internal::CaptureStderr();
  auto status = FortranReader::embedded().read_rate_constants(*s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(s->n_rates_total, 200u);
  EXPECT_EQ(s->n_rates, 264u);

  // Continuation lines fill the falloff table in deck order.
  const std::pair<std::size_t, std::int32_t> first_columns[] = {{4, 0},    {40, 1},   {44, 2},   {48, 4},  {62, 5},
                                                                {64, 7},   {67, 9},   {72, 11},  {82, 13}, {118, 15},
                                                                {122, 17}, {209, 19}, {214, 20}, {226, 22}};
  for (const auto& [n, column] : first_columns) EXPECT_EQ(s->falloff_index[n - 1], column) << n;
  // Only those reactions point past column 0 (reaction 4 points at it).
  std::size_t pointing = 0;
  for (std::size_t n = 1; n <= 264; ++n) pointing += s->falloff_index[n - 1] != 0;
  EXPECT_EQ(pointing, std::size(first_columns) - 1);
  EXPECT_EQ(s->falloff_table(0, 0), 3.30e-11);
  EXPECT_EQ(s->falloff_table(1, 0), -55.0);
  EXPECT_EQ(s->falloff_table(0, 5), 2.50e-11);
  EXPECT_EQ(s->falloff_table(0, 6), -0.5108);
  EXPECT_EQ(s->falloff_table(0, 23), -0.5108);

  EXPECT_EQ(s->rate_ae(0, 10), 6.00e-34);
  EXPECT_EQ(s->rate_ae(1, 10), 2.4);
  EXPECT_EQ(s->rate_ae(0, 169), 0.100);
  EXPECT_EQ(s->rate_ae(0, 214), 0.15);
  EXPECT_EQ(s->rate_ae(1, 263), -510.0);
  EXPECT_EQ(s->reaction_labels[0], std::make_pair(std::string("jO2+*=O+"), std::string("O       ")));
  EXPECT_EQ(s->reaction_labels[14], std::make_pair(std::string(8, ' '), std::string(8, ' ')));
  EXPECT_EQ(s->reaction_labels[36].second, std::string(8, ' '));  // shown as "1D)" by the reports
  EXPECT_EQ(s->reaction_labels[263], std::make_pair(std::string("IO+BRO=B"), std::string("R+OIO   ")));
}

// The deck's coefficients through the model's rate forms give, at 220 K and
// 10 mb, the coefficients of the JPL 10-6 evaluation for the reactions that
// carry the stratosphere's ozone budget.
TEST(Fort11Deck, KeyReactionsAt220K10mbMatchTheEvaluation) {
  auto s = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_rate_constants(*s).has_value());
  const double T = 220.0, p = 10.0;
  const double M = p * 100.0 / (1.380649e-23 * T) * 1e-6;
  const double h2o = 0.01;  // far above stratospheric values, so that the water term of 44 weighs 10%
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
  setupr(*s);

  const double k82 = jpl_falloff(2.0e-30, 4.4, 1.4e-12, 0.7, T, M);
  struct Case {
    std::size_t n;
    double expected;
    const char* what;
  };
  const Case cases[] = {
      {11, 6.0e-34 * std::pow(T / 300.0, -2.4) * M, "O + O2 + M"},
      {9, arrhenius(7.25e-11, -20.0, T), "O(1D) + N2O -> 2 NO"},
      {10, arrhenius(4.63e-11, -20.0, T), "O(1D) + N2O -> N2 + O2"},
      {116, arrhenius(6.4e-12, -290.0, T), "ClO + NO"},
      {118, jpl_falloff(1.6e-32, 4.5, 3.0e-12, 2.0, T, M), "ClO + ClO + M"},
      {44,
       (arrhenius(3.0e-13, -460.0, T) + arrhenius(2.1e-33, -920.0, T) * M) *
           (1.0 + 1.4e-21 * h2o * M * std::exp(2200.0 / T)),
       "HO2 + HO2 (+M, +H2O)"},
      {49, arrhenius(2.45e-12, 1775.0, T), "OH + CH4"},
      {104, arrhenius(7.3e-12, 1280.0, T), "Cl + CH4"},
      {217, arrhenius(4.1e-13, -290.0, T), "BrO + ClO -> BrCl"},
      {219, arrhenius(9.5e-13, -550.0, T), "BrO + ClO -> Br + OClO"},
      {221, arrhenius(2.3e-12, -260.0, T), "BrO + ClO -> Br + Cl"},
      {122, jpl_falloff(1.8e-31, 3.4, 1.5e-11, 1.9, T, M), "ClO + NO2 + M"},
      {64,
       [&] {
         const double k3m = arrhenius(6.5e-34, -1335.0, T) * M;
         return arrhenius(2.4e-14, -460.0, T) + k3m / (1.0 + k3m / arrhenius(2.7e-17, -2199.0, T));
       }(),
       "OH + HNO3"},
      {82, k82, "NO2 + NO3 + M"},
      {83, k82 / arrhenius(2.7e-27, -11000.0, T), "N2O5 + M"},
      {72, jpl_falloff(2.0e-31, 3.4, 2.9e-12, 1.1, T, M), "HO2 + NO2 + M"},
      {73, jpl_falloff(2.0e-31, 3.4, 2.9e-12, 1.1, T, M) / arrhenius(2.1e-27, -10900.0, T), "HO2NO2 + M"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(s->rate_coeff[c.n - 1] / c.expected, 1.0, 0.01) << c.n << ": " << c.what;
  }

  // Reaction 62 keeps the coefficients its record is fixed to (2.0e-30, 3.0,
  // 2.5e-11, 0); JPL 10-6 (1.8e-30, 3.0, 2.8e-11, 0) is 7% below them here.
  EXPECT_NEAR(s->rate_coeff[61] / jpl_falloff(2.0e-30, 3.0, 2.5e-11, 0.0, T, M), 1.0, 0.01);
  EXPECT_NEAR(s->rate_coeff[61] / jpl_falloff(1.8e-30, 3.0, 2.8e-11, 0.0, T, M), 1.0, 0.10);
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
  s->air_cm3[3] = p * 100.0 / (1.380649e-23 * T) * 1e-6;
  s->n2_frac = 0.7808;
  s->o2_frac = 0.2095;
  s->heterogeneous_chemistry = false;
  s->iodine = false;
  setupr(*s);
  EXPECT_NEAR(s->rate_coeff[163 - 1] / arrhenius(2.5e-12, 600.0, T), 1.0, 0.01);
}
