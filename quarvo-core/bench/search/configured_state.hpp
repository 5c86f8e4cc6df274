#pragma once
// The state of a DIURN run before its boxes run, for the search tools: the
// built-in decks (or a data directory's) with a configuration applied and no report writers. A deck
// or configuration that fails ends the tool.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "quarvo/runs/apply.hpp"
#include "quarvo/runs/model.hpp"

namespace quarvo::search_tools {

// `data_dir`: a directory of decks instead of the built-in ones.
inline std::unique_ptr<ModelState> configured_state(const DiurnConfig& cfg,
                                                    std::optional<std::filesystem::path> data_dir = std::nullopt) {
  auto s = QuarvoModel(std::move(data_dir)).load_base_state();
  if (!s) {
    std::cerr << "decks: " << s.error().message << "\n";
    std::exit(1);
  }
  if (auto r = apply_diurn_config(**s, cfg); !r) {
    std::cerr << "configuration: " << r.error().message << "\n";
    std::exit(1);
  }
  (*s)->unit7_out.reset();
  (*s)->rates_out.reset();
  (*s)->path_out.reset();
  return std::move(*s);
}

}  // namespace quarvo::search_tools
