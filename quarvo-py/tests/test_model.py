import doctest
import faulthandler
import inspect
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import quarvo

DECKS = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks"
MISSING = pathlib.Path("/nonexistent/quarvo-decks")


@pytest.fixture(scope="module")
def model():
    return quarvo.QuarvoModel.with_defaults()


@pytest.fixture(scope="module")
def default_run(model):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return model.run_diurn(quarvo.DiurnConfig())


def arrays_of(out):
    """Every array of a DIURN output, by name."""
    arrays = {"elapsed_seconds": out.elapsed_seconds, "time_hhmm": out.time_hhmm}
    arrays.update({f"species {n}": out.species_grid(n) for n in quarvo.IMPLICIT_SPECIES_NAMES})
    arrays.update({f"jvalue {n}": out.jvalue_grid(n) for n in quarvo.JVALUE_NAMES})
    arrays.update({f"long-lived {n}": out.long_lived_profile(n) for n in quarvo.LONG_LIVED_NAMES})
    for name in ("altitude_km", "pressure_mb", "temperature_k", "air_density_cm3"):
        arrays[name] = getattr(out, name)
    return arrays


def assert_same_arrays(a, b):
    xa, xb = arrays_of(a), arrays_of(b)
    assert [k for k in xa if not np.array_equal(xa[k], xb[k])] == []


# --- the model object -------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: quarvo.QuarvoModel(), lambda: quarvo.QuarvoModel(None), lambda: quarvo.QuarvoModel(data_dir=None),
    lambda: quarvo.QuarvoModel.with_defaults(), lambda: quarvo.QuarvoModel(str(MISSING)),
    lambda: quarvo.QuarvoModel(MISSING), lambda: quarvo.QuarvoModel.from_data_dir(MISSING),
    lambda: quarvo.QuarvoModel.from_data_dir(data_dir=str(DECKS)),
])
def test_construction_stores_without_checking(make):
    assert repr(make()) == "QuarvoModel()"


@pytest.mark.parametrize("call", [
    lambda: quarvo.QuarvoModel(b"/tmp"), lambda: quarvo.QuarvoModel(3), lambda: quarvo.QuarvoModel.from_data_dir(None),
    lambda: quarvo.QuarvoModel.from_data_dir(), lambda: quarvo.QuarvoModel.from_data_dir("x", 1),
    lambda: quarvo.QuarvoModel("a", "b"), lambda: quarvo.QuarvoModel(path="a"),
])
def test_construction_refuses_non_paths(call):
    with pytest.raises(TypeError):
        call()


def test_bytes_path_error_names_the_parameter():
    with pytest.raises(TypeError, match="'data_dir'"):
        quarvo.QuarvoModel.from_data_dir(b"/tmp")


def test_docstrings_and_signatures():
    cls = quarvo.QuarvoModel
    assert cls.__text_signature__ == "(data_dir=None)"
    assert cls.__doc__.startswith("Entry point for the QUARVO photochemical box model.\n\n")
    assert "\n\nExamples\n--------\n>>> model = QuarvoModel.with_defaults()\n" in cls.__doc__
    assert cls.__doc__.endswith('>>> o3 = out.species_grid("o3")   # shape (1, n_timesteps)')
    assert [n for n in vars(cls) if not n.startswith("_")] == [
        "with_defaults", "from_data_dir", "run_diurn", "run_diurn_no2_constrained", "run_ctm"]
    assert str(inspect.signature(cls.from_data_dir)) == "(data_dir)"
    assert cls.run_diurn.__text_signature__ == "($self, cfg)"
    assert cls.with_defaults.__doc__ == "Create a model using only compiled-in embedded science data. No files needed."
    assert cls.from_data_dir.__doc__.splitlines()[-1] == (
        "CTM runs additionally need ``fort03_LLM.x``, ``fort05.x``, ``fort51.x``.")
    assert cls.run_diurn.__doc__.startswith("Run the diurnal cycle (DIURN + TPATH) mode")
    assert cls.run_diurn_no2_constrained.__doc__.startswith("Repeat DIURN runs")
    assert cls.run_ctm.__doc__.startswith("Run the CTM climatological mode")


def test_docstring_example_runs_as_doctest():
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    tests = doctest.DocTestFinder().find(quarvo.QuarvoModel, "QuarvoModel", globs=vars(quarvo).copy())
    (test,) = [t for t in tests if t.examples]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        result = runner.run(test, clear_globs=False)
    assert (result.failed, result.attempted) == (0, 4)
    assert test.globs["o3"].shape == (1, len(test.globs["out"].elapsed_seconds))


@pytest.mark.parametrize("method, cfg", [
    ("run_diurn", quarvo.CtmConfig()), ("run_ctm", quarvo.DiurnConfig()),
    ("run_diurn_no2_constrained", quarvo.DiurnConfig()), ("run_diurn", None),
])
def test_runs_refuse_other_configuration_classes(model, method, cfg):
    with pytest.raises(TypeError, match="'cfg'"):
        getattr(model, method)(cfg)


@pytest.mark.parametrize("args, kwargs", [((), {}), ((quarvo.DiurnConfig(), 1), {}), ((), {"config": 1})])
def test_runs_bind_one_argument(model, args, kwargs):
    with pytest.raises(TypeError):
        model.run_diurn(*args, **kwargs)


# --- errors from the core ---------------------------------------------------------

def no2(diurn=None, observed=(1e9,), target=930):
    return quarvo.No2ConstrainedDiurnConfig(diurn or quarvo.DiurnConfig(), list(observed), target)


VALIDATION = [
    ("run_diurn", quarvo.DiurnConfig(latitude_deg=91), "DIURN latitude_deg must be finite and between -90 and 90"),
    ("run_diurn", quarvo.DiurnConfig(julian_day=0), "DIURN julian_day must be between 1 and 366, got 0"),
    ("run_diurn", quarvo.DiurnConfig(integration_days=2**31),
     "DIURN integration_days must be between 1 and 2147483647"),
    ("run_diurn", quarvo.DiurnConfig(surface_albedo=1.5), "DIURN surface_albedo must be finite and between 0 and 1"),
    ("run_diurn", quarvo.DiurnConfig(elapsed_time_hours=[0, 12]),
     "DIURN elapsed_time_hours must start at 0 and end at 24"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[]), "DIURN requires at least one box or a non-empty custom atmosphere"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(0)]),
     "DIURN boxes[1].altitude_level must be between 1 and 41, got 0"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15, altitude_km=20)]),
     "DIURN boxes[0].altitude_km requires a custom atmosphere"),
    ("run_diurn", quarvo.DiurnConfig(initial_mixing_ratios=[]),
     "DIURN initial_mixing_ratios length (0) must match box count (1)"),
    ("run_diurn_no2_constrained", no2(target=2400),
     "target_hhmm must be a valid local-time HHMM value from 0000 to 2359, got 2400"),
    ("run_diurn_no2_constrained", no2(quarvo.DiurnConfig(julian_day=367)),
     "DIURN julian_day must be between 1 and 366, got 367"),
    ("run_diurn_no2_constrained", no2(observed=[1e9, 1e9]),
     "observed_no2_cm3 length (2) must match DIURN box count (1)"),
    ("run_diurn_no2_constrained", no2(observed=[float("nan")]), "observed_no2_cm3[0] of box 1 must be finite and positive"),
    ("run_diurn_no2_constrained", no2(observed=[0.0]), "observed_no2_cm3[0] of box 1 must be finite and positive"),
    ("run_ctm", quarvo.CtmConfig(boxes=[]), "CTM requires at least one box"),
    ("run_ctm", quarvo.CtmConfig(integration_days=2**32 - 1), "CTM integration_days must be between 1 and 2147483647"),
    ("run_ctm", quarvo.CtmConfig(boxes=[quarvo.CtmBoxSpec(42)]), "CTM boxes[0].altitude_level must be between 1 and 41, got 42"),
    ("run_ctm", quarvo.CtmConfig(solar_flux_scale=0), "CTM solar_flux_scale must be finite and positive"),
    ("run_ctm", quarvo.CtmConfig(solar_flux_scale=1e300),
     "CTM solar_flux_scale must be at most 10 (ten times today's solar flux), got 1" + "0" * 300),
    ("run_diurn", quarvo.DiurnConfig(solar_flux_scale=10.5, cpp_compatibility=True),
     "DIURN solar_flux_scale must be at most 10 (ten times today's solar flux), got 10.5"),
    ("run_diurn", quarvo.DiurnConfig(latitude_deg=-90, cpp_compatibility=True),
     "DIURN cpp_compatibility needs |latitude_deg| of at most 89.99, got -90: its time grid is spaced in the cosine "
     "of the sun's zenith angle, which hardly changes over the day at a pole; give elapsed_time_hours or leave "
     "cpp_compatibility off"),
    # Configurations outside physics.
    ("run_diurn", quarvo.DiurnConfig(boxes=[], atmosphere=quarvo.CustomAtmosphereProfile([1e300, 500], [288, 250],
                                                                                          [1e-8, 2e-8])),
     "DIURN atmosphere.pressure_mb[0] must be between 0.000001 and 1100 mb, got 1" + "0" * 300),
    ("run_diurn", quarvo.DiurnConfig(boxes=[], atmosphere=quarvo.CustomAtmosphereProfile([1000, 500], [288, 1e-300],
                                                                                          [1e-8, 2e-8])),
     "DIURN atmosphere.temperature_k[1] must be between 100 and 400 K, got 0." + "0" * 299 + "1"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[], atmosphere=quarvo.CustomAtmosphereProfile([1000, 500], [1e6, 250],
                                                                                          [1e-8, 2e-8])),
     "DIURN atmosphere.temperature_k[0] must be between 100 and 400 K, got 1000000"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[], atmosphere=quarvo.CustomAtmosphereProfile([1000, 500], [288, 250],
                                                                                          [2, 2e-8])),
     "DIURN atmosphere.o3[0] must be a mixing ratio below 0.0001, got 2"),
    ("run_diurn", quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15, aerosol_surface_area_um2_cm3=1e308)]),
     "DIURN boxes[0].aerosol_surface_area_um2_cm3 must be at most 10000 um2 cm-3, a hundred times the densest "
     "stratospheric aerosol, got 1" + "0" * 308),
    ("run_ctm", quarvo.CtmConfig(boxes=[quarvo.CtmBoxSpec(20, sea_salt_surface_area_um2_cm3=1e308)]),
     "CTM boxes[0].sea_salt_surface_area_um2_cm3 must be at most 10000 um2 cm-3, a hundred times the densest "
     "stratospheric aerosol, got 1" + "0" * 308),
    ("run_diurn_no2_constrained", quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(), [1e9], 930, 2**64 - 1),
     "iterations must be at most 500, got 18446744073709551615"),
]


