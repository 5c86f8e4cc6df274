"""Reading every grid and array of a 25-box DIURN output, against NumPy
creating arrays of the same shapes.

    PYTHONPATH=build/quarvo-py/python /usr/bin/python3 quarvo-py/bench/bench_grids.py [n_steps]

Each grid call resolves the name, gathers the values in C++ and hands the
buffer to NumPy as it is. The same calls on an output whose grids have no
columns keep the name resolution and the hand-over but gather nothing; they
are set against `np.empty` (creating the arrays and nothing else), `np.full`
(creating and filling) and `np.array` (copying a finished grid).
"""

import sys
import timeit

import numpy as np

import quarvo
from quarvo import _quarvo

N_BOXES = 25


def best(statement, number):
    return min(timeit.repeat(statement, number=number, repeat=7)) / number


def main():
    n_steps = int(sys.argv[1]) if len(sys.argv) > 1 else 48
    out = _quarvo._synthetic_output("diurn", N_BOXES, n_steps)
    species, jvalues = quarvo.IMPLICIT_SPECIES_NAMES, quarvo.JVALUE_NAMES
    n_grids = len(species) + len(jvalues)
    shape = (N_BOXES, n_steps)

    def read_every_grid():
        for name in species:
            out.species_grid(name)
        for name in jvalues:
            out.jvalue_grid(name)

    empty = _quarvo._synthetic_output("diurn", N_BOXES, 0)

    def hand_over_every_grid():
        for name in jvalues + jvalues[: len(species)]:
            empty.jvalue_grid(name)

    def create_every_grid():
        for _ in range(n_grids):
            np.empty(shape)

    def fill_every_grid():
        for _ in range(n_grids):
            np.full(shape, 1.0)

    def copy_every_grid():
        for _ in range(n_grids):
            np.array(grid)

    grid = out.species_grid("o3")
    rows = [
        ("every grid, read from the output", best(read_every_grid, 200)),
        ("every grid, no columns (hand-over)", best(hand_over_every_grid, 200)),
        ("every grid, created by np.empty", best(create_every_grid, 200)),
        ("every grid, created by np.full", best(fill_every_grid, 200)),
        ("every grid, copied by np.array", best(copy_every_grid, 200)),
        ("altitude_km, read", best(lambda: out.altitude_km, 20000) * n_grids),
        ("altitude_km-sized array, np.empty", best(lambda: np.empty(N_BOXES), 20000) * n_grids),
    ]
    print(f"{n_grids} arrays of shape {shape} (coordinate rows: {n_grids} arrays of {N_BOXES})")
    for label, seconds in rows:
        print(f"  {label:36} {seconds * 1e6:9.1f} us   {seconds / n_grids * 1e9:8.0f} ns per array")


if __name__ == "__main__":
    main()
