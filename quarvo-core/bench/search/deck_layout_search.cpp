// The steady-state search of the control deck's own box layout (levels 30 down
// to 6, the equator on day 120): its cost serially and on 2, 4 and 8 workers,
// and its distance to a tight-tolerance reference.
//
//   quarvo_deck_layout_search [--workers 0,2,4,8] [--repeat 3]
//       Each configuration runs --repeat times, each time in a child process of
//       its own, and prints the median wall and CPU time of the box drivers and
//       the child's peak resident memory (the whole process: decks, state,
//       copies). Workers 0 is the serial driver. The load average is printed
//       before and after: on a busy machine the speed-ups read low.
//
//   quarvo_deck_layout_search --columns [--offset K] [--repeat N]
//       Runs the layout serially at eight latitude/season columns from 75S to
//       85N, all four seasons, and prints each column's CPU time (the median
//       of N runs, 1 by default), its boxes converged and not and the levels
//       that warn, then the total: the cost of the search over the places
//       where it works hardest (the lower stratosphere at high latitudes and
//       low sun), to compare builds side by side. --offset makes every box K
//       kelvin warmer (negative: colder).
//
//   quarvo_deck_layout_search --column-set [--offset K] [--repeat N]
//       The same over a fixed set of twenty columns (500 boxes) from pole to
//       pole, with one winter column at the terminator: the cost of typical
//       runs.
//
//   quarvo_deck_layout_search --column LAT,DAY[,K] [--column ...] [--repeat N]
//       The same at the columns given, each with its own offset K.
//
//   quarvo_deck_layout_search --accuracy [--save FILE] [--against FILE]
//       Runs the layout at the control deck's tolerance and at a tight one
//       (search tolerance 1e-9, 40 iterations) and prints, per box, the
//       largest relative distance of the slow species' noon densities and of
//       every species' end-of-cycle value to the tight run. --save writes both
//       runs' values (exact hex) to FILE; --against reads a file saved by
//       another build and measures this build's values against that build's
//       tight run as well.
//
// Uses only the library's public interface, so the same source builds against
// an older library to compare the two.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configured_state.hpp"
#include "quarvo/integration/drivers.hpp"
#include "quarvo/integration/worker_pool.hpp"

using namespace quarvo;

