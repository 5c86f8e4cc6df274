/*
 * Formats and writes the text output of a CTM run, one row per box. box_columns gathers a box's
 * columns from ModelState according to the ipf, ipfr and ipjv switches, and it can reduce each
 * radical's day series to one value at a target solar zenith angle through OneAngle.
 * ctm_box_row_text writes the header and the filler rows above the first box when first is set,
 * then the box row, then filler rows for the levels below the box when last is set; callers
 * therefore pass boxes in order, flagging the first and the last. CtmOutputFile owns the C stream
 * and its buffer and turns I/O failures into errors carrying the OS code.
 */
#include "quarvo/runs/ctm_output.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/integration/text.hpp"
#include "quarvo/names.hpp"
#include "quarvo/parse.hpp"

namespace quarvo {

namespace {

constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kJColumns = 16;    // J-value time points per J-value field
constexpr std::int32_t kAltitudes = 39;  // the altitude count the header announces
// Written in every column past the atmosphere columns of a filler row.
constexpr double kNotRun = -9.0;

// The optional standard fields, in "ipf" order.
enum class Standard { N2O, CH4, H2O, NOy, Cly, Bry, CO, AerosolArea };
struct StandardField {
  const char* label;
  Standard kind;
};
// Entry k matches position k of the deck's ipf list.
constexpr std::array<StandardField, 8> kStandardFields = {{{"N2O", Standard::N2O},
                                                           {"CH4", Standard::CH4},
                                                           {"H2O", Standard::H2O},
                                                           {"NOy", Standard::NOy},
                                                           {"Cly", Standard::Cly},
                                                           {"Bry", Standard::Bry},
                                                           {"CO", Standard::CO},
                                                           {"Aer SA (cm2)", Standard::AerosolArea}}};

// The radical fields, in "ipfr" order, with the time-series row (1-based
// Newton slot of the species under the built-in control deck). Ozone's row
// is its own slot, looked up in the state (row 0 here).
struct RadicalField {
  const char* label;
  std::size_t row;
};
// Entry k matches position k of the ipfr list; row is 1-based, and 0 marks ozone, whose row
// box_columns takes from species_slot.
constexpr std::array<RadicalField, 24> kRadicalFields = {{
    {"NO", 9},      {"NO2", 10},  {"NO3", 11},  {"HNO3", 13}, {"HO2NO2", 15}, {"H2CO", 6},  {"N2O5", 12},  {"OH", 17},
    {"HO2", 18},    {"H2O2", 19}, {"Cl", 21},   {"Cl2", 22},  {"ClO", 24},    {"OClO", 27}, {"HCl", 20},   {"HOCl", 26},
    {"ClONO2", 25}, {"Br", 2},    {"BrCl", 23}, {"BrO", 1},   {"HBr", 3},     {"HOBr", 5},  {"BrONO2", 4}, {"O3", 0},
}};

const char* const kBanner[] = {"Box model v8.0, CTM run: JPL-09 photochem data",
                               "Stratospheric photochemistry in CTM climatology mode.",
                               "all species in volume mixing ratio, -9 = model not run"};

// Every numeric cell is 13 characters wide with four decimals in exponent form, matching the
// 13-wide labels so columns line up.
void append_e(std::string& out, double v) { out += fmt("{:13.4E}", v); }

// The first n characters of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes of the form 10xxxxxx are not counted, so a cut never splits a character;
    // the text ends just before the lead byte of character n+1. Example: n = 2 on "abc" stops at i
    // = 2 and returns "ab".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return text.substr(0, i);
  }
  return text;
}

struct Column {
  std::string label;
  std::vector<double> values;  // one value per column of the field
};

// The columns of a box, with the angle and local time of each column.
struct BoxColumns {
  std::vector<Column> standard;
  std::vector<Column> radicals;
  std::vector<Column> jvalues;
  std::vector<double> local_time;  // per radical column
  std::size_t n = 0;               // columns per radical
  std::size_t total = 0;

  // The first five standard columns are always present, so this is the number of ipf fields
  // switched on.
  std::size_t family_count() const { return standard.size() - 5; }
};

double standard_value(const ModelState& s, std::size_t box, Standard kind) {
  // Reads this box's family value; AerosolArea has no family and always reports 0.
  auto fam = [&](Ll f) { return s.fff[idx(f)][box]; };
  switch (kind) {
    case Standard::N2O:
      return fam(Ll::n2o);
    case Standard::CH4:
      return fam(Ll::ch4);
    case Standard::H2O:
      return fam(Ll::h2o);
    case Standard::NOy:
      return fam(Ll::noy);
    case Standard::Cly:
      return fam(Ll::clx);
    case Standard::Bry:
      return fam(Ll::brx);
    case Standard::CO:
      return fam(Ll::co);
    case Standard::AerosolArea:
      return 0.0;
  }
  return 0.0;
}

