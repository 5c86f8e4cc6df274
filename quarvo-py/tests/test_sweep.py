# quarvo.run_sweep: columns equal the direct runs bit for bit, on the local
# pool and on a Dask cluster, polar day and polar night included; a failing
# column kept apart; arguments refused before any work; the pool started from
# code without a __main__ guard; Ctrl-C kills the workers; the progress bar.
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pytest

import quarvo
from quarvo import sweep as sweep_module
from quarvo.dataset import column_arrays

xr = pytest.importorskip("xarray")

LATITUDES = [80.0, -80.0, 0.0]  # at day 172: polar day, polar night, equator
DAY = 172


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def plain_config():
    return quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(10), quarvo.DiurnBoxSpec(20)])


def custom_config():
    """Every kind of field away from its default: a custom atmosphere, initial
    mixing ratios, box specs and switches. A sweep that lost any of them would
    differ from the direct runs."""
    k = np.arange(41)
    atmosphere = quarvo.CustomAtmosphereProfile(
        pressure_mb=list(1000 * 10 ** (-k / 8)), temperature_k=list(np.where(k < 8, 288.0 - 8 * k, 224 + 1.5 * (k - 8))),
        o3=list(2e-8 + 8e-6 * np.exp(-(((k - 16) / 6.0) ** 2))))
    return quarvo.DiurnConfig(
        atmosphere=atmosphere, surface_albedo=0.4, solar_flux_scale=1.1, bromine=False, parallel_boxes=True,
        boxes=[quarvo.DiurnBoxSpec(12, temp_offset_k=-4.0, aerosol_surface_area_um2_cm3=1.0), quarvo.DiurnBoxSpec(20)],
        initial_mixing_ratios=[quarvo.LongLivedMixingRatios(clx=2.5e-9, noy=12e-9),
                               quarvo.LongLivedMixingRatios(o3=7e-6)])


def direct(cfg, latitude, day):
    """run_diurn of the column in this process: its arrays and warning texts."""
    cfg = quarvo._plain.config_from_data(quarvo._plain.config_to_data(cfg))
    cfg.latitude_deg, cfg.julian_day = latitude, day
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return column_arrays(quarvo.QuarvoModel.with_defaults().run_diurn(cfg))


def check_columns(ds, cfg, latitudes, days, failed=()):
    assert ds.dims["latitude"] == len(latitudes) and ds.dims["julian_day"] == len(days)
    assert list(ds["latitude"].values) == latitudes and list(ds["julian_day"].values) == days
    lengths = set()
    for i, latitude in enumerate(latitudes):
        for j, day in enumerate(days):
            column = ds.isel(latitude=i, julian_day=j)
            if (latitude, day) in failed:
                assert str(column["error"].values)
                assert np.isnan(column["density"]).all() and np.isnan(column["noon_density"]).all()
                continue
            assert str(column["error"].values) == ""
            expected = direct(cfg, latitude, day)
            n = int(column["n_time_steps"])
            lengths.add(n)
            assert n == expected["arrays"]["elapsed_seconds"][1].shape[0]
            for name, (dims, values) in expected["arrays"].items():
                got = column[name]
                assert got.dims == dims, name
                if "time" in dims:
                    assert np.isnan(got.isel(time=slice(n, None))).all(), name
                    got = got.isel(time=slice(0, n))
                assert np.array_equal(bits(got), bits(values)), (latitude, day, name)
            assert str(column["warnings"].values) == "\n".join(expected["warnings"])
            for name, value in expected["diagnostics"].items():
                assert float(column[f"diagnostics_{name}"]) == value, name
    return lengths


@pytest.mark.parametrize("make", [plain_config, custom_config])
def test_the_local_pool_gives_the_bits_of_the_direct_runs(make):
    cfg = make()
    with pytest.warns(RuntimeWarning, match=r"^run_sweep: boxes warned in \d of 3 columns \(.*latitude -80, day 172"):
        ds = quarvo.run_sweep(cfg, LATITUDES, [DAY], workers=2, progress=False)
    lengths = check_columns(ds, cfg, LATITUDES, [DAY])
    if make is plain_config:
        assert len(lengths) == 2  # the polar day's grid is shorter: padded
    assert ds.attrs["run_kind"] == "diurn_sweep" and ds.attrs["Conventions"].startswith("CF-")
    assert quarvo._plain.config_to_data(cfg) == quarvo._plain.config_to_data(make())  # cfg left as it was


