// The mechanism: reaction rates, production and loss, the Newton residual and
// the analytic Jacobian.
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/kernel/rate_forms.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;
using quarvo::testing::failure_message;
using quarvo::testing::family;
using quarvo::testing::jvalue;
using quarvo::testing::species;
using namespace quarvo::mech;

namespace {

double& R(ModelState& s, int n) { return s.rates[static_cast<std::size_t>(n - 1)]; }
double& K(ModelState& s, int n) { return s.rate_coeff[static_cast<std::size_t>(n - 1)]; }
std::size_t slot_of(const ModelState& s, const char* name) { return s.species_slot[species(name)] - 1; }
double& X(ModelState& s, const char* name) { return s.newton_x[slot_of(s, name)]; }
const char* slot_name(const ModelState& s, std::size_t pos) {
  for (std::size_t k = 0; k < kSpecies; ++k)
    if (s.species_slot[k] == pos + 1) return IMPLICIT_SPECIES_NAMES[k];
  return "?";
}

// The built-in species list: slots in list order, O3 last. With all 40
// species inside the system (as with evolving ozone) every column is tested.
constexpr std::pair<const char*, int> kSlots[] = {
    {"bro", 1},   {"br", 2},     {"hbr", 3},    {"brono2", 4}, {"hobr", 5},   {"h2co", 6},   {"ch3o2", 7},
    {"ch3o2h", 8}, {"no", 9},    {"no2", 10},   {"no3", 11},   {"n2o5", 12},  {"hno3", 13},  {"hno2", 14},
    {"hno4", 15}, {"h", 16},     {"oh", 17},    {"ho2", 18},   {"h2o2", 19},  {"hcl", 20},   {"cl", 21},
    {"cl2", 22},  {"brcl", 23},  {"clo", 24},   {"clono2", 25}, {"hocl", 26}, {"oclo", 27},  {"cl2o2", 28},
    {"o", 29},    {"o3", 40},    {"i", 30},     {"io", 31},    {"hoi", 32},   {"iono2", 33}, {"hi", 34},
    {"oio", 35},  {"i2", 36},    {"i2o2", 37},  {"i2o3", 38},  {"i2o4", 39}};

// Mid-stratosphere (about 30 km, 227 K) densities, cm-3: day and night.
struct Dens {
  const char* name;
  double day, night;
};
constexpr Dens kDensities[] = {
    {"o3", 4.5e12, 4.5e12}, {"o", 2.0e8, 5.0e1},    {"no", 1.0e9, 1.0e6},      {"no2", 2.0e9, 3.0e9},
    {"no3", 1.0e6, 3.0e7},  {"n2o5", 3.0e8, 5.0e8}, {"hno3", 3.0e9, 3.0e9},    {"hno2", 1.0e5, 2.0e4},
    {"hno4", 1.0e8, 1.2e8}, {"h", 1.0e3, 1.0e-2},   {"oh", 5.0e6, 1.0e4},      {"ho2", 1.0e7, 1.0e5},
    {"h2o2", 1.0e8, 1.0e8}, {"ch3o2", 1.0e6, 1.0e4}, {"ch3o2h", 5.0e7, 5.0e7}, {"h2co", 5.0e7, 4.0e7},
    {"hcl", 1.0e9, 1.0e9},  {"cl", 1.0e4, 1.0e1},   {"cl2", 1.0e5, 2.0e5},     {"clo", 2.0e8, 1.0e6},
    {"clono2", 5.0e8, 7.0e8}, {"hocl", 5.0e7, 5.0e7}, {"oclo", 1.0e5, 3.0e5},  {"cl2o2", 1.0e5, 1.0e5},
    {"bro", 3.0e6, 1.0e4},  {"br", 1.0e6, 1.0e2},   {"hbr", 1.0e5, 1.0e5},     {"brono2", 2.0e6, 5.0e6},
    {"hobr", 5.0e5, 7.0e5}, {"brcl", 1.0e5, 2.0e5}, {"i", 1.0e3, 1.0e1},       {"io", 5.0e3, 1.0e2},
    {"hoi", 2.0e3, 4.0e3},  {"iono2", 3.0e3, 6.0e3}, {"hi", 1.0e2, 1.0e2},     {"oio", 1.0e3, 1.0e3},
    {"i2", 1.0e1, 5.0e1},   {"i2o2", 1.0e2, 1.0e2}, {"i2o3", 1.0e2, 1.0e2},    {"i2o4", 1.0e2, 1.0e2}};

constexpr std::pair<const char*, double> kMixingRatios[] = {
    {"n2o", 2.5e-7},     {"ch4", 1.4e-6},   {"co", 1.5e-8},   {"h2", 5.0e-7},   {"h2o", 5.0e-6},
    {"cf2cl2", 4.0e-10}, {"cfcl3", 1.0e-10}, {"ccl4", 5.0e-11}, {"ch3cl", 4.0e-10}, {"ch3ccl3", 1.0e-11},
    {"ch3br", 3.0e-12},  {"ocs", 3.0e-10},  {"noy", 1.5e-8},  {"clx", 3.3e-9},  {"brx", 2.1e-11},
    {"iodx", 1.0e-13}};

// Daytime J-values, s-1 (every other J-value 1e-6).
constexpr std::pair<const char*, double> kJ[] = {
    {"o2", 1.0e-10},   {"o3", 5.0e-4},    {"o3_o1d", 5.0e-5}, {"no2", 1.0e-2},   {"no3_x", 0.15},
    {"no3_l", 0.02},   {"h2o2", 1.0e-5},  {"rooh", 1.0e-5},   {"h2co_a", 3.0e-5}, {"h2co_b", 3.0e-5},
    {"hno3", 1.0e-6},  {"hno2", 2.0e-3},  {"hno4", 1.0e-5},   {"n2o5", 1.0e-5},  {"clono2", 5.0e-5},
    {"cl2", 2.0e-3},   {"hocl", 3.0e-4},  {"oclo", 6.0e-2},   {"cl2o2", 1.0e-3}, {"clo", 1.0e-4},
    {"bro", 3.0e-2},   {"brono2", 1.0e-3}, {"hobr", 2.0e-3},  {"no", 5.0e-6},    {"io", 0.1},
    {"hoi", 0.05},     {"iono2", 0.02},   {"oio", 0.1},       {"i2", 0.1},       {"i2o2", 0.01}};

constexpr double kM = 3.8e17;

// Coefficients of the main reactions near 227 K and 3.8e17 cm-3.
constexpr std::pair<int, double> kCoefficients[] = {
    {4, 1.2e7},     {5, 1.6e-10},  {6, 1.1e-10},  {7, 1.1e-10},  {8, 1.0e-11},  {9, 5.0e-11},  {10, 7.0e-11},
    {11, 4.4e-16},  {12, 9.0e-16}, {13, 1.8e-15}, {14, 1.0e-16}, {16, 3.5e-11}, {17, 6.0e-11}, {18, 1.0e-15},
    {19, 1.3e-11},  {21, 4.0e-15}, {22, 2.4e-10}, {23, 1.0e-12}, {24, 2.0e-12}, {25, 1.0e-11}, {26, 2.7e-14},
    {27, 1.2e-15},  {28, 1.6e-17}, {29, 1.0e-16}, {30, 1.0e-15}, {32, 1.5e-14}, {33, 8.0e-11}, {34, 7.0e-12},
    {35, 1.0e-4},   {36, 1.0e-11}, {38, 1.0e1},   {39, 1.5e-12}, {40, 1.5e-10}, {41, 1.5e-12}, {42, 1.1e-11},
    {43, 1.0e-5},   {44, 5.0e-12}, {45, 1.0e-8},  {46, 1.0e-6},  {47, 1.0e-15}, {48, 2.0e-13}, {49, 1.0e-15},
    {51, 1.0e-11},  {52, 1.0e-11}, {53, 4.0e-13}, {55, 6.0e-12}, {56, 1.0e-8},  {57, 1.0e-6},  {58, 9.0e-12},
    {61, 1.0e-8},   {62, 1.0e-12}, {64, 1.5e-13}, {65, 1.0e-8},  {67, 2.0e-12}, {68, 1.0e-13}, {70, 5.0e-12},
    {71, 1.0e-8},   {72, 1.2e-12}, {73, 1.0e-3},  {75, 1.0e-8},  {76, 5.0e-12}, {79, 2.5e-11}, {80, 1.0e-17},
    {81, 1.0e1},    {82, 1.0e-12}, {83, 1.0e-5},  {85, 1.0e-7},  {87, 3.0e-17}, {88, 1.0e-15}, {89, 3.0e-11},
    {90, 5.0e-12},  {92, 1.0e-6},  {93, 1.0e-6},  {94, 1.0e1},   {100, 6.0e-13}, {101, 1.0e-15}, {102, 1.0e-19},
    {103, 4.0e-11}, {104, 2.6e-14}, {105, 1.0e-13}, {106, 7.0e-11}, {107, 1.0e-15}, {108, 3.0e-11}, {109, 4.0e-13},
    {110, 3.0e-10}, {111, 2.3e-10}, {112, 1.4e-10}, {113, 1.0e-10}, {114, 9.5e-12}, {115, 4.0e-11}, {116, 2.3e-11},
    {118, 5.0e-13}, {119, 1.0e-4}, {120, 1.5e-11}, {121, 1.0e-11}, {122, 1.5e-12}, {123, 1.0e-6}, {124, 0.4},
    {125, 0.6},     {126, 2.0e-13}, {127, 3.0e-13}, {128, 7.0e-12}, {130, 1.0e-13}, {143, 1.0e-14}, {145, 1.0e-15},
    {148, 1.0e-14}, {149, 1.0e-11}, {150, 7.5e-11}, {157, 3.0e-12}, {159, 1.0e-32}, {161, 1.0e-15},
    {163, 1.0e-13}, {164, 1.0e-12}, {165, 5.0e-11}, {166, 7.0e-11}, {167, 2.4e-11}, {168, 1.0e1}, {170, 1.0e-5},
    {171, 1.0e-6},  {172, 1.0e-6}, {173, 1.0e-7}, {174, 1.0e-6}, {175, 1.0e-6}, {176, 1.0e-6}, {177, 1.0e-5},
    {178, 1.0e1},   {179, 1.0e1},  {181, 2.0e-10}, {199, 1.0e-15}, {200, 1.0e-15}, {201, 1.1e-11}, {202, 1.0e-14},
    {204, 8.0e-13}, {205, 8.0e-13}, {206, 4.0e-11}, {207, 2.3e-11}, {208, 1.0e-17}, {209, 3.0e-12},
    {211, 1.0e-11}, {213, 5.0e-11}, {214, 1.0e-12}, {215, 0.15}, {216, 0.85}, {217, 1.0e-12}, {218, 5.0e-13},
    {219, 6.0e-12}, {220, 1.0},   {221, 5.0e-12}, {222, 1.0e-12}, {223, 1.2e-10}, {224, 2.6e-11},
    {225, 1.5e-10}, {226, 3.0e-12}, {227, 1.0e-11}, {228, 3.0e-11}, {229, 1.0e-11}, {230, 1.0e-10},
    {235, 4.0e-11}, {237, 5.0e-11}, {238, 1.0e-11}, {240, 1.0e-11}, {241, 1.0e-10}, {242, 2.0e-10},
    {251, 1.0e-15}, {252, 1.0e-10}, {253, 1.2e-10}, {254, 1.0e-10}, {255, 1.0e-11}, {256, 1.5e-12},
    {257, 1.0e-10}, {258, 5.0e-12}, {259, 1.0e-13}, {260, 1.0e-2}, {261, 1.0e-2}, {262, 1.0e-2}, {263, 5.0e-12},
    {264, 1.0e-11}};

// A mid-stratosphere box: built-in slots, all 40 species solved for,
// bromine and iodine on, the coefficients above (1e-12 for the rest).
std::unique_ptr<ModelState> make_state(bool day) {
  auto s = ModelState::create();
  for (auto [name, slot] : kSlots) s->species_slot[species(name)] = static_cast<std::uint64_t>(slot);
  s->nsp = 40;
  s->nrad = 40;
  s->bromine = true;
  s->iodine = true;
  s->box = 3;
  s->alt = 30;
  s->air_cm3[30] = kM;
  s->box_air_cm3 = kM;
  s->o2_frac = 0.2095;
  s->deltt = 1.0 / 900.0;
  for (auto [name, v] : kMixingRatios) s->fff[family(name)][3] = v;
  for (const Dens& d : kDensities) {
    s->newton_x[slot_of(*s, d.name)] = day ? d.day : d.night;
    s->x_start[slot_of(*s, d.name)] = 0.9 * (day ? d.day : d.night);
  }
  if (day) {
    for (std::size_t j = 0; j < kJValues; ++j) s->jval[j][3] = 1.0e-6;
    for (auto [name, v] : kJ) s->jval[jvalue(name)][3] = v;
  }
  s->rate_coeff.fill(1.0e-12);
  for (auto [n, k] : kCoefficients) K(*s, n) = k;
  s->h2o_photolysis_rate = day ? 2.0 : 0.0;
  return s;
}

// How a test evaluates the chemistry: from the coefficients in the state, or
// the whole of chems (coefficients from setupr first).
using Chemistry = void (*)(ModelState&);
void rates_and_credits(ModelState& s) {
  chems_rates(s);
  chempl(s);
}

// The same box with rate-deck coefficients instead of ready coefficients, so
// that chems computes them with setupr: plain Arrhenius values of about
// 1e-12, the three-body, falloff and special forms with their continuation
// lines, rain-out, sources, aerosol and sea-salt surfaces.
std::unique_ptr<ModelState> make_deck_state(bool day) {
  auto s = make_state(day);
  s->rate_coeff.fill(std::numeric_limits<double>::quiet_NaN());  // setupr must write what chems uses
  s->temp_k[30] = 227.0;
  s->press_mb[30] = 12.0;
  s->n2_frac = 0.7808;
  s->n_rates = kReactions;
  s->heterogeneous_chemistry = true;
  s->BOXAA[3] = 1.0;
  s->box_sea_salt[3] = 0.2;
  s->BOXRN[3] = 1.0;
  s->den[species("hcl")][3] = 1.0e9;
  s->den[species("clono2")][3] = 5.0e8;
  s->den[species("hbr")][3] = 1.0e5;
  auto A = [&](int n) -> double& { return s->rate_ae(0, static_cast<std::size_t>(n - 1)); };
  auto B = [&](int n) -> double& { return s->rate_ae(1, static_cast<std::size_t>(n - 1)); };
  for (int n = 1; n <= 264; ++n) A(n) = 1.0e-12, B(n) = 100.0;
  for (int n : {11, 23, 24, 32, 35}) A(n) = 6.0e-34, B(n) = 2.4;
  for (int n : {62, 67, 72, 82, 118, 122, 214, 226}) A(n) = 2.0e-30, B(n) = 3.0;
  for (int n : {73, 83, 119, 123}) A(n) = 4.0e26, B(n) = 10000.0;  // reverse: k(forward) / K_eq
  for (int n : {45, 56, 61, 65, 71, 75}) A(n) = 5.0;               // rain-out, days
  for (int n : {38, 81, 94, 178, 179, 168}) A(n) = 1.0, B(n) = 0.0;
  for (int n : {124, 125, 215, 216}) A(n) = 0.5;
  A(220) = 1.0;
  A(4) = 2.15e-11, B(4) = -110.0;
  std::size_t col = 0;
  auto lines = [&](int n, std::initializer_list<std::array<double, 2>> cd) {
    s->falloff_index[static_cast<std::size_t>(n - 1)] = static_cast<std::int32_t>(col);
    for (const auto& p : cd) {
      s->falloff_table(0, col) = p[0];
      s->falloff_table(1, col) = p[1];
      ++col;
    }
  };
  lines(4, {{3.3e-11, -55.0}});
  lines(40, {{1.7e-33, -1000.0}});
  lines(44, {{1.7e-33, -1000.0}, {1.4e-21, -2200.0}});
  lines(48, {{2.4e-20, 0.0}});
  lines(64, {{2.5e-13, -600.0}, {3.3e-33, -800.0}});
  lines(209, {{1.0e-12, -200.0}});
  for (int n : {62, 67, 72, 82, 118, 122, 214, 226}) lines(n, {{3.0e-11, 0.0}, {-0.5108, 0.0}});
  return s;
}

// The residual after a fresh evaluation of the rates at the state's newton_x.
std::array<double, kSpecies> residual(ModelState& s, Chemistry chemistry) {
  chemistry(s);
  return rhslhs_rhs(s);
}

void evaluate(ModelState& s, Chemistry chemistry = rates_and_credits) { (void)residual(s, chemistry); }

// Finite differences of -F over the Newton unknowns, with a fresh evaluation of
// the chemistry at each probe.
std::vector<std::array<double, kSpecies>> fd_jacobian(const ModelState& base, Chemistry chemistry) {
  auto s = base.clone();
  return quarvo::testing::fd_jacobian(base.newton_x, base.nsp, [&](const NewtonVector& x) {
    s->newton_x = x;
    return residual(*s, chemistry);
  });
}

// The places where the assembled Jacobian departs from the derivative of the
// credited rates, as multiples of R_n in scaled form: {reaction, column, row, assembled - exact}.
struct Departure {
  int n;
  const char* col;
  const char* row;
  double delta;
};
constexpr Departure kDepartures[] = {
    // O(1D) + O3: column O3 holds O3 -3, O -1 where the rates give -2, -2.
    {22, "o3", "o3", -1.0}, {22, "o3", "o", +1.0},
    // O(1D) + HCl: column HCl charges the O(1D) loss to O3 instead of O.
    {113, "hcl", "o", +1.0}, {113, "hcl", "o3", -1.0},
    // O + OCS and OH + OCS: losses without credits.
    {29, "o", "o", -1.0}, {30, "oh", "oh", -1.0},
    // ClO + ClO -> OClO + Cl: no Cl entry.
    {161, "clo", "cl", -2.0},
    // Aerosol reactions first order in one reactant, also differentiated in the other.
    {172, "hcl", "clono2", -1.0}, {172, "hcl", "hcl", -1.0}, {172, "hcl", "cl2", 1.0}, {172, "hcl", "hno3", 1.0},
    {173, "n2o5", "no2", -1.0},   {173, "hcl", "n2o5", -1.0}, {173, "hcl", "hcl", -1.0}, {173, "hcl", "cl", 1.0},
    {173, "hcl", "hno3", 1.0},
    {174, "hcl", "hocl", -1.0},   {174, "hcl", "hcl", -1.0},  {174, "hcl", "cl2", 1.0},
    {175, "hcl", "hobr", -1.0},   {175, "hcl", "hcl", -1.0},  {175, "hcl", "brcl", 1.0},
    {176, "hbr", "hobr", -1.0},   {176, "hbr", "hbr", -1.0},  {176, "hbr", "br", 2.0},
};
// With bromine off these rows keep their terms in the bromine-species rows,
// which production and loss leave empty.
constexpr int kBromineKeptTerms[] = {149, 150, 175, 176, 177};

// analytic - fd expected in scaled form (times x_j) at (row i, column j).
std::vector<std::array<double, kSpecies>> expected_difference(ModelState& s) {
  const std::size_t n = s.nsp;
  std::vector<std::array<double, kSpecies>> d(n, std::array<double, kSpecies>{});
  auto add = [&](const char* col, const char* row, double v) {
    const std::size_t j = slot_of(s, col), i = slot_of(s, row);
    if (i < n && j < n) d[j][i] += v;
  };
  for (const Departure& dep : kDepartures) add(dep.col, dep.row, dep.delta * R(s, dep.n));
  // The O(1D) density depends on O3 and HCl through its loss sum; the
  // assembly leaves that out. d ln[O1D] / d ln x = -(k x) / S for x = O3, HCl.
  const double o1d = R(s, 37);
  if (o1d > 0.0) {
    double sum = 0.0;
    for (int m : kO1dLossOrder) sum += R(s, m) / o1d;
    const double share_o3 = R(s, 22) / o1d / sum, share_hcl = R(s, 113) / o1d / sum;
    for (const Reaction& r : kMechanism) {
      if (r.steady != Steady::o1d) continue;
      const double rate = s.rates[r.number - 1u];
      for (std::size_t u = 0; u < r.nlost; ++u) {
        add("o3", IMPLICIT_SPECIES_NAMES[idx(r.lost[u].sp)], -r.lost[u].f * rate * share_o3);
        add("hcl", IMPLICIT_SPECIES_NAMES[idx(r.lost[u].sp)], -r.lost[u].f * rate * share_hcl);
      }
      for (std::size_t p = 0; p < r.nmade; ++p) {
        add("o3", IMPLICIT_SPECIES_NAMES[idx(r.made[p].sp)], r.made[p].f * rate * share_o3);
        add("hcl", IMPLICIT_SPECIES_NAMES[idx(r.made[p].sp)], r.made[p].f * rate * share_hcl);
      }
    }
  }
  if (!s.bromine) {
    for (int num : kBromineKeptTerms) {
      const Reaction& r = reaction(num);
      for (std::size_t f = 0; f < r.nfactors; ++f) {
        if (r.factors[f].kind != Fk::den) continue;
        const char* col = IMPLICIT_SPECIES_NAMES[r.factors[f].index];
        for (std::size_t u = 0; u < r.nlost; ++u)
          if (is_bromine_species(r.lost[u].sp))
            add(col, IMPLICIT_SPECIES_NAMES[idx(r.lost[u].sp)], -r.lost[u].f * R(s, num));
        for (std::size_t p = 0; p < r.nmade; ++p)
          if (is_bromine_species(r.made[p].sp))
            add(col, IMPLICIT_SPECIES_NAMES[idx(r.made[p].sp)], r.made[p].f * R(s, num));
      }
    }
  }
  return d;
}

// Compares the analytic Jacobian with finite differences, entry by entry, in
// scaled form against each row's turnover; returns the number of mismatches.
int compare_with_finite_differences(ModelState& s, double rel_tol, const char* what,
                                    Chemistry chemistry = rates_and_credits) {
  const std::size_t n = s.nsp;
  evaluate(s, chemistry);
  rhslhs_jacobian(s);
  const NewtonMatrix analytic = s.a_mat;
  const auto diff = expected_difference(s);
  std::array<double, kSpecies> turnover{};
  for (std::size_t i = 0; i < n; ++i)
    turnover[i] = std::abs(s.prod[i]) + std::abs(s.loss[i]) + std::abs(s.newton_x[i] * s.deltt);
  const auto fd = fd_jacobian(s, chemistry);
  int bad = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double x = s.newton_x[j];
    for (std::size_t i = 0; i < n; ++i) {
      const double got = analytic(i, j) * x - diff[j][i];
      const double want = fd[j][i] * x;
      if (std::abs(got - want) > rel_tol * turnover[i] + 1e-300) {
        if (++bad <= 10)
          ADD_FAILURE() << what << ": row " << slot_name(s, i) << " column " << slot_name(s, j) << ": analytic "
                        << analytic(i, j) * x << " (less departures " << got << "), finite differences " << want
                        << ", turnover " << turnover[i];
      }
    }
  }
  return bad;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

// Atoms of N, Cl, Br, I, H and O per species.
struct Atoms {
  const char* name;
  std::array<int, 6> a;  // N, Cl, Br, I, H, O
};
constexpr Atoms kAtoms[] = {
    {"no", {1, 0, 0, 0, 0, 1}},  {"no2", {1, 0, 0, 0, 0, 2}}, {"no3", {1, 0, 0, 0, 0, 3}}, {"n2o5", {2, 0, 0, 0, 0, 5}},
    {"hno3", {1, 0, 0, 0, 1, 3}}, {"h", {0, 0, 0, 0, 1, 0}},   {"oh", {0, 0, 0, 0, 1, 1}},  {"ho2", {0, 0, 0, 0, 1, 2}},
    {"h2o2", {0, 0, 0, 0, 2, 2}}, {"o", {0, 0, 0, 0, 0, 1}},   {"o3", {0, 0, 0, 0, 0, 3}},  {"bro", {0, 0, 1, 0, 0, 1}},
    {"br", {0, 0, 1, 0, 0, 0}},  {"hbr", {0, 0, 1, 0, 1, 0}}, {"hno2", {1, 0, 0, 0, 1, 2}}, {"hcl", {0, 1, 0, 0, 1, 0}},
    {"cl", {0, 1, 0, 0, 0, 0}},  {"cl2", {0, 2, 0, 0, 0, 0}}, {"clo", {0, 1, 0, 0, 0, 1}}, {"clono2", {1, 1, 0, 0, 0, 3}},
    {"hno4", {1, 0, 0, 0, 1, 4}}, {"hocl", {0, 1, 0, 0, 1, 1}}, {"brono2", {1, 0, 1, 0, 0, 3}}, {"hobr", {0, 0, 1, 0, 1, 1}},
    {"h2co", {0, 0, 0, 0, 2, 1}}, {"ch3o2", {0, 0, 0, 0, 3, 2}}, {"ch3o2h", {0, 0, 0, 0, 4, 2}}, {"oclo", {0, 1, 0, 0, 0, 2}},
    {"cl2o2", {0, 2, 0, 0, 0, 2}}, {"brcl", {0, 1, 1, 0, 0, 0}}, {"i", {0, 0, 0, 1, 0, 0}},   {"io", {0, 0, 0, 1, 0, 1}},
    {"hoi", {0, 0, 0, 1, 1, 1}}, {"iono2", {1, 0, 0, 1, 0, 3}}, {"hi", {0, 0, 0, 1, 1, 0}},  {"oio", {0, 0, 0, 1, 0, 2}},
    {"i2", {0, 0, 0, 2, 0, 0}},  {"i2o2", {0, 0, 0, 2, 0, 2}}, {"i2o3", {0, 0, 0, 2, 0, 3}}, {"i2o4", {0, 0, 0, 2, 0, 4}}};

// Reactions whose credits exchange atoms with species the model does not
// carry (water, methane, H2, sources, rain-out, aerosol and sea salt):
// credited production minus credited loss, {N, Cl, Br, I, H}.
struct Open {
  int n;
  std::array<double, 5> net;
};
constexpr Open kOpen[] = {
    {5, {0, 0, 0, 0, 2}},   {6, {0, 0, 0, 0, 2}},   {7, {0, 0, 0, 0, 4}},    {8, {0, 0, 0, 0, 2}},
    {14, {0, 0, 0, 0, 2}},  {15, {0, 0, 0, 0, 2}},  {34, {0, 0, 0, 0, -2}},  {38, {0, 0, 0, 0, 2}},
    {39, {0, 0, 0, 0, -2}}, {40, {0, 0, 0, 0, -2}}, {41, {0, 0, 0, 0, -2}},  {45, {0, 0, 0, 0, -2}},
    {46, {0, 0, 0, 0, -2}}, {49, {0, 0, 0, 0, 2}},  {55, {0, 0, 0, 0, -2}},  {56, {0, 0, 0, 0, -4}},
    {57, {0, 0, 0, 0, -4}}, {58, {0, 0, 0, 0, -2}}, {60, {0, 0, 0, 0, -2}},  {61, {0, 0, 0, 0, -2}},
    {64, {0, 0, 0, 0, -2}}, {65, {-1, 0, 0, 0, -1}}, {70, {0, 0, 0, 0, -2}}, {71, {-1, 0, 0, 0, -1}},
    {75, {-1, 0, 0, 0, -1}}, {76, {0, 0, 0, 0, -2}}, {81, {0, 0, 0, 0, 2}},  {92, {0, 0.5, 0.5, 0, -1}},
    {93, {-1, 0.5, 0.5, 0, 0}}, {94, {0, 0, 0, 0, 4}}, {95, {0, 0, 0, 0, -1}}, {97, {0, 0, 0, 0, 1}},
    {100, {0, 0, 0, 0, -2}}, {104, {0, 0, 0, 0, 4}}, {107, {0, 0, 0, 0, 2}}, {130, {0, 0, 0, 0, -2}},
    {142, {0, 0, 0, 0, 3}}, {143, {0, 0, 0, 0, -1}}, {144, {0, 0, 0, 0, 3}}, {145, {0, 0, 0, 0, -1}},
    {147, {0, 0, 0, 0, 3}}, {148, {0, 0, 0, 0, -1}}, {157, {0, 0, 0, 0, -2}}, {170, {0, 0, 0, 0, 2}},
    {171, {0, 0, 0, 0, 2}}, {174, {0, 0, 0, 0, -2}}, {175, {0, 0, 0, 0, -2}}, {176, {0, 0, 0, 0, -2}},
    {177, {0, 0, 0, 0, 2}}, {178, {1, 0, 0, 0, 0}},  {179, {1, 0, 0, 0, 0}},  {201, {0, 0, 0, 0, -2}},
    {213, {0, 0, 0, 0, -2}}, {228, {0, 0, 0, 0, -2}}, {258, {0, 0, 0, 0, -2}}};

// Oxygen the credits do not balance, credited production minus credited loss:
// O2 made or used (the largest part), water, CO and CO2, the long-lived
// sources, O(1D) credited as O, and products the mechanism leaves uncredited
// (NO of N2O + O(1D), the O2 of O + O3). Every other row conserves oxygen, so
// a product swapped for its oxide or hydride (OH for H, NO3 for NO) shows here.
struct OxygenNet {
  int n;
  int net;
};
constexpr OxygenNet kOxygenNet[] = {
    {1, 2},    {3, -2},   {5, 1},    {7, 2},    {9, -1},   {10, -1},  {11, 2},   {12, -4},  {13, -2},  {15, 1},
    {16, -2},  {17, -2},  {19, -2},  {21, -2},  {22, -4},  {25, -2},  {26, -2},  {27, -4},  {28, -2},  {32, 2},
    {34, -2},  {36, -2},  {38, 2},   {39, -1},  {40, -3},  {41, -1},  {43, -1},  {44, -2},  {45, -2},  {46, -2},
    {47, -1},  {48, -1},  {49, 1},   {51, 2},   {52, -2},  {53, 2},   {54, 2},   {55, -1},  {56, -2},  {57, -2},
    {59, 1},   {60, -1},  {61, -1},  {64, -1},  {65, -3},  {68, -2},  {70, -1},  {71, -2},  {75, -4},  {76, -3},
    {78, -2},  {80, -2},  {81, 1},   {92, -1},  {93, -3},  {94, 2},   {95, -1},  {100, -1}, {104, 2},  {105, -2},
    {106, 1},  {108, -2}, {114, -2}, {115, -2}, {120, -2}, {128, -2}, {130, -1}, {142, 2},  {143, -1}, {144, 2},
    {145, -1}, {147, 2},  {148, -1}, {157, -1}, {158, -2}, {164, -2}, {168, 3},  {170, 1},  {171, 1},  {174, -1},
    {175, -1}, {176, -1}, {177, 1},  {178, 1},  {179, 2},  {199, -2}, {200, -2}, {201, -1}, {204, -2}, {205, -2},
    {206, -2}, {208, -4}, {209, -2}, {211, -2}, {213, -1}, {217, -2}, {218, 1},  {221, -2}, {222, -2}, {223, -2},
    {225, -2}, {227, -2}, {228, -1}, {230, -2}, {244, -2}, {251, -2}, {258, -1}, {263, -2}};

TEST(Mechanism, CreditsConserveAtomsExceptTheOpenExchanges) {
  std::array<std::array<int, 6>, kSpecies> atoms{};
  for (const Atoms& a : kAtoms) atoms[species(a.name)] = a.a;
  const char* element[] = {"N", "Cl", "Br", "I", "H", "O"};
  for (const Reaction& r : kMechanism) {
    std::array<double, 6> net{};
    for (std::size_t u = 0; u < r.nlost; ++u)
      for (int e = 0; e < 6; ++e) net[e] -= r.lost[u].f * atoms[idx(r.lost[u].sp)][e];
    for (std::size_t p = 0; p < r.nmade; ++p)
      for (int e = 0; e < 6; ++e) net[e] += r.made[p].f * atoms[idx(r.made[p].sp)][e];
    std::array<double, 6> want{};
    for (const Open& o : kOpen)
      if (o.n == r.number) std::copy(o.net.begin(), o.net.end(), want.begin());
    for (const OxygenNet& o : kOxygenNet)
      if (o.n == r.number) want[5] = o.net;
    for (int e = 0; e < 6; ++e)
      EXPECT_EQ(net[e], want[e]) << "reaction " << r.number << ", " << element[e] << " atoms";
  }
}

// The rate-coefficient forms and the mechanism agree on which reactions have
// a coefficient, and on the channel fractions of photolysis rates.
TEST(Mechanism, AgreesWithTheRateCoefficientForms) {
  for (const Reaction& r : kMechanism) {
    bool uses_k = false, uses_j = false;
    for (std::size_t f = 0; f < r.nfactors; ++f) {
      uses_k = uses_k || r.factors[f].kind == Fk::k;
      uses_j = uses_j || r.factors[f].kind == Fk::j;
    }
    const RateForm form = rate_form(r.number);
    EXPECT_EQ(uses_k, form != RateForm::none && form != RateForm::zero) << "reaction " << r.number;
    EXPECT_EQ(uses_k && uses_j, form == RateForm::constant) << "reaction " << r.number;
    if (form == RateForm::zero) {
      EXPECT_EQ(r.law, Law::none) << "reaction " << r.number;
    }
  }
}

TEST(Mechanism, GatesAndSteadyStatesOfTheTable) {
  for (const Reaction& r : kMechanism) {
    const int n = r.number;
    const Gate want = (n >= 201 && n <= 221) ? Gate::bromine
                      : (n == 92 || n == 93 || n >= 222) ? Gate::iodine
                                                         : Gate::none;
    EXPECT_EQ(r.gate, want) << "reaction " << n;
    EXPECT_EQ(r.credited_with_bromine_only, n == 230 || n == 264) << "reaction " << n;
  }
  // Rows scaled by [O1D]: 4 to 10, 22, 35, 110 to 113, 181, 183, 185, 190, 196 to 198.
  std::vector<int> o1d;
  for (const Reaction& r : kMechanism)
    if (r.steady == Steady::o1d) o1d.push_back(r.number);
  EXPECT_EQ(o1d, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 22, 35, 110, 111, 112, 113, 181, 183, 185, 190, 196, 197,
                                   198}));
  // Self reactions count twice in their species' loss.
  std::vector<int> self;
  for (const Reaction& r : kMechanism) {
    if (r.nfactors < 2) continue;
    for (std::size_t f = 1; f < r.nfactors; ++f) {
      const Factor a = r.factors[f - 1], b = r.factors[f];
      if (a.kind != Fk::den || b.kind != Fk::den || a.index != b.index) continue;
      self.push_back(r.number);
      ASSERT_EQ(r.nlost, 1u) << "reaction " << r.number;
      EXPECT_EQ(idx(r.lost[0].sp), a.index) << "reaction " << r.number;
      EXPECT_EQ(r.lost[0].f, 2.0) << "reaction " << r.number;
    }
  }
  EXPECT_EQ(self, (std::vector<int>{13, 39, 44, 53, 118, 159, 161, 199, 200, 209, 235, 237, 241}));
  // Without a rate: the empty numbers, the budgets, the zeroed iodine rows.
  std::vector<int> none;
  for (const Reaction& r : kMechanism)
    if (r.law == Law::none) none.push_back(r.number);
  EXPECT_EQ(none, (std::vector<int>{50, 66, 98, 99, 131, 132, 133, 134, 135, 136, 138, 151, 152, 153, 154, 155, 156,
                                    169, 203, 234, 236, 239, 243, 249, 250}));
}

