#pragma once
// The three value classes: one number per implicit species (ImplicitSpecies),
// per J-value (JValues) and per long-lived species (LongLivedMixingRatios).
// Each holds its record by value; fields are reached by index in the order of
// the record's name tuple.

#include <array>
#include <optional>
#include <string_view>

#include "binding.hpp"
#include "names.hpp"

namespace quarvo::py {

// The records as the binding holds them: the fields in name-tuple order.
using ImplicitSpeciesRecord = std::array<double, kSpecies>;
using JValuesRecord = std::array<double, kJValues>;
using LongLivedRecord = std::array<double, kFamilies>;

// Exact lookups by field name (byte for byte); no value for an unknown name.
std::optional<double> implicit_field_by_name(const ImplicitSpeciesRecord& record, std::string_view name);
std::optional<double> jvalue_field_by_name(const JValuesRecord& record, std::string_view name);
std::optional<double> long_lived_field_by_name(const LongLivedRecord& record, std::string_view name);

// The defaults of a LongLivedMixingRatios made from Python (mole fractions).
LongLivedRecord default_long_lived();

struct PyImplicitSpecies {
  ImplicitSpeciesRecord record{};
  static ClassDescription description();
};

struct PyJValues {
  JValuesRecord record{};
  static ClassDescription description();
};

struct PyLongLivedMixingRatios {
  LongLivedRecord record{};
  static ClassDescription description();
};

}  // namespace quarvo::py
