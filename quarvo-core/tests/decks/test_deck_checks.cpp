// Malformed or non-physical decks: each mutation of a built-in deck must end
// in a clear error, never in a poisoned state or an internal failure.
#include <gtest/gtest.h>

#include "support.hpp"

#include <string>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"

using namespace quarvo;
using quarvo::testing::DeckDir;

namespace {

std::string builtin(std::string_view name) {
  for (const auto& d : builtin_decks())
    if (d.name == name) return std::string(d.bytes);
  return {};
}

// Pieces joined (appending sidesteps a false -Wrestrict warning of GCC 12 on operator+).
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto p : pieces) out.append(p);
  return out;
}

// The deck with the first `from` after the first `anchor` replaced by `to`.
std::string edit(const std::string& deck, std::string_view anchor, std::string_view from, std::string_view to) {
  const auto at = deck.find(from, deck.find(anchor));
  if (at == std::string::npos) return join({"<", from, " not found>"});
  const std::string_view d = deck;
  return join({d.substr(0, at), to, d.substr(at + from.size())});
}

// The deck with its line `number` (1-based) and the `count` lines after it removed.
std::string drop_lines(const std::string& deck, std::size_t number, std::size_t count = 1) {
  std::size_t begin = 0;
  for (std::size_t i = 1; i < number; ++i) begin = deck.find('\n', begin) + 1;
  std::size_t end = begin;
  for (std::size_t i = 0; i < count; ++i) end = deck.find('\n', end) + 1;
  const std::string_view d = deck;
  return join({d.substr(0, begin), d.substr(end)});
}

// The deck's first `lines` lines.
std::string first_lines(const std::string& deck, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines; ++i) end = deck.find('\n', end) + 1;
  return deck.substr(0, end);
}

std::string insert_after(const std::string& deck, std::string_view anchor, std::string_view text) {
  const auto at = deck.find('\n', deck.find(anchor)) + 1;
  const std::string_view d = deck;
  return join({d.substr(0, at), text, d.substr(at)});
}

// A data directory holding the built-in decks, with `deck` replaced by `text`.
void write_set(const DeckDir& dir, const std::string& deck, const std::string& text) {
  for (const auto& d : builtin_decks()) dir.write(std::string(d.name), d.name == deck ? text : std::string(d.bytes));
}

struct Case {
  const char* deck;
  std::string text;
  const char* message;
};

}  // namespace