@pytest.mark.filterwarnings(
    # Debian's distributed 2022.12 starts its event loop through tornado's
    # deprecated make_current: Dask's warning, not ours.
    "ignore:make_current is deprecated:DeprecationWarning",
)
def test_a_dask_cluster_of_two_processes_gives_the_bits_of_the_direct_runs():
    distributed = pytest.importorskip("distributed")
    cfg = custom_config()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        with pytest.warns(RuntimeWarning, match="^run_sweep: boxes warned"):
            ds = quarvo.run_sweep(cfg, LATITUDES, [DAY, 15], client=client, progress=False)
    check_columns(ds, cfg, LATITUDES, [DAY, 15])


def test_a_failing_column_is_kept_apart():
    # With cpp_compatibility the model refuses a pole (its time grid is spaced
    # in the cosine of the zenith angle), and runs the equator.
    cfg = quarvo.DiurnConfig(cpp_compatibility=True, integration_days=3, boxes=[quarvo.DiurnBoxSpec(20)])
    with pytest.warns(RuntimeWarning) as caught:
        ds = quarvo.run_sweep(cfg, [0.0, 90.0], [DAY], workers=2, progress=False)
    (warning,) = caught
    assert str(warning.message).startswith("run_sweep: 1 of 2 columns failed, their values are NaN: "
                                           "latitude 90, day 172: ValueError: DIURN cpp_compatibility needs")
    assert str(ds["error"].sel(latitude=90.0, julian_day=DAY).values).startswith("ValueError: DIURN cpp_compatibility")
    assert int(ds["n_time_steps"].sel(latitude=90.0, julian_day=DAY)) == 0
    check_columns(ds, cfg, [0.0, 90.0], [DAY], failed={(90.0, DAY)})


def test_a_worker_that_dies_fails_its_column_and_a_new_one_runs_the_rest(monkeypatch):
    # One worker, given the columns from the pole down: the worker given the
    # column of 10N is killed as soon as it has it, and 0N is left.
    started = []
    start, write = sweep_module._LocalPool._start, sweep_module.write_frame

    def record(pool):
        started.append(start(pool))
        return started[-1]

    def write_and_kill(stream, obj):
        write(stream, obj)
        if obj[0] == (1, 0):
            (proc,) = [p for p in started if p.stdin is stream]
            proc.kill()

    monkeypatch.setattr(sweep_module._LocalPool, "_start", record)
    monkeypatch.setattr(sweep_module, "write_frame", write_and_kill)
    cfg = plain_config()
    latitudes = [0.0, 10.0, 20.0, 30.0]
    with pytest.warns(RuntimeWarning, match=r"^run_sweep: 1 of 4 columns failed, their values are NaN: "
                                            r"latitude 10, day 172: the worker process ended \(exit status -9\)"):
        ds = quarvo.run_sweep(cfg, latitudes, [DAY], workers=1, progress=False)
    assert len(started) == 2
    check_columns(ds, cfg, latitudes, [DAY], failed={(10.0, DAY)})


def test_a_sweep_whose_every_column_fails_raises():
    cfg = quarvo.DiurnConfig(cpp_compatibility=True, boxes=[quarvo.DiurnBoxSpec(20)])
    with pytest.raises(ValueError, match=r"^run_sweep: every column failed; the first \(latitude 90, day 172\): "
                                         "ValueError: DIURN cpp_compatibility"):
        quarvo.run_sweep(cfg, [90.0, -90.0], [DAY], workers=2, progress=False)