// ---------------------------------------------------------------------------
// Reaction rates

TEST(Chems, RatesFollowTheTableWithTheSteadyStates) {
  auto s = make_state(true);
  s->rates.fill(7.0);
  s->unit_weights.fill(0.0);
  evaluate(*s);
  const double M = kM, o2 = 0.2095 * kM;
  auto x = [&](const char* n) { return X(*s, n); };
  auto J = [&](const char* n) { return s->jval[jvalue(n)][3]; };
  auto ll = [&](const char* n) { return s->fff[family(n)][3] * M; };

  EXPECT_EQ(R(*s, 1), J("o2") * o2);
  EXPECT_EQ(R(*s, 11), K(*s, 11) * x("o") * o2);
  EXPECT_EQ(R(*s, 13), K(*s, 13) * x("o") * x("o"));
  EXPECT_EQ(R(*s, 15), 2.0);  // the stored H2O photolysis rate, unchanged
  EXPECT_EQ(R(*s, 62), 1.2 * K(*s, 62) * x("no2") * x("oh"));
  EXPECT_EQ(R(*s, 124), K(*s, 124) * J("clono2") * x("clono2"));
  EXPECT_EQ(R(*s, 137), J("n2o") * ll("n2o"));
  EXPECT_EQ(R(*s, 180), J("cfc113"));
  EXPECT_EQ(R(*s, 193), K(*s, 193) * x("oh"));

  // O(1D): R37 = R2 / S and the sinks use up exactly the source.
  const double o1d = R(*s, 37);
  EXPECT_GT(o1d, 0.0);
  EXPECT_EQ(R(*s, 5), K(*s, 5) * ll("h2o") * o1d);
  EXPECT_EQ(R(*s, 22), K(*s, 22) * x("o3") * o1d);
  EXPECT_EQ(R(*s, 181), K(*s, 181) * o1d);
  double sinks = 0.0;
  for (int n : {4, 5, 6, 7, 8, 9, 10, 22, 113}) sinks += R(*s, n);
  EXPECT_NEAR(sinks, R(*s, 2), 1e-12 * R(*s, 2));
  // N(4S) likewise.
  const double n4s = R(*s, 91);
  EXPECT_GT(n4s, 0.0);
  EXPECT_EQ(R(*s, 87), K(*s, 87) * o2 * n4s);
  EXPECT_NEAR(R(*s, 87) + R(*s, 88) + R(*s, 89) + R(*s, 90), R(*s, 86), 1e-12 * R(*s, 86));

  // Entries without a rate are 0 after every call; ethane rows are 0.
  for (int n : {50, 66, 98, 99, 151, 152, 153, 154, 155, 156, 203, 234, 236, 239, 243, 249, 250, 95, 96, 97})
    EXPECT_EQ(R(*s, n), 0.0) << "reaction " << n;
  for (double w : s->unit_weights) EXPECT_EQ(w, 1.0);
}