TEST(DeckHardening, MutatedDecksAreErrors) {
  const std::string f01 = builtin("fort01.x"), f10 = builtin("fort10_vok06.x"), f11 = builtin("fort11_jpl09.x");
  const std::string f13 = builtin("fort13.x"), f14 = builtin("fort14.x"), jh2o = builtin("J_H2O_SZA0.dat");
  const std::string nfval20 =
      insert_after(edit(f01, "NDAY", "   40   19", "   39   20"), "I-y", "EXTRA   20    0    0\n");
  const std::string ndval41 = drop_lines(edit(f01, "NDAY", "   40   19", "   41   18"), 49);
  const Case cases[] = {
      // Control deck: a species set that cannot carry the model.
      {"fort01.x", first_lines(f01, 30), "fort01.x: the RADICALS list names no species"},
      {"fort01.x", edit(edit(f01, "RADICALS", "BR      13", "BR      12"), "RADICALS", "HBR     14", "HBR     15"),
       "fort01.x: the RADICALS list gives species br no Newton slot"},
      // CH3OO's line names I2O4 and OIO's HOCl: the checksum holds, CH3OO has no slot.
      {"fort01.x", edit(edit(f01, "RADICALS", "CH3OO   26", "I2O4    40"), "RADICALS", "OIO     36", "HOCL    22"),
       "fort01.x: the RADICALS list gives species ch3o2 no Newton slot"},
      // Control deck: set-up values.
      {"fort01.x", edit(f01, "LAT/DEC", "    0.0 ", "    nan "),
       "fort01.x: LAT/DEC/FL: the latitude is NaN, not a finite number"},
      {"fort01.x", edit(f01, "LAT/DEC", "86400.", "    0."),
       "fort01.x: LAT/DEC/FL: the day length is 0, not a finite number above 0"},
      {"fort01.x", edit(f01, "NIT INTVAL", "0.90", " 1e9"),
       "fort01.x: NIT INTVAL: value 6 is 1000000000, more than 1, not a fraction of the night"},
      {"fort01.x", edit(f01, "NIT INTVAL", "0.90", "1.01"),
       "fort01.x: NIT INTVAL: value 6 is 1.01, more than 1, not a fraction of the night"},
      // The Newton step's clamps: a lower one in (0, 1), an upper one above 1; a
      // clamp of 1 holds every density on one side of where it started.
      {"fort01.x", edit(f01, "RALERR", "      0.1", "      0.0"),
       "fort01.x: RALERR----: the lower step clamp (value 1) is 0, not above 0 and below 1"},
      {"fort01.x", edit(f01, "RALERR", "      0.1", "      1.5"),
       "fort01.x: RALERR----: the lower step clamp (value 1) is 1.5, not above 0 and below 1"},
      {"fort01.x", edit(f01, "RALERR", "      0.1", "      1.0"),
       "fort01.x: RALERR----: the lower step clamp (value 1) is 1, not above 0 and below 1"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E+04", "  0.5E+00"),
       "fort01.x: RALERR----: the upper step clamp (value 2) is 0.5, not above 1"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E+04", "  1.0E+00"),
       "fort01.x: RALERR----: the upper step clamp (value 2) is 1, not above 1"},
      // Clamps that leave the six clamped iterations of a Newton solve too
      // little room fail the chemistry steps of many boxes (0.999999 and
      // 1.000001 of every box, 0.46 and 3.17 of a few levels).
      {"fort01.x", edit(f01, "RALERR", "      0.1", " 0.999999"),
       "fort01.x: RALERR----: the lower step clamp (value 1) is 0.999999, above 0.3162: the six clamped Newton "
       "iterations of a chemistry step must be able to lower a density a thousandfold, as the fast species fall at "
       "sunset (the built-in value is 0.1)"},
      {"fort01.x", edit(f01, "RALERR", "      0.1", "     0.46"),
       "fort01.x: RALERR----: the lower step clamp (value 1) is 0.46, above 0.3162: the six clamped Newton "
       "iterations of a chemistry step must be able to lower a density a thousandfold, as the fast species fall at "
       "sunset (the built-in value is 0.1)"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E+04", " 1.000001"),
       "fort01.x: RALERR----: the upper step clamp (value 2) is 1.000001, below 10: the six clamped Newton "
       "iterations of a chemistry step must be able to raise a density a millionfold, as the fast species rise at "
       "sunrise (the built-in value is 1.0E+04)"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E+04", "     3.17"),
       "fort01.x: RALERR----: the upper step clamp (value 2) is 3.17, below 10: the six clamped Newton "
       "iterations of a chemistry step must be able to raise a density a millionfold, as the fast species rise at "
       "sunrise (the built-in value is 1.0E+04)"},
      // Relative tolerances of 1 or more take anything as converged.
      {"fort01.x", edit(f01, "RALERR", "  1.0E-10", "  1.0E+30"),
       "fort01.x: RALERR----: the Newton residual tolerance (value 3) is 1000000000000000000000000000000, not below "
       "1: it would take any chemistry step as solved"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E-06", "  1.0E+00"),
       "fort01.x: RALERR----: the Newton correction tolerance (value 5) is 1, not below 1: it would take any "
       "chemistry step as solved"},
      {"fort01.x", edit(f01, "RALERR", "  3.0E-05", "      1.0"),
       "fort01.x: RALERR----: the steady-state tolerance (value 7) is 1, not below 1: it would take any daily cycle "
       "as repeating itself"},
      // A correction tolerance below the relative rounding of a density fails
      // the chemistry steps of many boxes wherever the sun rises and sets.
      {"fort01.x", edit(f01, "RALERR", "  1.0E-06", "  1.0E-16"),
       "fort01.x: RALERR----: the Newton correction tolerance (value 5) is 1e-16, below 2.220446049250313e-16, the "
       "relative rounding of a density: relative Newton corrections below it cannot be resolved, so the chemistry "
       "steps would fail to converge (the built-in value is 1.0E-06)"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E-06", "  0.0E+00"),
       "fort01.x: RALERR----: the Newton correction tolerance (value 5) is 0, below 2.220446049250313e-16, the "
       "relative rounding of a density: relative Newton corrections below it cannot be resolved, so the chemistry "
       "steps would fail to converge (the built-in value is 1.0E-06)"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E-06", " -1.0E-06"),
       "fort01.x: RALERR----: the Newton correction tolerance (value 5) is -1e-6, below 2.220446049250313e-16, the "
       "relative rounding of a density: relative Newton corrections below it cannot be resolved, so the chemistry "
       "steps would fail to converge (the built-in value is 1.0E-06)"},
      {"fort01.x", edit(f01, "RALERR", "  1.0E-06", "  2.220446049250312E-16"),
       "fort01.x: RALERR----: the Newton correction tolerance (value 5) is 2.220446049250312e-16, below "
       "2.220446049250313e-16, the relative rounding of a density: relative Newton corrections below it cannot be "
       "resolved, so the chemistry steps would fail to converge (the built-in value is 1.0E-06)"},
      // The time grid: each fraction above the one before, up to the first below
      // 1e-5 that ends the list; the 14th is checked like the others.
      {"fort01.x", edit(f01, "DAY INTVAL", "0.45", "0.25"),
       "fort01.x: DAY INTVAL: value 3 is 0.25, not above the value 0.3 before it"},
      {"fort01.x", edit(f01, "DAY INTVAL", "0.45", "0.30"),
       "fort01.x: DAY INTVAL: value 3 is 0.3, not above the value 0.3 before it"},
      {"fort01.x", edit(f01, "DAY INTVAL", "1.05", "1.05 1.05"),
       "fort01.x: DAY INTVAL: value 14 is 1.05, not above the value 1.05 before it"},
      {"fort01.x", edit(f01, "NIT INTVAL", "0.30", "0.08"),
       "fort01.x: NIT INTVAL: value 3 is 0.08, not above the value 0.1 before it"},
      {"fort01.x", edit(f01, "NIT INTVAL", "0.90", "0.90 0.91 0.92 0.93 0.94 0.95 0.96 0.97 1.50"),
       "fort01.x: NIT INTVAL: value 14 is 1.5, more than 1, not a fraction of the night"},
      // A grid needs a day point between noon and the night: a first DAY INTVAL
      // value that ends the list, or a day too short for the first day point
      // where the sun never sets (0.15 of 12 h), leaves none.
      {"fort01.x", edit(f01, "DAY INTVAL", "0.15", "0.00"),
       "fort01.x: DAY INTVAL: value 1 is 0, below 1e-5, which ends the list before its first day point: the time "
       "grid would have no point between noon and the night"},
      {"fort01.x", edit(f01, "DAY INTVAL", "0.15", "-0.1"),
       "fort01.x: DAY INTVAL: value 1 is -0.1, below 1e-5, which ends the list before its first day point: the time "
       "grid would have no point between noon and the night"},
      {"fort01.x", edit(f01, "LAT/DEC", "86400.", "  100."),
       "fort01.x: LAT/DEC/FL: the day length is 100, shorter than twice the 6481 s after noon where DAY INTVAL value "
       "1 (0.15) puts the first day point when the sun never sets: the time grid would have no point between noon "
       "and the night"},
      // A first fraction of 1 puts the first day point at sunset, and where the
      // sun never sets just past midnight: the fraction is named, not the day.
      {"fort01.x",
       edit(f01, "DAY INTVAL", " 0.15 0.30 0.45 0.60 0.70 0.80 0.88 0.92 0.96 0.98 1.00 1.02 1.05", " 1.00"),
       "fort01.x: DAY INTVAL: value 1 is 1, not below 1: a first fraction of 1 or more of the half daylight puts the "
       "first day point at sunset or later, and where the sun never sets 43200.004 s after noon, past half the day "
       "(43200 s): the time grid would have no point between noon and the night"},
      {"fort01.x", edit(f01, "LAT/DEC", "86400.", "12960."),
       "fort01.x: LAT/DEC/FL: the day length is 12960, shorter than twice the 6481 s after noon where DAY INTVAL "
       "value 1 (0.15) puts the first day point when the sun never sets: the time grid would have no point between "
       "noon and the night"},
      {"fort01.x", edit(f01, "LAT/DEC", "   86400.", "   1.0E30"),
       "fort01.x: LAT/DEC/FL: the day length is 1000000000000000000000000000000, more than 172800 s (two days): the "
       "time grid's sun turns once in 86400 s"},
      // NDAY 2's five-step grid puts its night point at the first NIT INTVAL fraction.
      {"fort01.x", edit(edit(f01, "NDAY", "    1   25", "    2   25"), "NIT INTVAL", "0.05", "0.00"),
       "fort01.x: NIT INTVAL: value 1 is 0, below 1e-5 while NDAY is 2: the five-step grid puts its night point at "
       "this fraction of the night, which must be above 0"},
      // The scale height of the layer above the top level: at least 1 cm, below
      // which the radiative transfer cannot resolve that layer.
      {"fort01.x", edit(f01, "N2/O2", "    6.3E5", "    0.0"),
       "fort01.x: N2/O2/CO2H: the scale height (value 4) is 0, not a finite number above 0"},
      {"fort01.x", edit(f01, "N2/O2", "    6.3E5", "  1.0E-20"),
       "fort01.x: N2/O2/CO2H: the scale height (value 4) is 1e-20 cm, below 1 cm: the radiative transfer takes the "
       "air above the top level as one layer this many centimetres thick, which it cannot resolve beside the levels "
       "below it, kilometres apart: the photolysis rates would come out wrong, and below 1e-6 cm negative (the "
       "built-in value is 6.3E5, 6.3 km)"},
      {"fort01.x", edit(f01, "N2/O2", "    6.3E5", "     0.99"),
       "fort01.x: N2/O2/CO2H: the scale height (value 4) is 0.99 cm, below 1 cm: the radiative transfer takes the "
       "air above the top level as one layer this many centimetres thick, which it cannot resolve beside the levels "
       "below it, kilometres apart: the photolysis rates would come out wrong, and below 1e-6 cm negative (the "
       "built-in value is 6.3E5, 6.3 km)"},
      // ... and at most 100 km, far above the scale height of any air.
      {"fort01.x", edit(f01, "N2/O2", "    6.3E5", "  1.001E7"),
       "fort01.x: N2/O2/CO2H: the scale height (value 4) is 1.001e7 cm, above 1e7 cm (100 km): no air has a scale "
       "height near it (the fort13.x atmospheres have 5.3 to 7.0 km at their top, air at 400 K 11.7 km), and the "
       "radiative transfer, which takes the air above the top level as one layer this thick, would darken the "
       "levels below it (the built-in value is 6.3E5, 6.3 km)"},
      {"fort01.x", edit(f01, "N2/O2", "    6.3E5", " 1.0E+300"),
       "fort01.x: N2/O2/CO2H: the scale height (value 4) is 1e300 cm, above 1e7 cm (100 km): no air has a scale "
       "height near it (the fort13.x atmospheres have 5.3 to 7.0 km at their top, air at 400 K 11.7 km), and the "
       "radiative transfer, which takes the air above the top level as one layer this thick, would darken the "
       "levels below it (the built-in value is 6.3E5, 6.3 km)"},
      // The air: fractions of 0 to 1 that leave room for each other, and not air of neither gas.
      {"fort01.x", edit(f01, "N2/O2", "0.78084  0.20948", "0.00000  0.00000"),
       "fort01.x: N2/O2/CO2H: the sum of the N2 and O2 fractions is 0, not above 0 and at most 1"},
      {"fort01.x", edit(f01, "N2/O2", "0.20948", "-0.2094"),
       "fort01.x: N2/O2/CO2H: the O2 fraction is -0.2094, not a fraction within 0 to 1"},
      {"fort01.x", edit(f01, "N2/O2", "0.78084", "1.78084"),
       "fort01.x: N2/O2/CO2H: the N2 fraction is 1.78084, not a fraction within 0 to 1"},
      {"fort01.x", edit(f01, "N2/O2", "0.78084", "0.80052"),
       "fort01.x: N2/O2/CO2H: the sum of the N2 and O2 fractions is 1.01, not above 0 and at most 1"},
      // The aerosol profile: extinctions of at least 0, an optical depth of at most 100.
      {"fort01.x", edit(f01, "AERSOL", "   0.000", "   1.E30"),
       "fort01.x: AERSOL----: the aerosol column (value 5) is 1000000000000000000000000000000, not an optical "
       "depth from 0 to 100"},
      {"fort01.x", edit(f01, "AERSOL", "   0.000", " 100.001"),
       "fort01.x: AERSOL----: the aerosol column (value 5) is 100.001, not an optical depth from 0 to 100"},
      {"fort01.x", edit(f01, "AERSOL", "   0.000", "  -0.100"),
       "fort01.x: AERSOL----: the aerosol column (value 5) is -0.1, not an optical depth from 0 to 100"},
      {"fort01.x", edit(f01, "AERSOL", " 1.0E-17", "-1.0E-17"),
       "fort01.x: AERSOL----: the extinction A (value 1) is -0.00000000000000001, not a finite number of at least 0"},
      {"fort01.x", edit(f01, "AERSOL", " 1.0E-18", "-1.0E-18"),
       "fort01.x: AERSOL----: the extinction C (value 3) is -0.000000000000000001, not a finite number of at least 0"},
      {"fort01.x", edit(f01, "LAT/DEC", "-0.12", "-1.50"),
       "fort01.x: LAT/DEC/FL: the night cosine is -1.5, not within -1 to 1"},
      {"fort01.x", edit(f01, "BOXDO", "BOXDO-30", "BOXDO-42"),
       "fort01.x: BOXDO: box 1 at level -42 is beyond the 41 levels"},
      {"fort01.x", edit(f01, "AERSOL", "1.20E5", "   0.0"),
       "fort01.x: AERSOL----: the scale height (value 2) is 0, not a finite number above 0"},
      {"fort01.x", nfval20, "fort01.x: NDAY/NBOX-: NFVAL 20 is above the 19 families"},
      {"fort01.x", ndval41, "fort01.x: NDAY/NBOX-: NDVAL 41 is above the 40 species"},
      {"fort01.x", edit(f01, "XRF", "    1   +2", "    0   +2"),
       "fort01.x: XRF/RLX/LB: the ground level LB 0 is outside 1 to 41"},
      {"fort01.x", first_lines(f01, 2),
       "fort01.x: N2/O2/CO2H: the sum of the N2 and O2 fractions is 0, not above 0 and at most 1"},
      // Spectral deck: bins and sub-intervals beyond the tables, values.
      {"fort10_vok06.x", edit(f10, "NW--", "    1   77", "   -1   77"),
       "fort10_vok06.x: header NW--QQQQQQ: first bin -1 is outside 1 to 77"},
      {"fort10_vok06.x", edit(f10, "NW--", "    1   77", "    1   78"),
       "fort10_vok06.x: header NW--QQQQQQ: last bin 78 is outside 1 to 77"},
      {"fort10_vok06.x", edit(f10, "NW--", "   77    1   77", "   76    1   77"),
       "fort10_vok06.x: header NW--QQQQQQ: last bin 77 is outside 1 to 76"},
      {"fort10_vok06.x", edit(f10, "NW--", "   77    1", "   78    1"),
       "fort10_vok06.x: line 2, header NW--QQQQQQ: bin count 78 is outside 0 to 77, the size of the tables"},
      {"fort10_vok06.x", edit(f10, "NW--", "   15    6", "   -1    6"),
       "fort10_vok06.x: line 2, header NW--QQQQQQ: SR bin count -1 is outside 0 to 15, the size of the tables"},
      {"fort10_vok06.x", edit(f10, "ODF FLUX", "  6  (14,0)", "  7  (14,0)"),
       "fort10_vok06.x: ODF row 1: 7 sub-intervals, more than the 6 ODF columns"},
      {"fort10_vok06.x", edit(f10, "SOLAR FLUX", " 9.954E+10", "-9.954E+10"),
       "fort10_vok06.x: SOLAR FLUX: bin 1 is -99540000000, not a finite number of at least 0"},
      {"fort10_vok06.x", edit(f10, "WAVELENGTH", "178.26", "177.49"),
       "fort10_vok06.x: bin edges: edge 2 is 177.49, not above the edge 177.49 before it"},
      {"fort10_vok06.x", edit(f10, "ODF FLUX", " 0.0547863", "       nan"),
       "fort10_vok06.x: ODF flux fractions: row 1 column 1 is NaN, not a finite number of at least 0"},
      {"fort10_vok06.x", edit(f10, "\nH2O2 ", "\n ", "\n inf "),
       "fort10_vok06.x: H2O2           JPL11: table 1 bin 1 is inf, not a finite number of at least 0"},
      // Rate deck: records by position, finite coefficients, consistent counts.
      {"fort11_jpl09.x", drop_lines(f11, 8),
       "fort11_jpl09.x: the record of reaction 5 gives the reaction number 6 "
       "(a record missing or repeated before it shifts every later reaction)"},
      {"fort11_jpl09.x", edit(f11, "RATE/    5", "1.63E-10", "     inf"),
       "fort11_jpl09.x: reaction 5: the first coefficient is inf, not a finite number"},
      {"fort11_jpl09.x", edit(f11, "RATES", "  200  264", "  264  200"),
       "fort11_jpl09.x: count record: the base count 264 is above the count of reactions in use 200"},
      // Temperature profiles.
      {"fort13.x", edit(f13, "P:US STD", "287.40", " -5.00"),
       "fort13.x: profile 'P:US STD': temperature 1 is -5, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "287.40", "   nan"),
       "fort13.x: profile 'P:US STD': temperature 1 is NaN, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "230.87", "10000."),
       "fort13.x: profile 'P:US STD': temperature 5 is 10000, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "242.59", "  5.00"),
       "fort13.x: profile 'P:US STD': temperature 20 is 5, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "287.40", " 99.99"),
       "fort13.x: profile 'P:US STD': temperature 1 is 99.99, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "287.40", "400.01"),
       "fort13.x: profile 'P:US STD': temperature 1 is 400.01, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "1000.000", "   0.000"),
       "fort13.x: profile 'P:US STD': surface pressure is 0, not a finite number above 0"},
      {"fort13.x", edit(f13, "P:US STD", "980.665", " -1.000"),
       "fort13.x: profile 'P:US STD': gravity is -1, not a finite number above 0"},
      {"fort13.x", edit(f13, "P:US STD", "287.40", "   inf"),
       "fort13.x: profile 'P:US STD': temperature 1 is inf, not a temperature within 100 to 400 K"},
      {"fort13.x", edit(f13, "P:US STD", "    178.10", ""),
       "fort13.x: profile 'P:US STD': text among its 46 temperatures (a record cut short runs into the next header)"},
      {"fort13.x", insert_after(f13, "P:US STD", std::string(LineReader::max_line_bytes, 'x') + "\n"),
       "fort13.x: line 10 is longer than 1048576 bytes"},
      // Ozone profiles.
      {"fort14.x", edit(f14, "P:US STD", " 7.564E+11", "-7.564E+11"),
       "fort14.x: profile 'P:US STD': ozone value 1 is -756400000000, not a finite number of at least 0"},
      {"fort14.x", edit(f14, "P:US STD", "3.432E+09", "      nan"),
       "fort14.x: profile 'P:US STD': ozone value 32 is NaN, not a finite number of at least 0"},
      // J(H2O) table.
      {"J_H2O_SZA0.dat", edit(jh2o, "", "3.946e-013", "nan"),
       "J_H2O_SZA0.dat: line 1: J(H2O) is NaN, not a finite number"},
      {"J_H2O_SZA0.dat", edit(jh2o, "", "   0.00", "  -1.00"), "J_H2O_SZA0.dat: line 1: altitude is -1, below 0"},
      {"J_H2O_SZA0.dat", edit(jh2o, "", "   2.00", "   1.00"),
       "J_H2O_SZA0.dat: line 3: altitude is 1, not above the 1 before it"},
  };
  for (const Case& c : cases) {
    DeckDir dir;
    write_set(dir, c.deck, c.text);
    auto s = ModelState::create();
    Status st;
    EXPECT_NO_THROW(st = dir.reader().read_all(*s, fixmix)) << c.message;
    ASSERT_FALSE(st.has_value()) << c.message;
    EXPECT_EQ(st.error().message, c.message);
  }
}

