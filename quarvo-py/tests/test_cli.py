# The command line (quarvo.cli.main, `python -m quarvo`, the console script
# `quarvo`): how it reads lists and ranges, its exit status and its one-line
# messages for usage errors (2), runs the model refuses (1) and missing
# optional libraries (1), and a run that prints its table and writes a
# netCDF file that reads back as the run's Dataset.
import os
import subprocess
import sys

import numpy as np
import pytest

import quarvo
from quarvo import cli

SPECIES = quarvo.IMPLICIT_SPECIES_NAMES
# See test_plot.py: pyparsing's diagnostics of matplotlib 3.6's mathtext grammar.
PYPARSING_DIAGNOSTICS = "ignore:warn_[a-z_]+:UserWarning"


def run(capsys, *argv):
    """(exit status, stdout, stderr) of main(argv), in this process."""
    status = cli.main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


# --- lists and ranges


@pytest.mark.parametrize("text, expected", [
    ("10:34", list(range(10, 35))),
    ("12,20", [12, 20]),
    ("10:20:5", [10, 15, 20]),
    ("10:21:5", [10, 15, 20]),
    ("34:10:-12", [34, 22, 10]),
    ("20:18", [20, 19, 18]),
    ("7", [7]),
    ("1:3, 10:12", [1, 2, 3, 10, 11, 12]),
])
def test_levels_and_days_are_lists_or_inclusive_ranges(text, expected):
    assert cli.number_list(int)(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("-80:80:20", [-80.0, -60.0, -40.0, -20.0, 0.0, 20.0, 40.0, 60.0, 80.0]),
    ("-0.3:0.3:0.1", [-0.3, -0.2, -0.1, 0.0, 0.1, 0.2, 0.3]),
    ("-72.25,45", [-72.25, 45.0]),
])
def test_latitudes_are_lists_or_ranges_of_numbers(text, expected):
    values = cli.number_list(float)(text)
    assert values == expected and all(type(v) is float for v in values)
    assert "-0.0" not in repr(values)


@pytest.mark.parametrize("argv, latitudes", [
    (["--latitudes", "-80:80:20"], [-80.0 + 20 * k for k in range(9)]),
    (["--latitudes=-80:80:20"], [-80.0 + 20 * k for k in range(9)]),
    (["--latitudes", "-45"], [-45.0]),
    (["--latitudes", "-.5,30"], [-0.5, 30.0]),
])
def test_negative_latitudes_are_values_not_options(argv, latitudes):
    args = cli.parse_args(["sweep", *argv, "--days", "15,105", "--levels", "10:12", "-o", "clim.nc"])
    assert (args.latitudes, args.days, args.levels) == (latitudes, [15, 105], [10, 11, 12])


def test_a_run_reads_a_southern_latitude():
    args = cli.parse_args(["run", "--latitude", "-72.25", "--day", "172", "--levels", "6:30"])
    assert (args.latitude, args.day, args.levels) == (-72.25, 172, list(range(6, 31)))


# --- usage errors: status 2, one line naming the argument