TEST(Chems, NightHasNoExcitedOxygenNorNitrogenAtoms) {
  auto s = make_state(false);
  evaluate(*s);
  for (int n : {2, 4, 5, 6, 7, 8, 9, 10, 22, 35, 37, 86, 87, 88, 89, 90, 91, 110, 111, 112, 113, 181, 183, 185,
                190, 196, 197, 198})
    EXPECT_EQ(R(*s, n), 0.0) << "reaction " << n;
  // The production of O reduces to OH + OH.
  EXPECT_EQ(s->prod[slot_of(*s, "o")], R(*s, 39));
  EXPECT_GT(R(*s, 39), 0.0);
}

TEST(Chems, SwitchesGateTheirRows) {
  auto s = make_state(true);
  s->bromine = false;
  s->iodine = false;
  // Iodine densities are not read with iodine off, even from impossible slots.
  for (std::size_t k = 30; k < kSpecies; ++k) s->species_slot[k] = 99;
  s->rates.fill(5.0);
  chems_rates(*s);
  for (int n = 201; n <= 221; ++n) EXPECT_EQ(R(*s, n), 0.0) << "reaction " << n;
  for (int n : {92, 93}) EXPECT_EQ(R(*s, n), 0.0) << "reaction " << n;
  for (int n = 222; n <= 264; ++n) EXPECT_EQ(R(*s, n), 0.0) << "reaction " << n;
  // Computed whatever the bromine switch.
  for (int n : {149, 150, 175, 176, 177}) EXPECT_GT(R(*s, n), 0.0) << "reaction " << n;

  // Iodine on: a species without a slot counts as 0.
  auto t = make_state(true);
  t->species_slot[species("i")] = 0;
  chems_rates(*t);
  EXPECT_EQ(R(*t, 222), 0.0);
  EXPECT_EQ(R(*t, 257), 0.0);
  EXPECT_GT(R(*t, 223), 0.0);
}

