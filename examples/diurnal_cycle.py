"""A DIURN run of the default configuration: the diurnal cycle of one box at
the equator on day 120, brought to its periodic steady state. Prints the
values at local noon, the start of the 24-hour orbit, for every box.

    python3 examples/diurnal_cycle.py
"""

import warnings

import quarvo

SPECIES = ["o3", "no", "no2", "oh", "clo", "bro"]


def main():
    model = quarvo.QuarvoModel.with_defaults()
    cfg = quarvo.DiurnConfig()
    # Boxes that do not converge are reported in the diagnostics and as one
    # RuntimeWarning; show it as a line rather than with a traceback.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = model.run_diurn(cfg)
    print(repr(cfg))
    noon = [i for i, hhmm in enumerate(out.time_hhmm) if hhmm == 1200][0]
    print(f"Noon values ({len(out.elapsed_seconds)} time steps per day), number densities in cm^-3")
    header = f"{'box':>3} {'alt km':>7} {'p mb':>8} {'T K':>6}" + "".join(f"{name:>11}" for name in SPECIES)
    print(header)
    grids = {name: out.species_grid(name) for name in SPECIES}
    for b, box in enumerate(out.boxes):
        row = f"{b + 1:>3} {box.altitude_km:>7.2f} {box.pressure_mb:>8.3f} {box.temperature_k:>6.1f}"
        row += "".join(f"{grids[name][b, noon]:>11.3e}" for name in SPECIES)
        print(row)
    for w in caught:
        print(f"warning: {w.message}")


if __name__ == "__main__":
    main()
