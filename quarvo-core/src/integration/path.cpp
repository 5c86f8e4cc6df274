// Path mode: the segment loop, the path records and the profiles they name.

#include "quarvo/integration/path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "decks/deck_checks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/format.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/integration/reports.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/parse.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kLastSegment = 999;
constexpr double kDegreesPerRadian = 57.295779513;
constexpr std::size_t kStdTemperatures = 46;  // temperatures per fort13 profile
constexpr std::size_t kTemperatureLines = 6;  // lines after each fort13 header
constexpr std::size_t kDefaultOzonePoints = 32;
constexpr std::size_t kE10Width = 10;
constexpr std::size_t kRecordColumns = 70;  // a path record's last field ends in column 70

// A field of a path record (0-based bytes [begin, end)): present only when the
// line covers it wholly, its ends fall on character boundaries and it is text.
std::optional<std::string_view> record_field(std::string_view line, std::size_t begin, std::size_t end) {
  if (line.size() < end) return std::nullopt;
  auto field = byte_field(line, begin, end);
  if (!field || !is_valid_utf8(*field)) return std::nullopt;
  return trim(*field);
}

std::string record_label(std::string_view line, std::size_t begin, std::size_t end) {
  return std::string(record_field(line, begin, end).value_or(""));
}

std::optional<std::int32_t> record_i32(std::string_view line, std::size_t begin, std::size_t end) {
  auto field = record_field(line, begin, end);
  return field ? parse_i32(*field) : std::nullopt;
}

// Decimal factors read as written: a D here is no exponent letter.
double record_factor(std::string_view line, std::size_t begin, std::size_t end) {
  auto field = record_field(line, begin, end);
  return field ? parse_f64(*field).value_or(0.0) : 0.0;
}

// Reads E10.3 field text: exponents may be written with D.
std::optional<double> read_e10_text(std::string_view trimmed) {
  std::string text(trimmed);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == 'D' || c == 'd'; }, 'e');
  return parse_f64(text);
}

Error invalid_e10(std::string_view field) {
  return Error{fmt("invalid E10.3 value '{}': {}", field, "invalid float literal")};
}

// A field cut inside a multi-byte character, its other bytes shown as '?'.
std::string printable(std::string_view raw) {
  std::string out(raw);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return out;
}

// Columns 3-10 of a profile header, trimmed.
std::string header_label(std::string_view header) { return record_label(header, 2, 10); }

// The segment's record, read by column.
struct PathRecord {
  std::string atmosphere;
  std::string ozone;
  std::int32_t days = 0;
  double latitude = 0.0;
  double declination = 0.0;
  double ozone_column = 0.0;
  std::int32_t level_shift = 0;
  double aerosol_factor = 0.0;
  double rain_factor = 0.0;
};

// Physical ranges of the record's fields.
constexpr double kMaxDeclinationDeg = 23.5;  // the Earth's axial tilt is 23.44 degrees
constexpr double kMaxOzoneColumn = 1e20;     // cm^-2, some 3700 Dobson units; observed columns stay below 700
constexpr double kMaxFactor = 1000.0;        // on the aerosol surface areas and the rainout factors

// The record as messages name it: its text without trailing blanks.
std::string record_name(std::string_view line) {
  const std::string text = utf8_lossy(line);
  return fmt("path record \"{}\"", std::string_view(text).substr(0, text.find_last_not_of(' ') + 1));
}

// Every field read is within its physical range; blank or unreadable fields
// (which read 0) always are.
Status check_record(const PathRecord& r, std::string_view line) {
  using deck_checks::bad_value;
  using deck_checks::within;
  const std::string record = record_name(line);
  if (r.days < 0) return bad_value("fort01.x", record, "the day count", r.days, "not a count of at least 1");
  QUARVO_TRY(within("fort01.x", record, "the latitude", r.latitude, -90.0, 90.0, "not a latitude within -90 to 90"));
  QUARVO_TRY(within("fort01.x", record, "the declination", r.declination, -kMaxDeclinationDeg, kMaxDeclinationDeg,
                    "not a solar declination within -23.5 to 23.5"));
  QUARVO_TRY(within("fort01.x", record, "the ozone column", r.ozone_column, 0.0, kMaxOzoneColumn,
                    "not an ozone column within 0 to 100000000000000000000 cm-2"));
  QUARVO_TRY(within("fort01.x", record, "the aerosol factor", r.aerosol_factor, 0.0, kMaxFactor,
                    "not a factor within 0 to 1000"));
  QUARVO_TRY(
      within("fort01.x", record, "the BOXRN factor", r.rain_factor, 0.0, kMaxFactor, "not a factor within 0 to 1000"));
  return {};
}

