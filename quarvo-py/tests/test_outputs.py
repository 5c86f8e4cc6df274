import gc
import inspect
import os
import resource
import sys

import numpy as np
import pytest

import quarvo
from conftest import N_BOXES, N_STEPS
from quarvo import _quarvo

B = np.arange(N_BOXES)
T = np.arange(N_STEPS)
SP, LL, JV = quarvo.IMPLICIT_SPECIES_NAMES, quarvo.LONG_LIVED_NAMES, quarvo.JVALUE_NAMES


def base(k):
    return (B + 1) * 1000.0 + k


def hhmm(t):
    minutes = (720 + 30 * t) % 1440
    return minutes // 60 * 100 + minutes % 60


# (kind, read, dtype, expected values)
ARRAYS = [
    ("diurn", lambda o: o.altitude_km, np.float64, 20.0 + 2.0 * B),
    ("diurn", lambda o: o.pressure_mb, np.float64, 100.0 / (B + 1)),
    ("diurn", lambda o: o.temperature_k, np.float64, 200.25 + B),
    ("diurn", lambda o: o.air_density_cm3, np.float64, 1e17 * (B + 1)),
    ("diurn", lambda o: o.elapsed_seconds, np.float64, 1800.0 * T),
    ("diurn", lambda o: o.time_hhmm, np.int32, hhmm(T)),
    ("diurn", lambda o: o.species_profile("oh"), np.float64, base(SP.index("oh"))),
    ("diurn", lambda o: o.long_lived_profile("noy"), np.float64, base(LL.index("noy")) + 0.5),
    ("diurn", lambda o: o.jvalue_profile("o3_o1d"), np.float64, base(JV.index("o3_o1d")) + 0.25),
    ("diurn", lambda o: o.species_grid("o3"), np.float64, base(SP.index("o3"))[:, None] + T / 100),
    ("diurn", lambda o: o.jvalue_grid("no2"), np.float64, np.repeat(base(JV.index("no2"))[:, None] + 0.25, N_STEPS, 1)),
    ("ctm", lambda o: o.altitude_km, np.float64, 20.0 + 2.0 * B),
    ("ctm", lambda o: o.air_density_cm3, np.float64, 1e17 * (B + 1)),
    ("ctm", lambda o: o.species_profile("i2o4"), np.float64, base(SP.index("i2o4"))),
    ("ctm", lambda o: o.long_lived_profile("iodx"), np.float64, base(LL.index("iodx")) + 0.5),
    ("ctm", lambda o: o.jvalue_profile("i2o4"), np.float64, base(JV.index("i2o4")) + 0.25),
]


def output(kind):
    return _quarvo._synthetic_output(kind, N_BOXES, N_STEPS)


@pytest.mark.parametrize("kind, read, dtype, expected", ARRAYS)
def test_arrays_are_handed_over_with_an_owning_base(kind, read, dtype, expected):
    out = output(kind)
    a = read(out)
    assert type(a) is np.ndarray
    assert a.dtype == dtype and a.shape == expected.shape
    assert np.array_equal(a, expected)
    assert type(a.base).__name__ == "PySliceContainer"
    assert a.flags.writeable and a.flags.c_contiguous and not a.flags.owndata
    # Each read is new: writing into one changes neither the output nor the next read.
    b = read(out)
    assert b is not a and b.base is not a.base
    a[...] = 7
    assert np.array_equal(read(out), expected)
    # The buffer lives as long as the array, also without the output and through a view.
    view = b.reshape(-1)[1:]
    del out, b
    gc.collect()
    assert np.array_equal(view, expected.reshape(-1)[1:])


def test_buffer_container_cannot_be_made_from_python(diurn):
    with pytest.raises(TypeError):
        type(diurn.altitude_km.base)()


def test_output_without_boxes_gives_empty_arrays():
    out = _quarvo._synthetic_output("diurn", 0, 0)
    assert repr(out) == "DiurnOutput(0 boxes, 0 time series)" and len(out) == 0
    for a in [out.altitude_km, out.pressure_mb, out.temperature_k, out.air_density_cm3, out.elapsed_seconds,
              out.time_hhmm, out.species_profile("o3"), out.long_lived_profile("o3"), out.jvalue_profile("o3")]:
        assert a.shape == (0,) and a.base is not None
    assert out.time_hhmm.dtype == np.int32
    assert out.species_grid("o3").shape == out.jvalue_grid("o3").shape == (0, 0)


@pytest.mark.parametrize("name", ["no", "o3_o1d", "i2o4"])
def test_jvalue_grid_rows_repeat_the_profile(diurn, name):
    assert np.array_equal(diurn.jvalue_grid(name), np.repeat(diurn.jvalue_profile(name)[:, None], N_STEPS, 1))


@pytest.mark.parametrize("kind, shown", [("diurn", "DiurnOutput(3 boxes, 3 time series)"),
                                         ("ctm", "CtmOutput(3 boxes)")])
def test_length_and_repr(kind, shown):
    out = output(kind)
    assert len(out) == len(out.boxes) == N_BOXES
    assert repr(out) == str(out) == shown


def test_attributes_and_lists_are_new_copies(diurn):
    assert [b.box_index for b in diurn.boxes] == [s.box_index for s in diurn.time_series] == list(B)
    assert diurn.boxes is not diurn.boxes and diurn.boxes[0] is not diurn.boxes[0]
    boxes = diurn.boxes
    boxes.clear()
    assert len(diurn.boxes) == N_BOXES
    assert diurn.diagnostics is not diurn.diagnostics


