// The fuzzer's driver. For every kind of input (kinds.hpp) it forks a worker
// process that mutates the kind's seed, runs each input and reports one line
// per input through a pipe; inputs that run cleanly join the kind's corpus, so
// mutations stack. The driver counts the outcomes and keeps every distinct
// finding: the first input of each, with what was found, in the findings
// directory. A worker that dies (a crash; built with the sanitizers, every
// memory error, leak or undefined behaviour aborts it) or stops making progress
// is a finding too, and a new worker goes on after the input it died on.
// Every driver works in a scratch directory of its own, each worker in a
// subdirectory of it.
//
//   quarvo_fuzz [-j jobs] [-r inputs per run kind] [-m model runs per deck kind]
//               [inputs per kind] [seed] [kind ...]
//   quarvo_fuzz --replay kind file      one kept input: what comes of it
//
// The run kinds (CTM decks and box files, path records) run the model for
// every input; -r gives them a count of their own. A model deck that reads
// cleanly is also run through a DIURN run, for -m of its inputs spread evenly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "kinds.hpp"
#include "mutator.hpp"

namespace fs = std::filesystem;
using namespace quarvo::fuzz;

namespace {

constexpr auto kHang = std::chrono::seconds(120);  // a worker silent this long is killed

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A new directory of its own under the temporary directory, its name
// starting with `prefix`; exits with status 2 when none can be made.
fs::path scratch_directory(const std::string& prefix) {
  std::error_code error;
  std::string templ = (fs::temp_directory_path(error) / (prefix + "XXXXXX")).string();
  if (error || ::mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "no scratch directory %s: %s\n", templ.c_str(),
                 error ? error.message().c_str() : std::strerror(errno));
    std::exit(2);
  }
  return templ;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// FNV-1a: the same seed for a kind on every platform.
std::uint64_t hash_name(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
  return h;
}

// ------------------------------------------------------------ the worker

// Runs inputs [first, count) of `kind` (set up in dir/run) in `dir`, one report line each on `out`:
// "<index> <verdict>" or "<index> f <key>\t<detail>"; then "done". Inputs
// whose index is a multiple of `model_stride` run the model too (none when it
// is 0). The input is in dir/current.input while it runs; a finding's input is
// left in dir/finding-<index>.input for the driver. A first worker checks the seed
// itself, with a model run: a seed that is not accepted is reported as
// "seed <detail>". What runs print on standard output is dropped.
[[noreturn]] void worker(const Kind& kind, const fs::path& dir, std::size_t first, std::size_t count,
                         std::size_t model_stride, std::uint64_t seed, int out) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_path((dir / "sanitizer").c_str());
#endif
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  FILE* report = fdopen(out, "w");
  fs::create_directories(dir / "run");
  const Runner run = kind.prepare(dir / "run");
  Mutator mutator(seed ^ hash_name(kind.name) ^ (first * 0x9E3779B97F4A7C15ull), kind.columns);
  std::vector<std::string> corpus{kind.seed};
  if (first == 0)
    if (const Outcome o = guarded(run, kind.seed, true); o.verdict != Verdict::accepted)
      std::fprintf(report, "seed %c %s\n", static_cast<char>(o.verdict), one_line(o.detail).c_str());
  for (std::size_t n = first; n < count; ++n) {
    const std::string input = mutator.mutate(corpus[n % corpus.size()]);
    write_file(dir / "current.input", input);
    const Outcome o = guarded(run, input, model_stride != 0 && n % model_stride == 0);
    if (o.verdict == Verdict::finding) {
      write_file(dir / ("finding-" + std::to_string(n) + ".input"), input);
      std::fprintf(report, "%zu f %s\t%s\n", n, one_line(o.key).c_str(), one_line(o.detail).c_str());
    } else {
      std::fprintf(report, "%zu %c\n", n, static_cast<char>(o.verdict));
    }
    std::fflush(report);
    if (o.verdict == Verdict::accepted && corpus.size() < 64 && input.size() < 4 * kind.seed.size())
      corpus.push_back(input);
  }
  std::fprintf(report, "done\n");
  std::fclose(report);
  std::exit(0);
}

// ------------------------------------------------------------ the driver

struct Finding {
  std::size_t count = 0;
  std::string detail;
  std::string file;  // the kept input, empty when there is none
};

struct KindRun {
  const Kind* kind = nullptr;
  std::size_t count = 0;         // inputs wanted
  std::size_t model_stride = 1;  // every this many inputs also run the model; 0: none
  fs::path dir;
  std::size_t next = 0;  // next input to hand to a worker
  std::map<char, std::size_t> verdicts;
  std::map<std::string, Finding> findings;  // by key
  pid_t pid = -1;
  int pipe = -1;
  std::string partial;  // an incomplete report line
  bool done = false;    // the worker reported its last input
  std::chrono::steady_clock::time_point heard;
  std::chrono::steady_clock::time_point started;  // of the current worker
  std::chrono::steady_clock::duration busy{};     // wall time its workers ran
};

