#pragma once
// ModelState: the whole model in one record. Every array has a fixed capacity
// and lives inside the record, so a copy is a handful of memcpys; a count field
// says how much of each array is in use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/names.hpp"

namespace quarvo {

// Fixed capacities.
inline constexpr std::size_t kBoxes = 25;
inline constexpr std::size_t kLevels = 106;         // radiative plus off-grid chemistry levels
inline constexpr std::size_t kRadLevels = 81;       // radiative levels / J-value positions
inline constexpr std::size_t kSteps = 64;           // time steps of one orbit
inline constexpr std::size_t kReactions = 264;
inline constexpr std::size_t kBins = 77;            // wavelength bins
inline constexpr std::size_t kSrBins = 15;          // Schumann-Runge bins
inline constexpr std::size_t kOdf = 6;              // ODF sub-intervals per SR bin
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
  double operator()(std::size_t i, std::size_t j, std::size_t k) const noexcept {
    return data[(i * B + j) * C + k];
  }
  double& at(std::size_t i, std::size_t j, std::size_t k) {
    check_index(i, A);
    check_index(j, B);
    check_index(k, C);
    return data[(i * B + j) * C + k];
  }
  double at(std::size_t i, std::size_t j, std::size_t k) const {
    return const_cast<Table3*>(this)->at(i, j, k);
  }
  void fill(double v) noexcept { data.fill(v); }
};

// The Newton matrix: 40 x 40, column-major, element (i, j) at i + 40 j.
struct NewtonMatrix {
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

// An optional report writer. A copy of it is always empty: work on a copy of
// the state never reaches a report file.
class ReportWriter {
 public:
  ReportWriter() = default;
  ReportWriter(const ReportWriter&) noexcept {}
  ReportWriter& operator=(const ReportWriter&) noexcept {
    stream_.reset();
    return *this;
  }
  ReportWriter(ReportWriter&&) noexcept = default;
  ReportWriter& operator=(ReportWriter&&) noexcept = default;

  explicit ReportWriter(std::unique_ptr<std::ostream> stream) : stream_(std::move(stream)) {}
  bool present() const noexcept { return stream_ != nullptr; }
  std::ostream* get() noexcept { return stream_.get(); }
  void reset() noexcept { stream_.reset(); }

 private:
  std::unique_ptr<std::ostream> stream_;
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

using BoxF64 = std::array<double, kBoxes>;
using BoxI32 = std::array<std::int32_t, kBoxes>;
using LevelF64 = std::array<double, kLevels>;
using SlotF64 = std::array<double, kSpecies>;
using StepF64 = std::array<double, kSteps>;

struct ModelState {
  // A fresh record on the heap: zeros everywhere except the presets below.
  static std::unique_ptr<ModelState> create();
  // Explicit copies: every field except the report writers, which stay empty.
  std::unique_ptr<ModelState> clone() const;
  void clone_into(ModelState& dst) const;

  // ---- text and lists
  std::string o3_profile_name;
  std::string temp_profile_name;
  std::array<std::string, 5> title;                    // 5 words of 8 characters
  std::vector<std::string> deck_labels;                // 62 entries
  std::array<std::string, kSpecies> species_names;     // by species index
  std::array<std::string, kSpecies> slot_names;        // slot s at s - 1
  std::array<std::string, 20> long_lived_labels;       // family f at f - 1
  std::vector<std::pair<std::string, std::string>> reaction_labels;  // 264 pairs
  // Per J-value: the label and the rest of the spectral deck's header text.
  std::vector<std::pair<std::string, std::string>> jvalue_labels;
  std::string data_dir;
  std::vector<std::string> rafday_warnings;
  SharedLines path_records;                             // last record first
  SharedLines fort13_lines;
  SharedLines fort14_lines;

  // ---- report writers (empty in every copy)
  ReportWriter unit7_out;
  ReportWriter rates_out;
  ReportWriter path_out;

