// The mechanism: reaction rates, production and loss, the Newton residual and
// the analytic Jacobian.
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/kernel/chemistry.hpp"
#include "quarvo/state.hpp"

using namespace quarvo;
using quarvo::testing::failure_message;
using quarvo::testing::family;
using quarvo::testing::jvalue;
using quarvo::testing::species;
using namespace quarvo::mech;

namespace {

double& R(ModelState& s, Rx r) { return s.rates[idx(r)]; }
double& K(ModelState& s, Rx r) { return s.rate_coeff[idx(r)]; }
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
constexpr std::pair<Rx, double> kCoefficients[] = {
    {Rx::o1d_quenching, 1.2e7},       {Rx::o1d_h2o, 1.6e-10},           {Rx::o1d_h2, 1.1e-10},
    {Rx::o1d_ch4_oh, 1.1e-10},        {Rx::o1d_ch4_h2, 1.0e-11},        {Rx::o1d_n2o_no, 5.0e-11},
    {Rx::o1d_n2o_n2, 7.0e-11},        {Rx::o_o2_m, 4.4e-16},            {Rx::o_o3, 9.0e-16},
    {Rx::o_o_m, 1.8e-15},             {Rx::o_h2, 1.0e-16},              {Rx::oh_o, 3.5e-11},
    {Rx::ho2_o, 6.0e-11},             {Rx::h2o2_o, 1.0e-15},            {Rx::no2_o, 1.3e-11},
    {Rx::no_o3, 4.0e-15},             {Rx::o1d_o3, 2.4e-10},            {Rx::no_o_m, 1.0e-12},
    {Rx::no2_o_m, 2.0e-12},           {Rx::h_o3, 1.0e-11},              {Rx::oh_o3, 2.7e-14},
    {Rx::ho2_o3, 1.2e-15},            {Rx::no2_o3, 1.6e-17},            {Rx::o_ocs, 1.0e-16},
    {Rx::oh_ocs, 1.0e-15},            {Rx::h_o2_m, 1.5e-14},            {Rx::h_ho2_oh, 8.0e-11},
    {Rx::h_ho2_h2, 7.0e-12},          {Rx::o1d_n2_m, 1.0e-4},           {Rx::no3_o, 1.0e-11},
    {Rx::h2o2_source, 1.0e1},         {Rx::oh_oh, 1.5e-12},             {Rx::oh_ho2, 1.5e-10},
    {Rx::oh_h2o2, 1.5e-12},           {Rx::no_ho2, 1.1e-11},            {Rx::ho2_aerosol, 1.0e-5},
    {Rx::ho2_ho2, 5.0e-12},           {Rx::h2o2_rainout, 1.0e-8},       {Rx::h2o2_aerosol, 1.0e-6},
    {Rx::oh_h2, 1.0e-15},             {Rx::oh_co, 2.0e-13},             {Rx::oh_ch4, 1.0e-15},
    {Rx::no_ch3o2, 1.0e-11},          {Rx::ho2_ch3o2, 1.0e-11},         {Rx::ch3o2_ch3o2, 4.0e-13},
    {Rx::oh_ch3o2h, 6.0e-12},         {Rx::ch3o2h_rainout, 1.0e-8},     {Rx::ch3o2h_aerosol, 1.0e-6},
    {Rx::oh_h2co, 9.0e-12},           {Rx::h2co_rainout, 1.0e-8},       {Rx::no2_oh_m, 1.0e-12},
    {Rx::hno3_oh, 1.5e-13},           {Rx::hno3_rainout, 1.0e-8},       {Rx::no_oh_m, 2.0e-12},
    {Rx::no2_ho2_hno2, 1.0e-13},      {Rx::oh_hno2, 5.0e-12},           {Rx::hno2_rainout, 1.0e-8},
    {Rx::no2_ho2_m, 1.2e-12},         {Rx::hno4_decay, 1.0e-3},         {Rx::hno4_rainout, 1.0e-8},
    {Rx::oh_hno4, 5.0e-12},           {Rx::no_no3, 2.5e-11},            {Rx::no2_no3_no, 1.0e-17},
    {Rx::h2co_source, 1.0e1},         {Rx::no2_no3_m, 1.0e-12},         {Rx::n2o5_decay, 1.0e-5},
    {Rx::no2_aerosol, 1.0e-7},        {Rx::n_o2, 3.0e-17},              {Rx::n_o3, 1.0e-15},
    {Rx::n_no, 3.0e-11},              {Rx::n_no2, 5.0e-12},             {Rx::hoi_sea_salt, 1.0e-6},
    {Rx::iono2_sea_salt, 1.0e-6},     {Rx::ch3o2h_source, 1.0e1},       {Rx::oh_hcl, 6.0e-13},
    {Rx::o_hcl, 1.0e-15},             {Rx::hcl_clono2, 1.0e-19},        {Rx::cl_ho2_oh, 4.0e-11},
    {Rx::cl_ch4, 2.6e-14},            {Rx::cl_hno4, 1.0e-13},           {Rx::cl_h2co, 7.0e-11},
    {Rx::cl_h2, 1.0e-15},             {Rx::cl_ho2_hcl, 3.0e-11},        {Rx::cl_h2o2, 4.0e-13},
    {Rx::o1d_ccl4, 3.0e-10},          {Rx::o1d_cfcl3, 2.3e-10},         {Rx::o1d_cf2cl2, 1.4e-10},
    {Rx::o1d_hcl, 1.0e-10},           {Rx::cl_o3, 9.5e-12},             {Rx::clo_o, 4.0e-11},
    {Rx::clo_no, 2.3e-11},            {Rx::clo_clo_m, 5.0e-13},         {Rx::cl2o2_decay, 1.0e-4},
    {Rx::oh_clo, 1.5e-11},            {Rx::ho2_clo_hcl, 1.0e-11},       {Rx::clo_no2_m, 1.5e-12},
    {Rx::clono2_decay, 1.0e-6},       {Rx::clono2_hv_clo, 0.4},         {Rx::clono2_hv_cl, 0.6},
    {Rx::o_clono2, 2.0e-13},          {Rx::oh_clono2, 3.0e-13},         {Rx::ho2_clo_hocl, 7.0e-12},
    {Rx::oh_hocl, 1.0e-13},           {Rx::oh_ch3cl, 1.0e-14},          {Rx::oh_ch3ccl3, 1.0e-15},
    {Rx::oh_ch3br, 1.0e-14},          {Rx::o_brono2, 1.0e-11},          {Rx::oh_bro, 7.5e-11},
    {Rx::oh_ch3o2h_h2co, 3.0e-12},    {Rx::cl_cl_m, 1.0e-32},           {Rx::clo_clo_oclo, 1.0e-15},
    {Rx::no_oclo, 1.0e-13},           {Rx::oh_oclo, 1.0e-12},           {Rx::cl_oclo, 5.0e-11},
    {Rx::cl_clono2, 7.0e-11},         {Rx::cl_no3, 2.4e-11},            {Rx::o3_source, 1.0e1},
    {Rx::n2o5_h2o_aerosol, 1.0e-5},   {Rx::clono2_h2o_aerosol, 1.0e-6}, {Rx::clono2_hcl_aerosol, 1.0e-6},
    {Rx::n2o5_hcl_aerosol, 1.0e-7},   {Rx::hocl_hcl_aerosol, 1.0e-6},   {Rx::hobr_hcl_aerosol, 1.0e-6},
    {Rx::hobr_hbr_aerosol, 1.0e-6},   {Rx::brono2_h2o_aerosol, 1.0e-5}, {Rx::no_source, 1.0e1},
    {Rx::no2_source, 1.0e1},          {Rx::o1d_cfc113, 2.0e-10},        {Rx::clo_clo_cl, 1.0e-15},
    {Rx::clo_clo_cl2, 1.0e-15},       {Rx::oh_hbr, 1.1e-11},            {Rx::o_hbr, 1.0e-14},
    {Rx::ho2_br, 8.0e-13},            {Rx::br_o3, 8.0e-13},             {Rx::bro_o, 4.0e-11},
    {Rx::bro_no, 2.3e-11},            {Rx::bro_o3, 1.0e-17},            {Rx::bro_bro, 3.0e-12},
    {Rx::ho2_bro, 1.0e-11},           {Rx::oh_hobr, 5.0e-11},           {Rx::bro_no2_m, 1.0e-12},
    {Rx::brono2_hv_bro, 0.15},        {Rx::brono2_hv_br, 0.85},         {Rx::bro_clo_brcl, 1.0e-12},
    {Rx::br_h2co, 5.0e-13},           {Rx::bro_clo_oclo, 6.0e-12},      {Rx::brcl_hv, 1.0},
    {Rx::bro_clo_cl, 5.0e-12},        {Rx::i_o3, 1.0e-12},              {Rx::o_io, 1.2e-10},
    {Rx::io_no, 2.6e-11},             {Rx::io_ho2, 1.5e-10},            {Rx::io_no2_m, 3.0e-12},
    {Rx::i_ho2, 1.0e-11},             {Rx::oh_hi, 3.0e-11},             {Rx::io_clo_oclo, 1.0e-11},
    {Rx::io_bro_br, 1.0e-10},         {Rx::io_io_oio, 4.0e-11},         {Rx::io_io_m, 5.0e-11},
    {Rx::oio_no, 1.0e-11},            {Rx::io_oio, 1.0e-11},            {Rx::oio_oio, 1.0e-10},
    {Rx::oh_i2, 2.0e-10},             {Rx::io_o3, 1.0e-15},             {Rx::oh_io, 1.0e-10},
    {Rx::o_i2, 1.2e-10},              {Rx::i_no3, 1.0e-10},             {Rx::io_no3, 1.0e-11},
    {Rx::i2_no3, 1.5e-12},            {Rx::i_iono2, 1.0e-10},           {Rx::oh_hoi, 5.0e-12},
    {Rx::no3_hi, 1.0e-13},            {Rx::i2o2_decay_oio, 1.0e-2},     {Rx::i2o2_decay_io, 1.0e-2},
    {Rx::i2o4_decay, 1.0e-2},         {Rx::io_clo_cl, 5.0e-12},         {Rx::io_bro_oio, 1.0e-11}};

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

// The falloff reactions.
constexpr Rx kFalloff[] = {Rx::no2_oh_m,  Rx::no_oh_m,   Rx::no2_ho2_m, Rx::no2_no3_m,
                           Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m, Rx::io_no2_m};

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
  auto A = [&](Rx r) -> double& { return s->rate_ae(0, idx(r)); };
  auto B = [&](Rx r) -> double& { return s->rate_ae(1, idx(r)); };
  for (std::size_t i = 0; i < kReactions; ++i) s->rate_ae(0, i) = 1.0e-12, s->rate_ae(1, i) = 100.0;
  for (Rx r : {Rx::o_o2_m, Rx::no_o_m, Rx::no2_o_m, Rx::h_o2_m, Rx::o1d_n2_m}) A(r) = 6.0e-34, B(r) = 2.4;
  for (Rx r : kFalloff) A(r) = 2.0e-30, B(r) = 3.0;
  for (Rx r : {Rx::hno4_decay, Rx::n2o5_decay, Rx::cl2o2_decay, Rx::clono2_decay})
    A(r) = 4.0e26, B(r) = 10000.0;  // reverse: k(forward) / K_eq
  for (Rx r : {Rx::h2o2_rainout, Rx::ch3o2h_rainout, Rx::h2co_rainout, Rx::hno3_rainout, Rx::hno2_rainout,
               Rx::hno4_rainout})
    A(r) = 5.0;  // rain-out, days
  for (Rx r : {Rx::h2o2_source, Rx::h2co_source, Rx::ch3o2h_source, Rx::no_source, Rx::no2_source, Rx::o3_source})
    A(r) = 1.0, B(r) = 0.0;
  for (Rx r : {Rx::clono2_hv_clo, Rx::clono2_hv_cl, Rx::brono2_hv_bro, Rx::brono2_hv_br}) A(r) = 0.5;
  A(Rx::brcl_hv) = 1.0;
  A(Rx::o1d_quenching) = 2.15e-11, B(Rx::o1d_quenching) = -110.0;
  std::size_t col = 0;
  auto lines = [&](Rx r, std::initializer_list<std::array<double, 2>> cd) {
    s->falloff_index[idx(r)] = static_cast<std::int32_t>(col);
    for (const auto& p : cd) {
      s->falloff_table(0, col) = p[0];
      s->falloff_table(1, col) = p[1];
      ++col;
    }
  };
  lines(Rx::o1d_quenching, {{3.3e-11, -55.0}});
  lines(Rx::oh_ho2, {{1.7e-33, -1000.0}});
  lines(Rx::ho2_ho2, {{1.7e-33, -1000.0}, {1.4e-21, -2200.0}});
  lines(Rx::oh_co, {{2.4e-20, 0.0}});
  lines(Rx::hno3_oh, {{2.5e-13, -600.0}, {3.3e-33, -800.0}});
  lines(Rx::bro_bro, {{1.0e-12, -200.0}});
  for (Rx r : kFalloff) lines(r, {{3.0e-11, 0.0}, {-0.5108, 0.0}});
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
  Rx rx;
  const char* col;
  const char* row;
  double delta;
};
constexpr Departure kDepartures[] = {
    // O(1D) + O3: column O3 holds O3 -3, O -1 where the rates give -2, -2.
    {Rx::o1d_o3, "o3", "o3", -1.0}, {Rx::o1d_o3, "o3", "o", +1.0},
    // O(1D) + HCl: column HCl charges the O(1D) loss to O3 instead of O.
    {Rx::o1d_hcl, "hcl", "o", +1.0}, {Rx::o1d_hcl, "hcl", "o3", -1.0},
    // O + OCS and OH + OCS: losses without credits.
    {Rx::o_ocs, "o", "o", -1.0}, {Rx::oh_ocs, "oh", "oh", -1.0},
    // ClO + ClO -> OClO + Cl: no Cl entry.
    {Rx::clo_clo_oclo, "clo", "cl", -2.0},
    // Aerosol reactions first order in one reactant, also differentiated in the other.
    {Rx::clono2_hcl_aerosol, "hcl", "clono2", -1.0}, {Rx::clono2_hcl_aerosol, "hcl", "hcl", -1.0},
    {Rx::clono2_hcl_aerosol, "hcl", "cl2", 1.0},     {Rx::clono2_hcl_aerosol, "hcl", "hno3", 1.0},
    {Rx::n2o5_hcl_aerosol, "n2o5", "no2", -1.0},     {Rx::n2o5_hcl_aerosol, "hcl", "n2o5", -1.0},
    {Rx::n2o5_hcl_aerosol, "hcl", "hcl", -1.0},      {Rx::n2o5_hcl_aerosol, "hcl", "cl", 1.0},
    {Rx::n2o5_hcl_aerosol, "hcl", "hno3", 1.0},
    {Rx::hocl_hcl_aerosol, "hcl", "hocl", -1.0},     {Rx::hocl_hcl_aerosol, "hcl", "hcl", -1.0},
    {Rx::hocl_hcl_aerosol, "hcl", "cl2", 1.0},
    {Rx::hobr_hcl_aerosol, "hcl", "hobr", -1.0},     {Rx::hobr_hcl_aerosol, "hcl", "hcl", -1.0},
    {Rx::hobr_hcl_aerosol, "hcl", "brcl", 1.0},
    {Rx::hobr_hbr_aerosol, "hbr", "hobr", -1.0},     {Rx::hobr_hbr_aerosol, "hbr", "hbr", -1.0},
    {Rx::hobr_hbr_aerosol, "hbr", "br", 2.0},
};
// analytic - fd expected in scaled form (times x_j) at (row i, column j).
std::vector<std::array<double, kSpecies>> expected_difference(ModelState& s) {
  const std::size_t n = s.nsp;
  std::vector<std::array<double, kSpecies>> d(n, std::array<double, kSpecies>{});
  auto add = [&](const char* col, const char* row, double v) {
    const std::size_t j = slot_of(s, col), i = slot_of(s, row);
    if (i < n && j < n) d[j][i] += v;
  };
  for (const Departure& dep : kDepartures) add(dep.col, dep.row, dep.delta * R(s, dep.rx));
  // The O(1D) density depends on O3 and HCl through its loss sum; the
  // assembly leaves that out. d ln[O1D] / d ln x = -(k x) / S for x = O3, HCl.
  const double o1d = R(s, Rx::o1d_density);
  if (o1d > 0.0) {
    double sum = 0.0;
    for (Rx m : kO1dLossOrder) sum += R(s, m) / o1d;
    const double share_o3 = R(s, Rx::o1d_o3) / o1d / sum, share_hcl = R(s, Rx::o1d_hcl) / o1d / sum;
    for (const Reaction& r : kMechanism) {
      if (r.steady != Steady::o1d) continue;
      const double rate = R(s, r.id);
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
  Rx rx;
  std::array<double, 5> net;
};
constexpr Open kOpen[] = {
    {Rx::o1d_h2o, {0, 0, 0, 0, 2}},             {Rx::o1d_h2, {0, 0, 0, 0, 2}},
    {Rx::o1d_ch4_oh, {0, 0, 0, 0, 4}},          {Rx::o1d_ch4_h2, {0, 0, 0, 0, 2}},
    {Rx::o_h2, {0, 0, 0, 0, 2}},                {Rx::h2o_hv, {0, 0, 0, 0, 2}},
    {Rx::h_ho2_h2, {0, 0, 0, 0, -2}},           {Rx::h2o2_source, {0, 0, 0, 0, 2}},
    {Rx::oh_oh, {0, 0, 0, 0, -2}},              {Rx::oh_ho2, {0, 0, 0, 0, -2}},
    {Rx::oh_h2o2, {0, 0, 0, 0, -2}},            {Rx::h2o2_rainout, {0, 0, 0, 0, -2}},
    {Rx::h2o2_aerosol, {0, 0, 0, 0, -2}},       {Rx::oh_ch4, {0, 0, 0, 0, 2}},
    {Rx::oh_ch3o2h, {0, 0, 0, 0, -2}},          {Rx::ch3o2h_rainout, {0, 0, 0, 0, -4}},
    {Rx::ch3o2h_aerosol, {0, 0, 0, 0, -4}},     {Rx::oh_h2co, {0, 0, 0, 0, -2}},
    {Rx::h2co_hv_h2, {0, 0, 0, 0, -2}},         {Rx::h2co_rainout, {0, 0, 0, 0, -2}},
    {Rx::hno3_oh, {0, 0, 0, 0, -2}},            {Rx::hno3_rainout, {-1, 0, 0, 0, -1}},
    {Rx::oh_hno2, {0, 0, 0, 0, -2}},            {Rx::hno2_rainout, {-1, 0, 0, 0, -1}},
    {Rx::hno4_rainout, {-1, 0, 0, 0, -1}},      {Rx::oh_hno4, {0, 0, 0, 0, -2}},
    {Rx::h2co_source, {0, 0, 0, 0, 2}},         {Rx::hoi_sea_salt, {0, 0.5, 0.5, 0, -1}},
    {Rx::iono2_sea_salt, {-1, 0.5, 0.5, 0, 0}}, {Rx::ch3o2h_source, {0, 0, 0, 0, 4}},
    {Rx::oh_c2h6, {0, 0, 0, 0, -1}},            {Rx::cl_c2h6, {0, 0, 0, 0, 1}},
    {Rx::oh_hcl, {0, 0, 0, 0, -2}},             {Rx::cl_ch4, {0, 0, 0, 0, 4}},
    {Rx::cl_h2, {0, 0, 0, 0, 2}},               {Rx::oh_hocl, {0, 0, 0, 0, -2}},
    {Rx::ch3cl_hv, {0, 0, 0, 0, 3}},            {Rx::oh_ch3cl, {0, 0, 0, 0, -1}},
    {Rx::ch3ccl3_hv, {0, 0, 0, 0, 3}},          {Rx::oh_ch3ccl3, {0, 0, 0, 0, -1}},
    {Rx::ch3br_hv, {0, 0, 0, 0, 3}},            {Rx::oh_ch3br, {0, 0, 0, 0, -1}},
    {Rx::oh_ch3o2h_h2co, {0, 0, 0, 0, -2}},     {Rx::n2o5_h2o_aerosol, {0, 0, 0, 0, 2}},
    {Rx::clono2_h2o_aerosol, {0, 0, 0, 0, 2}},  {Rx::hocl_hcl_aerosol, {0, 0, 0, 0, -2}},
    {Rx::hobr_hcl_aerosol, {0, 0, 0, 0, -2}},   {Rx::hobr_hbr_aerosol, {0, 0, 0, 0, -2}},
    {Rx::brono2_h2o_aerosol, {0, 0, 0, 0, 2}},  {Rx::no_source, {1, 0, 0, 0, 0}},
    {Rx::no2_source, {1, 0, 0, 0, 0}},          {Rx::oh_hbr, {0, 0, 0, 0, -2}},
    {Rx::oh_hobr, {0, 0, 0, 0, -2}},            {Rx::oh_hi, {0, 0, 0, 0, -2}},
    {Rx::oh_hoi, {0, 0, 0, 0, -2}}};

// Oxygen the credits do not balance, credited production minus credited loss:
// O2 made or used (the largest part), water, CO and CO2, the long-lived
// sources, O(1D) credited as O, and products the mechanism leaves uncredited
// (NO of N2O + O(1D), the O2 of O + O3). Every other row conserves oxygen, so
// a product swapped for its oxide or hydride (OH for H, NO3 for NO) shows here.
struct OxygenNet {
  Rx rx;
  int net;
};
constexpr OxygenNet kOxygenNet[] = {
    {Rx::o2_hv, 2},              {Rx::o3_hv, -2},             {Rx::o1d_h2o, 1},            {Rx::o1d_ch4_oh, 2},
    {Rx::o1d_n2o_no, -1},        {Rx::o1d_n2o_n2, -1},        {Rx::o_o2_m, 2},             {Rx::o_o3, -4},
    {Rx::o_o_m, -2},             {Rx::h2o_hv, 1},             {Rx::oh_o, -2},              {Rx::ho2_o, -2},
    {Rx::no2_o, -2},             {Rx::no_o3, -2},             {Rx::o1d_o3, -4},            {Rx::h_o3, -2},
    {Rx::oh_o3, -2},             {Rx::ho2_o3, -4},            {Rx::no2_o3, -2},            {Rx::h_o2_m, 2},
    {Rx::h_ho2_h2, -2},          {Rx::no3_o, -2},             {Rx::h2o2_source, 2},        {Rx::oh_oh, -1},
    {Rx::oh_ho2, -3},            {Rx::oh_h2o2, -1},           {Rx::ho2_aerosol, -1},       {Rx::ho2_ho2, -2},
    {Rx::h2o2_rainout, -2},      {Rx::h2o2_aerosol, -2},      {Rx::oh_h2, -1},             {Rx::oh_co, -1},
    {Rx::oh_ch4, 1},             {Rx::no_ch3o2, 2},           {Rx::ho2_ch3o2, -2},         {Rx::ch3o2_ch3o2, 2},
    {Rx::ch3o2h_hv, 2},          {Rx::oh_ch3o2h, -1},         {Rx::ch3o2h_rainout, -2},    {Rx::ch3o2h_aerosol, -2},
    {Rx::h2co_hv_radicals, 1},   {Rx::h2co_hv_h2, -1},        {Rx::h2co_rainout, -1},      {Rx::hno3_oh, -1},
    {Rx::hno3_rainout, -3},      {Rx::no2_ho2_hno2, -2},      {Rx::oh_hno2, -1},           {Rx::hno2_rainout, -2},
    {Rx::hno4_rainout, -4},      {Rx::oh_hno4, -3},           {Rx::no3_hv_no, -2},         {Rx::no2_no3_no, -2},
    {Rx::h2co_source, 1},        {Rx::hoi_sea_salt, -1},      {Rx::iono2_sea_salt, -3},    {Rx::ch3o2h_source, 2},
    {Rx::oh_c2h6, -1},           {Rx::oh_hcl, -1},            {Rx::cl_ch4, 2},             {Rx::cl_hno4, -2},
    {Rx::cl_h2co, 1},            {Rx::cl_ho2_hcl, -2},        {Rx::cl_o3, -2},             {Rx::clo_o, -2},
    {Rx::oh_clo, -2},            {Rx::ho2_clo_hocl, -2},      {Rx::oh_hocl, -1},           {Rx::ch3cl_hv, 2},
    {Rx::oh_ch3cl, -1},          {Rx::ch3ccl3_hv, 2},         {Rx::oh_ch3ccl3, -1},        {Rx::ch3br_hv, 2},
    {Rx::oh_ch3br, -1},          {Rx::oh_ch3o2h_h2co, -1},    {Rx::cl2o2_hv, -2},          {Rx::oh_oclo, -2},
    {Rx::o3_source, 3},          {Rx::n2o5_h2o_aerosol, 1},   {Rx::clono2_h2o_aerosol, 1}, {Rx::hocl_hcl_aerosol, -1},
    {Rx::hobr_hcl_aerosol, -1},  {Rx::hobr_hbr_aerosol, -1},  {Rx::brono2_h2o_aerosol, 1}, {Rx::no_source, 1},
    {Rx::no2_source, 2},         {Rx::clo_clo_cl, -2},        {Rx::clo_clo_cl2, -2},       {Rx::oh_hbr, -1},
    {Rx::ho2_br, -2},            {Rx::br_o3, -2},             {Rx::bro_o, -2},             {Rx::bro_o3, -4},
    {Rx::bro_bro, -2},           {Rx::ho2_bro, -2},           {Rx::oh_hobr, -1},           {Rx::bro_clo_brcl, -2},
    {Rx::br_h2co, 1},            {Rx::bro_clo_cl, -2},        {Rx::i_o3, -2},              {Rx::o_io, -2},
    {Rx::io_ho2, -2},            {Rx::i_ho2, -2},             {Rx::oh_hi, -1},             {Rx::io_bro_br, -2},
    {Rx::oio_hv, -2},            {Rx::io_o3, -2},             {Rx::oh_hoi, -1},            {Rx::io_clo_cl, -2}};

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
      if (o.rx == r.id) std::copy(o.net.begin(), o.net.end(), want.begin());
    for (const OxygenNet& o : kOxygenNet)
      if (o.rx == r.id) want[5] = o.net;
    for (int e = 0; e < 6; ++e)
      EXPECT_EQ(net[e], want[e]) << r.id << ", " << element[e] << " atoms";
  }
}