def test_the_file_reads_back_identical(tmp_path):
    pytest.importorskip("netCDF4")
    cfg = quarvo.DiurnConfig(cpp_compatibility=True, integration_days=3, boxes=[quarvo.DiurnBoxSpec(20)])
    with pytest.warns(RuntimeWarning):
        ds = quarvo.run_sweep(cfg, [0.0, 90.0, 80.0], [DAY], workers=2, progress=False)
    ds.to_netcdf(tmp_path / "sweep.nc")
    with xr.open_dataset(tmp_path / "sweep.nc") as back:
        back.load()
    xr.testing.assert_identical(back, ds)
    for name in ("density", "time_hhmm", "elapsed_seconds", "noon_density"):
        assert np.array_equal(bits(back[name]), bits(ds[name])), name


class NoWork:
    def __init__(self, *args):
        raise AssertionError("a worker pool was started")


BAD = [
    (dict(latitudes_deg=[]), ValueError, "^latitudes_deg is empty"),
    (dict(latitudes_deg=[0.0, float("nan")]), ValueError, "^latitudes_deg must be finite"),
    (dict(latitudes_deg=[0.0, float("inf")]), ValueError, "^latitudes_deg must be finite"),
    (dict(latitudes_deg=[91.0]), ValueError, "^latitudes_deg must lie within -90 to 90, got 91"),
    (dict(latitudes_deg=[10.0, 10.0]), ValueError, "^latitudes_deg holds a latitude twice"),
    (dict(latitudes_deg=[[0.0, 10.0]]), ValueError, "^latitudes_deg must be one-dimensional"),
    (dict(latitudes_deg=["north"]), TypeError, "^latitudes_deg must be a sequence of numbers"),
    (dict(julian_days=[]), ValueError, "^julian_days is empty"),
    (dict(julian_days=[0]), ValueError, "^julian_days must lie within 1 to 366, got 0"),
    (dict(julian_days=[367]), ValueError, "^julian_days must lie within 1 to 366, got 367"),
    (dict(julian_days=[15.5]), ValueError, "^julian_days must be whole days"),
    (dict(julian_days=[15, 15]), ValueError, "^julian_days holds a day twice"),
    (dict(julian_days=["15"]), TypeError, "^julian_days must be a sequence of integers"),
    (dict(workers=0), ValueError, "^workers must be at least 1, got 0"),
    (dict(workers=2.0), TypeError, "^workers must be an int, not float"),
    (dict(workers=True), TypeError, "^workers must be an int, not bool"),
    (dict(client=object()), TypeError, "^client must be a distributed.Client, not object"),
    (dict(data_dir="/nonexistent/quarvo-decks"), ValueError, "^data_dir is not a directory: /nonexistent"),
    (dict(data_dir=3), TypeError, "^data_dir must be a path, not int"),
    (dict(progress="yes"), TypeError, "^progress must be True, False or None, not str"),
    (dict(cfg=quarvo.CtmConfig()), TypeError, "^cfg must be a DiurnConfig, not CtmConfig"),
]


@pytest.mark.parametrize("change, error, message", BAD, ids=[m.strip("^").split(" ")[0] + str(i)
                                                              for i, (_, _, m) in enumerate(BAD)])
def test_invalid_arguments_are_refused_before_any_work(change, error, message, monkeypatch):
    if "client" in change:
        pytest.importorskip("distributed")
    monkeypatch.setattr(sweep_module, "_LocalPool", NoWork)
    monkeypatch.setattr(sweep_module, "_dask_results", NoWork)
    arguments = dict(cfg=plain_config(), latitudes_deg=[0.0], julian_days=[DAY])
    arguments.update(change)
    with pytest.raises(error, match=message):
        quarvo.run_sweep(arguments.pop("cfg"), arguments.pop("latitudes_deg"), arguments.pop("julian_days"),
                         **arguments)


def test_workers_and_a_client_are_not_both_given(monkeypatch):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setattr(sweep_module, "_dask_results", NoWork)
    client = object.__new__(distributed.Client)  # an instance without a cluster: only its type is looked at
    with pytest.raises(ValueError, match="^workers is for the local pool: give workers or client, not both"):
        quarvo.run_sweep(plain_config(), [0.0], [DAY], client=client, workers=2)


