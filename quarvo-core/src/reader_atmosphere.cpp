// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/reader.hpp"

namespace quarvo {
Status FortranReader::read_atmosphere(ModelState&) const { return fail("read_atmosphere: not built yet"); }
Status FortranReader::read_ozone_profile(ModelState&) const { return fail("read_ozone_profile: not built yet"); }
void hystat(ModelState&, bool) { internal_failure("hystat: not built yet"); }
}  // namespace quarvo
