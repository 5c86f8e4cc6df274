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

// A label of a path record (0-based bytes [begin, end)), trimmed: present
// only when the line covers it wholly, its ends fall on character boundaries
// and it is text.
std::optional<std::string_view> record_field(std::string_view line, std::size_t begin, std::size_t end) {
  if (line.size() < end) return std::nullopt;
  auto field = byte_field(line, begin, end);
  if (!field || !is_valid_utf8(*field)) return std::nullopt;
  return trim(*field);
}

std::string record_label(std::string_view line, std::size_t begin, std::size_t end) {
  return std::string(record_field(line, begin, end).value_or(""));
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

// A numeric field of a path record: its 0-based bytes [begin, end), its name
// in messages and what its text must read as.
enum class FieldForm { days, e10, levels, decimal };
struct NumericField {
  std::size_t begin, end;
  std::string_view name;
  FieldForm form;
};
constexpr NumericField kDayCount{20, 25, "the day count", FieldForm::days};
constexpr NumericField kLatitude{25, 35, "the latitude", FieldForm::e10};
constexpr NumericField kDeclination{35, 45, "the declination", FieldForm::e10};
constexpr NumericField kOzoneColumnField{45, 55, "the ozone column", FieldForm::e10};
constexpr NumericField kLevelShift{55, 60, "the level shift", FieldForm::levels};
constexpr NumericField kAerosolFactor{60, 65, "the aerosol factor", FieldForm::decimal};
constexpr NumericField kRainFactor{65, 70, "the BOXRN factor", FieldForm::decimal};
// The fields after the day count, in column order: a record that ends path
// mode holds no number in any of them.
constexpr std::array<NumericField, 6> kLaterFields = {kLatitude,   kDeclination,   kOzoneColumnField,
                                                      kLevelShift, kAerosolFactor, kRainFactor};
constexpr std::size_t kFirstReadColumn = 2;  // columns 1-2 are not read

// Physical ranges of the record's fields.
constexpr double kMaxDeclinationDeg = 23.5;  // the Earth's axial tilt is 23.44 degrees
// Ozone columns (cm^-2). The thinnest ozone hole keeps some 2.5e18 (93 Dobson
// units); below 1e16 (0.37 DU) the photolysis rates see no ozone above the
// boxes, in effect: J(O1D) at level 5 of the standard atmosphere is 367 times
// its value with the standard column at 1e16 and 418 times with no ozone at
// all (at 1e14 417). Observed columns stay below 700 DU, 1.9e19.
constexpr double kMinOzoneColumn = 1e16;
constexpr double kMaxOzoneColumn = 1e20;  // some 3700 Dobson units
constexpr double kMaxFactor = 1000.0;     // on the aerosol surface areas and the rainout factors

// A record's text as messages show it: quoted, without trailing blanks, a
// tab shown as \t.
std::string quoted_record(std::string_view line) {
  const std::string text = utf8_lossy(line.substr(0, line.find_last_not_of(' ') + 1));
  std::string shown;
  for (char c : text) {
    if (c == '\t') shown += "\\t";
    else shown.push_back(c);
  }
  return fmt("\"{}\"", shown);
}

// The record as messages name it: its deck line, when known, and its text.
std::string record_name(std::string_view line, std::size_t deck_line) {
  if (deck_line == 0) return fmt("path record {}", quoted_record(line));
  return fmt("line {}, path record {}", deck_line, quoted_record(line));
}

std::unexpected<Error> record_error(std::string_view line, std::size_t deck_line, std::string_view what) {
  return fail(fmt("fort01.x: {}: {}", record_name(line, deck_line), what));
}

std::string field_columns(const NumericField& f) { return fmt("{} (columns {}-{})", f.name, f.begin + 1, f.end); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool holds_digit(std::string_view text) { return std::any_of(text.begin(), text.end(), is_digit); }

// The bytes of field f that the line holds: cut at its end, empty when it
// ends before the field.
std::string_view field_bytes(std::string_view line, const NumericField& f) {
  if (line.size() <= f.begin) return {};
  return line.substr(f.begin, std::min(f.end, line.size()) - f.begin);
}

// Whether a field holds a number: a digit, or text that reads as one (inf, nan).
bool holds_number(std::string_view raw) {
  if (holds_digit(raw)) return true;
  return is_valid_utf8(raw) && parse_f64(trim(raw)).has_value();
}

std::unexpected<Error> unreadable(std::string_view line, std::size_t deck_line, const NumericField& f,
                                  std::string_view text) {
  static constexpr std::string_view kForms[] = {
      "not a whole number of days", "not a number in E10.3 form (such as 4.500E+01 or 4.500D+01)",
      "not a whole number of levels", "not a decimal number (such as 2.0 or 1e2; D is no exponent letter here)"};
  return record_error(
      line, deck_line,
      fmt("{} reads \"{}\", which is {}", field_columns(f), utf8_lossy(text), kForms[static_cast<int>(f.form)]));
}

// The trimmed text of field f of a segment's record; nothing when it is blank
// or the line ends before it or inside its blanks. A line that ends inside
// its text may have lost the rest of it: an error.
Result<std::optional<std::string_view>> field_text(std::string_view line, std::size_t deck_line,
                                                   const NumericField& f) {
  const std::string_view raw = field_bytes(line, f);
  if (!is_valid_utf8(raw)) return unreadable(line, deck_line, f, raw);  // a character cut at the field's edge
  const std::string_view text = trim(raw);
  if (text.empty()) return std::nullopt;
  if (line.size() < f.end)
    return record_error(line, deck_line,
                        fmt("the line ends in column {}, inside {}, whose text \"{}\" may be cut short: write the "
                            "field out to its last column, {}",
                            line.size(), field_columns(f), text, f.end));
  return text;
}

Result<std::int32_t> whole_field(std::string_view line, std::size_t deck_line, const NumericField& f) {
  QUARVO_TRY_ASSIGN(const auto text, field_text(line, deck_line, f));
  if (!text) return 0;
  const auto v = parse_i32(*text);
  if (!v) return unreadable(line, deck_line, f, *text);
  return *v;
}

// An E10.3 field (exponents may be written with D) or a decimal factor (D is
// no exponent letter); blank reads 0.
Result<double> real_field(std::string_view line, std::size_t deck_line, const NumericField& f) {
  QUARVO_TRY_ASSIGN(const auto text, field_text(line, deck_line, f));
  if (!text) return 0.0;
  const auto v = f.form == FieldForm::e10 ? read_e10_text(*text) : parse_f64(*text);
  if (!v) return unreadable(line, deck_line, f, *text);
  return *v;
}

// An ozone column refused: its value in the exponent form of its field
// (1e+30 as 1e30, not 31 digits).
std::unexpected<Error> bad_ozone_column(std::string_view record, double column, std::string_view rule) {
  return fail(fmt("fort01.x: {}: the ozone column is {}, {}", record, format_exp(column, -1), rule));
}

// Every field read is within its physical range; blank fields (which read 0) always are.
Status check_record(const PathRecord& r, std::string_view line, std::size_t deck_line) {
  using deck_checks::bad_value;
  using deck_checks::within;
  const std::string record = record_name(line, deck_line);
  if (r.days < 0) return bad_value("fort01.x", record, "the day count", r.days, "not a count of at least 1");
  QUARVO_TRY(within("fort01.x", record, "the latitude", r.latitude, -90.0, 90.0, "not a latitude within -90 to 90"));
  QUARVO_TRY(within("fort01.x", record, "the declination", r.declination, -kMaxDeclinationDeg, kMaxDeclinationDeg,
                    "not a solar declination within -23.5 to 23.5"));
  const double column = r.ozone_column;
  if (!std::isfinite(column) || column < 0.0 || column > kMaxOzoneColumn)
    return bad_ozone_column(record, column, "not an ozone column within 0 to 1e20 cm-2");
  if (column > 0.0 && column < kMinOzoneColumn)
    return bad_ozone_column(
        record, column,
        "below 1e16 cm-2 (0.37 Dobson units; the thinnest ozone hole keeps some 2.5e18): the photolysis rates would "
        "see no ozone above the boxes, in effect, and the ultraviolet that ozone absorbs would reach them unfiltered "
        "(0 or a blank field keeps the profile's own column)");
  QUARVO_TRY(within("fort01.x", record, "the aerosol factor", r.aerosol_factor, 0.0, kMaxFactor,
                    "not a factor within 0 to 1000"));
  QUARVO_TRY(
      within("fort01.x", record, "the BOXRN factor", r.rain_factor, 0.0, kMaxFactor, "not a factor within 0 to 1000"));
  return {};
}

// A line whose day count would end path mode (`day`: how it reads) but whose
// later field `later` holds a number: a segment mistyped or shifted.
std::unexpected<Error> not_a_terminator(std::string_view line, std::size_t deck_line, std::string_view day,
                                        const NumericField& later) {
  return record_error(
      line, deck_line,
      fmt("{} {}, which would end path mode, but {} holds \"{}\": a record that ends path mode holds no number after "
          "its day count, so this is a segment's record with its day count mistyped or its fields out of their "
          "columns",
          field_columns(kDayCount), day, field_columns(later), utf8_lossy(trim(field_bytes(line, later)))));
}

// The first field after the day count that holds a number.
const NumericField* later_number(std::string_view line) {
  for (const NumericField& f : kLaterFields)
    if (holds_number(field_bytes(line, f))) return &f;
  return nullptr;
}

// The record of the next segment, or nothing when the line ends path mode:
// shorter than 2 characters, or a day count of 0, blank or without a digit
// (a line that ends before column 21 included) and no number in a later
// field. Refused: a line that is not UTF-8 text, a tab among the columns read
// of a line with a digit there, a field that does not read as a number of its
// form or that the line ends inside, a day count that would end path mode
// with a number after it, a field out of its range. `deck_line` names the
// line in messages (0: not known).
Result<std::optional<PathRecord>> read_record(std::string_view line, std::size_t deck_line) {
  if (line.size() < 2) return std::nullopt;
  if (const auto at = first_invalid_utf8(line)) return fail(not_utf8_message("fort01.x", deck_line, line, *at));
  const std::string_view read = line.substr(kFirstReadColumn, kRecordColumns - kFirstReadColumn);
  if (const std::size_t tab = read.find('\t'); tab != std::string_view::npos && holds_digit(read))
    return record_error(line, deck_line,
                        fmt("column {} holds a tab: a path record is read by fixed columns, which tab-separated text "
                            "does not keep; write its fields in their columns with blanks",
                            kFirstReadColumn + tab + 1));
  const std::string_view day_bytes = field_bytes(line, kDayCount);
  if (!holds_digit(day_bytes)) {
    const NumericField* later = later_number(line);
    if (!later) return std::nullopt;
    const std::string_view day = trim(day_bytes);
    return not_a_terminator(line, deck_line, day.empty() ? "is blank" : fmt("reads \"{}\", not a number", day), *later);
  }
  QUARVO_TRY_ASSIGN(const std::int32_t days, whole_field(line, deck_line, kDayCount));
  if (days == 0) {
    if (const NumericField* later = later_number(line)) return not_a_terminator(line, deck_line, "is 0", *later);
    return std::nullopt;
  }
  PathRecord r;
  r.days = days;
  r.atmosphere = record_label(line, 2, 10);
  r.ozone = record_label(line, 12, 20);
  QUARVO_TRY_ASSIGN(r.latitude, real_field(line, deck_line, kLatitude));
  QUARVO_TRY_ASSIGN(r.declination, real_field(line, deck_line, kDeclination));
  QUARVO_TRY_ASSIGN(r.ozone_column, real_field(line, deck_line, kOzoneColumnField));
  QUARVO_TRY_ASSIGN(r.level_shift, whole_field(line, deck_line, kLevelShift));
  QUARVO_TRY_ASSIGN(r.aerosol_factor, real_field(line, deck_line, kAerosolFactor));
  QUARVO_TRY_ASSIGN(r.rain_factor, real_field(line, deck_line, kRainFactor));
  QUARVO_TRY(check_record(r, line, deck_line));
  return r;
}

// The radiative levels (1-based) below and above box b, which lies between them.
std::pair<std::int64_t, std::int64_t> levels_around(const ModelState& s, std::size_t b) {
  return {static_cast<std::int64_t>(s.box_jlev_lo[b]) + 1, static_cast<std::int64_t>(s.box_jlev_hi[b]) + 1};
}

std::string beyond_levels(std::int64_t to, std::int64_t top) {
  return to < 1 ? std::string("below the lowest level, 1") : fmt("above the top level, {}", top);
}

// The level shift keeps every box in use (BOXDO not 0) within the levels of
// the atmosphere, 1 to nlev; a box between two levels moves with both.
Status check_level_shift(const ModelState& s, std::int32_t shift, std::string_view line, std::size_t deck_line) {
  if (shift == 0) return {};
  const auto top = static_cast<std::int64_t>(s.nlev);
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (s.BOXDO[b] == 0) continue;
    if (box_between_levels(s, b)) {
      const auto [lo, hi] = levels_around(s, b);
      if (lo + shift >= 1 && hi + shift <= top) continue;
      return record_error(line, deck_line,
                          fmt("the level shift of {} takes box {}, between levels {} and {}, to between levels {} and "
                              "{}, {}",
                              shift, b + 1, lo, hi, lo + shift, hi + shift,
                              beyond_levels(lo + shift < 1 ? lo + shift : hi + shift, top)));
    }
    const std::int64_t from = s.BOXDO[b];
    const std::int64_t to = from + shift;
    if (to >= 1 && to <= top) continue;
    return record_error(line, deck_line,
                        fmt("the level shift of {} takes box {} from level {} to level {}, {}", shift, b + 1, from, to,
                            beyond_levels(to, top)));
  }
  return {};
}

// An ozone column rescales the profile to it through the profile's own
// column, which takes two levels or more to integrate over.
Status check_ozone_column_levels(const ModelState& s, double column, std::string_view line, std::size_t deck_line) {
  if (column <= 0.0 || s.nlev >= 2) return {};
  return record_error(line, deck_line,
                      fmt("{} is {} cm-2, but the atmosphere has {} level{}, and a profile's column takes 2 levels or "
                          "more to integrate over: leave the field blank or 0 with an atmosphere of one level",
                          field_columns(kOzoneColumnField), format_exp(column, -1), s.nlev, s.nlev == 1 ? "" : "s"));
}

// Every box that the segment steps (its level 1 to nlev) has a temperature of
// the atmosphere: the new profile or a level shift may have moved it out of
// the range a run is validated in before it starts.
Status check_box_temperatures(const ModelState& s, std::string_view line, std::size_t deck_line) {
  const auto bad = deck_checks::first_box_outside_temperatures(s, chemistry_levels(s));
  if (!bad) return {};
  return deck_checks::bad_value("fort01.x", record_name(line, deck_line),
                                fmt("the temperature of box {} at level {}, {} K plus its offset of {} K,",
                                    bad->box + 1, bad->level, bad->level_k, s.BOXTT[bad->box]),
                                bad->box_k, deck_checks::kNotATemperature);
}

// Why a profile may be missing from the kept lines of a deck: the line that
// ended them, which path mode reads no further than.
std::string lines_cut_note(const std::string& cut) {
  if (cut.empty()) return {};
  return fmt("; path mode reads the deck's profiles only up to a line it cannot read: {}", cut);
}

// The header lines of the profiles of fort13: lines 1, 8, 15, ..., each with
// its temperature lines after it.
std::vector<std::size_t> atmosphere_headers(const SharedLines& lines) {
  std::vector<std::size_t> headers;
  for (std::size_t h = 1; h + kTemperatureLines < lines.size(); h += kTemperatureLines + 1) headers.push_back(h);
  return headers;
}

// Labels a message lists of a deck that holds more: a long deck (the built-in
// fort13.x holds over 200) would bury the message.
constexpr std::size_t kLabelsListed = 10;

bool same_but_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The labels of the deck's profiles in deck order, the first kLabelsListed of a longer deck.
std::string labels_held(std::string_view deck, const SharedLines& lines, std::span<const std::size_t> headers) {
  const std::size_t n = headers.size(), listed = std::min(n, kLabelsListed);
  if (n == 0) return fmt("{} holds no profile", deck);
  std::string held;
  for (std::size_t i = 0; i < listed; ++i)
    held += fmt("{}'{}'", i == 0 ? "" : i + 1 == n ? " and " : ", ", header_label(lines[headers[i]]));
  if (n == 1) return fmt("{} holds one, {}", deck, held);
  if (listed < n) return fmt("{} holds {} profiles, in this order {} and {} more", deck, n, held, n - listed);
  return fmt("{} holds {}, in this order", deck, held);
}

// A label of the path record not found among the profiles of a deck:
// `not_found` in the words of the message, the record, the labels the deck
// holds, one that differs only in letter case, and why a profile may be
// missing from its kept lines (`cut`).
std::unexpected<Error> label_not_found(std::string_view label, std::string_view not_found, std::string_view record,
                                       std::string_view deck, const SharedLines& lines,
                                       std::span<const std::size_t> headers, const std::string& cut) {
  std::string case_note;
  for (const std::size_t h : headers)
    if (const std::string held = header_label(lines[h]); same_but_case(held, label)) {
      case_note = fmt(", and the deck's '{}' differs from it only in case", held);
      break;
    }
  return fail(fmt("fort01.x: {}: {}: {}; labels are matched with their letter case exactly{}{}", record, not_found,
                  labels_held(deck, lines, headers), case_note, lines_cut_note(cut)));
}

// The temperature profile of that label from fort13, on its 2-km grid or the
// pressure grid (a label beginning with P); `record` names the path record.
Status load_atmosphere(ModelState& s, const std::string& label, std::string_view record) {
  const SharedLines& lines = s.fort13_lines;
  const std::vector<std::size_t> headers = atmosphere_headers(lines);
  for (const std::size_t h : headers) {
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
  return label_not_found(label, fmt("Atmosphere label '{}' not found in fort13", label), record, "fort13.x", lines,
                         headers, s.fort13_lines_cut);
}

// Points per fort14 profile: the last word of its second line.
std::size_t ozone_points(std::string_view line) {
  if (!is_valid_utf8(line)) return kDefaultOzonePoints;
  const auto words = split_whitespace(line);
  if (words.empty()) return kDefaultOzonePoints;
  const auto n = parse_count(words.back());
  return n ? static_cast<std::size_t>(*n) : kDefaultOzonePoints;
}

// The header lines of the profiles of fort14 of npts points each: lines 2,
// 2 + (P + 1), ... with P = ceil(npts / 8), each with its P data lines after it.
std::vector<std::size_t> ozone_headers(const SharedLines& lines, std::size_t npts) {
  const std::size_t data_lines = npts / 8 + (npts % 8 != 0);
  std::vector<std::size_t> headers;
  for (std::size_t h = 2; h < lines.size() && data_lines < lines.size() - h; h += data_lines + 1) headers.push_back(h);
  return headers;
}

// The ozone profile of that label from fort14 as the deck reader completes it
// (parts per million made densities in the current air, a short profile
// extended upwards). It is stored only when every level is a finite density.
// `record` names the path record.
Status load_ozone(ModelState& s, const std::string& label, std::string_view record) {
  const SharedLines& lines = s.fort14_lines;
  if (lines.size() < 2) return fail("fort14 contains no ozone profiles");
  const std::size_t npts = ozone_points(lines[1]);
  const std::vector<std::size_t> headers = ozone_headers(lines, npts);
  for (const std::size_t h : headers) {
    if (header_label(lines[h]) != label) continue;
    QUARVO_TRY_ASSIGN(const auto values, fixed_e10_values(std::span(lines.begin(), lines.end()), h + 1, npts));
    const std::size_t nlev = s.nlev;
    const std::size_t read = std::min(npts, nlev);
    LevelF64 o3 = s.o3_cm3;
    for (std::size_t i = 0; i < read; ++i) o3[i] = values[i];
    QUARVO_TRY(complete_ozone_profile(o3, read, nlev, s.air_cm3, label));
    const std::string profile = fmt("profile '{}'", label);
    for (std::size_t i = 0; i < nlev; ++i)
      QUARVO_TRY(deck_checks::non_negative("fort14.x", profile, fmt("ozone at level {}", i + 1), o3[i]));
    s.o3_cm3 = o3;
    return {};
  }
  return label_not_found(label, fmt("O3 label '{}' not found in fort14", label), record, "fort14.x", lines, headers,
                         s.fort14_lines_cut);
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
// off or above the atmosphere (and not between two of its levels).
std::array<std::optional<double>, kBoxes> old_air_densities(const ModelState& s) {
  std::array<std::optional<double>, kBoxes> m{};
  for (std::size_t b = 0; b < s.NBOX; ++b)
    if (const auto level = dstep_level(s, b)) m[b] = s.air_cm3.at(*level - 1);
  return m;
}

// Box b, between two levels, moved by the shift with both of them: its
// chemistry level is built again between them at its weight, from the
// segment's atmosphere, as it was at the start of the run. Returns that
// level (0-based).
std::size_t move_between_levels(ModelState& s, std::size_t b, std::int32_t shift) {
  s.box_jlev_lo[b] = static_cast<std::size_t>(static_cast<std::int64_t>(s.box_jlev_lo[b]) + shift);
  s.box_jlev_hi[b] = static_cast<std::size_t>(static_cast<std::int64_t>(s.box_jlev_hi[b]) + shift);
  const std::size_t lo = s.box_jlev_lo[b], hi = s.box_jlev_hi[b];
  const std::size_t k = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b]))) - 1;
  const double w = s.box_jlev_wt[b];
  build_off_grid_level(s, k, hi, s.z_cm[lo] + w * (s.z_cm[hi] - s.z_cm[lo]), w);
  return k;
}