def test_without_xarray_or_tqdm_an_import_error_names_the_package(monkeypatch):
    monkeypatch.setattr(sweep_module, "_LocalPool", NoWork)
    monkeypatch.setitem(sys.modules, "tqdm", None)
    with pytest.raises(ImportError, match="^run_sweep's progress bar needs tqdm: install python3-tqdm$"):
        quarvo.run_sweep(plain_config(), [0.0], [DAY], progress=True)
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match="^run_sweep needs xarray: install python3-xarray$"):
        quarvo.run_sweep(plain_config(), [0.0], [DAY])


@pytest.mark.parametrize("progress, terminal, shown", [
    (True, False, True), (False, True, False), (None, True, True), (None, False, False)])
def test_the_progress_bar_goes_to_standard_error_when_asked_or_a_terminal(progress, terminal, shown, capsys,
                                                                          monkeypatch):
    if shown:
        pytest.importorskip("tqdm")
    monkeypatch.setattr(sweep_module, "_stderr_is_terminal", lambda: terminal)
    quarvo.run_sweep(plain_config(), [0.0, 10.0], [DAY], workers=2, progress=progress)
    captured = capsys.readouterr()
    assert captured.out == ""
    if shown:
        assert "quarvo sweep" in captured.err and "2/2" in captured.err
    else:
        assert captured.err == ""


# A script without a __main__ guard: were the workers to import the caller's
# main module (as multiprocessing's spawn and forkserver do), it would run
# again in each of them, and again in theirs.
SCRIPT = textwrap.dedent("""\
    import os, sys
    import quarvo
    with open(sys.argv[-1] if len(sys.argv) > 1 else os.environ["MARKS"], "a") as marks:
        marks.write(f"{os.getpid()}\\n")
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)])
    ds = quarvo.run_sweep(cfg, [0.0, 10.0, 20.0], [100, 200], workers=3, progress=False)
    print(int(ds["n_time_steps"].min()) > 0, list(ds["error"].values.ravel()) == [""] * 6)
""")


@pytest.mark.parametrize("how", ["script file", "python -c", "standard input"])
def test_a_pool_started_without_a_main_guard_does_not_import_main(how, tmp_path):
    marks = tmp_path / "marks"
    script = tmp_path / "no_guard.py"
    script.write_text(SCRIPT)
    command = {"script file": [sys.executable, "-W", "error", str(script), str(marks)],
               "python -c": [sys.executable, "-W", "error", "-c", SCRIPT],
               "standard input": [sys.executable, "-W", "error", "-"]}[how]
    done = subprocess.run(command, input=SCRIPT if how == "standard input" else None, capture_output=True,
                          text=True, timeout=120, cwd=tmp_path, env=dict(os.environ, MARKS=str(marks)))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True True\n"
    assert marks.read_text() == f"{marks.read_text().split()[0]}\n"  # the main module ran once


def process_children(pid):
    """The pids whose parent is *pid* (Linux /proc)."""
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                children.append(int(entry))
    return children


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="finds the workers through /proc")
def test_ctrl_c_stops_the_sweep_and_kills_its_workers(tmp_path):
    script = textwrap.dedent("""\
        import sys, warnings
        import quarvo
        warnings.simplefilter("ignore", RuntimeWarning)
        cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in range(6, 31)])
        print("started", flush=True)
        try:
            quarvo.run_sweep(cfg, [-85.0 + 10.0 * i for i in range(18)], [15, 105, 196, 288], workers=2,
                             progress=False)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(130)
        print("finished", flush=True)
    """)
    parent = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert parent.stdout.readline() == "started\n"
        deadline = time.monotonic() + 60
        workers = []
        while len(workers) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
            workers = process_children(parent.pid)
        assert len(workers) == 2
        time.sleep(0.5)  # in the middle of their columns
        parent.send_signal(signal.SIGINT)  # KeyboardInterrupt in the parent, as Ctrl-C gives
        out, _ = parent.communicate(timeout=20)
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait()
    assert out == "interrupted\n" and parent.returncode == 130
    assert [pid for pid in workers if alive(pid)] == []
