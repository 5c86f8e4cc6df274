#pragma once
// ModelState: the whole model in one record. Every array has a fixed capacity
// and lives inside the record, so a copy is a handful of memcpys; a count field
// says how much of each array is in use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/names.hpp"

namespace quarvo {

class RunCancellation;

// Boltzmann's constant, mb cm^3 K^-1: a custom atmosphere's level, and a box
// between two of its levels, has the air density p / (kBoltzmannMb T), cm^-3.
inline constexpr double kBoltzmannMb = 1.38e-19;

// Fixed capacities.
inline constexpr std::size_t kBoxes = 25;
inline constexpr std::size_t kLevels = 106;    // radiative plus off-grid chemistry levels
inline constexpr std::size_t kRadLevels = 81;  // radiative levels / J-value positions
inline constexpr std::size_t kSteps = 64;      // time steps of one orbit
inline constexpr std::size_t kReactions = 264;
inline constexpr std::size_t kBins = 77;    // wavelength bins
inline constexpr std::size_t kSrBins = 15;  // Schumann-Runge bins
inline constexpr std::size_t kOdf = 6;      // ODF sub-intervals per SR bin
inline constexpr std::size_t kSlowSpecies = 11;
inline constexpr std::size_t kDailyMeans = 500;
inline constexpr std::size_t kTauPoints = 82;
inline constexpr std::size_t kJh2oRows = 89;

// A dense two-dimensional table, row-major (last index fastest).
template <std::size_t R, std::size_t C>
struct Table2 {
  static constexpr std::size_t rows = R, cols = C;
  std::array<double, R * C> data{};

  double& operator()(std::size_t i, std::size_t j) noexcept { return data[i * C + j]; }
  double operator()(std::size_t i, std::size_t j) const noexcept { return data[i * C + j]; }
  double& at(std::size_t i, std::size_t j) {
    check_index(i, R);
    check_index(j, C);
    return data[i * C + j];
  }
  double at(std::size_t i, std::size_t j) const { return const_cast<Table2*>(this)->at(i, j); }
  double* row(std::size_t i) noexcept { return data.data() + i * C; }
  const double* row(std::size_t i) const noexcept { return data.data() + i * C; }
  void fill(double v) noexcept { data.fill(v); }
};

// A dense three-dimensional table, row-major (last index fastest).
template <std::size_t A, std::size_t B, std::size_t C>
struct Table3 {
  static constexpr std::size_t dim0 = A, dim1 = B, dim2 = C;
  std::array<double, A * B * C> data{};

  double& operator()(std::size_t i, std::size_t j, std::size_t k) noexcept { return data[(i * B + j) * C + k]; }
  double operator()(std::size_t i, std::size_t j, std::size_t k) const noexcept { return data[(i * B + j) * C + k]; }
  double& at(std::size_t i, std::size_t j, std::size_t k) {
    check_index(i, A);
    check_index(j, B);
    check_index(k, C);
    return data[(i * B + j) * C + k];
  }
  double at(std::size_t i, std::size_t j, std::size_t k) const { return const_cast<Table3*>(this)->at(i, j, k); }
  void fill(double v) noexcept { data.fill(v); }
};

// The Newton matrix: 40 x 40, column-major, element (i, j) at i + 40 j.
struct alignas(64) NewtonMatrix {
  static constexpr std::size_t order = kSpecies;
  std::array<double, kSpecies * kSpecies> data{};

  double& operator()(std::size_t i, std::size_t j) noexcept { return data[i + kSpecies * j]; }
  double operator()(std::size_t i, std::size_t j) const noexcept { return data[i + kSpecies * j]; }
  double& at(std::size_t i, std::size_t j) {
    check_index(i, kSpecies);
    check_index(j, kSpecies);
    return data[i + kSpecies * j];
  }
  void fill(double v) noexcept { data.fill(v); }
};

// Report streams keep going after a failed write, so that every item of a
// report is attempted; the failure is recorded on the stream (the operating
// system's error of that moment) for the writer's owner to report.
void record_write_failure(std::ostream& out) noexcept;
// The first failure recorded on the stream, or none.
std::optional<std::error_code> recorded_write_failure(std::ostream& out) noexcept;
// Forgets the failure recorded on the stream: one that outlives a run (the
// console) starts the next run clean.
void forget_write_failure(std::ostream& out) noexcept;

// An optional report writer: a stream and the name of the file it writes. A
// copy of it is always empty: work on a copy of the state never reaches a
// report file.
class ReportWriter {
 public:
  ReportWriter() = default;
  ReportWriter(const ReportWriter&) noexcept {}
  ReportWriter& operator=(const ReportWriter&) noexcept {
    stream_.reset();
    name_.clear();
    return *this;
  }
  ReportWriter(ReportWriter&&) noexcept = default;
  ReportWriter& operator=(ReportWriter&&) noexcept = default;