// A row's rate uses its coefficient exactly when it has a form, and a
// coefficient that scales a photolysis rate is a constant (a channel fraction).
TEST(Mechanism, AgreesWithTheRateCoefficientForms) {
  for (const Reaction& r : kMechanism) {
    bool uses_k = false, uses_j = false;
    for (std::size_t f = 0; f < r.nfactors; ++f) {
      uses_k = uses_k || r.factors[f].kind == Fk::k;
      uses_j = uses_j || r.factors[f].kind == Fk::j;
    }
    const RateForm form = r.form;
    EXPECT_EQ(uses_k, form != RateForm::none && form != RateForm::zero) << r.id;
    EXPECT_EQ(uses_k && uses_j, form == RateForm::constant) << r.id;
    if (form == RateForm::zero) {
      EXPECT_EQ(r.law, Law::none) << r.id;
    }
  }
}

TEST(Mechanism, GatesAndSteadyStatesOfTheTable) {
  for (const Reaction& r : kMechanism) {
    const Rx n = r.id;
    const Gate want = (n >= Rx::oh_hbr && n <= Rx::bro_clo_cl)                                ? Gate::bromine
                      : (n == Rx::hoi_sea_salt || n == Rx::iono2_sea_salt || n >= Rx::i_o3) ? Gate::iodine
                                                                                             : Gate::none;
    EXPECT_EQ(r.gate, want) << n;
    EXPECT_EQ(r.credited_with_bromine_only, n == Rx::io_bro_br || n == Rx::io_bro_oio) << n;
  }
  // Rows scaled by [O1D].
  std::vector<Rx> o1d;
  for (const Reaction& r : kMechanism)
    if (r.steady == Steady::o1d) o1d.push_back(r.id);
  EXPECT_EQ(o1d, (std::vector<Rx>{Rx::o1d_quenching, Rx::o1d_h2o, Rx::o1d_h2, Rx::o1d_ch4_oh, Rx::o1d_ch4_h2,
                                  Rx::o1d_n2o_no, Rx::o1d_n2o_n2, Rx::o1d_o3, Rx::o1d_n2_m, Rx::o1d_ccl4,
                                  Rx::o1d_cfcl3, Rx::o1d_cf2cl2, Rx::o1d_hcl, Rx::o1d_cfc113, Rx::o1d_cfc114,
                                  Rx::o1d_cfc115, Rx::o1d_hcfc22, Rx::o1d_h1211, Rx::o1d_h1301, Rx::o1d_h2402}));
  // Self reactions count twice in their species' loss.
  std::vector<Rx> self;
  for (const Reaction& r : kMechanism) {
    if (r.nfactors < 2) continue;
    for (std::size_t f = 1; f < r.nfactors; ++f) {
      const Factor a = r.factors[f - 1], b = r.factors[f];
      if (a.kind != Fk::den || b.kind != Fk::den || a.index != b.index) continue;
      self.push_back(r.id);
      ASSERT_EQ(r.nlost, 1u) << r.id;
      EXPECT_EQ(idx(r.lost[0].sp), a.index) << r.id;
      EXPECT_EQ(r.lost[0].f, 2.0) << r.id;
    }
  }
  EXPECT_EQ(self, (std::vector<Rx>{Rx::o_o_m, Rx::oh_oh, Rx::ho2_ho2, Rx::ch3o2_ch3o2, Rx::clo_clo_m, Rx::cl_cl_m,
                                   Rx::clo_clo_oclo, Rx::clo_clo_cl, Rx::clo_clo_cl2, Rx::bro_bro, Rx::io_io_oio,
                                   Rx::io_io_m, Rx::oio_oio}));
  // Without a rate: the empty numbers, the budgets, the zeroed iodine rows.
  std::vector<Rx> none;
  for (const Reaction& r : kMechanism)
    if (r.law == Law::none) none.push_back(r.id);
  EXPECT_EQ(none, (std::vector<Rx>{Rx::unused_50, Rx::unused_66, Rx::unused_98, Rx::unused_99, Rx::hox_ch4_chain,
                                   Rx::hox_production, Rx::hox_loss, Rx::ox_loss_by_cl, Rx::ox_production,
                                   Rx::ox_loss, Rx::ox_loss_by_br, Rx::unused_151, Rx::unused_152, Rx::unused_153,
                                   Rx::unused_154, Rx::unused_155, Rx::unused_156, Rx::ox_net_change, Rx::unused_203,
                                   Rx::unused_234, Rx::unused_236, Rx::unused_239, Rx::unused_243, Rx::unused_249,
                                   Rx::unused_250}));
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

  EXPECT_EQ(R(*s, Rx::o2_hv), J("o2") * o2);
  EXPECT_EQ(R(*s, Rx::o_o2_m), K(*s, Rx::o_o2_m) * x("o") * o2);
  EXPECT_EQ(R(*s, Rx::o_o_m), K(*s, Rx::o_o_m) * x("o") * x("o"));
  EXPECT_EQ(R(*s, Rx::h2o_hv), 2.0);  // the stored H2O photolysis rate, unchanged
  EXPECT_EQ(R(*s, Rx::no2_oh_m), 1.2 * K(*s, Rx::no2_oh_m) * x("no2") * x("oh"));
  EXPECT_EQ(R(*s, Rx::clono2_hv_clo), K(*s, Rx::clono2_hv_clo) * J("clono2") * x("clono2"));
  EXPECT_EQ(R(*s, Rx::n2o_hv), J("n2o") * ll("n2o"));
  EXPECT_EQ(R(*s, Rx::cfc113_hv), J("cfc113"));
  EXPECT_EQ(R(*s, Rx::oh_hcfc22), K(*s, Rx::oh_hcfc22) * x("oh"));

  // O(1D): its density is its source over its sink sum, and the sinks use up exactly the source.
  const double o1d = R(*s, Rx::o1d_density);
  EXPECT_GT(o1d, 0.0);
  EXPECT_EQ(R(*s, Rx::o1d_h2o), K(*s, Rx::o1d_h2o) * ll("h2o") * o1d);
  EXPECT_EQ(R(*s, Rx::o1d_o3), K(*s, Rx::o1d_o3) * x("o3") * o1d);
  EXPECT_EQ(R(*s, Rx::o1d_cfc113), K(*s, Rx::o1d_cfc113) * o1d);
  double sinks = 0.0;
  for (Rx n : {Rx::o1d_quenching, Rx::o1d_h2o, Rx::o1d_h2, Rx::o1d_ch4_oh, Rx::o1d_ch4_h2, Rx::o1d_n2o_no,
               Rx::o1d_n2o_n2, Rx::o1d_o3, Rx::o1d_hcl}) sinks += R(*s, n);
  EXPECT_NEAR(sinks, R(*s, Rx::o3_hv_o1d), 1e-12 * R(*s, Rx::o3_hv_o1d));
  // N(4S) likewise.
  const double n4s = R(*s, Rx::n_density);
  EXPECT_GT(n4s, 0.0);
  EXPECT_EQ(R(*s, Rx::n_o2), K(*s, Rx::n_o2) * o2 * n4s);
  EXPECT_NEAR(R(*s, Rx::n_o2) + R(*s, Rx::n_o3) + R(*s, Rx::n_no) + R(*s, Rx::n_no2), R(*s, Rx::no_hv),
              1e-12 * R(*s, Rx::no_hv));

  // Entries without a rate are 0 after every call; ethane rows are 0.
  for (Rx n : {Rx::unused_50, Rx::unused_66, Rx::unused_98, Rx::unused_99, Rx::unused_151, Rx::unused_152,
               Rx::unused_153, Rx::unused_154, Rx::unused_155, Rx::unused_156, Rx::unused_203, Rx::unused_234,
               Rx::unused_236, Rx::unused_239, Rx::unused_243, Rx::unused_249, Rx::unused_250, Rx::oh_c2h6,
               Rx::c2h6_loss, Rx::cl_c2h6})
    EXPECT_EQ(R(*s, n), 0.0) << n;
  for (double w : s->unit_weights) EXPECT_EQ(w, 1.0);
}