// read_all drops the initial-conditions deck's errors: a deck that fails
// part-way, or holds a non-physical value, leaves every density as it was.
TEST(DeckHardening, InitialConditionsAreAllOrNothing) {
  const std::string f02 = builtin("fort02.x");
  const Case cases[] = {
      {"fort02.x", edit(f02, "NO ", " 4.179610E-09", "          nan"),
       "fort02.x: block 1: the value of box 1 is NaN, not a finite number of at least 0"},
      {"fort02.x", edit(f02, "NO2", " 3.252023E-11", "-3.252023E-11"),
       "fort02.x: block 2: the value of box 1 is -0.00000000003252023, not a finite number of at least 0"},
      {"fort02.x", edit(f02, "NO ", " 4.179610E-09", "          2.5"),
       "fort02.x: block 1: the value of box 1 is 2.5, above 1, not a mixing ratio"},
      {"fort02.x",
       edit(f02, "\nH2O2", "\nO ",
            "\n\xff"
            "O "),
       "fort02.x: line 56 is not valid UTF-8 text (byte 0xFF in column 1)"},  // block 10
  };
  auto base = ModelState::create();
  ASSERT_TRUE(FortranReader::embedded().read_all(*base, fixmix).has_value());
  for (const Case& c : cases) {
    DeckDir dir;
    write_set(dir, c.deck, c.text);
    auto s = base->clone();
    auto st = dir.reader().read_initial_densities(*s, fixmix);
    ASSERT_FALSE(st.has_value()) << c.message;
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(s->den, base->den) << c.message;
    EXPECT_EQ(s->fff, base->fff) << c.message;
    // Through read_all the error is dropped and the densities are those of a fresh state.
    auto fresh = ModelState::create();
    ASSERT_TRUE(dir.reader().read_all(*fresh, fixmix).has_value()) << c.message;
    EXPECT_EQ(fresh->den, ModelState::create()->den) << c.message;
  }
}

