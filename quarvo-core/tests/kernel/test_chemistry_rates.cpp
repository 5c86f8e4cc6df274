/*
 * Tests setupr, which fills rate_coeff with one rate coefficient per reaction from the rate deck
 * (rate_ae), the falloff pair table and the inputs of one level and one box. hand_made_state
 * builds that input and gives every reaction coefficients of its own. The tests then check the
 * form and gate of each row in kMechanism against lists kept here, check values against stored
 * references, and check the falloff helper fknasa at its limits. They also check that the cached
 * coefficients follow any input change, and that indices outside the tables throw InternalFailure.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarvo/kernel/chemistry.hpp"
#include "kernel/chemistry_mechanism.hpp"
#include "quarvo/state.hpp"

namespace {

using namespace quarvo;
using quarvo::testing::family;
using quarvo::testing::species;

// The level and box that every test reads. The "level" and "box" change cases also write at kAlt +
// 1 and kBox + 1, so those indices must lie inside the tables too.
constexpr std::size_t kAlt = 3, kBox = 2;
constexpr double kM = 2e18;

using mech::Gate;
using mech::kMechanism;
using mech::RateForm;
using mech::Reaction;

// A and B return references to rows 0 and 1 of the rate deck, and K returns a reference to the
// computed coefficient. Tests use these both to read a value and to overwrite it before the next
// setupr call.
double& A(ModelState& s, Rx r) { return s.rate_ae(0, idx(r)); }
double& B(ModelState& s, Rx r) { return s.rate_ae(1, idx(r)); }
double& K(ModelState& s, Rx r) { return s.rate_coeff[idx(r)]; }
// The deck number as a double. It scales coefficients so that no two falloff reactions share a
// value.
double number_d(Rx r) { return static_cast<double>(number(r)); }

// The falloff reactions.
constexpr Rx kFalloff[] = {Rx::no2_oh_m,  Rx::no_oh_m,   Rx::no2_ho2_m, Rx::no2_no3_m,
                           Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m, Rx::io_no2_m};

// A box at 245 K (240 K plus a 5 K offset), 60 mb, M = 2e18, with every rate
// switch on. Every reaction gets its own coefficients, so a reaction that
// reads another's would show; the continuation pairs sit in reaction order,
// as the rate deck lays them out.
std::unique_ptr<ModelState> hand_made_state() {
  auto s = ModelState::create();
  s->alt = kAlt;
  s->box = kBox;
  s->temp_k[kAlt] = 240.0;
  s->BOXTT[kBox] = 5.0;
  s->air_cm3[kAlt] = kM;
  s->press_mb[kAlt] = 60.0;
  s->n2_frac = 0.78;
  s->o2_frac = 0.21;
  // Setting n_rates to kReactions lets the bromine-gated rows through. The gate test lowers it to
  // kBaseBlockReactions to shut them off.
  s->n_rates = kReactions;
  s->iodine = true;
  s->heterogeneous_chemistry = true;
  s->BOXAA[kBox] = 2.0;
  s->box_sea_salt[kBox] = 0.5;
  s->BOXRN[kBox] = 1.5;
  // Water mixing ratio and the HCl, ClONO2 and HBr densities of the box. The aerosol reactions
  // derive their partial pressures from these values.
  s->fff[family("h2o")][kBox] = 5e-6;
  s->den[species("hcl")][kBox] = 2e9;
  s->den[species("clono2")][kBox] = 1e9;
  s->den[species("hbr")][kBox] = 4e7;

  for (std::size_t i = 0; i < kReactions; ++i) {  // n: the deck number
    const double n = static_cast<double>(i + 1);
    // For example, i = 9 gives n = 10, so A = 1.01e-12 and B = 110. A reaction that read its
    // neighbour's row would therefore produce a different value.
    s->rate_ae(0, i) = 1e-12 * (1.0 + n / 1000.0);
    s->rate_ae(1, i) = 100.0 + n;
  }
  // The termolecular rows and o1d_n2_m get a size and exponent that suit a three-body rate,
  // overriding the loop's values.
  for (Rx r : {Rx::o_o2_m, Rx::no_o_m, Rx::no2_o_m, Rx::h_o2_m, Rx::o1d_n2_m}) A(*s, r) = 6e-34, B(*s, r) = 2.4;
  // The low-pressure coefficients of the falloff rows, each still distinct by deck number.
  for (Rx r : kFalloff) A(*s, r) = 2e-30 * (1.0 + number_d(r) / 1000.0), B(*s, r) = 3.0;
  A(*s, Rx::o1d_quenching) = 1.8e-11, B(*s, Rx::o1d_quenching) = -110.0;
  for (Rx r : {Rx::h2o2_rainout, Rx::ch3o2h_rainout, Rx::hno2_rainout, Rx::hno4_rainout})
    A(*s, r) = 5.0;  // rainout time constants, days
  // A zero and a negative time constant exercise the cases that kFormCases expects to give 0.
  A(*s, Rx::h2co_rainout) = 0.0;
  A(*s, Rx::hno3_rainout) = -2.0;

  // col is the next free column of falloff_table. pairs stores a reaction's first column in
  // falloff_index and then appends its pairs one after another, so a reaction's pairs are
  // consecutive columns. Here they fill columns 0 to 23.
  std::size_t col = 0;
  auto pairs = [&](Rx r, std::initializer_list<std::array<double, 2>> cd) {
    s->falloff_index[idx(r)] = static_cast<std::int32_t>(col);
    for (const auto& p : cd) {
      s->falloff_table(0, col) = p[0];
      s->falloff_table(1, col) = p[1];
      ++col;
    }
  };
  auto falloff = [&](Rx r) { pairs(r, {{2.5e-11 * (1.0 + number_d(r) / 500.0), 1.5}, {-0.5108, 0.0}}); };
  // The call order fixes the column numbers. The "falloff pair" change case edits column 0, which
  // belongs to o1d_quenching.
  pairs(Rx::o1d_quenching, {{3.3e-11, -55.0}});
  pairs(Rx::oh_ho2, {{1.7e-33, -1000.0}});
  pairs(Rx::ho2_ho2, {{1.7e-33, -1000.0}, {1.4e-21, -2200.0}});
  pairs(Rx::oh_co, {{2.4e-20, 0.0}});
  falloff(Rx::no2_oh_m);
  pairs(Rx::hno3_oh, {{2.5e-13, -600.0}, {3.3e-33, -800.0}});
  for (Rx r : {Rx::no_oh_m, Rx::no2_ho2_m, Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m}) falloff(r);
  pairs(Rx::bro_bro, {{1e-12, -200.0}});
  falloff(Rx::bro_no2_m);
  falloff(Rx::io_no2_m);
  return s;
}

// The rate-coefficient form of every reaction, stated apart from the table:
// each reaction stands in exactly one list, and its row has that form.
struct FormList {
  // The form every listed reaction must have in the mechanism table.
  RateForm form;
  std::vector<Rx> reactions;
};
const FormList kForms[] = {
    {RateForm::arrhenius,
     {Rx::o1d_h2o,      Rx::o1d_h2,         Rx::o1d_ch4_oh,   Rx::o1d_ch4_h2,   Rx::o1d_n2o_no,  Rx::o1d_n2o_n2,
      Rx::o_o3,         Rx::o_h2,           Rx::oh_o,         Rx::ho2_o,        Rx::h2o2_o,      Rx::no2_o,
      Rx::no_o3,        Rx::o1d_o3,         Rx::h_o3,         Rx::oh_o3,        Rx::ho2_o3,      Rx::no2_o3,
      Rx::o_ocs,        Rx::oh_ocs,         Rx::h_ho2_oh,     Rx::h_ho2_h2,     Rx::no3_o,       Rx::oh_oh,
      Rx::oh_h2o2,      Rx::no_ho2,         Rx::oh_h2,        Rx::oh_ch4,       Rx::no_ch3o2,    Rx::ho2_ch3o2,
      Rx::ch3o2_ch3o2,  Rx::oh_ch3o2h,      Rx::oh_h2co,      Rx::no2_ho2_hno2, Rx::oh_hno2,     Rx::oh_hno4,
      Rx::no_no3,       Rx::no2_no3_no,     Rx::n_o2,         Rx::n_o3,         Rx::n_no,        Rx::n_no2,
      Rx::oh_c2h6,      Rx::c2h6_loss,      Rx::cl_c2h6,      Rx::oh_hcl,       Rx::o_hcl,       Rx::hcl_clono2,
      Rx::cl_ho2_oh,    Rx::cl_ch4,         Rx::cl_hno4,      Rx::cl_h2co,      Rx::cl_h2,       Rx::cl_ho2_hcl,
      Rx::cl_h2o2,      Rx::o1d_ccl4,       Rx::o1d_cfcl3,    Rx::o1d_cf2cl2,   Rx::o1d_hcl,     Rx::cl_o3,
      Rx::clo_o,        Rx::clo_no,         Rx::oh_clo,       Rx::ho2_clo_hcl,  Rx::o_clono2,    Rx::oh_clono2,
      Rx::ho2_clo_hocl, Rx::oh_hocl,        Rx::oh_ch3cl,     Rx::oh_ch3ccl3,   Rx::oh_ch3br,    Rx::o_brono2,
      Rx::oh_bro,       Rx::oh_ch3o2h_h2co, Rx::cl_cl_m,      Rx::clo_clo_oclo, Rx::no_oclo,     Rx::oh_oclo,
      Rx::cl_oclo,      Rx::cl_clono2,      Rx::cl_no3,       Rx::o1d_cfc113,   Rx::o1d_cfc114,  Rx::o1d_cfc115,
      Rx::o1d_hcfc22,   Rx::oh_hcfc22,      Rx::oh_hcfc123,   Rx::oh_hcfc141b,  Rx::o1d_h1211,   Rx::o1d_h1301,
      Rx::o1d_h2402,    Rx::clo_clo_cl,     Rx::clo_clo_cl2,  Rx::oh_hbr,       Rx::o_hbr,       Rx::ho2_br,
      Rx::br_o3,        Rx::bro_o,          Rx::bro_no,       Rx::bro_o3,       Rx::ho2_bro,     Rx::oh_hobr,
      Rx::bro_clo_brcl, Rx::br_h2co,        Rx::bro_clo_oclo, Rx::bro_clo_cl,   Rx::i_o3,        Rx::o_io,
      Rx::io_no,        Rx::io_ho2,         Rx::i_ho2,        Rx::oh_hi,        Rx::io_clo_oclo, Rx::io_bro_br,
      Rx::oio_no,       Rx::oh_i2,          Rx::io_o3,        Rx::oh_io,        Rx::o_i2,        Rx::i_no3,
      Rx::io_no3,       Rx::i2_no3,         Rx::i_iono2,      Rx::oh_hoi,       Rx::no3_hi,      Rx::io_clo_cl,
      Rx::io_bro_oio}},
    {RateForm::arrhenius_m, {Rx::o_o_m}},
    {RateForm::termolecular, {Rx::o_o2_m, Rx::no_o_m, Rx::no2_o_m, Rx::h_o2_m}},
    {RateForm::constant, {Rx::clono2_hv_clo, Rx::clono2_hv_cl, Rx::brono2_hv_bro, Rx::brono2_hv_br, Rx::brcl_hv}},
    {RateForm::falloff,
     {Rx::no2_oh_m, Rx::no_oh_m, Rx::no2_ho2_m, Rx::no2_no3_m, Rx::clo_clo_m, Rx::clo_no2_m, Rx::bro_no2_m,
      Rx::io_no2_m}},
    {RateForm::reverse_falloff, {Rx::hno4_decay, Rx::n2o5_decay, Rx::cl2o2_decay, Rx::clono2_decay}},
    {RateForm::rainout,
     {Rx::h2o2_rainout, Rx::ch3o2h_rainout, Rx::h2co_rainout, Rx::hno3_rainout, Rx::hno2_rainout, Rx::hno4_rainout}},
    {RateForm::source_ppt_per_day,
     {Rx::h2o2_source, Rx::h2co_source, Rx::ch3o2h_source, Rx::no_source, Rx::no2_source}},
    {RateForm::source_ppb_per_day, {Rx::o3_source}},
    {RateForm::aerosol_uptake, {Rx::ho2_aerosol, Rx::h2o2_aerosol, Rx::ch3o2h_aerosol}},
    {RateForm::aerosol_uptake_flat, {Rx::no2_aerosol}},
    {RateForm::zero, {Rx::unused_236, Rx::unused_239, Rx::unused_243, Rx::unused_249, Rx::unused_250}},
    {RateForm::sea_salt, {Rx::hoi_sea_salt, Rx::iono2_sea_salt}},
    {RateForm::aerosol_probability,
     {Rx::n2o5_h2o_aerosol, Rx::clono2_h2o_aerosol, Rx::clono2_hcl_aerosol, Rx::n2o5_hcl_aerosol, Rx::hocl_hcl_aerosol,
      Rx::hobr_hcl_aerosol, Rx::hobr_hbr_aerosol, Rx::brono2_h2o_aerosol}},
    {RateForm::o1d_quenching, {Rx::o1d_quenching}},
    {RateForm::n2_termolecular, {Rx::o1d_n2_m}},
    {RateForm::two_channel_m, {Rx::oh_ho2}},
    {RateForm::two_channel_m_water, {Rx::ho2_ho2}},
    {RateForm::arrhenius_pressure, {Rx::oh_co}},
    {RateForm::adduct, {Rx::hno3_oh}},
    {RateForm::two_channel, {Rx::bro_bro}},
    {RateForm::fit_io_io_oio, {Rx::io_io_oio}},
    {RateForm::fit_io_io_m, {Rx::io_io_m}},
    {RateForm::fit_io_oio, {Rx::io_oio}},
    {RateForm::fit_oio_oio, {Rx::oio_oio}},
    {RateForm::fit_i2o2_oio, {Rx::i2o2_decay_oio}},
    {RateForm::fit_i2o2_io, {Rx::i2o2_decay_io}},
    {RateForm::fit_i2o4, {Rx::i2o4_decay}},
    {RateForm::none,
     {Rx::o2_hv,         Rx::o3_hv_o1d,      Rx::o3_hv,      Rx::h2o_hv,           Rx::no2_hv,        Rx::h2o2_hv,
      Rx::o1d_density,   Rx::unused_50,      Rx::ch3o2h_hv,  Rx::h2co_hv_radicals, Rx::h2co_hv_h2,    Rx::hno3_hv,
      Rx::unused_66,     Rx::hno2_hv,        Rx::hno4_hv,    Rx::no3_hv_no2,       Rx::no3_hv_no,     Rx::n2o5_hv,
      Rx::no_hv,         Rx::n_density,      Rx::unused_98,  Rx::unused_99,        Rx::clo_hv,        Rx::hocl_hv,
      Rx::hox_ch4_chain, Rx::hox_production, Rx::hox_loss,   Rx::ox_loss_by_cl,    Rx::ox_production, Rx::ox_loss,
      Rx::n2o_hv,        Rx::ox_loss_by_br,  Rx::cf2cl2_hv,  Rx::cfcl3_hv,         Rx::ccl4_hv,       Rx::ch3cl_hv,
      Rx::ch3ccl3_hv,    Rx::ocs_hv,         Rx::ch3br_hv,   Rx::unused_151,       Rx::unused_152,    Rx::unused_153,
      Rx::unused_154,    Rx::unused_155,     Rx::unused_156, Rx::cl2o2_hv,         Rx::cl2_hv,        Rx::oclo_hv,
      Rx::ox_net_change, Rx::cfc113_hv,      Rx::cfc114_hv,  Rx::cfc115_hv,        Rx::h1211_hv,      Rx::h1301_hv,
      Rx::h2402_hv,      Rx::hcfc22_hv,      Rx::hcfc123_hv, Rx::hcfc141b_hv,      Rx::unused_203,    Rx::bro_hv,
      Rx::hobr_hv,       Rx::io_hv,          Rx::hoi_hv,     Rx::iono2_hv,         Rx::unused_234,    Rx::oio_hv,
      Rx::i2_hv,         Rx::i2o2_hv,        Rx::i2o3_hv,    Rx::i2o4_hv}},
};
// The reverse reactions and the falloff reactions they reverse.
constexpr std::pair<Rx, Rx> kReverse[] = {{Rx::hno4_decay, Rx::no2_ho2_m},
                                          {Rx::n2o5_decay, Rx::no2_no3_m},
                                          {Rx::cl2o2_decay, Rx::clo_clo_m},
                                          {Rx::clono2_decay, Rx::clo_no2_m}};

TEST(RateForms, EveryRowHasTheFormOfItsReaction) {
  // Counts how often each reaction is listed. It starts at zero, so a reaction that is missing
  // shows 0 and a duplicate shows 2.
  std::array<int, kReactions> seen{};
  for (const FormList& f : kForms)
    for (Rx r : f.reactions) {
      ++seen[idx(r)];
      EXPECT_EQ(mech::reaction(r).form, f.form) << r;
    }
  for (std::size_t i = 0; i < kReactions; ++i) EXPECT_EQ(seen[i], 1) << reaction_at(i);
  for (const Reaction& r : kMechanism) {
    if (r.form == RateForm::reverse_falloff) {
      EXPECT_NE(std::find(std::begin(kReverse), std::end(kReverse), std::pair{r.id, r.partner}), std::end(kReverse))
          << r.id;
    }
  }
  for (auto [reverse, forward] : kReverse) EXPECT_EQ(mech::reaction(reverse).partner, forward) << reverse;
}

// One on/off setting of the three switches that setupr reads.
struct GateCase {
  const char* name;
  std::size_t n_rates;
  bool iodine, heterogeneous;
};

// setupr writes exactly the reactions that the table gives a coefficient and
// the switches let through; every other entry keeps what it held.
TEST(Setupr, WritesExactlyTheTableEntriesTheSwitchesAllow) {
  constexpr GateCase kGates[] = {{"all on", kReactions, true, true},
                                 {"no bromine block", kBaseBlockReactions, true, true},
                                 {"no iodine", kReactions, false, true},
                                 {"no aerosol", kReactions, true, false}};
  // NaN marks an entry that setupr did not write. Any computed value replaces it, while skipped
  // entries stay NaN, and isnan detects that where an equality check could not.
  const double kUntouched = std::numeric_limits<double>::quiet_NaN();
  for (const GateCase& g : kGates) {
    auto s = hand_made_state();
    s->n_rates = g.n_rates;
    s->iodine = g.iodine;
    s->heterogeneous_chemistry = g.heterogeneous;
    s->rate_coeff.fill(kUntouched);
    setupr(*s);
    for (const Reaction& r : kMechanism) {
      bool written = r.form != RateForm::none;
      switch (r.gate) {
        case Gate::none:
          break;
        case Gate::bromine:
          // Bromine rows are written only when n_rates reaches past the base block.
          written = written && g.n_rates > kBaseBlockReactions;
          break;
        case Gate::iodine:
          written = written && g.iodine;
          break;
      }
      const double k = K(*s, r.id);
      if (written) EXPECT_TRUE(std::isfinite(k)) << g.name << ": " << r.id;
      else EXPECT_TRUE(std::isnan(k)) << g.name << ": " << r.id << " = " << k;
    }
  }
}

// One reaction and its reference coefficient.
struct Expected {
  Rx reaction;
  double k;
};

// Expected coefficients of hand_made_state(), from a /usr/bin/python3
// evaluation of each form written out in binary floating point (math.exp,
// math.log, math.log10). The rainout of H2CO and of HNO3 have time constants
// 0 and -2: no rainout. unused_236 is one of the iodine entries fixed at 0.
constexpr Expected kFormCases[] = {
    {Rx::o1d_quenching, 61341631.53721946},
    {Rx::o1d_h2o, 6.546962528187107e-13},
    {Rx::o_o2_m, 1.951073610707652e-15},
    {Rx::o_o_m, 1277415.525467329},
    {Rx::o1d_n2_m, 3043.674832703938},
    {Rx::h2o2_source, 2.402777777777778e-11},
    {Rx::oh_ho2, 7.887300302482316e-13},
    {Rx::ho2_aerosol, 1.229461552519886e-16},
    {Rx::ho2_ho2, 7.814415010488034e-13},
    {Rx::h2o2_rainout, 3.472222222222222e-06},
    {Rx::oh_co, 6.003067761459922e-13},
    {Rx::h2co_rainout, 0},
    {Rx::no2_oh_m, 4.577587801990859e-12},
    {Rx::hno3_oh, 7.078923834968614e-13},
    {Rx::hno3_rainout, 0},
    {Rx::hno4_decay, 2.453318850361608e-24},
    {Rx::no2_aerosol, 2.292696399029972e-16},
    {Rx::hoi_sea_salt, 3.169626358105952e-06},
    {Rx::iono2_sea_salt, 5.282710596843254e-07},
    {Rx::clono2_decay, 2.217072174342934e-24},
    {Rx::clono2_hv_clo, 1.124e-12},
    {Rx::o3_source, 2.703703703703703e-08},
    {Rx::oh_hbr, 3.515452347240199e-13},
    {Rx::bro_bro, 2.604692577926873e-12},
    {Rx::bro_no2_m, 5.402261884906987e-12},
    {Rx::brcl_hv, 1.22e-12},
    {Rx::io_no2_m, 5.466575578430818e-12},
    {Rx::io_io_oio, 7.686540187146893e-11},
    {Rx::unused_236, 0},
    {Rx::io_io_m, 3.578473043439364e-11},
    {Rx::io_oio, 9.40156384496814e-11},
    {Rx::oio_oio, 4.733491034649916e-11},
    {Rx::i2o2_decay_oio, 0.0002792578983855572},
    {Rx::i2o2_decay_io, 9.032577422647863e-09},
    {Rx::i2o4_decay, 2.193438170679163e-06},
    {Rx::io_bro_oio, 2.860945323769653e-13},
};

// The relative tolerance of 1e-14 becomes 0 when the reference is 0, so the zero rows must come
// out exactly 0.
TEST(Setupr, EachFormOnAHandMadeState) {
  auto s = hand_made_state();
  setupr(*s);
  // box_air_cm3 must equal the air density of the selected level.
  EXPECT_EQ(s->box_air_cm3, kM);
  for (const Expected& e : kFormCases) EXPECT_NEAR(K(*s, e.reaction), e.k, 1e-14 * std::abs(e.k)) << e.reaction;
}

// The aerosol reactions of the same state (T = 245 K, pH2O = 3e-4 mb): the
// probabilities from the 50-digit decimal evaluation behind the hetprob
// reference table (test_heterogeneous.cpp), times the surface term
// 2 * sqrt(245) * 675e-8 and each reaction's factor.
constexpr Expected kAerosolCases[] = {
    {Rx::n2o5_h2o_aerosol, 1.056542119368651e-05},
    {Rx::clono2_h2o_aerosol, 9.681712443317239e-10},
    {Rx::clono2_hcl_aerosol, 5.993037805255039e-15},
    {Rx::n2o5_hcl_aerosol, 1.056542119368651e-08},
    {Rx::hocl_hcl_aerosol, 5.304078814009067e-14},
    {Rx::hobr_hcl_aerosol, 7.341472460255378e-13},
    {Rx::hobr_hbr_aerosol, 0},
    {Rx::brono2_h2o_aerosol, 0.0001584813179052976},
};

// These rows use the 1e-8 tolerance of the hetprob reference test, since their probabilities come
// from the same evaluation. A reference of 0 again demands an exact 0.
TEST(Setupr, AerosolReactionsFromTheBoxPartialPressures) {
  auto s = hand_made_state();
  setupr(*s);
  for (const Expected& e : kAerosolCases) EXPECT_NEAR(K(*s, e.reaction), e.k, 1e-8 * std::abs(e.k)) << e.reaction;
}

// With no air, the partial pressures derived from the densities vanish. Every aerosol coefficient
// must still be finite, with no NaN or infinity from the zero.
TEST(Setupr, NoAirGivesNoAcidPartialPressures) {
  auto s = hand_made_state();
  s->air_cm3[kAlt] = 0.0;
  setupr(*s);
  for (const Expected& e : kAerosolCases) EXPECT_TRUE(std::isfinite(K(*s, e.reaction))) << e.reaction;
  EXPECT_EQ(K(*s, Rx::clono2_hcl_aerosol), 0.0);  // ClONO2 + HCl needs HCl
  EXPECT_GT(K(*s, Rx::clono2_h2o_aerosol), 0.0);  // ClONO2 + H2O does not
}

// At 300 K every (T/300)^B factor is 1. So o_o2_m equals A·M bit for bit, and changing the deck
// exponent and the high-pressure exponent (row 1 of the first falloff pair) must leave no2_oh_m
// unchanged.
TEST(Setupr, AtThreeHundredKelvinTheTemperatureExponentsDropOut) {
  auto s = hand_made_state();
  s->temp_k[kAlt] = 295.0;  // plus the 5 K offset
  setupr(*s);
  EXPECT_EQ(K(*s, Rx::o_o2_m), A(*s, Rx::o_o2_m) * kM);
  const double falloff = K(*s, Rx::no2_oh_m);
  B(*s, Rx::no2_oh_m) = 7.0;
  s->falloff_table(1, static_cast<std::size_t>(s->falloff_index[idx(Rx::no2_oh_m)])) = -4.0;
  setupr(*s);
  EXPECT_EQ(K(*s, Rx::no2_oh_m), falloff);
}

// The third argument of fknasa is 0.0, the temperature term that the 295 K comment calls L. The
// fourth plays the role of M, and the deck coefficient k0 is about 2e-30 while kinf is about
// 2.5e-11.
TEST(Setupr, FalloffTendsToItsLimits) {
  auto s = hand_made_state();
  s->temp_k[kAlt] = 295.0;  // L = 0
  const std::size_t i = idx(Rx::no2_oh_m);
  const std::size_t col = static_cast<std::size_t>(s->falloff_index[i]);
  const double k0 = A(*s, Rx::no2_oh_m), kinf = s->falloff_table(0, col);
  const double lnFc = s->falloff_table(0, col + 1);
  // The centre, k0 M = kinf: half of kinf times the broadening Fc.
  EXPECT_NEAR(fknasa(i, *s, 0.0, kinf / k0), 0.5 * kinf * std::exp(lnFc), 1e-12 * kinf);
  // Without broadening, the low- and high-pressure limits.
  s->falloff_table(0, col + 1) = 0.0;
  // With Fc = 1 and M = 1e6, k0·M is about 2e-24, near 1e-13 of kinf. The falloff result therefore
  // differs from k0·M by less than the 1e-12 tolerance.
  EXPECT_NEAR(fknasa(i, *s, 0.0, 1e6), k0 * 1e6, 1e-12 * k0 * 1e6);
  // With M = 1e40, k0·M is about 2e10, so kinf / (k0·M) is about 1e-21 and the result is kinf.
  EXPECT_NEAR(fknasa(i, *s, 0.0, 1e40), kinf, 1e-12 * kinf);
}

// After the air density changes, each reverse coefficient must be built from the forward value of
// this call, not from an earlier or cached one. T is 240 K plus the 5 K offset.
TEST(Setupr, ReverseReactionsUseThisCallsFalloffValue) {
  auto s = hand_made_state();
  setupr(*s);
  const double before = K(*s, Rx::hno4_decay);
  s->air_cm3[kAlt] = 5e16;
  setupr(*s);
  const double T = 245.0;
  for (auto [reverse, forward] : kReverse)
    EXPECT_EQ(K(*s, reverse), K(*s, forward) * A(*s, reverse) * std::exp(-B(*s, reverse) / T)) << reverse;
  // This confirms that the density change really moved the value, so the equality above is not met
  // by an unchanged stale coefficient.
  EXPECT_NE(K(*s, Rx::hno4_decay), before);
}

// One pressure and the three iodine fit coefficients expected at it.
struct FitCase {
  double p;
  double io_io_oio, io_oio, i2o4_decay;
};

// Python evaluation of the fits as in kFormCases. A pressure below 0 counts as
// 0; IO + OIO is constant below 20 mb (its fit is clipped to 0 at 20 mb), I2O4
// decay is 0 below 8 mb.
constexpr FitCase kFitCases[] = {
    {19.9, 8.442964133123156e-11, 3e-11, 9.320757901510104e-07},
    {20.0, 8.440873859446155e-11, 0.0, 9.371249207731995e-07},
    {7.9, 8.701893774640603e-11, 3e-11, 0.0},
    {8.0, 8.699668268480376e-11, 3e-11, 1.971371083760386e-07},
    {100.0, 7.074455760019651e-11, 1.1649998927611e-10, 2.830957557119682e-06},
    {-5.0, 8.881434065538529e-11, 3e-11, 0.0},
};

// Only the pressure varies. For the rows whose reference is 0 the tolerance is 0, so the clipped
// values must be exactly 0.
TEST(Setupr, IodinePressureFitsSwitchAtTheirBoundaries) {
  for (const FitCase& c : kFitCases) {
    auto s = hand_made_state();
    s->press_mb[kAlt] = c.p;
    setupr(*s);
    EXPECT_NEAR(K(*s, Rx::io_io_oio), c.io_io_oio, 1e-14 * c.io_io_oio) << c.p;
    EXPECT_NEAR(K(*s, Rx::io_oio), c.io_oio, 1e-14 * c.io_oio) << c.p;
    EXPECT_NEAR(K(*s, Rx::i2o4_decay), c.i2o4_decay, 1e-14 * c.i2o4_decay) << c.p;
  }
}

TEST(Setupr, HeterogeneousChemistryOffZeroesTheSurfaceReactions) {
  auto s = hand_made_state();
  s->heterogeneous_chemistry = false;
  // Filling with 1.0 first means a 0 afterwards proves that setupr wrote the zero; it is not a
  // leftover value.
  s->rate_coeff.fill(1.0);
  setupr(*s);
  for (Rx r :
       {Rx::ho2_aerosol, Rx::h2o2_aerosol, Rx::ch3o2h_aerosol, Rx::no2_aerosol, Rx::hoi_sea_salt, Rx::iono2_sea_salt})
    EXPECT_EQ(K(*s, r), 0.0) << r;
  for (const Expected& e : kAerosolCases) EXPECT_EQ(K(*s, e.reaction), 0.0) << e.reaction;
}

TEST(Setupr, LevelAerosolAreaReplacesTheBoxArea) {
  auto s = hand_made_state();
  // A negative level area leaves BOXAA as it is.
  s->level_aerosol_sa[kAlt] = -1.0;
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 2.0);
  EXPECT_GT(K(*s, Rx::n2o5_h2o_aerosol), 0.0);

  // An area of zero or more overwrites BOXAA in the state, and a zero area removes the aerosol
  // uptake.
  s->level_aerosol_sa[kAlt] = 0.0;
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 0.0);
  EXPECT_EQ(K(*s, Rx::n2o5_h2o_aerosol), 0.0);
  s->level_aerosol_sa[kAlt] = -1.0;  // the replaced area stays
  setupr(*s);
  EXPECT_EQ(s->BOXAA[kBox], 0.0);
}

// The coefficients are kept with their inputs. After any one of them changes,
// setupr gives bit for bit what a first computation from the changed state gives.
TEST(Setupr, KeptCoefficientsFollowEveryInput) {
  // A named edit applied to the state between two setupr calls.
  struct Change {
    const char* what;
    void (*apply)(ModelState&);
  };
  // The edits cover every input setupr reads, plus an overwritten output, so the cache must not
  // skip rewriting rate_coeff when its inputs match.
  static constexpr Change kChanges[] = {
      {"nothing", [](ModelState&) {}},
      {"level temperature", [](ModelState& s) { s.temp_k[kAlt] += 1.0; }},
      {"box temperature offset", [](ModelState& s) { s.BOXTT[kBox] = -3.0; }},
      {"air density", [](ModelState& s) { s.air_cm3[kAlt] *= 1.5; }},
      {"pressure", [](ModelState& s) { s.press_mb[kAlt] = 30.0; }},
      {"level",
       [](ModelState& s) {
         // The new level needs its own temperature, density and pressure, since hand_made_state
         // filled only kAlt.
         s.alt = kAlt + 1;
         s.temp_k[kAlt + 1] = 220.0;
         s.air_cm3[kAlt + 1] = kM;
         s.press_mb[kAlt + 1] = 60.0;
       }},
      {"box",
       [](ModelState& s) {
         s.box = kBox + 1;
         // The new box copies the old one's inputs, except for the temperature offset. Only that
         // offset, and the box index itself, differ.
         for (auto* t : {&s.BOXAA, &s.box_sea_salt, &s.BOXRN, &s.BOXTT}) (*t)[kBox + 1] = (*t)[kBox];
         s.BOXTT[kBox + 1] = 1.0;
         s.fff[family("h2o")][kBox + 1] = s.fff[family("h2o")][kBox];
         for (const char* sp : {"hcl", "clono2", "hbr"}) s.den[species(sp)][kBox + 1] = s.den[species(sp)][kBox];
       }},
      {"aerosol area", [](ModelState& s) { s.BOXAA[kBox] = 0.5; }},
      {"level aerosol area", [](ModelState& s) { s.level_aerosol_sa[kAlt] = 3.0; }},
      {"sea salt", [](ModelState& s) { s.box_sea_salt[kBox] = 0.25; }},
      {"rainout", [](ModelState& s) { s.BOXRN[kBox] = 3.0; }},
      {"N2 fraction", [](ModelState& s) { s.n2_frac = 0.7; }},
      {"O2 fraction", [](ModelState& s) { s.o2_frac = 0.2; }},
      {"water vapour", [](ModelState& s) { s.fff[family("h2o")][kBox] = 4e-6; }},
      {"HCl", [](ModelState& s) { s.den[species("hcl")][kBox] = 1e9; }},
      {"ClONO2", [](ModelState& s) { s.den[species("clono2")][kBox] = 2e9; }},
      {"HBr", [](ModelState& s) { s.den[species("hbr")][kBox] = 8e7; }},
      {"rate deck A", [](ModelState& s) { A(s, Rx::o2_hv) *= 2.0; }},
      {"rate deck B", [](ModelState& s) { B(s, Rx::io_bro_oio) += 1.0; }},
      {"falloff pair", [](ModelState& s) { s.falloff_table(1, 0) = -60.0; }},
      {"falloff index", [](ModelState& s) { s.falloff_index[idx(Rx::bro_bro)] = 0; }},
      {"bromine block off", [](ModelState& s) { s.n_rates = kBaseBlockReactions; }},
      {"iodine off", [](ModelState& s) { s.iodine = false; }},
      {"aerosol off", [](ModelState& s) { s.heterogeneous_chemistry = false; }},
      {"coefficient overwritten", [](ModelState& s) { K(s, Rx::o_o2_m) = 0.0; }},
  };
  for (const Change& c : kChanges) {
    auto s = hand_made_state();
    // The first call fills the cache, so the second call on s runs against kept coefficients.
    setupr(*s);
    c.apply(*s);
    auto fresh = s->clone();
    // The clone's cache is cleared, so its call computes everything from scratch and serves as the
    // reference.
    fresh->rate_cache = RateCoeffCache{};
    setupr(*s);
    setupr(*fresh);
    // memcmp compares bits, so a differing NaN payload or a sign of zero also counts as a
    // mismatch.
    EXPECT_EQ(std::memcmp(s->rate_coeff.data(), fresh->rate_coeff.data(), sizeof(s->rate_coeff)), 0) << c.what;
    // BOXAA is compared too, because setupr may overwrite it from the level area.
    EXPECT_EQ(s->BOXAA, fresh->BOXAA) << c.what;
    EXPECT_EQ(s->box_air_cm3, fresh->box_air_cm3) << c.what;
  }
}

TEST(Setupr, IndicesOutsideTheTablesAreInternalFailures) {
  auto s = hand_made_state();
  // kLevels and kBoxes are one past the last valid index.
  s->alt = kLevels;
  EXPECT_THROW(setupr(*s), InternalFailure);
  s->alt = kAlt;
  s->box = kBoxes;
  EXPECT_THROW(setupr(*s), InternalFailure);
  s->box = kBox;
  // A bad index is placed on a falloff row so that the pair lookup goes outside the table.
  for (std::int32_t bad : {-1, 49, 50}) {  // 49: its second pair would be column 50
    s->falloff_index[idx(Rx::no2_oh_m)] = bad;
    try {
      setupr(*s);
      // Reached only if setupr returned without throwing.
      ADD_FAILURE() << bad;
    } catch (const InternalFailure& e) {
      // The exception must come from the table bounds check, identified by its message.
      EXPECT_STREQ(e.what(), "ndarray: index out of bounds");
    }
  }
}

}  // namespace
