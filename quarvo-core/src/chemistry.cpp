// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/chemistry.hpp"

namespace quarvo {
void chems(ModelState&) { internal_failure("chems: not built yet"); }
void chempl(ModelState&) { internal_failure("chempl: not built yet"); }
std::array<double, kSpecies> rhslhs_rhs(ModelState&) { internal_failure("rhslhs_rhs: not built yet"); }
void rhslhs_jacobian(ModelState&) { internal_failure("rhslhs_jacobian: not built yet"); }
void react(std::span<double, kSpecies * kSpecies>, std::int32_t, std::int32_t, std::int32_t, std::int32_t, double) { internal_failure("react: not built yet"); }
}  // namespace quarvo
