#pragma once
// Reaction probabilities on sulfuric-acid aerosol.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarvo {

// Positions of the eight reaction probabilities hetprob returns.
enum class Gamma : std::uint8_t {
  clono2_hcl,  // ClONO2 + HCl
  clono2_h2o,  // ClONO2 + H2O
  hocl_hcl,    // HOCl + HCl
  n2o5_hcl,    // N2O5 + HCl (fixed)
  n2o5_h2o,    // N2O5 + H2O (fixed)
  brono2_h2o,  // BrONO2 + H2O (fixed)
  hobr_hcl,    // HOBr + HCl
  hobr_hbr,    // HOBr + HBr
  count
};
inline constexpr std::size_t kGammas = static_cast<std::size_t>(Gamma::count);
constexpr std::size_t idx(Gamma g) { return static_cast<std::size_t>(g); }

// p (mb), T (K), particle radius r (cm), pH2O (mb), pHCl, pClONO2, pHBr (atm):
// the probabilities of the heterogeneous reactions, in `Gamma` order. Liquid
// sulfuric-acid aerosol after Shi et al. (2001, JGR 106, 24259), with the acid
// composition fits of Tabazadeh et al. (1997, GRL 24, 1931). Where the
// acid's viscosity fit gives no number, a little below its T0, the solution
// is taken as glassy (infinite viscosity): only the surface term of
// ClONO2 + HCl is left.
std::array<double, kGammas> hetprob(double p, double T, double r, double pH2O, double pHCl, double pClONO2,
                                    double pHBr);

}  // namespace quarvo