class Driver {
 public:
  Driver(fs::path scratch, std::uint64_t seed) : scratch_(std::move(scratch)), seed_(seed) {
    fs::create_directories(scratch_ / "findings");
  }

  void add(const Kind& kind, std::size_t count, std::size_t model_runs) {
    KindRun r;
    r.kind = &kind;
    r.count = count;
    r.model_stride = model_runs == 0 ? 0 : std::max<std::size_t>(count / model_runs, 1);
    r.dir = scratch_ / kind.name;
    fs::create_directories(r.dir);
    runs_.push_back(std::move(r));
  }

  // Runs every kind, at most `jobs` workers at a time.
  void run(std::size_t jobs) {
    std::vector<KindRun*> waiting;
    for (auto& r : runs_) waiting.push_back(&r);
    std::vector<KindRun*> active;
    while (!waiting.empty() || !active.empty()) {
      while (active.size() < jobs && !waiting.empty()) {
        start(*waiting.front());
        active.push_back(waiting.front());
        waiting.erase(waiting.begin());
      }
      listen(active);
      for (auto it = active.begin(); it != active.end();) {
        KindRun& r = **it;
        if (r.pid > 0) {
          ++it;
          continue;
        }
        if (r.next < r.count) {
          start(r);  // after a crash: on with the next input
          ++it;
        } else {
          it = active.erase(it);
        }
      }
    }
  }

  // Prints the counts and the distinct findings; true when there is none.
  bool summary() const {
    std::size_t total = 0;
    for (const auto& r : runs_) {
      auto n = [&](Verdict v) {
        auto it = r.verdicts.find(static_cast<char>(v));
        return it == r.verdicts.end() ? std::size_t{0} : it->second;
      };
      std::printf(
          "%-20s %6zu inputs: %6zu accepted, %6zu errors, %4zu over the day budget, %6zu findings (%zu "
          "distinct), %5.0f s\n",
          r.kind->name.c_str(), r.count, n(Verdict::accepted), n(Verdict::refused), n(Verdict::budget),
          n(Verdict::finding), r.findings.size(), std::chrono::duration<double>(r.busy).count());
      total += r.findings.size();
    }
    for (const auto& r : runs_)
      for (const auto& [key, f] : r.findings)
        std::printf("  %s: %zu x %s\n      first: %s%s%s\n", r.kind->name.c_str(), f.count, key.c_str(),
                    f.detail.c_str(), f.file.empty() ? "" : " -> ", f.file.c_str());
    return total == 0;
  }

 private:
  void start(KindRun& r) {
    int fds[2];
    if (::pipe(fds) != 0) {
      std::perror("pipe");
      std::exit(2);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      ::close(fds[0]);
      worker(*r.kind, r.dir, r.next, r.count, r.model_stride, seed_, fds[1]);
    }
    ::close(fds[1]);
    r.pid = pid;
    r.pipe = fds[0];
    r.partial.clear();
    r.done = false;
    r.heard = r.started = std::chrono::steady_clock::now();
  }

