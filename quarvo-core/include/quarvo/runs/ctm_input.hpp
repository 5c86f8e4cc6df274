#pragma once
// The input stage of a CTM run: the requested place and day, or the box input
// file boxin_gui.dat (with its optional full temperature profile
// boxin_gui_Tfull.dat), and what they set in the state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// A requested latitude and day: the run covers that one path and reads no box file.
struct CtmOverride {
  double latitude_deg = 0.0;     // degrees
  std::uint16_t julian_day = 0;  // day of the year
};

// One profile record of the box file.
struct CtmProfileRecord {
  double altitude_km = 0.0;
  double temperature_k = 0.0;
  double air_cm3 = 0.0;  // air number density, cm^-3
  double o3_cm3 = 0.0;   // ozone number density, cm^-3
  double noy = 0.0;      // mixing ratio
  double n2o = 0.0;      // mixing ratio
  double bry = 0.0;      // mixing ratio
};

// What the box file selects for the output file.
struct CtmOutputSettings {
  std::int32_t day = 75;                // day of the year written to the header
  std::array<std::int32_t, 8> ipf{};    // optional standard fields, on when 1
  std::array<std::int32_t, 24> ipfr{};  // radical fields, on when 1
  std::array<std::int32_t, 10> ipjv{};  // 1-based J-value numbers; 0 or less: none
  std::int32_t one_sza = 0;             // 1: radicals reduced to one solar zenith angle
  double target_sza_deg = 90.0;         // the angle of that reduction, degrees
  std::int32_t half_day = 0;            // 0: morning ("am"), otherwise afternoon ("pm")
  std::filesystem::path output_path{"boxout.dat"};
};

// Everything the input stage hands to the rest of the run.
struct CtmBoxInput {
  CtmOutputSettings output{};
  std::int32_t profile_mode = 1;             // 1: no profile records
  std::int32_t full_temperature_switch = 0;  // 1: boxin_gui.dat names a full temperature profile
  std::vector<CtmProfileRecord> records{};   // in file order (increasing altitude expected)
  std::vector<double> full_temperatures{};   // K, bottom level first
};

// The fields of boxin_gui.dat as read, before anything reaches the state.
struct BoxinGui {
  std::string file;  // the box file as messages name it
  std::int32_t day = 0;
  double latitude_deg = 0.0;
  double albedo = 0.0;
  std::array<std::uint64_t, 3> use_record{};  // NOy, N2O, Bry: on when 1
  std::optional<std::int32_t> nsp_switch{};   // line 12; exactly 1 sets the Newton order to 30
  CtmBoxInput input{};
};

// Exactly `n` white-space separated decimal integers of a box-file line;
// `file` names the box file and `label` the list in the messages ("ipf",
// "ipfr", "ipjv").
Result<std::vector<std::int32_t>> parse_exact_i32s(std::string_view file, std::string_view line, std::size_t n,
                                                   std::string_view label);

// Reads boxin_gui.dat from `reader`, which the messages name as the reader
// is named (the path the run opened); the output file is named relative to `dir`.
// A profile record with a field outside its range is an error naming its line
// (altitude finite, temperature 100 to 400 K, air density 1e6 to 1e21 cm^-3, ozone
// density at least 0 and below a mixing ratio of 1e-4, mixing ratios at least
// 0 and below 1).
Result<BoxinGui> read_boxin_gui(LineReader& reader, const std::filesystem::path& dir);
// The second number of every line of boxin_gui_Tfull.dat that holds at least
// two, each a temperature within 100 to 400 K; `path` names the file in the
// messages.
Result<std::vector<double>> read_boxin_tfull(LineReader& reader, const std::filesystem::path& path);

// The input stage: with `override`, the path of its latitude and day (no file
// is read); otherwise boxin_gui.dat from the data directory (the working
// directory when there is none) when it exists. Sets the state's latitude, and
// with a box file also the albedo, sun position, switches and Newton order, and
// ND216 / ND216_LAST to the path index. Refuses a box-file day outside -28 to
// 366, a latitude beyond +-90, an albedo outside 0 to 1, a J-value number
// beyond the J-value table and a target zenith angle outside 0 to 180 degrees.
Result<CtmBoxInput> ctm_input_stage(ModelState& s, const std::optional<CtmOverride>& override);

// Text as a quoted literal: double quotes, backslash escapes for quotes,
// backslashes and control characters.
std::string quoted_literal(std::string_view text);

}  // namespace quarvo
