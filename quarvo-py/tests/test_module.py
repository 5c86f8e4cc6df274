import subprocess
import sys
import warnings

import numpy as np
import pytest

import quarvo
from quarvo import _quarvo

TUPLES = ["IMPLICIT_SPECIES_NAMES", "LONG_LIVED_NAMES", "JVALUE_NAMES"]
CLASSES = [
    "QuarvoModel", "DiurnConfig", "CtmConfig", "DiurnBoxSpec", "CtmBoxSpec",
    "CustomAtmosphereProfile", "No2ConstrainedDiurnConfig", "No2ConstrainedDiurnOutput",
    "DiurnOutput", "CtmOutput", "BoxSnapshot", "DiurnBoxTimeSeries", "DiurnTimeStep",
    "ImplicitSpecies", "LongLivedMixingRatios", "JValues", "Diagnostics",
]
NOT_CONSTRUCTIBLE = [
    "No2ConstrainedDiurnOutput", "DiurnOutput", "CtmOutput", "BoxSnapshot",
    "DiurnBoxTimeSeries", "DiurnTimeStep", "ImplicitSpecies", "JValues", "Diagnostics",
]


def test_all_lists_tuples_then_classes_in_registration_order():
    registered = [name for name in TUPLES + CLASSES if hasattr(_quarvo, name)]
    assert _quarvo.__all__ == registered
    assert _quarvo.__all__[:3] == TUPLES


def test_all_is_complete():
    assert _quarvo.__all__ == TUPLES + CLASSES


def test_package_reexports_the_module():
    # and adds the functions of the layer above it
    assert quarvo.__all__ == _quarvo.__all__ + ["to_dataset", "run_sweep"]
    for name in _quarvo.__all__:
        assert getattr(quarvo, name) is getattr(_quarvo, name)


def test_module_has_empty_docstring_and_no_public_functions():
    assert _quarvo.__doc__ == ""
    public = [n for n in dir(_quarvo) if not n.startswith("_") and not isinstance(getattr(_quarvo, n), (type, tuple))]
    assert public == []


@pytest.mark.parametrize(
    "name, length, first, last",
    [("IMPLICIT_SPECIES_NAMES", 40, "no", "i2o4"), ("LONG_LIVED_NAMES", 19, "o3", "iodx"),
     ("JVALUE_NAMES", 52, "no", "i2o4")],
)
def test_name_tuples(name, length, first, last):
    names = getattr(quarvo, name)
    assert type(names) is tuple and len(names) == length
    assert (names[0], names[-1]) == (first, last)
    assert all(type(n) is str and n == n.lower() for n in names)
    assert len(set(names)) == length


def test_import_under_dev_mode_is_silent():
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-W", "error", "-c", "import quarvo"],
        capture_output=True, text=True,
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


# --- name resolution -------------------------------------------------------

@pytest.mark.parametrize(
    "method, given, resolved",
    [("species_grid", "o3", "o3"), ("species_grid", " O3 ", "o3"), ("species_profile", " \to3\t ", "o3"),
     ("jvalue_profile", "No2", "no2"), ("jvalue_grid", "O3_O1D", "o3_o1d"),
     ("long_lived_profile", "\u3000NOY\u00a0\n", "noy"), ("long_lived_profile", "\u2003iodx\u2028", "iodx")],
)
def test_names_resolve_trimmed_and_lowered(diurn, method, given, resolved):
    call = getattr(diurn, method)
    assert np.array_equal(call(given), call(resolved))


KINDS = {
    "species_grid": ("implicit species", "IMPLICIT_SPECIES_NAMES"),
    "species_profile": ("implicit species", "IMPLICIT_SPECIES_NAMES"),
    "jvalue_profile": ("J-value", "JVALUE_NAMES"),
    "jvalue_grid": ("J-value", "JVALUE_NAMES"),
    "long_lived_profile": ("long-lived species", "LONG_LIVED_NAMES"),
}


@pytest.mark.parametrize(
    "method, given",
    [("species_grid", "O3x"), ("species_grid", "O3x "), ("species_grid", "Ozone"), ("jvalue_profile", "NO22"),
     ("species_profile", "   "), ("species_profile", ""), ("species_grid", "\u00d63"),
     ("long_lived_profile", "o3\u0301"), ("long_lived_profile", "o\u200b3"), ("jvalue_grid", "o3\ud800"),
     ("long_lived_profile", "no2"), ("species_profile", "noy"), ("species_grid", "o3_o1d")],
)
def test_unknown_names_quote_the_argument_as_given(diurn, method, given):
    word, tuple_name = KINDS[method]
    expected = f"Unknown {word}: '{given}'. Valid names: " + ", ".join(getattr(quarvo, tuple_name))
    with pytest.raises(ValueError) as info:
        getattr(diurn, method)(given)
    assert str(info.value) == expected


