// Placeholder until this module is built; replaced wholesale by its implementation.
#include "quarvo/solver.hpp"

namespace quarvo {
// Each entry point here ignores its arguments and calls internal_failure with a message naming
// itself.
int newrax(ModelState&, NewtonVector&, std::size_t, double) { internal_failure("newrax: not built yet"); }
void newraf(ModelState&, NewtonVector&, std::size_t, double) { internal_failure("newraf: not built yet"); }
void retry_probe_newraf(const ModelState&, std::string_view, std::uint32_t, std::uint64_t) { internal_failure("retry_probe_newraf: not built yet"); }
bool retry_probe_enabled() { internal_failure("retry_probe_enabled: not built yet"); }
void linslv(ModelState&, std::span<const double>, std::span<double>, std::size_t) { internal_failure("linslv: not built yet"); }
void resolv_in_place(const ModelState&, std::span<const double>, std::span<double>) { internal_failure("resolv_in_place: not built yet"); }
void rplace(const ModelState&, NewtonVector&, std::size_t) { internal_failure("rplace: not built yet"); }
void splace(ModelState&, const NewtonVector&, std::size_t) { internal_failure("splace: not built yet"); }
void fixrat(NewtonVector&, const ModelState&, std::size_t) { internal_failure("fixrat: not built yet"); }
void fixmix(ModelState&) { internal_failure("fixmix: not built yet"); }
}  // namespace quarvo
