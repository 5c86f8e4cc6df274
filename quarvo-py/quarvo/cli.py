"""The command line: ``quarvo`` (the console script) and ``python -m quarvo``.

    quarvo run --latitude 45 --day 196 --levels 10:34 [-o out.nc] [--plot o3 --plot-file fig.png]
    quarvo sweep --latitudes -80:80:20 --days 15,105,196,288 --levels 10:34 -o clim.nc [--workers N]

``main(argv)`` returns the exit status: 0 done, 1 a run the model refused (its
message), a missing optional library (naming the Debian package) or a file
that could not be written, 2 a usage error (naming the argument), 130 Ctrl-C.
Every failure is one line on standard error, without a traceback.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
import typing
import warnings
from typing import Any, Callable, List, Optional

from . import _quarvo
from ._optional import require
from ._version import __version__

# The noon densities the snapshot table shows, besides those named by --plot.
TABLE_SPECIES = ["o3", "no", "no2", "hno3", "oh", "clo", "bro"]
# More values than any sensible sweep: a mistyped step (-80:80:0.0001) is
# refused instead of starting millions of columns.
MAX_VALUES = 10000



def list_help(items: str, span: str, stepped: str) -> str:
    return (f"a list ({items}) or a range with both ends included ({span}; with a step: {stepped}), "
            "or several of them joined by commas")


class UsageError(Exception):
    """A command line that cannot be read; its text is the one line printed."""


class _Parser(argparse.ArgumentParser):
    """argparse, its errors raised as one line instead of the usage and an exit."""

    def error(self, message: str) -> Any:  # type: ignore[override]
        raise UsageError(f"{self.prog}: error: {message}")


def _number(text: str, kind: Callable[[str], Any]) -> Any:
    try:
        value = kind(text)
    except ValueError:
        what = "a whole number" if kind is int else "a number"
        raise argparse.ArgumentTypeError(f"{text!r} is not {what}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def _range(text: str, kind: Callable[[str], Any]) -> List[Any]:
    """`start:stop` or `start:stop:step`, both ends included."""
    parts = text.split(":")
    if len(parts) not in (2, 3) or not all(p.strip() for p in parts):
        raise argparse.ArgumentTypeError(f"{text!r} is not a range (start:stop or start:stop:step)")
    start, stop = (_number(p.strip(), kind) for p in parts[:2])
    step = _number(parts[2].strip(), kind) if len(parts) == 3 else (1 if stop >= start else -1)
    if step == 0:
        raise argparse.ArgumentTypeError(f"the range {text!r} has a step of 0")
    if (stop - start) * step < 0:
        raise argparse.ArgumentTypeError(f"the range {text!r} does not reach {parts[1].strip()} "
                                         f"from {parts[0].strip()} in steps of {parts[2].strip()}")
    count = math.floor((stop - start) / step + 1e-9) + 1
    if count > MAX_VALUES:
        raise argparse.ArgumentTypeError(f"the range {text!r} has {count} values, more than {MAX_VALUES}")
    if kind is int:
        return [start + k * step for k in range(count)]
    # Rounded so that -80:80:0.1 gives 0.3, not 0.30000000000000004.
    return [round(start + k * step, 10) + 0.0 for k in range(count)]


def number_list(kind: Callable[[str], Any]) -> Callable[[str], List[Any]]:
    """An argparse type: a comma-separated list of numbers and ranges."""

    def parse(text: str) -> List[Any]:
        values: List[Any] = []
        for item in text.split(","):
            item = item.strip()
            if not item:
                raise argparse.ArgumentTypeError(f"{text!r} has an empty item")
            values += _range(item, kind) if ":" in item else [_number(item, kind)]
        if len(values) > MAX_VALUES:
            raise argparse.ArgumentTypeError(f"{len(values)} values, more than {MAX_VALUES}")
        repeated = sorted({v for v in values if values.count(v) > 1})
        if repeated:
            raise argparse.ArgumentTypeError(f"{text!r} gives {', '.join(f'{v:g}' for v in repeated)} "
                                             "more than once")
        return values

    return parse


def species_list(text: str) -> List[str]:
    """An argparse type: species names separated by commas, checked."""
    names = [name.strip().lower() for name in text.split(",")]
    for name in names:
        if name not in _quarvo.IMPLICIT_SPECIES_NAMES:
            raise argparse.ArgumentTypeError(f"unknown species {name!r}; the species are "
                                             + ", ".join(_quarvo.IMPLICIT_SPECIES_NAMES))
    return names


def positive_int(text: str) -> int:
    value = _number(text, int)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of at least 1")
    return int(value)


def _parser() -> _Parser:
    parser = _Parser(
        prog="quarvo", allow_abbrev=False,
        description="QUARVO, a photochemical box model of the stratosphere: DIURN runs of one column, or "
                    "sweeps over latitudes and days, written as netCDF files.",
        epilog="Exit status: 0 done, 1 a run the model refused or a missing optional library, "
               "2 a usage error.")
    parser.add_argument("--version", action="version", version=f"quarvo {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="{run,sweep}", required=True)

    run = commands.add_parser(
        "run", allow_abbrev=False, help="one DIURN run: print its snapshot table, write a netCDF file",
        description="A DIURN run of one column: every box brought to the 24-hour cycle that repeats itself. "
                    "Prints each box's altitude, pressure, temperature and noon number densities; writes the "
                    "run as a netCDF file (-o) and a figure (--plot).")
    run.add_argument("--latitude", type=lambda t: _number(t, float), required=True, metavar="DEG",
                     help="latitude in degrees north, -90 to 90 (south negative: --latitude -45)")
    run.add_argument("--day", type=lambda t: _number(t, int), required=True, metavar="DAY",
                     help="day of the year, 1 to 366")
    _common(run)
    run.add_argument("--days", type=positive_int, metavar="N",
                     help="integrate day by day for at most N days (stopping once two noons agree to 0.005) "
                          "instead of the steady-state search, which needs no day count; this is the model's "
                          "cpp_compatibility mode, on its time grid of equal steps in the sun's zenith angle "
                          "cosine, with integration_days=N (latitude within +-89.99)")
    run.add_argument("-o", "--output", metavar="FILE.nc", help="write the run as a netCDF4 file")
    run.add_argument("--plot", type=species_list, metavar="SPECIES",
                     help="species to draw (o3, or o3,no2): their noon profile against altitude and their "
                          "cycle over the day in the box of --plot-box (the profile only with two boxes or "
                          "more); also added to the table")
    _plot_options(run, "the box whose cycle is drawn, counted from 0 in --levels order (default 0)")

    sweep = commands.add_parser(
        "sweep", allow_abbrev=False, help="DIURN runs over latitudes and days, written as one netCDF file",
        description="The DIURN run of the same boxes at every latitude and day, one column per pair, in "
                    "local worker processes or on a Dask cluster, with a progress bar on standard error when "
                    "it is a terminal. A column that fails is kept apart (NaN, its message in the file) and "
                    "named in a warning.")
    sweep.add_argument("--latitudes", type=number_list(float), required=True, metavar="LIST",
                       help="latitudes in degrees north, south negative: " + list_help("-60,0,60", "-80:80", "-80:80:20"))
    sweep.add_argument("--days", type=number_list(int), required=True, metavar="LIST",
                       help="days of the year: " + list_help("15,105,196,288", "1:365", "15:365:30"))
    _common(sweep)
    sweep.add_argument("-o", "--output", metavar="FILE.nc", required=True, help="the netCDF4 file to write")
    where = sweep.add_mutually_exclusive_group()
    where.add_argument("--workers", type=positive_int, metavar="N",
                       help="local worker processes (default: one per CPU)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="run on the Dask cluster of this scheduler (tcp://host:8786); quarvo must be "
                            "installed on its workers")
    sweep.add_argument("--plot", type=species_list, metavar="SPECIES",
                       help="species to draw (o3, or o3,no2) over latitude and day, one panel each")
    _plot_options(sweep, "the box drawn, counted from 0 in --levels order (default 0)")
    return parser


def _common(command: argparse.ArgumentParser) -> None:
    command.add_argument("--levels", type=number_list(int), required=True, metavar="LIST",
                         help="the boxes' levels of the standard atmosphere, 1 to 41, about 2 km apart, at most 25 "
                              "boxes: " + list_help("12,20", "10:34", "10:34:2"))
    command.add_argument("--data-dir", metavar="DIR",
                         help="read the science decks from DIR instead of the built-in ones")


def _plot_options(command: argparse.ArgumentParser, box_help: str) -> None:
    command.add_argument("--plot-file", metavar="FILE",
                         help="the figure of --plot; its format from its extension (.png, .pdf, .svg, ...)")
    command.add_argument("--plot-box", type=lambda t: _number(t, int), default=0, metavar="BOX", help=box_help)


# Options whose value may be a negative number or a range starting with one:
# argparse takes "-80:80:20" for an option, so "--latitudes -80:80:20" becomes
# "--latitudes=-80:80:20" before it reads the line.
_NUMERIC_OPTIONS = {"--latitude", "--latitudes", "--day", "--days", "--levels", "--plot-box"}
_NEGATIVE = re.compile(r"^-[\d.]")


def _join_negative_values(argv: typing.Sequence[str]) -> List[str]:
    joined: List[str] = []
    i = 0
    while i < len(argv):
        if argv[i] in _NUMERIC_OPTIONS and i + 1 < len(argv) and _NEGATIVE.match(argv[i + 1]):
            joined.append(f"{argv[i]}={argv[i + 1]}")
            i += 2
        else:
            joined.append(argv[i])
            i += 1
    return joined


def parse_args(argv: typing.Sequence[str]) -> argparse.Namespace:
    """The command line `argv` (without the program's name) read and checked;
    UsageError for one that cannot be."""
    parser = _parser()
    args = parser.parse_args(_join_negative_values(list(argv)))
    command = args.command
    if (args.plot is None) != (args.plot_file is None):
        raise UsageError(f"quarvo {command}: error: argument --plot: --plot and --plot-file go together")
    if command == "sweep" and args.plot is not None and (len(args.latitudes) < 2 or len(args.days) < 2):
        raise UsageError("quarvo sweep: error: argument --plot: a plot over latitude and day needs at least two "
                         "latitudes and two days")
    if args.plot is not None and not -len(args.levels) <= args.plot_box < len(args.levels):
        raise UsageError(f"quarvo {command}: error: argument --plot-box: {args.plot_box} is not a box of the "
                         f"{len(args.levels)} of --levels (counted from 0)")
    for option, path in (("--output", args.output), ("--plot-file", args.plot_file)):
        if path is not None:
            folder = os.path.dirname(os.path.abspath(path))
            if not os.path.isdir(folder):
                raise UsageError(f"quarvo {command}: error: argument {option}: the folder {folder} does not exist")
    if args.data_dir is not None and not os.path.isdir(args.data_dir):
        raise UsageError(f"quarvo {command}: error: argument --data-dir: {args.data_dir} is not a folder")
    return args


class Refused(Exception):
    """A run or a step of the command that cannot be done; its text is the one line printed."""


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def _figure_module(user: str) -> Any:
    require("matplotlib", "python3-matplotlib", user)
    return require("matplotlib.figure", "python3-matplotlib", user)


def _needs(args: argparse.Namespace) -> None:
    """The optional libraries the command will use, imported before any run
    so that a missing one stops it at once; and the figure's format checked."""
    user = f"quarvo {args.command}"
    if args.output is not None or args.command == "sweep" or args.plot is not None:
        require("xarray", "python3-xarray", user)
    if args.output is not None:
        require("netCDF4", "python3-netcdf4", f"{user} -o")
    if args.command == "sweep" and _stderr_is_terminal():
        require("tqdm", "python3-tqdm", user)  # the progress bar
    if args.command == "sweep" and args.scheduler is not None:
        require("distributed", "python3-distributed", f"{user} --scheduler")
    if args.plot is not None:
        figure = _figure_module(f"{user} --plot")
        extension = os.path.splitext(args.plot_file)[1].lstrip(".").lower()
        formats = figure.Figure().canvas.get_supported_filetypes()
        if extension not in formats:
            raise UsageError(f"{user}: error: argument --plot-file: {args.plot_file!r} does not end in the "
                             f"extension of a figure format: " + ", ".join(f".{f}" for f in sorted(formats)))


def _model(args: argparse.Namespace) -> Any:
    if args.data_dir is None:
        return _quarvo.QuarvoModel.with_defaults()
    return _quarvo.QuarvoModel.from_data_dir(args.data_dir)


def _boxes(levels: typing.Sequence[int]) -> List[Any]:
    return [_quarvo.DiurnBoxSpec(level) for level in levels]


def _report(caught: typing.Sequence[warnings.WarningMessage]) -> None:
    for w in caught:
        sys.stderr.write(f"quarvo: warning: {w.message}\n")


def snapshot_table(out: Any, latitude_deg: float, julian_day: int, levels: typing.Sequence[int],
                   species: typing.Sequence[str]) -> str:
    """The snapshot table of a DIURN output: one line per box (counted from 0,
    as in Python; the model's warnings count from 1) with its level, altitude,
    pressure, temperature and the noon densities of `species`."""
    from .plot import display_name, latitude_label

    heads = [display_name(name) for name in species]
    lines = [f"{latitude_label(latitude_deg)}, day {julian_day}: noon number densities (cm-3)",
             f"{'box':>3} {'level':>5} {'alt km':>7} {'p hPa':>9} {'T K':>6}" + "".join(f" {h:>10}" for h in heads)]
    profiles = [out.species_profile(name) for name in species]
    for b, level in enumerate(levels):
        row = (f"{b:>3} {level:>5} {out.altitude_km[b]:>7.2f} {out.pressure_mb[b]:>9.4g} {out.temperature_k[b]:>6.1f}"
               + "".join(f" {p[b]:>10.3e}" for p in profiles))
        lines.append(row)
    return "\n".join(lines)


def _write_netcdf(ds: Any, path: str) -> None:
    try:
        ds.to_netcdf(path, engine="netcdf4")
    except OSError as e:
        raise Refused(f"cannot write {path}: {e.strerror or e}") from None


def _save(figure: Any, path: str) -> None:
    try:
        figure.savefig(path, dpi=150)
    except OSError as e:
        raise Refused(f"cannot write {path}: {e.strerror or e}") from None


def run_command(args: argparse.Namespace) -> int:
    from . import plot

    model = _model(args)
    try:
        cfg = _quarvo.DiurnConfig(latitude_deg=args.latitude, julian_day=args.day, boxes=_boxes(args.levels))
        if args.days is not None:
            cfg.integration_days = args.days
            cfg.cpp_compatibility = True
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = model.run_diurn(cfg)
    except (ValueError, OverflowError) as e:
        raise Refused(str(e)) from None
    species = TABLE_SPECIES + [s for s in (args.plot or []) if s not in TABLE_SPECIES]
    print(snapshot_table(out, args.latitude, args.day, args.levels, species))
    sys.stdout.flush()
    _report(caught)
    ds = None
    if args.output is not None or args.plot is not None:
        from .dataset import to_dataset

        ds = to_dataset(out, cfg)
    if args.output is not None:
        _write_netcdf(ds, args.output)
        sys.stderr.write(f"quarvo: wrote {args.output}\n")
    if args.plot is not None:
        figure = _figure_module("quarvo run --plot")
        panels = 2 if len(out) > 1 else 1
        fig = figure.Figure(figsize=(5.5 * panels, 4.8), layout="constrained")
        axes = fig.subplots(1, panels, squeeze=False)[0]
        if panels == 2:
            plot.profile(ds, args.plot, ax=axes[0])
        plot.cycle(ds, args.plot, box=args.plot_box, ax=axes[-1])
        _save(fig, args.plot_file)
        sys.stderr.write(f"quarvo: wrote {args.plot_file}\n")
    return 0


def sweep_command(args: argparse.Namespace) -> int:
    from . import plot
    from .sweep import run_sweep

    client = None
    if args.scheduler is not None:
        distributed = require("distributed", "python3-distributed", "quarvo sweep --scheduler")
        try:
            client = distributed.Client(args.scheduler)
        except (OSError, ValueError) as e:
            raise Refused(f"cannot reach the Dask scheduler at {args.scheduler}: {e}") from None
    try:
        try:
            cfg = _quarvo.DiurnConfig(boxes=_boxes(args.levels))
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                ds = run_sweep(cfg, args.latitudes, args.days, data_dir=args.data_dir, client=client,
                               workers=args.workers)
        except (ValueError, OverflowError) as e:
            raise Refused(str(e)) from None
    finally:
        if client is not None:
            client.close()
    _report(caught)
    _write_netcdf(ds, args.output)
    sys.stderr.write(f"quarvo: wrote {args.output}: {len(args.latitudes)} latitudes x {len(args.days)} days, "
                     f"{len(args.levels)} boxes each\n")
    if args.plot is not None:
        figure = _figure_module("quarvo sweep --plot")
        fig = figure.Figure(figsize=(6.4, 4.4 * len(args.plot)), layout="constrained")
        for species, ax in zip(args.plot, fig.subplots(len(args.plot), 1, squeeze=False)[:, 0]):
            plot.latitude_day(ds, species, box=args.plot_box, ax=ax)
        _save(fig, args.plot_file)
        sys.stderr.write(f"quarvo: wrote {args.plot_file}\n")
    return 0


def main(argv: Optional[typing.Sequence[str]] = None) -> int:
    """Run the command line `argv` (default: the process's, without the
    program's name) and return its exit status."""
    try:
        args = parse_args(sys.argv[1:] if argv is None else argv)
        _needs(args)
        return run_command(args) if args.command == "run" else sweep_command(args)
    except UsageError as e:
        sys.stderr.write(f"{e}\n")
        return 2
    except SystemExit as e:  # --help and --version
        return e.code if isinstance(e.code, int) else 0
    except (Refused, ImportError) as e:
        sys.stderr.write(f"quarvo: {e}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("quarvo: interrupted\n")
        return 130
    except BrokenPipeError:
        # The reader of the table went away (quarvo run ... | head): say
        # nothing more, and keep the interpreter's last flush from failing.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