def test_o3_names_a_different_quantity_per_method(diurn):
    o3 = [diurn.species_profile("o3")[0], diurn.long_lived_profile("o3")[0], diurn.jvalue_profile("o3")[0]]
    assert o3 == [1000.0 + quarvo.IMPLICIT_SPECIES_NAMES.index("o3"), 1000.5, 1000.25 + quarvo.JVALUE_NAMES.index("o3")]


@pytest.mark.parametrize("args, kwargs", [((3,), {}), ((None,), {}), ((b"o3",), {}), ((), {}), (("o3", "no"), {}),
                                          ((), {"name": "o3"}), (("o3",), {"jvalue_name": "o3"})])
def test_name_argument_errors(ctm, args, kwargs):
    with pytest.raises(TypeError):
        ctm.jvalue_profile(*args, **kwargs)


def test_name_by_keyword_and_str_subclass(ctm):
    class Name(str):
        pass

    expected = ctm.jvalue_profile("no2")
    assert np.array_equal(ctm.jvalue_profile(jvalue_name="no2"), expected)
    assert np.array_equal(ctm.jvalue_profile(Name(" NO2 ")), expected)
    with pytest.raises(TypeError, match="jvalue_name"):
        ctm.jvalue_profile(3)


# --- internal failures -----------------------------------------------------

def test_panic_exception_is_a_base_exception_outside_all():
    assert issubclass(quarvo.PanicException, BaseException)
    assert not issubclass(quarvo.PanicException, Exception)
    assert quarvo.PanicException is _quarvo.PanicException
    assert "PanicException" not in _quarvo.__all__


@pytest.mark.parametrize(
    "kind, message, expected",
    [("internal", "den_get: species index 40 out of range", quarvo.PanicException),
     ("exception", "vector::_M_range_check", quarvo.PanicException),
     ("error", "cannot open /no/such/fort01.x", ValueError)],
)
def test_guard_maps_failures(kind, message, expected):
    caught_as_exception = False
    with pytest.raises(expected) as info:
        try:
            _quarvo._force_failure(kind, message)
        except Exception:
            caught_as_exception = True
            raise
    # The outermost message alone: no cause text is appended.
    assert str(info.value) == message
    assert caught_as_exception == issubclass(expected, Exception)
    # The interpreter goes on: the next call works normally.
    assert quarvo.LongLivedMixingRatios(o3=1).o3 == 1.0


# --- convergence warnings --------------------------------------------------

def test_no_warning_for_an_empty_list():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _quarvo._warn_rafday([])


def test_one_runtime_warning_with_texts_joined_by_line_feeds():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _quarvo._warn_rafday(["box 1: no convergence", "box 2: no convergence"])
    assert len(caught) == 1
    assert caught[0].category is RuntimeWarning
    assert str(caught[0].message) == "box 1: no convergence\nbox 2: no convergence"


def test_warning_names_the_calling_line_also_at_top_level():
    script = "import quarvo._quarvo as q\nq._warn_rafday(['not converged'])\n"
    done = subprocess.run([sys.executable, "-W", "always", "-c", script], capture_output=True, text=True,
                          check=True)
    assert done.stderr.startswith("<string>:2: RuntimeWarning: not converged\n"), done.stderr


def test_warning_becomes_an_error_under_error_filters():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^only one$"):
            _quarvo._warn_rafday(["only one"])


# --- classes ---------------------------------------------------------------

@pytest.mark.parametrize("name", [n for n in NOT_CONSTRUCTIBLE if hasattr(_quarvo, n)])
def test_classes_without_constructor_refuse_calls(name):
    cls = getattr(quarvo, name)
    for args, kwargs in [((), {}), ((1,), {}), ((), {"x": 1})]:
        with pytest.raises(TypeError, match=f"^cannot create 'quarvo.{name}' instances$"):
            cls(*args, **kwargs)


def test_classes_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (quarvo.LongLivedMixingRatios,), {})
