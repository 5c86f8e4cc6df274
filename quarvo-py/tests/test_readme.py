# What the README tells of the model, checked against the model so that it
# cannot go stale: the table of the standard atmosphere's levels, what it
# says of the output of its path-mode example, and its examples of Datasets,
# files, sweeps, plots and the command line, run as written.
import pathlib
import re
import shlex
import warnings

import numpy as np
import pytest

import quarvo

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
HEADER = "| level | km | mb | K |"


def readme_levels():
    """{level: (km, mb, K)} as the README's table writes them; its groups of
    four columns side by side."""
    lines = README.read_text(encoding="utf-8").splitlines()
    (start,) = [i for i, line in enumerate(lines) if line.startswith(HEADER)]
    levels = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for g in range(0, len(cells), 4):
            if cells[g]:
                level, *values = cells[g:g + 4]
                assert int(level) not in levels, level
                levels[int(level)] = tuple(values)
    return levels


def model_levels():
    """{level: (km, mb, K)} of the standard atmosphere, from one day-by-day
    orbit of a box on each of its 41 levels, written as the table writes them."""
    model = quarvo.QuarvoModel.with_defaults()
    boxes = []
    for part in (range(1, 26), range(26, 42)):
        cfg = quarvo.DiurnConfig(integration_days=1, cpp_compatibility=True,
                                 boxes=[quarvo.DiurnBoxSpec(level) for level in part])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            boxes += model.run_diurn(cfg).boxes
    return {level: (f"{b.altitude_km:.1f}", f"{b.pressure_mb:.4g}", f"{b.temperature_k:.1f}")
            for level, b in enumerate(boxes, start=1)}


def test_the_readme_table_of_the_standard_atmosphere_is_the_model_s():
    assert readme_levels() == model_levels()



DECKS = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks"


def readme_path_records():
    """The path records of the README's example: the first fenced block of its
    section on path mode, the terminator last."""
    text = README.read_text(encoding="utf-8")
    block = text[text.index("## Path mode"):].split("```\n", 2)[1]
    return block.rstrip("\n").split("\n")


def run_with_records(directory, records, levels=(15, 25), **cfg):
    """A DIURN run of boxes at `levels` from the built-in decks, the control
    deck's terminator line replaced by `records`."""
    directory.mkdir()
    for path in DECKS.iterdir():
        (directory / path.name).write_bytes(path.read_bytes())
    deck = (directory / "fort01.x").read_bytes()
    terminator = readme_path_records()[-1].encode()
    assert deck.count(terminator) == 1
    (directory / "fort01.x").write_bytes(deck.replace(terminator, "\r\n".join(records).encode()))
    model = quarvo.QuarvoModel.from_data_dir(directory)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(v) for v in levels], **cfg))


def test_what_the_readme_says_of_its_path_example_holds(tmp_path):
    records = readme_path_records()
    first, second, terminator = records
    assert second[55:60].strip() == "-2" and second[60:65].strip() == "2.0"
    out = run_with_records(tmp_path / "example", records)
    # The snapshot is the series' last step (a species held through the day,
    # ozone here, recomputed from its mixing ratio: to rounding).
    for i, box in enumerate(out.boxes):
        for name in quarvo.IMPLICIT_SPECIES_NAMES:
            assert getattr(box.implicit, name) == pytest.approx(out.species_grid(name)[i, -1], rel=1e-15), name
    # The path's time grid, not the configuration's.
    hours = [2.0 * k for k in range(13)]
    user_grid = run_with_records(tmp_path / "user_grid", records, elapsed_time_hours=hours)
    assert list(user_grid.elapsed_seconds) == list(out.elapsed_seconds) and len(out.elapsed_seconds) != len(hours)
    # Two levels lower: the coordinates of boxes that start there and are not shifted.
    unshifted = second[:55] + "     " + second[60:]
    lower = run_with_records(tmp_path / "lower", [first, unshifted, terminator], levels=(13, 23))
    assert list(out.altitude_km) == list(lower.altitude_km)
    assert list(out.pressure_mb) == list(lower.pressure_mb)
    # The aerosol factor leaves the J-values alone; the BOXRN factor changes nothing.
    unscaled = run_with_records(tmp_path / "unscaled", [first, second[:60], terminator])
    rained = run_with_records(tmp_path / "rained", [first, second + "  5.0", terminator])
    for name in quarvo.JVALUE_NAMES:
        assert (out.jvalue_grid(name) == unscaled.jvalue_grid(name)).all(), name
    assert any((out.species_grid(n) != unscaled.species_grid(n)).any() for n in quarvo.IMPLICIT_SPECIES_NAMES)
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert (out.species_grid(name) == rained.species_grid(name)).all(), name