// Box b on a level moved by the shift; its photolysis follows it to its new
// level. Returns that level (0-based), at least the lowest.
std::size_t move_on_level(ModelState& s, std::size_t b, std::int32_t shift) {
  s.BOXDO[b] += shift;
  const std::size_t l = std::min(s.nlev, static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(s.BOXDO[b]))));
  const std::size_t level = std::max<std::size_t>(l, 1) - 1;
  s.box_jlev_lo[b] = s.box_jlev_hi[b] = level;
  s.box_jlev_wt[b] = 0.0;
  return level;
}

// Moves every box by the level shift into the new atmosphere, keeping the
// mixing ratios of its species, then rescales its families to its long-lived
// values. A box without a valid old level keeps its densities. A box in use
// stays within 1 to nlev (check_level_shift); one that was off (level 0) may
// end below 0 (its magnitude is its level) or above nlev (not stepped), its
// densities then those of level min(nlev, |BOXDO|), at least 1. The shift
// field has 5 columns, so 999 segments of shifts keep BOXDO far inside its
// range.
void move_boxes(ModelState& s, const std::array<std::optional<double>, kBoxes>& m_old, std::int32_t shift) {
  const std::size_t ndval = static_cast<std::size_t>(std::clamp(s.NDVAL, 0, static_cast<std::int32_t>(kSpecies)));
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    const std::size_t level = box_between_levels(s, b) ? move_between_levels(s, b, shift) : move_on_level(s, b, shift);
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
// converge, densities and long-lived values that are negative or not finite
// numbers, and solved species at 0.
void warn_stepped_boxes(ModelState& s, const SteppedBoxes& stepped) {
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    if (!stepped[b] || s.BOXDO[b] == 0) continue;
    warn_integrated_box(s, b, stepped[b]->level, kPathRun, stepped[b]->failed);
    warn_zero_densities(s, b, stepped[b]->level, kPathRun);
  }
}