TEST(Chems, ZeroOrNaNSinkSumsGiveZeroDensities) {
  auto s = make_state(true);
  for (int n : {4, 5, 6, 7, 8, 9, 10, 22, 113}) K(*s, n) = 0.0;
  K(*s, 87) = std::numeric_limits<double>::quiet_NaN();
  chems_rates(*s);
  EXPECT_EQ(R(*s, 37), 0.0);
  EXPECT_EQ(R(*s, 35), 0.0);
  EXPECT_EQ(R(*s, 91), 0.0);
  EXPECT_EQ(R(*s, 89), 0.0);
}

TEST(Chems, BrokenPreconditionsAreInternalFailures) {
  auto s = make_state(true);
  s->box = 25;
  EXPECT_NE(failure_message([&] { chems_rates(*s); }).find("index out of bounds"), std::string::npos);
  s = make_state(true);
  s->species_slot[species("hcl")] = 0;
  EXPECT_NE(failure_message([&] { chems_rates(*s); }).find("index out of bounds"), std::string::npos);
  s = make_state(true);
  s->species_slot[species("io")] = 41;
  EXPECT_EQ(failure_message([&] { chems_rates(*s); }), "index out of bounds: the len is 40 but the index is 40");
}

TEST(Chems, RatesUseTheCoefficientsOfSetupr) {
  auto s = make_deck_state(true);
  s->box_air_cm3 = 0.0;
  chems(*s);
  EXPECT_EQ(s->box_air_cm3, kM);
  for (const Reaction& r : kMechanism)
    if (std::isnan(s->rates[r.number - 1u])) ADD_FAILURE() << "reaction " << r.number << " is NaN";
  EXPECT_EQ(K(*s, 21), 1.0e-12 * std::exp(-100.0 / 227.0));
  EXPECT_EQ(R(*s, 21), K(*s, 21) * X(*s, "no") * X(*s, "o3"));
  EXPECT_GT(K(*s, 62), 0.0);
  EXPECT_EQ(R(*s, 62), 1.2 * K(*s, 62) * X(*s, "no2") * X(*s, "oh"));
  EXPECT_EQ(R(*s, 124), 0.5 * s->jval[jvalue("clono2")][3] * X(*s, "clono2"));
  EXPECT_GT(R(*s, 172), 0.0);  // aerosol probabilities from hetprob
  EXPECT_GT(R(*s, 92), 0.0);   // sea salt
  for (double w : s->unit_weights) EXPECT_EQ(w, 1.0);
  // chems ends with production and loss.
  EXPECT_EQ(s->prod[slot_of(*s, "hno3")] > 0.0, true);
}