  explicit ReportWriter(std::unique_ptr<std::ostream> stream, std::string name = {})
      : stream_(std::move(stream)), name_(std::move(name)) {}
  bool present() const noexcept { return stream_ != nullptr; }
  std::ostream* get() noexcept { return stream_.get(); }
  void reset() noexcept {
    stream_.reset();
    name_.clear();
  }

  // An error naming the file ("cannot write {name}: {reason}", `fallback`
  // standing for an unnamed writer) when a write to it has failed.
  Status check(std::string_view fallback) const;
  // Flushes and closes the stream; an error as check() gives when a write or
  // the flush failed. The writer is empty afterwards either way.
  Status close(std::string_view fallback);

 private:
  std::unique_ptr<std::ostream> stream_;
  std::string name_;
};

// A list of deck lines shared between copies of the state until one of them
// changes it: copying the state must stay a plain memory duplicate, and the
// kept decks hold thousands of lines.
class SharedLines {
 public:
  std::size_t size() const noexcept { return lines_ ? lines_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // Checked: an index beyond the list (or any index into an empty one) is a broken invariant.
  const std::string& operator[](std::size_t i) const {
    check_index(i, size());
    return (*lines_)[i];
  }
  const std::string& back() const {
    if (empty()) internal_failure("SharedLines::back on an empty list");
    return lines_->back();
  }
  std::vector<std::string>::const_iterator begin() const { return lines_ ? lines_->cbegin() : empty_.cbegin(); }
  std::vector<std::string>::const_iterator end() const { return lines_ ? lines_->cend() : empty_.cend(); }

  void push_back(std::string line) { own().push_back(std::move(line)); }
  void pop_back() {
    if (empty()) internal_failure("SharedLines::pop_back on an empty list");
    own().pop_back();
  }
  void clear() { lines_.reset(); }

 private:
  std::vector<std::string>& own() {
    if (!lines_) lines_ = std::make_shared<std::vector<std::string>>();
    else if (lines_.use_count() > 1) lines_ = std::make_shared<std::vector<std::string>>(*lines_);
    return *lines_;
  }
  std::shared_ptr<std::vector<std::string>> lines_;
  static inline const std::vector<std::string> empty_{};
};

// The rate coefficients as last computed and everything they were computed
// from: the per-box and per-level inputs (as bits, in the order setupr lays
// them out), the rate tables, and the coefficients it left. setupr reuses them
// only when all of it matches the state bit for bit, so a copy of the state
// carries a cache that is exactly as valid as it was in the original.
inline constexpr std::size_t kRateKeyWords = 18;
struct RateCoeffCache {
  bool valid = false;                                 // false until a computation completes
  std::array<std::uint64_t, kRateKeyWords> inputs{};  // level, box and their values, as bits
  Table2<2, kReactions> rate_ae;                      // copies of the rate tables read
  Table2<2, 50> falloff_table;
  std::array<std::int32_t, kReactions> falloff_index{};
  std::array<double, kReactions> rate_coeff{};  // rate_coeff as the computation left it
};

using BoxF64 = std::array<double, kBoxes>;
using BoxI32 = std::array<std::int32_t, kBoxes>;
using LevelF64 = std::array<double, kLevels>;
using SlotF64 = std::array<double, kSpecies>;
using StepF64 = std::array<double, kSteps>;
// One value per aerosol reaction that takes HCl (kHclUptakeReactions, chemistry.hpp).
using HclUptakes = std::array<double, 4>;

struct ModelState {
  // A fresh record on the heap: zeros everywhere except the presets below.
  static std::unique_ptr<ModelState> create();
  // Explicit copies: every field except the report writers, which stay empty.
  std::unique_ptr<ModelState> clone() const;
  void clone_into(ModelState& dst) const;

