#pragma once
// Configuration records of the model runs and their validation.
//
// The records are plain values: copying one copies its lists and its
// atmosphere. Their default member values are the defaults a user starts from
// (the same as the Python classes'); building a record checks nothing. A run
// passes its record through the validation below before it reads any deck.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/names.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

struct ModelState;
struct FamilyMiss;

inline constexpr std::size_t kMaxRunBoxes = 25;         // boxes of one run
inline constexpr std::size_t kMaxTimePoints = 64;       // caller-given time points
inline constexpr std::size_t kStandardLevels = 41;      // levels of the standard atmosphere
inline constexpr std::size_t kMaxAtmosphereBoxes = 25;  // levels of an atmosphere used as boxes
// Correction runs of an NO2-constrained run: the fit settles within ten or so;
// a few hundred is the most a run may ask for.
inline constexpr std::uint64_t kMaxNo2Iterations = 500;
inline constexpr std::int32_t kMaxIntegrationDays = 2147483647;
// The largest factor on the solar flux: ten times today's Sun, the flux at a
// third of the Earth's distance and five times the largest solar-cycle change
// of any band (about a factor of 2 at Lyman-alpha). Far larger factors give
// photolysis rates that are not finite.
inline constexpr double kMaxSolarFluxScale = 10.0;
// The largest |latitude| of cpp_compatibility's own time grid, which spaces the
// day evenly in the cosine of the sun's zenith angle: that cosine's daily range,
// 2 cos(latitude) cos(declination), is 0 at a pole, where the grid collapses
// onto a few times, and within about 2e-10 degrees of one rounding moves its
// times by minutes. 0.01 degree (1.1 km) from a pole keeps well clear of both.
inline constexpr double kMaxCppGridLatitudeDeg = 89.99;
// The largest aerosol or sea-salt surface area density, um^2 cm^-3: a hundred
// times the densest stratospheric aerosol observed (about 100 after the
// eruption of Pinatubo), and more than polluted air near the ground holds.
// Far larger areas give heterogeneous rates that are not finite.
inline constexpr double kMaxSurfaceAreaUm2Cm3 = 1e4;

// The unit of a custom atmosphere's ozone values.
enum class O3Kind : std::uint8_t {
  MixingRatio = 0,    // mole fraction; multiplied by the air density when applied
  NumberDensity = 1,  // cm^-3, used as given
};

// One box of a DIURN run.
struct DiurnBoxSpec {
  std::uint8_t altitude_level = 0;             // 1-based level the box sits on (required; 0 is refused)
  std::optional<double> altitude_km{};         // km within a custom atmosphere; decides the placement when set
  double aerosol_surface_area_um2_cm3 = 0.25;  // aerosol surface area density, um^2 cm^-3
  double sea_salt_surface_area_um2_cm3 = 0.0;  // sea-salt surface area density, um^2 cm^-3
  double temp_offset_k = 0.0;                  // temperature offset of the box, K
};

// A user atmosphere of 1 to 81 levels, bottom up (pressure falling). All lists
// have the length of pressure_mb; the values are checked when applied.
struct CustomAtmosphereProfile {
  std::vector<double> pressure_mb{};                 // pressure per level, mb
  std::vector<double> temperature_k{};               // temperature per level, K
  std::optional<std::vector<double>> altitude_km{};  // altitude per level, km; absent: integrated hydrostatically
  std::vector<double> o3{};                          // ozone per level, in the unit o3_kind names
  O3Kind o3_kind = O3Kind::MixingRatio;
  std::optional<std::vector<double>> aerosol_surface_area_um2_cm3{};  // per level, um^2 cm^-3
};

// Mole fractions of the 19 long-lived species and families, in
// LONG_LIVED_NAMES order; field k is the state's family k + 1.
struct LongLivedMixingRatios {
  double o3 = 5.0e-6;
  double n2o = 300.0e-9;
  double noy = 10.0e-9;  // odd nitrogen total
  double ch4 = 1.7e-6;
  double co = 50.0e-9;
  double clx = 3.0e-9;  // inorganic chlorine total
  double cf2cl2 = 500.0e-12;
  double cfcl3 = 250.0e-12;
  double ccl4 = 90.0e-12;
  double ch3cl = 550.0e-12;
  double ch3ccl3 = 20.0e-12;
  double h2 = 500.0e-9;
  double h2o = 5.0e-6;
  double nh3 = 0.0;
  double c5h8 = 0.0;
  double brx = 20.0e-12;  // inorganic bromine total
  double ch3br = 10.0e-12;
  double ocs = 500.0e-12;
  double iodx = 1.0e-12;  // inorganic iodine total

  double& operator[](Ll f) noexcept;
  double operator[](Ll f) const noexcept;
  // By 0-based index; an index of 19 or more is an internal failure.
  double& at(std::size_t k);
  double at(std::size_t k) const;
};

// The settings of a DIURN run.
struct DiurnConfig {
  double latitude_deg = 0.0;           // degrees
  std::uint16_t julian_day = 120;      // day of the year, 1 to 366
  std::int32_t integration_days = 20;  // days per box (steady-state cycles or day-by-day orbits)
  std::vector<DiurnBoxSpec> boxes{DiurnBoxSpec{.altitude_level = 15}};  // box order; may be empty with an atmosphere
  bool bromine = true;                                                  // bromine chemistry on
  bool iodine = false;                                      // iodine chemistry kept; off removes or traces it
  bool parallel_boxes = false;                              // run the boxes on the worker pool
  bool cpp_compatibility = false;                           // the equal-cosine time grid and day-by-day convergence
  std::optional<std::vector<double>> elapsed_time_hours{};  // caller-given time points, hours from local noon
  double solar_flux_scale = 1.0;                            // factor on the solar flux, above 0 and at most 10
  double surface_albedo = 0.2;                              // surface albedo, 0 to 1
  bool heterogeneous_chemistry = true;                      // aerosol reactions on
  bool radiative_aerosol = false;                           // aerosol extinction in the radiation
  std::optional<CustomAtmosphereProfile> atmosphere{};      // replaces the standard atmosphere
  std::optional<std::vector<LongLivedMixingRatios>> initial_mixing_ratios{};  // one per box
  bool evolve_ozone = false;  // ozone becomes an unknown of the Newton and steady-state solves
};