// ---------------------------------------------------------------------------
// Production and loss

TEST(Chempl, CreditsFollowTheSwitches) {
  // Only reaction 92 (HOI on sea salt) runs.
  auto only92 = [](bool bromine) {
    auto s = make_state(true);
    s->bromine = bromine;
    s->rates.fill(0.0);
    R(*s, 92) = 8.0;
    chempl(*s);
    return s;
  };
  auto on = only92(true);
  EXPECT_EQ(on->prod[slot_of(*on, "br")], 4.0);
  EXPECT_EQ(on->prod[slot_of(*on, "cl")], 4.0);
  EXPECT_EQ(on->prod[slot_of(*on, "i")], 8.0);
  EXPECT_EQ(on->loss[slot_of(*on, "hoi")], 8.0);
  auto off = only92(false);
  EXPECT_EQ(off->prod[slot_of(*off, "br")], 0.0);
  EXPECT_EQ(off->prod[slot_of(*off, "cl")], 4.0);
  EXPECT_EQ(off->prod[slot_of(*off, "i")], 8.0);

  // Bromine off: the bromine rows stay 0 even for reactions computed regardless.
  auto s = make_state(true);
  s->bromine = false;
  evaluate(*s);
  for (const char* n : {"bro", "br", "hbr", "brono2", "hobr", "brcl"}) {
    EXPECT_EQ(s->prod[slot_of(*s, n)], 0.0) << n;
    EXPECT_EQ(s->loss[slot_of(*s, n)], 0.0) << n;
  }
  EXPECT_GT(s->loss[slot_of(*s, "oh")], 0.0);

  // Iodine credits skip species outside the system; base rows are written anyway.
  auto t = make_state(true);
  t->nsp = 39;  // O3 in slot 40 is outside
  evaluate(*t);
  double base_o3_loss = 0.0;
  for (int n : {3, 12, 21, 22, 25, 26, 27, 28, 114, 205, 208}) base_o3_loss += R(*t, n);
  EXPECT_NEAR(t->loss[39], base_o3_loss, 1e-12 * base_o3_loss);  // no R222, R251
  EXPECT_GT(R(*t, 222), 0.0);
  EXPECT_GT(t->prod[slot_of(*t, "io")], 0.0);
}

