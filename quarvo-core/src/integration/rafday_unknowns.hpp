#pragma once
// The unknowns of the steady-state search: the slow species of the box.

#include "quarvo/format.hpp"
#include "quarvo/integration/orbit.hpp"
#include "quarvo/state.hpp"

namespace quarvo::rafday_detail {

// Number of unknowns in use.
inline std::size_t unknown_count(const ModelState& s) {
  if (s.NNR > kSlowSpecies) internal_failure(fmt("rafday: {} unknowns above {}", s.NNR, kSlowSpecies));
  return s.NNR;
}

// Species index (0-based) of unknown i.
inline std::size_t unknown_species(const ModelState& s, std::size_t i) {
  const std::uint64_t sp = s.slow_species[i];
  if (sp < 1 || sp > kSpecies) internal_failure(fmt("rafday: slow species number {} out of range", sp));
  return static_cast<std::size_t>(sp - 1);
}

// Newton slot (0-based) of unknown i.
inline std::size_t unknown_slot(const ModelState& s, std::size_t i) {
  const std::uint64_t slot = s.species_slot[unknown_species(s, i)];
  if (slot < 1 || slot > kSpecies)
    internal_failure(fmt("rafday: slow species {} has no Newton slot", unknown_species(s, i) + 1));
  return static_cast<std::size_t>(slot - 1);
}

// Daily-mean net production of a slot (0-based) among an orbit's daily means.
inline double net_production(const std::array<double, kDailyMeans>& means, std::size_t slot) {
  return means[kMeanSlotNet + slot];
}

}  // namespace quarvo::rafday_detail
