"""A DIURN run of the default configuration: the diurnal cycle of one box at
27 km (level 15) at the equator on day 120, brought to its periodic steady
state from the built-in initial conditions of its level. Prints, for every
box, its altitude, pressure and temperature and its snapshot: the number
densities at the local noon that starts its 24-hour cycle (the first step of
its time series, where the steady-state search ends).

    python3 examples/diurnal_cycle.py
"""

import warnings

import quarvo

SPECIES = ["o3", "no", "no2", "hno3", "oh", "clo", "bro"]


def main():
    model = quarvo.QuarvoModel.with_defaults()
    cfg = quarvo.DiurnConfig()
    # Boxes that do not converge are reported in the diagnostics and as one
    # RuntimeWarning; show it as a line rather than with a traceback.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = model.run_diurn(cfg)
    print(repr(cfg))
    print(f"Box snapshots: noon values at the start of each box's cycle ({len(out.elapsed_seconds)} time steps "
          "per day), number densities in cm^-3")
    header = f"{'box':>3} {'alt km':>7} {'p mb':>8} {'T K':>6}" + "".join(f"{name:>11}" for name in SPECIES)
    print(header)
    profiles = {name: out.species_profile(name) for name in SPECIES}
    for b, box in enumerate(out.boxes):
        row = f"{b + 1:>3} {box.altitude_km:>7.2f} {box.pressure_mb:>8.3f} {box.temperature_k:>6.1f}"
        row += "".join(f"{profiles[name][b]:>11.3e}" for name in SPECIES)
        print(row)
    for b, box in enumerate(out.boxes):
        ll = box.long_lived
        print(f"box {b + 1} mixing ratios: O3 {ll.o3 * 1e6:.2f} ppm, N2O {ll.n2o * 1e9:.0f} ppb, "
              f"NOy {ll.noy * 1e9:.2f} ppb, Cly {ll.clx * 1e9:.2f} ppb")
    for w in caught:
        print(f"warning: {w.message}")


if __name__ == "__main__":
    main()