@pytest.mark.parametrize("method, cfg, message", VALIDATION)
def test_validation_messages_reach_python_exactly_before_any_deck_is_read(method, cfg, message):
    # The missing directory would fail the first deck read: validation comes first.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError) as info:
            getattr(quarvo.QuarvoModel(MISSING), method)(cfg)
    assert str(info.value) == message
    assert info.value.__cause__ is None


def test_an_evolving_ozone_that_starts_at_0_is_refused_naming_its_input(model):
    cfg = quarvo.DiurnConfig(evolve_ozone=True, initial_mixing_ratios=[quarvo.LongLivedMixingRatios(o3=0.0)])
    with pytest.raises(ValueError) as info:
        model.run_diurn(cfg)
    assert str(info.value) == ("DIURN initial_mixing_ratios[0].o3 is 0: with evolve_ozone ozone is solved for, and "
                               "the chemistry solver keeps every solved species above zero")


def with_o3_kind(kind):
    atm = quarvo.CustomAtmosphereProfile([1000, 500], [288, 250], [1e-8, 2e-8], o3_kind=kind)
    return quarvo.DiurnConfig(boxes=[], atmosphere=atm)


@pytest.mark.parametrize("kind", ["MIXING_RATIO", "Vmr", " vmr", "", "number-density"])
@pytest.mark.parametrize("wrap", [lambda c: ("run_diurn", c), lambda c: ("run_diurn_no2_constrained", no2(c, [1.0, 1.0]))])
def test_unknown_o3_kind_is_refused_before_anything_else(kind, wrap):
    method, cfg = wrap(with_o3_kind(kind))
    with pytest.raises(ValueError) as info:
        getattr(quarvo.QuarvoModel(MISSING), method)(cfg)
    assert str(info.value) == f"Unknown o3_kind '{kind}'. Use 'mixing_ratio' or 'number_density'."


@pytest.mark.parametrize("kind", ["mixing_ratio", "vmr", "number_density", "density", "cm3", "cm-3"])
def test_every_o3_kind_of_the_table_is_accepted(kind):
    # Accepted kinds get as far as the deck reader, which names the missing directory.
    with pytest.raises(ValueError, match=f"^cannot open {MISSING}/"):
        quarvo.QuarvoModel(MISSING).run_diurn(with_o3_kind(kind))


@pytest.mark.parametrize("method, cfg", [("run_diurn", quarvo.DiurnConfig()), ("run_diurn_no2_constrained", no2()),
                                         ("run_ctm", quarvo.CtmConfig())])
@pytest.mark.parametrize("as_path", [str, pathlib.Path])
def test_missing_data_dir_fails_at_the_first_run_naming_the_path(method, cfg, as_path):
    model = quarvo.QuarvoModel.from_data_dir(as_path(MISSING))
    with pytest.raises(ValueError) as info:
        getattr(model, method)(cfg)
    message = str(info.value)
    assert message.startswith(f"cannot open {MISSING}/") and "\n" not in message
    assert info.value.__cause__ is None


@pytest.mark.parametrize("method, cfg", [("run_diurn", quarvo.DiurnConfig()), ("run_diurn_no2_constrained", no2()),
                                         ("run_ctm", quarvo.CtmConfig())])
def test_a_data_dir_holding_a_nul_byte_is_an_invalid_path(method, cfg):
    # The system would read the path up to the NUL: here a deck file, read as every deck.
    deck = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks" / "fort01.x"
    with pytest.raises(ValueError) as info:
        getattr(quarvo.QuarvoModel(f"{deck}\0/decks"), method)(cfg)
    assert str(info.value) == f"data_dir {deck}\\0/decks is an invalid path: it holds a NUL byte (shown as \\0)"


# --- DIURN runs ---------------------------------------------------------------------

def test_default_diurn_run_end_to_end(default_run):
    out = default_run
    assert repr(out) == "DiurnOutput(1 boxes, 1 time series)"
    n_steps = len(out.elapsed_seconds)
    assert n_steps > 2 and out.elapsed_seconds[0] == 0.0 and np.all(np.diff(out.elapsed_seconds) > 0)
    assert out.time_hhmm[0] == 1200
    for name in ("o3", "no", "no2", "oh", "clo", "hno3"):
        grid = out.species_grid(name)
        assert grid.shape == (1, n_steps) and np.all(np.isfinite(grid)) and np.all(grid >= 0)
    # Day and night: NO and OH vanish at night, ozone does not.
    assert out.species_grid("oh").min() < 1e-3 * out.species_grid("oh").max()
    assert out.species_grid("o3").min() > 0.5 * out.species_grid("o3").max()
    assert out.jvalue_profile("no2")[0] > 0
    (box,) = out.boxes
    assert 20 < box.altitude_km < 40 and box.pressure_mb == out.pressure_mb[0]
    assert out.diagnostics.radcount > 0


# A box's snapshot is the noon where its computation ended: the steady-state
# search leaves the noon that starts the box's cycle, the day-by-day orbits and
# the ozone relaxation the noon that ends it. The box (70S in June, level 8)
# does not converge, so its two noons differ.
@pytest.mark.parametrize("switches, step", [({}, 0), ({"cpp_compatibility": True}, -1), ({"evolve_ozone": True}, -1)],
                         ids=["search", "day by day", "ozone relaxation"])
def test_the_snapshot_is_the_noon_where_the_box_computation_ended(model, switches, step):
    cfg = quarvo.DiurnConfig(latitude_deg=-70.0, julian_day=160, boxes=[quarvo.DiurnBoxSpec(8)], **switches)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = model.run_diurn(cfg)
    snapshot = out.boxes[0].implicit
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert out.species_profile(name)[0] == getattr(snapshot, name) == out.species_grid(name)[0, step], name
    clo = out.species_grid("clo")[0]
    assert abs(clo[-1] / clo[0] - 1) > 0.01