std::size_t level_index(const ModelState& s, std::size_t box) {
  // The sign of the BOXDO entry is dropped, and level 0 maps to index 0, the same as level 1; .at
  // throws for a box out of range.
  const auto l = static_cast<std::size_t>(std::abs(s.BOXDO.at(box)));
  return l == 0 ? 0 : l - 1;
}

// Reduces a whole-day series to one value at the target solar zenith angle,
// interpolated linearly in the angle within the chosen half-day.
class OneAngle {
 public:
  // half_day 0 takes steps nstep/2 to nstep-1, and any other value takes steps 0 to nstep/2
  // inclusive; for nstep 24 that is 12..23 or 0..12.
  OneAngle(const ModelState& s, const CtmOutputSettings& o) : nstep_(s.nstep) {
    const std::size_t half = nstep_ / 2;
    const bool morning = o.half_day == 0;  // the half-day ending at noon
    const std::size_t first = morning ? half : 0;
    const std::size_t last = morning ? nstep_ : std::min(half + 1, nstep_);
    first_ = first;
    const std::span<const double> sza(s.sza_deg.data() + first, last > first ? last - first : 0);
    const std::size_t c = sza.size();
    std::size_t p = 0;
    hunt(sza, p, o.target_sza_deg);
    // j = p - 1 is clamped so that j and j + 1 both lie inside the half-day's angles.
    std::size_t j = p == 0 ? 0 : p - 1;
    if (j > (c < 2 ? 0 : c - 2)) j = c < 2 ? 0 : c - 2;
    j_ = j;
    // When the two bracketing angles are equal within 1e-10, w_ stays 0 and the lower point is
    // used. Example: angles 80 and 70 with a target of 75 give w_ = 0.5.
    if (j + 1 < c && std::fabs(sza[j + 1] - sza[j]) > 1e-10)
      w_ = std::clamp((o.target_sza_deg - sza[j]) / (sza[j + 1] - sza[j]), 0.0, 1.0);
  }

  double reduce(const std::vector<double>& v) const {
    const std::size_t r = first_ + j_;
    // A series shorter than the chosen step reduces to 0.
    if (r >= v.size()) return 0.0;
    // At the last step there is no upper neighbour, so the lower value is used twice.
    const double upper = r + 1 >= nstep_ ? v[r] : v[r + 1];
    return (1.0 - w_) * v[r] + w_ * upper;
  }

 private:
  std::size_t nstep_;
  std::size_t first_ = 0;
  std::size_t j_ = 0;
  double w_ = 0.0;
};

BoxColumns box_columns(const ModelState& s, std::size_t box, const CtmOutputSettings& o) {
  BoxColumns c;
  const std::size_t li = level_index(s, box);
  const double m = s.air_cm3.at(li);
  // Steps are capped at kSteps for every per-step read below.
  const std::size_t nstep = std::min(s.nstep, kSteps);

  // Altitude goes from cm to km, and ozone from number density to mixing ratio by dividing by the
  // air density m.
  c.standard = {{"z (km)", {s.z_cm[li] * 1e-5}},
                {"T (K)", {s.temp_k[li]}},
                {"p (hPa)", {s.press_mb[li]}},
                {"air (cm-3)", {m}},
                {"O3", {s.o3_cm3[li] / m}}};
  for (std::size_t k = 0; k < kStandardFields.size(); ++k)
    if (o.ipf[k] == 1)
      c.standard.push_back({kStandardFields[k].label, {standard_value(s, box, kStandardFields[k].kind)}});

  for (std::size_t k = 0; k < kRadicalFields.size(); ++k) {
    if (o.ipfr[k] != 1) continue;
    std::size_t row = kRadicalFields[k].row;
    if (row == 0) row = s.species_slot[idx(Sp::o3)];
    Column col{kRadicalFields[k].label, std::vector<double>(nstep, 0.0)};
    // A row outside 1..kSpecies leaves the column at zero rather than reading the series.
    if (row >= 1 && row <= kSpecies)
      for (std::size_t t = 0; t < nstep; ++t) col.values[t] = s.timeseries(row - 1, t, box) / m;
    c.radicals.push_back(std::move(col));
  }

  for (std::int32_t v : o.ipjv) {
    if (v <= 0) continue;
    const auto j = static_cast<std::size_t>(v - 1);
    // Labels are cut to 12 characters; an index past the label list gets an empty label.
    Column col{j < s.jvalue_labels.size() ? std::string(first_chars(s.jvalue_labels[j].first, 12)) : std::string(),
               std::vector<double>(kJColumns)};
    for (std::size_t t = 0; t < kJColumns; ++t) col.values[t] = s.jtable.at(j, t, box);
    c.jvalues.push_back(std::move(col));
  }

  c.local_time.resize(nstep);
  for (std::size_t t = 0; t < nstep; ++t) {
    // Seconds become hours minus 12, wrapped into 0..24: 21600 s gives -6 and so 18.
    const double h = s.time_s[t] / 3600.0 - 12.0;
    c.local_time[t] = h < 0.0 ? h + 24.0 : h;
  }

  c.n = nstep;
  if (o.one_sza == 1) {
    const OneAngle one(s, o);
    for (Column& col : c.radicals) col.values = {one.reduce(col.values)};
    c.local_time = {one.reduce(c.local_time)};
    c.n = 1;
  }
  // Example: 7 standard columns, 3 radicals over 24 steps and one J-value field give 7 + 72 + 16 =
  // 95 columns.
  c.total = c.standard.size() + c.radicals.size() * c.n + kJColumns * c.jvalues.size();
  return c;
}

