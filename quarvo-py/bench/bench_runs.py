"""DIURN runs from Python against the same runs from C++: what the binding
adds to a run (argument binding, configuration copy, result hand-over).

    cmake --build --preset default --target quarvo_py quarvo_core_bench
    PYTHONPATH=build/quarvo-py/python /usr/bin/python3 quarvo-py/bench/bench_runs.py [repeats]

The C++ side is the Google Benchmark binary `build/quarvo-core/quarvo_core_bench`
(filter BM_RunDiurn), whose configurations are the ones below. Each side
reports the best of `repeats` runs (default 5), wall-clock time.
"""

import json
import pathlib
import subprocess
import sys
import time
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


def python_best_ms(cfg, repeats):
    model = quarvo.QuarvoModel.with_defaults()
    best = float("inf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for _ in range(repeats):
            start = time.perf_counter()
            model.run_diurn(cfg)
            best = min(best, time.perf_counter() - start)
    return best * 1e3


def cxx_best_ms(repeats):
    result = subprocess.run(
        [str(CXX_BENCH), "--benchmark_filter=BM_RunDiurn", "--benchmark_format=json",
         f"--benchmark_repetitions={repeats}", "--benchmark_min_time=0"],
        check=True, capture_output=True, text=True,
    )
    best = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"].split("/")[0]
        best[name] = min(best.get(name, float("inf")), run["real_time"])
    return best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    cxx = cxx_best_ms(repeats)
    print(f"{'run':<28} {'C++ ms':>10} {'Python ms':>10} {'added':>8}")
    for name, make in CASES:
        py = python_best_ms(make(), repeats)
        print(f"{name:<28} {cxx[name]:>10.1f} {py:>10.1f} {100 * (py - cxx[name]) / cxx[name]:>7.2f}%")


if __name__ == "__main__":
    main()
