#pragma once
// The model facade: the one entry object of the library. It remembers where
// the decks come from and offers the runs; every run reads the decks afresh
// into a state of its own, so one model serves any number of runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "quarvo/cancel.hpp"
#include "quarvo/error.hpp"
#include "quarvo/runs/config.hpp"
#include "quarvo/runs/results.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

class QuarvoModel {
 public:
  // A model over the decks of `data_dir`, or over the built-in decks when it
  // is absent. Only stores the value: no deck is opened here.
  explicit QuarvoModel(std::optional<std::filesystem::path> data_dir = std::nullopt) : data_dir_(std::move(data_dir)) {}
  // A model over the built-in decks.
  static QuarvoModel with_defaults() { return QuarvoModel(); }
  // A model over the decks of a directory.
  static QuarvoModel from_data_dir(std::filesystem::path data_dir) { return QuarvoModel(std::move(data_dir)); }

  // The data directory; absent: the built-in decks.
  const std::optional<std::filesystem::path>& data_dir() const noexcept { return data_dir_; }

  // A fresh state filled from the decks, the state every run starts from.
  // With a data directory the state's data_dir text holds its name with
  // invalid UTF-8 replaced by U+FFFD; the CTM run replaces that text with the
  // name's own bytes before it reads the climatology decks through it. A deck
  // that cannot be read is the error.
  Result<std::unique_ptr<ModelState>> load_base_state() const;

  // Every run takes an optional cancellation, checked between orbits, boxes
  // and NO2 iterations: once it is cancelled the run ends with
  // Error::cancellation() and no output.

  // A DIURN run: validation (before any deck is read), the base state, the
  // configuration applied, every box brought to its periodic state (on the
  // worker pool with parallel_boxes), path mode, and the extracted output.
  Result<DiurnOutput> run_diurn(const DiurnConfig& cfg, RunCancellation* cancel = nullptr) const;

  // DIURN runs that scale each box's NOy until its modelled NO2 at
  // target_hhmm matches the observed value: `iterations` corrections, then
  // a final run whose output is returned with the scales. Every run is the
  // DIURN run of cfg.diurn with the boxes' NOy scaled before they run, so
  // without corrections the output is that run's, bit for bit. A correction that
  // would take a box's NOy to a mole fraction of 1 or more is the error,
  // naming the box's observation; a final scale outside 0.01 to 100 adds a
  // warning for the box to the output's rafday_warnings.
  Result<No2ConstrainedDiurnOutput> run_diurn_no2_constrained(const No2ConstrainedDiurnConfig& cfg,
                                                              RunCancellation* cancel = nullptr) const;

  // A CTM climatological run: validation (before any deck is read), the base
  // state with the configuration's boxes, sun and switches, the one path of
  // the latitude band and half-month of the configuration's latitude and day
  // (no file read but the climatology decks, none written), and a snapshot
  // of every box with the run's diagnostics.
  Result<CtmOutput> run_ctm(const CtmConfig& cfg, RunCancellation* cancel = nullptr) const;

 private:
  // run_diurn with the configured state changed by `adjust` (when given)
  // before the boxes run; an error of `adjust` ends the run with it.
  Result<DiurnOutput> run_diurn_adjusted(const DiurnConfig& cfg, const std::function<Status(ModelState&)>& adjust,
                                         RunCancellation* cancel) const;

  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace quarvo
