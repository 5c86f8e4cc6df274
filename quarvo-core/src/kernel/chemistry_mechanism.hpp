#pragma once
// The chemical mechanism, stated once. Every reaction is one row of kMechanism:
// how its rate is formed (an ordered product of factors), which steady-state
// density scales it, which switch gates it, and what it consumes and produces.
// The reaction rates, the production and loss credits and the Jacobian terms
// are all driven from this table; the few places where the Jacobian
// deliberately differs from the exact derivative of the credited rates are the
// named departures (jacobian_departures) below the table.
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarvo/state.hpp"

namespace quarvo::mech {

using quarvo::idx;
using quarvo::is_iodine_species;
using quarvo::Jv;
using quarvo::kBaseSpecies;
using quarvo::Ll;
using quarvo::Sp;

constexpr bool is_bromine_species(Sp s) {
  return s == Sp::bro || s == Sp::br || s == Sp::hbr || s == Sp::brono2 || s == Sp::hobr || s == Sp::brcl;
}

// One factor of a rate: the coefficient k, a J-value, an implicit density, a
// long-lived density (mixing ratio times M), ethane, O2, or the row's scale.
enum class Fk : std::uint8_t { k, j, den, ll, c2h6, o2, scale };
struct Factor {
  Fk kind = Fk::k;
  std::uint8_t index = 0;
};

enum class Law : std::uint8_t {
  none,            // not computed here: stays 0 (or is a budget written by chempl)
  product,         // ordered product of the factors
  h2o_photolysis,  // the stored water-vapour photolysis rate
  o1d_density,     // steady-state O(1D) density
  n_density,       // steady-state N(4S) density
};
enum class Steady : std::uint8_t { none, o1d, n };
enum class Gate : std::uint8_t { none, bromine, iodine };

struct Credit {
  Sp sp = Sp::none;
  double f = 0.0;
};

struct Reaction {
  std::uint16_t number = 0;
  Law law = Law::none;
  std::array<Factor, 4> factors{};
  std::uint8_t nfactors = 0;
  double scale = 1.0;
  Steady steady = Steady::none;  // multiplied by [O1D] or [N] after the steady state
  bool o1d_sink = false;         // enters the O(1D) loss sum
  Gate gate = Gate::none;
  bool credited_with_bromine_only = false;
  std::array<Credit, 2> lost{};  // loss credits
  std::uint8_t nlost = 0;
  std::array<Credit, 3> made{};  // production credits (a negative factor subtracts)
  std::uint8_t nmade = 0;

  // Builders: each returns the row with one more property.
  constexpr Reaction factor(Fk kind, std::size_t index = 0) const {
    Reaction r = *this;
    if (r.nfactors == r.factors.size()) throw "too many factors";
    r.factors[r.nfactors++] = Factor{kind, static_cast<std::uint8_t>(index)};
    r.law = Law::product;
    return r;
  }
  constexpr Reaction k() const { return factor(Fk::k); }
  constexpr Reaction j(Jv v) const { return factor(Fk::j, idx(v)); }
  constexpr Reaction d(Sp s) const { return factor(Fk::den, idx(s)); }
  constexpr Reaction ll(Ll f) const { return factor(Fk::ll, idx(f)); }
  constexpr Reaction c2h6() const { return factor(Fk::c2h6); }
  constexpr Reaction o2() const { return factor(Fk::o2); }
  constexpr Reaction times(double c) const {
    Reaction r = factor(Fk::scale);
    r.scale = c;
    return r;
  }
  constexpr Reaction with_o1d() const { return set([](Reaction& r) { r.steady = Steady::o1d; }); }
  constexpr Reaction with_n() const { return set([](Reaction& r) { r.steady = Steady::n; }); }
  constexpr Reaction o1d_loss() const { return set([](Reaction& r) { r.o1d_sink = true; }); }
  constexpr Reaction bromine() const { return set([](Reaction& r) { r.gate = Gate::bromine; }); }
  constexpr Reaction iodine() const { return set([](Reaction& r) { r.gate = Gate::iodine; }); }
  constexpr Reaction bromine_credits() const {
    return set([](Reaction& r) { r.credited_with_bromine_only = true; });
  }
  constexpr Reaction law_is(Law l) const { return set([l](Reaction& r) { r.law = l; }); }
  constexpr Reaction uses(Sp s, double f = 1.0) const {
    Reaction r = *this;
    if (r.nlost == r.lost.size()) throw "too many loss credits";
    r.lost[r.nlost++] = Credit{s, f};
    return r;
  }
  constexpr Reaction makes(Sp s, double f = 1.0) const {
    Reaction r = *this;
    if (r.nmade == r.made.size()) throw "too many production credits";
    r.made[r.nmade++] = Credit{s, f};
    return r;
  }

