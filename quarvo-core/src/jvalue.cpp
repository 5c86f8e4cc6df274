// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/jvalue.hpp"

namespace quarvo {
void sol(ModelState&, double) { internal_failure("sol: not built yet"); }
void sphere(ModelState&) { internal_failure("sphere: not built yet"); }
double xseco2(std::size_t, std::size_t, std::size_t, bool, const ModelState&, double) { internal_failure("xseco2: not built yet"); }
}  // namespace quarvo