// The record, or nothing when it ends path mode; an error for a field out of its range.
Result<std::optional<PathRecord>> read_record(std::string_view line) {
  if (line.size() < 2) return std::nullopt;
  PathRecord r;
  r.atmosphere = record_label(line, 2, 10);
  r.ozone = record_label(line, 12, 20);
  const auto days = record_i32(line, 20, 25);
  if (!days || *days == 0) return std::nullopt;
  r.days = *days;
  r.latitude = parse_e10(line, 25);
  r.declination = parse_e10(line, 35);
  r.ozone_column = parse_e10(line, 45);
  r.level_shift = record_i32(line, 55, 60).value_or(0);
  r.aerosol_factor = record_factor(line, 60, 65);
  r.rain_factor = record_factor(line, 65, 70);
  QUARVO_TRY(check_record(r, line));
  return r;
}

// Every box that the segment steps (its level 1 to nlev) has a temperature of
// the atmosphere: the new profile or a level shift may have moved it out of
// the range a run is validated in before it starts.
Status check_box_temperatures(const ModelState& s, std::string_view line) {
  const auto bad = deck_checks::first_box_outside_temperatures(s, s.nlev);
  if (!bad) return {};
  return deck_checks::bad_value("fort01.x", record_name(line),
                                fmt("the temperature of box {} at level {}, {} K plus its offset of {} K,",
                                    bad->box + 1, bad->level, bad->level_k, s.BOXTT[bad->box]),
                                bad->box_k, deck_checks::kNotATemperature);
}

// The temperature profile of that label from fort13, on its 2-km grid or the
// pressure grid (a label beginning with P).
Status load_atmosphere(ModelState& s, const std::string& label) {
  const SharedLines& lines = s.fort13_lines;
  for (std::size_t h = 1; h + kTemperatureLines < lines.size(); h += kTemperatureLines + 1) {
    if (header_label(lines[h]) != label) continue;
    QUARVO_TRY_ASSIGN(const auto temps,
                      fixed_e10_values(std::span(lines.begin(), lines.end()), h + 1, kStdTemperatures));
    const std::string& header = lines[h];
    const double p0 = parse_e10(header, 10), gravity = parse_e10(header, 20), radius = parse_e10(header, 30);
    // A record the deck reader would refuse must not reach the hydrostatic build.
    QUARVO_TRY(deck_checks::temperature_record(label, temps, 0, p0, gravity, radius));
    const std::size_t n = std::min(kStdTemperatures, s.nlev);
    for (std::size_t i = 0; i < n; ++i) s.temp_k[i] = temps[i];
    s.p0 = p0;
    s.gravity = gravity;
    s.earth_radius = radius;
    for (std::size_t i = 0; i < s.nlev; ++i) s.z_cm[i] = static_cast<double>(i) * 200000.0;
    hystat(s, label.starts_with('P'));
    return {};
  }
  return fail(fmt("Atmosphere label '{}' not found in fort13", label));
}

// Points per fort14 profile: the last word of its second line.
std::size_t ozone_points(std::string_view line) {
  if (!is_valid_utf8(line)) return kDefaultOzonePoints;
  const auto words = split_whitespace(line);
  if (words.empty()) return kDefaultOzonePoints;
  const auto n = parse_count(words.back());
  return n ? static_cast<std::size_t>(*n) : kDefaultOzonePoints;
}

// The ozone profile of that label from fort14 as the deck reader completes it
// (parts per million made densities in the current air, a short profile
// extended upwards). It is stored only when every level is a finite density.
Status load_ozone(ModelState& s, const std::string& label) {
  const SharedLines& lines = s.fort14_lines;
  if (lines.size() < 2) return fail("fort14 contains no ozone profiles");
  const std::size_t npts = ozone_points(lines[1]);
  const std::size_t data_lines = npts / 8 + (npts % 8 != 0);
  for (std::size_t h = 2; h < lines.size() && data_lines < lines.size() - h; h += data_lines + 1) {
    if (header_label(lines[h]) != label) continue;
    QUARVO_TRY_ASSIGN(const auto values, fixed_e10_values(std::span(lines.begin(), lines.end()), h + 1, npts));
    const std::size_t nlev = s.nlev;
    const std::size_t read = std::min(npts, nlev);
    LevelF64 o3 = s.o3_cm3;
    for (std::size_t i = 0; i < read; ++i) o3[i] = values[i];
    QUARVO_TRY(complete_ozone_profile(o3, read, nlev, s.air_cm3, label));
    const std::string record = fmt("profile '{}'", label);
    for (std::size_t i = 0; i < nlev; ++i)
      QUARVO_TRY(deck_checks::non_negative("fort14.x", record, fmt("ozone at level {}", i + 1), o3[i]));
    s.o3_cm3 = o3;
    return {};
  }
  return fail(fmt("O3 label '{}' not found in fort14", label));
}