 private:
  template <class F>
  constexpr Reaction set(F f) const {
    Reaction r = *this;
    f(r);
    return r;
  }
};

constexpr Reaction rx(int number) {
  Reaction r;
  r.number = static_cast<std::uint16_t>(number);
  return r;
}

// The fixed factor on reaction 62 (NO2 + OH + M), on top of its coefficient.
inline constexpr double kR62Factor = 1.2;

// The reaction table. Factors are multiplied in the order written; [O1D] and
// [N] come last, once their steady state is known.
constexpr std::array<Reaction, kReactions> make_mechanism() {
  using enum Sp;
  return {{
      rx(1).j(Jv::o2).o2().makes(o, 2),
      rx(2).j(Jv::o3_o1d).d(o3),  // O(1D) source
      rx(3).j(Jv::o3).d(o3).uses(o3).makes(o),
      rx(4).k().with_o1d().o1d_loss(),  // quenching to O(3P)
      rx(5).k().ll(Ll::h2o).with_o1d().o1d_loss().makes(oh, 2).makes(o, -1),
      rx(6).k().ll(Ll::h2).with_o1d().o1d_loss().makes(h).makes(oh).makes(o, -1),
      rx(7).k().ll(Ll::ch4).with_o1d().o1d_loss().makes(oh).makes(ch3o2).makes(o, -1),
      rx(8).k().ll(Ll::ch4).with_o1d().o1d_loss().makes(h2co).makes(o, -1),
      rx(9).k().ll(Ll::n2o).with_o1d().o1d_loss().makes(o, -1),
      rx(10).k().ll(Ll::n2o).with_o1d().o1d_loss().makes(o, -1),
      rx(11).k().d(o).o2().uses(o).makes(o3),
      rx(12).k().d(o).d(o3).uses(o).uses(o3),
      rx(13).k().d(o).d(o).uses(o, 2),
      rx(14).k().d(o).ll(Ll::h2).uses(o).makes(h).makes(oh),
      rx(15).law_is(Law::h2o_photolysis).makes(h).makes(oh),
      rx(16).k().d(oh).d(o).uses(oh).uses(o).makes(h),
      rx(17).k().d(ho2).d(o).uses(ho2).uses(o).makes(oh),
      rx(18).k().d(h2o2).d(o).uses(h2o2).uses(o).makes(oh).makes(ho2),
      rx(19).k().d(no2).d(o).uses(no2).uses(o).makes(no),
      rx(20).j(Jv::no2).d(no2).uses(no2).makes(no).makes(o),
      rx(21).k().d(no).d(o3).uses(no).uses(o3).makes(no2),
      rx(22).k().d(o3).with_o1d().o1d_loss().uses(o3).makes(o, -1),
      rx(23).k().d(no).d(o).uses(no).uses(o).makes(no2),
      rx(24).k().d(no2).d(o).uses(no2).uses(o).makes(no3),
      rx(25).k().d(h).d(o3).uses(h).uses(o3).makes(oh),
      rx(26).k().d(oh).d(o3).uses(oh).uses(o3).makes(ho2),
      rx(27).k().d(ho2).d(o3).uses(ho2).uses(o3).makes(oh),
      rx(28).k().d(no2).d(o3).uses(no2).uses(o3).makes(no3),
      rx(29).k().d(o).ll(Ll::ocs),   // O + OCS
      rx(30).k().d(oh).ll(Ll::ocs),  // OH + OCS
      rx(31).j(Jv::h2o2).d(h2o2).uses(h2o2).makes(oh, 2),
      rx(32).k().d(h).o2().uses(h).makes(ho2),
      rx(33).k().d(h).d(ho2).uses(h).uses(ho2).makes(oh, 2),
      rx(34).k().d(h).d(ho2).uses(h).uses(ho2),
      rx(35).k().with_o1d(),  // O(1D) + N2 + M
      rx(36).k().d(no3).d(o).uses(no3).uses(o).makes(no2),
      rx(37).law_is(Law::o1d_density),
      rx(38).k().makes(h2o2),
      rx(39).k().d(oh).d(oh).uses(oh, 2).makes(o),
      rx(40).k().d(oh).d(ho2).uses(oh).uses(ho2),
      rx(41).k().d(oh).d(h2o2).uses(oh).uses(h2o2).makes(ho2),
      rx(42).k().d(no).d(ho2).uses(no).uses(ho2).makes(no2).makes(oh),
      rx(43).k().d(ho2).uses(ho2).makes(oh),
      rx(44).k().d(ho2).d(ho2).uses(ho2, 2).makes(h2o2),
      rx(45).k().d(h2o2).uses(h2o2),
      rx(46).k().d(h2o2).uses(h2o2),
      rx(47).k().d(oh).ll(Ll::h2).uses(oh).makes(h),
      rx(48).k().d(oh).ll(Ll::co).uses(oh).makes(h),
      rx(49).k().d(oh).ll(Ll::ch4).uses(oh).makes(ch3o2),
      rx(50),
      rx(51).k().d(no).d(ch3o2).uses(no).uses(ch3o2).makes(no2).makes(ho2).makes(h2co),
      rx(52).k().d(ho2).d(ch3o2).uses(ho2).uses(ch3o2).makes(ch3o2h),
      rx(53).k().d(ch3o2).d(ch3o2).uses(ch3o2, 2).makes(ho2, 2).makes(h2co, 2),
      rx(54).j(Jv::rooh).d(ch3o2h).uses(ch3o2h).makes(oh).makes(ho2).makes(h2co),
      rx(55).k().d(oh).d(ch3o2h).uses(oh).uses(ch3o2h).makes(ch3o2),
      rx(56).k().d(ch3o2h).uses(ch3o2h),
      rx(57).k().d(ch3o2h).uses(ch3o2h),
      rx(58).k().d(oh).d(h2co).uses(oh).uses(h2co).makes(ho2),
      rx(59).j(Jv::h2co_a).d(h2co).uses(h2co).makes(h).makes(ho2),
      rx(60).j(Jv::h2co_b).d(h2co).uses(h2co),
      rx(61).k().d(h2co).uses(h2co),
      rx(62).times(kR62Factor).k().d(no2).d(oh).uses(no2).uses(oh).makes(hno3),
      rx(63).j(Jv::hno3).d(hno3).uses(hno3).makes(no2).makes(oh),
      rx(64).k().d(hno3).d(oh).uses(hno3).uses(oh).makes(no3),
      rx(65).k().d(hno3).uses(hno3),
      rx(66),
      rx(67).k().d(no).d(oh).uses(no).uses(oh).makes(hno2),
      rx(68).k().d(no2).d(ho2).uses(no2).uses(ho2).makes(hno2),
      rx(69).j(Jv::hno2).d(hno2).uses(hno2).makes(no).makes(oh),
      rx(70).k().d(oh).d(hno2).uses(oh).uses(hno2).makes(no2),
      rx(71).k().d(hno2).uses(hno2),
      rx(72).k().d(no2).d(ho2).uses(no2).uses(ho2).makes(hno4),
      rx(73).k().d(hno4).uses(hno4).makes(no2).makes(ho2),
      rx(74).j(Jv::hno4).d(hno4).uses(hno4).makes(no3).makes(oh),
      rx(75).k().d(hno4).uses(hno4),
      rx(76).k().d(oh).d(hno4).uses(oh).uses(hno4).makes(no2),
      rx(77).j(Jv::no3_x).d(no3).uses(no3).makes(no2).makes(o),
      rx(78).j(Jv::no3_l).d(no3).uses(no3).makes(no),
      rx(79).k().d(no).d(no3).uses(no).uses(no3).makes(no2, 2),
      rx(80).k().d(no2).d(no3).uses(no3).makes(no),  // NO2 acts as a catalyst only
      rx(81).k().makes(h2co),
      rx(82).k().d(no2).d(no3).uses(no2).uses(no3).makes(n2o5),
      rx(83).k().d(n2o5).uses(n2o5).makes(no2).makes(no3),
      rx(84).j(Jv::n2o5).d(n2o5).uses(n2o5).makes(no2).makes(no3),
      rx(85).k().d(no2),  // NO2 uptake on aerosol
      rx(86).j(Jv::no).d(no),  // N(4S) source
      rx(87).k().o2().with_n(),
      rx(88).k().d(o3).with_n(),
      rx(89).k().d(no).with_n(),
      rx(90).k().d(no2).with_n(),
      rx(91).law_is(Law::n_density),
      rx(92).k().d(hoi).iodine().uses(hoi).makes(br, 0.5).makes(cl, 0.5).makes(i),
      rx(93).k().d(iono2).iodine().uses(iono2).makes(br, 0.5).makes(cl, 0.5).makes(i),
      rx(94).k().makes(ch3o2h),
      rx(95).k().d(oh).c2h6().uses(oh),
      rx(96).k().c2h6(),
      rx(97).k().d(cl).c2h6().uses(cl).makes(hcl),
      rx(98),
      rx(99),
      rx(100).k().d(oh).d(hcl).uses(oh).uses(hcl).makes(cl),
      rx(101).k().d(o).d(hcl).uses(o).uses(hcl).makes(oh).makes(cl),
      rx(102).k().d(hcl).d(clono2).uses(hcl).uses(clono2).makes(hno3).makes(cl2),
      rx(103).k().d(ho2).d(cl).uses(ho2).uses(cl).makes(oh).makes(clo),
      rx(104).k().d(cl).ll(Ll::ch4).uses(cl).makes(hcl).makes(ch3o2),
      rx(105).k().d(cl).d(hno4).uses(cl).uses(hno4).makes(no2).makes(hcl),
      rx(106).k().d(cl).d(h2co).uses(cl).uses(h2co).makes(ho2).makes(hcl),
      rx(107).k().d(cl).ll(Ll::h2).uses(cl).makes(h).makes(hcl),
      rx(108).k().d(ho2).d(cl).uses(ho2).uses(cl).makes(hcl),
      rx(109).k().d(h2o2).d(cl).uses(h2o2).uses(cl).makes(ho2).makes(hcl),
      rx(110).k().ll(Ll::ccl4).with_o1d(),
      rx(111).k().ll(Ll::cfcl3).with_o1d(),
      rx(112).k().ll(Ll::cf2cl2).with_o1d(),
      rx(113).k().d(hcl).with_o1d().o1d_loss().uses(hcl).makes(oh).makes(cl).makes(o, -1),
      rx(114).k().d(o3).d(cl).uses(o3).uses(cl).makes(clo),
      rx(115).k().d(o).d(clo).uses(o).uses(clo).makes(cl),
      rx(116).k().d(no).d(clo).uses(no).uses(clo).makes(no2).makes(cl),
      rx(117).j(Jv::clo).d(clo).uses(clo).makes(o).makes(cl),
      rx(118).k().d(clo).d(clo).uses(clo, 2).makes(cl2o2),
      rx(119).k().d(cl2o2).uses(cl2o2).makes(clo, 2),
      rx(120).k().d(oh).d(clo).uses(oh).uses(clo).makes(hcl),
      rx(121).k().d(ho2).d(clo).uses(ho2).uses(clo).makes(o3).makes(hcl),
      rx(122).k().d(no2).d(clo).uses(no2).uses(clo).makes(clono2),
      rx(123).k().d(clono2).uses(clono2).makes(no2).makes(clo),
      rx(124).k().j(Jv::clono2).d(clono2).uses(clono2).makes(no2).makes(clo),  // k: channel fraction
      rx(125).k().j(Jv::clono2).d(clono2).uses(clono2).makes(no3).makes(cl),   // k: channel fraction
      rx(126).k().d(o).d(clono2).uses(o).uses(clono2).makes(no3).makes(clo),
      rx(127).k().d(oh).d(clono2).uses(oh).uses(clono2).makes(no3).makes(hocl),
      rx(128).k().d(ho2).d(clo).uses(ho2).uses(clo).makes(hocl),
      rx(129).j(Jv::hocl).d(hocl).uses(hocl).makes(oh).makes(cl),
      rx(130).k().d(oh).d(hocl).uses(oh).uses(hocl).makes(clo),
      rx(131),  // budgets 131 to 136, 138 and 169 are written by chempl
      rx(132),
      rx(133),
      rx(134),
      rx(135),
      rx(136),
      rx(137).j(Jv::n2o).ll(Ll::n2o),
      rx(138),
      rx(139).j(Jv::cfc12).ll(Ll::cf2cl2),
      rx(140).j(Jv::cfc11).ll(Ll::cfcl3),
      rx(141).j(Jv::ccl4).ll(Ll::ccl4),
      rx(142).j(Jv::ch3cl).ll(Ll::ch3cl).makes(ch3o2),
      rx(143).k().d(oh).ll(Ll::ch3cl).uses(oh),
      rx(144).j(Jv::ch3ccl3).ll(Ll::ch3ccl3).makes(ch3o2),
      rx(145).k().d(oh).ll(Ll::ch3ccl3).uses(oh),
      rx(146).j(Jv::ocs).ll(Ll::ocs),
      rx(147).j(Jv::ch3br).ll(Ll::ch3br).makes(ch3o2),
      rx(148).k().d(oh).ll(Ll::ch3br).uses(oh),
      rx(149).k().d(o).d(brono2).uses(o).uses(brono2).makes(no3).makes(bro),
      rx(150).k().d(oh).d(bro).uses(oh).uses(bro).makes(ho2).makes(br),
      rx(151),
      rx(152),
      rx(153),
      rx(154),
      rx(155),
      rx(156),
      rx(157).k().d(oh).d(ch3o2h).uses(ch3o2h).makes(h2co),
      rx(158).j(Jv::cl2o2).d(cl2o2).uses(cl2o2).makes(cl, 2),
      rx(159).k().d(cl).d(cl).uses(cl, 2).makes(cl2),
      rx(160).j(Jv::cl2).d(cl2).uses(cl2).makes(cl, 2),
      rx(161).k().d(clo).d(clo).uses(clo, 2).makes(cl).makes(oclo),
      rx(162).j(Jv::oclo).d(oclo).uses(oclo).makes(o).makes(clo),
      rx(163).k().d(no).d(oclo).uses(no).uses(oclo).makes(no2).makes(clo),
      rx(164).k().d(oh).d(oclo).uses(oh).uses(oclo).makes(hocl),
      rx(165).k().d(cl).d(oclo).uses(cl).uses(oclo).makes(clo, 2),
      rx(166).k().d(cl).d(clono2).uses(cl).uses(clono2).makes(no3).makes(cl2),
      rx(167).k().d(no3).d(cl).uses(no3).uses(cl).makes(no2).makes(clo),
      rx(168).k().makes(o3),
      rx(169),
      rx(170).k().d(n2o5).uses(n2o5).makes(hno3, 2),
      rx(171).k().d(clono2).uses(clono2).makes(hno3).makes(hocl),
      rx(172).k().d(clono2).uses(hcl).uses(clono2).makes(hno3).makes(cl2),
      rx(173).k().d(n2o5).uses(n2o5).uses(hcl).makes(no2).makes(hno3).makes(cl),
      rx(174).k().d(hocl).uses(hcl).uses(hocl).makes(cl2),
      rx(175).k().d(hobr).uses(hcl).uses(hobr).makes(brcl),
      rx(176).k().d(hobr).uses(hbr).uses(hobr).makes(br, 2),
      rx(177).k().d(brono2).uses(brono2).makes(hno3).makes(hobr),
      rx(178).k().makes(no),
      rx(179).k().makes(no2),
      // 180 to 198: loss frequencies (s-1) of halocarbons that are not carried.
      rx(180).j(Jv::cfc113),
      rx(181).k().with_o1d(),
      rx(182).j(Jv::cfc114),
      rx(183).k().with_o1d(),
      rx(184).j(Jv::cfc115),
      rx(185).k().with_o1d(),
      rx(186).j(Jv::h1211),
      rx(187).j(Jv::h1301),
      rx(188).j(Jv::h2402),
      rx(189).j(Jv::hcfc22),
      rx(190).k().with_o1d(),
      rx(191).j(Jv::hcfc123),
      rx(192).j(Jv::hcfc141b),
      rx(193).k().d(oh),
      rx(194).k().d(oh),
      rx(195).k().d(oh),
      rx(196).k().with_o1d(),
      rx(197).k().with_o1d(),
      rx(198).k().with_o1d(),
      rx(199).k().d(clo).d(clo).uses(clo, 2).makes(cl, 2),
      rx(200).k().d(clo).d(clo).uses(clo, 2).makes(cl2),
      rx(201).k().d(oh).d(hbr).bromine().uses(oh).uses(hbr).makes(br),
      rx(202).k().d(o).d(hbr).bromine().uses(o).uses(hbr).makes(oh).makes(br),
      rx(203).bromine(),
      rx(204).k().d(ho2).d(br).bromine().uses(ho2).uses(br).makes(hbr),
      rx(205).k().d(o3).d(br).bromine().uses(o3).uses(br).makes(bro),
      rx(206).k().d(o).d(bro).bromine().uses(o).uses(bro).makes(br),
      rx(207).k().d(no).d(bro).bromine().uses(no).uses(bro).makes(no2).makes(br),
      rx(208).k().d(o3).d(bro).bromine().uses(o3).uses(bro).makes(br),
      rx(209).k().d(bro).d(bro).bromine().uses(bro, 2).makes(br, 2),
      rx(210).j(Jv::bro).d(bro).bromine().uses(bro).makes(o).makes(br),
      rx(211).k().d(ho2).d(bro).bromine().uses(ho2).uses(bro).makes(hobr),
      rx(212).j(Jv::hobr).d(hobr).bromine().uses(hobr).makes(oh).makes(br),
      rx(213).k().d(oh).d(hobr).bromine().uses(oh).uses(hobr).makes(bro),
      rx(214).k().d(no2).d(bro).bromine().uses(no2).uses(bro).makes(brono2),
      rx(215).k().j(Jv::brono2).d(brono2).bromine().uses(brono2).makes(no2).makes(bro),
      rx(216).k().j(Jv::brono2).d(brono2).bromine().uses(brono2).makes(no3).makes(br),
      rx(217).k().d(bro).d(clo).bromine().uses(bro).uses(clo).makes(brcl),
      rx(218).k().d(br).d(h2co).bromine().uses(br).uses(h2co).makes(ho2).makes(hbr),
      rx(219).k().d(bro).d(clo).bromine().uses(bro).uses(clo).makes(br).makes(oclo),
      rx(220).k().j(Jv::cl2).d(brcl).bromine().uses(brcl).makes(br).makes(cl),  // k scales J(cl2)
      rx(221).k().d(bro).d(clo).bromine().uses(bro).uses(clo).makes(br).makes(cl),
      rx(222).k().d(o3).d(i).iodine().uses(o3).uses(i).makes(io),
      rx(223).k().d(o).d(io).iodine().uses(o).uses(io).makes(i),
      rx(224).k().d(no).d(io).iodine().uses(no).uses(io).makes(no2).makes(i),
      rx(225).k().d(ho2).d(io).iodine().uses(ho2).uses(io).makes(hoi),
      rx(226).k().d(no2).d(io).iodine().uses(no2).uses(io).makes(iono2),
      rx(227).k().d(ho2).d(i).iodine().uses(ho2).uses(i).makes(hi),
      rx(228).k().d(oh).d(hi).iodine().uses(oh).uses(hi).makes(i),
      rx(229).k().d(clo).d(io).iodine().uses(clo).uses(io).makes(oclo).makes(i),
      rx(230).k().d(bro).d(io).iodine().bromine_credits().uses(bro).uses(io).makes(br).makes(i),
      rx(231).j(Jv::io).d(io).iodine().uses(io).makes(o).makes(i),
      rx(232).j(Jv::hoi).d(hoi).iodine().uses(hoi).makes(oh).makes(i),
      rx(233).j(Jv::iono2).d(iono2).iodine().uses(iono2).makes(no3).makes(i),
      rx(234).iodine(),
      rx(235).k().d(io).d(io).iodine().uses(io, 2).makes(i).makes(oio),
      rx(236).iodine(),
      rx(237).k().d(io).d(io).iodine().uses(io, 2).makes(i2o2),
      rx(238).k().d(no).d(oio).iodine().uses(no).uses(oio).makes(no2).makes(io),
      rx(239).iodine(),
      rx(240).k().d(io).d(oio).iodine().uses(io).uses(oio).makes(i2o3),
      rx(241).k().d(oio).d(oio).iodine().uses(oio, 2).makes(i2o4),
      rx(242).k().d(oh).d(i2).iodine().uses(oh).uses(i2).makes(i).makes(hoi),
      rx(243).iodine(),
      rx(244).j(Jv::oio).d(oio).iodine().uses(oio).makes(i),
      rx(245).j(Jv::i2).d(i2).iodine().uses(i2).makes(i, 2),
      rx(246).j(Jv::i2o2).d(i2o2).iodine().uses(i2o2).makes(i).makes(oio),
      rx(247).j(Jv::i2o3).d(i2o3).iodine().uses(i2o3).makes(io).makes(oio),
      rx(248).j(Jv::i2o4).d(i2o4).iodine().uses(i2o4).makes(oio, 2),
      rx(249).iodine(),
      rx(250).iodine(),
      rx(251).k().d(o3).d(io).iodine().uses(o3).uses(io).makes(oio),
      rx(252).k().d(oh).d(io).iodine().uses(oh).uses(io).makes(ho2).makes(i),
      rx(253).k().d(o).d(i2).iodine().uses(o).uses(i2).makes(i).makes(io),
      rx(254).k().d(no3).d(i).iodine().uses(no3).uses(i).makes(no2).makes(io),
      rx(255).k().d(no3).d(io).iodine().uses(no3).uses(io).makes(no2).makes(oio),
      rx(256).k().d(no3).d(i2).iodine().uses(no3).uses(i2).makes(i).makes(iono2),
      rx(257).k().d(i).d(iono2).iodine().uses(i).uses(iono2).makes(no3).makes(i2),
      rx(258).k().d(oh).d(hoi).iodine().uses(oh).uses(hoi).makes(io),
      rx(259).k().d(no3).d(hi).iodine().uses(no3).uses(hi).makes(hno3).makes(i),
      rx(260).k().d(i2o2).iodine().uses(i2o2).makes(i).makes(oio),
      rx(261).k().d(i2o2).iodine().uses(i2o2).makes(io, 2),
      rx(262).k().d(i2o4).iodine().uses(i2o4).makes(oio, 2),
      rx(263).k().d(clo).d(io).iodine().uses(clo).uses(io).makes(cl).makes(i),
      rx(264).k().d(bro).d(io).iodine().bromine_credits().uses(bro).uses(io).makes(br).makes(oio),
  }};
}

inline constexpr std::array<Reaction, kReactions> kMechanism = make_mechanism();

constexpr bool rows_numbered_in_order() {
  for (std::size_t n = 0; n < kReactions; ++n)
    if (kMechanism[n].number != n + 1) return false;
  return true;
}
static_assert(rows_numbered_in_order());

constexpr const Reaction& reaction(int number) { return kMechanism[static_cast<std::size_t>(number - 1)]; }

// O(1D) loss sum, in the order it is added; the rows flagged o1d_loss.
inline constexpr std::array<int, 9> kO1dLossOrder = {5, 4, 6, 7, 8, 9, 10, 22, 113};
// N(4S) loss sum, in the order it is added; the rows scaled by [N].
inline constexpr std::array<int, 4> kNLossOrder = {88, 87, 89, 90};
// The steady-state densities and their sources.
inline constexpr int kO1dSource = 2, kO1dDensity = 37, kNSource = 86, kNDensity = 91;

constexpr bool loss_orders_match_table() {
  std::size_t o1d = 0, n = 0;
  for (const Reaction& r : kMechanism) {
    bool in_o1d = false, in_n = false;
    for (int m : kO1dLossOrder) in_o1d = in_o1d || m == r.number;
    for (int m : kNLossOrder) in_n = in_n || m == r.number;
    if (r.o1d_sink != in_o1d || (r.steady == Steady::n) != in_n) return false;
    if (r.o1d_sink && r.steady != Steady::o1d) return false;
    o1d += r.o1d_sink;
    n += r.steady == Steady::n;
  }
  return o1d == kO1dLossOrder.size() && n == kNLossOrder.size();
}
static_assert(loss_orders_match_table());

// Only iodine rows credit iodine species; no row both consumes and produces a
// species (so a credit is the species' net coefficient).
constexpr bool credits_are_well_formed() {
  for (const Reaction& r : kMechanism) {
    for (std::size_t a = 0; a < r.nlost; ++a) {
      if (is_iodine_species(r.lost[a].sp) && r.gate != Gate::iodine) return false;
      for (std::size_t b = 0; b < r.nmade; ++b)
        if (r.lost[a].sp == r.made[b].sp) return false;
    }
    for (std::size_t b = 0; b < r.nmade; ++b)
      if (is_iodine_species(r.made[b].sp) && r.gate != Gate::iodine) return false;
  }
  return true;
}
static_assert(credits_are_well_formed());

// ---------------------------------------------------------------------------
// Jacobian terms.
//
// Rule: for every implicit species s in a rate law, with order p (2 for a self
// reaction), column s receives p * R * nu at every credited row, nu being the
// row's net credit. [O1D] counts as first order in O3; its dependence on O3
// and HCl through the loss sum is not differentiated. Terms are in scaled form
// (a derivative with respect to ln x); the assembly divides column j by x_j.

struct JacTerm {
  std::uint16_t rx = 0;  // 0-based reaction index
  Sp row = Sp::none;
  Sp col = Sp::none;
  double coef = 0.0;  // multiple of the rate
  bool needs_bromine = false;
  bool needs_iodine = false;
};

struct TermBuf {
  std::array<JacTerm, 32> t{};
  std::size_t n = 0;
  constexpr void add(JacTerm term) {
    if (n == t.size()) throw "too many Jacobian terms for one reaction";
    t[n++] = term;
  }
  template <class Pred>
  constexpr void remove_if(Pred pred) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r)
      if (!pred(t[r])) t[w++] = t[r];
    n = w;
  }
  // Repeat every term of column `from` in column `to`.
  constexpr void copy_column(Sp from, Sp to) {
    const std::size_t end = n;
    for (std::size_t r = 0; r < end; ++r)
      if (t[r].col == from) {
        JacTerm c = t[r];
        c.col = to;
        add(c);
      }
  }
};

