#pragma once
// Shared test helpers: name lookups that fail on an unknown name, a
// finite-difference Jacobian, the message of an internal failure, a box of the
// built-in set-up ready to integrate (as the decks give it or under a DIURN
// configuration), a run cancellation that counts its polls, an output stream
// that cannot be written, a scratch directory and a working-directory guard.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quarvo/cancel.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/runs/apply.hpp"

namespace quarvo {
// A reaction in test messages: its name and its deck number.
inline std::ostream& operator<<(std::ostream& out, Rx r) {
  if (r == Rx::none || number(r) > REACTION_NAMES.size()) return out << "reaction " << number(r);
  return out << REACTION_NAMES[idx(r)] << " (" << number(r) << ")";
}
}  // namespace quarvo

namespace quarvo::testing {

// A control deck whose RADICALS record of H is "0001": an explicit species
// with a diff digit, which the day step advances by its mean net production.
inline std::string with_h_advanced_by_net_production(std::string deck) {
  const std::size_t h = deck.find("\nH       06 1000");
  if (h == std::string::npos) ADD_FAILURE() << "no RADICALS record of H";
  else deck.replace(h + 12, 4, "0001");
  return deck;
}

// The index of `name` in a name table; an unknown name throws, failing the test.
template <std::size_t N>
std::size_t index_of(const std::array<const char*, N>& names, std::string_view name, const char* what) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  throw std::runtime_error(std::string("unknown ") + what + " " + std::string(name));
}
inline std::size_t species(std::string_view name) { return index_of(IMPLICIT_SPECIES_NAMES, name, "species"); }
// 0-based family index (family number - 1).
inline std::size_t family(std::string_view name) { return index_of(LONG_LIVED_NAMES, name, "family"); }
inline std::size_t jvalue(std::string_view name) { return index_of(JVALUE_NAMES, name, "J-value"); }

// Central finite differences of -F at `x` over its first `n` entries, column j
// in entry j: fd[j][i] = -(F_i(x + h e_j) - F_i(x - h e_j)) / 2h, h = rel_step x_j.
// `residual` maps an unknown vector to its residual vector.
template <std::size_t N, class Residual>
std::vector<std::array<double, N>> fd_jacobian(const std::array<double, N>& x, std::size_t n, Residual&& residual,
                                               double rel_step = 1e-4) {
  std::vector<std::array<double, N>> fd(n);
  std::array<double, N> probe = x;
  for (std::size_t j = 0; j < n; ++j) {
    const double h = x[j] * rel_step;
    probe[j] = x[j] + h;
    const std::array<double, N> fp = residual(probe);
    probe[j] = x[j] - h;
    const std::array<double, N> fm = residual(probe);
    probe[j] = x[j];
    for (std::size_t i = 0; i < n; ++i) fd[j][i] = -(fp[i] - fm[i]) / (2.0 * h);
  }
  return fd;
}

// The message of the internal failure that `f` ends in, or "<no failure>".
template <class F>
std::string failure_message(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const InternalFailure& e) {
    return e.what();
  }
  return "<no failure>";
}

// The built-in decks read as a run reads them, the day's time grid set up
// (equator, equinox with the built-in control deck), box `box` and its level
// current, its deck densities in x_start and the J table due for a refill.
inline std::unique_ptr<ModelState> builtin_box(std::size_t box) {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) ADD_FAILURE() << st.error().message;
  setday(*s);
  s->box = box;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[box])) - 1;
  s->recompute_jtable = true;
  s->history_ready = false;
  s->reuse_lu = false;
  rplace(*s, s->x_start, box);
  return s;
}

// The built-in decks read as a run reads them and configured by `cfg` as a
// DIURN run configures them, box 0 made current as builtin_box makes it
// current. Null, with a test failure, when the decks or the configuration
// fail: callers ASSERT it.
inline std::unique_ptr<ModelState> configured_diurn_box(const DiurnConfig& cfg) {
  auto s = ModelState::create();
  if (auto st = FortranReader::embedded().read_all(*s, fixmix); !st) {
    ADD_FAILURE() << st.error().message;
    return nullptr;
  }
  if (auto st = apply_diurn_config(*s, cfg); !st) {
    ADD_FAILURE() << st.error().message;
    return nullptr;
  }
  s->box = 0;
  s->alt = static_cast<std::size_t>(std::abs(s->BOXDO[0])) - 1;
  s->recompute_jtable = true;
  s->history_ready = false;
  s->reuse_lu = false;
  rplace(*s, s->x_start, 0);
  return s;
}

// A run cancellation whose poll cancels at its `cancel_at`-th call (0: never)
// and records how often and on which threads it was called.
struct CountingCancel {
  explicit CountingCancel(std::size_t cancel_at) : cancel_at(cancel_at) {}
  CountingCancel(const CountingCancel&) = delete;
  CountingCancel& operator=(const CountingCancel&) = delete;

  std::size_t polls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::set<std::thread::id> poll_threads() {
    std::lock_guard lock(mutex);
    return threads;
  }

  const std::size_t cancel_at;
  std::mutex mutex;
  std::size_t calls = 0;
  std::set<std::thread::id> threads;
  RunCancellation token{[](void* self) noexcept {
                          auto& c = *static_cast<CountingCancel*>(self);
                          std::lock_guard lock(c.mutex);
                          c.threads.insert(std::this_thread::get_id());
                          return ++c.calls == c.cancel_at;
                        },
                        this};
};

// An output stream whose every write fails as writing to a closed pipe does
// (errno EPIPE), like standard output piped into `head` after it quit.
class BrokenPipeOutput : public std::ostream {
 public:
  BrokenPipeOutput() : std::ostream(&buf_) {}

 private:
  struct Buf : std::streambuf {
    int_type overflow(int_type) override {
      errno = EPIPE;
      return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override {
      errno = EPIPE;
      return 0;
    }
  } buf_;
};

// A scratch directory, removed at the end of its scope. Its name holds the
// process, the running test (if any) and a counter, so that directories of
// parallel test processes and of several instances in one test never meet.
struct DeckDir {
  std::filesystem::path path;

  DeckDir() {
    static std::atomic<unsigned> serial{0};
    std::string name = "quarvo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
      name += std::string("-") + info->test_suite_name() + "-" + info->name();
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~DeckDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  DeckDir(const DeckDir&) = delete;
  DeckDir& operator=(const DeckDir&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
  FortranReader reader() const { return FortranReader::over_directory(path.string()); }
};

// Sets the working directory for its scope and restores the previous one.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace quarvo::testing