  // Reads what the workers report; handles a worker that ended or hangs.
  void listen(std::vector<KindRun*>& active) {
    std::vector<pollfd> fds;
    std::vector<KindRun*> owners;
    for (KindRun* r : active)
      if (r->pid > 0) {
        fds.push_back({r->pipe, POLLIN, 0});
        owners.push_back(r);
      }
    if (fds.empty()) return;
    ::poll(fds.data(), fds.size(), 1000);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      KindRun& r = *owners[i];
      if (fds[i].revents != 0) {
        char buffer[65536];
        const ssize_t got = ::read(r.pipe, buffer, sizeof buffer);
        if (got > 0) {
          r.partial.append(buffer, static_cast<std::size_t>(got));
          consume(r);
          r.heard = std::chrono::steady_clock::now();
          continue;
        }
        finish(r);  // end of the pipe: the worker has ended
      } else if (std::chrono::steady_clock::now() - r.heard > kHang) {
        ::kill(r.pid, SIGKILL);
        finish(r, "hang: no input finished in " + std::to_string(kHang.count()) + " s");
      }
    }
  }

  void consume(KindRun& r) {
    for (std::size_t nl; (nl = r.partial.find('\n')) != std::string::npos; r.partial.erase(0, nl + 1)) {
      const std::string line = r.partial.substr(0, nl);
      if (line == "done") {
        r.done = true;
        continue;
      }
      if (line.starts_with("seed ")) {
        record(r, "the seed is not accepted", line.substr(5), {});
        continue;
      }
      std::istringstream fields(line);
      std::size_t index = 0;
      char verdict = 0;
      fields >> index >> verdict;
      r.next = index + 1;
      ++r.verdicts[verdict];
      if (verdict != static_cast<char>(Verdict::finding)) continue;
      std::string rest;
      std::getline(fields >> std::ws, rest);
      const auto tab = rest.find('\t');
      record(r, rest.substr(0, tab), tab == std::string::npos ? rest : rest.substr(tab + 1),
             r.dir / ("finding-" + std::to_string(index) + ".input"));
    }
  }

  // Counts a finding; the first of its key keeps its input.
  void record(KindRun& r, const std::string& key, const std::string& detail, const fs::path& input) {
    Finding& f = r.findings[key];
    if (f.count++ == 0) {
      f.detail = detail;
      if (fs::exists(input)) {
        const fs::path kept =
            scratch_ / "findings" / (r.kind->name + "-" + std::to_string(r.findings.size()) + ".input");
        fs::rename(input, kept);
        write_file(fs::path(kept).replace_extension(".txt"), r.kind->name + ": " + detail + "\n");
        f.file = kept.string();
      }
    }
    std::error_code ignored;
    fs::remove(input, ignored);
  }

  // The worker has ended: normally after its last input, or on an input that
  // killed it (or that hung, `hang` says so).
  void finish(KindRun& r, const std::string& hang = {}) {
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    r.busy += std::chrono::steady_clock::now() - r.started;
    ::close(r.pipe);
    const pid_t pid = r.pid;
    r.pid = -1;
    const bool clean = hang.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r.done && clean) {
      r.next = r.count;
      return;
    }
    std::string what = hang;
    if (what.empty()) {
      what = WIFSIGNALED(status) ? "crash: signal " + std::to_string(WTERMSIG(status))
                                 : "crash: exit status " + std::to_string(WEXITSTATUS(status));
      const std::string report = read_file(r.dir / ("sanitizer." + std::to_string(pid)));
      if (const auto at = report.find("SUMMARY: "); at != std::string::npos)
        what += ": " + report.substr(at, report.find('\n', at) - at);
    }
    if (r.done) {
      record(r, what + " at exit", what + " at exit", {});
      r.next = r.count;
      return;
    }
    // The input it died on is the one after the last it reported.
    ++r.verdicts[static_cast<char>(Verdict::finding)];
    record(r, what, what + " (input " + std::to_string(r.next) + ")", r.dir / "current.input");
    ++r.next;
  }

  fs::path scratch_;
  std::uint64_t seed_;
  std::vector<KindRun> runs_;
};

int replay(const std::string& name, const fs::path& file) {
  for (const Kind& k : kinds()) {
    if (k.name != name) continue;
    const fs::path dir = scratch_directory("quarvo-fuzz-replay-");
    const Outcome o = guarded(k.prepare(dir), read_file(file), true);
    fs::remove_all(dir);
    static const std::map<Verdict, const char*> words = {{Verdict::accepted, "accepted"},
                                                         {Verdict::refused, "refused"},
                                                         {Verdict::budget, "over the day budget"},
                                                         {Verdict::finding, "FINDING"}};
    std::printf("%s: %s%s%s\n", name.c_str(), words.at(o.verdict), o.detail.empty() ? "" : ": ", o.detail.c_str());
    return o.verdict == Verdict::finding ? 1 : 0;
  }
  std::fprintf(stderr, "no input kind %s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--replay") return replay(args[1], args[2]);
  std::size_t jobs = 1;
  std::optional<std::size_t> run_inputs, model_runs;
  while (args.size() >= 2 && (args[0] == "-j" || args[0] == "-r" || args[0] == "-m")) {
    const std::size_t v = std::strtoull(args[1].c_str(), nullptr, 10);
    if (args[0] == "-j") jobs = std::max<std::size_t>(v, 1);
    else if (args[0] == "-r") run_inputs = v;
    else model_runs = v;
    args.erase(args.begin(), args.begin() + 2);
  }
  const std::size_t inputs = !args.empty() ? std::strtoull(args[0].c_str(), nullptr, 10) : 2000;
  const std::uint64_t seed = args.size() > 1 ? std::strtoull(args[1].c_str(), nullptr, 10) : 1;
  const std::set<std::string> only(args.begin() + std::min<std::size_t>(args.size(), 2), args.end());

  const fs::path scratch = scratch_directory("quarvo-fuzz-" + std::to_string(seed) + "-");

  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  static const std::vector<Kind> all = kinds();
  Driver driver(scratch, seed);
  // The run kinds take longest: they start first.
  for (bool runs : {true, false})
    for (const Kind& k : all)
      if (k.runs_model == runs && (only.empty() || only.contains(k.name)))
        driver.add(k, runs && run_inputs ? *run_inputs : inputs, model_runs.value_or(inputs / 10));
  driver.run(jobs);
  if (driver.summary()) {
    fs::remove_all(scratch);
    return 0;
  }
  std::printf("findings kept in %s\n", (scratch / "findings").c_str());
  return 1;
}