  // ---- text and lists
  std::string o3_profile_name;       // ozone profile looked up in the ozone-profile deck
  std::string temp_profile_name;     // standard-atmosphere profile; a leading P selects the pressure grid
  std::array<std::string, 5> title;  // the control deck's title: 5 words of 8 characters, untrimmed
  // RADICALS label of species k at k, L-LIVED label of family j (0-based) at NDVAL + j; 62 entries
  std::vector<std::string> deck_labels;
  std::array<std::string, kSpecies> species_names;  // RADICALS label by species index
  std::array<std::string, kSpecies> slot_names;     // label of the species in Newton slot s, at s - 1
  std::array<std::string, 20> long_lived_labels;    // L-LIVED label of family f at f - 1
  // Per reaction (number - 1) the two 8-character halves of its rate-deck text; 264 pairs
  std::vector<std::pair<std::string, std::string>> reaction_labels;
  // Per J-value: the label and the rest of the spectral deck's header text.
  std::vector<std::pair<std::string, std::string>> jvalue_labels;
  std::string data_dir;                  // directory of the CTM climatology decks
  std::string initial_conditions_error;  // what the initial-conditions deck leaves a run without; empty: nothing
  // The initial-conditions deck was not read, ended before its last block or
  // held fields that are not numbers: a run that succeeds warns of it
  bool initial_conditions_gaps = false;
  // Per box: the initial-conditions deck did not give its ozone (the deck was
  // not read, ended before its ozone block or held text for that value)
  std::array<bool, kBoxes> initial_o3_gap{};
  // The initial-conditions deck's blocks do not match the control deck's
  // counts (a block labelled as another species or family than the one it
  // fills, or blocks beyond any it can fill): a run that starts from them is
  // refused with this message; empty when they match
  std::string initial_conditions_mismatch;
  std::vector<std::string> rafday_warnings;  // convergence warnings of the run, in the order raised
  // Control-deck lines after the RADICALS list, last line first: path mode takes the next from the back
  SharedLines path_records;
  // fort01.x line (1-based) of the next path record, the last entry of path_records; 0: not read from a deck
  std::size_t path_record_line = 0;
  // Why reading the path records stopped before the deck's end (a line too long, a read error); "": none
  std::string path_records_error;
  SharedLines fort13_lines;  // every line of the standard-atmosphere deck, in deck order
  SharedLines fort14_lines;  // every line of the ozone-profile deck, in deck order
  // Why fort13_lines and fort14_lines end before their deck does (a line
  // that is not UTF-8 text, a read error); empty when they hold every line
  std::string fort13_lines_cut;
  std::string fort14_lines_cut;

  // ---- report writers (empty in every copy)
  ReportWriter unit7_out;  // unit-7 records
  ReportWriter rates_out;  // second print file: the mean-rate table (with lprt8) and the path report
  ReportWriter path_out;   // third print file: the path report
  // The run's cancellation, checked between orbits (null: none); every copy shares it
  RunCancellation* cancel = nullptr;

  // ---- dense tables
  // [k][i] path length (cm) level k adds to the slant column reaching level i; a zero column: in shadow
  Table2<kRadLevels, kRadLevels> slant_paths;
  Table2<kBins, 3> o2_xs;               // [bin][t] O2 cross section (cm^2) at three reference temperatures
  Table3<kOdf, kSrBins, 3> o2_odf_xs;   // [sub][sr][t] O2 cross section (cm^2) per sub-interval of a Schumann-Runge bin
  Table2<kOdf, kSrBins> odf_flux_frac;  // [sub][sr] solar-flux fraction of each sub-interval
  Table2<kOdf, kSrBins> no_odf_xs;      // [sub][sr] NO cross section (cm^2) per sub-interval over its flux fraction
  Table2<kBins, 3> o3_xs;               // [bin][t] O3 cross section (cm^2) at three temperatures
  Table2<kBins, 3> o1d_yield;           // [bin][t] O(1D) quantum yield of O3 photolysis
  Table3<kBins, 2, 48> jvalue_xs;       // [bin][t][j - 4] cross sections (cm^2) of J-values 4..51 at two temperatures
  Table2<3, kJValues> xs_temps;         // [t][j] reference temperatures (K) of each J-value's tables
  // [bin][level] actinic flux of the current sol call (photons cm^-2 s^-1 per bin)
  Table2<kBins, kRadLevels> actinic_flux;
  Table2<kSpecies, kSteps> history;  // [slot - 1][step] densities (cm^-3) of the current box along one orbit
  Table2<85, kBoxes> snapshot;  // [row][box] daily means (cm^-3 s^-1): net production per slot, per family, NDXPP rates
  Table3<kSpecies, kSteps, kBoxes> timeseries;  // [slot - 1][step][box] densities (cm^-3) of each box's final orbit
  Table2<kBoxes, kSteps> series_time_s;         // [box][step] time (s after local noon) of each step of timeseries
  Table3<kJValues, kSteps, kBoxes> jtable;      // [j][t][box] J-values (s^-1) per J time point (jtime_index - 1)
  Table2<2, kReactions> rate_ae;     // [row][reaction - 1] rate-deck A (or k0 at 300 K) in row 0, E/R (K) or n in row 1
  Table2<2, 50> falloff_table;       // [row][column] further coefficient pairs of the falloff and special reactions
  NewtonMatrix a_mat;                // column-major Newton Jacobian of a dense solve, then its LU factors in place
  Table3<12, 18, 46> ctm_temp_clim;  // [month][band][level] CTM temperature climatology (K)
  Table3<12, 18, kRadLevels> ctm_o3_clim;   // [month][band][level] CTM ozone climatology
  Table3<12, 18, kRadLevels> ctm_n2o_clim;  // [month][band][level] CTM N2O climatology
  Table3<12, 18, kRadLevels> ctm_noy_clim;  // [month][band][level] CTM NOy climatology

