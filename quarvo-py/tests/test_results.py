import gc

import pytest

import quarvo
from conftest import N_BOXES, N_STEPS
from quarvo import _quarvo

SP, LL, JV = quarvo.IMPLICIT_SPECIES_NAMES, quarvo.LONG_LIVED_NAMES, quarvo.JVALUE_NAMES

# (class, how to reach one from a DiurnOutput, attributes in order)
RESULT_CLASSES = [
    ("BoxSnapshot", lambda o: o.boxes[1],
     ["box_index", "altitude_km", "pressure_mb", "temperature_k", "air_density_cm3", "implicit", "long_lived",
      "jvalues"]),
    ("DiurnTimeStep", lambda o: o.time_series[1].steps[2], ["elapsed_seconds", "time_hhmm", "implicit"]),
    ("DiurnBoxTimeSeries", lambda o: o.time_series[1], ["box_index", "altitude_km", "pressure_mb", "steps"]),
    ("Diagnostics", lambda o: o.diagnostics,
     ["raxloop", "radcount", "newraf_nonconvergence_count", "rafday_nonconvergence_count", "rafday_warnings",
      "rafday_max_final_relative_correction", "rafday_max_correction_iterations"]),
    ("ImplicitSpecies", lambda o: o.boxes[0].implicit, list(SP)),
    ("JValues", lambda o: o.boxes[0].jvalues, list(JV)),
]


@pytest.mark.parametrize("cls_name, reach, attributes", RESULT_CLASSES)
def test_attributes_in_order_and_read_only(diurn, cls_name, reach, attributes):
    cls = getattr(quarvo, cls_name)
    assert [n for n in vars(cls) if not n.startswith("_") and n != "to_dict"] == attributes
    obj = reach(diurn)
    assert type(obj) is cls
    for name in attributes:
        with pytest.raises(AttributeError):
            setattr(obj, name, getattr(obj, name))
        with pytest.raises(AttributeError):
            delattr(obj, name)
    with pytest.raises(AttributeError):
        obj.extra = 1


def test_box_snapshot_values(diurn):
    for b, box in enumerate(diurn.boxes):
        assert (box.box_index, box.altitude_km, box.pressure_mb, box.temperature_k, box.air_density_cm3) == (
            b, 20.0 + 2 * b, 100.0 / (b + 1), 200.25 + b, 1e17 * (b + 1))
        assert type(box.box_index) is int
        assert box.implicit.to_dict() == {n: (b + 1) * 1000.0 + k for k, n in enumerate(SP)}
        assert box.long_lived.to_dict() == {n: (b + 1) * 1000.0 + k + 0.5 for k, n in enumerate(LL)}
        assert box.jvalues.to_dict() == {n: (b + 1) * 1000.0 + k + 0.25 for k, n in enumerate(JV)}
        assert [getattr(box.jvalues, n) for n in JV] == [(b + 1) * 1000.0 + k + 0.25 for k in range(len(JV))]


def test_time_series_values(diurn):
    series = diurn.time_series[2]
    assert len(series) == len(series.steps) == N_STEPS
    for t, step in enumerate(series.steps):
        assert step.elapsed_seconds == 1800.0 * t and type(step.time_hhmm) is int
        assert step.implicit.o3 == 3000.0 + SP.index("o3") + t / 100


@pytest.mark.parametrize("reach, name", [(lambda o: o.boxes[0], "implicit"), (lambda o: o.boxes[0], "long_lived"),
                                         (lambda o: o.boxes[0], "jvalues"),
                                         (lambda o: o.time_series[0].steps[1], "implicit")])
def test_each_read_is_a_new_copy(diurn, reach, name):
    obj = reach(diurn)
    first, second = getattr(obj, name), getattr(obj, name)
    assert first is not second and first.to_dict() == second.to_dict()


def test_long_lived_read_is_an_independent_writable_copy(diurn):
    box = diurn.boxes[0]
    ll = box.long_lived
    ll.o3 = -1.0
    assert ll.o3 == -1.0
    assert box.long_lived.o3 == 1000.5 and diurn.boxes[0].long_lived.o3 == 1000.5


@pytest.mark.parametrize("reach", [lambda o: o.time_series[0].steps, lambda o: o.diagnostics.rafday_warnings])
def test_lists_are_new_per_read(diurn, reach):
    first = reach(diurn)
    first.append(None)
    assert None not in reach(diurn) and reach(diurn) is not reach(diurn)


def test_diagnostics(diurn):
    d = diurn.diagnostics
    assert (d.raxloop, d.radcount, d.newraf_nonconvergence_count, d.rafday_nonconvergence_count,
            d.rafday_max_final_relative_correction, d.rafday_max_correction_iterations) == (1234.0, 56.5, 3, 2, 0.125, 7)
    assert type(d.raxloop) is float and type(d.newraf_nonconvergence_count) is int
    assert d.rafday_warnings == ["box 1: no convergence", "box 2: no convergence"]
    assert repr(d) == str(d) == (
        "Diagnostics(raxloop=1234, radcount=56.5, newraf_nonconvergence_count=3, rafday_nonconvergence_count=2, "
        "rafday_max_final_relative_correction=0.125, rafday_max_correction_iterations=7)")


def test_reprs():
    out = _quarvo._synthetic_output("diurn", 6, 26)
    box = out.boxes[5]
    assert repr(box) == "BoxSnapshot(box=5, alt=30.0km, p=16.7mb, T=205.2K)"
    steps = out.time_series[5].steps
    assert repr(steps[0]) == "DiurnTimeStep(elapsed_seconds=0, time_hhmm=1200)"
    assert repr(steps[24]) == "DiurnTimeStep(elapsed_seconds=43200, time_hhmm=0000)"
    assert repr(steps[25]) == "DiurnTimeStep(elapsed_seconds=45000, time_hhmm=0030)"
    assert repr(out.time_series[5]) == "DiurnBoxTimeSeries(box=5, alt=30.0km, 26 steps)"
    assert repr(box.implicit) == "ImplicitSpecies(o3=6.010e3, oh=6.006e3, no=6.000e3, no2=6.001e3)"
    assert repr(box.jvalues) == "JValues(no2=6.008e3, o3=6.002e3, no=6.000e3)"


def test_series_without_steps():
    series = _quarvo._synthetic_output("diurn", 1, 0).time_series[0]
    assert len(series) == 0 and series.steps == []
    assert repr(series) == "DiurnBoxTimeSeries(box=0, alt=20.0km, 0 steps)"


def test_results_outlive_their_output():
    out = _quarvo._synthetic_output("diurn", 2, 3)
    box, series, diagnostics = out.boxes[1], out.time_series[1], out.diagnostics
    del out
    gc.collect()
    assert box.implicit.no == 2000.0 and series.steps[2].implicit.no == 2000.02
    assert diagnostics.rafday_max_correction_iterations == 7


def test_time_step_attribute_docstrings():
    assert quarvo.DiurnTimeStep.elapsed_seconds.__doc__ == "Monotonic seconds since the noon start of the 24-hour orbit."
    assert quarvo.DiurnTimeStep.time_hhmm.__doc__ == "Local clock label. Both orbit endpoints are noon (1200)."
    assert quarvo.DiurnTimeStep.__doc__ == "One output time of a DIURN box."
