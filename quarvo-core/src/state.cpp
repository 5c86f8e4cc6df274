#include "quarvo/state.hpp"

#include "quarvo/format.hpp"

namespace quarvo {

ModelState::ModelState()
    : deck_labels(62), reaction_labels(kReactions), njval(kJValues) {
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

const std::array<const char*, kSpecies> IMPLICIT_SPECIES_NAMES = {
    "no",     "no2",  "no3",    "n2o5", "hno3", "h",      "oh",   "ho2",   "h2o2", "o",
    "o3",     "bro",  "br",     "hbr",  "hno2", "hcl",    "cl",   "cl2",   "clo",  "clono2",
    "hno4",   "hocl", "brono2", "hobr", "h2co", "ch3o2",  "ch3o2h", "oclo", "cl2o2", "brcl",
    "i",      "io",   "hoi",    "iono2", "hi",  "oio",    "i2",   "i2o2",  "i2o3", "i2o4"};

const std::array<const char*, kFamilies> LONG_LIVED_NAMES = {
    "o3",      "n2o", "noy", "ch4", "co",  "clx", "cf2cl2", "cfcl3", "ccl4", "ch3cl",
    "ch3ccl3", "h2",  "h2o", "nh3", "c5h8", "brx", "ch3br", "ocs",   "iodx"};

const std::array<const char*, kJValues> JVALUE_NAMES = {
    "no",      "o2",     "o3",     "o3_o1d", "h2co_a",  "h2co_b",  "h2o2",   "rooh",  "no2",   "no3_x",
    "no3_l",   "n2o5",   "hno2",   "hno3",   "hno4",    "clono2",  "cl2",    "hocl",  "oclo",  "cl2o2",
    "clo",     "bro",    "brono2", "hobr",   "n2o",     "cfc11",   "cfc12",  "cfc113", "cfc114", "cfc115",
    "ccl4",    "ch3cl",  "ch3ccl3", "ch3br", "h1211",   "h1301",   "h2402",  "hcfc22", "hcfc123", "hcfc141b",
    "chbr3",   "ch3i",   "cf3i",   "ocs",    "io",      "hoi",     "iono2",  "oio",   "i2",    "i2o2",
    "i2o3",    "i2o4"};

}  // namespace quarvo