  // ---- atmosphere by level (0 = bottom)
  std::array<double, 111> temp_k{};  // temperature (K); entries 106.. are spare
  LevelF64 press_mb{};               // pressure (mb)
  LevelF64 air_cm3{};                // air number density M (cm^-3)
  LevelF64 o3_cm3{};                 // ozone number density of the ozone profile (cm^-3)
  LevelF64 z_cm{};                   // altitude (cm)
  LevelF64 theta_k{};                // potential temperature (K)
  LevelF64 aerosol_level{};          // aerosol extinction profile of the radiation
  LevelF64 o3_column{};              // ozone column above the level (cm^-2)
  LevelF64 o2_column{};              // O2 column above the level (cm^-2)
  LevelF64 level_aerosol_sa{};       // aerosol surface area of a custom atmosphere (um^2 cm^-3); -1.0 = none given

  // ---- levels, boxes and atmosphere constants
  std::int64_t LB = 0;                    // 1-based ground level of the radiative transfer (0 counts as 1)
  std::size_t nlev = 0;                   // radiative levels in use (at most 81)
  std::size_t nlev_chem = 0;              // chemistry levels in use: nlev plus off-grid box levels (at most 106)
  std::size_t NBOX = 0;                   // boxes in use (at most 25)
  std::size_t ic_values_per_species = 0;  // values per species in the initial-conditions deck
  double p0 = 0.0;                        // surface pressure of the standard atmosphere (mb)
  double n2_frac = 0.0;                   // N2 mole fraction
  double o2_frac = 0.0;                   // O2 mole fraction
  double earth_radius = 0.0;              // Earth radius (cm)
  double gravity = 0.0;                   // surface gravity (cm s^-2)
  double scale_height = 0.0;              // scale height for the column above the top level (cm)
  double lat_rad = 0.0;                   // latitude (rad)
  double dec_rad = 0.0;                   // solar declination (rad)
  double lat_deg = 0.0;                   // latitude (degrees)
  double dec_deg = 0.0;                   // solar declination (degrees)
  std::array<double, 15> day_intval{};    // DAY INTVAL step fractions in entries 1..14 (entry 0 stays 0)
  std::array<double, 15> nit_intval{};    // NIT INTVAL step fractions in entries 0..13 (entry 14 stays 0)
  double albedo = 0.0;                    // surface albedo
  double aerosol_column = 0.0;            // total aerosol column the aerosol profile is scaled to
  double flux_factor = 0.0;               // factor on the solar flux
  std::array<double, 6> AERSOL{};         // AERSOL values: 1 to 4 shape the aerosol profile, 5 is aerosol_column
  double o3_column_target = 0.0;          // total ozone column (cm^-2) the profile is scaled to when above 0

  // ---- current box and time step
  SlotF64 x_start{};  // densities at the start of the step, slot order (cm^-3): the x0 of the implicit step
  // 1/dt of the implicit step (s^-1), so halving the step doubles it; below 1e-20 a steady-state solve
  double deltt = 0.0;
  double gmu = 0.0;     // cosine of the solar zenith angle of the current step
  bool night = false;   // the current step is night
  std::size_t alt = 0;  // current level, 0-based
  std::size_t box = 0;  // current box, 0-based