// Control-deck values at the limits of their ranges read: a list of
// fractions ends at its first 0 (what follows is not read), the air may be
// N2 and O2 alone, the aerosol column reaches an optical depth of 100, the day
// has room for its first day point where the sun never sets, the Newton
// clamps and tolerances come close to 1, and the correction tolerance reaches
// down to the relative rounding of a density.
TEST(DeckHardening, ControlValuesWithinTheirLimitsRead) {
  const std::string f01 = builtin("fort01.x");
  const std::pair<const char*, std::string> cases[] = {
      {"DAY INTVAL ending early", edit(f01, "DAY INTVAL", "0.60 0.70", "0.60 0.00 0.20 -1.0")},
      {"NIT INTVAL of one value", edit(f01, "NIT INTVAL", "0.05 0.10 0.30", "0.50 0.00 0.10")},
      {"NIT INTVAL up to 1", edit(f01, "NIT INTVAL", "0.90", "1.00")},
      {"no NIT INTVAL", edit(f01, "NIT INTVAL", "0.05", "0.00")},
      {"day length for the first day point", edit(f01, "LAT/DEC", "86400.", "12961.")},
      {"day length of two days", edit(f01, "LAT/DEC", "86400.", "172800")},
      // The short grids NDAY chooses, in the polar night as at the equator.
      {"NDAY 2 in the polar night",
       edit(edit(f01, "NDAY", "    1   25", "    2   25"), "LAT/DEC", "   0.0    +00.0", "  80.0    -23.0")},
      {"NDAY 3 in the polar night",
       edit(edit(f01, "NDAY", "    1   25", "    3   25"), "LAT/DEC", "   0.0    +00.0", "  80.0    -23.0")},
      {"clamps at their limits and tolerances near 1",
       edit(f01, "RALERR----", "0.1  1.0E+04  1.0E-10  1.0E-04  1.0E-06  1.0E-03  3.0E-05",
            "0.3162  10.0  0.999  1.0E-04  0.999  1.0E-03  0.999")},
      {"correction tolerance at the rounding of a density",
       edit(f01, "RALERR----", "  1.0E-06", "  2.220446049250313E-16")},
      {"air of N2 and O2 alone", edit(f01, "N2/O2", "0.78084  0.20948", "0.79000  0.21000")},
      {"a scale height of 1 cm", edit(f01, "N2/O2", "    6.3E5", "      1.0")},
      {"pure O2", edit(f01, "N2/O2", "0.78084  0.20948", "0.00000  1.00000")},
      {"aerosol column 100", edit(f01, "AERSOL", "   0.000", " 100.000")},
      {"aerosol column 0.1", edit(f01, "AERSOL", "   0.000", "   0.100")},
  };
  for (const auto& [what, text] : cases) {
    DeckDir dir;
    write_set(dir, "fort01.x", text);
    auto s = ModelState::create();
    auto st = dir.reader().read_all(*s, fixmix);
    EXPECT_TRUE(st.has_value()) << what << ": " << st.error().message;
  }
}