// After the last segment path mode runs: a warning naming the records it
// leaves unread, those before the next terminator (or the deck's end).
void warn_unread_records(ModelState& s) {
  std::size_t unread = 0;
  for (std::size_t i = s.path_records.size(); i-- > 0; ++unread) {
    const auto record = read_record(s.path_records[i], 0);
    if (record && !*record) break;
  }
  if (unread == 0) return;
  const std::string from = s.path_record_line == 0 ? std::string() : fmt(" from line {} on", s.path_record_line);
  s.rafday_warnings.push_back(
      fmt("Path mode ran {} segments, the most it runs, and stopped: {} path record{} of fort01.x{} {} not read, "
          "and the results are those of segment {}.",
          kLastSegment, unread, unread == 1 ? "" : "s", from, unread == 1 ? "was" : "were", kLastSegment));
}

// Whether a line that ended path mode is blank or short: shorter than 2
// characters, or without text in its day count (columns 21-25). A terminator
// written out holds text there ("0", ".."), and the lines after it stay
// unread without a word.
bool ends_as_blank(std::string_view line) {
  if (line.size() < 2) return true;
  const std::string_view day = field_bytes(line, kDayCount);
  return is_valid_utf8(day) && trim(day).empty();
}

// The line that ended path mode (`ending`, at deck line `ending_line`, 0 when
// not known) as the records-after-it warning names it.
std::string blank_ending_name(std::string_view ending, std::size_t ending_line) {
  const bool blank = trim(utf8_lossy(ending)).empty();
  if (ending_line == 0)
    return blank ? "a blank line among the path records"
                 : fmt("the path record {}, which has no day count (columns 21-25),", quoted_record(ending));
  if (blank) return fmt("line {}, which is blank,", ending_line);
  return fmt("line {}, {}, which has no day count (columns 21-25),", ending_line, quoted_record(ending));
}