  // ---- species, long-lived families and J-values
  std::array<BoxF64, kSpecies> den{};   // [species][box] number density (cm^-3)
  std::array<BoxF64, kFamilies> fff{};  // [family - 1][box] long-lived mole fraction
  BoxF64 c2h6_mixing_ratio{};           // ethane mole fraction per box; nothing sets it
  // [j][position] J-value (s^-1); position = box, or radiative level with LPRTJV
  std::array<std::array<double, kRadLevels>, kJValues> jval{};
  std::size_t njval = 0;  // J-values the spectral deck provides (at most 52)

  // ---- species lists and Newton slots
  std::array<std::uint64_t, kSpecies> species_slot{};  // 1-based Newton slot by species index, 0 = none
  std::size_t nsp = 0;                                 // order of the Newton system (at most 40)
  std::size_t nrad = 0;                                // implicit species in use (40; 30 without iodine)
  // Unknowns of the steady-state search, 1-based species numbers
  std::array<std::uint64_t, kSlowSpecies> slow_species{};
  std::size_t NNR = 0;                                 // slow species in use
  std::array<std::uint64_t, kSpecies> radical_slot{};  // the species-to-slot map as the RADICALS list first built it
  // Control-deck line (1-based) of the RADICALS line that names species k, 0 = none
  std::array<std::size_t, kSpecies> radical_lines{};
  std::size_t radicals_header_line = 0;  // control-deck line (1-based) of the RADICALS header, 0 = not read
  std::array<std::int32_t, 20> NFLO{};   // L-LIVED NFLO per family (0-based); above 0: advanced by its net production

  // ---- chemistry work areas of the current box and step
  SlotF64 newton_x{};                            // Newton iterate, slot order (cm^-3)
  std::array<double, kReactions> rates{};        // reaction rates (cm^-3 s^-1), reaction r at r - 1
  SlotF64 prod{};                                // production per slot (cm^-3 s^-1)
  SlotF64 loss{};                                // loss per slot (cm^-3 s^-1)
  SlotF64 family_prod{};                         // production of the long-lived budget entries (cm^-3 s^-1)
  SlotF64 family_loss{};                         // loss of the long-lived budget entries (cm^-3 s^-1)
  SlotF64 unit_weights{};                        // all 1.0 after chems: the step weights of the daily means
  std::array<double, kDailyMeans> daily_mean{};  // time-weighted means of one orbit, in fixed blocks

  // ---- reaction tables
  std::array<std::int64_t, kBoxes> NDXPP{};  // reactions (1-based, 0 = none) of the mean-rate reports
  std::array<std::int64_t, kBoxes> NDXQQ{};  // path-report columns: 1-based positions in deck_labels, 0 = none
  std::array<std::int32_t, kReactions> falloff_index{};  // first falloff_table column of each reaction's pairs
  std::size_t n_falloff_columns = 0;                     // falloff_table columns in use
  std::size_t n_rates = 0;                               // reactions computed (264, or 200 without bromine slots)
  std::size_t n_rates_total = 0;                // the rate deck's first count: reactions of the bromine-free mechanism
  std::array<double, kReactions> rate_coeff{};  // rate coefficients of the current box and level (s^-1, cm^3 s^-1)
  RateCoeffCache rate_cache;                    // inputs rate_coeff was computed from, to reuse it while they hold
  double box_air_cm3 = 0.0;                     // air number density of the current level (cm^-3), stored by setupr
  std::array<std::uint64_t, kSpecies> lu_pivots{};  // row pivots of the LU factors in a_mat

  // ---- time grid of one day (entry i is step i + 1)
  StepF64 time_s{};         // time of each step after local noon (s)
  StepF64 dt_frac{};        // length of the interval ending at each step, in day_length (0 at the first)
  StepF64 cos_sza{};        // cosine of the solar zenith angle of each step
  StepF64 sza_deg{};        // solar zenith angle of each step (degrees)
  double mu_night = 0.0;    // cosine of the zenith angle below which a step is night
  double day_length = 0.0;  // length of the diurnal period (s)
  // 1-based J time point of each step (morning steps reuse their twins)
  std::array<std::uint32_t, kSteps> jtime_index{};
  std::array<std::uint32_t, kSteps> hhmm{};  // local clock label HHMM of each step (1200 = noon)
  std::size_t ngrid = 0;                     // points of the day grid
  std::size_t njtime = 0;                    // J time points in use
  std::size_t nstep = 0;                     // steps of one orbit (at most 64)
  // Steps of the time grid each box's timeseries lies on, its times in series_time_s (0: none stored)
  std::array<std::size_t, kBoxes> series_nstep{};
  std::int32_t ittt = 0;  // current time step, 1-based