def test_a_custom_atmosphere_run_keeps_the_ozone_it_was_given(model):
    # Three levels, one box each; ozone as number densities, held (not evolved)
    # through the run. Each kind's unit is checked at the conversion (test_configs).
    pressure, temperature, vmr = [30.0, 20.0, 10.0], [220.0, 225.0, 230.0], [5e-6, 7e-6, 8e-6]
    air = [p / (1.38e-19 * t) for p, t in zip(pressure, temperature)]
    atm = quarvo.CustomAtmosphereProfile(pressure, temperature, [v * n for v, n in zip(vmr, air)], o3_kind="cm-3")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = model.run_diurn(quarvo.DiurnConfig(boxes=[], atmosphere=atm))
    assert out.air_density_cm3 == pytest.approx(air, rel=1e-12)
    assert out.species_profile("o3") == pytest.approx(atm.o3, rel=1e-12)
    assert out.long_lived_profile("o3") == pytest.approx(vmr, rel=1e-12)


def test_data_dir_as_path_gives_the_built_in_results(default_run):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = quarvo.QuarvoModel.from_data_dir(DECKS).run_diurn(quarvo.DiurnConfig())
    assert_same_arrays(out, default_run)


# A control deck with path records and its print switches on: path mode prints
# every box's reports on standard output after each segment.
PATH_MODE_DECK = DECKS.parent / "tests" / "fixtures" / "path_mode" / "fort01.x"

PATH_REPORT_SCRIPT = """
import sys, warnings
import quarvo
warnings.simplefilter("ignore")
try:
    quarvo.QuarvoModel.from_data_dir(sys.argv[1]).run_diurn(quarvo.DiurnConfig())
except ValueError as e:
    sys.stderr.write(f"ValueError: {e}\\n")
else:
    sys.stderr.write("ok\\n")
"""


def closed_pipe(_tmp_path):
    read_end, write_end = os.pipe()
    os.close(read_end)
    return os.fdopen(write_end, "wb")


@pytest.mark.parametrize("stdout, outcome", [
    (lambda tmp_path: open("/dev/full", "wb"), "ValueError: cannot write standard output: No space left on device"),
    (closed_pipe, "ValueError: cannot write standard output: Broken pipe"),
    (lambda tmp_path: open(tmp_path / "out.txt", "wb"), "ok"),
], ids=["full device", "closed pipe", "file"])
def test_path_reports_that_cannot_be_written_end_the_run_with_a_value_error(tmp_path, stdout, outcome):
    decks = tmp_path / "decks"
    decks.mkdir()
    for deck in DECKS.iterdir():
        (decks / deck.name).write_bytes(deck.read_bytes())
    (decks / "fort01.x").write_bytes(PATH_MODE_DECK.read_bytes())
    with stdout(tmp_path) as out:
        done = subprocess.run([sys.executable, "-c", PATH_REPORT_SCRIPT, str(decks)], stdout=out,
                              stderr=subprocess.PIPE, text=True, timeout=600)
    assert (done.returncode, done.stderr.splitlines()[-1:]) == (0, [outcome]), done.stderr
    if outcome == "ok":
        printed = (tmp_path / "out.txt").read_text()
        assert "\n----Seg/Day/Box:   1  2  1-----24-hr L=AVG(P-L)\n" in printed
        assert "\n----Seg/Day/Box:   2  1  1-----24-hr L=AVG(P-L)\n" in printed


def test_repeated_runs_are_equal_and_independent_of_later_changes(model, default_run):
    cfg = quarvo.DiurnConfig()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = model.run_diurn(cfg)
    cfg.latitude_deg = 60.0
    cfg.boxes = [quarvo.DiurnBoxSpec(20), quarvo.DiurnBoxSpec(25)]
    assert_same_arrays(out, default_run)
    assert out.diagnostics.rafday_warnings == default_run.diagnostics.rafday_warnings


def test_a_parallel_run_from_python_gives_the_serial_bits(model, default_run):
    # The worker threads run while the calling thread holds the interpreter;
    # many boxes, worker counts and failing boxes are compared in the C++ tests.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        parallel = model.run_diurn(quarvo.DiurnConfig(parallel_boxes=True))
    assert_same_arrays(parallel, default_run)
    assert parallel.diagnostics.rafday_warnings == default_run.diagnostics.rafday_warnings


# --- interrupting a run ------------------------------------------------------------

def other_threads():
    """The state letter of every thread of this process but the calling one, by thread id."""
    own = threading.get_native_id()
    states = {}
    for tid in os.listdir("/proc/self/task"):
        if int(tid) != own:
            with open(f"/proc/self/task/{tid}/stat") as f:
                states[int(tid)] = f.read().rsplit(")", 1)[1].split()[0]
    return states


@pytest.mark.parametrize("parallel", [False, True])
def test_ctrl_c_interrupts_a_run_and_leaves_no_worker_busy(model, parallel):
    assert threading.current_thread() is threading.main_thread()
    diurn = quarvo.DiurnConfig(latitude_deg=30.0, boxes=[quarvo.DiurnBoxSpec(level) for level in range(6, 31, 3)],
                               parallel_boxes=parallel)
    # The noon NO2 of each box as its observation: the NOy scales stay near 1.
    reference = model.run_diurn(diurn)
    before = other_threads()  # in a parallel test with the process-wide worker pool
    # A hundred runs of nine boxes take a minute or more; the guard ends the
    # process with every thread's traceback should the run not end at all.
    cfg = quarvo.No2ConstrainedDiurnConfig(diurn, list(reference.species_grid("no2")[:, 0]), 1200, 100)
    handled = []

    def on_sigint(signum, frame):
        handled.append(time.monotonic())
        raise KeyboardInterrupt

    # Ctrl-C as a terminal sends it, from outside the process: a thread of this
    # process could not run Python code while the run holds the interpreter.
    previous = signal.signal(signal.SIGINT, on_sigint)
    faulthandler.dump_traceback_later(300, exit=True)
    started = time.monotonic()
    ctrl_c = subprocess.Popen(["/bin/sh", "-c", "sleep 0.5; kill -INT $0", str(os.getpid())])
    try:
        with pytest.raises(KeyboardInterrupt):
            model.run_diurn_no2_constrained(cfg)
    finally:
        faulthandler.cancel_dump_traceback_later()
        ctrl_c.wait()
        signal.signal(signal.SIGINT, previous)
    # The handler ran inside the run, not after it: a run that does not look
    # at pending signals would have kept it waiting for a minute or more.
    assert len(handled) == 1 and handled[0] - started < 10.0
    # The workers of the pool are the threads there were, back waiting for work.
    time.sleep(0.2)
    after = other_threads()
    assert after.keys() == before.keys()
    assert set(after.values()) <= {"S"}
    # The model runs as before.
    assert_same_arrays(model.run_diurn(diurn), reference)


# The pool size is read once per process: a fresh interpreter with one CPU, a
# request for more worker threads and convergence warnings made errors runs the
# same configuration in parallel twice, then serially.
POOL_SIZE_SCRIPT = """
import json, os, warnings
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import quarvo
model = quarvo.QuarvoModel.with_defaults()
boxes = [quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(25)]
tasks = set(os.listdir("/proc/self/task"))
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always", UserWarning)
    runs = [model.run_diurn(quarvo.DiurnConfig(boxes=boxes, parallel_boxes=p)) for p in (True, True, False)]
print(json.dumps({
    "new_threads": len(set(os.listdir("/proc/self/task")) - tasks),
    "warnings": [[w.category.__name__, str(w.message), w.filename] for w in caught],
    "rafday_warnings": [out.diagnostics.rafday_warnings for out in runs],
}))
"""


@pytest.mark.parametrize("variable, value, asked", [
    ("RAYON_NUM_THREADS", "1000", "1000"),
    ("RAYON_NUM_THREADS", "99999999999999999999", "99999999999999999999"),
    ("RAYON_RS_NUM_CPUS", "+099999999999999999999", "99999999999999999999"),
])
def test_a_worker_request_above_the_usable_cpus_is_capped_and_noted_once_apart(variable, value, asked):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    env[variable] = value
    done = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", POOL_SIZE_SCRIPT], env=env,
                          capture_output=True, text=True, check=True)
    seen = json.loads(done.stdout)
    assert seen["new_threads"] == 1
    note = f"{variable} asks for {asked} worker threads, more than the 1 CPUs this process may use: the pool has 1"
    assert seen["warnings"] == [["UserWarning", note, "<string>"]]
    parallel, again, serial = seen["rafday_warnings"]
    assert parallel == again == serial


