// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/chemistry.hpp"

namespace quarvo {
void setupr(ModelState&) { internal_failure("setupr: not built yet"); }
double fknasa(std::size_t, const ModelState&, double, double) { internal_failure("fknasa: not built yet"); }
}  // namespace quarvo