  // ---- dense tables
  Table2<kRadLevels, kRadLevels> slant_paths;           // [k][i]
  Table2<kBins, 3> o2_xs;                               // [bin][t]
  Table3<kOdf, kSrBins, 3> o2_odf_xs;                   // [sub][sr][t]
  Table2<kOdf, kSrBins> odf_flux_frac;                  // [sub][sr]
  Table2<kOdf, kSrBins> no_odf_xs;                      // [sub][sr]
  Table2<kBins, 3> o3_xs;                               // [bin][t]
  Table2<kBins, 3> o1d_yield;                           // [bin][t]
  Table3<kBins, 2, 48> jvalue_xs;                       // [bin][t][j - 4]
  Table2<3, kJValues> xs_temps;                         // [t][j]
  Table2<kBins, kRadLevels> actinic_flux;               // [bin][level]
  Table2<kSpecies, kSteps> history;                     // [slot - 1][step]
  Table2<85, kBoxes> snapshot;                          // [row][box]
  Table3<kSpecies, kSteps, kBoxes> timeseries;          // [slot - 1][step][box]
  Table3<kJValues, kSteps, kBoxes> jtable;              // [j][t][box]
  Table2<2, kReactions> rate_ae;                        // [row][reaction - 1]
  Table2<2, 50> falloff_table;                          // [row][column]
  NewtonMatrix a_mat;                                   // column-major
  Table3<12, 18, 46> ctm_temp_clim;                     // [month][band][level]
  Table3<12, 18, kRadLevels> ctm_o3_clim;
  Table3<12, 18, kRadLevels> ctm_n2o_clim;
  Table3<12, 18, kRadLevels> ctm_noy_clim;

  // ---- atmosphere by level (0 = bottom)
  std::array<double, 111> temp_k{};
  LevelF64 press_mb{};
  LevelF64 air_cm3{};
  LevelF64 o3_cm3{};
  LevelF64 z_cm{};
  LevelF64 theta_k{};           // potential temperature
  LevelF64 aerosol_level{};
  LevelF64 o3_column{};
  LevelF64 o2_column{};
  LevelF64 level_aerosol_sa{};  // -1.0 = none given

  // ---- levels, boxes and atmosphere constants
  std::int64_t LB = 0;
  std::size_t nlev = 0;
  std::size_t nlev_chem = 0;
  std::size_t NBOX = 0;
  std::size_t ic_values_per_species = 0;
  double p0 = 0.0;
  double n2_frac = 0.0;
  double o2_frac = 0.0;
  double earth_radius = 0.0;
  double gravity = 0.0;
  double scale_height = 0.0;
  double lat_rad = 0.0;
  double dec_rad = 0.0;
  double lat_deg = 0.0;
  double dec_deg = 0.0;
  std::array<double, 15> day_intval{};
  std::array<double, 15> nit_intval{};
  double albedo = 0.0;
  double aerosol_column = 0.0;
  double flux_factor = 0.0;
  std::array<double, 6> AERSOL{};
  double o3_column_target = 0.0;

  // ---- current box and time step
  SlotF64 x_start{};
  double deltt = 0.0;
  double gmu = 0.0;
  bool night = false;
  std::size_t alt = 0;
  std::size_t box = 0;

  // ---- species, long-lived families and J-values
  std::array<BoxF64, kSpecies> den{};                 // [species][box]
  std::array<BoxF64, kFamilies> fff{};                // [family - 1][box]
  BoxF64 c2h6_mixing_ratio{};
  std::array<std::array<double, kRadLevels>, kJValues> jval{};  // [j][position]
  std::size_t njval = 0;

  // ---- species lists and Newton slots
  std::array<std::uint64_t, kSpecies> species_slot{};  // 1-based slot, 0 = none
  std::size_t nsp = 0;
  std::size_t nrad = 0;
  std::array<std::uint64_t, kSlowSpecies> slow_species{};  // 1-based species numbers
  std::size_t NNR = 0;
  std::array<std::uint64_t, kSpecies> radical_slot{};
  std::array<std::int32_t, 20> NFLO{};

  // ---- chemistry work areas of the current box and step
  SlotF64 newton_x{};
  std::array<double, kReactions> rates{};
  SlotF64 prod{};
  SlotF64 loss{};
  SlotF64 family_prod{};
  SlotF64 family_loss{};
  SlotF64 unit_weights{};
  std::array<double, kDailyMeans> daily_mean{};

  // ---- reaction tables
  std::array<std::int64_t, kBoxes> NDXPP{};
  std::array<std::int64_t, kBoxes> NDXQQ{};
  std::array<std::int32_t, kReactions> falloff_index{};
  std::size_t n_falloff_columns = 0;                    // falloff_table columns in use
  std::size_t n_rates = 0;
  std::size_t n_rates_total = 0;
  std::array<double, kReactions> rate_coeff{};
  double box_air_cm3 = 0.0;
  std::array<std::uint64_t, kSpecies> lu_pivots{};

  // ---- time grid of one day (entry i is step i + 1)
  StepF64 time_s{};
  StepF64 dt_frac{};
  StepF64 cos_sza{};
  StepF64 sza_deg{};
  double mu_night = 0.0;
  double day_length = 0.0;
  std::array<std::uint32_t, kSteps> jtime_index{};
  std::array<std::uint32_t, kSteps> hhmm{};
  std::size_t ngrid = 0;
  std::size_t njtime = 0;
  std::size_t nstep = 0;
  std::int32_t ittt = 0;

