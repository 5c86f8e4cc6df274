#pragma once
// The starting chemical state of a CTM box, derived from its N2O: the
// long-lived species the climatologies do not give (from N2O correlations)
// and every implicit species by fixed partitions of the NOy, Cly, Bry and Iy
// families.

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "quarvo/state.hpp"

namespace quarvo {

// Inorganic bromine (pptv) from N2O (ppbv) outside the tropics; at least 0.6.
double bry_vs_n2o_2003(double n2o_ppbv);
// Inorganic bromine (pptv) from N2O (ppbv) in the tropics; at least 0.
double bry_vs_n2o_tropics03(double n2o_ppbv);

// Initialises box `box` from its long-lived N2O, NOy, ozone and iodine
// (already set for the path): the long-lived CH4, H2O, CO, Cly, Bry, CH3Cl and
// background species, every implicit density (the iodine species only with
// iodine on), and the box's time series and the first history column.
// `latitude_deg` (whole degrees) chooses the tropical Bry fit (|lat| < 31);
// `month` (1 to 12) only labels the messages. `air_cm3` is the air density of
// the box's level (cm^-3). Negative Cly or Bry is reported on `diag` and
// clamped to zero.
void ctinit(ModelState& s, std::size_t box, std::int32_t latitude_deg, std::int32_t month, double air_cm3,
            std::ostream& diag);
void ctinit(ModelState& s, std::size_t box, std::int32_t latitude_deg, std::int32_t month, double air_cm3);

}  // namespace quarvo