namespace {

constexpr std::uint8_t kTopLevel = 30, kBottomLevel = 6;
constexpr double kTightTolerance = 1e-9;
constexpr std::int64_t kTightIterations = 40;

// The layout at a latitude (degrees) and day; the equator on day 120 by default.
DiurnConfig deck_layout(double latitude = 0.0, std::uint16_t day = 120) {
  DiurnConfig cfg;
  cfg.latitude_deg = latitude;
  cfg.julian_day = day;
  cfg.boxes.clear();
  for (std::uint8_t level = kTopLevel; level >= kBottomLevel; --level) cfg.boxes.push_back({.altitude_level = level});
  return cfg;
}

std::unique_ptr<ModelState> configured_state(const DiurnConfig& cfg = deck_layout()) {
  return search_tools::configured_state(cfg);
}

// The box drivers on `s`: serial for 0 workers, else on a pool of that size.
void search(ModelState& s, std::size_t workers) {
  Status r;
  if (workers == 0) {
    r = diurn(s);
  } else {
    WorkerPool pool(workers);
    r = diurn_parallel_boxes(s, pool);
  }
  if (!r) {
    std::cerr << "run: " << r.error().message << "\n";
    std::exit(1);
  }
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Timing {
  double wall = 0.0, cpu = 0.0, peak_mb = 0.0;
};

// One run of the drivers in a child process: the child writes its wall and CPU
// seconds into a pipe; its peak memory comes from the kernel's accounting.
Timing timed_child(std::size_t workers) {
  int fd[2];
  if (pipe(fd) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    auto s = configured_state();
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    search(*s, workers);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double times[2] = {wall, cpu_seconds() - cpu0};
    if (write(fd[1], times, sizeof times) != static_cast<ssize_t>(sizeof times)) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  double times[2] = {};
  const bool got = read(fd[0], times, sizeof times) == static_cast<ssize_t>(sizeof times);
  close(fd[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "the run with " << workers << " workers failed\n";
    std::exit(1);
  }
  return {times[0], times[1], static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int timing(const std::vector<std::size_t>& workers, int repeat) {
  std::printf("deck layout, levels %d to %d, equator, day 120; %d runs per line, medians\n", kTopLevel, kBottomLevel,
              repeat);
  std::printf("load average before: %s\n", load_average().c_str());
  std::printf("%8s %9s %9s %9s %10s\n", "workers", "wall s", "cpu s", "peak MB", "speed-up");
  double serial_wall = 0.0;
  for (std::size_t w : workers) {
    std::vector<double> wall, cpu, peak;
    for (int r = 0; r < repeat; ++r) {
      const Timing t = timed_child(w);
      wall.push_back(t.wall);
      cpu.push_back(t.cpu);
      peak.push_back(t.peak_mb);
    }
    const double mw = median(wall);
    if (w == 0) serial_wall = mw;
    std::printf("%8zu %9.3f %9.3f %9.1f", w, mw, median(cpu), median(peak));
    if (serial_wall > 0.0) std::printf(" %9.2fx", serial_wall / mw);
    std::printf("\n");
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

// The values compared per box: the slow species' noon densities and every
// species' value at the last step of the cycle.
struct BoxValues {
  std::vector<double> slow, end;
};
struct RunValues {
  std::vector<BoxValues> boxes;
  std::vector<std::string> warnings;
};

RunValues accuracy_run(double tolerance, std::int64_t iterations) {
  auto s = configured_state();
  if (tolerance > 0.0) s->RALERR[6] = tolerance;
  if (iterations > 0) s->XRF = iterations;
  search(*s, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  RunValues out;
  out.warnings = s->rafday_warnings;
  for (std::size_t b = 0; b < s->NBOX; ++b) {
    BoxValues v;
    for (std::size_t i = 0; i < s->NNR; ++i) v.slow.push_back(den_get(*s, b, s->slow_species[i] - 1));
    for (std::size_t k = 0; k < s->nrad; ++k) v.end.push_back(s->timeseries.at(k, s->nstep - 1, b));
    out.boxes.push_back(std::move(v));
  }
  return out;
}

// Largest relative distance of a to b; entries where both are zero are skipped.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    d = std::max(d, std::fabs(a[i] - b[i]) / std::max(std::fabs(a[i]), std::fabs(b[i])));
  }
  return d;
}

void save(std::ostream& out, const char* name, const RunValues& r) {
  for (std::size_t b = 0; b < r.boxes.size(); ++b) {
    out << name << " " << b << " slow";
    for (double v : r.boxes[b].slow) out << " " << std::hexfloat << v;
    out << "\n" << name << " " << b << " end";
    for (double v : r.boxes[b].end) out << " " << std::hexfloat << v;
    out << "\n";
  }
}

// The run called `name` from a saved file.
RunValues load(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  RunValues r;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string run, what;
    std::size_t b = 0;
    fields >> run >> b >> what;
    if (run != name) continue;
    if (r.boxes.size() <= b) r.boxes.resize(b + 1);
    auto& v = what == "slow" ? r.boxes[b].slow : r.boxes[b].end;
    std::string text;
    while (fields >> text) v.push_back(std::strtod(text.c_str(), nullptr));
  }
  return r;
}

int accuracy(const std::string& save_path, const std::string& against_path) {
  const RunValues run = accuracy_run(0.0, 0), tight = accuracy_run(kTightTolerance, kTightIterations);
  RunValues other;
  if (!against_path.empty()) other = load(against_path, "tight");
  const bool with_other = other.boxes.size() == run.boxes.size();
  if (!against_path.empty() && !with_other) std::cerr << against_path << ": not the same layout, ignored\n";

  std::printf("distance to the tight reference (tolerance %.0e, %lld iterations): largest relative difference\n",
              kTightTolerance, static_cast<long long>(kTightIterations));
  std::printf("%4s %6s %12s %12s", "box", "level", "slow", "cycle end");
  if (with_other) std::printf(" %12s %12s %12s", "slow (other)", "end (other)", "tight-tight");
  std::printf("\n");
  std::vector<double> slow, end, slow_other, end_other;
  for (std::size_t b = 0; b < run.boxes.size(); ++b) {
    slow.push_back(distance(run.boxes[b].slow, tight.boxes[b].slow));
    end.push_back(distance(run.boxes[b].end, tight.boxes[b].end));
    std::printf("%4zu %6zu %12.3e %12.3e", b + 1, kTopLevel - b, slow.back(), end.back());
    if (with_other) {
      slow_other.push_back(distance(run.boxes[b].slow, other.boxes[b].slow));
      end_other.push_back(distance(run.boxes[b].end, other.boxes[b].end));
      std::printf(" %12.3e %12.3e %12.3e", slow_other.back(), end_other.back(),
                  distance(tight.boxes[b].slow, other.boxes[b].slow));
    }
    std::printf("\n");
  }
  std::printf("%11s %12.3e %12.3e", "largest", *std::max_element(slow.begin(), slow.end()),
              *std::max_element(end.begin(), end.end()));
  if (with_other)
    std::printf(" %12.3e %12.3e", *std::max_element(slow_other.begin(), slow_other.end()),
                *std::max_element(end_other.begin(), end_other.end()));
  std::printf("\n%11s %12.3e %12.3e", "median", median(slow), median(end));
  if (with_other) std::printf(" %12.3e %12.3e", median(slow_other), median(end_other));
  std::printf("\n");
  for (const auto& [name, r] : {std::pair{"run", &run}, std::pair{"tight", &tight}})
    for (const std::string& w : r->warnings) std::printf("%s warning: %s\n", name, w.c_str());

  if (!save_path.empty()) {
    std::ofstream out(save_path);
    save(out, "run", run);
    save(out, "tight", tight);
  }
  return 0;
}

// A column of the layout: a latitude (degrees), a day and a temperature
// offset of every box (K).
struct Column {
  double latitude;
  std::uint16_t day;
  double offset_k = 0.0;
};

// Eight columns from 75S to 85N, each season twice, the terminator included.
constexpr Column kColumns[] = {{-75.0, 355}, {-50.0, 172}, {-25.0, 80}, {0.0, 264},
                               {25.0, 355},  {50.0, 80},   {70.0, 172}, {85.0, 264}};

// Twenty columns, 500 boxes, at the standard atmosphere's temperatures: both
// poles in their summer and at equinox, the tropics and middle latitudes in
// every season, and one winter column at 70N whose lowest levels lie at the
// terminator, where the periodic stage does most of its work.
constexpr Column kColumnSet[] = {{-85.0, 355}, {-75.0, 80},  {-70.0, 30}, {-60.0, 264}, {-50.0, 172},
                                 {-45.0, 355}, {-35.0, 120}, {-25.0, 80}, {-15.0, 200}, {-5.0, 300},
                                 {0.0, 172},   {5.0, 45},    {15.0, 355}, {25.0, 264},  {35.0, 172},
                                 {45.0, 80},   {55.0, 300},  {65.0, 120}, {70.0, 330},  {85.0, 172}};

// The levels (from 1) of the boxes a run's warnings name ("... for box N at ..."), the layout's
// box N being level kTopLevel + 1 - N.
std::string warned_levels(const std::vector<std::string>& warnings) {
  std::string out;
  for (const std::string& w : warnings) {
    const std::size_t at = w.find("for box ");
    if (at == std::string::npos) continue;
    const int box = std::atoi(w.c_str() + at + 8);
    if (!out.empty()) out += ',';
    out += std::to_string(kTopLevel + 1 - box);
  }
  return out;
}

// The serial driver at each column, `repeat` times: the median CPU time per
// column, its boxes converged and not, and the levels that warn.
int columns(const std::vector<Column>& set, int repeat) {
  std::printf("deck layout, levels %d to %d, serial, %zu columns, median CPU of %d runs\n", kTopLevel, kBottomLevel,
              set.size(), repeat);
  std::printf("load average before: %s\n", load_average().c_str());
  std::printf("%8s %5s %7s %9s %10s %14s  %s\n", "latitude", "day", "dT K", "cpu s", "converged", "not converged",
              "levels that warn");
  double total = 0.0;
  std::uint64_t not_converged_total = 0;
  for (const Column& c : set) {
    std::vector<double> cpu;
    std::uint64_t not_converged = 0;
    std::string levels;
    for (int r = 0; r < repeat; ++r) {
      DiurnConfig cfg = deck_layout(c.latitude, c.day);
      for (DiurnBoxSpec& box : cfg.boxes) box.temp_offset_k = c.offset_k;
      auto s = configured_state(cfg);
      const double cpu0 = cpu_seconds();
      search(*s, 0);
      cpu.push_back(cpu_seconds() - cpu0);
      not_converged = s->rafday_nonconvergence_count;
      levels = warned_levels(s->rafday_warnings);
    }
    total += median(cpu);
    not_converged_total += not_converged;
    const std::size_t boxes = kTopLevel - kBottomLevel + 1;
    std::printf("%8.2f %5u %+7.1f %9.3f %10zu %14llu  %s\n", c.latitude, static_cast<unsigned>(c.day), c.offset_k,
                median(cpu), boxes - static_cast<std::size_t>(not_converged),
                static_cast<unsigned long long>(not_converged), levels.c_str());
  }
  std::printf("%22s %9.3f %25llu\n", "total", total, static_cast<unsigned long long>(not_converged_total));
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

// "LAT,DAY" or "LAT,DAY,K".
Column parse_column(const std::string& text) {
  Column c{};
  unsigned day = 0;
  char end = 0;
  const int read = std::sscanf(text.c_str(), "%lf,%u,%lf%c", &c.latitude, &day, &c.offset_k, &end);
  if (read < 2 || read > 3 || day < 1 || day > 366) {
    std::cerr << "--column takes LAT,DAY or LAT,DAY,K, not " << text << "\n";
    std::exit(2);
  }
  c.day = static_cast<std::uint16_t>(day);
  return c;
}

std::vector<std::size_t> worker_list(const std::string& text) {
  std::vector<std::size_t> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(static_cast<std::size_t>(std::stoul(item)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> workers{0, 2, 4, 8};
  int repeat = 0;  // 0: three runs per line of the timing, one per column
  bool accuracy_mode = false, columns_mode = false, column_set = false;
  double offset_k = 0.0;
  std::vector<Column> chosen;
  std::string save_path, against_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--workers" && has_value) workers = worker_list(argv[++i]);
    else if (a == "--repeat" && has_value) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--accuracy") accuracy_mode = true;
    else if (a == "--columns") columns_mode = true;
    else if (a == "--offset" && has_value) offset_k = std::atof(argv[++i]);
    else if (a == "--column" && has_value) chosen.push_back(parse_column(argv[++i]));
    else if (a == "--column-set") column_set = true;
    else if (a == "--save" && has_value) save_path = argv[++i];
    else if (a == "--against" && has_value) against_path = argv[++i];
    else {
      std::cerr
          << "usage: " << argv[0]
          << " [--workers 0,2,4,8] [--repeat N] | --columns [--offset K] [--repeat N] | --column LAT,DAY[,K] ... "
             "[--repeat N] | --column-set [--offset K] [--repeat N] | --accuracy [--save FILE] [--against FILE]\n";
      return 2;
    }
  }
  if (columns_mode || column_set) {
    std::vector<Column> set;
    if (column_set) set.assign(std::begin(kColumnSet), std::end(kColumnSet));
    else set.assign(std::begin(kColumns), std::end(kColumns));
    for (Column& c : set) c.offset_k = offset_k;
    return columns(set, std::max(1, repeat));
  }
  if (!chosen.empty()) return columns(chosen, std::max(1, repeat));
  return accuracy_mode ? accuracy(save_path, against_path) : timing(workers, repeat > 0 ? repeat : 3);
}