def test_no2_constrained_output(no2):
    assert repr(no2) == f"No2ConstrainedDiurnOutput({N_BOXES} boxes)"
    assert no2.noy_scale == [1.0 + b / 10 for b in range(N_BOXES)]
    assert no2.modeled_no2_cm3 == [1e9 * (b + 1) for b in range(N_BOXES)]
    for name in ["output", "noy_scale", "modeled_no2_cm3"]:
        first, second = getattr(no2, name), getattr(no2, name)
        assert first is not second
    assert repr(no2.output) == repr(no2.output) == f"DiurnOutput({N_BOXES} boxes, {N_BOXES} time series)"
    assert np.array_equal(no2.output.species_grid("o3"), no2.output.species_grid("o3"))
    scales = no2.noy_scale
    scales.append(9.0)
    assert len(no2.noy_scale) == N_BOXES
    with pytest.raises(TypeError):
        len(no2)


@pytest.mark.parametrize("kind, name", [("diurn", "boxes"), ("diurn", "altitude_km"), ("diurn", "time_hhmm"),
                                        ("ctm", "diagnostics"), ("ctm", "pressure_mb"), ("no2", "output"),
                                        ("no2", "noy_scale")])
def test_attributes_are_read_only(kind, name):
    out = output(kind)
    with pytest.raises(AttributeError):
        setattr(out, name, None)
    with pytest.raises(AttributeError):
        delattr(out, name)
    with pytest.raises(AttributeError):
        out.extra = 1


METHODS = [("DiurnOutput", "species_profile", "species_name"), ("DiurnOutput", "long_lived_profile", "species_name"),
           ("DiurnOutput", "jvalue_profile", "jvalue_name"), ("DiurnOutput", "species_grid", "species_name"),
           ("DiurnOutput", "jvalue_grid", "jvalue_name"), ("CtmOutput", "species_profile", "species_name"),
           ("CtmOutput", "long_lived_profile", "species_name"), ("CtmOutput", "jvalue_profile", "jvalue_name")]


@pytest.mark.parametrize("cls, method, parameter", METHODS)
def test_method_signatures(cls, method, parameter):
    function = getattr(getattr(quarvo, cls), method)
    assert function.__text_signature__ == f"($self, {parameter})"
    assert list(inspect.signature(function).parameters) == ["self", parameter]
    assert function.__doc__.startswith("Return ")


def test_docstrings_of_arrays():
    assert quarvo.DiurnOutput.time_hhmm.__doc__ == (
        "Shared cyclic local-time labels in HHMM form, shape ``(n_timesteps,)``.")
    assert quarvo.CtmOutput.altitude_km.__doc__ == "Box altitudes in km, with shape ``(n_boxes,)``."


# A snapshot's densities are the noon values where a DIURN box's computation
# ended, or the values at the end of a CTM box's integration; only its J-values
# are daily means.
@pytest.mark.parametrize("cls, member, says", [
    ("DiurnOutput", "boxes", "its densities at a noon (not daily means"),
    ("DiurnOutput", "species_profile", "the boxes' snapshots (not daily means"),
    ("DiurnOutput", "long_lived_profile", "each box's own value (not a daily mean)"),
    ("CtmOutput", "boxes", "its densities at the end of its\nintegration (not daily means)"),
    ("CtmOutput", "species_profile", "at the end of each box's integration"),
    ("BoxSnapshot", "implicit", "not daily means"),
])
def test_docstrings_say_which_values_are_daily_means(cls, member, says):
    doc = getattr(getattr(quarvo, cls), member).__doc__
    assert says in doc
    assert "daily-mean snapshot" not in doc.lower() and "daily-mean implicit" not in doc.lower()


# --- no leaks ----------------------------------------------------------------

LEAK_READS = [(kind, read) for kind, read, _, _ in ARRAYS]


def test_no_reference_or_memory_leak_over_repeated_calls():
    outputs = {"diurn": _quarvo._synthetic_output("diurn", 25, 64), "ctm": _quarvo._synthetic_output("ctm", 25, 0)}
    container = type(outputs["diurn"].altitude_km.base)

    no2 = _quarvo._synthetic_output("no2", 2, 3)
    outputs["no2"] = no2
    # Object reads build many objects each: fewer rounds show a leak as well,
    # through the reference every instance holds to its class.
    object_reads = [lambda: outputs["diurn"].boxes, lambda: outputs["diurn"].time_series,
                    lambda: outputs["ctm"].diagnostics.rafday_warnings, lambda: no2.output, lambda: no2.noy_scale]
    classes = [quarvo.BoxSnapshot, quarvo.DiurnBoxTimeSeries, quarvo.DiurnTimeStep, quarvo.Diagnostics,
               quarvo.DiurnOutput]

    def churn():
        for kind, read in LEAK_READS:
            out = outputs[kind]
            for _ in range(1000):
                read(out)
        for read in object_reads:
            for _ in range(20):
                read()

    def counts():
        return (sys.getrefcount(np.ndarray), sys.getrefcount(container),
                *(sys.getrefcount(o) for o in outputs.values()), *(sys.getrefcount(c) for c in classes))

    churn()
    gc.collect()
    before, rss = counts(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    churn()
    gc.collect()
    assert counts() == before
    # AddressSanitizer holds freed memory in quarantine: the resident size grows there without a leak.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss < 4096  # KiB
