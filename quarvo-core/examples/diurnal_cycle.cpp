// The default DIURN run on the built-in decks: for every box, its altitude and
// the noon number densities (cm^-3) of a few key species.
//
//   quarvo_diurnal_cycle [data_dir]

#include <cstdio>
#include <optional>

#include "quarvo/runs/model.hpp"

int main(int argc, char** argv) {
  using namespace quarvo;
  const QuarvoModel model = argc > 1 ? QuarvoModel::from_data_dir(argv[1]) : QuarvoModel::with_defaults();
  const DiurnConfig cfg;  // one box at level 15, equator, day 120

  Result<DiurnOutput> out = model.run_diurn(cfg);
  if (!out) {
    std::fprintf(stderr, "DIURN run failed: %s\n", out.error().message.c_str());
    return 1;
  }
  for (const std::string& w : out->diagnostics.rafday_warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());

  std::printf("%4s %9s %11s %11s %11s %11s %11s %11s\n", "box", "alt_km", "O3", "NO", "NO2", "OH", "ClO", "BrO");
  for (const DiurnBoxTimeSeries& ts : out->time_series) {
    if (ts.steps.empty()) continue;
    const ImplicitSpecies& noon = ts.steps.front().implicit;  // every orbit starts at local noon
    std::printf("%4zu %9.3f %11.4e %11.4e %11.4e %11.4e %11.4e %11.4e\n", ts.box_index + 1, ts.altitude_km, noon.o3,
                noon.no, noon.no2, noon.oh, noon.clo, noon.bro);
  }
  return 0;
}
