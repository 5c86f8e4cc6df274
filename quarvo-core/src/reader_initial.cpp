// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/reader.hpp"

namespace quarvo {
Status FortranReader::read_initial_densities(ModelState&) const { return fail("read_initial_densities: not built yet"); }
}  // namespace quarvo
