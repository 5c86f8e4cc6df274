/*
 * Writes the unit-7 record file in fixed-width lines. diurn_unit7_header writes the title, the
 * species and slot counts, each slot's number and name, the step count and the step clock. punch
 * writes either an atmosphere record of the current level, for n 0, or one line of HHMM and
 * history densities per step. Both do nothing when the stream is not open, and both bound the
 * level, slot and step counts first.
 */
#include "quarvo/integration/unit7.hpp"

#include <array>
#include <string>
#include <vector>

#include "quarvo/integration/text.hpp"

namespace quarvo {
namespace {

// Species and slots past the first 30 get no number or name in the records.
constexpr std::size_t kNamedSlots = 30;

std::int32_t as_i32(std::size_t v) { return static_cast<std::int32_t>(v); }

void check_sizes(const ModelState& s) {
  check_index(s.alt, kLevels);
  // nrad up to kSpecies and nstep up to kSteps are allowed; anything above is reported out of
  // range.
  if (s.nrad > kSpecies) index_out_of_range(s.nrad, kSpecies + 1);
  if (s.nstep > kSteps) index_out_of_range(s.nstep, kSteps + 1);
}

}  // namespace

void diurn_unit7_header(ModelState& s) {
  std::ostream* out = s.unit7_out.get();
  if (out == nullptr) return;
  check_sizes(s);
  write_a8_line(*out, s.title);
  const std::array<std::int32_t, 2> counts{as_i32(s.nsp), as_i32(s.nrad)};
  write_i5_line(*out, counts);

  std::vector<std::int32_t> slots;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < s.nrad; ++k) {
    const bool named = k < kNamedSlots;
    // Slots past the 30th carry nrad as their number and an empty name.
    slots.push_back(named ? as_i32(s.species_slot[k]) : as_i32(s.nrad));
    names.push_back(named ? s.species_names[k] : std::string());
  }
  write_i5_line(*out, slots);
  write_a8_line(*out, names);

  const std::array<std::int32_t, 1> steps{as_i32(s.nstep)};
  write_i5_line(*out, steps);
  std::vector<std::int32_t> clock;
  for (std::size_t t = 0; t < s.nstep; ++t) clock.push_back(static_cast<std::int32_t>(s.hhmm[t]));
  write_i5_line(*out, clock);
}

void punch(ModelState& s, std::size_t n, std::uint32_t kind) {
  std::ostream* out = s.unit7_out.get();
  if (out == nullptr) return;
  check_sizes(s);
  // For n 0 the record holds kind, then altitude in km, temperature, air, pressure, ozone and
  // ozone column of the current level, then the slot names.
  if (n == 0) {
    const std::array<std::int32_t, 2> head{0, static_cast<std::int32_t>(kind)};
    write_i5_line(*out, head);
    const std::size_t l = s.alt;
    const std::array<double, 6> atmosphere{s.z_cm[l] * 1e-5, s.temp_k[l], s.air_cm3[l],
                                           s.press_mb[l],    s.o3_cm3[l], s.o3_column[l]};
    write_e10p3_line(*out, atmosphere);
    std::vector<std::string> names;
    for (std::size_t k = 0; k < s.nrad; ++k) names.push_back(k < kNamedSlots ? s.slot_names[k] : std::string());
    write_a8_line(*out, names);
    return;
  }
  // One buffer of nrad densities is refilled for each step.
  std::vector<double> densities(s.nrad);
  for (std::size_t t = 0; t < s.nstep; ++t) {
    const std::array<std::int32_t, 3> head{as_i32(n), static_cast<std::int32_t>(kind),
                                           static_cast<std::int32_t>(s.hhmm[t])};
    write_i5_line(*out, head);
    for (std::size_t k = 0; k < s.nrad; ++k) densities[k] = s.history(k, t);
    write_e10p3_line(*out, densities);
  }
}

}  // namespace quarvo
