#include "quarvo/state.hpp"

#include "quarvo/format.hpp"

namespace quarvo {

ModelState::ModelState() : deck_labels(62), reaction_labels(kReactions), njval(kJValues) {
  level_aerosol_sa.fill(-1.0);
}

std::unique_ptr<ModelState> ModelState::create() { return std::unique_ptr<ModelState>(new ModelState()); }

std::unique_ptr<ModelState> ModelState::clone() const { return std::unique_ptr<ModelState>(new ModelState(*this)); }

void ModelState::clone_into(ModelState& dst) const {
  if (&dst != this) dst = *this;
}

double den_get(const ModelState& s, std::size_t box, std::size_t species) {
  if (species > kSpecies - 1) internal_failure(fmt("den_get: species index {} out of range", species));
  check_index(box, kBoxes);
  return s.den[species][box];
}

void den_set(ModelState& s, std::size_t box, std::size_t species, double value) {
  if (species > kSpecies - 1) internal_failure(fmt("den_set: species index {} out of range", species));
  check_index(box, kBoxes);
  s.den[species][box] = value;
}

double jval_get(const ModelState& s, std::size_t position, std::size_t j) {
  if (j > kJValues - 1) internal_failure(fmt("jval_get: J-value index {} out of range", j));
  check_index(position, kRadLevels);
  return s.jval[j][position];
}

void jval_set(ModelState& s, std::size_t position, std::size_t j, double value) {
  if (j > kJValues - 1) internal_failure(fmt("jval_set: J-value index {} out of range", j));
  check_index(position, kRadLevels);
  s.jval[j][position] = value;
}

double fff_get(const ModelState& s, std::size_t box, std::size_t family) {
  if (family == 0 || family > kFamilies) return 0.0;
  check_index(box, kBoxes);
  return s.fff[family - 1][box];
}

}  // namespace quarvo
