"""A DIURN run at another latitude and season, started from the built-in
climatology of that latitude and month. CTM runs with a box on each of the
climatology's 41 levels (0 to 80 km) hand over its atmosphere from the ground
up (pressure, temperature, altitude and ozone of every level) as a custom
atmosphere, and the long-lived mixing ratios of the levels the DIURN boxes sit
on. Prints each box's altitude, pressure and temperature beside the standard
atmosphere's temperature of its level, and its noon densities.

    python3 examples/climatology_column.py [latitude_deg julian_day]

Without arguments: 45.0 (45°N) and day 196. Any other number of arguments, or
values that are not numbers, print the usage on standard error (exit status 2).
"""

import sys
import warnings

import quarvo

CLIMATOLOGY_LEVELS = range(1, 42)  # 2 km apart in pressure altitude, from the ground
MAX_CTM_BOXES = 25
BOX_LEVELS = [10, 15, 20]
SPECIES = ["o3", "no2", "hno3", "clo", "bro"]
USAGE = "usage: climatology_column.py [latitude_deg julian_day]"


def climatology_column(model, latitude_deg, julian_day):
    """The box snapshots of every climatology level, bottom up: each level's
    pressure, temperature and altitude, and its long-lived mixing ratios (its
    ozone the climatology's)."""
    levels = list(CLIMATOLOGY_LEVELS)
    column = []
    for start in range(0, len(levels), MAX_CTM_BOXES):
        part = levels[start:start + MAX_CTM_BOXES]
        cfg = quarvo.CtmConfig(latitude_deg=latitude_deg, julian_day=julian_day,
                               boxes=[quarvo.CtmBoxSpec(level) for level in part])
        column += model.run_ctm(cfg).boxes
    return column


def climatology_config(column, latitude_deg, julian_day, box_levels):
    """A DIURN configuration in the atmosphere of the climatology `column`,
    each box started from the long-lived values of its level. A box's level is
    a level of that atmosphere, the same as the CTM's."""
    atmosphere = quarvo.CustomAtmosphereProfile(
        pressure_mb=[box.pressure_mb for box in column],
        temperature_k=[box.temperature_k for box in column],
        o3=[box.long_lived.o3 for box in column],
        altitude_km=[box.altitude_km for box in column])
    return quarvo.DiurnConfig(latitude_deg=latitude_deg, julian_day=julian_day, atmosphere=atmosphere,
                              boxes=[quarvo.DiurnBoxSpec(level) for level in box_levels],
                              initial_mixing_ratios=[column[level - 1].long_lived for level in box_levels])


def main(latitude_deg=45.0, julian_day=196):
    model = quarvo.QuarvoModel.with_defaults()
    column = climatology_column(model, latitude_deg, julian_day)
    cfg = climatology_config(column, latitude_deg, julian_day, BOX_LEVELS)
    standard = model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in BOX_LEVELS]))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = model.run_diurn(cfg)
    print(f"latitude {latitude_deg} deg, day {julian_day}: noon number densities in cm^-3")
    print(f"{'level':>5} {'alt km':>7} {'p mb':>8} {'T K':>6} {'std T K':>8}" + "".join(f"{s:>11}" for s in SPECIES))
    for level, box, std in zip(BOX_LEVELS, out.boxes, standard.boxes):
        row = f"{level:>5} {box.altitude_km:>7.2f} {box.pressure_mb:>8.3f} {box.temperature_k:>6.1f}"
        row += f" {std.temperature_k:>8.1f}" + "".join(f"{getattr(box.implicit, s):>11.3e}" for s in SPECIES)
        print(row)
    for w in caught:
        print(f"warning: {w.message}")


def arguments(argv):
    """(latitude_deg, julian_day) of the command line `argv` (without the
    program's name); for a wrong one, the usage on standard error and exit
    status 2."""
    if not argv:
        return 45.0, 196
    if len(argv) == 2:
        try:
            return float(argv[0]), int(argv[1])
        except ValueError as e:
            reason = str(e)
    else:
        reason = f"expected no arguments or two, got {len(argv)}"
    sys.stderr.write(f"{USAGE}\nclimatology_column.py: {reason}\n")
    sys.exit(2)


if __name__ == "__main__":
    main(*arguments(sys.argv[1:]))