# A parallel run of one box runs serially and makes no pool: no worker thread and
# no note; the process's first parallel run of two boxes makes the pool and notes it.
ONE_BOX_SCRIPT = """
import json, os, warnings
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import quarvo
model = quarvo.QuarvoModel.with_defaults()
tasks = set(os.listdir("/proc/self/task"))
seen = []
for levels in ([15], [15, 25]):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(l) for l in levels], parallel_boxes=True))
    seen.append([len(set(os.listdir("/proc/self/task")) - tasks),
                 [str(w.message) for w in caught if issubclass(w.category, UserWarning)]])
print(json.dumps(seen))
"""


def test_a_parallel_run_of_one_box_makes_no_pool_and_no_note():
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    env["RAYON_NUM_THREADS"] = "1000"
    done = subprocess.run([sys.executable, "-c", ONE_BOX_SCRIPT], env=env, capture_output=True, text=True,
                          check=True)
    note = "RAYON_NUM_THREADS asks for 1000 worker threads, more than the 1 CPUs this process may use: the pool has 1"
    assert json.loads(done.stdout) == [[0, []], [1, [note]]]


# --- warnings -------------------------------------------------------------------------

# Two boxes whose steady-state search does not converge in the polar night.
WARNED = dict(latitude_deg=80.0, julian_day=1, boxes=[quarvo.DiurnBoxSpec(5), quarvo.DiurnBoxSpec(15)])


@pytest.mark.parametrize("method, cfg", [
    ("run_diurn", quarvo.DiurnConfig(**WARNED)),
    ("run_diurn_no2_constrained", quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(**WARNED), [1e8, 1e8], 930, 1)),
])
def test_run_warnings_become_one_runtime_warning(model, method, cfg):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = inspect.currentframe().f_lineno + 1
        out = getattr(model, method)(cfg)
    diagnostics = (out if method == "run_diurn" else out.output).diagnostics
    texts = diagnostics.rafday_warnings
    # One correction scales the second box's NOy by 240, beyond a plausible
    # fit: its fit is named after the boxes.
    fits = ["NO2 fit of box 2"] if method == "run_diurn_no2_constrained" else []
    assert [t.split(" at ")[0].split(" for ")[1] for t in texts[:2]] == ["box 1", "box 2"]
    assert [t.split(":")[0] for t in texts[2:]] == fits
    assert [(w.category, str(w.message)) for w in caught] == [(RuntimeWarning, "\n".join(texts))]
    # The warning names the line that called the run.
    assert (caught[0].filename, caught[0].lineno) == (__file__, line)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning) as info:
            getattr(model, method)(cfg)
    assert str(info.value) == "\n".join(texts)


# A CTM run warns of each box whose chemistry steps failed, with the box's
# count, as DIURN runs warn of theirs: at 194 K on 1000 um2 cm-3 of aerosol
# level 12 fails steps in its second night; level 20 fails none.
def test_ctm_boxes_with_failed_solver_steps_become_one_runtime_warning(model):
    cfg = quarvo.CtmConfig(latitude_deg=0.0, julian_day=15, integration_days=2,
                           boxes=[quarvo.CtmBoxSpec(20), quarvo.CtmBoxSpec(12, 1000.0, 0.0, -15.0)])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = inspect.currentframe().f_lineno + 1
        out = model.run_ctm(cfg)
    failed = out.diagnostics.newraf_nonconvergence_count
    assert failed > 0
    assert out.diagnostics.rafday_warnings == [
        f"CTM integration of box 2 at level 12 ({out.altitude_km[1]:.3f} km): {failed} time steps failed to converge "
        "in the chemistry solver over 2 days, the last on hcl: with heterogeneous_chemistry the aerosol drains the "
        "box's HCl: its reaction HOCl + HCl, at a rate set by HOCl alone, takes 1.845e3 cm^-3 s^-1 of it (2.041e3 "
        "with the other aerosol reactions on HCl), out of the 2.041e3 cm^-3 s^-1 it loses in all, against 2.367e3 "
        "cm^-3 s^-1 that the step has (what the box's Cly (clx 6.498e-10) forms, and what the step starts with over "
        "its length); without heterogeneous chemistry the step converges. Each failed step kept the solution of a "
        "shorter step or its first guess; the box's values are not reliable."]
    assert [(w.category, str(w.message)) for w in caught] == [(RuntimeWarning, out.diagnostics.rafday_warnings[0])]
    assert (caught[0].filename, caught[0].lineno) == (__file__, line)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning) as info:
            model.run_ctm(cfg)
    assert str(info.value) == out.diagnostics.rafday_warnings[0]


# With the RADICALS record of H made "0001" (explicit, with a diff digit) a CTM
# box's H goes below zero, and the run warns of it; a DIURN run, which holds
# such a species at its start, takes the deck without a warning.
def test_a_ctm_box_left_with_a_negative_density_becomes_a_runtime_warning(tmp_path):
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    control = (DECKS / "fort01.x").read_text()
    assert "\nH       06 1000\n" in control
    (tmp_path / "fort01.x").write_text(control.replace("\nH       06 1000\n", "\nH       06 0001\n"))
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    cfg = quarvo.CtmConfig(latitude_deg=-60.0, julian_day=200, integration_days=2, boxes=[quarvo.CtmBoxSpec(20)])
    with pytest.warns(RuntimeWarning) as caught:
        out = model.run_ctm(cfg)
    h = out.boxes[0].implicit.h
    assert h < 0
    h_text = f"{h:.3e}".replace("e+", "e")  # the warning writes 1e15, not 1e+15
    assert out.diagnostics.rafday_warnings == [
        f"CTM integration of box 1 at level 20 ({out.altitude_km[0]:.3f} km): h has a density of {h_text} cm^-3 at "
        "the end of the integration. h is an explicit species with a diff digit in the control deck's RADICALS list: "
        "it is advanced outside the chemistry solver by its mean net production over each day, which took it below "
        "zero. The box's values are not reliable."]
    assert [str(w.message) for w in caught] == out.diagnostics.rafday_warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        diurn = model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)]))
    assert diurn.boxes[0].implicit.h > 0


@pytest.mark.parametrize("parallel", [False, True])
def test_day_by_day_boxes_not_converged_are_named_in_the_runtime_warning(model, parallel):
    # One day from the decks' composition: no box's noons agree to 0.005.
    cfg = quarvo.DiurnConfig(cpp_compatibility=True, integration_days=1, parallel_boxes=parallel,
                             boxes=[quarvo.DiurnBoxSpec(12), quarvo.DiurnBoxSpec(20)])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = model.run_diurn(cfg)
    texts = out.diagnostics.rafday_warnings
    assert out.diagnostics.rafday_nonconvergence_count == 2
    assert [t.split(" at ")[0] for t in texts] == [f"DIURN did not converge for box {b}" for b in (1, 2)]
    assert all(": noon-to-noon endpoint tolerance 5.000e-3 not reached after 1 days." in t for t in texts), texts
    runtime = [str(w.message) for w in caught if w.category is RuntimeWarning]
    assert runtime == ["\n".join(texts)]


def three_boxes_the_middle_one_failing(parallel, boxes=(14, 15, 16), noy=(7e-9, 1e-3, 7e-9)):
    """NOy of 1000 ppm makes the middle box's search fail."""
    return quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in boxes], parallel_boxes=parallel,
                              initial_mixing_ratios=[quarvo.LongLivedMixingRatios(noy=v) for v in noy])