// The settings of a DIURN run whose NOy is fitted to observed NO2.
struct No2ConstrainedDiurnConfig {
  DiurnConfig diurn{};                     // the settings every run of the iteration starts from
  std::vector<double> observed_no2_cm3{};  // observed NO2 per box, cm^-3, box order; finite and positive
  std::int32_t target_hhmm = 0;            // local time of the observation, HHMM (required)
  std::uint64_t iterations = 3;            // correction runs before the final run
};

// One box of a CTM run.
struct CtmBoxSpec {
  std::uint8_t altitude_level = 0;             // 1-based level, 1 to 41 (required; 0 is refused)
  double aerosol_surface_area_um2_cm3 = 0.0;   // um^2 cm^-3
  double sea_salt_surface_area_um2_cm3 = 0.0;  // um^2 cm^-3
  double temp_offset_k = 0.0;                  // K
};

// The settings of a CTM climatological run.
struct CtmConfig {
  double latitude_deg = 60.0;           // degrees
  std::uint16_t julian_day = 75;        // day of the year
  std::uint32_t integration_days = 40;  // days per box; 2^31 and above are refused
  std::vector<CtmBoxSpec> boxes{CtmBoxSpec{.altitude_level = 10}, CtmBoxSpec{.altitude_level = 15},
                                CtmBoxSpec{.altitude_level = 20}, CtmBoxSpec{.altitude_level = 25}};
  bool bromine = true;            // bromine chemistry on
  bool iodine = false;            // iodine chemistry kept
  double solar_flux_scale = 1.0;  // factor on the solar flux, above 0 and at most 10
};

// The checks shared by the runs; `label` names the run ("DIURN" or "CTM").
// The solar flux factor must be finite, positive and at most
// kMaxSolarFluxScale.
Status validate_common_config(std::string_view label, std::uint16_t julian_day, std::int32_t integration_days,
                              double latitude_deg, double solar_flux_scale);
// The checks of one box (0-based `index`) whose level may be 1 to `max_level`;
// its surface areas at most kMaxSurfaceAreaUm2Cm3.
Status validate_box_spec(std::string_view label, std::size_t index, std::uint8_t altitude_level,
                         std::optional<double> altitude_km, std::size_t max_level, double aerosol_um2_cm3,
                         double sea_salt_um2_cm3, double temp_offset_k);
// A DIURN configuration; the first violation found is the error. After the
// checks above come the physical ranges: custom-atmosphere pressures within
// 1e-6 to 1100 mb, temperatures within 100 to 400 K, ozone below a mixing
// ratio of 1e-4 and aerosol surface areas at most kMaxSurfaceAreaUm2Cm3 (values that are not finite and positive are
// left to the application's checks); initial mixing ratios below 1, ozone below 1e-4; initial NOy, Cly and Bry totals
// (and Iy with iodine on) above 0. The equal-cosine time grid of cpp_compatibility (without elapsed_time_hours) needs
// |latitude_deg| of at most kMaxCppGridLatitudeDeg.
Status validate_diurn_config(const DiurnConfig& cfg);
// A CTM configuration: the common checks, the box count (1 to 25), each box.
Status validate_ctm_config(const CtmConfig& cfg);
// An NO2-constrained configuration: its DIURN settings, the target time, the
// observed values (one finite, positive value per box) and at most
// kMaxNo2Iterations correction runs.
Status validate_no2_constrained_config(const No2ConstrainedDiurnConfig& cfg);

// Once a DIURN run's state is set up: every active box's NOy, Cly, Bry (and,
// with iodine, Iy) totals large enough for the box's members to be held to
// them, as the runs hold them: rescaled by fixrat, the members hold each
// total, and keep the members that fixrat divides by above what it takes as
// absent. The message names where the short total comes from: the
// configuration's initial_mixing_ratios, or the initial-conditions deck.
Status validate_box_family_totals(ModelState& s, const DiurnConfig& cfg);

// Once a DIURN run's state is set up: every active box's own ozone, where a
// custom atmosphere or the initial-conditions deck gives it and it does not
// evolve, at least a mixing ratio of 1e-11, and some ozone in the profile
// above it (which the photolysis rates see). The message names where the
// ozone comes from.
Status validate_box_ozone(const ModelState& s, const DiurnConfig& cfg);

// Why the families of box b cannot be held to its totals (the test of
// validate_box_family_totals), with the family that is short; none when they can. The state's
// `box` and `alt` are as on entry on return.
std::optional<FamilyMiss> box_family_shortfall(ModelState& s, std::size_t b);

// "the NOy family total must be large enough for the members of box 1 to be
// held to it: " followed by the text of `miss`.
std::string family_shortfall_reason(std::size_t b, const FamilyMiss& miss);

// Once a run's state is set up (and, in a CTM run, for each path): every
// active box's temperature, its level's plus its temp_offset_k, within 100 to
// 400 K. `label` names the run in the message.
Status validate_box_temperatures(std::string_view label, const ModelState& s);

// The boxes of a DIURN run: the explicit boxes, or else one per level of the
// custom atmosphere; at most 25.
std::size_t diurn_box_count(const DiurnConfig& cfg);

}  // namespace quarvo