constexpr TermBuf rule_terms(const Reaction& r, std::size_t index) {
  TermBuf b;
  if (r.law != Law::product) return b;
  // Columns with their orders, in order of first appearance.
  std::array<Sp, 5> cols{};
  std::array<int, 5> order{};
  std::size_t nc = 0;
  auto bump = [&](Sp s) {
    for (std::size_t c = 0; c < nc; ++c)
      if (cols[c] == s) {
        ++order[c];
        return;
      }
    cols[nc] = s;
    order[nc++] = 1;
  };
  for (std::size_t f = 0; f < r.nfactors; ++f)
    if (r.factors[f].kind == Fk::den) bump(static_cast<Sp>(r.factors[f].index));
  if (r.steady == Steady::o1d) bump(Sp::o3);

  const bool iodine_row = r.gate == Gate::iodine;
  for (std::size_t c = 0; c < nc; ++c) {
    auto credit = [&](Sp row, double nu) {
      JacTerm term;
      term.rx = static_cast<std::uint16_t>(index);
      term.row = row;
      term.col = cols[c];
      term.coef = order[c] * nu;
      term.needs_iodine = iodine_row;
      // As production and loss count it: bromine species are credited only
      // with bromine on.
      term.needs_bromine = r.gate == Gate::bromine || r.credited_with_bromine_only || is_bromine_species(row);
      b.add(term);
    };
    for (std::size_t u = 0; u < r.nlost; ++u) credit(r.lost[u].sp, -r.lost[u].f);
    for (std::size_t m = 0; m < r.nmade; ++m) credit(r.made[m].sp, r.made[m].f);
  }
  return b;
}