@pytest.mark.parametrize("parallel", [False, True])
def test_a_failing_box_is_nan_and_named_in_one_warning_and_the_others_run_as_alone(model, parallel):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = model.run_diurn(three_boxes_the_middle_one_failing(parallel))
    texts = out.diagnostics.rafday_warnings
    assert len(texts) == 1 and texts[0].startswith("DIURN failed for box 2 at ")
    assert texts[0].endswith(": RAFDAY: invalid daily orbit (box 2): 17 time steps failed to converge in the chemistry "
                             "solver, the last on hcl: with heterogeneous_chemistry the aerosol drains the box's HCl: "
                             "its reaction N2O5 + HCl, at a rate set by N2O5 alone, takes 2.747e4 cm^-3 s^-1 of it, "
                             "out of the 2.747e4 cm^-3 s^-1 it loses in all, against 4.269e3 cm^-3 s^-1 that the step "
                             "has (what the box's Cly (clx 3.000e-9) forms, and what the step starts with over its "
                             "length); without heterogeneous chemistry the step converges. Its values are NaN.")
    assert [(w.category, str(w.message)) for w in caught] == [(RuntimeWarning, texts[0])]
    assert out.diagnostics.rafday_nonconvergence_count == 1
    assert np.isnan(out.species_grid("o3")[1]).all() and np.isnan(out.species_profile("no2")[1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        alone = model.run_diurn(three_boxes_the_middle_one_failing(parallel, (14, 16), (7e-9, 7e-9)))
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        grid = out.species_grid(name)
        assert np.array_equal(grid[[0, 2]], alone.species_grid(name)), name
    if parallel:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            serial = model.run_diurn(three_boxes_the_middle_one_failing(False))
    else:
        serial = out
    xa, xb = arrays_of(out), arrays_of(serial)
    assert [k for k in xa if not np.array_equal(xa[k], xb[k], equal_nan=True)] == []


@pytest.fixture(scope="module")
def decks_without_initial_conditions(tmp_path_factory):
    folder = tmp_path_factory.mktemp("decks")
    for deck in DECKS.iterdir():
        if deck.name != "fort02.x":
            (folder / deck.name).write_bytes(deck.read_bytes())
    return folder


TWO_BOXES = [quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(25)]


@pytest.mark.parametrize("method, cfg", [
    ("run_diurn", quarvo.DiurnConfig(boxes=TWO_BOXES)),
    ("run_diurn", quarvo.DiurnConfig(boxes=TWO_BOXES, parallel_boxes=True)),
    ("run_diurn_no2_constrained", no2(quarvo.DiurnConfig(boxes=TWO_BOXES), [1e9, 1e9], 930)),
])
def test_a_run_in_which_every_box_fails_raises_the_first_boxs_error(decks_without_initial_conditions, method, cfg):
    model = quarvo.QuarvoModel.from_data_dir(decks_without_initial_conditions)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError) as info:
            getattr(model, method)(cfg)
    message = str(info.value)
    assert message.startswith("RAFDAY: invalid daily orbit (box 1): 33 time steps failed to converge in the chemistry "
                              "solver, the last on iono2 (") and "fort02.x" in message, message


@pytest.mark.parametrize("parallel", [False, True])
def test_a_run_from_initial_conditions_cut_short_warns_naming_the_deck(tmp_path, parallel):
    # Cut before the OCS and I-y blocks: without iodine every box still
    # converges, with OCS at 0.
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    lines = (DECKS / "fort02.x").read_text().splitlines(keepends=True)
    (tmp_path / "fort02.x").write_text("".join(lines[:lines.index("OCS       \n")]))
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    with pytest.warns(RuntimeWarning) as record:
        out = model.run_diurn(quarvo.DiurnConfig(boxes=TWO_BOXES, iodine=False, parallel_boxes=parallel))
    assert out.diagnostics.rafday_nonconvergence_count == 0
    assert out.diagnostics.rafday_warnings == [
        "DIURN ran from incomplete initial conditions, whose gaps start at 0: "
        "the initial conditions, fort02.x, end after 57 of their 59 blocks, without those of ocs and iodx; "
        "leave 25 of the 25 boxes without some species (box 1 without i)"]
    assert [str(w.message) for w in record] == out.diagnostics.rafday_warnings


@pytest.mark.parametrize("parallel", [False, True])
def test_zeros_a_complete_initial_conditions_deck_gives_are_no_gap_to_warn_of(tmp_path, parallel):
    # The I-y block of zeros leaves the iodine atom at 0 in a run without iodine.
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    text = (DECKS / "fort02.x").read_text()
    iy = text.index("I-y       \n")
    (tmp_path / "fort02.x").write_text(text[:iy] + text[iy:].replace("1.000000E-13", "0.000000E+00"))
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = model.run_diurn(quarvo.DiurnConfig(boxes=TWO_BOXES, iodine=False, parallel_boxes=parallel))
    assert out.diagnostics.rafday_nonconvergence_count == 0
    assert out.diagnostics.rafday_warnings == []


def test_a_converged_run_issues_no_warning(model):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = model.run_diurn(quarvo.DiurnConfig())
    assert out.diagnostics.rafday_warnings == []


def worst_closure(out):
    """Largest noon-to-noon change of any species above 1 cm^-3 at either noon over the boxes' cycles."""
    worst = 0.0
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        grid = out.species_grid(name)
        start, end = grid[:, 0], grid[:, -1]
        big = np.maximum(start, end) > 1.0
        if big.any():
            worst = max(worst, float(np.max(np.abs(end[big] - start[big]) / np.maximum(start[big], 1.0))))
    return worst


# The lower stratosphere at 85N in September: the steady-state search alone
# leaves OH, HOCl and ClONO2 a third off their cycle. Every species of a box
# reported converged repeats itself, in a plain run, in the runs of an NO2 fit
# and with evolving ozone alike.
def test_every_species_of_a_converged_box_repeats_itself_from_noon_to_noon(model):
    cfg = quarvo.DiurnConfig(latitude_deg=85.0, julian_day=264, boxes=[quarvo.DiurnBoxSpec(8)])
    evolving = quarvo.DiurnConfig(latitude_deg=85.0, julian_day=264, boxes=[quarvo.DiurnBoxSpec(10)],
                                  evolve_ozone=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = model.run_diurn(cfg)
        observed = [1.2 * plain.species_grid("no2")[0, 0]]
        fit = model.run_diurn_no2_constrained(quarvo.No2ConstrainedDiurnConfig(cfg, observed, 1200, 2))
        relaxed = model.run_diurn(evolving)
    for out in (plain, fit.output, relaxed):
        assert out.diagnostics.rafday_warnings == []
        assert worst_closure(out) <= 1e-3
    assert fit.noy_scale[0] > 1.05


# --- bromine off, and the top of the model ------------------------------------------

BROMINE_SPECIES = ("bro", "br", "hbr", "brono2", "hobr", "brcl")


def column(model, lat, day, levels, **switches):
    """DIURN runs of `levels` (at most 25 boxes a run), warnings as errors."""
    outs = []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for first in range(0, len(levels), 15):
            part = levels[first:first + 15]
            outs.append(model.run_diurn(quarvo.DiurnConfig(
                latitude_deg=lat, julian_day=day, parallel_boxes=True,
                boxes=[quarvo.DiurnBoxSpec(level) for level in part], **switches)))
    return outs


# Without bromine chemistry the bromine species keep their densities through
# the day and take part in no reaction: every box of a column converges, from
# the tropopause to the mesosphere, as it does with bromine.
@pytest.mark.parametrize("lat, day", [(45.0, 80), (-60.0, 250)])
def test_without_bromine_every_box_of_a_column_converges(model, lat, day):
    for out in column(model, lat, day, list(range(6, 35)), bromine=False):
        assert out.diagnostics.rafday_nonconvergence_count == 0
        assert out.diagnostics.newraf_nonconvergence_count == 0
        assert worst_closure(out) <= 1e-3
        for name in BROMINE_SPECIES:
            grid = out.species_grid(name)
            assert np.allclose(grid, grid[:, :1], rtol=1e-12, atol=0.0), name


# Each run kind without bromine: no failed solver step where the run with
# bromine has none (levels from 12 to 67 km).
@pytest.mark.parametrize("switches", [{"evolve_ozone": True}, {"cpp_compatibility": True}, {"iodine": True}, "ctm"],
                         ids=["evolve_ozone", "cpp_compatibility", "iodine", "ctm"])
def test_without_bromine_no_run_kind_fails_a_solver_step(model, switches):
    levels = [7, 12, 18, 24, 30, 34]
    for bromine in (True, False):
        if switches == "ctm":
            out = model.run_ctm(quarvo.CtmConfig(latitude_deg=45.0, julian_day=80, bromine=bromine,
                                                 boxes=[quarvo.CtmBoxSpec(level) for level in levels]))
        else:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)  # day-by-day orbits may need more than 20 days
                out = model.run_diurn(quarvo.DiurnConfig(latitude_deg=45.0, julian_day=80, bromine=bromine,
                                                         boxes=[quarvo.DiurnBoxSpec(level) for level in levels],
                                                         **switches))
        assert out.diagnostics.newraf_nonconvergence_count == 0, bromine
        if switches not in ({"cpp_compatibility": True}, "ctm"):
            assert out.diagnostics.rafday_nonconvergence_count == 0, bromine


# At the top of the model the nitrates ClONO2 and BrONO2 fall to a few
# molecules per cm^3 and less; the families are held there all the same.
@pytest.mark.parametrize("switches", [{}, {"solar_flux_scale": 2.0}, {"bromine": False}])
def test_the_top_levels_run(model, switches):
    (out,) = column(model, -35.0, 96, list(range(35, 42)), **switches)
    assert out.diagnostics.rafday_nonconvergence_count == 0
    assert worst_closure(out) <= 1e-3


# --- NO2-constrained runs ---------------------------------------------------------------

NO2_BOXES = [quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(25)]


def nearest_step(out, hhmm):
    """The step whose local time is nearest `hhmm` (the orbit starts at noon)."""
    seconds = ((hhmm // 100 * 60 + hhmm % 100) * 60 - 12 * 3600) % 86400
    return int(np.argmin(np.abs(out.elapsed_seconds - seconds)))


@pytest.fixture(scope="module")
def unscaled(model):
    cfg = quarvo.DiurnConfig(boxes=NO2_BOXES)
    return model.run_diurn_no2_constrained(quarvo.No2ConstrainedDiurnConfig(cfg, [1e9, 1e9], 930, 0))


def test_no2_constrained_run_without_iterations_reports_its_no2(unscaled):
    k = nearest_step(unscaled.output, 930)
    assert unscaled.noy_scale == [1.0, 1.0]
    assert unscaled.modeled_no2_cm3 == list(unscaled.output.species_grid("no2")[:, k])
    assert repr(unscaled) == "No2ConstrainedDiurnOutput(2 boxes)"


def test_no2_constrained_run_fits_the_observed_no2(model, unscaled):
    k = nearest_step(unscaled.output, 930)
    observed = [2.0 * unscaled.modeled_no2_cm3[0], 0.5 * unscaled.modeled_no2_cm3[1]]
    cfg = quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(boxes=NO2_BOXES), observed, 930, 3)
    fitted = model.run_diurn_no2_constrained(cfg)
    assert fitted.noy_scale[0] > 1.8 and 0.4 < fitted.noy_scale[1] < 0.6
    assert fitted.modeled_no2_cm3 == pytest.approx(observed, rel=1e-2)
    assert fitted.modeled_no2_cm3 == list(fitted.output.species_grid("no2")[:, k])
    assert fitted.output.long_lived_profile("noy")[0] > unscaled.output.long_lived_profile("noy")[0]


# --- CTM runs -----------------------------------------------------------------------

def test_default_ctm_run_end_to_end(model, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = model.run_ctm(quarvo.CtmConfig())
    assert list(tmp_path.iterdir()) == []
    assert repr(out) == "CtmOutput(4 boxes)" and len(out) == 4
    assert np.all(np.diff(out.altitude_km) > 0) and np.all(np.diff(out.pressure_mb) < 0)
    for profile in (out.species_profile("o3"), out.long_lived_profile("noy"), out.jvalue_profile("no2")):
        assert profile.shape == (4,) and np.all(np.isfinite(profile)) and np.all(profile > 0)
    assert out.diagnostics.rafday_warnings == []
    from_decks = quarvo.QuarvoModel(DECKS).run_ctm(quarvo.CtmConfig())
    assert np.array_equal(from_decks.species_profile("o3"), out.species_profile("o3"))


def test_box_temperature_outside_physics_is_refused(model):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15, temp_offset_k=-250)])
    with pytest.raises(ValueError, match=r"^DIURN boxes\[0\]\.temp_offset_k -250 gives the box a temperature of "
                                         r"-[0-9.]+ K at level 15; it must be between 100 and 400 K$"):
        model.run_diurn(cfg)


