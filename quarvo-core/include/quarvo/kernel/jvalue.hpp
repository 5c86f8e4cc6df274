#pragma once
// Photolysis rates from a spherical three-stream radiative transfer.

#include <cstddef>

#include "quarvo/state.hpp"

namespace quarvo {

// J-values of every box (or radiative level with LPRTJV) for the zenith-angle cosine gmu.
void sol(ModelState& s, double gmu);
// Slant paths of the nlev levels for sol_mu0.
void sphere(ModelState& s);
// O2 cross section (cm^2) of a plain bin, or of an SR sub-interval, at temperature T.
double xseco2(std::size_t bin, std::size_t sr, std::size_t sub, bool in_sr, const ModelState& s, double temperature);

}  // namespace quarvo
