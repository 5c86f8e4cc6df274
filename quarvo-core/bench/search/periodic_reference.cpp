// The DIURN result of one-box runs against an independent route to the same
// periodic cycle: the box integrated day after day from its starting state,
// its families held to their totals at every noon, until no species above
// 1 cm^-3 changes from noon to noon by more than 1e-8 relative.
//
//   quarvo_periodic_reference [--latitudes N | --lat 60,-70] [--days 80,172,264,355]
//                             [--levels 6,8,10,12,15] [--offsets 0,-10] [--climatology]
//                             [--no-bromine] [--data-dir DIR]
//                             [--threads N] [--cap DAYS]
//   quarvo_periodic_reference --cases FILE [--climatology] [--no-bromine] ...
//
// --offsets gives every box each of the temperature offsets (K) in turn;
// --climatology runs the boxes in the atmosphere of the built-in climatology
// of the case's latitude and day, from its mixing ratios (the README's recipe);
// --no-bromine runs run and reference with bromine chemistry off; --data-dir
// reads the decks from DIR instead of the built-in ones; --cases runs the
// cases of FILE instead, one per line: latitude, day, level and offset (K).
//
// Per case (latitude, day, level) it prints whether the run reported the box
// converged, whether the search alone closed it or the periodic stage did
// (the search run by itself on the same box), the closure of its recorded cycle (the largest noon-to-noon
// change of a species above 1 cm^-3 at either noon), the worst of the eleven main species
// against the reference at noon, the days the reference took, and the run's
// thread CPU time. The summary gives the distribution of the worst error over
// the boxes reported converged, and of those the stage closed, with the worst
// of them. Cases whose sun never rises above the night threshold are listed
// apart.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configured_state.hpp"
#include "integration/day_by_day_reference.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/periodic.hpp"
#include "quarvo/integration/rafday.hpp"
#include "quarvo/names.hpp"
#include "quarvo/runs/model.hpp"

using namespace quarvo;

