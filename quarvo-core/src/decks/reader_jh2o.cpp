// The J(H2O) table J_H2O_SZA0.dat: altitude (km) and J(H2O) at overhead sun.
#include "quarvo/decks/reader.hpp"

#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::string_view kDeck = "J_H2O_SZA0.dat";

// A table the altitude search can use: finite values, altitudes from 0 upwards
// and increasing over the rows that give one (rows without numbers read as 0.0
// and are not compared).
Status check_table(const ModelState& s, const std::array<bool, kJh2oRows>& has_altitude) {
  bool seen = false;
  double previous = 0.0;
  for (std::size_t i = 0; i < kJh2oRows; ++i) {
    const std::string record = fmt("line {}", i + 1);
    QUARVO_TRY(deck_checks::finite(kDeck, record, "J(H2O)", s.jh2o_sza0[i]));
    if (!has_altitude[i]) continue;
    const double alt = s.jh2o_alt_km[i];
    QUARVO_TRY(deck_checks::finite(kDeck, record, "altitude", alt));
    if (alt < 0.0) return deck_checks::bad_value(kDeck, record, "altitude", alt, "below 0");
    if (seen && !(alt > previous))
      return deck_checks::bad_value(kDeck, record, "altitude", alt, fmt("not above the {} before it", previous));
    seen = true;
    previous = alt;
  }
  return {};
}

}  // namespace

Status FortranReader::read_jh2o(ModelState& s) const {
  QUARVO_TRY_ASSIGN(auto deck, open(kDeck));
  // Exactly the table's rows are read; past the end of a short file every
  // line is empty and its row 0.0, 0.0.
  std::array<bool, kJh2oRows> has_altitude{};
  for (std::size_t i = 0; i < kJh2oRows; ++i) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(deck));
    const auto values = parse_f64s(line);
    s.jh2o_alt_km[i] = values.size() > 0 ? values[0] : 0.0;
    s.jh2o_sza0[i] = values.size() > 1 ? values[1] : 0.0;
    has_altitude[i] = !values.empty();
  }
  return check_table(s, has_altitude);
}

}  // namespace quarvo