// One line of the angles (or local times) of the columns, for the header.
void append_angle_line(std::string& out, const ModelState& s, const BoxColumns& c, bool local_time) {
  const std::size_t nstep = std::min(s.nstep, kSteps);
  auto value = [&](std::size_t t) { return local_time ? c.local_time[t] : s.sza_deg[t]; };
  // Five "0" cells stand above the first standard fields. Each J-value cell takes the step of its
  // own index, clamped to the last step.
  for (int k = 0; k < 5; ++k) out += fmt("{:>13}", "0");
  for (std::size_t r = 0; r < c.radicals.size(); ++r)
    for (std::size_t t = 0; t < nstep; ++t) append_e(out, value(t));
  for (std::size_t j = 0; j < c.jvalues.size(); ++j)
    for (std::size_t t = 0; t < kJColumns; ++t) append_e(out, nstep == 0 ? 0.0 : value(std::min(t, nstep - 1)));
  out += '\n';
}

void append_header(std::string& out, const ModelState& s, const BoxColumns& c, const CtmOutputSettings& o) {
  // Banner lines are padded to 280 characters.
  for (const char* line : kBanner) out += fmt("{:<280}\n", line);
  out += fmt("{:4}   Standard output fields\n", 5);
  out += fmt("{:4}   Family output fields\n", c.family_count());
  out += fmt("{:4}   Radical output fields\n", c.radicals.size());
  out += fmt("{:4}   Jvalue output fields\n", c.jvalues.size());
  out += fmt("{:4}   Total columns of output\n", c.total);
  if (o.one_sza == 1) {
    out += fmt("{:6.2} {:2}Solar Zenith Angle\n", o.target_sza_deg, o.half_day == 0 ? "am" : "pm");
    out += fmt("{:6.2}   Local Solar Time\n", c.local_time.empty() ? 0.0 : c.local_time[0]);
  } else {
    out += fmt("{:4}   Number of Solar Zenith Angles\n", s.nstep);
    out += fmt("{:4}   Number of Jvalue SZAs\n", kJColumns);
  }
  out += fmt("{:4}   Number of Altitudes\n", kAltitudes);
  out += fmt("{:4}   Julian Day\n", o.day);
  out += fmt("{:6.2}   Latitude\n", s.lat_deg);
  out += fmt("{:6.2}   Surface Albedo\n", s.albedo);
  out += '\n';

  out += "  ";
  for (const Column& col : c.standard) out += fmt("{:>13}", col.label);
  for (const Column& col : c.radicals)
    for (std::size_t k = 0; k < c.n; ++k) out += fmt("{:>13}", col.label);
  for (const Column& col : c.jvalues)
    for (std::size_t k = 0; k < kJColumns; ++k) out += fmt("{:>13}", col.label);
  out += '\n';

  // Angle and local-time lines appear only for whole-day output; one-angle output states its angle
  // and time above instead.
  if (o.one_sza == 0) {
    append_angle_line(out, s, c, false);
    append_angle_line(out, s, c, true);
  }
  out += ' ';
  // Eleven dashes per column.
  for (std::size_t k = 0; k < c.total; ++k) out += "-----------";
  out += '\n';
}