// The named departures of the assembled Jacobian from the rule.
constexpr void jacobian_departures(int number, TermBuf& b) {
  using enum Sp;
  auto is = [](const JacTerm& t, Sp col, Sp row) { return t.col == col && t.row == row; };
  auto term = [number](Sp col, Sp row, double coef) {
    return JacTerm{static_cast<std::uint16_t>(number - 1), row, col, coef, false, false};
  };
  switch (number) {
    case 22:  // O(1D) + O3: column O3 holds O3 -3 and O -1 (the rule gives -2 and -2).
      b.remove_if([](const JacTerm& t) { return t.col == o3; });
      b.add(term(o3, o3, -3.0));
      b.add(term(o3, o, -1.0));
      break;
    case 113:  // O(1D) + HCl: in column HCl the O(1D) loss is charged to O3, not O.
      for (std::size_t k = 0; k < b.n; ++k)
        if (is(b.t[k], hcl, o)) b.t[k].row = o3;
      break;
    case 29:  // O + OCS: a loss of O without a credit.
      b.add(term(o, o, -1.0));
      break;
    case 30:  // OH + OCS: a loss of OH without a credit.
      b.add(term(oh, oh, -1.0));
      break;
    case 161:  // ClO + ClO -> OClO + Cl: no Cl entry.
      b.remove_if([&](const JacTerm& t) { return is(t, clo, cl); });
      break;
    case 172:  // HCl + ClONO2 on aerosol: also differentiated in HCl.
      b.copy_column(clono2, hcl);
      break;
    case 173:  // HCl + N2O5 on aerosol: also in HCl, and no NO2 entry.
      b.remove_if([](const JacTerm& t) { return t.row == no2; });
      b.copy_column(n2o5, hcl);
      break;
    case 174:  // HCl + HOCl on aerosol: also in HCl.
      b.copy_column(hocl, hcl);
      break;
    case 175:  // HCl + HOBr on aerosol: also in HCl.
      b.copy_column(hobr, hcl);
      break;
    case 176:  // HBr + HOBr on aerosol: also in HBr.
      b.copy_column(hobr, hbr);
      break;
    default:
      break;
  }
  // These rows keep their bromine-species terms whatever the bromine switch.
  if (number == 149 || number == 150 || number == 175 || number == 176 || number == 177)
    for (std::size_t k = 0; k < b.n; ++k) b.t[k].needs_bromine = false;
}

