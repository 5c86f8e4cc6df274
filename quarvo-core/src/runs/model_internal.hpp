#pragma once
// The steps of a DIURN run before its boxes are integrated.

#include <memory>

#include "quarvo/error.hpp"
#include "quarvo/runs/model.hpp"

namespace quarvo {

// Validation, the base state, the configuration applied, the refusal of a
// control deck that asks for pressure-to-standard-altitude conversion, and the
// report writers closed: the state ready for the box drivers.
Result<std::unique_ptr<ModelState>> prepare_diurn_state(const QuarvoModel& model, const DiurnConfig& cfg);

}  // namespace quarvo
