"""DIURN runs from Python against the same runs from C++: what the binding
adds to a run (argument binding, configuration copy, result hand-over).

    cmake --build --preset default --target quarvo_py quarvo_core_bench
    PYTHONPATH=build/quarvo-py/python /usr/bin/python3 quarvo-py/bench/bench_runs.py [repeats]

The C++ side is the Google Benchmark binary `build/quarvo-core/quarvo_core_bench`
(filter BM_RunDiurn), whose configurations are the ones below. Each side
reports the best of `repeats` runs (default 5), wall-clock time. The last
column is the binding's own cost per call, measured on a configuration that
the core refuses before reading any deck.
"""

import json
import pathlib
import subprocess
import sys
import time
import timeit
import warnings

import quarvo

ROOT = pathlib.Path(__file__).resolve().parents[2]
CXX_BENCH = ROOT / "build" / "quarvo-core" / "quarvo_core_bench"


# The configurations of the C++ benchmarks: the default one, and 25 boxes on
# the pressure levels 6 to 30.
def twenty_five_boxes(parallel):
    boxes = [quarvo.DiurnBoxSpec(level) for level in range(6, 31)]
    return quarvo.DiurnConfig(boxes=boxes, parallel_boxes=parallel)


CASES = [
    ("BM_RunDiurnDefault", quarvo.DiurnConfig),
    ("BM_RunDiurn25BoxesSerial", lambda: twenty_five_boxes(False)),
    ("BM_RunDiurn25BoxesParallel", lambda: twenty_five_boxes(True)),
]


def python_ms(model, cfg):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        start = time.perf_counter()
        model.run_diurn(cfg)
        return (time.perf_counter() - start) * 1e3


def cxx_ms():
    """One run of each C++ benchmark, in ms by name."""
    result = subprocess.run(
        [str(CXX_BENCH), "--benchmark_filter=BM_RunDiurn", "--benchmark_format=json", "--benchmark_min_time=0"],
        check=True, capture_output=True, text=True,
    )
    return {run["name"].split("/")[0]: run["real_time"] for run in json.loads(result.stdout)["benchmarks"]}


def binding_cost_us(model, cfg, number=2000):
    """A call whose configuration the core refuses at once: argument binding,
    the configuration copy and the error, without a run."""
    cfg.latitude_deg = 91.0

    def call():
        try:
            model.run_diurn(cfg)
        except ValueError:
            pass

    return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e6


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    model = quarvo.QuarvoModel.with_defaults()
    configs = {name: make() for name, make in CASES}
    python_ms(model, configs["BM_RunDiurn25BoxesParallel"])  # starts the worker pool
    # Rounds alternate between the two sides, so that a busy machine slows both alike.
    best_cxx = {name: float("inf") for name in configs}
    best_py = dict(best_cxx)
    for _ in range(repeats):
        for name, ms in cxx_ms().items():
            best_cxx[name] = min(best_cxx[name], ms)
        for name, cfg in configs.items():
            best_py[name] = min(best_py[name], python_ms(model, cfg))
    print(f"best of {repeats}, wall-clock")
    print(f"{'run':<28} {'C++ ms':>10} {'Python ms':>10} {'added':>8} {'binding us':>11}")
    for name, make in CASES:
        cost = binding_cost_us(model, make())
        added = 100 * (best_py[name] - best_cxx[name]) / best_cxx[name]
        print(f"{name:<28} {best_cxx[name]:>10.1f} {best_py[name]:>10.1f} {added:>7.2f}% {cost:>11.1f}")


if __name__ == "__main__":
    main()
