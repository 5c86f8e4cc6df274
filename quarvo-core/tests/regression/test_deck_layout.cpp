// DIURN runs of the control deck's own box layout (levels 30 down to 6, the
// equator on day 120) and of its top four boxes: every box reaches its
// periodic cycle with no given-up implicit step and no warning, and a box run
// alone equals the same box of the deck-order run bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the 25-box run is left to the plain build
#else
constexpr bool kSanitized = false;
#endif

// Boxes at the levels from `top` down to `bottom`, as the control deck lists them.
DiurnConfig levels_down(std::uint8_t top, std::uint8_t bottom) {
  DiurnConfig cfg;  // equator, day 120
  cfg.boxes.clear();
  for (std::uint8_t level = top; level >= bottom; --level) cfg.boxes.push_back({.altitude_level = level});
  cfg.parallel_boxes = true;
  return cfg;
}

DiurnOutput run(const DiurnConfig& cfg) {
  auto out = QuarvoModel::with_defaults().run_diurn(cfg);
  if (!out) ADD_FAILURE() << out.error().message;
  return out ? std::move(*out) : DiurnOutput{};
}

void expect_clean(const DiurnOutput& out, std::size_t boxes, const std::string& what) {
  EXPECT_EQ(out.boxes.size(), boxes) << what;
  EXPECT_EQ(out.diagnostics.newraf_nonconvergence_count, 0u) << what;
  EXPECT_EQ(out.diagnostics.rafday_nonconvergence_count, 0u) << what;
  for (const std::string& w : out.diagnostics.rafday_warnings) ADD_FAILURE() << what << ": " << w;
}

// Box `i` of `a` and the only box of `b`, every number bit for bit.
void expect_same_box(const DiurnOutput& a, std::size_t i, const DiurnOutput& b) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  ASSERT_GT(a.boxes.size(), i);
  ASSERT_EQ(b.boxes.size(), 1u);
  for (std::size_t k = 0; k < kSpecies; ++k)
    EXPECT_EQ(bits(a.boxes[i].implicit.at(k)), bits(b.boxes[0].implicit.at(k))) << IMPLICIT_SPECIES_NAMES[k];
  for (std::size_t j = 0; j < kJValues; ++j)
    EXPECT_EQ(bits(a.boxes[i].jvalues.at(j)), bits(b.boxes[0].jvalues.at(j))) << JVALUE_NAMES[j];
  for (std::size_t f = 0; f < kFamilies; ++f)
    EXPECT_EQ(bits(a.boxes[i].long_lived.at(f)), bits(b.boxes[0].long_lived.at(f))) << LONG_LIVED_NAMES[f];
  const auto& sa = a.time_series[i].steps;
  const auto& sb = b.time_series[0].steps;
  ASSERT_EQ(sa.size(), sb.size());
  for (std::size_t t = 0; t < sa.size(); ++t)
    for (std::size_t k = 0; k < kSpecies; ++k)
      ASSERT_EQ(bits(sa[t].implicit.at(k)), bits(sb[t].implicit.at(k)))
          << "step " << t << " " << IMPLICIT_SPECIES_NAMES[k];
}

}  // namespace

TEST(DeckLayout, TopFourBoxesConvergeCleanlyAndAloneAsInTheRun) {
  const DiurnOutput four = run(levels_down(30, 27));
  expect_clean(four, 4, "levels 30 to 27");
  expect_same_box(four, 3, run(levels_down(27, 27)));
}

TEST(DeckLayout, AllTwentyFiveBoxesConvergeCleanlyAndAloneAsInTheRun) {
  if (kSanitized) GTEST_SKIP() << "the 25-box run is left to the plain build";
  const DiurnOutput deck = run(levels_down(30, 6));
  expect_clean(deck, 25, "levels 30 to 6");
  // Level 15 is the deck's box 16.
  expect_same_box(deck, 15, run(levels_down(15, 15)));
}
