#pragma once
// The deck reader: reads the seven science decks into a ModelState, from the
// built-in copies or from a data directory.

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "quarvo/error.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Makes the current box's family members agree with the box's family totals
// (the kernel's fixmix). The initial conditions need it once per box, at the
// box's level and before read_all's final profile factors; the decks sit below
// the kernel, so the caller hands it down.
using FamilyBalance = void(ModelState&);

class FortranReader {
 public:
  // A reader over the built-in copies of the seven model decks (the CTM
  // climatology decks are not among them).
  static FortranReader embedded();
  // A reader over the deck files of a directory (empty: the working directory).
  static FortranReader over_directory(std::string data_dir);

  const std::string& data_dir() const noexcept { return data_dir_; }

  // A line reader over the named deck: the built-in copy when this reader has
  // one by exactly that name, else the file data_dir/name.
  Result<LineReader> open(std::string_view name) const;

  Status read_atmosphere(ModelState& s) const;      // fort13.x
  Status read_ozone_profile(ModelState& s) const;   // fort14.x
  Status read_spectral_data(ModelState& s) const;   // fort10_vok06.x
  Status read_control_params(ModelState& s) const;  // fort01.x
  Status read_rate_constants(ModelState& s) const;  // fort11_jpl09.x
  Status read_jh2o(ModelState& s) const;            // J_H2O_SZA0.dat
  // fort02.x. A missing deck changes nothing. What leaves a run without a
  // start goes to initial_conditions_error: the reason the deck was not read
  // (missing or failed), or that it ends early, holds fields that are not
  // numbers, or leaves boxes without some species. initial_conditions_gaps
  // is set when the deck was not read, ends early or holds such fields, not
  // for zeros it gives.
  Status read_initial_densities(ModelState& s, FamilyBalance& balance) const;

  // Every deck in its fixed order, then the final profile factors. The
  // initial conditions are read only when ND216 < 1, and a failure to read them
  // is only recorded in initial_conditions_error.
  Status read_all(ModelState& s, FamilyBalance& balance) const;

 private:
  std::string data_dir_;
  std::map<std::string, std::string_view, std::less<>> embedded_;
};

}  // namespace quarvo

namespace quarvo {

// The day's time grid (time_s, dt_frac, cos_sza, sza_deg, jtime_index, hhmm,
// ngrid, njtime, nstep, sunrise_grid; ittt = 1).
void setday(ModelState& s);
// The longest half daylight setday can find (h): noon to the night's start
// when the sun never sets, 12 h and a fraction of a second.
double longest_half_daylight_h();
void setday_cpp(ModelState& s, std::size_t n);
void setday_elapsed_hours(ModelState& s, std::span<const double> hours);

// The path records: every remaining line of the control deck, line ends
// removed, into path_records last first (path mode takes them from the back),
// lines that are not UTF-8 text among them; path_record_line is the deck line
// of the first. Reading stops at the end, or at a line too long or a read
// error, whose message goes to path_records_error.
void read_path_records(ModelState& s, LineReader& in);

// The hydrostatic atmosphere of the first nlev levels: on the fixed pressure
// grid, or on a 2-km altitude grid from p0.
void hystat(ModelState& s, bool pressure_grid);

// Chemistry level k of a box between radiative levels hi - 1 and hi, at
// altitude z_cm (cm) and weight w (0 at the lower level, 1 at the upper) of the
// upper one: pressure interpolated in its logarithm, temperature, ozone mixing
// ratio, overhead columns and aerosol surface area linearly.
void build_off_grid_level(ModelState& s, std::size_t k, std::size_t hi, double z_cm, double w);

// Completes the first npts values of a fort14 ozone profile named `name` for
// nlev levels: a profile whose first value is below 10 is in parts per million
// and becomes densities (cm^-3) with the air densities `air_cm3` of its levels;
// a profile of 2 to nlev - 1 points goes on upwards at the ratio of its top two
// values. Fails when that ratio would divide by zero (o3 may then be converted).
Status complete_ozone_profile(LevelF64& o3, std::size_t npts, std::size_t nlev, const LevelF64& air_cm3,
                              std::string_view name);

}  // namespace quarvo