TEST(Chems, NightHasNoExcitedOxygenNorNitrogenAtoms) {
  auto s = make_state(false);
  evaluate(*s);
  for (Rx n : {Rx::o3_hv_o1d, Rx::o1d_quenching, Rx::o1d_h2o, Rx::o1d_h2, Rx::o1d_ch4_oh, Rx::o1d_ch4_h2,
               Rx::o1d_n2o_no, Rx::o1d_n2o_n2, Rx::o1d_o3, Rx::o1d_n2_m, Rx::o1d_density, Rx::no_hv, Rx::n_o2,
               Rx::n_o3, Rx::n_no, Rx::n_no2, Rx::n_density, Rx::o1d_ccl4, Rx::o1d_cfcl3, Rx::o1d_cf2cl2, Rx::o1d_hcl,
               Rx::o1d_cfc113, Rx::o1d_cfc114, Rx::o1d_cfc115, Rx::o1d_hcfc22, Rx::o1d_h1211, Rx::o1d_h1301,
               Rx::o1d_h2402})
    EXPECT_EQ(R(*s, n), 0.0) << n;
  // The production of O reduces to OH + OH.
  EXPECT_EQ(s->prod[slot_of(*s, "o")], R(*s, Rx::oh_oh));
  EXPECT_GT(R(*s, Rx::oh_oh), 0.0);
}