// Ozone column of the profile (cm^-2): trapezoids plus a scale height of the
// top density.
double ozone_column(const ModelState& s) {
  const std::size_t n = s.nlev;
  const auto& z = s.z_cm;
  const auto& o3 = s.o3_cm3;
  double c = 0.5 * (z[1] - z[0]) * o3[0];
  for (std::size_t i = 1; i + 1 < n; ++i) c += 0.5 * (z[i + 1] - z[i - 1]) * o3[i];
  c += (0.5 * (z[n - 1] - z[n - 2]) + s.scale_height) * o3[n - 1];
  return c;
}

// Old air density of each box's level; nothing for a box that is switched
// off or above the atmosphere.
std::array<std::optional<double>, kBoxes> old_air_densities(const ModelState& s) {
  std::array<std::optional<double>, kBoxes> m{};
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    const std::size_t l = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b])));
    if (l != 0 && l <= s.nlev) m[b] = s.air_cm3.at(l - 1);
  }
  return m;
}

// Moves every box by the level shift into the new atmosphere, keeping the
// mixing ratios of its species, then rescales its families to its long-lived
// values. A box without a valid old level keeps its densities. A box may end
// at 0 (switched off), below 0 (its magnitude is its level) or above nlev (not
// stepped); its densities are then those of level min(nlev, |BOXDO|), at
// least 1. The shift field has 5 columns, so 999 segments of shifts keep
// BOXDO far inside its range.
void move_boxes(ModelState& s, const std::array<std::optional<double>, kBoxes>& m_old, std::int32_t shift) {
  const std::size_t ndval = static_cast<std::size_t>(std::clamp(s.NDVAL, 0, static_cast<std::int32_t>(kSpecies)));
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    s.BOXDO[b] += shift;
    const std::size_t l = std::min(s.nlev, static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b]))));
    const std::size_t level = std::max<std::size_t>(l, 1) - 1;
    double ratio = 1.0;
    if (m_old[b] && *m_old[b] > 0.0) ratio = s.air_cm3.at(level) / *m_old[b];
    for (std::size_t sp = 0; sp < ndval; ++sp) den_set(s, b, sp, den_get(s, b, sp) * ratio);
    s.box = b;
    s.alt = level;
    fixmix(s);
  }
}

// What path mode integrated of a box: the level of its last integration and
// its failed time steps over every segment.
struct SteppedBox {
  std::size_t level = 0;  // 1-based
  FailedSteps failed;
};
// None for a box that no segment integrated.
using SteppedBoxes = std::array<std::optional<SteppedBox>, kBoxes>;

// Notes box b's integration in the segment just run at `level`, in which
// `failed` of its time steps failed to converge.
void note_stepped_box(const ModelState& s, std::optional<SteppedBox>& box, std::size_t level, std::uint64_t failed) {
  if (!box) box.emplace();
  box->level = level;
  box->failed.days += s.NDAYSD;
  if (failed == 0) return;
  box->failed.count += failed;
  box->failed.cause = failed_steps_cause(s);
}

constexpr std::string_view kPathRun = "Path mode integration";

// Each box that path mode integrated and that the run returns (its level not
// 0) is warned of once, at the end, for each of: time steps that failed to
// converge, densities that are negative or not finite numbers, and solved
// species at 0.
void warn_stepped_boxes(ModelState& s, const SteppedBoxes& stepped) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (!stepped[b] || s.BOXDO[b] == 0) continue;
    warn_failed_steps(s, b, stepped[b]->level, kPathRun, stepped[b]->failed);
    warn_invalid_densities(s, b, stepped[b]->level, kPathRun);
    warn_zero_densities(s, b, stepped[b]->level, kPathRun);
  }
}

}  // namespace

double parse_e10(std::string_view line, std::size_t offset) {
  if (offset > line.size() || line.size() - offset < kE10Width) return 0.0;
  const auto field = byte_field(line, offset, offset + kE10Width);
  if (!field || !is_valid_utf8(*field)) return 0.0;
  return read_e10_text(trim(*field)).value_or(0.0);
}

Result<std::vector<double>> fixed_e10_values(std::span<const std::string> lines, std::size_t first, std::size_t n) {
  std::vector<double> values;
  if (n == 0) return values;
  if (first >= lines.size()) return fail(fmt("expected {} E10.3 values, found {}", n, 0));
  for (std::size_t i = first; i < lines.size() && values.size() < n; ++i) {
    const std::string_view line = lines[i];
    for (std::size_t at = 0; at < line.size() && values.size() < n; at += kE10Width) {
      const std::string_view raw = line.substr(at, kE10Width);
      if (!is_valid_utf8(raw)) return fail(invalid_e10(printable(raw)));
      const std::string_view field = trim(raw);
      if (field.empty()) continue;
      const auto v = read_e10_text(field);
      if (!v) return fail(invalid_e10(field));
      values.push_back(*v);
    }
  }
  if (values.size() < n) return fail(fmt("expected {} E10.3 values, found {}", n, values.size()));
  return values;
}