  // ---- control values and the run's boxes
  std::array<double, 7> RALERR{};
  std::int64_t XRF = 0;
  std::int64_t RLX = 0;
  BoxF64 BOXRN{};
  BoxF64 BOXAA{};
  BoxF64 box_sea_salt{};
  BoxF64 BOXTT{};
  std::array<std::size_t, kBoxes> box_jlev_lo{};
  std::array<std::size_t, kBoxes> box_jlev_hi{};
  BoxF64 box_jlev_wt{};
  std::int32_t ND216 = 0;
  std::int32_t ND216_LAST = 0;
  std::int32_t NDVAL = 0;
  std::int32_t NFVAL = 0;
  BoxI32 BOXPR{};
  BoxI32 BOXDO{};
  BoxI32 BOXMX{};
  BoxI32 BOXWT{};
  BoxI32 BOXCT{};
  std::int32_t NPRTRR = 0;
  std::int32_t NDAY = 0;
  std::int32_t NDAYSD = 0;
  std::int32_t NPSTD = 0;
  std::array<std::int32_t, 59> ISED{};

  // ---- run diagnostics
  double raxloop = 0.0;
  double radcount = 0.0;
  std::uint64_t newraf_nonconvergence_count = 0;
  std::uint64_t rafday_nonconvergence_count = 0;
  double rafday_max_final_relative_correction = 0.0;
  std::uint64_t rafday_max_correction_iterations = 0;

  // ---- switches
  bool cpp_compatibility = false;
  bool evolve_ozone = false;
  bool radiative_aerosol = false;
  bool LPRTX = false;
  bool sunrise_grid = false;
  bool bromine = false;
  bool iodine = false;
  bool history_ready = false;
  bool LPRTJV = false;
  bool recompute_jtable = false;
  bool lprt8 = false;
  bool heterogeneous_chemistry = true;
  bool reuse_lu = false;

  // ---- spectral data
  std::array<double, kBins + 1> bin_edges{};
  std::array<double, kBins> bin_centers{};
  std::array<double, kBins> solar_flux{};
  std::array<double, kSrBins> no_band_strength{};
  std::int64_t first_bin = 0;
  std::int64_t last_bin = 0;
  std::int64_t sr_offset = 0;
  std::int64_t n_sr = 0;
  std::int64_t n_odf = 0;
  std::array<std::uint64_t, kSrBins> sr_odf_count{};

  // ---- photolysis working fields of one sol call
  double sol_albedo = 0.0;
  double sol_sza_deg = 0.0;
  double sol_mu0 = 0.0;
  std::array<double, kTauPoints> tau_grid{};
  std::array<double, kTauPoints> omega_rayleigh{};
  std::array<double, kTauPoints> omega_aerosol{};
  std::array<double, kTauPoints> rel_flux{};
  double surface_direct = 0.0;
  std::size_t n_tau = 0;

  // ---- J(H2O) table
  std::array<double, kJh2oRows> jh2o_alt_km{};  // table altitudes (km, ascending)
  // Water-vapour photolysis at overhead sun, already times the water density:
  // J(H2O)*[H2O] in cm^-3 s^-1, the rate of reaction 15 itself.
  std::array<double, kJh2oRows> jh2o_sza0{};
  // Rate of reaction 15 (H2O + hv) at the current step, cm^-3 s^-1: the table
  // value of the box's altitude times the cosine of the solar zenith angle.
  double h2o_photolysis_rate = 0.0;

  // ---- CTM mode
  LevelF64 ctm_noy_cm3{};
  LevelF64 ctm_n2o_cm3{};
  LevelF64 ctm_bry_level{};
  std::uint64_t ctm_use_n2o = 0;
  std::uint64_t ctm_use_noy = 0;
  std::uint64_t ctm_use_bry = 0;

  ModelState(ModelState&&) = delete;
  ModelState& operator=(ModelState&&) = delete;

 private:
  ModelState();
  ModelState(const ModelState&) = default;
  ModelState& operator=(const ModelState&) = default;
};

// Indexed access to the species, family and J-value arrays.
double den_get(const ModelState& s, std::size_t box, std::size_t species);
void den_set(ModelState& s, std::size_t box, std::size_t species, double value);
double jval_get(const ModelState& s, std::size_t position, std::size_t j);
void jval_set(ModelState& s, std::size_t position, std::size_t j, double value);
// Family is 1-based; 0.0 for a family outside 1..19.
double fff_get(const ModelState& s, std::size_t box, std::size_t family);

}  // namespace quarvo