struct JacTable {
  std::array<JacTerm, 1024> t{};
  std::size_t n = 0;
};

constexpr JacTable build_jacobian_terms(bool with_departures) {
  JacTable out;
  for (std::size_t n = 0; n < kReactions; ++n) {
    TermBuf b = rule_terms(kMechanism[n], n);
    if (with_departures) jacobian_departures(kMechanism[n].number, b);
    for (std::size_t k = 0; k < b.n; ++k) {
      if (out.n == out.t.size()) throw "Jacobian term table too small";
      out.t[out.n++] = b.t[k];
    }
  }
  return out;
}

inline constexpr JacTable kJacobianFull = build_jacobian_terms(true);
// The first N entries of a build-time table, as an array of exactly that size.
template <std::size_t N, class T, std::size_t M>
constexpr std::array<T, N> leading(const std::array<T, M>& table) {
  std::array<T, N> a{};
  for (std::size_t k = 0; k < N; ++k) a[k] = table[k];
  return a;
}
// The assembled terms, in reaction order.
inline constexpr auto kJacobianTerms = leading<kJacobianFull.n>(kJacobianFull.t);

// Every off-diagonal (row, column) pair of species that a term can make
// nonzero: apart from the diagonal, all other entries of the assembled block
// are exactly 0.
struct Pair {
  Sp row, col;
};
struct PairTable {
  std::array<Pair, 1024> p{};
  std::size_t n = 0;
};
constexpr PairTable build_structure() {
  PairTable out;
  auto add = [&out](Sp row, Sp col) {
    for (std::size_t k = 0; k < out.n; ++k)
      if (out.p[k].row == row && out.p[k].col == col) return;
    if (out.n == out.p.size()) throw "structure table too small";
    out.p[out.n++] = Pair{row, col};
  };
  for (std::size_t k = 0; k < kJacobianFull.n; ++k)
    if (kJacobianFull.t[k].row != kJacobianFull.t[k].col) add(kJacobianFull.t[k].row, kJacobianFull.t[k].col);
  return out;
}
inline constexpr PairTable kStructureFull = build_structure();
inline constexpr auto kJacobianStructure = leading<kStructureFull.n>(kStructureFull.p);

