#pragma once
// The kinds of input the fuzzer mutates: every file a run reads. Each kind has
// a seed text (the built-in deck or a realistic file) and, once prepared in a
// scratch directory of its own, runs one input as a run would read it and says
// what came of it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mutator.hpp"

namespace quarvo::fuzz {

enum class Verdict : char {
  accepted = 'a',  // read (and run) cleanly, leaving a sound state
  refused = 'r',   // an error, as a run reports it
  budget = 'b',    // accepted, but asked for more days than a fuzzing run allows
  finding = 'f',   // an internal failure of any kind, a crash or a poisoned state
};

struct Outcome {
  Verdict verdict = Verdict::accepted;
  std::string key;     // a finding's kind without positions and values: the key of distinct findings
  std::string detail;  // the error or the finding in full
};

// Runs one input of a prepared kind. A model deck that reads cleanly is also
// run through a DIURN run when `run_model` is set; the other kinds run the
// model for every input.
using Runner = std::function<Outcome(const std::string& input, bool run_model)>;

struct Kind {
  std::string name;  // the file name, or "path-records"
  std::string seed;
  bool runs_model = false;         // every input is a model run (the CTM inputs and the path records)
  std::vector<Columns> columns{};  // the fields of a fixed-column layout, mutated in place too
  // Sets the kind up in `dir` (its own directory) and returns its runner.
  std::function<Runner(const std::filesystem::path& dir)> prepare;
};

// Every kind, model decks first.
std::vector<Kind> kinds();

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The outcome of `run(input, run_model)`, with an internal failure or any
// other exception turned into a finding.
Outcome guarded(const Runner& run, const std::string& input, bool run_model);

}  // namespace quarvo::fuzz