def test_stray_climatology_deck_in_the_working_directory_is_named(model, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    deck = (DECKS / "fort05.x").read_text().splitlines(keepends=True)[:6]
    deck[3] = "n1  " + "   nan" + deck[3][10:]
    (tmp_path / "fort05.x").write_text("".join(deck))
    with pytest.raises(ValueError) as info:
        model.run_ctm(quarvo.CtmConfig())
    assert str(info.value) == (f'fort05.x read from {tmp_path / "fort05.x"} ends after 1 of its 216 blocks, before the '
                               "block of month 3, latitude 55 that the run needs")


# A family total of 0 among the initial mixing ratios is refused before any box
# runs, naming the field, in every kind of DIURN run: the chemistry solver keeps
# every member of a family above zero. Without iodine chemistry the Iy total is
# not used, and 0 runs.
RUN_KINDS = {
    "search": lambda m, cfg: m.run_diurn(cfg),
    "parallel": lambda m, cfg: m.run_diurn(_with(cfg, parallel_boxes=True)),
    "evolve_ozone": lambda m, cfg: m.run_diurn(_with(cfg, evolve_ozone=True)),
    "cpp_compatibility": lambda m, cfg: m.run_diurn(_with(cfg, cpp_compatibility=True)),
    "no2_constrained": lambda m, cfg: m.run_diurn_no2_constrained(
        quarvo.No2ConstrainedDiurnConfig(diurn=cfg, observed_no2_cm3=[2e9], target_hhmm=1200)),
}


def _with(cfg, **changes):
    for name, value in changes.items():
        setattr(cfg, name, value)
    return cfg


@pytest.mark.parametrize("kind", RUN_KINDS)
@pytest.mark.parametrize("field, family, settings", [
    ("noy", "NOy", {}), ("clx", "Cly", {}), ("brx", "Bry", {}), ("brx", "Bry", {"bromine": False}),
    ("iodx", "Iy", {"iodine": True}), ("iodx", None, {}),
])
def test_a_zero_family_total_is_refused_naming_the_field(model, kind, field, family, settings):
    cfg = quarvo.DiurnConfig(initial_mixing_ratios=[quarvo.LongLivedMixingRatios(**{field: 0.0})], **settings)
    if family is None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            RUN_KINDS[kind](model, cfg)
        return
    with pytest.raises(ValueError, match=rf"^DIURN initial_mixing_ratios\[0\]\.{field} is 0: the {family} family "
                                         r"total must be above 0, since the chemistry solver keeps every member of "
                                         r"the family above zero"):
        RUN_KINDS[kind](model, cfg)


# A family total above 0 but too small for the family's members to be held to
# it is refused before any box runs, in every kind of run, naming its input
# and the family that is short: a tiny Cly or Bry total is not blamed on NOy.
# Day by day (cpp_compatibility), such totals used to give members far above
# their total, or failed solver steps, as a success.
TOO_SMALL = "the {family} family total must be large enough for the members of box 1 to be held to it: "


@pytest.mark.parametrize("kind", RUN_KINDS)
@pytest.mark.parametrize("field, value, family, reason, settings", [
    ("noy", 1e-300, "NOy", "the family NOy is not held: its members sum to ", {}),
    ("noy", 5e-324, "NOy", "the family NOy is not held: its members sum to ", {}),
    ("clx", 1e-300, "Cly", "the Cly total (clx 1.000e-300 times air ", {}),
    ("brx", 1e-300, "Bry", "the Bry total (brx 1.000e-300 times air ", {}),
    # Without bromine the Bry members keep their partition: a Bry too small is
    # named as its own family, not through the BrONO2 a vanishing factor leaves.
    ("brx", 1e-300, "Bry", "the family Bry is not held: its members sum to ", {"bromine": False}),
])
def test_a_family_total_too_small_to_hold_its_members_is_refused_naming_the_field(model, kind, field, value, family,
                                                                                 reason, settings):
    cfg = quarvo.DiurnConfig(initial_mixing_ratios=[quarvo.LongLivedMixingRatios(**{field: value})], **settings)
    written = "1.000e-300" if value == 1e-300 else "4.941e-324"
    with pytest.raises(ValueError) as info:
        RUN_KINDS[kind](model, cfg)
    assert str(info.value).startswith(f"DIURN initial_mixing_ratios[0].{field} is {written}: "
                                      + TOO_SMALL.format(family=family) + reason)


@pytest.mark.parametrize("cpp", [True, False])
def test_an_observed_no2_that_scales_noy_too_far_down_is_refused_naming_it(model, cpp):
    cfg = quarvo.No2ConstrainedDiurnConfig(diurn=quarvo.DiurnConfig(cpp_compatibility=cpp), observed_no2_cm3=[1e-300],
                                           target_hhmm=1200)
    # The refusal is the whole message: not wrapped as a failure of a run at the largest scale.
    with pytest.raises(ValueError, match=r"^observed_no2_cm3\[0\] of box 1 \(1\.000e-300 cm\^-3\) would scale the "
                                         r"box's NOy to a mixing ratio of [0-9.]+e-3[0-9]+: "
                                         + TOO_SMALL.format(family="NOy") + r"the family NOy is not held: its members "
                                         r"sum to [0-9.]+e[0-9]+ cm\^-3, its total \(noy [0-9.]+e-3[0-9]+ times air "
                                         r"[0-9.]+e[0-9]+ cm\^-3\) is [0-9.]+e-[0-9]+ cm\^-3$"):
        model.run_diurn_no2_constrained(cfg)


# fort02.x with one family block of zeros: the run is refused naming the deck,
# the block and the family whose total is 0 (it used to succeed day by day,
# and without cpp_compatibility to fail blaming NOy, or HCl left at 0).
@pytest.mark.parametrize("cpp", [True, False])
@pytest.mark.parametrize("block, field, number, family, reason", [
    ("NO-y", "noy", 43, "NOy", "the family NOy is not held: its members sum to "),
    ("CL-y", "clx", 46, "Cly", "the Cly total (clx 0.000e0 times air "),
    ("BR-y", "brx", 56, "Bry", "the Bry total (brx 0.000e0 times air "),
])
def test_a_family_block_of_zeros_in_the_initial_conditions_is_refused_naming_the_deck(tmp_path, cpp, block, field,
                                                                                       number, family, reason):
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    lines = (DECKS / "fort02.x").read_text().splitlines(keepends=True)
    at = lines.index(f"{block:<10}\n")
    for k in range(at + 1, at + 6):
        lines[k] = " 0.000000E+00" * (len(lines[k].rstrip("\n")) // 13) + "\n"
    (tmp_path / "fort02.x").write_text("".join(lines))
    with pytest.raises(ValueError) as info:
        quarvo.QuarvoModel.from_data_dir(tmp_path).run_diurn(quarvo.DiurnConfig(cpp_compatibility=cpp))
    assert str(info.value).startswith(f"fort02.x gives box 1 a {field} of 0 (block {number}): "
                                      + TOO_SMALL.format(family=family) + reason)


# Without bromine chemistry the Bry members keep their partition, which at
# levels 10 to 30 puts more BrONO2 than a NOy of a few ppt: such a NOy was
# refused, blamed on NOy's members. The BrONO2 now moves to the other Bry
# members, as with bromine on, and the run holds the NOy it was given.
@pytest.mark.parametrize("level", [10, 20, 30])
@pytest.mark.parametrize("noy", [1e-12, 3e-12])
def test_a_noy_of_a_few_ppt_runs_without_bromine(model, level, noy):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level)], bromine=False,
                             initial_mixing_ratios=[quarvo.LongLivedMixingRatios(noy=noy)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        box = model.run_diurn(cfg).boxes[0]
    i = box.implicit
    members = i.no + i.no2 + i.no3 + 2 * i.n2o5 + i.hno3 + i.hno2 + i.hno4 + i.clono2 + i.brono2
    assert members == pytest.approx(noy * box.air_density_cm3, rel=1e-6)
    assert 0 < i.brono2 < 0.5 * members


# An ozone that no air holds (0, or below 1e-11) used to fail a box with the
# bare solver message or to run as air without ozone: without evolve_ozone it
# is refused before any box runs, naming the field and why; one rounding unit
# below the floor prints with the digits that tell it from the floor.
@pytest.mark.parametrize("kind", [k for k in RUN_KINDS if k != "evolve_ozone"])
@pytest.mark.parametrize("value, text", [(0.0, "0"), (1e-30, r"1\.000e-30"), (9.99e-12, r"9\.990e-12"),
                                         (float(np.nextafter(1e-11, 0.0)), r"9\.999999999999998e-12")])
def test_an_ozone_no_air_holds_is_refused_naming_the_field(model, kind, value, text):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)],
                             initial_mixing_ratios=[quarvo.LongLivedMixingRatios(o3=value)])
    with pytest.raises(ValueError, match=rf"^DIURN initial_mixing_ratios\[0\]\.o3 is {text}: without evolve_ozone a "
                                         r"box's ozone stays as given through the day, and it must be at least 1e-11 "
                                         r"\(10 ppt\): no air holds less \(the ozone hole keeps some 1e-8\), and with "
                                         r"less the chemistry solver fails at some levels$"):
        RUN_KINDS[kind](model, cfg)