// Path mode ended at a blank or short line: when a line after it, before the
// next terminator that is written out (or the end of the records), reads as
// a segment's record, a warning naming both lines and counting the records
// not run (an unreadable one among them too: none of them was read).
void warn_records_after_blank(ModelState& s, std::string_view ending, std::size_t ending_line) {
  const std::size_t n = s.path_records.size();
  std::size_t not_run = 0, first = n;  // first: index in path_records, which holds the records in reverse
  bool segment = false;
  for (std::size_t i = n; i-- > 0;) {
    const auto record = read_record(s.path_records[i], 0);
    if (record && !*record) {
      if (ends_as_blank(s.path_records[i])) continue;
      break;
    }
    if (not_run++ == 0) first = i;
    segment = segment || record.has_value();
  }
  if (!segment) return;
  const std::string_view first_line = s.path_records[first];
  const std::string at = ending_line == 0
                             ? quoted_record(first_line)
                             : fmt("on line {} ({})", ending_line + (n - first), quoted_record(first_line));
  const std::string lost = not_run == 1 ? fmt("the path record after it, {}, was not run", at)
                                        : fmt("the {} path records after it were not run, the first {}", not_run, at);
  const std::string_view them = not_run == 1 ? "it" : "them";
  s.rafday_warnings.push_back(
      fmt("fort01.x: {} ends path mode, and {}. Remove the lines without a day count before {} to run {}, or write a "
          "terminator such as \"..        ..            0\" in place of {} to keep {} unread.",
          blank_ending_name(ending, ending_line), lost, them, them,
          ending_line == 0 ? std::string("that line") : fmt("line {}", ending_line), them));
}

