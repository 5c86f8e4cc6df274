#pragma once
// Reaction probabilities on sulfuric-acid aerosol.

#include <array>

namespace quarvo {

// p (mb), T (K), particle radius r (cm), pH2O (mb), pHCl, pClONO2, pHBr (atm):
// the probabilities gamma1..gamma8 of the heterogeneous reactions.
std::array<double, 8> hetprob(double p, double T, double r, double pH2O, double pHCl, double pClONO2,
                              double pHBr);

}  // namespace quarvo