// Members of the family conservation rows of a steady-state solve, with their
// atom counts; NOy here includes the shared ClONO2 and BrONO2.
struct Member {
  Sp sp;
  double w;
};
inline constexpr std::array<Member, 9> kNoyConservationMembers = {
    {{Sp::no, 1}, {Sp::no2, 1}, {Sp::no3, 1}, {Sp::n2o5, 2}, {Sp::hno3, 1}, {Sp::hno2, 1}, {Sp::hno4, 1},
     {Sp::clono2, 1}, {Sp::brono2, 1}}};
inline constexpr std::array<Member, 8> kClyConservationMembers = {
    {{Sp::hcl, 1}, {Sp::cl, 1}, {Sp::clo, 1}, {Sp::clono2, 1}, {Sp::hocl, 1}, {Sp::oclo, 1}, {Sp::cl2, 2},
     {Sp::cl2o2, 2}}};
inline constexpr std::array<Member, 5> kBryConservationMembers = {
    {{Sp::bro, 1}, {Sp::br, 1}, {Sp::hbr, 1}, {Sp::brono2, 1}, {Sp::hobr, 1}}};

}  // namespace quarvo::mech

namespace quarvo {
// Reaction rates from the coefficients already in rate_coeff (everything of
// chems after setupr and before chempl).
void chems_rates(ModelState& s);
}  // namespace quarvo