Result<bool> newatm(ModelState& s) {
  if (s.NBOX > kBoxes) internal_failure(fmt("newatm: {} boxes above {}", s.NBOX, kBoxes));
  if (s.nlev > kLevels) internal_failure(fmt("newatm: {} levels above {}", s.nlev, kLevels));
  if (s.path_records.empty()) {
    s.NDAYSD = 0;
    return false;
  }
  // Read as a fixed-format reader reads a short line: padded with blanks, so
  // that a record whose trailing blanks an editor stripped keeps its fields.
  std::string line = s.path_records.back();
  s.path_records.pop_back();
  if (line.size() >= 2 && line.size() < kRecordColumns) line.resize(kRecordColumns, ' ');
  QUARVO_TRY_ASSIGN(const auto record, read_record(line));
  if (!record) {
    s.NDAYSD = 0;
    return false;
  }
  const PathRecord& r = *record;
  s.NDAYSD = r.days;

  const auto m_old = old_air_densities(s);
  s.lat_deg = r.latitude;
  s.dec_deg = r.declination;
  s.lat_rad = r.latitude / kDegreesPerRadian;
  s.dec_rad = r.declination / kDegreesPerRadian;
  if (!r.atmosphere.empty()) QUARVO_TRY(load_atmosphere(s, r.atmosphere));
  if (!r.ozone.empty()) QUARVO_TRY(load_ozone(s, r.ozone));
  if (!r.atmosphere.empty() || !r.ozone.empty() || r.level_shift != 0) move_boxes(s, m_old, r.level_shift);
  QUARVO_TRY(check_box_temperatures(s, line));

  if (r.ozone_column > 0.0 && s.nlev >= 2) {
    // A profile without ozone cannot be scaled to a column; it is kept.
    const double column = ozone_column(s);
    if (column > 0.0) {
      const double factor = r.ozone_column / column;
      if (!std::isfinite(factor))
        return deck_checks::bad_value("fort01.x", record_name(line), "the ozone column", r.ozone_column,
                                      fmt("too large a multiple of the profile's own column of {} cm-2", column));
      for (std::size_t i = 0; i < s.nlev; ++i) s.o3_cm3[i] *= factor;
    }
  }
  if (r.aerosol_factor > 0.0)
    for (std::size_t b = 0; b < s.NBOX; ++b) {
      s.BOXAA[b] *= r.aerosol_factor;
      s.box_sea_salt[b] *= r.aerosol_factor;
    }
  if (r.rain_factor > 0.0)
    for (std::size_t b = 0; b < s.NBOX; ++b) s.BOXRN[b] *= r.rain_factor;

  setday(s);
  s.recompute_jtable = true;
  return true;
}

Status tpath(ModelState& s, std::ostream& console) {
  if (s.NPSTD > 0) return fail(fmt("PZSTD mode (NPSTD={}) is not implemented; TPATH cannot continue", s.NPSTD));
  if (s.NBOX > kBoxes) internal_failure(fmt("tpath: {} boxes above {}", s.NBOX, kBoxes));
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    prtpth(s, 0, 1, b + 1);
    s.BOXDO[b] = std::abs(s.BOXDO[b]);
  }
  QUARVO_TRY(check_report_writers(s));
  SteppedBoxes stepped{};
  for (std::size_t k = 1; k <= kLastSegment; ++k) {
    s.recompute_jtable = true;
    QUARVO_TRY_ASSIGN(const bool segment, newatm(s));
    if (!segment) break;
    for (std::size_t b = 0; b < s.NBOX; ++b) {
      const auto level = dstep_level(s, b);
      const std::uint64_t failed_before = s.newraf_nonconvergence_count;
      QUARVO_TRY(dstep(s, k, b));
      if (level) note_stepped_box(s, stepped[b], *level, s.newraf_nonconvergence_count - failed_before);
      if (!s.LPRTX) continue;
      print_console(console, fmt("\n----Seg/Day/Box: {:3}{:3}{:3}-----24-hr L=AVG(P-L)\n", k, s.NDAYSD, b + 1));
      prtall(s, 2, 0, s.nrad, console);
      prtall(s, 0, s.NPRTRR, s.nsp, console);
      prtall(s, 11, 0, static_cast<std::uint64_t>(std::max(s.NFVAL, 0)), console);
      QUARVO_TRY(check_console(console));
    }
    QUARVO_TRY(check_report_writers(s));
  }
  warn_stepped_boxes(s, stepped);
  return {};
}

Status tpath(ModelState& s) { return tpath(s, std::cout); }

}  // namespace quarvo