TEST(Chempl, BudgetsAndFamilyEntries) {
  auto s = make_state(true);
  s->family_prod.fill(3.0);
  s->family_loss.fill(3.0);
  evaluate(*s);
  const double p_ox = R(*s, 135), l_ox = R(*s, 136);
  EXPECT_EQ(s->family_prod[0], p_ox);
  EXPECT_EQ(s->family_loss[0], l_ox);
  EXPECT_EQ(R(*s, 169), (p_ox - l_ox) * 86400.0 / kM);
  EXPECT_EQ(s->family_prod[20], 0.0);
  for (std::size_t e : {13u, 14u}) EXPECT_EQ(s->family_prod[e] + s->family_loss[e], 0.0);
  for (std::size_t e = 21; e < kSpecies; ++e) EXPECT_EQ(s->family_prod[e] + s->family_loss[e], 0.0);

  // L_Ox counts R222 + R251 only with iodine on.
  auto t = make_state(true);
  t->iodine = false;
  chems_rates(*t);
  R(*t, 222) = 1.0e6;
  chempl(*t);
  auto u = make_state(true);
  u->iodine = false;
  evaluate(*u);
  EXPECT_EQ(R(*t, 136), R(*u, 136));
}

// The long-lived budgets, each term as (reaction, coefficient).
struct Term {
  int n;
  double c;
};
struct BudgetRow {
  Budget entry;
  std::vector<Term> prod, loss;
};
// Odd oxygen: P_Ox = 2 R1 + R42 + R51 + R64 + R74 + R168 and L_Ox = G - Q + P_Ox (+ R222 + R251 with iodine).
const std::vector<Term> kPox = {{1, 2}, {42, 1}, {51, 1}, {64, 1}, {74, 1}, {168, 1}};
const std::vector<Term> kG = {{5, 1},   {6, 1},   {7, 1},   {8, 1},   {9, 1},   {10, 1},  {12, 2},  {13, 2},
                              {14, 1},  {16, 1},  {17, 1},  {18, 1},  {19, 1},  {21, 1},  {22, 2},  {23, 1},
                              {24, 1},  {25, 1},  {26, 1},  {27, 1},  {28, 1},  {36, 1},  {101, 1}, {113, 1},
                              {114, 1}, {115, 1}, {126, 1}, {202, 1}, {205, 1}, {206, 1}, {208, 1}};
const std::vector<Term> kQ = {{1, 2}, {20, 1}, {39, 1}, {77, 1}, {117, 1}, {121, 1}, {162, 1}, {168, 1}, {210, 1}};
const std::vector<Term> kHydrogenProd = {{6, 1},  {14, 1},  {47, 1},   {58, 1},   {59, 1},
                                         {107, 1}, {142, 1.5}, {143, 1.5}, {144, 1.5}, {145, 1.5}};