def test_an_ozone_of_the_least_air_holds_runs(model):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)],
                             initial_mixing_ratios=[quarvo.LongLivedMixingRatios(o3=1e-11)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert model.run_diurn(cfg).boxes[0].implicit.o3 > 0


# A Cly too small for the aerosol reactions that take HCl whatever its amount
# fails the box's chemistry steps in every run kind; the message names Cly and
# heterogeneous chemistry as the cause.
@pytest.mark.parametrize("kind", RUN_KINDS)
def test_a_box_failing_on_a_tiny_cly_names_cly_and_heterogeneous_chemistry(model, kind):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)],
                             initial_mixing_ratios=[quarvo.LongLivedMixingRatios(clx=1e-30)])
    with pytest.raises(ValueError, match=r"invalid daily orbit \(box 1\): \d+ time steps? failed to converge in the "
                                         r"chemistry solver, the last on cl2o?2?: with heterogeneous_chemistry the "
                                         r"aerosol drains the box's HCl: its reaction N2O5 \+ HCl, at a rate set by "
                                         r"N2O5 alone, takes \S+ cm\^-3 s\^-1 of it, out of the \S+ cm\^-3 s\^-1 it "
                                         r"loses in all, against \S+ cm\^-3 s\^-1 that the step has \(what the box's "
                                         r"Cly \(clx 1\.000e-30\) forms, and what the step starts with over its "
                                         r"length\); without heterogeneous chemistry the step converges$"):
        RUN_KINDS[kind](model, cfg)


# Without aerosol no aerosol reaction runs: a small Cly, or nearly dry air
# colder than the acid's viscosity fit allows (60°N, day 172, level 40, 20 K
# below the climatology, 0.58 ppm of water), runs bit for bit as without
# heterogeneous chemistry.
@pytest.mark.parametrize("lat, day, level, offset, mixing_ratios", [
    (0.0, 120, 20, 0.0, {"clx": 5e-12}),
    (60.0, 172, 40, -20.0, {"h2o": 5.8e-7}),
], ids=["small cly", "cold dry acid"])
def test_a_box_without_aerosol_runs_as_without_heterogeneous_chemistry(model, lat, day, level, offset, mixing_ratios):
    def run(heterogeneous):
        cfg = quarvo.DiurnConfig(latitude_deg=lat, julian_day=day, heterogeneous_chemistry=heterogeneous,
                                 boxes=[quarvo.DiurnBoxSpec(level, 0.0, 0.0, offset)],
                                 initial_mixing_ratios=[quarvo.LongLivedMixingRatios(**mixing_ratios)])
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return model.run_diurn(cfg)
    with_het, without = run(True), run(False)
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert np.array_equal(with_het.species_grid(name), without.species_grid(name)), name


