/*
 * Reads the box-model input deck for a CTM run and applies it to the model state. ctm_input_stage
 * takes one of three sources: a caller override of day and latitude, a default input when the deck
 * file is absent, or the deck parsed by read_boxin_gui plus an optional full-temperature file read
 * by read_boxin_tfull. check_box_file range-checks the parsed values, and only then does
 * apply_box_file write them into ModelState; its month lookup relies on the day check having
 * passed. Profile records are checked as they are read, so the first bad record stops the read and
 * reports its line number.
 */
#include "quarvo/runs/ctm_input.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "decks/deck_checks.hpp"
#include "quarvo/format.hpp"
#include "quarvo/names.hpp"
#include "quarvo/runs/ctm_path.hpp"

namespace quarvo {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// These day bounds keep the month lookup in apply_box_file in range: (day - 1) / 30 truncates
// toward zero, so day -28 gives -29 / 30 = 0, while day -29 would give -1.
constexpr std::int32_t kEarliestDay = -28;  // earlier days have no month of the Sun-Earth distance table
constexpr std::int32_t kLastDay = 366;
// Air densities of the atmosphere: some 40 times the ground's down to that of 300 km.
constexpr double kMinAirCm3 = 1e6;
constexpr double kMaxAirCm3 = 1e21;
// Indexed by month 0 to 11, derived from the day; apply_box_file turns the entry into the flux
// factor 1 / r².
constexpr std::array<double, 12> kSunDistanceAu = {0.9837, 0.9875, 0.9945, 1.0032, 1.0109, 1.0158,
                                                   1.0165, 1.0128, 1.0057, 0.997,  0.9892, 0.9842};

// The next line without its terminator; an empty line past the end of the input.
struct Lines {
  LineReader& reader;
  std::string line;
  std::size_t number = 0;  // 1-based number of the line read last