// Once path mode has run a segment, the warnings of the diurnal cycles before
// it (the first `count`) concern where the path started, not the boxes the
// run returns, which may have moved to other levels.
void mark_warnings_before_path(ModelState& s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    s.rafday_warnings[i] = "Before path mode, in the diurnal cycle the path started from (not the returned result): " +
                           s.rafday_warnings[i];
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
    if (!s.path_records_error.empty())
      return fail(fmt("{}: path mode cannot read the path records from that line on", s.path_records_error));
    s.NDAYSD = 0;
    return false;
  }
  const std::string line = s.path_records.back();
  const std::size_t deck_line = s.path_record_line;
  s.path_records.pop_back();
  if (deck_line != 0) ++s.path_record_line;
  QUARVO_TRY_ASSIGN(const auto record, read_record(line, deck_line));
  if (!record) {
    s.NDAYSD = 0;
    return false;
  }
  const PathRecord& r = *record;
  QUARVO_TRY(check_level_shift(s, r.level_shift, line, deck_line));
  QUARVO_TRY(check_ozone_column_levels(s, r.ozone_column, line, deck_line));
  s.NDAYSD = r.days;

  const auto m_old = old_air_densities(s);
  s.lat_deg = r.latitude;
  s.dec_deg = r.declination;
  s.lat_rad = r.latitude / kDegreesPerRadian;
  s.dec_rad = r.declination / kDegreesPerRadian;
  if (!r.atmosphere.empty()) QUARVO_TRY(load_atmosphere(s, r.atmosphere, record_name(line, deck_line)));
  if (!r.ozone.empty()) QUARVO_TRY(load_ozone(s, r.ozone, record_name(line, deck_line)));
  if (!r.atmosphere.empty() || !r.ozone.empty() || r.level_shift != 0) move_boxes(s, m_old, r.level_shift);
  QUARVO_TRY(check_box_temperatures(s, line, deck_line));

  if (r.ozone_column > 0.0 && s.nlev >= 2) {
    // A profile without ozone cannot be scaled to a column; it is kept.
    const double column = ozone_column(s);
    if (column > 0.0) {
      const double factor = r.ozone_column / column;
      if (!std::isfinite(factor))
        return bad_ozone_column(
            record_name(line, deck_line), r.ozone_column,
            fmt("too large a multiple of the profile's own column of {} cm-2", format_exp(column, -1)));
      // The levels of boxes between two levels keep their interpolated share.
      for (std::size_t i = 0; i < chemistry_levels(s); ++i) s.o3_cm3[i] *= factor;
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
  const std::size_t warnings_before = s.rafday_warnings.size();
  bool ended = false;  // by a terminator or the end of the records
  for (std::size_t k = 1; k <= kLastSegment; ++k) {
    s.recompute_jtable = true;
    const std::optional<std::string> next =
        s.path_records.empty() ? std::nullopt : std::optional<std::string>(s.path_records.back());
    const std::size_t next_line = s.path_record_line;
    QUARVO_TRY_ASSIGN(const bool segment, newatm(s));
    ended = !segment;
    if (ended) {
      if (next && ends_as_blank(*next)) warn_records_after_blank(s, *next, next_line);
      break;
    }
    if (k == 1) mark_warnings_before_path(s, warnings_before);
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
  if (!ended) warn_unread_records(s);
  warn_stepped_boxes(s, stepped);
  return {};
}

Status tpath(ModelState& s) { return tpath(s, std::cout); }

}  // namespace quarvo