@pytest.mark.parametrize("argv, message", [
    (["run", "--latitude", "45", "--day", "196", "--levels", "10:x"],
     "quarvo run: error: argument --levels: 'x' is not a whole number"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "34:10:2"],
     "quarvo run: error: argument --levels: the range '34:10:2' does not reach 10 from 34 in steps of 2"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10:20:0"],
     "quarvo run: error: argument --levels: the range '10:20:0' has a step of 0"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10:12,12"],
     "quarvo run: error: argument --levels: '10:12,12' gives 12 more than once"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10,,12"],
     "quarvo run: error: argument --levels: '10,,12' has an empty item"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10:1:2:3"],
     "quarvo run: error: argument --levels: '10:1:2:3' is not a range (start:stop or start:stop:step)"),
    (["run", "--latitude", "nan", "--day", "196", "--levels", "10"],
     "quarvo run: error: argument --latitude: 'nan' is not a finite number"),
    (["run", "--latitude", "45", "--day", "196.5", "--levels", "10"],
     "quarvo run: error: argument --day: '196.5' is not a whole number"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--days", "0"],
     "quarvo run: error: argument --days: '0' is not a whole number of at least 1"),
    (["run", "--latitude", "45", "--day", "196"],
     "quarvo run: error: the following arguments are required: --levels"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--bogus"],
     "quarvo: error: unrecognized arguments: --bogus"),
    (["run", "--lat", "45", "--day", "196", "--levels", "10"],
     "quarvo run: error: the following arguments are required: --latitude"),
    (["walk"], "quarvo: error: argument {run,sweep}: invalid choice: 'walk' (choose from 'run', 'sweep')"),
    ([], "quarvo: error: the following arguments are required: {run,sweep}"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--plot", "o3"],
     "quarvo run: error: argument --plot: --plot and --plot-file go together"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--plot-file", "f.png"],
     "quarvo run: error: argument --plot: --plot and --plot-file go together"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10,12", "--plot", "o3", "--plot-file", "f.png",
      "--plot-box", "2"],
     "quarvo run: error: argument --plot-box: 2 is not a box of the 2 of --levels (counted from 0)"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "-o", "/no/such/folder/out.nc"],
     "quarvo run: error: argument --output: the folder /no/such/folder does not exist"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--data-dir", "/no/such/folder"],
     "quarvo run: error: argument --data-dir: /no/such/folder is not a folder"),
    (["sweep", "--latitudes", "0", "--days", "15", "--levels", "10", "-o", "c.nc", "--workers", "2",
      "--scheduler", "tcp://127.0.0.1:8786"],
     "quarvo sweep: error: argument --scheduler: not allowed with argument --workers"),
    (["sweep", "--latitudes", "0", "--days", "15,105", "--levels", "10", "-o", "c.nc", "--plot", "o3",
      "--plot-file", "c.png"],
     "quarvo sweep: error: argument --plot: a plot over latitude and day needs at least two latitudes and two days"),
    (["sweep", "--latitudes", "0", "--days", "15", "--levels", "10"],
     "quarvo sweep: error: the following arguments are required: -o/--output"),
    (["sweep", "--latitudes", "-90:90:0.001", "--days", "15", "--levels", "10", "-o", "c.nc"],
     "quarvo sweep: error: argument --latitudes: the range '-90:90:0.001' has 180001 values, more than 10000"),
])
def test_a_usage_error_is_one_line_naming_the_argument_with_status_2(capsys, argv, message):
    assert run(capsys, *argv) == (2, "", message + "\n")


def test_an_unknown_species_for_plot_is_named_with_the_valid_ones(capsys):
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", "10",
                           "--plot", "o3,ozone", "--plot-file", "f.png")
    assert (status, out) == (2, "")
    assert err.startswith("quarvo run: error: argument --plot: unknown species 'ozone'; the species are no, no2,")
    assert err.count("\n") == 1 and all(name in err for name in SPECIES)


def test_a_figure_file_needs_the_extension_of_a_format(capsys, tmp_path):
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", "10",
                           "--plot", "o3", "--plot-file", str(tmp_path / "figure.xyz"))
    assert (status, out) == (2, "")
    assert err.startswith(f"quarvo run: error: argument --plot-file: '{tmp_path / 'figure.xyz'}' does not end in "
                          "the extension of a figure format: ")
    assert ".png" in err and ".pdf" in err and err.count("\n") == 1


@pytest.mark.parametrize("argv", [["--help"], ["run", "--help"], ["sweep", "--help"]])
def test_help_is_printed_with_status_0(capsys, argv):
    status, out, err = run(capsys, *argv)
    assert (status, err) == (0, "") and out.startswith("usage: quarvo")


def test_the_help_of_run_says_what_days_does(capsys):
    out = run(capsys, "run", "--help")[1]
    assert "integrate day by day for at most N days" in " ".join(out.split())