  // False at the end of the input.
  Result<bool> next() {
    // Incremented even when the read reaches the end, so the count stays in step with the reader.
    ++number;
    QUARVO_TRY_ASSIGN(bool more, reader.read_line(line));
    return more;
  }
  // The flag from next() is dropped, so callers see end of input only as an empty line. The view
  // points into line and lasts only until the next read.
  Result<std::string_view> trimmed() {
    QUARVO_TRY(next());
    return trim(line);
  }
};

// Copies the first N values; v must hold at least N, which parse_exact_i32s guarantees for every
// caller here.
template <std::size_t N>
std::array<std::int32_t, N> to_array(const std::vector<std::int32_t>& v) {
  std::array<std::int32_t, N> a{};
  std::copy_n(v.begin(), N, a.begin());
  return a;
}

// The output file name: what follows the last "\" or "/", boxout.dat when nothing does.
std::filesystem::path output_path(const std::filesystem::path& dir, std::string_view field) {
  // Example: "C:\runs\a.dat" gives "a.dat", and "out/" leaves an empty name and so gives
  // boxout.dat.
  const auto cut = field.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? field : field.substr(cut + 1);
  if (name.empty()) name = "boxout.dat";
  return dir.empty() ? std::filesystem::path(name) : dir / name;
}

// Every token of the line that reads as a number, in order.
std::vector<double> numbers_of(std::string_view line) {
  std::vector<double> values;
  // Tokens that fail to parse are skipped rather than rejected, so labels on a line do not stop
  // the read.
  for (std::string_view tok : split_whitespace(line))
    if (auto v = parse_f64(tok)) values.push_back(*v);
  return values;
}

std::filesystem::path data_file(const ModelState& s, std::string_view name) {
  // The directory's bytes are used as the operating system gave them.
  return s.data_dir.empty() ? std::filesystem::path(name) : std::filesystem::path(s.data_dir) / name;
}

// Any error from status() counts as absent, so a path that cannot be examined sends
// ctm_input_stage to its default input instead of failing.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

Result<std::vector<double>> read_tfull_file(const std::filesystem::path& path) {
  QUARVO_TRY_ASSIGN(LineReader reader, LineReader::open_file(path));
  reader.set_name(path_for_message(path.native()));
  return read_boxin_tfull(reader, path);
}

// A profile record of the box file: every field finite and physical, and a
// NOy that the run takes from the records above 0: the tracer set-up
// partitions it among the NOy species, and the chemistry solver keeps every
// one of them above zero.
Status check_profile_record(std::string_view file, const CtmProfileRecord& r, std::size_t line, std::size_t index,
                            bool noy_used) {
  using namespace deck_checks;
  // Records are numbered from 1 in messages, while index is the 0-based count of records already
  // stored.
  const std::string record = fmt("line {} (profile record {})", line, index + 1);
  QUARVO_TRY(finite(file, record, "the altitude", r.altitude_km));
  QUARVO_TRY(temperature(file, record, "the temperature", r.temperature_k));
  QUARVO_TRY(within(file, record, "the air density", r.air_cm3, kMinAirCm3, kMaxAirCm3,
                    "not an air density within 1e6 to 1e21 cm-3"));
  QUARVO_TRY(non_negative(file, record, "the ozone density", r.o3_cm3));
  // The air density was checked first, so the divisor is at least 1e6 and the ratio is finite.
  if (r.o3_cm3 / r.air_cm3 >= kMaxOzoneMixingRatio)
    return bad_value(file, record, "the ozone density", r.o3_cm3,
                     fmt("an ozone mixing ratio of {}, not below {}", r.o3_cm3 / r.air_cm3, kMaxOzoneMixingRatio));
  QUARVO_TRY(mixing_ratio(file, record, "the NOy mixing ratio", r.noy));
  if (noy_used && r.noy == 0.0)
    return bad_value(file, record, "the NOy mixing ratio", r.noy,
                     "not above 0 (line 4 takes the NOy from the records, and the chemistry solver keeps every member "
                     "of the NOy family above zero)");
  QUARVO_TRY(mixing_ratio(file, record, "the N2O mixing ratio", r.n2o));
  QUARVO_TRY(mixing_ratio(file, record, "the Bry mixing ratio", r.bry));
  return {};
}

// Checks the box file's values that no later step could handle, in line order.
Status check_box_file(const BoxinGui& g) {
  using deck_checks::within;
  const std::string_view file = g.file;
  // The day bounds are checked first because apply_box_file indexes the distance table by day.
  if (g.day < kEarliestDay)
    return fail(fmt("{} day {} is out of range; days before {} have no Sun-Earth distance", file, g.day, kEarliestDay));
  if (g.day > kLastDay)
    return fail(fmt("{} day {} is out of range; a day of the year is at most {}", file, g.day, kLastDay));
  QUARVO_TRY(within(file, "line 2", "the latitude", g.latitude_deg, -90.0, 90.0, "not a latitude within -90 to 90"));
  QUARVO_TRY(within(file, "line 3", "the surface albedo", g.albedo, 0.0, 1.0, "not an albedo within 0 to 1"));
  // Entries of zero or below pass here; box_columns skips them as unused slots.
  for (std::int32_t v : g.input.output.ipjv)
    if (v > static_cast<std::int32_t>(kJValues))
      return fail(fmt("{} ipjv entry {} names no J-value; only {} J-values are in use", file, v, kJValues));
  QUARVO_TRY(within(file, "line 10", "the target solar zenith angle", g.input.output.target_sza_deg, 0.0, 180.0,
                    "not an angle within 0 to 180 degrees"));
  return {};
}

// The solar declination (radians) of day d, the terms summed in the order written.
double declination(std::int32_t d) {
  // x is the year angle in radians, one full turn per 365 days.
  const double x = d * 6.283185307179586 / 365.0;
  return 0.006918 - 0.399912 * std::cos(x) + 0.070257 * std::sin(x) - 0.006758 * std::cos(2.0 * x) +
         0.000907 * std::sin(2.0 * x) - 0.002697 * std::cos(3.0 * x) + 0.00148 * std::sin(3.0 * x);
}

void apply_box_file(ModelState& s, const BoxinGui& g) {
  s.albedo = g.albedo;
  s.lat_rad = g.latitude_deg * kDegToRad;
  s.lat_deg = g.latitude_deg;
  const double dec = declination(g.day);
  s.dec_rad = dec;
  s.dec_deg = dec * 57.29578;
  // Day 45: 44 / 30 = 1, which picks February's entry; day 366: 365 / 30 = 12, clamped to 11.
  const auto month = static_cast<std::size_t>(std::min((g.day - 1) / 30, 11));  // day >= -28 checked
  const double r = kSunDistanceAu[month];
  // For r = 0.9837 this is about 1.0334.
  s.flux_factor = 1.0 / (r * r);
  s.ctm_use_noy = g.use_record[0];
  s.ctm_use_n2o = g.use_record[1];
  s.ctm_use_bry = g.use_record[2];
  // nsp_switch holds parse_i32's result without a default, so a line that does not parse leaves
  // nsp unchanged.
  if (g.nsp_switch == 1) s.nsp = 30;
  std::int32_t path = ctm_path_index(g.day, g.latitude_deg);
  // Path indices below 2, including 0 and negatives, become 1.
  if (path < 2) path = 1;
  s.ND216 = path;
  s.ND216_LAST = path;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xf]);
          out += "}";
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