# The examples of the section on Datasets, files, sweeps and plots, run as
# written: its Python blocks in order in one namespace, then its command
# lines, in a folder of their own. The Dask cluster's address is that of a
# local cluster of two worker processes.
SECTION = "## Datasets, files, sweeps and plots"
README_ADDRESS = "tcp://scheduler.example.org:8786"
# Matplotlib's mathtext grammar and pyparsing's diagnostics: see test_plot.py.
PYPARSING_DIAGNOSTICS = "ignore:warn_[a-z_]+:UserWarning"
# distributed 2022.12 starts its event loop with tornado's make_current, which
# tornado 6.2 deprecates under Python 3.11: the cluster's code, not ours.
TORNADO_MAKE_CURRENT = "ignore:make_current is deprecated:DeprecationWarning"


def section_blocks(language):
    text = README.read_text(encoding="utf-8")
    start = text.index(SECTION)
    section = text[start:text.index("<!-- package description: end -->", start)]
    return [code for lang, code in re.findall(r"```(\w+)\n(.*?)```", section, re.S) if lang == language]


@pytest.fixture(scope="module")
def scheduler_address():
    pytest.importorskip("distributed")
    from distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        yield cluster.scheduler_address


def test_the_section_has_examples_of_each_part():
    python, sh = section_blocks("python"), section_blocks("sh")
    assert len(python) == 4 and len(sh) == 1
    assert "to_netcdf" in python[0] and "run_sweep" in python[1] and README_ADDRESS in python[2]
    assert "quarvo.plot" in python[3] and all(line.startswith("quarvo ") for line in sh[0].splitlines())


@pytest.mark.filterwarnings(PYPARSING_DIAGNOSTICS)
@pytest.mark.filterwarnings(TORNADO_MAKE_CURRENT)
def test_the_python_examples_of_the_section_run(tmp_path, monkeypatch, scheduler_address):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    pytest.importorskip("matplotlib")
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for block in section_blocks("python"):
        exec(compile(block.replace(README_ADDRESS, scheduler_address), "README.md", "exec"), namespace)
    ds, sweep = namespace["ds"], namespace["sweep"]
    with xr.open_dataset(tmp_path / "run.nc") as written:
        xr.testing.assert_identical(written.load(), ds)
    # The last sweep ran on the cluster: its columns are the direct runs'.
    model = quarvo.QuarvoModel.with_defaults()
    for latitude in (-30.0, 0.0, 30.0):
        cfg = namespace["cfg"]
        cfg.latitude_deg, cfg.julian_day = latitude, 172
        direct = quarvo.to_dataset(model.run_diurn(cfg))
        column = sweep.sel(latitude=latitude, julian_day=172)
        assert np.array_equal(column["noon_density"].values, direct["noon_density"].values)
    for name in ("profile.png", "cycle.png", "o3.png"):
        assert (tmp_path / name).read_bytes().startswith(b"\x89PNG\r\n\x1a\n"), name


@pytest.mark.filterwarnings(PYPARSING_DIAGNOSTICS)
@pytest.mark.filterwarnings(TORNADO_MAKE_CURRENT)
def test_the_command_lines_of_the_section_run(tmp_path, monkeypatch, capsys, scheduler_address):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    pytest.importorskip("matplotlib")
    from quarvo import cli

    monkeypatch.chdir(tmp_path)
    (block,) = section_blocks("sh")
    for line in block.splitlines():
        argv = shlex.split(line.replace(README_ADDRESS, scheduler_address))
        assert argv[0] == "quarvo"
        assert cli.main(argv[1:]) == 0, capsys.readouterr().err
        with xr.open_dataset(tmp_path / argv[argv.index("-o") + 1]) as written:
            assert written.attrs["run_kind"] == {"run": "diurn", "sweep": "diurn_sweep"}[argv[1]]
    assert (tmp_path / "run.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