std::vector<Term> joined(std::vector<Term> a, const std::vector<Term>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const BudgetRow kBudgets[] = {
    {Budget::n2o, {{35, 1}, {90, 1}}, {{9, 1}, {10, 1}, {137, 1}}},
    {Budget::noy, {{9, 2}, {178, 1}, {179, 1}}, {{65, 1}, {71, 1}, {75, 1}, {85, 1}, {89, 2}, {90, 2}}},
    {Budget::ch4, {}, {{7, 1}, {8, 1}, {49, 1}, {104, 1}}},
    {Budget::co, {{58, 1}, {59, 1}, {60, 1}}, {{48, 1}}},
    {Budget::clx, {{139, 2}, {140, 3}, {141, 4}, {142, 1}, {143, 1}, {144, 3}, {145, 3}}, {}},
    {Budget::cf2cl2, {}, {{112, 1}, {139, 1}}},
    {Budget::cfcl3, {}, {{111, 1}, {140, 1}}},
    {Budget::ccl4, {}, {{110, 1}, {141, 1}}},
    {Budget::ch3cl, {}, {{142, 1}, {143, 1}}},
    {Budget::ch3ccl3, {}, {{144, 1}, {145, 1}}},
    {Budget::h2, {{8, 1}, {34, 1}, {60, 1}}, {{6, 1}, {14, 1}, {47, 1}, {107, 1}}},
    {Budget::h2o, joined(kHydrogenProd, {{7, 1}, {49, 1}, {104, 1}}), {{34, 1}}},
    {Budget::nh3, {}, {}},
    {Budget::c5h8, {}, {}},
    {Budget::brx, {{147, 1}, {148, 1}}, {}},
    {Budget::ch3br, {}, {{147, 1}, {148, 1}}},
    {Budget::ethane, {}, {{95, 1}, {96, 1}, {97, 1}}},
    {Budget::h2o_without_ch4, kHydrogenProd, {{34, 1}}},
    {Budget::water,
     {{39, 1}, {40, 1}, {41, 1}, {47, 1}, {49, 1}, {55, 1}, {58, 1}, {64, 1}, {70, 1}, {76, 1}, {100, 1},
      {130, 1}, {174, 1}, {175, 1}, {176, 1}, {201, 1}, {213, 1}},
     {{5, 1}, {15, 1}, {170, 1}, {171, 1}, {177, 1}}},
    {Budget::ocs, {}, {{29, 1}, {30, 1}, {146, 1}}},
};

double coefficient(const std::vector<Term>& terms, int n) {
  double c = 0.0;
  for (const Term& t : terms) c += t.n == n ? t.c : 0.0;
  return c;
}

// Every budget entry against the table, one reaction rate at a time, so that a
// dropped term or a changed coefficient shows however small its rate.
TEST(Chempl, LongLivedBudgetsOneRateAtATime) {
  auto base = make_state(true);
  for (bool iodine : {true, false}) {
    for (int n = 1; n <= static_cast<int>(kReactions); ++n) {
      auto s = base->clone();
      s->iodine = iodine;
      s->rates.fill(0.0);
      R(*s, n) = 1.0;
      s->family_prod.fill(0.0);
      s->family_loss.fill(0.0);
      chempl(*s);
      const std::string what = "reaction " + std::to_string(n) + (iodine ? "" : ", iodine off");
      const double p_ox = coefficient(kPox, n);
      double l_ox = coefficient(kG, n) - coefficient(kQ, n) + p_ox;
      if (iodine && (n == 222 || n == 251)) l_ox += 1.0;
      EXPECT_EQ(s->family_prod[idx(Budget::o3)], p_ox) << what;
      EXPECT_EQ(s->family_loss[idx(Budget::o3)], l_ox) << what;
      for (const BudgetRow& b : kBudgets) {
        EXPECT_EQ(s->family_prod[idx(b.entry)], coefficient(b.prod, n)) << what << ", entry " << idx(b.entry);
        EXPECT_EQ(s->family_loss[idx(b.entry)], coefficient(b.loss, n)) << what << ", entry " << idx(b.entry);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Residual and Jacobian

TEST(Jacobian, MatchesFiniteDifferencesOnDayAndNightStatesApartFromTheDepartures) {
  for (bool day : {true, false}) {
    auto s = make_state(day);
    EXPECT_EQ(compare_with_finite_differences(*s, 1e-8, day ? "day" : "night"), 0);
  }
  auto s = make_state(true);
  s->bromine = false;
  EXPECT_EQ(compare_with_finite_differences(*s, 1e-8, "day, bromine off"), 0);
}

TEST(Jacobian, MatchesFiniteDifferencesThroughChems) {
  for (bool day : {true, false}) {
    auto s = make_deck_state(day);
    EXPECT_EQ(compare_with_finite_differences(*s, 1e-8, day ? "chems, day" : "chems, night", chems), 0);
  }
}

// One reaction at a time: every term of every row, however small its rate.
TEST(Jacobian, MatchesFiniteDifferencesReactionByReaction) {
  auto base = make_state(true);
  for (const Reaction& r : kMechanism) {
    if (r.law != Law::product) continue;
    auto s = base->clone();
    const auto coeff = s->rate_coeff;
    s->rate_coeff.fill(0.0);
    for (auto& j : s->jval) j.fill(0.0);
    s->h2o_photolysis_rate = 0.0;
    K(*s, r.number) = coeff[r.number - 1u];
    for (std::size_t f = 0; f < r.nfactors; ++f)
      if (r.factors[f].kind == Fk::j) s->jval[r.factors[f].index][3] = base->jval[r.factors[f].index][3];
    if (r.steady == Steady::o1d) {  // its O(1D) source and quenching
      s->jval[idx(Jv::o3_o1d)][3] = base->jval[idx(Jv::o3_o1d)][3];
      K(*s, 4) = coeff[3];
    }
    if (r.steady == Steady::n) s->jval[idx(Jv::no)][3] = base->jval[idx(Jv::no)][3];
    const std::string what = "reaction " + std::to_string(r.number);
    EXPECT_EQ(compare_with_finite_differences(*s, 1e-9, what.c_str()), 0) << what;
  }
}

TEST(Jacobian, ElementaryTermsAndScaling) {
  // ClO + ClO -> Cl2O2 alone: -4R at ClO and +2R at Cl2O2 in column ClO, scaled.
  auto s = make_state(true);
  s->rate_coeff.fill(0.0);
  for (auto& j : s->jval) j.fill(0.0);
  s->h2o_photolysis_rate = 0.0;
  K(*s, 118) = 5.0e-13;
  evaluate(*s);
  rhslhs_jacobian(*s);
  const std::size_t clo = slot_of(*s, "clo"), cl2o2 = slot_of(*s, "cl2o2");
  const double x = X(*s, "clo"), r = R(*s, 118);
  EXPECT_EQ(s->a_mat(clo, clo), (-x * s->deltt + -4.0 * r) / x);
  EXPECT_EQ(s->a_mat(cl2o2, clo), 2.0 * r / x);
  EXPECT_EQ(s->a_mat(cl2o2, cl2o2), -s->deltt);

  // A column whose x is exactly 0 keeps its scaled entries and a zero diagonal.
  auto t = make_state(true);
  X(*t, "cl") = 0.0;
  evaluate(*t);
  rhslhs_jacobian(*t);
  const std::size_t cl = slot_of(*t, "cl");
  EXPECT_EQ(t->a_mat(cl, cl), 0.0);
  EXPECT_EQ(t->a_mat(slot_of(*t, "clo"), cl), 0.0);  // R114 = 0 with [cl] = 0
  X(*t, "o3") = 0.0;
  evaluate(*t);
  rhslhs_jacobian(*t);
  const std::size_t o3 = slot_of(*t, "o3");
  EXPECT_EQ(t->a_mat(o3, o3), 0.0);
  EXPECT_EQ(t->a_mat(slot_of(*t, "o"), o3), 0.0);

  // Bromine off: BrO + OH still puts -R150 / x_OH at row BrO of column OH.
  auto u = make_state(true);
  u->bromine = false;
  evaluate(*u);
  rhslhs_jacobian(*u);
  EXPECT_NE(u->a_mat(slot_of(*u, "bro"), slot_of(*u, "oh")), 0.0);
  auto v = u->clone();
  v->rate_coeff[149] = 0.0;
  evaluate(*v);
  rhslhs_jacobian(*v);
  EXPECT_DOUBLE_EQ(u->a_mat(slot_of(*u, "bro"), slot_of(*u, "oh")) - v->a_mat(slot_of(*v, "bro"), slot_of(*v, "oh")),
                   -R(*u, 150) / X(*u, "oh"));
}

TEST(Jacobian, WritesOnlyTheLeadingBlock) {
  // Iodine off, 30 unknowns with O3 among them, the iodine species in slots 31 to 40.
  auto s = make_state(true);
  s->iodine = false;
  s->species_slot[species("o3")] = 30;
  for (std::size_t k = 30; k < kSpecies; ++k) s->species_slot[k] = 31 + (k - 30);
  s->nsp = 30;
  evaluate(*s);
  s->a_mat.fill(-7.0);
  rhslhs_jacobian(*s);
  for (std::size_t j = 0; j < kSpecies; ++j)
    for (std::size_t i = 0; i < kSpecies; ++i)
      if (i >= 30 || j >= 30) {
        EXPECT_EQ(s->a_mat(i, j), -7.0) << i << "," << j;
      }
  EXPECT_NE(s->a_mat(29, 29), -7.0);

  // Species sharing a slot (iodine off, its species left on slot 1): each
  // entry is still divided once.
  auto shared = make_state(true);
  shared->iodine = false;
  for (std::size_t k = 30; k < kSpecies; ++k) shared->species_slot[k] = 0;
  shared->nsp = 39;
  auto dup = shared->clone();
  for (std::size_t k = 30; k < kSpecies; ++k) dup->species_slot[k] = 1;
  for (ModelState* m : {shared.get(), dup.get()}) {
    evaluate(*m);
    rhslhs_jacobian(*m);
  }
  for (std::size_t k = 0; k < kSpecies * kSpecies; ++k)
    EXPECT_EQ(shared->a_mat.data[k], dup->a_mat.data[k]) << "row " << k % 40 << " column " << k / 40;

  // The built-in layout: 39 unknowns, O3 in slot 40 outside them.
  auto t = make_state(true);
  t->nsp = 39;
  evaluate(*t);
  t->a_mat.fill(-7.0);
  rhslhs_jacobian(*t);
  for (std::size_t k = 0; k < kSpecies; ++k) {
    EXPECT_EQ(t->a_mat(39, k), -7.0);
    EXPECT_EQ(t->a_mat(k, 39), -7.0);
  }
}

TEST(Residual, TimeTermPlusLossMinusProduction) {
  auto s = make_state(true);
  s->nsp = 38;
  chems_rates(*s);
  chempl(*s);
  const auto f = rhslhs_rhs(*s);
  for (std::size_t k = 0; k < 38; ++k)
    EXPECT_EQ(f[k], (s->newton_x[k] - s->x_start[k]) * s->deltt + (s->loss[k] - s->prod[k]));
  EXPECT_EQ(f[38], 0.0);
  EXPECT_EQ(f[39], 0.0);

  s->nsp = 41;
  EXPECT_EQ(failure_message([&] { (void)rhslhs_rhs(*s); }), "range end index 41 out of range for slice of length 40");
  EXPECT_EQ(failure_message([&] { rhslhs_jacobian(*s); }), "range end index 41 out of range for slice of length 40");
}

TEST(Residual, SteadyStateSolveUsesConservationRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double deltt : {0.0, -1.0, 1e-21, nan}) {
    auto s = make_state(true);
    s->deltt = deltt;
    s->nsp = 39;
    // NOy members add up to noy * M exactly.
    double noy = 0.0;
    for (const char* n : {"no", "no2", "no3", "hno3", "hno2", "hno4", "clono2", "brono2"}) noy += X(*s, n);
    noy += 2.0 * X(*s, "n2o5");
    s->fff[family("noy")][3] = noy / kM;
    chems_rates(*s);
    chempl(*s);
    const auto f = rhslhs_rhs(*s);
    rhslhs_jacobian(*s);
    const std::size_t no2 = slot_of(*s, "no2"), clo = slot_of(*s, "clo"), bro = slot_of(*s, "bro");
    const bool steady = !(std::isnan(deltt)) && deltt < 1e-20;
    SCOPED_TRACE(deltt);
    if (!steady) {
      EXPECT_NE(s->a_mat(no2, slot_of(*s, "hcl")), -1.0);
      EXPECT_NE(s->a_mat(no2, slot_of(*s, "no")), -1.0);
      continue;
    }
    EXPECT_EQ(s->prod[no2], noy / kM * kM);
    EXPECT_NEAR(f[no2], (X(*s, "no2") - s->x_start[no2]) * deltt, 1e-6 * noy);
    if (deltt == 0.0) {
      EXPECT_NEAR(f[no2], 0.0, 1e-6 * noy);
    }
    const std::map<std::string, double> noy_row = {{"no", -1},   {"no2", -1},   {"no3", -1},    {"n2o5", -2},
                                                   {"hno3", -1}, {"hno2", -1},  {"hno4", -1},   {"clono2", -1},
                                                   {"brono2", -1}};
    const std::map<std::string, double> cly_row = {{"hcl", -1}, {"cl", -1},   {"clo", -1},  {"clono2", -1},
                                                   {"hocl", -1}, {"oclo", -1}, {"cl2", -2},  {"cl2o2", -2}};
    const std::map<std::string, double> bry_row = {
        {"bro", -1}, {"br", -1}, {"hbr", -1}, {"brono2", -1}, {"hobr", -1}};
    for (std::size_t k = 0; k < kSpecies; ++k) {
      const std::size_t j = s->species_slot[k] - 1;
      if (j >= 39) continue;
      auto want = [&](const std::map<std::string, double>& row) {
        auto it = row.find(IMPLICIT_SPECIES_NAMES[k]);
        return it == row.end() ? 0.0 : it->second;
      };
      EXPECT_EQ(s->a_mat(no2, j), want(noy_row)) << IMPLICIT_SPECIES_NAMES[k];
      EXPECT_EQ(s->a_mat(clo, j), want(cly_row)) << IMPLICIT_SPECIES_NAMES[k];
      EXPECT_EQ(s->a_mat(bro, j), want(bry_row)) << IMPLICIT_SPECIES_NAMES[k];
    }
    double bry = 0.0;
    for (const char* n : {"bro", "br", "hbr", "brono2", "hobr"}) bry += X(*s, n);
    EXPECT_EQ(s->loss[bro], bry);
  }

  // Bromine off: the BrO row stays kinetic in both the residual and the matrix.
  auto s = make_state(true);
  s->deltt = 0.0;
  s->bromine = false;
  chems_rates(*s);
  chempl(*s);
  const auto f = rhslhs_rhs(*s);
  rhslhs_jacobian(*s);
  const std::size_t bro = slot_of(*s, "bro");
  EXPECT_EQ(f[bro], 0.0);
  EXPECT_NE(s->a_mat(bro, slot_of(*s, "oh")), 0.0);
  EXPECT_EQ(s->a_mat(bro, slot_of(*s, "hbr")), 0.0);

  // A member without a slot is a broken invariant.
  auto t = make_state(true);
  t->deltt = 0.0;
  t->species_slot[species("hno4")] = 0;
  EXPECT_NE(failure_message([&] { (void)rhslhs_rhs(*t); }).find("index out of bounds"), std::string::npos);
}

TEST(React, ElementaryTerms) {
  std::array<double, kSpecies * kSpecies> a{};
  auto at = [&](int row, int col) { return a[static_cast<std::size_t>(40 * col + row)]; };
  // A + B -> C + D.
  react(a, 1, 2, 3, 4, 1.5);
  for (int col : {0, 1}) {
    EXPECT_EQ(at(0, col), -1.5);
    EXPECT_EQ(at(1, col), -1.5);
    EXPECT_EQ(at(2, col), 1.5);
    EXPECT_EQ(at(3, col), 1.5);
  }
  // A + A -> C: column A twice.
  a.fill(0.0);
  react(a, 5, 5, 6, 0, 1.0);
  EXPECT_EQ(at(4, 4), -4.0);
  EXPECT_EQ(at(5, 4), 2.0);
  // Negative reactant indices add products only.
  a.fill(0.0);
  react(a, -7, -8, 9, 10, 2.0);
  for (int col : {6, 7}) {
    EXPECT_EQ(at(6, col), 0.0);
    EXPECT_EQ(at(8, col), 2.0);
    EXPECT_EQ(at(9, col), 2.0);
  }
  // A first reactant index of 0 addresses column -1.
  EXPECT_NE(failure_message([&] { react(a, 0, 0, 1, 0, 1.0); }).find("index out of bounds"), std::string::npos);
  EXPECT_NE(failure_message([&] { react(a, 41, 0, 1, 0, 1.0); }).find("index out of bounds"), std::string::npos);
}
