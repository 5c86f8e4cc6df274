# The recipe for another latitude and season (examples/climatology_column.py,
# shown in the README): its boxes sit in the climatology's atmosphere, not in
# the standard one, and that atmosphere reaches the ground.
import importlib.util
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import quarvo

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
BOX_LEVELS = [10, 15, 20]


def example(name):
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


recipe = example("climatology_column")


def standard_boxes(model, levels):
    """The box snapshots of the standard atmosphere's levels: one day-by-day
    orbit each, as only their atmosphere is wanted (and the lowest levels'
    chemistry has no time to settle, which a warning would say)."""
    boxes = []
    for start in range(0, len(levels), 25):
        cfg = quarvo.DiurnConfig(integration_days=1, cpp_compatibility=True,
                                 boxes=[quarvo.DiurnBoxSpec(lv) for lv in levels[start:start + 25]])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            boxes += model.run_diurn(cfg).boxes
    return boxes


@pytest.mark.parametrize("latitude_deg, julian_day", [(45.0, 196), (-60.0, 275)])
def test_the_boxes_of_the_recipe_carry_the_climatology_atmosphere(latitude_deg, julian_day):
    model = quarvo.QuarvoModel.with_defaults()
    column = recipe.climatology_column(model, latitude_deg, julian_day)
    assert len(column) == 41 and (column[0].altitude_km, column[0].pressure_mb) == (0.0, 1000.0)
    out = model.run_diurn(recipe.climatology_config(column, latitude_deg, julian_day, BOX_LEVELS))
    assert list(out.temperature_k) == [column[lv - 1].temperature_k for lv in BOX_LEVELS]
    assert list(out.pressure_mb) == [column[lv - 1].pressure_mb for lv in BOX_LEVELS]
    assert list(out.long_lived_profile("noy")) == [column[lv - 1].long_lived.noy for lv in BOX_LEVELS]
    # The standard atmosphere is the same at every latitude and season; here it is up to 10 K off.
    standard = np.array([b.temperature_k for b in standard_boxes(model, BOX_LEVELS)])
    assert np.max(np.abs(out.temperature_k - standard)) > 5.0


def test_an_atmosphere_that_starts_at_10_6_km_lowers_j_no2_at_27_km_by_11_5_percent():
    model = quarvo.QuarvoModel.with_defaults()
    levels = list(range(1, 42))
    column = standard_boxes(model, levels)

    def j_no2_at_27_km(bottom):
        kept = column[bottom - 1:]
        atmosphere = quarvo.CustomAtmosphereProfile(
            [b.pressure_mb for b in kept], [b.temperature_k for b in kept], [b.long_lived.o3 for b in kept],
            altitude_km=[b.altitude_km for b in kept])
        cfg = quarvo.DiurnConfig(integration_days=1, atmosphere=atmosphere,
                                 boxes=[quarvo.DiurnBoxSpec(15 - bottom + 1)])
        (box,) = model.run_diurn(cfg).boxes
        assert round(box.altitude_km, 2) == 27.15
        return box.jvalues.no2

    assert round(column[5].altitude_km, 1) == 10.6
    assert round(100 * (1 - j_no2_at_27_km(6) / j_no2_at_27_km(1)), 1) == 11.5


# The recipe's command line: no arguments or a latitude and a day; anything
# else prints the usage on standard error and exits with status 2.
@pytest.mark.parametrize("argv, expected", [([], (45.0, 196)), (["-60", "275"], (-60.0, 275))])
def test_the_recipe_reads_its_latitude_and_day(argv, expected):
    assert recipe.arguments(argv) == expected


@pytest.mark.parametrize("argv, reason", [
    (["10"], "expected no arguments or two, got 1"),
    (["1", "2", "3"], "expected no arguments or two, got 3"),
    (["north", "196"], "could not convert string to float: 'north'"),
    (["45", "1.5"], "invalid literal for int() with base 10: '1.5'"),
])
def test_a_wrong_command_line_of_the_recipe_is_a_usage_error(capsys, argv, reason):
    with pytest.raises(SystemExit) as stop:
        recipe.arguments(argv)
    assert stop.value.code == 2
    assert capsys.readouterr() == ("", f"{recipe.USAGE}\nclimatology_column.py: {reason}\n")


def test_the_recipe_as_a_program_stops_at_a_usage_error_before_any_run():
    done = subprocess.run([sys.executable, str(EXAMPLES / "climatology_column.py"), "10"], capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr.splitlines()[0]) == (2, "", recipe.USAGE)


# The plotting example: its figure draws the run's values, and the program
# writes it as a PNG without a display.
PYPARSING_DIAGNOSTICS = "ignore:warn_[a-z_]+:UserWarning"  # see test_plot.py


def test_the_plotting_example_draws_the_run_s_values():
    pytest.importorskip("xarray")
    pytest.importorskip("matplotlib")
    plotting = example("plot_cycle")
    ds = plotting.run()
    left, right = plotting.figure(ds).axes
    assert [line.get_label() for line in left.lines] == ["O3", "NO2", "HNO3", "ClO", "HCl", "ClONO2", "BrO"]
    for line, name in zip(left.lines, plotting.PROFILE_SPECIES):
        assert np.array_equal(line.get_xdata(), ds["noon_density"].sel(species=name).values)
        assert np.array_equal(line.get_ydata(), ds["altitude_km"].values)
    box = list(plotting.LEVELS).index(plotting.CYCLE_LEVEL)
    assert right.get_title() == f"Over the day at {ds.altitude_km.values[box]:.1f} km" == "Over the day at 31.0 km"
    for line, name in zip(right.lines, plotting.CYCLE_SPECIES):
        assert np.array_equal(line.get_ydata(), ds["density"].sel(species=name).isel(box=box).values)
    assert right.get_yscale() == left.get_xscale() == "log"


def test_the_plotting_example_as_a_program_writes_its_figure(tmp_path):
    pytest.importorskip("xarray")
    pytest.importorskip("matplotlib")
    path = tmp_path / "cycle.png"
    headless = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([sys.executable, str(EXAMPLES / "plot_cycle.py"), str(path)], capture_output=True,
                          text=True, timeout=120, env=headless)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"wrote {path}\n", "")
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