def test_version(capsys):
    assert run(capsys, "--version") == (0, f"quarvo {quarvo.__version__}\n", "")


# --- runs the model refuses: status 1, one line with the model's message


@pytest.mark.parametrize("argv, message", [
    (["--latitude", "95", "--day", "196", "--levels", "10"], "DIURN latitude_deg must be finite and between -90 and 90"),
    (["--latitude", "45", "--day", "400", "--levels", "10"], "DIURN julian_day must be between 1 and 366, got 400"),
    (["--latitude", "45", "--day", "196", "--levels", "40:42"],
     "DIURN boxes[2].altitude_level must be between 1 and 41, got 42"),
    (["--latitude", "45", "--day", "196", "--levels", "1:26"], "DIURN supports at most 25 boxes, got 26"),
    (["--latitude", "45", "--day", "196", "--levels", "300"],
     "argument 'altitude_level': 300 is greater than the largest value 255"),
    (["--latitude", "89.995", "--day", "196", "--levels", "10", "--days", "3"],
     "DIURN cpp_compatibility needs |latitude_deg| of at most 89.99, got 89.995: its time grid is spaced in the "
     "cosine of the sun's zenith angle, which hardly changes over the day at a pole; give elapsed_time_hours or "
     "leave cpp_compatibility off"),
])
def test_a_run_the_model_refuses_is_one_line_with_status_1(capsys, argv, message):
    assert run(capsys, "run", *argv) == (1, "", f"quarvo: {message}\n")


def test_a_data_dir_without_the_decks_is_a_refused_run(capsys, tmp_path):
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", "10",
                           "--data-dir", str(tmp_path))
    assert (status, out) == (1, "")
    assert err.startswith(f"quarvo: cannot open {tmp_path}/") and err.count("\n") == 1


# --- good runs


def table_rows(out):
    lines = out.splitlines()
    assert lines[0] == "45°N, day 196: noon number densities (cm-3)"
    return [line.split() for line in lines[1:]]


def test_a_run_prints_its_snapshot_table(capsys):
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", "12,15")
    assert (status, err) == (0, "")
    header, *rows = table_rows(out)
    assert header == ["box", "level", "alt", "km", "p", "hPa", "T", "K", "O3", "NO", "NO2", "HNO3", "OH", "ClO",
                      "BrO"]
    direct = quarvo.QuarvoModel.with_defaults().run_diurn(
        quarvo.DiurnConfig(latitude_deg=45.0, julian_day=196, boxes=[quarvo.DiurnBoxSpec(12),
                                                                      quarvo.DiurnBoxSpec(15)]))
    for b, row in enumerate(rows):
        assert row[:2] == [str(b), ["12", "15"][b]]
        assert float(row[2]) == round(direct.altitude_km[b], 2)
        assert float(row[5]) == pytest.approx(direct.species_profile("o3")[b], rel=1e-3)
        assert float(row[11]) == pytest.approx(direct.species_profile("bro")[b], rel=1e-3)


def test_days_integrates_day_by_day_and_its_warnings_are_lines(capsys):
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", "10", "--days", "2")
    cfg = quarvo.DiurnConfig(latitude_deg=45.0, julian_day=196, boxes=[quarvo.DiurnBoxSpec(10)],
                             integration_days=2, cpp_compatibility=True)
    with pytest.warns(RuntimeWarning) as caught:
        direct = quarvo.QuarvoModel.with_defaults().run_diurn(cfg)
    assert status == 0
    assert float(table_rows(out)[1][6]) == pytest.approx(direct.species_profile("no")[0], rel=1e-3)
    assert err == "".join(f"quarvo: warning: {w.message}\n" for w in caught)
    assert "not reached after 2 days" in err


