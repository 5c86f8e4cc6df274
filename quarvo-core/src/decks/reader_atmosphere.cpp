// The model atmosphere: the hydrostatic build of the levels, the standard
// temperature profiles (fort13.x) and the ozone and aerosol profiles (fort14.x).
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/decks/reader.hpp"
#include "decks/deck_checks.hpp"

namespace quarvo {
namespace {

constexpr std::size_t kStdTemperatures = 46;   // temperatures per fort13.x record
constexpr double kTopAerosolDecay = 300000.0;  // cm: decay of the aerosol's upper part above D

// Ozone densities of the chosen record: finite and not negative.
Status check_ozone_record(std::string_view name, const LevelF64& o3, std::size_t npts) {
  const std::string record = fmt("profile '{}'", name);
  for (std::size_t k = 0; k < npts; ++k)
    QUARVO_TRY(deck_checks::non_negative("fort14.x", record, fmt("ozone value {}", k + 1), o3[k]));
  return {};
}

void check_levels(std::size_t nlev, const char* who) {
  if (nlev > kLevels) internal_failure(fmt("{}: {} levels exceed the {} the profiles hold", who, nlev, kLevels));
}

// Columns 3-10 of a profile header, trimmed; empty for a header shorter than 10 characters.
std::string profile_name(std::string_view header) {
  if (header.size() < 10) return {};
  auto field = byte_field(header, 2, 10);
  if (!field || !is_valid_utf8(*field)) return {};
  return std::string(trim(*field));
}

// Appends every line of a deck to `lines`, line feeds and then carriage returns
// removed. Path mode and the CTM mode reread other profiles from these lines;
// losing them is not worth failing the run, so any error just ends the list,
// and `cut` keeps it for a profile that path mode then cannot find.
void keep_deck_lines(const FortranReader& reader, std::string_view name, SharedLines& lines, std::string& cut) {
  cut.clear();
  auto deck = reader.open(name);
  if (!deck) {
    cut = deck.error().message;
    return;
  }
  std::string line;
  for (;;) {
    auto got = deck->read_line(line);
    if (!got) cut = got.error().message;
    if (!got || !*got) return;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
}

}  // namespace

// The chosen temperature record must give an atmosphere: temperatures within
// 100 to 400 K, a finite positive surface pressure, gravity and radius; text
// among its temperatures means the record is short and ran into the next header.
Status deck_checks::temperature_record(std::string_view name, const std::vector<double>& temps, std::size_t skipped,
                                       double p0, double gravity, double radius) {
  const std::string record = fmt("profile '{}'", name);
  if (skipped > 0)
    return fail(fmt("fort13.x: {}: text among its {} temperatures (a record cut short runs into the next header)",
                    record, kStdTemperatures));
  for (std::size_t k = 0; k < temps.size(); ++k)
    QUARVO_TRY(deck_checks::temperature("fort13.x", record, fmt("temperature {}", k + 1), temps[k]));
  QUARVO_TRY(deck_checks::positive("fort13.x", record, "surface pressure", p0));
  QUARVO_TRY(deck_checks::positive("fort13.x", record, "gravity", gravity));
  QUARVO_TRY(deck_checks::positive("fort13.x", record, "earth radius", radius));
  return {};
}

void build_off_grid_level(ModelState& s, std::size_t k, std::size_t hi, double z_cm, double w) {
  check_index(k, kLevels);
  check_index(hi, kLevels);
  if (hi == 0) internal_failure("build_off_grid_level: no level below the upper one");
  const std::size_t lo = hi - 1;
  auto lerp = [w](double a, double b) { return a + w * (b - a); };
  s.z_cm[k] = z_cm;
  s.press_mb[k] = std::exp(std::log(s.press_mb[lo]) + w * (std::log(s.press_mb[hi]) - std::log(s.press_mb[lo])));
  s.temp_k[k] = lerp(s.temp_k[lo], s.temp_k[hi]);
  s.air_cm3[k] = s.press_mb[k] / (kBoltzmannMb * s.temp_k[k]);
  s.theta_k[k] = s.temp_k[k] * std::pow(1000.0 / s.press_mb[k], 0.2857);
  const double q_lo = s.o3_cm3[lo] / std::max(s.air_cm3[lo], 1.0);
  const double q_hi = s.o3_cm3[hi] / std::max(s.air_cm3[hi], 1.0);
  s.o3_cm3[k] = lerp(q_lo, q_hi) * s.air_cm3[k];
  s.o3_column[k] = lerp(s.o3_column[lo], s.o3_column[hi]);
  s.o2_column[k] = lerp(s.o2_column[lo], s.o2_column[hi]);
  if (s.level_aerosol_sa[lo] >= 0.0 && s.level_aerosol_sa[hi] >= 0.0) {
    s.level_aerosol_sa[k] = lerp(s.level_aerosol_sa[lo], s.level_aerosol_sa[hi]);
    s.aerosol_level[k] = s.level_aerosol_sa[k] * 0.25 * 2.7e-8;
  } else {
    s.level_aerosol_sa[k] = -1.0;
    s.aerosol_level[k] = 0.0;
  }
}

void hystat(ModelState& s, bool pressure_grid) {
  const std::size_t n = s.nlev;
  check_levels(n, "hystat");
  const auto& t = s.temp_k;
  auto& z = s.z_cm;
  auto& p = s.press_mb;
  auto& m = s.air_cm3;

  if (pressure_grid) {
    // Eight levels per decade from 1000 mb; the altitudes follow from the
    // layer-mean temperatures.
    z[0] = 0.0;
    p[0] = 1000.0;
    m[0] = 1000.0 / (1.38e-19 * t[0]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      p[i + 1] = p[i] * 0.7498942093324559;
      z[i + 1] = z[i] + (t[i] + t[i + 1]) * 421.2546279977647;
      m[i + 1] = p[i + 1] / (t[i + 1] * 1.38e-19);
    }
  } else {
    // Altitudes given: integrate d ln p / dz upwards by the trapezoid rule, with
    // gravity falling off as (R / (R + z))^2.
    p[0] = s.p0;
    m[0] = (s.p0 / 1013.25) * (7.34e21 / t[0]);
    if (n >= 2) {
      const double c = s.gravity / 980.665 * 0.0003416 * 0.5;
      const double r = s.earth_radius;
      auto weight = [&](std::size_t k) {
        const double q = r / (r + z[k]);
        return q * q * c;
      };
      for (std::size_t i = 0; i + 1 < n; ++i) {
        p[i + 1] = p[i] * std::exp((z[i] - z[i + 1]) * (weight(i) / t[i] + weight(i + 1) / t[i + 1]));
        m[i + 1] = p[i + 1] / (t[i + 1] * 1.38e-19);
      }
    }
  }

  // Potential temperature of every level built (level 0 always is).
  const std::size_t built = n == 0 ? 1 : n;
  for (std::size_t i = 0; i < built; ++i) s.theta_k[i] = t[i] * std::pow(1000.0 / p[i], 0.2857);
}

Status FortranReader::read_atmosphere(ModelState& s) const {
  check_levels(s.nlev, "read_atmosphere");
  {
    QUARVO_TRY_ASSIGN(auto deck, open("fort13.x"));
    QUARVO_TRY(next_line(deck));  // title

    bool found = false;
    for (;;) {
      QUARVO_TRY_ASSIGN(const std::string header, next_line(deck));
      if (header.empty()) break;
      std::size_t skipped = 0;
      QUARVO_TRY_ASSIGN(const std::vector<double> temps, read_f64_array(deck, kStdTemperatures, &skipped));
      if (profile_name(header) != s.temp_profile_name) continue;

      // Surface pressure, gravity and earth radius stand from column 11 on.
      std::vector<double> values;
      if (header.size() > 10) {
        auto rest = byte_field(header, 10, header.size());
        if (rest && is_valid_utf8(*rest)) values = parse_f64s(*rest);
      }
      auto value = [&](std::size_t k) { return k < values.size() ? values[k] : 0.0; };
      QUARVO_TRY(deck_checks::temperature_record(s.temp_profile_name, temps, skipped, value(0), value(1), value(2)));
      for (std::size_t k = 0; k < kStdTemperatures; ++k) s.temp_k[k] = temps[k];
      s.p0 = value(0);
      s.gravity = value(1);
      s.earth_radius = value(2);
      found = true;
      break;
    }
    // Without its profile the run would go on with no surface pressure.
    if (!found) return fail(fmt("Atmosphere label '{}' not found in fort13", s.temp_profile_name));
  }

  for (std::size_t i = 0; i < s.nlev; ++i) s.z_cm[i] = static_cast<double>(i) * 200000.0;
  hystat(s, s.temp_profile_name.starts_with('P'));
  // Finite but extreme record values can still overflow the hydrostatic build.
  const std::string record = fmt("profile '{}'", s.temp_profile_name);
  for (std::size_t i = 0; i < s.nlev; ++i) {
    QUARVO_TRY(deck_checks::finite("fort13.x", record, fmt("the altitude of level {}", i + 1), s.z_cm[i]));
    QUARVO_TRY(deck_checks::non_negative("fort13.x", record, fmt("the pressure of level {}", i + 1), s.press_mb[i]));
    QUARVO_TRY(deck_checks::non_negative("fort13.x", record, fmt("the air density of level {}", i + 1), s.air_cm3[i]));
  }
  keep_deck_lines(*this, "fort13.x", s.fort13_lines, s.fort13_lines_cut);
  return {};
}

Status complete_ozone_profile(LevelF64& o3, std::size_t npts, std::size_t nlev, const LevelF64& air_cm3,
                              std::string_view name) {
  if (npts > kLevels || nlev > kLevels)
    internal_failure(fmt("complete_ozone_profile: {} points or {} levels above {}", npts, nlev, kLevels));

  // A first value below 10 marks a profile in parts per million.
  if (npts != 0 && o3[0] < 10.0)
    for (std::size_t k = 0; k < npts; ++k) o3[k] = o3[k] * air_cm3[k] * 1e-6;

  // Extend a short profile upwards at the ratio of its two top points.
  if (npts >= 2 && npts < nlev) {
    if (o3[npts - 2] == 0.0)
      return fail(
          fmt("fort14.x: profile '{}': its point {} of {} is zero: a profile of fewer points than the {} levels goes "
              "on upwards at the ratio of its top two points, which a zero cannot give",
              name, npts - 1, npts, nlev));
    const double ratio = o3[npts - 1] / o3[npts - 2];
    for (std::size_t i = npts; i < nlev; ++i) o3[i] = o3[i - 1] * ratio;
  }
  return {};
}

Status FortranReader::read_ozone_profile(ModelState& s) const {
  const std::size_t nlev = s.nlev;
  check_levels(nlev, "read_ozone_profile");

  // The profile is built in local arrays and stored only when it is complete,
  // so that a failure leaves the state's ozone as it was.
  LevelF64 o3{};
  std::size_t npts = 0;
  {
    QUARVO_TRY_ASSIGN(auto deck, open("fort14.x"));
    QUARVO_TRY(next_line(deck));  // title
    QUARVO_TRY_ASSIGN(const std::string count, next_line(deck));
    const std::int32_t points = parse_fixed_i32s(count, 10, 5, 1)[0];
    if (points < 0 || static_cast<std::size_t>(points) > kLevels)
      return fail(fmt("fort14.x: {} points per ozone profile, outside 0 to {}", points, kLevels));
    npts = static_cast<std::size_t>(points);

    for (;;) {
      QUARVO_TRY_ASSIGN(const std::string header, next_line(deck));
      if (header.empty()) return fail("***FAILED TO FIND STD OZONE***");
      QUARVO_TRY_ASSIGN(const std::vector<double> values, read_f64_array(deck, npts));
      if (profile_name(header) != s.o3_profile_name) continue;
      for (std::size_t k = 0; k < npts; ++k) o3[k] = values[k];
      QUARVO_TRY(check_ozone_record(s.o3_profile_name, o3, npts));
      break;
    }
  }

  // A short profile needs two points for the ratio that extends it.
  if (npts < nlev && npts < 2)
    return fail(
        fmt("fort14.x: profile '{}' has {} point{}, too few to extend it to the {} levels: a profile goes on "
            "upwards at the ratio of its top two points",
            s.o3_profile_name, npts, npts == 1 ? "" : "s", nlev));
  QUARVO_TRY(complete_ozone_profile(o3, npts, nlev, s.air_cm3, s.o3_profile_name));

  LevelF64 column{};
  LevelF64 aerosol{};
  if (nlev > 0) {
    const std::size_t top = nlev - 1;
    const double h = s.scale_height;
    const auto& z = s.z_cm;

    // Ozone column above each level: a scale height above the top, trapezoids below.
    column[top] = h * o3[top];
    for (std::size_t i = top; i-- > 0;) {
      const double d = (z[i + 1] - z[i]) * 0.5;
      column[i] = column[i + 1] + (o3[i] + o3[i + 1]) * d;
    }

    // Rescale to a prescribed total column.
    if (s.o3_column_target > 0.0) {
      if (column[0] == 0.0)
        return fail(
            fmt("fort14.x: profile '{}' has a zero column and cannot be rescaled to the ozone column of "
                "fort01.x (LAT/DEC/FL value 4, {} cm^-2)",
                s.o3_profile_name, s.o3_column_target));
      const double factor = s.o3_column_target / column[0];
      for (std::size_t i = 0; i <= top; ++i) {
        column[i] *= factor;
        o3[i] *= factor;
      }
    }

    // Aerosol: A exp(-z/B) + C, the constant part decaying above D.
    const double a = s.AERSOL[0], b = s.AERSOL[1], c = s.AERSOL[2], dtop = s.AERSOL[3];
    for (std::size_t i = 0; i <= top; ++i) {
      const double zi = z[i];
      aerosol[i] = zi <= dtop ? a * std::exp(-zi / b) + c
                              : a * std::exp(-zi / b) + c * std::exp(-(zi - dtop) / kTopAerosolDecay);
    }
    double total = h * aerosol[top];
    for (std::size_t i = 0; i < top; ++i) total += (aerosol[i] + aerosol[i + 1]) * (z[i + 1] - z[i]) * 0.5;
    if (total > 0.0) {
      // The control deck's aerosol column may scale the profile beyond the doubles.
      const double factor = s.aerosol_column / total;
      for (std::size_t i = 0; i <= top; ++i) {
        aerosol[i] *= factor;
        QUARVO_TRY(
            deck_checks::finite("fort01.x", "AERSOL----", fmt("the aerosol profile at level {}", i + 1), aerosol[i]));
      }
    }
  }

  const std::size_t stored = std::max(npts, nlev);
  // The extension and the rescaling can still overflow a deck's finite values.
  const std::string record = fmt("profile '{}'", s.o3_profile_name);
  for (std::size_t i = 0; i < nlev; ++i) {
    QUARVO_TRY(deck_checks::non_negative("fort14.x", record, fmt("ozone at level {}", i + 1), o3[i]));
    QUARVO_TRY(deck_checks::non_negative("fort14.x", record, fmt("ozone column at level {}", i + 1), column[i]));
  }
  for (std::size_t i = 0; i < stored; ++i) s.o3_cm3[i] = o3[i];
  for (std::size_t i = 0; i < nlev; ++i) {
    s.o3_column[i] = column[i];
    s.aerosol_level[i] = aerosol[i];
  }
  keep_deck_lines(*this, "fort14.x", s.fort14_lines, s.fort14_lines_cut);
  return {};
}

}  // namespace quarvo