TEST(Chems, SwitchesGateTheirRows) {
  auto s = make_state(true);
  s->bromine = false;
  s->iodine = false;
  // Iodine densities are not read with iodine off, even from impossible slots.
  for (std::size_t k = 30; k < kSpecies; ++k) s->species_slot[k] = 99;
  s->rates.fill(5.0);
  chems_rates(*s);
  // The bromine rows, the sea-salt rows and the iodine rows (GatesAndSteadyStatesOfTheTable).
  for (const Reaction& r : kMechanism) {
    if (r.gate != Gate::none) {
      EXPECT_EQ(R(*s, r.id), 0.0) << r.id;
    }
  }
  // Base rows that read a bromine species are bromine chemistry too: computed,
  // they would make HNO3, NO3 and HO2 out of bromine species that never change.
  constexpr Rx kReadBromine[] = {Rx::o_brono2, Rx::oh_bro, Rx::hobr_hcl_aerosol, Rx::brono2_h2o_aerosol};
  for (Rx n : kReadBromine) EXPECT_EQ(R(*s, n), 0.0) << n;
  auto on = make_state(true);
  chems_rates(*on);
  for (Rx n : kReadBromine) EXPECT_GT(R(*on, n), 0.0) << n;

  // Iodine on: a species without a slot counts as 0.
  auto t = make_state(true);
  t->species_slot[species("i")] = 0;
  chems_rates(*t);
  EXPECT_EQ(R(*t, Rx::i_o3), 0.0);
  EXPECT_EQ(R(*t, Rx::i_iono2), 0.0);
  EXPECT_GT(R(*t, Rx::o_io), 0.0);
}

