// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/reader.hpp"

namespace quarvo {
Status FortranReader::read_rate_constants(ModelState&) const { return fail("read_rate_constants: not built yet"); }
}  // namespace quarvo