namespace {

constexpr double kFloor = 1.0;          // cm^-3: densities below this are not judged
constexpr double kReferenceTol = 1e-8;  // noon-to-noon change that ends the reference
constexpr Sp kMainSpecies[] = {Sp::o3,     Sp::no,  Sp::no2,  Sp::hno3, Sp::n2o5, Sp::clo,
                               Sp::clono2, Sp::hcl, Sp::hocl, Sp::bro,  Sp::oh};

struct Case {
  double latitude = 0.0;
  int day = 0;
  int level = 0;
  double offset_k = 0.0;     // temperature offset of the box, K
  bool climatology = false;  // the climatology's atmosphere and mixing ratios
  bool bromine = true;       // bromine chemistry on
};

struct Outcome {
  bool night = false;  // the sun never rises above the night threshold
  bool converged = false;
  bool by_stage = false;  // converged, and the search alone did not close the cycle
  bool failed = false;
  double closure = 0.0;    // largest noon-to-noon change of the recorded cycle
  double worst = 0.0;      // worst main-species relative error at noon
  std::string worst_name;  // its species
  double reference_change = 0.0;
  int reference_days = 0;
  double cpu_s = 0.0;
  std::string warning;  // the run's first warning, if any
};

// The decks' directory; the built-in decks when empty.
std::optional<std::filesystem::path> g_data_dir;

std::vector<double> parse_list(const char* text) {
  std::vector<double> v;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(std::atof(item.c_str()));
  return v;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The climatology's column at a latitude and day, bottom up: one CTM box per
// level, two runs of at most 25 boxes.
std::vector<BoxSnapshot> climatology_column(double latitude, int day) {
  std::vector<BoxSnapshot> column;
  for (auto [first, last] : {std::pair{1, 25}, std::pair{26, 41}}) {
    CtmConfig cfg;
    cfg.latitude_deg = latitude;
    cfg.julian_day = static_cast<std::uint16_t>(day);
    cfg.boxes.clear();
    for (int l = first; l <= last; ++l) cfg.boxes.push_back({.altitude_level = static_cast<std::uint8_t>(l)});
    auto out = QuarvoModel::with_defaults().run_ctm(cfg);
    if (!out) {
      std::cerr << "climatology: " << out.error().message << "\n";
      std::exit(1);
    }
    column.insert(column.end(), out->boxes.begin(), out->boxes.end());
  }
  return column;
}

std::unique_ptr<ModelState> configured(const Case& c) {
  DiurnConfig cfg;
  cfg.latitude_deg = c.latitude;
  cfg.julian_day = static_cast<std::uint16_t>(c.day);
  cfg.boxes = {DiurnBoxSpec{.altitude_level = static_cast<std::uint8_t>(c.level), .temp_offset_k = c.offset_k}};
  cfg.bromine = c.bromine;
  if (c.climatology) {
    const std::vector<BoxSnapshot> column = climatology_column(c.latitude, c.day);
    CustomAtmosphereProfile atmosphere;
    for (const BoxSnapshot& b : column) {
      atmosphere.pressure_mb.push_back(b.pressure_mb);
      atmosphere.temperature_k.push_back(b.temperature_k);
      atmosphere.o3.push_back(b.long_lived.o3);
    }
    atmosphere.altitude_km.emplace();
    for (const BoxSnapshot& b : column) atmosphere.altitude_km->push_back(b.altitude_km);
    cfg.atmosphere = atmosphere;
    cfg.initial_mixing_ratios = {column.at(static_cast<std::size_t>(c.level - 1)).long_lived};
  }
  return search_tools::configured_state(cfg, g_data_dir);
}

// The reference cycle of the case; its noon densities by species.
std::vector<double> reference_cycle(const Case& c, int cap, Outcome& o) {
  auto s = configured(c);
  s->box = 0;
  s->alt = static_cast<std::size_t>(c.level - 1);
  s->recompute_jtable = true;
  const testing::DayByDayCycle r = testing::day_by_day_cycle(*s, kReferenceTol, cap);
  o.reference_change = r.change;
  o.reference_days = r.days;
  std::vector<double> noon(kSpecies);
  for (std::size_t sp = 0; sp < kSpecies; ++sp) noon[sp] = den_get(*s, 0, sp);
  return noon;
}

// Whether the sun stays below the model's night threshold all day: no
// photolysis, and no cycle for the periodic stage to close. Twilight boxes,
// whose sun stays below the horizon but rises above the threshold, count as
// sunlit, as they do in the model.
bool polar_night(const ModelState& s) {
  for (std::size_t t = 0; t < s.nstep; ++t)
    if (s.cos_sza[t] > s.mu_night) return false;
  return true;
}

// Whether the search by itself leaves a cycle that repeats itself.
bool search_closes(const Case& c) {
  auto s = configured(c);
  s->box = 0;
  s->alt = static_cast<std::size_t>(c.level - 1);
  s->recompute_jtable = true;
  rplace(*s, s->x_start, 0);
  if (!rafday(*s)) return false;
  return s->rafday_nonconvergence_count == 0 && cycle_closure(*s).change <= kClosureTolerance;
}

Outcome run_case(const Case& c, int cap) {
  Outcome o;
  auto s = configured(c);
  o.night = polar_night(*s);
  const double cpu0 = thread_cpu_seconds();
  // A run whose one box fails ends with that box's error: it has no cycle.
  o.failed = !diurn(*s);
  o.cpu_s = thread_cpu_seconds() - cpu0;
  if (o.failed) return o;
  o.converged = s->rafday_nonconvergence_count == 0;
  o.by_stage = o.converged && !search_closes(c);
  if (!s->rafday_warnings.empty()) o.warning = s->rafday_warnings.front();
  for (std::size_t k = 0; k < s->nrad; ++k) {
    const double a = s->timeseries.at(k, 0, 0), b = s->timeseries.at(k, s->nstep - 1, 0);
    if (std::max(std::fabs(a), std::fabs(b)) > kFloor)
      o.closure = std::max(o.closure, std::fabs(b - a) / std::max(std::fabs(a), kFloor));
    if (!std::isfinite(a) || !std::isfinite(b)) o.closure = INFINITY;
  }
  const std::vector<double> ref = reference_cycle(c, cap, o);
  for (Sp sp : kMainSpecies) {
    const double m = den_get(*s, 0, idx(sp)), r = ref[idx(sp)];
    const double e = std::fabs(m - r) / std::max(std::fabs(r), kFloor);
    if (!(e <= o.worst)) {
      o.worst = e;
      o.worst_name = IMPLICIT_SPECIES_NAMES[idx(sp)];
    }
  }
  return o;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  int n_lat = 18, cap = 4000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<double> days = {80, 172, 264, 355}, levels = {6, 8, 10, 12, 15}, offsets = {0.0}, latitudes;
  bool climatology = false, bromine = true;
  const char* cases_file = nullptr;
  for (int i = 1; i < argc; i += 2) {
    const bool climatology_flag = !std::strcmp(argv[i], "--climatology");
    if (climatology_flag || !std::strcmp(argv[i], "--no-bromine")) {
      (climatology_flag ? climatology : bromine) = climatology_flag;
      --i;  // a flag without a value
      continue;
    }
    if (i + 1 == argc) {
      std::cerr << argv[i] << " needs a value\n";
      return 2;
    }
    if (!std::strcmp(argv[i], "--latitudes")) n_lat = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--lat")) latitudes = parse_list(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--days")) days = parse_list(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--levels")) levels = parse_list(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--threads")) threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--cap")) cap = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--offsets")) offsets = parse_list(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--data-dir")) g_data_dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--cases")) cases_file = argv[i + 1];
    else {
      std::cerr << "unknown option " << argv[i] << "\n";
      return 2;
    }
  }
  if (latitudes.empty())
    for (int i = 0; i < n_lat; ++i) latitudes.push_back(-90.0 + 180.0 * (i + 0.5) / n_lat);

  std::vector<Case> cases;
  if (cases_file != nullptr) {
    std::ifstream in(cases_file);
    if (!in) {
      std::cerr << "cannot read " << cases_file << "\n";
      return 2;
    }
    Case c{.climatology = climatology, .bromine = bromine};
    while (in >> c.latitude >> c.day >> c.level >> c.offset_k) cases.push_back(c);
  } else {
    for (double lat : latitudes)
      for (double d : days)
        for (double l : levels)
          for (double o : offsets)
            cases.push_back({lat, static_cast<int>(d), static_cast<int>(l), o, climatology, bromine});
  }
  std::vector<Outcome> outcomes(cases.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < cases.size(); i = next++) outcomes[i] = run_case(cases[i], cap);
    });
  for (auto& t : pool) t.join();

  std::printf("%7s %4s %5s %6s %-13s %-6s %10s %10s %-8s %6s %10s %7s\n", "lat", "day", "level", "dT", "reported", "by",
              "closure", "worst", "species", "days", "ref change", "cpu s");
  std::vector<double> worst;
  int over1 = 0, over10 = 0, converged = 0, not_converged = 0, failed = 0, closure_over = 0;
  double cpu = 0.0, worst_closure = 0.0, worst_stage = 0.0;
  std::vector<double> stage_worst;
  std::size_t worst_stage_case = 0;
  int unresolved = 0;  // boxes the stage closed whose reference did not reach its tolerance
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    const bool night = o.night;
    const char* reported = o.failed ? "failed" : o.converged ? "converged" : "not converged";
    std::printf("%+7.1f %4d %5d %+6.1f %-13s %-6s %10.2e %10.2e %-8s %6d %10.1e %7.3f%s\n", c.latitude, c.day, c.level,
                c.offset_k, reported, o.converged ? (o.by_stage ? "stage" : "search") : "", o.closure, o.worst,
                o.worst_name.c_str(), o.reference_days, o.reference_change, o.cpu_s, night ? " (polar night)" : "");
    cpu += o.cpu_s;
    if (night) continue;
    if (o.failed) ++failed;
    else if (!o.converged) ++not_converged;
    else {
      ++converged;
      worst.push_back(o.worst);
      if (o.by_stage) {
        stage_worst.push_back(o.worst);
        unresolved += o.reference_change > kReferenceTol;
        if (o.worst > worst_stage) {
          worst_stage = o.worst;
          worst_stage_case = i;
        }
      }
      over1 += o.worst > 0.01;
      over10 += o.worst > 0.1;
      closure_over += o.closure > 1e-3;
      worst_closure = std::max(worst_closure, o.closure);
    }
  }
  std::printf("\nwarnings of the sunlit boxes:\n");
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!outcomes[i].warning.empty() && !outcomes[i].night)
      std::printf("%+7.1f %4d %5d %+6.1f  %s\n", cases[i].latitude, cases[i].day, cases[i].level, cases[i].offset_k,
                  outcomes[i].warning.c_str());
  std::printf("\nsunlit boxes: %d converged, %d not converged, %d failed\n", converged, not_converged, failed);
  std::printf("converged boxes, worst of the 11 main species against the reference:\n");
  std::printf("  median %.2e  p90 %.2e  p99 %.2e  max %.2e;  >1%%: %d  >10%%: %d\n", percentile(worst, 0.5),
              percentile(worst, 0.9), percentile(worst, 0.99), percentile(worst, 1.0), over1, over10);
  std::printf("  closure above 1e-3: %d; worst closure %.2e\n", closure_over, worst_closure);
  std::printf("closed by the periodic stage: %zu boxes; median %.2e  max %.2e", stage_worst.size(),
              percentile(stage_worst, 0.5), worst_stage);
  if (!stage_worst.empty())
    std::printf(" (%+.1f day %d level %d %+.1f K)", cases[worst_stage_case].latitude, cases[worst_stage_case].day,
                cases[worst_stage_case].level, cases[worst_stage_case].offset_k);
  std::printf(
      ";  above 1e-3: %d;  reference not settled within --cap: %d\n",
      static_cast<int>(std::count_if(stage_worst.begin(), stage_worst.end(), [](double w) { return w > 1e-3; })),
      unresolved);
  std::printf("run CPU, all cases: %.2f s\n", cpu);
  return 0;
}
