// The J(H2O) table J_H2O_SZA0.dat: altitude (km) and J(H2O) at overhead sun.
#include "quarvo/decks/reader.hpp"

namespace quarvo {

Status FortranReader::read_jh2o(ModelState& s) const {
  QUARVO_TRY_ASSIGN(auto deck, open("J_H2O_SZA0.dat"));
  // Exactly the table's rows are read; past the end of a short file every
  // line is empty and its row 0.0, 0.0.
  for (std::size_t i = 0; i < kJh2oRows; ++i) {
    QUARVO_TRY_ASSIGN(const std::string line, next_line(deck));
    const auto values = parse_f64s(line);
    s.jh2o_alt_km[i] = values.size() > 0 ? values[0] : 0.0;
    s.jh2o_sza0[i] = values.size() > 1 ? values[1] : 0.0;
  }
  return {};
}

}  // namespace quarvo