def test_a_run_writes_a_netcdf_file_that_reads_back_as_its_dataset(capsys, tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    path = tmp_path / "out.nc"
    status, out, err = run(capsys, "run", "--latitude", "-45", "--day", "15", "--levels", "10:30:10",
                           "-o", str(path))
    assert (status, err) == (0, f"quarvo: wrote {path}\n")
    cfg = quarvo.DiurnConfig(latitude_deg=-45.0, julian_day=15,
                             boxes=[quarvo.DiurnBoxSpec(level) for level in (10, 20, 30)])
    expected = quarvo.to_dataset(quarvo.QuarvoModel.with_defaults().run_diurn(cfg), cfg)
    with xr.open_dataset(path) as written:
        xr.testing.assert_identical(written.load(), expected)
        assert written.attrs["latitude_deg"] == -45.0 and written.attrs["julian_day"] == 15


@pytest.mark.filterwarnings(PYPARSING_DIAGNOSTICS)
@pytest.mark.parametrize("levels, panels", [("10:20:5", 2), ("15", 1)])
def test_a_run_draws_its_plot_into_the_figure_file(capsys, tmp_path, levels, panels):
    pytest.importorskip("matplotlib")
    path = tmp_path / "figure.png"
    status, out, err = run(capsys, "run", "--latitude", "45", "--day", "196", "--levels", levels,
                           "--plot", "clo,clono2", "--plot-file", str(path))
    assert (status, err) == (0, f"quarvo: wrote {path}\n")
    assert table_rows(out)[0][-1] == "ClONO2"  # the plotted species join the table
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


# --- missing optional libraries: status 1, one line naming the Debian package, before any run


@pytest.mark.parametrize("argv, hidden, message", [
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "-o", "out.nc"], "netCDF4",
     "quarvo run -o needs netCDF4: install python3-netcdf4"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "-o", "out.nc"], "xarray",
     "quarvo run needs xarray: install python3-xarray"),
    (["run", "--latitude", "45", "--day", "196", "--levels", "10", "--plot", "o3", "--plot-file", "f.png"],
     "matplotlib", "quarvo run --plot needs matplotlib: install python3-matplotlib"),
    (["sweep", "--latitudes", "0", "--days", "15", "--levels", "10", "-o", "c.nc"], "tqdm",
     "quarvo sweep needs tqdm: install python3-tqdm"),
    (["sweep", "--latitudes", "0", "--days", "15", "--levels", "10", "-o", "c.nc", "--scheduler", "tcp://x:1"],
     "distributed", "quarvo sweep --scheduler needs distributed: install python3-distributed"),
])
def test_a_missing_library_is_one_line_naming_the_package(capsys, monkeypatch, tmp_path, argv, hidden, message):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(cli, "_stderr_is_terminal", lambda: True)  # a sweep's progress bar needs tqdm
    monkeypatch.setitem(sys.modules, hidden, None)
    assert run(capsys, *argv) == (1, "", f"quarvo: {message}\n")
    assert os.listdir(tmp_path) == []


