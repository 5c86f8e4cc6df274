// The default DIURN run on the built-in decks: one box at 27 km (level 15) at
// the equator on day 120, started from the initial conditions of its level.
// Prints, for every box, its altitude, pressure and temperature and its
// snapshot's number densities (cm^-3) of a few key species: those of the local
// noon that starts its cycle, where the steady-state search ends.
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

  std::printf("%4s %7s %8s %6s %11s %11s %11s %11s %11s %11s\n", "box", "alt_km", "p_mb", "T_K", "O3", "NO", "NO2",
              "OH", "ClO", "BrO");
  for (const BoxSnapshot& box : out->boxes) {
    const ImplicitSpecies& noon = box.implicit;
    std::printf("%4zu %7.2f %8.3f %6.1f %11.4e %11.4e %11.4e %11.4e %11.4e %11.4e\n", box.box_index + 1,
                box.altitude_km, box.pressure_mb, box.temperature_k, noon.o3, noon.no, noon.no2, noon.oh, noon.clo,
                noon.bro);
  }
  return 0;
}
