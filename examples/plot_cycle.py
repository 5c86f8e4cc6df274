"""A figure of one DIURN run with quarvo.plot: 18 boxes from 18 to 52 km (the
stratosphere) at 45°N on day 196 (mid July). Left, the noon profiles of ozone and of the
radicals and reservoirs that destroy or hold it; right, their cycle over the
day at 31 km (nitrogen oxides and chlorine), on log axes as they span
decades. Drawn on a matplotlib Figure without pyplot, so it runs without a
display.

    python3 examples/plot_cycle.py [figure.png]

Writes quarvo_cycle.png by default; the format follows the file's extension.
"""

import sys

from matplotlib.figure import Figure

import quarvo
import quarvo.plot

LATITUDE_DEG, JULIAN_DAY = 45.0, 196
LEVELS = range(10, 28)  # 17.9 to 52.3 km
CYCLE_LEVEL = 17  # 31.0 km
PROFILE_SPECIES = ["o3", "no2", "hno3", "clo", "hcl", "clono2", "bro"]
CYCLE_SPECIES = ["no", "no2", "no3", "n2o5", "clo", "clono2"]


def run():
    model = quarvo.QuarvoModel.with_defaults()
    cfg = quarvo.DiurnConfig(latitude_deg=LATITUDE_DEG, julian_day=JULIAN_DAY,
                             boxes=[quarvo.DiurnBoxSpec(level) for level in LEVELS])
    return quarvo.to_dataset(model.run_diurn(cfg), cfg)


def figure(ds):
    fig = Figure(figsize=(12, 5.2), layout="constrained")
    left, right = fig.subplots(1, 2)
    quarvo.plot.profile(ds, PROFILE_SPECIES, ax=left)
    left.set_title("Noon profiles")
    box = list(LEVELS).index(CYCLE_LEVEL)
    quarvo.plot.cycle(ds, CYCLE_SPECIES, box=box, ax=right)
    right.set_title(f"Over the day at {float(ds.altitude_km[box]):.1f} km")
    fig.suptitle(f"QUARVO DIURN run, {quarvo.plot.latitude_label(LATITUDE_DEG)}, day {JULIAN_DAY}: "
                 "the periodic 24-hour cycle of each box")
    return fig


def main(path="quarvo_cycle.png"):
    figure(run()).savefig(path, dpi=150)
    print(f"wrote {path}")


if __name__ == "__main__":
    main(*sys.argv[1:2])