  // ---- control values and the run's boxes
  // Newton clamp factors, residual tol, unused, correction tol, search perturbation, search tol
  std::array<double, 7> RALERR{};
  std::int64_t XRF = 0;   // largest number of Newton iterations of the steady-state search
  std::int64_t RLX = 0;   // spin-up days before the first iteration of the search
  BoxF64 BOXRN{};         // rainout factor of the rainout reactions per box
  BoxF64 BOXAA{};         // aerosol surface area per box (um^2 cm^-3)
  BoxF64 box_sea_salt{};  // sea-salt surface area per box (um^2 cm^-3)
  BoxF64 BOXTT{};         // temperature offset per box (K), added to the level temperature
  // Lower radiative level (0-based) of the J-values of a box between levels
  std::array<std::size_t, kBoxes> box_jlev_lo{};
  std::array<std::size_t, kBoxes> box_jlev_hi{};  // upper radiative level of the same interpolation
  BoxF64 box_jlev_wt{};                           // weight between the two levels (0 on a level)
  std::int32_t ND216 = 0;               // highest CTM path index to run; 0: no CTM run, below 0: sensitivity Jacobians
  std::int32_t ND216_LAST = 0;          // lowest CTM path index to run (at least 1)
  std::int32_t NDVAL = 0;               // implicit species values per box in the decks
  std::int32_t NFVAL = 0;               // long-lived families per box in the decks
  BoxI32 BOXPR{};                       // print level per box (reports at 2 and above)
  BoxI32 BOXDO{};                       // 1-based level per box; above 0 steady state, below 0 one plain orbit, 0 off
  BoxI32 BOXMX{};                       // days or convergence cycles per box
  BoxI32 BOXWT{};                       // averaging weight per box
  BoxI32 BOXCT{};                       // control-deck row with no reader
  std::int32_t NPRTRR = 0;              // print control of path mode
  std::int32_t NDAY = 0;                // day type; 2 and above select the special day grids
  std::int32_t NDAYSD = 0;              // days per path segment or CTM integration
  std::int32_t NPSTD = 0;               // above 0 asks for pressure-to-standard-altitude conversion
  std::array<std::int32_t, 59> ISED{};  // RADICALS diff code of species k at k, DIFF flag of family j at NDVAL + j

  // ---- run diagnostics
  // Chemistry evaluations inside newrax, and its calls: every orbit's and path
  // step's, also of orbits and searches given up; a search's trial orbits are
  // not counted (they run on the fields kept aside, or on copies)
  double raxloop = 0.0;
  double radcount = 0.0;
  std::uint64_t newraf_nonconvergence_count = 0;  // implicit steps that failed after all step cuts
  std::uint64_t newrax_failed_slot = 0;  // Newton slot (1-based) on which the last failed iteration failed, 0 none
  // The largest relative Newton correction |dx/x| of the last iteration of
  // the last newrax call that failed, when it ran out of iterations; 0 when
  // it failed otherwise
  double newrax_failed_correction = 0.0;
  std::uint64_t newraf_failed_slot = 0;   // the same for the last step that failed after all step cuts
  double newraf_failed_correction = 0.0;  // the same for that step
  // That step's HCl taken by the aerosol reactions of kHclUptakeReactions, and
  // the HCl it had: the HCl formed plus the HCl it started with over its
  // length (cm^-3 s^-1), at its last chemistry evaluation
  HclUptakes newraf_failed_hcl_uptake{};
  double newraf_failed_hcl_supply = 0.0;
  double newraf_failed_hcl_loss = 0.0;  // that step's loss of HCl, all reactions (cm^-3 s^-1)
  // That step converges from its start without heterogeneous chemistry (set
  // only where the aerosol took HCl)
  bool newraf_failed_converges_without_heterogeneous = false;
  std::uint64_t rafday_nonconvergence_count = 0;       // boxes not converged, not periodic or failed
  double rafday_max_final_relative_correction = 0.0;   // largest final relative correction of the search
  std::uint64_t rafday_max_correction_iterations = 0;  // largest iteration count of the search
  std::uint64_t sparse_lu_fallback_count = 0;  // Newton solves that fell back from the sparse LU to the dense linslv

