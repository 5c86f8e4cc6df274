// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/reader.hpp"

namespace quarvo {
Status FortranReader::read_control_params(ModelState&) const { return fail("read_control_params: not built yet"); }
void setday(ModelState&) { internal_failure("setday: not built yet"); }
void setday_cpp(ModelState&, std::size_t) { internal_failure("setday_cpp: not built yet"); }
void setday_elapsed_hours(ModelState&, std::span<const double>) { internal_failure("setday_elapsed_hours: not built yet"); }
}  // namespace quarvo
