"""Convergence sweep of the control deck's box layout (levels 30 down to 6,
about 59 to 11 km) over latitude and season: how many boxes reach their
periodic cycle, how many end without converging and how many fail.

    PYTHONPATH=build/quarvo-py/python /usr/bin/python3 quarvo-py/bench/sweep_deck_layout.py [--latitudes N] [--quick]

Every run is a parallel DIURN run of 25 boxes. A box is "failed" when its
search ended in an error (its values are NaN), "not converged" when a warning
names it otherwise, and "converged" when no warning names it. Boxes in polar
night (the sun never rises) are counted apart. The script prints one line per
box not converged or failed, and one per converged box whose cycle does not
repeat itself (a species above 1 cm^-3 at either noon changing by more than
1e-3: there should be none), then the totals and the worst closure of a
converged box.
"""

import argparse
import math
import re
import time
import warnings

import quarvo

LEVELS = list(range(30, 5, -1))
CLOSURE_FLOOR = 1.0  # cm^-3: densities at or below this are not judged
CLOSURE_TOLERANCE = 1e-3
SEASONS = {"Mar": 80, "Jun": 172, "Sep": 264, "Dec": 355}
WARNING_BOX = re.compile(r"for box (\d+) at")


def declination_deg(day):
    """The solar declination the model uses for a day of the year."""
    g = day * 2.0 * math.pi / 365.0
    dec = (0.006918 - 0.399912 * math.cos(g) + 0.070257 * math.sin(g) - 0.006758 * math.cos(2 * g)
           + 0.000907 * math.sin(2 * g) - 0.002697 * math.cos(3 * g) + 0.00148 * math.sin(3 * g))
    return math.degrees(dec)


def polar_night(latitude, day):
    return abs(latitude - declination_deg(day)) >= 90.0


def classify(out):
    """Per box (0-based): 'converged', 'not converged' or 'failed', and the reasons."""
    state = ["converged"] * len(out.boxes)
    reasons = {}
    for text in out.diagnostics.rafday_warnings:
        match = WARNING_BOX.search(text)
        if not match:
            continue
        b = int(match.group(1)) - 1
        state[b] = "failed" if text.startswith("DIURN failed") else "not converged"
        reasons[b] = text
    return state, reasons


def closures(out):
    """Per box: the largest noon-to-noon change of a species above the floor at either noon, and that species."""
    worst = [(0.0, "")] * len(out.boxes)
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        grid = out.species_grid(name)
        for b in range(len(out.boxes)):
            start, end = grid[b, 0], grid[b, -1]
            change = abs(end - start) / max(start, CLOSURE_FLOOR)
            if max(start, end) > CLOSURE_FLOOR and change > worst[b][0]:
                worst[b] = (change, name)
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--latitudes", type=int, default=18, help="latitudes from pole to pole (default 18)")
    parser.add_argument("--quick", action="store_true", help="the equator and 60N only")
    args = parser.parse_args()
    n = args.latitudes
    latitudes = [0.0, 60.0] if args.quick else [-90.0 + 180.0 * (i + 0.5) / n for i in range(n)]

    model = quarvo.QuarvoModel.with_defaults()
    boxes = [quarvo.DiurnBoxSpec(altitude_level=level) for level in LEVELS]
    kinds = ("converged", "not converged", "failed")
    totals = {"sunlit": dict.fromkeys(kinds, 0), "polar night": dict.fromkeys(kinds, 0)}
    open_cycles, worst_closure = 0, (0.0, "")
    started = time.perf_counter()
    for latitude in latitudes:
        for season, day in SEASONS.items():
            cfg = quarvo.DiurnConfig(latitude_deg=latitude, julian_day=day, boxes=boxes, parallel_boxes=True)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                out = model.run_diurn(cfg)
            light = "polar night" if polar_night(latitude, day) else "sunlit"
            state, reasons = classify(out)
            for s in state:
                totals[light][s] += 1
            for b in sorted(reasons):
                print(f"{latitude:+6.1f} {season} ({light}) level {LEVELS[b]:2d} "
                      f"({out.boxes[b].altitude_km:4.1f} km) {state[b]}: {reasons[b]}")
            for b, (change, name) in enumerate(closures(out)):
                if state[b] != "converged":
                    continue
                worst_closure = max(worst_closure, (change, name))
                if change > CLOSURE_TOLERANCE:
                    open_cycles += 1
                    print(f"{latitude:+6.1f} {season} ({light}) level {LEVELS[b]:2d} "
                          f"({out.boxes[b].altitude_km:4.1f} km) converged, but {name} changes by "
                          f"{change:.2e} from noon to noon")
    elapsed = time.perf_counter() - started
    runs = len(latitudes) * len(SEASONS)
    print(f"{runs} runs of {len(LEVELS)} boxes in {elapsed:.1f} s")
    for light, counts in totals.items():
        print(f"{light:>11}: " + ", ".join(f"{counts[k]} {k}" for k in kinds))
    print(f"converged boxes whose cycle changes by more than {CLOSURE_TOLERANCE:g} from noon to noon: "
          f"{open_cycles}; the worst closure: {worst_closure[0]:.2e} ({worst_closure[1] or '-'})")


if __name__ == "__main__":
    main()