def test_a_tiny_cly_runs_without_heterogeneous_chemistry(model):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)], heterogeneous_chemistry=False,
                             initial_mixing_ratios=[quarvo.LongLivedMixingRatios(clx=1e-30)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        i = model.run_diurn(cfg).boxes[0].implicit
    assert 0 < i.hcl < 1e-12


# A box that fails because the aerosol drains its HCl names the aerosol
# reaction that takes the most, with the reactant that alone sets its rate;
# the same box runs without a warning without aerosol, and (DIURN) without
# heterogeneous chemistry. One case per reaction the runs show at work.
def _diurn_aerosol_case(latitude, day, box, clx):
    def run(model, aerosol, heterogeneous):
        spec = quarvo.DiurnBoxSpec(box.altitude_level, box.aerosol_surface_area_um2_cm3 if aerosol else 0.0, 0.0,
                                   box.temp_offset_k)
        cfg = quarvo.DiurnConfig(latitude_deg=latitude, julian_day=day, boxes=[spec],
                                 heterogeneous_chemistry=heterogeneous,
                                 initial_mixing_ratios=[quarvo.LongLivedMixingRatios(clx=clx)])
        return model.run_diurn(cfg).diagnostics
    return run


def _ctm_aerosol_case(model, aerosol, heterogeneous):
    cfg = quarvo.CtmConfig(latitude_deg=0.0, julian_day=15, integration_days=2,
                           boxes=[quarvo.CtmBoxSpec(12, 1000.0 if aerosol else 0.0, 0.0, -15.0)])
    return model.run_ctm(cfg).diagnostics


@pytest.mark.parametrize("reaction, partner, run, switchable", [
    ("N2O5 + HCl", "N2O5", _diurn_aerosol_case(60.0, 15, quarvo.DiurnBoxSpec(9), 1e-11), True),
    ("ClONO2 + HCl", "ClONO2", _diurn_aerosol_case(70.0, 180, quarvo.DiurnBoxSpec(9, 100.0, 0.0, -15.0), 3e-9), True),
    ("HOCl + HCl", "HOCl", _ctm_aerosol_case, False),  # a CTM run has no switch for heterogeneous chemistry
    # Steps that fail with HCl gone, where what forms HCl at the failed iterate outweighs the drain.
    ("N2O5 + HCl", "N2O5", _diurn_aerosol_case(-70.0, 200, quarvo.DiurnBoxSpec(8, 300.0), 1e-11), True),
    ("N2O5 + HCl", "N2O5", _diurn_aerosol_case(0.0, 200, quarvo.DiurnBoxSpec(9, 90.0, 0.0, -20.0), 5e-11), True),
    ("N2O5 + HCl", "N2O5", _diurn_aerosol_case(0.0, 200, quarvo.DiurnBoxSpec(9, 300.0, 0.0, -20.0), 5e-11), True),
    ("N2O5 + HCl", "N2O5", _diurn_aerosol_case(0.0, 200, quarvo.DiurnBoxSpec(9, 900.0, 0.0, -20.0), 5e-11), True),
])
def test_a_box_the_aerosol_drains_of_hcl_names_the_reaction_and_runs_without_it(model, reaction, partner, run,
                                                                                 switchable):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            texts = run(model, True, True).rafday_warnings
        except ValueError as e:
            texts = [str(e)]
    assert len(texts) == 1
    assert f": with heterogeneous_chemistry the aerosol drains the box's HCl: its reaction {reaction}, at a rate set " \
           f"by {partner} alone, takes " in texts[0], texts[0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert run(model, False, True).rafday_warnings == []
        if switchable:
            assert run(model, True, False).rafday_warnings == []


@pytest.fixture(scope="module")
def model_at_rounding_tolerance(tmp_path_factory):
    """The control deck's Newton correction tolerance (RALERR value 5) at 2.3e-16, just above the relative
    rounding of a density that it may not go below."""
    folder = tmp_path_factory.mktemp("decks")
    for deck in DECKS.iterdir():
        (folder / deck.name).write_bytes(deck.read_bytes())
    control = (DECKS / "fort01.x").read_text()
    assert "  1.0E-06  1.0E-03" in control
    (folder / "fort01.x").write_text(control.replace("  1.0E-06  1.0E-03", "  2.3E-16  1.0E-03", 1))
    return quarvo.QuarvoModel.from_data_dir(folder)


TOLERANCE_CAUSE = (r"its Newton iteration ran out of steps with its relative corrections at \S+, the rounding of the "
                   r"arithmetic, above the control deck's Newton correction tolerance \(fort01\.x, RALERR---- value 5\) "
                   r"of 2\.3e-16: rounding leaves corrections of up to some 1e-13, and a tolerance below them fails such "
                   r"steps \(the built-in value is 1\.0E-06\)")


# Such a tolerance fails steps whose Newton corrections stop at rounding, with
# heterogeneous chemistry as without: the failure names the tolerance, not
# the aerosol (level 15 at 0 degrees, day 120).
@pytest.mark.parametrize("heterogeneous", [True, False])
def test_a_box_failing_on_a_tolerance_at_rounding_names_the_tolerance(model_at_rounding_tolerance, heterogeneous):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15)], heterogeneous_chemistry=heterogeneous)
    with pytest.raises(ValueError, match=r"^RAFDAY: invalid daily orbit \(box 1\): \d+ time steps? failed to converge "
                                         r"in the chemistry solver, the last on brcl: " + TOLERANCE_CAUSE + "$"):
        model_at_rounding_tolerance.run_diurn(cfg)


# Among several boxes, each that fails is NaN and named in the warning, and
# each warning of failed steps names the tolerance (levels 9 to 17: 4 NaN).
def test_boxes_failing_on_a_tolerance_at_rounding_are_nan_and_name_the_tolerance(model_at_rounding_tolerance):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in range(9, 18)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = model_at_rounding_tolerance.run_diurn(cfg)
    texts = out.diagnostics.rafday_warnings
    nan = [b + 1 for b in range(9) if np.isnan(out.species_profile("no2")[b])]
    assert nan == [1, 3, 7, 9]
    assert [int(re.search(r"box (\d+) at", t).group(1)) for t in texts if t.startswith("DIURN failed")] == nan
    assert all(re.search("failed to converge in the chemistry solver, the last on \\w+: " + TOLERANCE_CAUSE, t)
               for t in texts), texts


# The initial-conditions deck sets a box's ozone where no configuration does:
# an ozone no air holds is refused there too, naming the deck and its block.
def test_an_ozone_no_air_holds_in_the_initial_conditions_is_refused_naming_the_deck(tmp_path):
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    lines = (DECKS / "fort02.x").read_text().splitlines(keepends=True)
    at = lines.index("O3        \n") + 2  # the boxes of levels 24 to 19, the top box first
    lines[at] = lines[at][:52] + " 0.000000E+00" + lines[at][65:]
    (tmp_path / "fort02.x").write_text("".join(lines))
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    with pytest.raises(ValueError, match=r"^fort02\.x gives box 1 an ozone of 0 cm\^-3 \(block 11\), a mixing ratio of "
                                         r"0 \(.*box 11 without o3\)\): without evolve_ozone a box's ozone stays as "
                                         r"given through the day"):
        model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(19)]))


# The floor of a family total is 1e-20 cm^-3 itself: a total of exactly that
# runs, one a rounding unit below is refused.
@pytest.mark.parametrize("family, label", [("noy", "NOy"), ("brx", "Bry")])
def test_a_family_total_of_exactly_the_floor_runs(model, family, label):
    air = model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)])).boxes[0].air_density_cm3
    ratio = 1e-20 / air
    while ratio * air != 1e-20:
        ratio = np.nextafter(ratio, 1.0 if ratio * air < 1e-20 else 0.0)

    def run(value):
        return model.run_diurn(quarvo.DiurnConfig(
            boxes=[quarvo.DiurnBoxSpec(20)], initial_mixing_ratios=[quarvo.LongLivedMixingRatios(**{family: value})]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        run(float(ratio))
    with pytest.raises(ValueError, match="^" + re.escape(f"DIURN initial_mixing_ratios[0].{family} is ")
                       + ".*" + re.escape(f"the {label} total (") + r".* is below 1e-20 cm\^-3"):
        run(float(np.nextafter(ratio, 0.0)))


# A Bry of 1e-40 in fort02.x was refused by the first orbit without naming the
# deck, and ran day by day or with evolving ozone: every run kind now refuses
# it before any box runs, naming the deck and its block.
@pytest.mark.parametrize("kind", RUN_KINDS)
def test_a_vanishing_total_in_the_initial_conditions_is_refused_naming_the_deck_in_every_run_kind(tmp_path, kind):
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    lines = (DECKS / "fort02.x").read_text().splitlines(keepends=True)
    at = lines.index("BR-y      \n")
    for k in range(at + 1, at + 6):
        lines[k] = " 1.000000E-40" * (len(lines[k].rstrip("\n")) // 13) + "\n"
    (tmp_path / "fort02.x").write_text("".join(lines))
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(25)])
    with pytest.raises(ValueError, match=r"^fort02\.x gives box 1 a brx of 1\.000e-40 \(block 56\): "
                                         + TOO_SMALL.format(family="Bry") + r"the Bry total \(brx 1\.000e-40 times air "
                                         r"[0-9.]+e16 cm\^-3, [0-9.]+e-24 cm\^-3\) is below 1e-20 cm\^-3: in the course "
                                         r"of a day its members would fall below 1e-30 cm\^-3, which the family "
                                         r"rescaling takes as absent$"):
        RUN_KINDS[kind](quarvo.QuarvoModel.from_data_dir(tmp_path), cfg)