// A value below 1e-5 ends a DAY INTVAL or NIT INTVAL list, a negative one or
// one of 5e-6 as a 0 does: the deck reads, and the grid is the one of the list
// cut there.
TEST(DeckHardening, ANegativeIntervalEndsItsListAsAZeroDoes) {
  const std::string f01 = builtin("fort01.x");
  const struct {
    const char* record;
    const char* from;
  } lists[] = {{"DAY INTVAL", " 1.02 1.05"}, {"NIT INTVAL", " 0.50 0.70 0.90"}};
  for (const auto& list : lists) {
    std::unique_ptr<ModelState> grids[3];
    const char* ends[] = {" -1.0", " 0.00", "5E-06"};
    for (std::size_t i = 0; i < 3; ++i) {
      DeckDir dir;
      write_set(dir, "fort01.x", edit(f01, list.record, list.from, ends[i]));
      grids[i] = ModelState::create();
      const Status st = dir.reader().read_all(*grids[i], fixmix);
      ASSERT_TRUE(st.has_value()) << list.record << " ending in " << ends[i] << ": " << st.error().message;
    }
    for (std::size_t i : {0u, 2u}) {
      EXPECT_EQ(grids[i]->ngrid, grids[1]->ngrid) << list.record << " ending in " << ends[i];
      EXPECT_EQ(grids[i]->time_s, grids[1]->time_s) << list.record << " ending in " << ends[i];
      EXPECT_EQ(grids[i]->dt_frac, grids[1]->dt_frac) << list.record << " ending in " << ends[i];
    }
  }
}

// Every built-in deck and every fixture set reads through read_all unchanged.
TEST(DeckHardening, BuiltinDecksPassTheChecks) {
  auto s = ModelState::create();
  auto st = FortranReader::embedded().read_all(*s, fixmix);
  EXPECT_TRUE(st.has_value()) << st.error().message;
}
