#pragma once
// Photolysis rates from a spherical three-stream radiative transfer.

#include <cstddef>
#include <optional>
#include <string>

#include "quarvo/state.hpp"

namespace quarvo {

// The atmosphere the radiative transfer resolves. The air above the top level
// is one layer of the scale height (cm); layers between levels are at least
// kMinLayerThicknessCm thick. The figures behind them stand in jvalue.cpp.
inline constexpr double kMinScaleHeightCm = 1.0;
inline constexpr double kMaxScaleHeightCm = 1e7;
inline constexpr double kMinLayerThicknessCm = 1.0;

// J-values of every box (or radiative level with LPRTJV) for the zenith-angle cosine gmu.
void sol(ModelState& s, double gmu);
// Slant paths of the nlev levels for sol_mu0.
void sphere(ModelState& s);
// O2 cross section (cm^2) of a plain bin, or of an SR sub-interval, at temperature T.
double xseco2(std::size_t bin, std::size_t sr, std::size_t sub, bool in_sr, const ModelState& s, double temperature);
// Why the atmosphere of s lies outside what the radiative transfer resolves (a
// scale height out of its bounds, two levels too close or too far apart), as a
// clause to follow a J-value that came out not finite; none when it lies within.
std::optional<std::string> unresolved_atmosphere(const ModelState& s);

}  // namespace quarvo
