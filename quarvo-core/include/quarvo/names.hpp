#pragma once
// The three index vocabularies of the model: implicit species, J-values and
// long-lived species/families. Each list is written once; the enum and the
// name table are both expanded from it, so an index and its name cannot drift.
// Code indexes per-species, per-J-value and per-family arrays by these names,
// never by bare numbers.
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off

#include <array>
#include <cstddef>
#include <cstdint>

#define QUARVO_IMPLICIT_SPECIES(X)                                                          \
  X(no) X(no2) X(no3) X(n2o5) X(hno3) X(h) X(oh) X(ho2) X(h2o2) X(o)                      \
  X(o3) X(bro) X(br) X(hbr) X(hno2) X(hcl) X(cl) X(cl2) X(clo) X(clono2)                  \
  X(hno4) X(hocl) X(brono2) X(hobr) X(h2co) X(ch3o2) X(ch3o2h) X(oclo) X(cl2o2) X(brcl)   \
  X(i) X(io) X(hoi) X(iono2) X(hi) X(oio) X(i2) X(i2o2) X(i2o3) X(i2o4)

#define QUARVO_JVALUES(X)                                                                   \
  X(no) X(o2) X(o3) X(o3_o1d) X(h2co_a) X(h2co_b) X(h2o2) X(rooh) X(no2) X(no3_x)         \
  X(no3_l) X(n2o5) X(hno2) X(hno3) X(hno4) X(clono2) X(cl2) X(hocl) X(oclo) X(cl2o2)      \
  X(clo) X(bro) X(brono2) X(hobr) X(n2o) X(cfc11) X(cfc12) X(cfc113) X(cfc114) X(cfc115)  \
  X(ccl4) X(ch3cl) X(ch3ccl3) X(ch3br) X(h1211) X(h1301) X(h2402) X(hcfc22) X(hcfc123)    \
  X(hcfc141b) X(chbr3) X(ch3i) X(cf3i) X(ocs) X(io) X(hoi) X(iono2) X(oio) X(i2) X(i2o2)  \
  X(i2o3) X(i2o4)

#define QUARVO_LONG_LIVED(X)                                                                \
  X(o3) X(n2o) X(noy) X(ch4) X(co) X(clx) X(cf2cl2) X(cfcl3) X(ccl4) X(ch3cl)             \
  X(ch3ccl3) X(h2) X(h2o) X(nh3) X(c5h8) X(brx) X(ch3br) X(ocs) X(iodx)

namespace quarvo {

#define QUARVO_ENUM_ENTRY(name) name,
#define QUARVO_NAME_ENTRY(name) #name,

// Implicit species (0-based species index; `none` = count).
enum class Sp : std::uint8_t { QUARVO_IMPLICIT_SPECIES(QUARVO_ENUM_ENTRY) none };
// J-values (0-based J-value index; `count` = number of J-values).
enum class Jv : std::uint8_t { QUARVO_JVALUES(QUARVO_ENUM_ENTRY) count };
// Long-lived species and families (0-based; the family number is index + 1).
enum class Ll : std::uint8_t { QUARVO_LONG_LIVED(QUARVO_ENUM_ENTRY) count };

inline constexpr std::array IMPLICIT_SPECIES_NAMES{QUARVO_IMPLICIT_SPECIES(QUARVO_NAME_ENTRY)};
inline constexpr std::array JVALUE_NAMES{QUARVO_JVALUES(QUARVO_NAME_ENTRY)};
inline constexpr std::array LONG_LIVED_NAMES{QUARVO_LONG_LIVED(QUARVO_NAME_ENTRY)};

#undef QUARVO_ENUM_ENTRY
#undef QUARVO_NAME_ENTRY

inline constexpr std::size_t kSpecies = static_cast<std::size_t>(Sp::none);  // implicit species and Newton slots
inline constexpr std::size_t kJValues = static_cast<std::size_t>(Jv::count);
inline constexpr std::size_t kFamilies = static_cast<std::size_t>(Ll::count);  // long-lived species and families
static_assert(kSpecies == 40 && IMPLICIT_SPECIES_NAMES.size() == kSpecies);
static_assert(kJValues == 52 && JVALUE_NAMES.size() == kJValues);
static_assert(kFamilies == 19 && LONG_LIVED_NAMES.size() == kFamilies);

// Array index of a name.
constexpr std::size_t idx(Sp s) { return static_cast<std::size_t>(s); }
constexpr std::size_t idx(Jv j) { return static_cast<std::size_t>(j); }
constexpr std::size_t idx(Ll f) { return static_cast<std::size_t>(f); }
// 1-based family number, as the long-lived accessors and decks count families.
constexpr std::size_t family_number(Ll f) { return idx(f) + 1; }
// A family total as users write it ("NOy", "Cly", "Bry", "Iy"); any other
// long-lived entry by its record name.
constexpr const char* family_label(Ll f) {
  switch (f) {
    case Ll::noy:
      return "NOy";
    case Ll::clx:
      return "Cly";
    case Ll::brx:
      return "Bry";
    case Ll::iodx:
      return "Iy";
    default:
      return LONG_LIVED_NAMES[idx(f)];
  }
}

// J-values from here on take their cross sections from the per-J tables
// (column j - kFirstTableJ); NO, O2, O3 and O(1D) from O3 have tables of their own.
inline constexpr std::size_t kFirstTableJ = idx(Jv::h2co_a);

// The first 30 species are the base set; the last ten are the iodine species.
inline constexpr std::size_t kBaseSpecies = idx(Sp::i);
constexpr bool is_iodine_species(Sp s) { return idx(s) >= kBaseSpecies && s != Sp::none; }

}  // namespace quarvo
