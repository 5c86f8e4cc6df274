"""A latitude-season sweep on local worker processes against the serial loop
of run_diurn over the same columns in this process.

    PYTHONPATH=build/quarvo-py/python /usr/bin/python3 quarvo-py/bench/bench_sweep.py [workers] [repeats]

48 columns: 12 latitudes (82.5S to 82.5N every 15 degrees) x 4 seasons (days
15, 105, 196, 288), 10 boxes (levels 10 to 28, every second one), the
standard atmosphere. Each side reports the best of `repeats` rounds (default
3), wall-clock time; the sweep's time includes starting its workers and
assembling the Dataset. The rounds alternate between the two sides, so that a
busy machine slows both alike; the load averages before and after are printed
with them. The sweep's values are checked against the serial runs, bit for bit.
"""

import os
import sys
import time
import warnings

import numpy as np

import quarvo
from quarvo.dataset import column_arrays

LATITUDES = [-82.5 + 15.0 * i for i in range(12)]
DAYS = [15, 105, 196, 288]
LEVELS = list(range(10, 30, 2))


def config():
    return quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in LEVELS])


def serial(model, cfg):
    """The loop a user would write: seconds, and each column's arrays and seconds."""
    columns = {}
    start = time.perf_counter()
    for latitude in LATITUDES:
        for day in DAYS:
            cfg.latitude_deg, cfg.julian_day = latitude, day
            begin = time.perf_counter()
            output = model.run_diurn(cfg)
            columns[latitude, day] = (output, time.perf_counter() - begin)
    return time.perf_counter() - start, columns


def sweep(cfg, workers):
    start = time.perf_counter()
    ds = quarvo.run_sweep(cfg, LATITUDES, DAYS, workers=workers, progress=False)
    return time.perf_counter() - start, ds


def same_bits(ds, columns):
    for (latitude, day), (output, _) in columns.items():
        column = ds.sel(latitude=latitude, julian_day=day)
        n = int(column["n_time_steps"])
        for name, (dims, values) in column_arrays(output)["arrays"].items():
            got = column[name].values
            if "time" in dims:
                got = got[..., :n]
            if not np.array_equal(np.asarray(got, dtype=np.float64).view(np.uint64),
                                  np.asarray(values, dtype=np.float64).view(np.uint64)):
                return False
    return True


def main():
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    warnings.simplefilter("ignore", RuntimeWarning)  # the polar boxes that do not converge
    model = quarvo.QuarvoModel.with_defaults()
    cfg = config()
    load_before = os.getloadavg()
    best_serial = best_sweep = float("inf")
    for _ in range(repeats):
        seconds, columns = serial(model, cfg)
        best_serial = min(best_serial, seconds)
        seconds, ds = sweep(config(), workers)
        best_sweep = min(best_sweep, seconds)
    load_after = os.getloadavg()
    costs = sorted((seconds for _, seconds in columns.values()), reverse=True)
    print(f"{len(LATITUDES) * len(DAYS)} columns x {len(LEVELS)} boxes, {workers} workers, "
          f"{os.cpu_count()} CPUs, best of {repeats}, wall-clock")
    print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f} (1 min)")
    print(f"serial run_diurn loop  {best_serial:8.3f} s")
    print(f"run_sweep              {best_sweep:8.3f} s")
    print(f"speed-up               {best_serial / best_sweep:8.2f}x")
    print(f"columns: slowest {costs[0]:.3f} s, median {costs[len(costs) // 2]:.3f} s, "
          f"ideal on {workers} workers {max(sum(costs) / workers, costs[0]):.3f} s")
    print(f"same bits as the serial runs: {same_bits(ds, columns)}")


if __name__ == "__main__":
    main()
