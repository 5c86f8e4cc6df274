import inspect
import math

import pytest

import quarvo
from quarvo import _quarvo

DEFAULTS = {
    "o3": 5.0e-6, "n2o": 300.0e-9, "noy": 10.0e-9, "ch4": 1.7e-6, "co": 50.0e-9, "clx": 3.0e-9,
    "cf2cl2": 500.0e-12, "cfcl3": 250.0e-12, "ccl4": 90.0e-12, "ch3cl": 550.0e-12,
    "ch3ccl3": 20.0e-12, "h2": 500.0e-9, "h2o": 5.0e-6, "nh3": 0.0, "c5h8": 0.0, "brx": 20.0e-12,
    "ch3br": 10.0e-12, "ocs": 500.0e-12, "iodx": 1.0e-12,
}
VALUE_CLASSES = [
    ("ImplicitSpecies", "IMPLICIT_SPECIES_NAMES",
     "Return all 40 species as a ``{name: value}`` dict (cm\u207b\u00b3)."),
    ("JValues", "JVALUE_NAMES", "Return all 52 J-values as a ``{name: value}`` dict (s\u207b\u00b9)."),
    ("LongLivedMixingRatios", "LONG_LIVED_NAMES",
     "Return all 19 species as a ``{name: value}`` dict (dimensionless mixing ratios)."),
]


@pytest.mark.parametrize("cls_name, tuple_name, to_dict_doc", VALUE_CLASSES)
def test_value_classes_list_their_attributes_in_tuple_order(cls_name, tuple_name, to_dict_doc):
    cls = getattr(quarvo, cls_name)
    names = getattr(quarvo, tuple_name)
    assert [n for n in vars(cls) if not n.startswith("_") and n != "to_dict"] == list(names)
    assert cls.to_dict.__text_signature__ == "($self)"
    assert cls.to_dict.__doc__.startswith(to_dict_doc + "\n")


def test_defaults_and_repr():
    m = quarvo.LongLivedMixingRatios()
    assert m.to_dict() == DEFAULTS
    assert {n: getattr(m, n) for n in quarvo.LONG_LIVED_NAMES} == DEFAULTS
    assert repr(m) == str(m) == "LongLivedMixingRatios(o3=5.000e-6, n2o=3.000e-7, ch4=1.700e-6)"


def test_constructor_signature_and_docstring():
    cls = quarvo.LongLivedMixingRatios
    assert cls.__doc__.startswith("Mole fractions (mol/mol) of the 19 long-lived species")
    assert cls.__text_signature__ == (
        "(*, o3=5.0e-6, n2o=300.0e-9, noy=10.0e-9, ch4=1.7e-6, co=50.0e-9, clx=3.0e-9, cf2cl2=500.0e-12, "
        "cfcl3=250.0e-12, ccl4=90.0e-12, ch3cl=550.0e-12, ch3ccl3=20.0e-12, h2=500.0e-9, h2o=5.0e-6, nh3=0.0, "
        "c5h8=0.0, brx=20.0e-12, ch3br=10.0e-12, ocs=500.0e-12, iodx=1.0e-12)"
    )
    params = inspect.signature(cls).parameters
    assert list(params) == list(quarvo.LONG_LIVED_NAMES)
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in params.values())
    assert {n: p.default for n, p in params.items()} == DEFAULTS


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "given, stored", [(1, 1.0), (True, 1.0), (2.5e-7, 2.5e-7), (Floaty(), 2.5), (Indexy(), 7.0), (-1.0, -1.0)]
)
def test_keyword_and_assignment_convert_as_float(given, stored):
    assert quarvo.LongLivedMixingRatios(o3=given).o3 == stored
    m = quarvo.LongLivedMixingRatios()
    m.ch4 = given
    assert m.ch4 == stored and type(m.ch4) is float


@pytest.mark.parametrize("given, error", [("1e-6", TypeError), (None, TypeError), ([1.0], TypeError),
                                          (10**400, OverflowError)])
def test_refused_values(given, error):
    with pytest.raises(error) as info:
        quarvo.LongLivedMixingRatios(noy=given)
    if error is TypeError:
        assert "'noy'" in str(info.value)
    m = quarvo.LongLivedMixingRatios()
    with pytest.raises(error):
        m.noy = given
    assert m.noy == DEFAULTS["noy"]


def test_first_refused_keyword_in_attribute_order_is_reported():
    with pytest.raises(TypeError, match="'n2o'"):
        quarvo.LongLivedMixingRatios(iodx="x", n2o="y")


@pytest.mark.parametrize("args, kwargs", [((5e-6,), {}), ((), {"ozone": 1.0}), ((), {"O3": 1.0})])
def test_constructor_takes_known_keywords_only(args, kwargs):
    with pytest.raises(TypeError):
        quarvo.LongLivedMixingRatios(*args, **kwargs)


def test_values_are_stored_unchecked_and_attributes_fixed():
    m = quarvo.LongLivedMixingRatios()
    m.o3 = float("nan")
    assert math.isnan(m.o3)
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del m.n2o
    assert m.n2o == DEFAULTS["n2o"]
    with pytest.raises(AttributeError):
        m.extra = 1.0
    assert not hasattr(m, "__dict__")


def test_instances_are_independent_and_compare_by_identity():
    a, b = quarvo.LongLivedMixingRatios(), quarvo.LongLivedMixingRatios()
    a.o3 = 1.0
    assert b.o3 == DEFAULTS["o3"]
    assert a != b and a == a
    d = a.to_dict()
    d["o3"] = 2.0
    assert a.o3 == 1.0


@pytest.mark.parametrize(
    "o3, shown",
    [(5e-6, "5.000e-6"), (123456.0, "1.235e5"), (0.0, "0.000e0"), (-0.0, "-0.000e0"), (float("nan"), "NaN"),
     (float("inf"), "inf"), (float("-inf"), "-inf"), (9.9995e-7, "1.000e-6")],
)
def test_repr_number_form(o3, shown):
    assert repr(quarvo.LongLivedMixingRatios(o3=o3)).startswith(f"LongLivedMixingRatios(o3={shown}, ")
