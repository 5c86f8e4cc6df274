#pragma once
// Which rule turns a reaction's rate-deck coefficients into its rate
// coefficient. kRateForms is the one statement of it: setupr builds its
// evaluation lists from this table, so a reaction's form is changed here.
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarvo/state.hpp"

namespace quarvo {

// A, B: the reaction's two coefficients; C, D and C', D': its first and second
// continuation pair; T temperature, M air density, L = ln(T / 300).
enum class RateForm : std::uint8_t {
  arrhenius,             // A exp(-B/T)
  arrhenius_m,           // A exp(-B/T) M
  termolecular,          // A (T/300)^-B M
  constant,              // A (a factor applied to a photolysis rate)
  falloff,               // fknasa
  reverse_falloff,       // k(forward) A exp(-B/T), see kReverseFalloff
  rainout,               // rainout factor / 86400 / A (A: time constant in days)
  source_ppt_per_day,    // A M / 8.64e16
  source_ppb_per_day,    // A M / 8.64e13
  aerosol_uptake,        // A exp(-B/T) x aerosol surface term
  aerosol_uptake_flat,   // A x aerosol surface term
  special,               // a closed form of its own (reactions 4, 35, 40, 44, 48, 64, 209)
  sea_salt,              // fixed probability x sea-salt surface term
  zero,                  // 0
  aerosol_probability,   // from hetprob
  pressure_fit,          // iodine pressure and temperature fits
  none,                  // no coefficient: photolysis, or a rate formed without one
};

// Reactions m..n (1-based, inclusive).
struct ReactionRange {
  std::uint16_t first, last;
  constexpr ReactionRange(std::uint16_t n) : first(n), last(n) {}
  constexpr ReactionRange(std::uint16_t m, std::uint16_t n) : first(m), last(n) {}
};

struct RateFormRow {
  RateForm form;
  std::span<const ReactionRange> reactions;
};

namespace rate_form_lists {
using R = ReactionRange;
inline constexpr R arrhenius[] = {
    5, 6, 7, 8, 9, 10, 12, 14, 16, 17, 18, 19, 21, 22, 25, 26, 27, 28, 29, 30, 33, 34, 36, 39, 41, 42, 47, 49,
    51, 52, 53, 55, 58, 68, 70, 76, 79, 80, 87, 88, 89, 90, 95, 96, 97, {100, 116}, 120, 121, 126, 127, 128,
    130, 143, 145, 148, 149, 150, 157, 159, 161, 163, 164, 165, 166, 167, 181, 183, 185, 190, {193, 200},
    // bromine
    201, 202, 204, 205, 206, 207, 208, 211, 213, 217, 218, 219, 221,
    // iodine
    222, 223, 224, 225, 227, 228, 229, 230, 238, 242, {251, 259}, 263, 264};
inline constexpr R arrhenius_m[] = {13};
inline constexpr R termolecular[] = {11, 23, 24, 32};
inline constexpr R constant[] = {124, 125, 215, 216, 220};
inline constexpr R falloff[] = {62, 67, 72, 82, 118, 122, 214, 226};
inline constexpr R reverse_falloff[] = {73, 83, 119, 123};
inline constexpr R rainout[] = {45, 56, 61, 65, 71, 75};
inline constexpr R source_ppt_per_day[] = {38, 81, 94, 178, 179};
inline constexpr R source_ppb_per_day[] = {168};
inline constexpr R aerosol_uptake[] = {43, 46, 57};
inline constexpr R aerosol_uptake_flat[] = {85};
inline constexpr R special[] = {4, 35, 40, 44, 48, 64, 209};
inline constexpr R sea_salt[] = {92, 93};
inline constexpr R zero[] = {236, 239, 243, 249, 250};
inline constexpr R aerosol_probability[] = {{170, 177}};
inline constexpr R pressure_fit[] = {235, 237, 240, 241, 260, 261, 262};
inline constexpr R none[] = {1,   2,   3,   15,  20,  31,  37,  50,  54,  59,  60,  63,  66,  69,  74,  77,
                             78,  84,  86,  91,  98,  99,  117, 129, {131, 142}, 144, 146, 147, {151, 156},
                             158, 160, 162, 169, 180, 182, 184, {186, 189}, 191, 192, 203, 210, 212,
                             {231, 234}, {244, 248}};
}  // namespace rate_form_lists

// Every reaction 1..264 in exactly one row.
inline constexpr std::array<RateFormRow, 17> kRateForms{{
    {RateForm::arrhenius, rate_form_lists::arrhenius},
    {RateForm::arrhenius_m, rate_form_lists::arrhenius_m},
    {RateForm::termolecular, rate_form_lists::termolecular},
    {RateForm::constant, rate_form_lists::constant},
    {RateForm::falloff, rate_form_lists::falloff},
    {RateForm::reverse_falloff, rate_form_lists::reverse_falloff},
    {RateForm::rainout, rate_form_lists::rainout},
    {RateForm::source_ppt_per_day, rate_form_lists::source_ppt_per_day},
    {RateForm::source_ppb_per_day, rate_form_lists::source_ppb_per_day},
    {RateForm::aerosol_uptake, rate_form_lists::aerosol_uptake},
    {RateForm::aerosol_uptake_flat, rate_form_lists::aerosol_uptake_flat},
    {RateForm::special, rate_form_lists::special},
    {RateForm::sea_salt, rate_form_lists::sea_salt},
    {RateForm::zero, rate_form_lists::zero},
    {RateForm::aerosol_probability, rate_form_lists::aerosol_probability},
    {RateForm::pressure_fit, rate_form_lists::pressure_fit},
    {RateForm::none, rate_form_lists::none},
}};

// Reverse reactions and the falloff reaction whose coefficient they scale.
struct ReversePair {
  std::uint16_t reverse, forward;
};
inline constexpr std::array<ReversePair, 4> kReverseFalloff{{{73, 72}, {83, 82}, {119, 118}, {123, 122}}};

// The switch that decides whether setupr writes a reaction at all.
enum class RateGate : std::uint8_t {
  always,         // reactions 1..200 but the ones below
  bromine_block,  // 201..221: written only when n_rates > 200
  iodine,         // 222..264 and the sea-salt reactions 92, 93
  heterogeneous,  // 170..177: from hetprob when heterogeneous chemistry is on, else 0
};

constexpr RateForm rate_form(std::size_t reaction) {
  for (const RateFormRow& row : kRateForms)
    for (const ReactionRange& r : row.reactions)
      if (reaction >= r.first && reaction <= r.last) return row.form;
  return RateForm::none;
}

constexpr RateGate rate_gate(std::size_t reaction) {
  if (reaction >= 170 && reaction <= 177) return RateGate::heterogeneous;
  if (reaction == 92 || reaction == 93 || reaction >= 222) return RateGate::iodine;
  if (reaction >= 201) return RateGate::bromine_block;
  return RateGate::always;
}

}  // namespace quarvo