// The atmosphere of 1-based level L and "not run" in every other column.
void append_fill_row(std::string& out, const ModelState& s, std::size_t level, std::size_t total) {
  // level is 1-based; .at on z_cm throws if it is past the profile.
  const std::size_t i = level - 1;
  append_e(out, s.z_cm.at(i) * 1e-5);
  append_e(out, s.temp_k[i]);
  append_e(out, s.press_mb[i]);
  append_e(out, s.air_cm3[i]);
  // The floor on the divisor keeps a zero air density from dividing by zero.
  append_e(out, s.o3_cm3[i] / std::max(s.air_cm3[i], 1e-50));
  for (std::size_t k = 5; k < total; ++k) append_e(out, kNotRun);
  out += '\n';
}

void append_box_row(std::string& out, const BoxColumns& c) {
  // Groups are written in header order (standard, radicals, J-values), so values line up under
  // their labels.
  for (const auto* group : {&c.standard, &c.radicals, &c.jvalues})
    for (const Column& col : *group)
      for (double v : col.values) append_e(out, v);
  out += '\n';
}

}  // namespace

std::string ctm_box_row_text(const ModelState& s, std::size_t box, const CtmOutputSettings& settings, bool first,
                             bool last) {
  const BoxColumns c = box_columns(s, box, settings);
  std::string out;
  if (first) {
    append_header(out, s, c, settings);
    // Filler rows run from level nlev - 2 down to just above the first box's level; nlev 41 with a
    // first level of 30 gives levels 39 to 31. A level of 0 counts as 1.
    const auto l0 = static_cast<std::int64_t>(std::max(std::abs(s.BOXDO[0]), 1));
    for (auto level = static_cast<std::int64_t>(s.nlev) - 2; level > l0; --level)
      append_fill_row(out, s, static_cast<std::size_t>(level), c.total);
  }
  append_box_row(out, c);
  // After the last box, every level below it down to 1 gets a filler row.
  if (last)
    for (auto level = static_cast<std::int64_t>(std::abs(s.BOXDO.at(box))) - 1; level >= 1; --level)
      append_fill_row(out, s, static_cast<std::size_t>(level), c.total);
  return out;
}

Status write_box_row(CtmOutputFile& file, const ModelState& s, std::size_t box, const CtmOutputSettings& settings,
                     bool first, bool last) {
  return file.write(ctm_box_row_text(s, box, settings, first, last));
}

Result<CtmOutputFile> CtmOutputFile::create(const std::filesystem::path& path) {
  // Checked first because a C path ends at the first NUL, so fopen would open a different file.
  if (holds_nul(path.native()))
    return fail(
        fmt("cannot open {} for writing: an invalid path: it holds a NUL byte", path_for_message(path.native())));
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    // An errno of 0 after a failed fopen is reported as EIO, so the error always carries a code.
    const std::error_code ec(errno == 0 ? EIO : errno, std::generic_category());
    return fail(
        Error(fmt("cannot open {} for writing: {}", utf8_lossy(path.string()), ec.message()), Error::from_os(ec)));
  }
  // A buffer of our own: without one the C library picks the device's block size.
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  std::setvbuf(f, buffer.get(), _IOFBF, kBufferBytes);
  return CtmOutputFile(f, std::move(buffer), path);
}

CtmOutputFile::CtmOutputFile(CtmOutputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), buffer_(std::move(other.buffer_)), path_(std::move(other.path_)) {}

CtmOutputFile& CtmOutputFile::operator=(CtmOutputFile&& other) noexcept {
  if (this != &other) {
    // The current stream is closed before buffer_ is replaced, since fclose still flushes through
    // the old buffer.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    path_ = std::move(other.path_);
  }
  return *this;
}

CtmOutputFile::~CtmOutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::unexpected<Error> CtmOutputFile::write_error(int code) const {
  // Code 0 maps to EIO, as in create.
  const std::error_code ec(code == 0 ? EIO : code, std::generic_category());
  return fail(Error(fmt("cannot write {}: {}", utf8_lossy(path_.string()), ec.message()), Error::from_os(ec)));
}

Status CtmOutputFile::write(std::string_view text) {
  // A moved-from or closed file reports EBADF.
  if (file_ == nullptr) return write_error(EBADF);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return write_error(errno);
  return {};
}

Status CtmOutputFile::close() {
  if (file_ == nullptr) return {};
  errno = 0;
  // The flush errno is saved before fclose can overwrite it. A flush failure is reported ahead of
  // a close failure, and the stream is closed with file_ nulled in both cases, so a second close
  // returns success.
  const bool flushed = std::fflush(file_) == 0;
  const int flush_errno = errno;
  errno = 0;
  const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
  if (!flushed) return write_error(flush_errno);
  if (!closed) return write_error(errno);
  return {};
}

}  // namespace quarvo