  // ---- switches
  bool cpp_compatibility = false;       // setday_cpp grid, families rescaled every step, day-by-day convergence
  bool evolve_ozone = false;            // ozone relaxation cycles; ozone joins the slow species
  bool radiative_aerosol = false;       // aerosol extinction in the radiation
  bool LPRTX = false;                   // verbose standard-output reports
  bool sunrise_grid = false;            // the time grid has a sunrise and a sunset
  bool bromine = false;                 // bromine chemistry on
  bool iodine = false;                  // iodine species and reactions on
  bool history_ready = false;           // history already holds the orbit's start vector
  bool LPRTJV = false;                  // J-values per radiative level instead of per box
  bool recompute_jtable = false;        // the next orbit or path step refills jtable first
  bool lprt8 = false;                   // the mean-rate table goes to rates_out instead of standard output
  bool heterogeneous_chemistry = true;  // heterogeneous reactions on aerosol
  bool reuse_lu = false;                // the Newton solver may reuse the LU factors in a_mat

  // ---- spectral data
  std::array<double, kBins + 1> bin_edges{};  // wavelength bin edges (nm)
  std::array<double, kBins> bin_centers{};    // bin centre wavelengths (nm)
  std::array<double, kBins> solar_flux{};     // solar flux per bin (photons cm^-2 s^-1)
  // First J(NO) value per Schumann-Runge bin; a bin counts when above 0
  std::array<double, kSrBins> no_band_strength{};
  std::int64_t first_bin = 0;                         // 1-based first wavelength bin used
  std::int64_t last_bin = 0;                          // 1-based last wavelength bin used
  std::int64_t sr_offset = 0;                         // 0-based bin of the first Schumann-Runge bin
  std::int64_t n_sr = 0;                              // Schumann-Runge bins
  std::int64_t n_odf = 0;                             // sub-interval columns per Schumann-Runge row
  std::array<std::uint64_t, kSrBins> sr_odf_count{};  // sub-intervals used per Schumann-Runge bin

  // ---- photolysis working fields of one sol call
  double sol_albedo = 0.0;                          // surface albedo clamped to [0, 1]
  double sol_sza_deg = 0.0;                         // solar zenith angle of the current call (degrees)
  double sol_mu0 = 0.0;                             // cosine of the solar zenith angle of the current call
  std::array<double, kTauPoints> tau_grid{};        // optical depth per point of the diffuse-field grid (0 = top)
  std::array<double, kTauPoints> omega_rayleigh{};  // Rayleigh-scattering fraction of the extinction per point
  std::array<double, kTauPoints> omega_aerosol{};   // aerosol-scattering fraction of the extinction per point
  std::array<double, kTauPoints> rel_flux{};        // actinic flux relative to the incident beam per point
  double surface_direct = 0.0;                      // direct flux on the ground (0 with the sun down)
  std::size_t n_tau = 0;                            // points of the optical-depth grid

  // ---- J(H2O) table
  std::array<double, kJh2oRows> jh2o_alt_km{};  // altitudes of the table rows (km, ascending)
  std::array<double, kJh2oRows> jh2o_sza0{};    // J(H2O)*[H2O] at overhead sun (cm^-3 s^-1): a rate, not a J-value
  double h2o_photolysis_rate = 0.0;  // J(H2O)*[H2O] of the path step (cm^-3 s^-1); the rate of Rx::h2o_hv as it stands

  // ---- CTM mode
  LevelF64 ctm_noy_cm3{};         // NOy number density per level (cm^-3)
  LevelF64 ctm_n2o_cm3{};         // N2O number density per level (cm^-3)
  LevelF64 ctm_bry_level{};       // Bry per level from the CTM box input
  std::uint64_t ctm_use_n2o = 0;  // 1: the CTM box input gives the N2O per level
  std::uint64_t ctm_use_noy = 0;  // 1: the CTM box input gives the NOy per level
  std::uint64_t ctm_use_bry = 0;  // 1: the CTM box input gives ctm_bry_level

  ModelState(ModelState&&) = delete;
  ModelState& operator=(ModelState&&) = delete;

