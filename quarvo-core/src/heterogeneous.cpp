// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/error.hpp"
#include "quarvo/heterogeneous.hpp"

namespace quarvo {
std::array<double, 8> hetprob(double, double, double, double, double, double, double) { internal_failure("hetprob: not built yet"); }
}  // namespace quarvo