Result<std::vector<std::int32_t>> parse_exact_i32s(std::string_view file, std::string_view line, std::size_t n,
                                                   std::string_view label) {
  const auto tokens = split_whitespace(line);
  // The count is checked before any token is parsed, so a short line reports its count rather than
  // a bad integer.
  if (tokens.size() != n) return fail(fmt("{} {} line has {} integers; expected {}", file, label, tokens.size(), n));
  std::vector<std::int32_t> values;
  values.reserve(n);
  for (std::string_view tok : tokens) {
    auto v = parse_i32(tok);
    if (!v) return fail(fmt("{} {} contains invalid integer {}", file, label, quoted_literal(tok)));
    values.push_back(*v);
  }
  return values;
}

// Reads the deck in a fixed line order: day, latitude, albedo, record switches, an unused line,
// the ipf, ipfr and ipjv lists, the one-angle switch, target angle, half-day, species switch and
// output name, then an optional mode line and profile records. Single values that do not parse
// become 0 without error; only the three list lines fail on a wrong count or a bad integer.
Result<BoxinGui> read_boxin_gui(LineReader& reader, const std::filesystem::path& dir) {
  Lines in{reader, {}};
  BoxinGui g;
  g.file = reader.name();
  CtmOutputSettings& out = g.input.output;

  QUARVO_TRY_ASSIGN(auto text, in.trimmed());
  g.day = parse_i32(text).value_or(0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  g.latitude_deg = parse_f64(text).value_or(0.0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  g.albedo = parse_f64(text).value_or(0.0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  const auto switches = split_whitespace(text);
  for (std::size_t k = 0; k < g.use_record.size(); ++k)
    g.use_record[k] = k < switches.size() ? parse_count(switches[k]).value_or(0) : 0;
  QUARVO_TRY(in.next());  // a number the run does not use

  QUARVO_TRY_ASSIGN(text, in.trimmed());
  QUARVO_TRY_ASSIGN(auto ipf, parse_exact_i32s(g.file, text, 8, "ipf"));
  out.ipf = to_array<8>(ipf);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  QUARVO_TRY_ASSIGN(auto ipfr, parse_exact_i32s(g.file, text, 24, "ipfr"));
  out.ipfr = to_array<24>(ipfr);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  QUARVO_TRY_ASSIGN(auto ipjv, parse_exact_i32s(g.file, text, 10, "ipjv"));
  out.ipjv = to_array<10>(ipjv);

  QUARVO_TRY_ASSIGN(text, in.trimmed());
  out.one_sza = parse_i32(text).value_or(0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  out.target_sza_deg = parse_f64(text).value_or(0.0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  out.half_day = parse_i32(text).value_or(0);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  g.nsp_switch = parse_i32(text);
  QUARVO_TRY_ASSIGN(text, in.trimmed());
  out.output_path = output_path(dir, text);

  // End of input here is not an error: the deck then keeps the default mode and full-temperature
  // switch and has no records.
  QUARVO_TRY_ASSIGN(bool has_mode_line, in.next());
  if (!has_mode_line) return g;
  const auto mode = split_whitespace(in.line);
  // An absent or unparsable mode defaults to 1, which ends the read without records.
  g.input.profile_mode = mode.size() > 0 ? parse_i32(mode[0]).value_or(1) : 1;
  g.input.full_temperature_switch = mode.size() > 1 ? parse_i32(mode[1]).value_or(0) : 0;
  if (g.input.profile_mode == 1) return g;

  for (;;) {
    QUARVO_TRY_ASSIGN(bool more, in.next());
    if (!more) break;
    const auto v = numbers_of(in.line);
    // Lines with fewer than seven numbers, such as blanks or headings, are skipped; numbers past
    // the seventh are ignored.
    if (v.size() < 7) continue;
    const CtmProfileRecord r{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    QUARVO_TRY(check_profile_record(g.file, r, in.number, g.input.records.size(), g.use_record[0] == 1));
    g.input.records.push_back(r);
  }
  return g;
}

Result<std::vector<double>> read_boxin_tfull(LineReader& reader, const std::filesystem::path& path) {
  std::vector<double> temps;
  std::string line;
  // Every physical line is counted, skipped ones included, so messages point at the real line.
  for (std::size_t number = 1;; ++number) {
    QUARVO_TRY_ASSIGN(bool more, reader.read_line(line));
    if (!more) break;
    const auto v = numbers_of(line);
    // Only the second number of a line is kept, as the temperature.
    if (v.size() < 2) continue;
    QUARVO_TRY(
        deck_checks::temperature(path_for_message(path.native()), fmt("line {}", number), "the temperature", v[1]));
    temps.push_back(v[1]);
  }
  // A file with no usable line fails here instead of yielding an empty profile.
  if (temps.empty()) return fail(fmt("{} has no temperatures", path_for_message(path.native())));
  return temps;
}

Result<CtmBoxInput> ctm_input_stage(ModelState& s, const std::optional<CtmOverride>& override) {
  // An empty data_dir means paths relative to the working directory.
  const std::filesystem::path dir = s.data_dir.empty() ? std::filesystem::path() : std::filesystem::path(s.data_dir);
  if (override) {
    CtmBoxInput input;
    // The override skips the deck: only the output name, day, path index and latitude are set,
    // while albedo, declination and flux factor keep their current values.
    input.output.output_path = output_path(dir, "");
    input.output.day = override->julian_day;
    const std::int32_t path = ctm_path_index(override->julian_day, override->latitude_deg);
    s.ND216 = path;
    s.ND216_LAST = path;
    s.lat_deg = override->latitude_deg;
    s.lat_rad = override->latitude_deg * kDegToRad;
    return input;
  }

  const auto boxin = data_file(s, "boxin_gui.dat");
  // A missing deck is not an error; the run goes on with a default input that writes boxout.dat.
  if (!metadata_readable(boxin)) {
    CtmBoxInput input;
    input.output.output_path = output_path(dir, "");
    return input;
  }
  BoxinGui g;
  {
    QUARVO_TRY_ASSIGN(LineReader reader, LineReader::open_file(boxin));
    reader.set_name(path_for_message(boxin.native()));
    QUARVO_TRY_ASSIGN(g, read_boxin_gui(reader, dir));
  }
  if (g.input.full_temperature_switch == 1) {
    QUARVO_TRY_ASSIGN(g.input.full_temperatures, read_tfull_file(data_file(s, "boxin_gui_Tfull.dat")));
  }
  // Copied into the output settings, where the header writer prints it as the Julian day.
  g.input.output.day = g.day;
  // Checks run only after both files have been read, and apply_box_file runs only after the checks
  // pass, so a failed check leaves the model state untouched.
  QUARVO_TRY(check_box_file(g));
  apply_box_file(s, g);
  return std::move(g.input);
}

}  // namespace quarvo