TEST(Chems, ZeroOrNaNSinkSumsGiveZeroDensities) {
  auto s = make_state(true);
  for (Rx n : {Rx::o1d_quenching, Rx::o1d_h2o, Rx::o1d_h2, Rx::o1d_ch4_oh, Rx::o1d_ch4_h2, Rx::o1d_n2o_no,
               Rx::o1d_n2o_n2, Rx::o1d_o3, Rx::o1d_hcl}) K(*s, n) = 0.0;
  K(*s, Rx::n_o2) = std::numeric_limits<double>::quiet_NaN();
  chems_rates(*s);
  EXPECT_EQ(R(*s, Rx::o1d_density), 0.0);
  EXPECT_EQ(R(*s, Rx::o1d_n2_m), 0.0);
  EXPECT_EQ(R(*s, Rx::n_density), 0.0);
  EXPECT_EQ(R(*s, Rx::n_no), 0.0);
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
    if (std::isnan(R(*s, r.id))) ADD_FAILURE() << r.id << " is NaN";
  EXPECT_EQ(K(*s, Rx::no_o3), 1.0e-12 * std::exp(-100.0 / 227.0));
  EXPECT_EQ(R(*s, Rx::no_o3), K(*s, Rx::no_o3) * X(*s, "no") * X(*s, "o3"));
  EXPECT_GT(K(*s, Rx::no2_oh_m), 0.0);
  EXPECT_EQ(R(*s, Rx::no2_oh_m), 1.2 * K(*s, Rx::no2_oh_m) * X(*s, "no2") * X(*s, "oh"));
  EXPECT_EQ(R(*s, Rx::clono2_hv_clo), 0.5 * s->jval[jvalue("clono2")][3] * X(*s, "clono2"));
  EXPECT_GT(R(*s, Rx::clono2_hcl_aerosol), 0.0);  // aerosol probabilities from hetprob
  EXPECT_GT(R(*s, Rx::hoi_sea_salt), 0.0);   // sea salt
  for (double w : s->unit_weights) EXPECT_EQ(w, 1.0);
  // chems ends with production and loss.
  EXPECT_EQ(s->prod[slot_of(*s, "hno3")] > 0.0, true);
}

// ---------------------------------------------------------------------------
// Production and loss

TEST(Chempl, CreditsFollowTheSwitches) {
  // Only HOI on sea salt runs.
  auto only_hoi_on_sea_salt = [](bool bromine) {
    auto s = make_state(true);
    s->bromine = bromine;
    s->rates.fill(0.0);
    R(*s, Rx::hoi_sea_salt) = 8.0;
    chempl(*s);
    return s;
  };
  auto on = only_hoi_on_sea_salt(true);
  EXPECT_EQ(on->prod[slot_of(*on, "br")], 4.0);
  EXPECT_EQ(on->prod[slot_of(*on, "cl")], 4.0);
  EXPECT_EQ(on->prod[slot_of(*on, "i")], 8.0);
  EXPECT_EQ(on->loss[slot_of(*on, "hoi")], 8.0);
  auto off = only_hoi_on_sea_salt(false);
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
  for (Rx n : {Rx::o3_hv, Rx::o_o3, Rx::no_o3, Rx::o1d_o3, Rx::h_o3, Rx::oh_o3, Rx::ho2_o3, Rx::no2_o3, Rx::cl_o3,
               Rx::br_o3, Rx::bro_o3}) base_o3_loss += R(*t, n);
  EXPECT_NEAR(t->loss[39], base_o3_loss, 1e-12 * base_o3_loss);  // no I + O3, IO + O3
  EXPECT_GT(R(*t, Rx::i_o3), 0.0);
  EXPECT_GT(t->prod[slot_of(*t, "io")], 0.0);
}

