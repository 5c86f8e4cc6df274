// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/reader.hpp"

namespace quarvo {
Status FortranReader::read_spectral_data(ModelState&) const { return fail("read_spectral_data: not built yet"); }
Status FortranReader::read_jh2o(ModelState&) const { return fail("read_jh2o: not built yet"); }
}  // namespace quarvo