def test_a_run_without_a_file_needs_none_of_the_optional_libraries():
    """In a fresh interpreter in which the optional libraries cannot be
    imported: `import quarvo` with its submodules, a run, and the command
    line's table; the netCDF file is refused naming the package."""
    code = """
import sys
for name in ("xarray", "netCDF4", "dask", "distributed", "matplotlib", "tqdm"):
    sys.modules[name] = None
import quarvo, quarvo.plot, quarvo.cli, quarvo.dataset
quarvo.QuarvoModel.with_defaults().run_diurn(quarvo.DiurnConfig())
status = quarvo.cli.main(["run", "--latitude", "45", "--day", "196", "--levels", "10"])
print("status", status)
status = quarvo.cli.main(["run", "--latitude", "45", "--day", "196", "--levels", "10", "-o", "out.nc"])
print("status", status)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "45°N, day 196: noon number densities (cm-3)" and lines[3:] == ["status 0", "status 1"]
    assert done.stderr == "quarvo: quarvo run needs xarray: install python3-xarray\n"


def test_import_quarvo_imports_no_optional_library():
    code = ("import sys, quarvo, quarvo.plot, quarvo.cli; "
            "print(sorted(m for m in ('xarray', 'netCDF4', 'dask', 'distributed', 'matplotlib', 'tqdm') "
            "if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "[]\n", "")


# --- as a program


def test_python_m_quarvo_runs_and_refuses_with_its_exit_status():
    good = subprocess.run([sys.executable, "-m", "quarvo", "run", "--latitude", "45", "--day", "196",
                           "--levels", "15"], capture_output=True, text=True, timeout=120)
    assert (good.returncode, good.stderr) == (0, "")
    assert good.stdout.splitlines()[0] == "45°N, day 196: noon number densities (cm-3)"
    refused = subprocess.run([sys.executable, "-m", "quarvo", "run", "--latitude", "95", "--day", "196",
                              "--levels", "15"], capture_output=True, text=True, timeout=120)
    assert (refused.returncode, refused.stdout, refused.stderr) == (
        1, "", "quarvo: DIURN latitude_deg must be finite and between -90 and 90\n")
    usage = subprocess.run([sys.executable, "-m", "quarvo", "run", "--latitude", "45"], capture_output=True,
                           text=True, timeout=120)
    assert (usage.returncode, usage.stdout, usage.stderr) == (
        2, "", "quarvo run: error: the following arguments are required: --day, --levels\n")


# --- sweeps


@pytest.mark.filterwarnings(PYPARSING_DIAGNOSTICS)
def test_a_sweep_writes_its_columns_and_its_figure(capsys, monkeypatch, tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    pytest.importorskip("matplotlib")
    monkeypatch.setitem(sys.modules, "tqdm", None)  # no progress bar off a terminal: tqdm is not needed
    path, figure = tmp_path / "clim.nc", tmp_path / "clim.png"
    status, out, err = run(capsys, "sweep", "--latitudes", "-30:30:60", "--days", "80:81", "--levels", "12,15",
                           "-o", str(path), "--workers", "2", "--plot", "o3,clo", "--plot-file", str(figure))
    assert (status, out) == (0, "")
    assert err == f"quarvo: wrote {path}: 2 latitudes x 2 days, 2 boxes each\nquarvo: wrote {figure}\n"
    model = quarvo.QuarvoModel.with_defaults()
    with xr.open_dataset(path) as written:
        assert list(written.latitude.values) == [-30.0, 30.0] and list(written.julian_day.values) == [80, 81]
        for latitude in (-30.0, 30.0):
            for day in (80, 81):
                cfg = quarvo.DiurnConfig(latitude_deg=latitude, julian_day=day,
                                         boxes=[quarvo.DiurnBoxSpec(12), quarvo.DiurnBoxSpec(15)])
                column = written.sel(latitude=latitude, julian_day=day)
                assert np.array_equal(column["noon_density"].values,
                                      quarvo.to_dataset(model.run_diurn(cfg))["noon_density"].values)
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_a_sweep_the_model_refuses_is_one_line_with_status_1(capsys, tmp_path):
    pytest.importorskip("xarray")
    status, out, err = run(capsys, "sweep", "--latitudes", "0,95", "--days", "80", "--levels", "12",
                           "-o", str(tmp_path / "clim.nc"))
    assert (status, out) == (1, "")
    assert err.startswith("quarvo: latitudes_deg") and "95" in err and err.count("\n") == 1
    assert not (tmp_path / "clim.nc").exists()


def test_a_table_whose_reader_has_gone_ends_without_a_traceback():
    # The reader closes its end before the run prints (quarvo run ... | head -0).
    child = subprocess.Popen([sys.executable, "-m", "quarvo", "run", "--latitude", "45", "--day", "196",
                              "--levels", "10:12"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child.stdout.close()
    _, err = child.communicate(timeout=120)
    assert (child.returncode, err) == (1, b"")