TEST(Chempl, BudgetsAndFamilyEntries) {
  auto s = make_state(true);
  s->family_prod.fill(3.0);
  s->family_loss.fill(3.0);
  evaluate(*s);
  const double p_ox = R(*s, Rx::ox_production), l_ox = R(*s, Rx::ox_loss);
  EXPECT_EQ(s->family_prod[idx(Budget::o3)], p_ox);
  EXPECT_EQ(s->family_loss[idx(Budget::o3)], l_ox);
  EXPECT_EQ(R(*s, Rx::ox_net_change), (p_ox - l_ox) * 86400.0 / kM);
  EXPECT_EQ(s->family_prod[idx(Budget::ocs)], 0.0);
  for (Budget e : {Budget::nh3, Budget::c5h8}) EXPECT_EQ(s->family_prod[idx(e)] + s->family_loss[idx(e)], 0.0);
  for (std::size_t e = idx(Budget::count); e < kSpecies; ++e)
    EXPECT_EQ(s->family_prod[e] + s->family_loss[e], 0.0);

  // L_Ox counts I + O3 and IO + O3 only with iodine on.
  auto t = make_state(true);
  t->iodine = false;
  chems_rates(*t);
  R(*t, Rx::i_o3) = 1.0e6;
  chempl(*t);
  auto u = make_state(true);
  u->iodine = false;
  evaluate(*u);
  EXPECT_EQ(R(*t, Rx::ox_loss), R(*u, Rx::ox_loss));
}

// The long-lived budgets, each term as (reaction, coefficient).
struct Term {
  Rx rx;
  double c;
};
struct BudgetRow {
  Budget entry;
  std::vector<Term> prod, loss;
};
// Odd oxygen: P_Ox and L_Ox = G - Q + P_Ox (+ I + O3 and IO + O3 with iodine).
const std::vector<Term> kPox = {{Rx::o2_hv, 2},   {Rx::no_ho2, 1}, {Rx::no_ch3o2, 1},
                                {Rx::hno3_oh, 1}, {Rx::hno4_hv, 1}, {Rx::o3_source, 1}};
const std::vector<Term> kG = {
    {Rx::o1d_h2o, 1},    {Rx::o1d_h2, 1},     {Rx::o1d_ch4_oh, 1}, {Rx::o1d_ch4_h2, 1}, {Rx::o1d_n2o_no, 1},
    {Rx::o1d_n2o_n2, 1}, {Rx::o_o3, 2},       {Rx::o_o_m, 2},      {Rx::o_h2, 1},       {Rx::oh_o, 1},
    {Rx::ho2_o, 1},      {Rx::h2o2_o, 1},     {Rx::no2_o, 1},      {Rx::no_o3, 1},      {Rx::o1d_o3, 2},
    {Rx::no_o_m, 1},     {Rx::no2_o_m, 1},    {Rx::h_o3, 1},       {Rx::oh_o3, 1},      {Rx::ho2_o3, 1},
    {Rx::no2_o3, 1},     {Rx::no3_o, 1},      {Rx::o_hcl, 1},      {Rx::o1d_hcl, 1},    {Rx::cl_o3, 1},
    {Rx::clo_o, 1},      {Rx::o_clono2, 1},   {Rx::o_hbr, 1},      {Rx::br_o3, 1},      {Rx::bro_o, 1},
    {Rx::bro_o3, 1}};
const std::vector<Term> kQ = {{Rx::o2_hv, 2},   {Rx::no2_hv, 1},      {Rx::oh_oh, 1},
                              {Rx::no3_hv_no2, 1}, {Rx::clo_hv, 1},   {Rx::ho2_clo_hcl, 1},
                              {Rx::oclo_hv, 1}, {Rx::o3_source, 1},   {Rx::bro_hv, 1}};
const std::vector<Term> kHydrogenProd = {{Rx::o1d_h2, 1},   {Rx::o_h2, 1},        {Rx::oh_h2, 1},
                                         {Rx::oh_h2co, 1},  {Rx::h2co_hv_radicals, 1}, {Rx::cl_h2, 1},
                                         {Rx::ch3cl_hv, 1.5}, {Rx::oh_ch3cl, 1.5}, {Rx::ch3ccl3_hv, 1.5},
                                         {Rx::oh_ch3ccl3, 1.5}};