 private:
  ModelState();
  ModelState(const ModelState&) = default;
  ModelState& operator=(const ModelState&) = default;
};

// The fields of the state that a steady-state search of one box changes once
// its first orbit has run: the box's densities, long-lived values and
// J-values, the orbit's history, daily means and step values, the chemistry
// work areas and rate coefficients, the Newton matrix, the counters and the
// switches the search sets. Everything else (decks, atmosphere, time grid, J
// table, time series, ...) stays as it was. Some 100 KB of the 2 MB record.
// Each field holds the ModelState field of its name, in that field's unit.
struct SearchFields {
  Table2<kSpecies, kSteps> history;
  NewtonMatrix a_mat;
  SlotF64 x_start{};
  double deltt = 0.0;
  double gmu = 0.0;
  bool night = false;
  std::size_t alt = 0;
  std::size_t box = 0;
  std::array<BoxF64, kSpecies> den{};
  std::array<BoxF64, kFamilies> fff{};
  std::array<std::array<double, kRadLevels>, kJValues> jval{};
  SlotF64 newton_x{};
  std::array<double, kReactions> rates{};
  SlotF64 prod{};
  SlotF64 loss{};
  SlotF64 family_prod{};
  SlotF64 family_loss{};
  SlotF64 unit_weights{};
  std::array<double, kDailyMeans> daily_mean{};
  std::array<double, kReactions> rate_coeff{};
  RateCoeffCache rate_cache;
  double box_air_cm3 = 0.0;
  std::array<std::uint64_t, kSpecies> lu_pivots{};
  std::int32_t ittt = 0;
  BoxF64 BOXAA{};
  double raxloop = 0.0;
  double radcount = 0.0;
  std::uint64_t newraf_nonconvergence_count = 0;
  std::uint64_t newrax_failed_slot = 0;
  double newrax_failed_correction = 0.0;
  std::uint64_t newraf_failed_slot = 0;
  double newraf_failed_correction = 0.0;
  HclUptakes newraf_failed_hcl_uptake{};
  double newraf_failed_hcl_supply = 0.0;
  double newraf_failed_hcl_loss = 0.0;
  bool newraf_failed_converges_without_heterogeneous = false;
  std::uint64_t rafday_nonconvergence_count = 0;
  double rafday_max_final_relative_correction = 0.0;
  std::uint64_t rafday_max_correction_iterations = 0;
  std::uint64_t sparse_lu_fallback_count = 0;
  bool LPRTX = false;
  bool history_ready = false;
  bool recompute_jtable = false;
  bool reuse_lu = false;
};

// Keeps the search fields of a state aside, and puts them back: a state that
// a search (or a trial orbit) has changed since is then as it was, bit for bit.
void copy_search_fields(const ModelState& from, SearchFields& to);
void copy_search_fields(const SearchFields& from, ModelState& to);
// The same from state to state: `to`, a copy of `from` made since the search
// ran its first orbit, becomes equal to it again.
void copy_search_fields(const ModelState& from, ModelState& to);
// Puts a cycle kept aside back, as copy_search_fields does, except for the
// counts of Newton work (raxloop, radcount): they count the work done for
// the box, that of the orbits and searches given up included.
void restore_cycle(const SearchFields& from, ModelState& to);

// Records the current time grid (nstep steps at time_s) as the grid that box
// `box`'s series in timeseries lies on; every writer of a box's series calls it.
void stamp_series_grid(ModelState& s, std::size_t box);
// Box `box`'s series lies on the current time grid: as many steps, at the same
// times bit for bit, so that its step t is the current grid's step t.
bool series_on_current_grid(const ModelState& s, std::size_t box);

// Levels in use (at most kLevels): the atmosphere's nlev and the chemistry
// levels appended above them for boxes between two of them.
std::size_t chemistry_levels(const ModelState& s);

// Indexed access to the species, family and J-value arrays.
double den_get(const ModelState& s, std::size_t box, std::size_t species);
void den_set(ModelState& s, std::size_t box, std::size_t species, double value);
double jval_get(const ModelState& s, std::size_t position, std::size_t j);
void jval_set(ModelState& s, std::size_t position, std::size_t j, double value);
// Family is 1-based; 0.0 for a family outside 1..19.
double fff_get(const ModelState& s, std::size_t box, std::size_t family);

// The first failed write of the three report writers (unit7_out, rates_out,
// path_out, in this order) as an error naming its file.
Status check_report_writers(const ModelState& s);
// Flushes and closes the three report writers; the first failure as above.
Status close_report_writers(ModelState& s);

}  // namespace quarvo