std::vector<Term> joined(std::vector<Term> a, const std::vector<Term>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const BudgetRow kBudgets[] = {
    {Budget::n2o, {{Rx::o1d_n2_m, 1}, {Rx::n_no2, 1}}, {{Rx::o1d_n2o_no, 1}, {Rx::o1d_n2o_n2, 1}, {Rx::n2o_hv, 1}}},
    {Budget::noy,
     {{Rx::o1d_n2o_no, 2}, {Rx::no_source, 1}, {Rx::no2_source, 1}},
     {{Rx::hno3_rainout, 1}, {Rx::hno2_rainout, 1}, {Rx::hno4_rainout, 1}, {Rx::no2_aerosol, 1}, {Rx::n_no, 2},
      {Rx::n_no2, 2}}},
    {Budget::ch4, {}, {{Rx::o1d_ch4_oh, 1}, {Rx::o1d_ch4_h2, 1}, {Rx::oh_ch4, 1}, {Rx::cl_ch4, 1}}},
    {Budget::co, {{Rx::oh_h2co, 1}, {Rx::h2co_hv_radicals, 1}, {Rx::h2co_hv_h2, 1}}, {{Rx::oh_co, 1}}},
    {Budget::clx,
     {{Rx::cf2cl2_hv, 2}, {Rx::cfcl3_hv, 3}, {Rx::ccl4_hv, 4}, {Rx::ch3cl_hv, 1}, {Rx::oh_ch3cl, 1},
      {Rx::ch3ccl3_hv, 3}, {Rx::oh_ch3ccl3, 3}},
     {}},
    {Budget::cf2cl2, {}, {{Rx::o1d_cf2cl2, 1}, {Rx::cf2cl2_hv, 1}}},
    {Budget::cfcl3, {}, {{Rx::o1d_cfcl3, 1}, {Rx::cfcl3_hv, 1}}},
    {Budget::ccl4, {}, {{Rx::o1d_ccl4, 1}, {Rx::ccl4_hv, 1}}},
    {Budget::ch3cl, {}, {{Rx::ch3cl_hv, 1}, {Rx::oh_ch3cl, 1}}},
    {Budget::ch3ccl3, {}, {{Rx::ch3ccl3_hv, 1}, {Rx::oh_ch3ccl3, 1}}},
    {Budget::h2,
     {{Rx::o1d_ch4_h2, 1}, {Rx::h_ho2_h2, 1}, {Rx::h2co_hv_h2, 1}},
     {{Rx::o1d_h2, 1}, {Rx::o_h2, 1}, {Rx::oh_h2, 1}, {Rx::cl_h2, 1}}},
    {Budget::h2o, joined(kHydrogenProd, {{Rx::o1d_ch4_oh, 1}, {Rx::oh_ch4, 1}, {Rx::cl_ch4, 1}}), {{Rx::h_ho2_h2, 1}}},
    {Budget::nh3, {}, {}},
    {Budget::c5h8, {}, {}},
    {Budget::brx, {{Rx::ch3br_hv, 1}, {Rx::oh_ch3br, 1}}, {}},
    {Budget::ch3br, {}, {{Rx::ch3br_hv, 1}, {Rx::oh_ch3br, 1}}},
    {Budget::ethane, {}, {{Rx::oh_c2h6, 1}, {Rx::c2h6_loss, 1}, {Rx::cl_c2h6, 1}}},
    {Budget::h2o_without_ch4, kHydrogenProd, {{Rx::h_ho2_h2, 1}}},
    {Budget::water,
     {{Rx::oh_oh, 1}, {Rx::oh_ho2, 1}, {Rx::oh_h2o2, 1}, {Rx::oh_h2, 1}, {Rx::oh_ch4, 1}, {Rx::oh_ch3o2h, 1},
      {Rx::oh_h2co, 1}, {Rx::hno3_oh, 1}, {Rx::oh_hno2, 1}, {Rx::oh_hno4, 1}, {Rx::oh_hcl, 1}, {Rx::oh_hocl, 1},
      {Rx::hocl_hcl_aerosol, 1}, {Rx::hobr_hcl_aerosol, 1}, {Rx::hobr_hbr_aerosol, 1}, {Rx::oh_hbr, 1},
      {Rx::oh_hobr, 1}},
     {{Rx::o1d_h2o, 1}, {Rx::h2o_hv, 1}, {Rx::n2o5_h2o_aerosol, 1}, {Rx::clono2_h2o_aerosol, 1},
      {Rx::brono2_h2o_aerosol, 1}}},
    {Budget::ocs, {}, {{Rx::o_ocs, 1}, {Rx::oh_ocs, 1}, {Rx::ocs_hv, 1}}},
};

double coefficient(const std::vector<Term>& terms, Rx r) {
  double c = 0.0;
  for (const Term& t : terms) c += t.rx == r ? t.c : 0.0;
  return c;
}

// Every budget entry against the table, one reaction rate at a time, so that a
// dropped term or a changed coefficient shows however small its rate.
TEST(Chempl, LongLivedBudgetsOneRateAtATime) {
  auto base = make_state(true);
  for (bool iodine : {true, false}) {
    for (const Reaction& r : kMechanism) {
      const Rx n = r.id;
      auto s = base->clone();
      s->iodine = iodine;
      s->rates.fill(0.0);
      R(*s, n) = 1.0;
      s->family_prod.fill(0.0);
      s->family_loss.fill(0.0);
      chempl(*s);
      std::ostringstream what;
      what << n << (iodine ? "" : ", iodine off");
      const double p_ox = coefficient(kPox, n);
      double l_ox = coefficient(kG, n) - coefficient(kQ, n) + p_ox;
      if (iodine && (n == Rx::i_o3 || n == Rx::io_o3)) l_ox += 1.0;
      EXPECT_EQ(s->family_prod[idx(Budget::o3)], p_ox) << what.str();
      EXPECT_EQ(s->family_loss[idx(Budget::o3)], l_ox) << what.str();
      for (const BudgetRow& b : kBudgets) {
        EXPECT_EQ(s->family_prod[idx(b.entry)], coefficient(b.prod, n)) << what.str() << ", entry " << idx(b.entry);
        EXPECT_EQ(s->family_loss[idx(b.entry)], coefficient(b.loss, n)) << what.str() << ", entry " << idx(b.entry);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Budget sums against the rows

// The sum of kBudgetSums stored at (into, at), or named p.
const BudgetSum* stored_sum(Into into, std::size_t at) {
  for (const BudgetSum& b : kBudgetSums)
    if (b.into == into && b.at == at) return &b;
  return nullptr;
}
const BudgetSum& named_sum(Partial p) {
  for (const BudgetSum& b : kBudgetSums)
    if (b.name == p) return b;
  throw std::runtime_error("no budget sum of that name");
}

// The coefficient of every reaction in a budget sum, partials expanded.
std::array<double, kReactions> expanded(const BudgetSum* b, bool iodine = true) {
  std::array<double, kReactions> c{};
  if (b == nullptr) return c;
  for (std::size_t t = 0; t < b->nterms; ++t) {
    const BudgetTerm& term = b->terms[t];
    if (term.with_iodine && !iodine) continue;
    if (term.partial == Partial::none) {
      c[idx(term.rx)] += term.c;
      continue;
    }
    const auto inner = expanded(&named_sum(term.partial), iodine);
    for (std::size_t i = 0; i < kReactions; ++i) c[i] += term.c * inner[i];
  }
  return c;
}

// Weighted members of a family of species, and a row's credits to them.
using Family = std::vector<std::pair<Sp, double>>;
double weight(const Family& f, Sp s) {
  for (auto [member, w] : f)
    if (member == s) return w;
  return 0.0;
}
double made_of(const Reaction& r, const Family& f) {
  double sum = 0.0;
  for (std::size_t m = 0; m < r.nmade; ++m) sum += r.made[m].f * weight(f, r.made[m].sp);
  return sum;
}
double lost_of(const Reaction& r, const Family& f) {
  double sum = 0.0;
  for (std::size_t u = 0; u < r.nlost; ++u) sum += r.lost[u].f * weight(f, r.lost[u].sp);
  return sum;
}
double net_of(const Reaction& r, const Family& f) { return made_of(r, f) - lost_of(r, f); }

// The long-lived budget entries (odd oxygen apart) are exactly the rows'
// budget credits: a reaction that starts to use methane, or stops making CO,
// says so in its row, and the budget sum must follow.
TEST(BudgetSums, LongLivedEntriesAreTheRowsBudgetCredits) {
  for (std::size_t e = 0; e < idx(Budget::count); ++e) {
    if (e == idx(Budget::o3)) continue;  // the odd-oxygen sums, checked below
    for (bool loss : {false, true}) {
      const auto table = expanded(stored_sum(loss ? Into::loss : Into::prod, e));
      for (const Reaction& r : kMechanism) {
        double credit = 0.0;
        for (std::size_t k = 0; k < r.nbudget; ++k)
          if (idx(r.budget[k].entry) == e && r.budget[k].lost == loss) credit += r.budget[k].f;
        EXPECT_EQ(table[idx(r.id)], credit) << r.id << ", budget entry " << e << (loss ? " loss" : " production");
      }
    }
  }
}

// A rate that contains a long-lived density (or the water-vapour photolysis)
// draws on that budget; the other draws are named here.
TEST(BudgetSums, RatesOfALongLivedSpeciesDrawOnItsBudget) {
  const std::pair<Rx, Budget> kWithoutFactor[] = {
      {Rx::h_ho2_h2, Budget::h2o},           {Rx::h_ho2_h2, Budget::h2o_without_ch4},  // H2 counted as water lost
      {Rx::hno3_rainout, Budget::noy},       {Rx::hno2_rainout, Budget::noy},      {Rx::hno4_rainout, Budget::noy},
      {Rx::no2_aerosol, Budget::noy},        {Rx::n_no, Budget::noy},              {Rx::n_no2, Budget::noy},
      {Rx::n2o5_h2o_aerosol, Budget::water}, {Rx::clono2_h2o_aerosol, Budget::water},  // water in the coefficient
      {Rx::brono2_h2o_aerosol, Budget::water}};
  // The budget entry of a long-lived species: its own, water vapour's is `water`.
  auto entry_of = [](std::size_t ll) {
    if (ll == idx(Ll::h2o)) return idx(Budget::water);
    if (ll == idx(Ll::ocs)) return idx(Budget::ocs);
    EXPECT_LE(ll, idx(Ll::ch3br));  // the entries that follow the long-lived order
    return ll;
  };
  for (const Reaction& r : kMechanism) {
    std::vector<std::size_t> want;
    for (std::size_t f = 0; f < r.nfactors; ++f) {
      const Factor factor = r.factors[f];
      if (factor.kind == Fk::ll) want.push_back(entry_of(factor.index));
      if (factor.kind == Fk::c2h6) want.push_back(idx(Budget::ethane));
    }
    if (r.law == Law::h2o_photolysis) want.push_back(idx(Budget::water));
    for (auto [rx, entry] : kWithoutFactor)
      if (rx == r.id) want.push_back(idx(entry));
    std::vector<std::size_t> drawn;
    for (std::size_t k = 0; k < r.nbudget; ++k)
      if (r.budget[k].lost) drawn.push_back(idx(r.budget[k].entry));
    std::sort(want.begin(), want.end());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, want) << r.id;
  }
}

// The odd-hydrogen sums and the gross odd-oxygen loss and regain are the rows'
// net species credits to their families, over the reactions without the iodine
// switch: odd hydrogen counts H2O2 twice; the methane chain is the odd hydrogen
// (H, OH, HO2) of the rows that take part in methane oxidation; odd oxygen
// counts O and O3, so O(1D) credited as a negative O is a loss. The few terms
// that depart from the rule are named.
TEST(BudgetSums, OddHydrogenAndGrossOddOxygenFollowTheSpeciesCredits) {
  const Family hox = {{Sp::h, 1}, {Sp::oh, 1}, {Sp::ho2, 1}, {Sp::h2o2, 2}};
  const Family radicals = {{Sp::h, 1}, {Sp::oh, 1}, {Sp::ho2, 1}};
  const Family ox = {{Sp::o, 1}, {Sp::o3, 1}};
  const Family chain = {{Sp::ch3o2, 1}, {Sp::ch3o2h, 1}, {Sp::h2co, 1}};
  auto in_chain = [&](const Reaction& r) {
    if (made_of(r, chain) != 0.0 || lost_of(r, chain) != 0.0) return true;
    for (std::size_t f = 0; f < r.nfactors; ++f) {
      const Factor factor = r.factors[f];
      if ((factor.kind == Fk::den && weight(chain, static_cast<Sp>(factor.index)) != 0.0) ||
          (factor.kind == Fk::ll && factor.index == idx(Ll::ch4)))
        return true;
    }
    return false;
  };
  struct Case {
    const char* what;
    std::array<double, kReactions> table;
    std::function<double(const Reaction&)> rule;
    std::vector<std::pair<Rx, double>> departures;
  };
  const Case kCases[] = {
      {"odd hydrogen production", expanded(stored_sum(Into::rate, idx(Rx::hox_production))),
       [&](const Reaction& r) { return std::max(net_of(r, hox), 0.0); },
       // A source of H2O2 and O(1D) + HCl are not counted; OH + H2CO counts its
       // HO2 made from the aldehyde's hydrogen (and its OH lost).
       {{Rx::h2o2_source, 0.0}, {Rx::o1d_hcl, 0.0}, {Rx::oh_h2co, 1.0}}},
      {"odd hydrogen loss", expanded(stored_sum(Into::rate, idx(Rx::hox_loss))),
       [&](const Reaction& r) { return std::max(-net_of(r, hox), 0.0); }, {{Rx::oh_h2co, 1.0}}},
      {"odd hydrogen of the methane chain", expanded(stored_sum(Into::rate, idx(Rx::hox_ch4_chain))),
       [&](const Reaction& r) { return in_chain(r) ? net_of(r, radicals) : 0.0; }, {}},
      {"odd oxygen lost, gross", expanded(&named_sum(Partial::ox_gross_loss)),
       [&](const Reaction& r) { return std::max(-net_of(r, ox), 0.0); }, {{Rx::o_brono2, 0.0}}},
      {"odd oxygen regained", expanded(&named_sum(Partial::ox_regained)),
       [&](const Reaction& r) { return std::max(net_of(r, ox), 0.0); }, {}},
  };
  for (const Case& c : kCases)
    for (const Reaction& r : kMechanism) {
      double want = r.gate == Gate::iodine ? 0.0 : c.rule(r);
      for (auto [rx, coefficient] : c.departures)
        if (rx == r.id) want = coefficient;
      EXPECT_EQ(c.table[idx(r.id)], want) << c.what << ": " << r.id;
    }
}

// Odd-oxygen production and the losses by chlorine, bromine and iodine are
// chosen sets of rows; each term counts what its row credits to the family.
TEST(BudgetSums, OddOxygenTermsCountTheirRowsCredits) {
  struct Case {
    const char* what;
    const BudgetSum* sum;
    Family family;
    bool made;  // production credits, else loss credits
  };
  const Case kCases[] = {
      {"odd oxygen production", stored_sum(Into::rate, idx(Rx::ox_production)),
       {{Sp::o, 1}, {Sp::o3, 1}, {Sp::no2, 1}, {Sp::no3, 1}}, true},
      {"odd oxygen lost by chlorine", stored_sum(Into::rate, idx(Rx::ox_loss_by_cl)),
       {{Sp::o, 1}, {Sp::clo, 1}, {Sp::cl2o2, 2}, {Sp::hocl, 1}, {Sp::oclo, 1}}, false},
      {"odd oxygen lost by bromine", stored_sum(Into::rate, idx(Rx::ox_loss_by_br)),
       {{Sp::o, 1}, {Sp::o3, 1}, {Sp::bro, 1}, {Sp::hobr, 1}}, false},
  };
  for (const Case& c : kCases) {
    ASSERT_NE(c.sum, nullptr) << c.what;
    for (std::size_t t = 0; t < c.sum->nterms; ++t) {
      const BudgetTerm& term = c.sum->terms[t];
      const Reaction& r = reaction(term.rx);
      EXPECT_EQ(term.c, c.made ? made_of(r, c.family) : lost_of(r, c.family)) << c.what << ": " << r.id;
    }
  }
  // The iodine terms of L_Ox: rows of the iodine switch that consume O3.
  const BudgetSum* l_ox = stored_sum(Into::rate, idx(Rx::ox_loss));
  ASSERT_NE(l_ox, nullptr);
  for (std::size_t t = 0; t < l_ox->nterms; ++t) {
    const BudgetTerm& term = l_ox->terms[t];
    if (!term.with_iodine) continue;
    EXPECT_EQ(reaction(term.rx).gate, Gate::iodine) << term.rx;
    EXPECT_EQ(term.c, lost_of(reaction(term.rx), {{Sp::o3, 1}})) << term.rx;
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
    K(*s, r.id) = coeff[idx(r.id)];
    for (std::size_t f = 0; f < r.nfactors; ++f)
      if (r.factors[f].kind == Fk::j) s->jval[r.factors[f].index][3] = base->jval[r.factors[f].index][3];
    if (r.steady == Steady::o1d) {  // its O(1D) source and quenching
      s->jval[idx(Jv::o3_o1d)][3] = base->jval[idx(Jv::o3_o1d)][3];
      K(*s, Rx::o1d_quenching) = coeff[idx(Rx::o1d_quenching)];
    }
    if (r.steady == Steady::n) s->jval[idx(Jv::no)][3] = base->jval[idx(Jv::no)][3];
    std::ostringstream name;
    name << r.id;
    const std::string what = name.str();
    EXPECT_EQ(compare_with_finite_differences(*s, 1e-9, what.c_str()), 0) << what;
  }
}

TEST(Jacobian, ElementaryTermsAndScaling) {
  // ClO + ClO -> Cl2O2 alone: -4R at ClO and +2R at Cl2O2 in column ClO, scaled.
  auto s = make_state(true);
  s->rate_coeff.fill(0.0);
  for (auto& j : s->jval) j.fill(0.0);
  s->h2o_photolysis_rate = 0.0;
  K(*s, Rx::clo_clo_m) = 5.0e-13;
  evaluate(*s);
  rhslhs_jacobian(*s);
  const std::size_t clo = slot_of(*s, "clo"), cl2o2 = slot_of(*s, "cl2o2");
  const double x = X(*s, "clo"), r = R(*s, Rx::clo_clo_m);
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
  EXPECT_EQ(t->a_mat(slot_of(*t, "clo"), cl), 0.0);  // Cl + O3 is 0 with [cl] = 0
  X(*t, "o3") = 0.0;
  evaluate(*t);
  rhslhs_jacobian(*t);
  const std::size_t o3 = slot_of(*t, "o3");
  EXPECT_EQ(t->a_mat(o3, o3), 0.0);
  EXPECT_EQ(t->a_mat(slot_of(*t, "o"), o3), 0.0);

  // Bromine off: a bromine species' row holds its time term alone, and no
  // base row depends on a bromine species, so the step leaves them as they are.
  auto u = make_state(true);
  u->bromine = false;
  evaluate(*u);
  rhslhs_jacobian(*u);
  for (const char* n : {"bro", "br", "hbr", "brono2", "hobr", "brcl"}) {
    const std::size_t i = slot_of(*u, n);
    for (std::size_t j = 0; j < u->nsp; ++j) {
      if (j != i) {
        EXPECT_EQ(u->a_mat(i, j), 0.0) << n << " row, column " << j;
        EXPECT_EQ(u->a_mat(j, i), 0.0) << n << " column, row " << j;
      }
    }
  }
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

  // Bromine off: the BrO row stays kinetic; with no rate reading or crediting a
  // bromine species and no time term, its residual and its matrix row are 0.
  auto s = make_state(true);
  s->deltt = 0.0;
  s->bromine = false;
  chems_rates(*s);
  chempl(*s);
  const auto f = rhslhs_rhs(*s);
  rhslhs_jacobian(*s);
  const std::size_t bro = slot_of(*s, "bro");
  EXPECT_EQ(f[bro], 0.0);
  for (std::size_t j = 0; j < s->nsp; ++j) EXPECT_EQ(s->a_mat(bro, j), 0.0) << j;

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
