import inspect
import sys

import numpy as np
import pytest

import quarvo


def atmosphere(**kwargs):
    return quarvo.CustomAtmosphereProfile([1000, 500], [288, 250], [1e-8, 2e-8], **kwargs)


# --- signatures, docstrings and attribute lists ------------------------------

CLASSES = [
    ("DiurnConfig",
     "(latitude_deg=0.0, julian_day=120, integration_days=20, boxes=None, bromine=True, iodine=False, "
     "parallel_boxes=False, cpp_compatibility=False, elapsed_time_hours=None, solar_flux_scale=1.0, "
     "surface_albedo=0.20, heterogeneous_chemistry=True, radiative_aerosol=False, atmosphere=None, "
     "initial_mixing_ratios=None, evolve_ozone=False)",
     "Configuration for a diurnal cycle (DIURN) run.",
     ["latitude_deg", "julian_day", "integration_days", "boxes", "bromine", "iodine", "parallel_boxes",
      "cpp_compatibility", "elapsed_time_hours", "solar_flux_scale", "surface_albedo", "heterogeneous_chemistry",
      "radiative_aerosol", "atmosphere", "initial_mixing_ratios", "evolve_ozone"]),
    ("DiurnBoxSpec",
     "(altitude_level, aerosol_surface_area_um2_cm3=0.25, sea_salt_surface_area_um2_cm3=0.0, temp_offset_k=0.0, "
     "altitude_km=None)",
     "Per-box configuration for a DIURN run. ``altitude_level`` is a 1-based pressure level index.",
     ["altitude_level", "altitude_km", "aerosol_surface_area_um2_cm3", "sea_salt_surface_area_um2_cm3",
      "temp_offset_k"]),
    ("CustomAtmosphereProfile",
     "(pressure_mb, temperature_k, o3, o3_kind=..., altitude_km=None, aerosol_surface_area_um2_cm3=None)",
     "A user atmosphere of 1 to 81 levels, bottom up (pressure falling)",
     ["pressure_mb", "temperature_k", "altitude_km", "o3", "o3_kind", "aerosol_surface_area_um2_cm3"]),
    ("No2ConstrainedDiurnConfig", "(diurn, observed_no2_cm3, target_hhmm, iterations=3)",
     "The settings of a DIURN run whose NOy is scaled",
     ["diurn", "observed_no2_cm3", "target_hhmm", "iterations"]),
    ("CtmConfig",
     "(latitude_deg=60.0, julian_day=75, integration_days=40, boxes=None, bromine=True, iodine=False, "
     "solar_flux_scale=1.0)",
     "Configuration for a CTM climatological run.",
     ["latitude_deg", "julian_day", "integration_days", "boxes", "bromine", "iodine", "solar_flux_scale"]),
    ("CtmBoxSpec",
     "(altitude_level, aerosol_surface_area_um2_cm3=0.0, sea_salt_surface_area_um2_cm3=0.0, temp_offset_k=0.0)",
     "Per-box configuration for a CTM run. ``altitude_level`` is a 1-based pressure level index.",
     ["altitude_level", "aerosol_surface_area_um2_cm3", "sea_salt_surface_area_um2_cm3", "temp_offset_k"]),
]


@pytest.mark.parametrize("name, signature, description, attributes", CLASSES)
def test_signature_docstring_and_attributes(name, signature, description, attributes):
    cls = getattr(quarvo, name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__.startswith(description)
    params = inspect.signature(cls).parameters
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())
    assert [n for n in vars(cls) if not n.startswith("_")] == attributes
    assert sorted(params) == sorted(attributes)


# --- defaults and summaries ----------------------------------------------------

@pytest.mark.parametrize("make, shown", [
    (lambda: quarvo.DiurnConfig(),
     "DiurnConfig(latitude_deg=0, julian_day=120, integration_days=20, boxes=1, bromine=true, iodine=false, "
     "parallel_boxes=false, evolve_ozone=false)"),
    (lambda: quarvo.DiurnConfig(-45.5, boxes=[], iodine=True, parallel_boxes=np.True_, evolve_ozone=True),
     "DiurnConfig(latitude_deg=-45.5, julian_day=120, integration_days=20, boxes=0, bromine=true, iodine=true, "
     "parallel_boxes=true, evolve_ozone=true)"),
    (lambda: quarvo.DiurnConfig(latitude_deg=1e-7, integration_days=2**31, boxes=None),
     "DiurnConfig(latitude_deg=0.0000001, julian_day=120, integration_days=2147483648, boxes=1, bromine=true, "
     "iodine=false, parallel_boxes=false, evolve_ozone=false)"),
    (lambda: quarvo.DiurnBoxSpec(20),
     "DiurnBoxSpec(altitude_level=20, altitude_km=None, aerosol_surface_area_um2_cm3=0.25, "
     "sea_salt_surface_area_um2_cm3=0, temp_offset_k=0)"),
    (lambda: quarvo.DiurnBoxSpec(20, 1, -0.0, float("nan"), 12),
     "DiurnBoxSpec(altitude_level=20, altitude_km=Some(12.0), aerosol_surface_area_um2_cm3=1, "
     "sea_salt_surface_area_um2_cm3=-0, temp_offset_k=NaN)"),
    (lambda: atmosphere(), "CustomAtmosphereProfile(2 levels, o3_kind='mixing_ratio')"),
    (lambda: atmosphere(o3_kind="MIXING_RATIO"), "CustomAtmosphereProfile(2 levels, o3_kind='MIXING_RATIO')"),
    (lambda: quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(), [1e9], 930),
     "No2ConstrainedDiurnConfig(boxes=1, target_hhmm=0930, iterations=3)"),
    (lambda: quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(), [], -5, iterations=0),
     "No2ConstrainedDiurnConfig(boxes=0, target_hhmm=-005, iterations=0)"),
    (lambda: quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(), (1, 2), 1200, 2**64 - 1),
     "No2ConstrainedDiurnConfig(boxes=2, target_hhmm=1200, iterations=18446744073709551615)"),
    (lambda: quarvo.CtmConfig(),
     "CtmConfig(latitude_deg=60, julian_day=75, integration_days=40, boxes=4, bromine=true, iodine=false)"),
    (lambda: quarvo.CtmConfig(integration_days=2**32 - 1, boxes=[], solar_flux_scale=2),
     "CtmConfig(latitude_deg=60, julian_day=75, integration_days=4294967295, boxes=0, bromine=true, iodine=false)"),
    (lambda: quarvo.CtmBoxSpec(10),
     "CtmBoxSpec(altitude_level=10, aerosol_surface_area_um2_cm3=0, sea_salt_surface_area_um2_cm3=0, "
     "temp_offset_k=0)"),
])
def test_repr(make, shown):
    assert repr(make()) == shown


@pytest.mark.parametrize("value, shown", [
    (12, "Some(12.0)"), (12.5, "Some(12.5)"), (0.0, "Some(0.0)"), (-0.0, "Some(-0.0)"), (0.0001, "Some(0.0001)"),
    (0.00005, "Some(5e-5)"), (1.5e-5, "Some(1.5e-5)"), (-1.5e-5, "Some(-1.5e-5)"), (2e16, "Some(2e16)"),
    (1e16 - 2, "Some(9999999999999998.0)"), (1.25e300, "Some(1.25e300)"), (float("inf"), "Some(inf)"),
    (float("nan"), "Some(NaN)"),
])
def test_repr_of_the_optional_altitude(value, shown):
    assert f"altitude_km={shown}," in repr(quarvo.DiurnBoxSpec(1, altitude_km=value))


def test_default_boxes():
    (box,) = quarvo.DiurnConfig().boxes
    assert (box.altitude_level, box.aerosol_surface_area_um2_cm3, box.sea_salt_surface_area_um2_cm3,
            box.temp_offset_k, box.altitude_km) == (15, 0.25, 0.0, 0.0, None)
    boxes = quarvo.CtmConfig(boxes=None).boxes
    assert [b.altitude_level for b in boxes] == [10, 15, 20, 25]
    assert all((b.aerosol_surface_area_um2_cm3, b.sea_salt_surface_area_um2_cm3, b.temp_offset_k) == (0, 0, 0)
               for b in boxes)
    assert quarvo.DiurnConfig(boxes=[]).boxes == [] and quarvo.CtmConfig(boxes=[]).boxes == []


# --- conversions ---------------------------------------------------------------

class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


def box():
    return quarvo.DiurnBoxSpec(15)


def diurn():
    return quarvo.DiurnConfig()


def no2():
    return quarvo.No2ConstrainedDiurnConfig(quarvo.DiurnConfig(), [1e9], 930)


def ctm():
    return quarvo.CtmConfig()


# (object factory, attribute, given, read back)
ACCEPTED = [
    (diurn, "latitude_deg", 3, 3.0), (diurn, "latitude_deg", True, 1.0), (diurn, "latitude_deg", Floaty(), 2.5),
    (diurn, "latitude_deg", Indexy(), 7.0), (diurn, "latitude_deg", np.float32(0.5), 0.5),
    (diurn, "julian_day", 65535, 65535), (diurn, "julian_day", Indexy(), 7), (diurn, "julian_day", np.int64(9), 9),
    (diurn, "integration_days", 2**32 - 1, 2**32 - 1), (diurn, "bromine", False, False),
    (diurn, "iodine", np.bool_(True), True), (diurn, "elapsed_time_hours", (0, 12.5), [0.0, 12.5]),
    (diurn, "elapsed_time_hours", np.array([1.0, 2.0]), [1.0, 2.0]), (diurn, "elapsed_time_hours", None, None),
    (diurn, "elapsed_time_hours", range(3), [0.0, 1.0, 2.0]), (diurn, "initial_mixing_ratios", [], []),
    (box, "altitude_level", 0, 0), (box, "altitude_level", 255, 255), (box, "altitude_km", None, None),
    (box, "altitude_km", 12, 12.0), (no2, "target_hhmm", -(2**31), -(2**31)),
    (no2, "target_hhmm", 2**31 - 1, 2**31 - 1), (no2, "iterations", 2**64 - 1, 2**64 - 1),
    (no2, "observed_no2_cm3", [1, 2e9], [1.0, 2e9]),
    (ctm, "integration_days", 2**32 - 1, 2**32 - 1), (ctm, "solar_flux_scale", 2, 2.0),
    (lambda: atmosphere(), "o3_kind", "cm-3", "cm-3"), (lambda: atmosphere(), "altitude_km", [0, 5.5], [0.0, 5.5]),
]


@pytest.mark.parametrize("make, name, given, stored", ACCEPTED)
def test_accepted_values(make, name, given, stored):
    obj = make()
    setattr(obj, name, given)
    value = getattr(obj, name)
    assert value == stored and type(value) is type(stored)


# (object factory, attribute, given, exception)
REFUSED = [
    (diurn, "latitude_deg", "1.0", TypeError), (diurn, "latitude_deg", None, TypeError),
    (diurn, "latitude_deg", 10**400, OverflowError), (diurn, "julian_day", 65536, OverflowError),
    (diurn, "julian_day", -1, OverflowError), (diurn, "julian_day", 120.0, TypeError),
    (diurn, "julian_day", np.float64(120), TypeError), (diurn, "integration_days", 2**32, OverflowError),
    (diurn, "integration_days", -1, OverflowError), (diurn, "integration_days", "20", TypeError),
    (diurn, "bromine", 1, TypeError), (diurn, "bromine", 0, TypeError), (diurn, "bromine", None, TypeError),
    (diurn, "bromine", np.int8(1), TypeError), (diurn, "boxes", None, TypeError),
    (diurn, "boxes", [quarvo.CtmBoxSpec(15)], TypeError), (diurn, "boxes", quarvo.DiurnBoxSpec(15), TypeError),
    (diurn, "elapsed_time_hours", "0 12", TypeError), (diurn, "elapsed_time_hours", {1.0}, TypeError),
    (diurn, "elapsed_time_hours", (h for h in [1.0]), TypeError), (diurn, "elapsed_time_hours", [1.0, "2"], TypeError),
    (diurn, "elapsed_time_hours", [1.0, 10**400], OverflowError), (diurn, "atmosphere", [1000.0], TypeError),
    (diurn, "initial_mixing_ratios", [quarvo.LongLivedMixingRatios(), None], TypeError),
    (box, "altitude_level", 256, OverflowError), (box, "altitude_level", -1, OverflowError),
    (box, "altitude_level", 15.0, TypeError), (box, "altitude_level", None, TypeError),
    (box, "aerosol_surface_area_um2_cm3", None, TypeError), (no2, "diurn", quarvo.CtmConfig(), TypeError),
    (no2, "diurn", None, TypeError), (no2, "target_hhmm", 2**31, OverflowError),
    (no2, "target_hhmm", -(2**31) - 1, OverflowError), (no2, "iterations", -1, OverflowError),
    (no2, "iterations", 2**64, OverflowError), (no2, "observed_no2_cm3", 1e9, TypeError),
    (ctm, "integration_days", 2**32, OverflowError), (ctm, "boxes", [quarvo.DiurnBoxSpec(15)], TypeError),
    (ctm, "iodine", "yes", TypeError), (lambda: atmosphere(), "o3_kind", b"vmr", TypeError),
    (lambda: atmosphere(), "o3_kind", None, TypeError), (lambda: atmosphere(), "pressure_mb", "1000", TypeError),
    (lambda: atmosphere(), "pressure_mb", None, TypeError),
]


@pytest.mark.parametrize("make, name, given, error", REFUSED)
def test_refused_assignment_names_the_attribute_and_changes_nothing(make, name, given, error):
    obj = make()
    before = repr(getattr(obj, name))
    with pytest.raises(error, match=f"'{name}'"):
        setattr(obj, name, given)
    assert repr(getattr(obj, name)) == before


@pytest.mark.parametrize("cls, args, kwargs, error, name", [
    (quarvo.DiurnBoxSpec, (256,), {}, OverflowError, "altitude_level"),
    (quarvo.DiurnBoxSpec, (15.0,), {}, TypeError, "altitude_level"),
    (quarvo.DiurnBoxSpec, (15, None), {}, TypeError, "aerosol_surface_area_um2_cm3"),
    (quarvo.CtmBoxSpec, (256,), {}, OverflowError, "altitude_level"),
    (quarvo.CtmBoxSpec, (10,), {"aerosol_surface_area_um2_cm3": None}, TypeError, "aerosol_surface_area_um2_cm3"),
    (quarvo.CustomAtmosphereProfile, ("1000", [288], [1e-8]), {}, TypeError, "pressure_mb"),
    (quarvo.No2ConstrainedDiurnConfig, (quarvo.DiurnConfig(), [1.0], 930, -1), {}, OverflowError, "iterations"),
    (quarvo.No2ConstrainedDiurnConfig, (quarvo.CtmConfig(), [1.0], 930), {}, TypeError, "diurn"),
    (quarvo.DiurnConfig, (), {"integration_days": 2**32}, OverflowError, "integration_days"),
    (quarvo.DiurnConfig, (), {"bromine": 1}, TypeError, "bromine"),
    # Parameters are converted in order: the first refused one is reported.
    (quarvo.DiurnConfig, (), {"evolve_ozone": 1, "julian_day": -1}, OverflowError, "julian_day"),
    (quarvo.CtmConfig, (0.0, 75, 40, None, 1), {}, TypeError, "bromine"),
])
def test_refused_constructor_arguments(cls, args, kwargs, error, name):
    with pytest.raises(error, match=f"'{name}'"):
        cls(*args, **kwargs)


@pytest.mark.parametrize("cls, args, kwargs", [
    (quarvo.DiurnBoxSpec, (), {}), (quarvo.DiurnBoxSpec, (1, 0.25, 0.0, 0.0, None, 1), {}),
    (quarvo.DiurnBoxSpec, (1,), {"altitude": 1.0}), (quarvo.DiurnBoxSpec, (1,), {"altitude_level": 1}),
    (quarvo.CustomAtmosphereProfile, ([1000], [288]), {}),
    (quarvo.No2ConstrainedDiurnConfig, (quarvo.DiurnConfig(), [1.0]), {}),
    (quarvo.DiurnConfig, tuple(range(17)), {}), (quarvo.CtmConfig, (), {"box": []}),
])
def test_argument_binding_errors(cls, args, kwargs):
    with pytest.raises(TypeError):
        cls(*args, **kwargs)


def test_assignment_converts_everything_before_writing():
    cfg = quarvo.DiurnConfig(elapsed_time_hours=[0.0, 1.0])
    with pytest.raises(TypeError):
        cfg.boxes = [quarvo.DiurnBoxSpec(20), quarvo.DiurnBoxSpec(21), "box"]
    with pytest.raises(TypeError):
        cfg.elapsed_time_hours = [2.0, 3.0, None]
    assert [b.altitude_level for b in cfg.boxes] == [15]
    assert cfg.elapsed_time_hours == [0.0, 1.0]


def test_a_sequence_that_fails_midway_changes_nothing():
    class Flaky:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i == 2:
                raise RuntimeError("gone")
            return float(i)

    atm = atmosphere()
    with pytest.raises(RuntimeError, match="gone"):
        atm.o3 = Flaky()
    assert atm.o3 == [1e-8, 2e-8]


# --- each argument reaches its own attribute -------------------------------------

# Per class: the arguments of its required parameters, and for every parameter
# a value unlike its default and unlike every other parameter's value.
ROUTES = {
    "DiurnConfig": ((), dict(
        latitude_deg=-45.5, julian_day=200, integration_days=7, boxes=[quarvo.DiurnBoxSpec(20)], bromine=False,
        iodine=True, parallel_boxes=True, cpp_compatibility=True, elapsed_time_hours=[0.0, 12.0, 24.0],
        solar_flux_scale=1.5, surface_albedo=0.3, heterogeneous_chemistry=False, radiative_aerosol=True,
        atmosphere=atmosphere(o3_kind="vmr"), initial_mixing_ratios=[quarvo.LongLivedMixingRatios(o3=1e-6)],
        evolve_ozone=True)),
    "DiurnBoxSpec": ((15,), dict(altitude_level=20, aerosol_surface_area_um2_cm3=0.5,
                                 sea_salt_surface_area_um2_cm3=0.125, temp_offset_k=-3.0, altitude_km=25.0)),
    "CustomAtmosphereProfile": (([1000.0], [250.0], [1e-6]), dict(
        pressure_mb=[900.0, 400.0], temperature_k=[280.0, 240.0], o3=[2e-8, 3e-8], o3_kind="cm3",
        altitude_km=[1.0, 7.0], aerosol_surface_area_um2_cm3=[0.1, 0.2])),
    "No2ConstrainedDiurnConfig": ((quarvo.DiurnConfig(), [1e9], 1200), dict(
        diurn=quarvo.DiurnConfig(latitude_deg=10.0), observed_no2_cm3=[2e9, 3e9], target_hhmm=930, iterations=5)),
    "CtmConfig": ((), dict(latitude_deg=-30.0, julian_day=100, integration_days=3, boxes=[quarvo.CtmBoxSpec(12)],
                           bromine=False, iodine=True, solar_flux_scale=0.5)),
    "CtmBoxSpec": ((10,), dict(altitude_level=12, aerosol_surface_area_um2_cm3=0.5,
                               sea_salt_surface_area_um2_cm3=0.125, temp_offset_k=2.0)),
    "LongLivedMixingRatios": ((), {n: (k + 1) * 1.25e-7 for k, n in enumerate(quarvo.LONG_LIVED_NAMES)}),
}


def plain(value):
    """A value read from a configuration as plain data, nested objects by their attributes."""
    if isinstance(value, list):
        return [plain(v) for v in value]
    if type(value).__module__ == "quarvo":
        return {n: plain(getattr(value, n)) for n in vars(type(value)) if not n.startswith("_") and n != "to_dict"}
    return value


def made_three_ways(cls, required, parameter, value):
    """The object with `value` for `parameter`, given by keyword, by position
    (where the parameter takes one) and by assignment."""
    params = list(inspect.signature(cls).parameters.values())
    given = {p.name: a for p, a in zip(params, required)}
    yield cls(**dict(given, **{parameter: value}))
    i = [p.name for p in params].index(parameter)
    if params[i].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD:
        # The parameters before it as the object made without them holds them.
        base = cls(*required)
        others = [given.get(p.name, getattr(base, p.name)) for p in params]
        yield cls(*others[:i], value, *others[i + 1:len(required)])
    obj = cls(*required)
    setattr(obj, parameter, value)
    yield obj


@pytest.mark.parametrize("name, parameter", [(n, p) for n, (_, values) in ROUTES.items() for p in values])
def test_each_argument_and_assignment_reaches_its_own_attribute_alone(name, parameter):
    cls = getattr(quarvo, name)
    required, values = ROUTES[name]
    base = plain(cls(*required))
    assert plain(values[parameter]) != base[parameter]
    expected = dict(base, **{parameter: plain(values[parameter])})
    for obj in made_three_ways(cls, required, parameter, values[parameter]):
        assert plain(obj) == expected


def test_the_table_covers_every_parameter():
    for name, (_, values) in ROUTES.items():
        assert list(values) == list(inspect.signature(getattr(quarvo, name)).parameters)


# --- value semantics -----------------------------------------------------------

def test_stored_objects_are_copies():
    b = quarvo.DiurnBoxSpec(20)
    atm = atmosphere()
    cfg = quarvo.DiurnConfig(boxes=[b], atmosphere=atm)
    b.altitude_level = 30
    atm.o3_kind = "cm3"
    cfg.boxes[0].altitude_level = 31
    cfg.boxes.append(quarvo.DiurnBoxSpec(1))
    cfg.atmosphere.pressure_mb = [1.0]
    assert [x.altitude_level for x in cfg.boxes] == [20]
    assert (cfg.atmosphere.o3_kind, cfg.atmosphere.pressure_mb) == ("mixing_ratio", [1000.0, 500.0])
    assert cfg.boxes[0] is not cfg.boxes[0]


def test_nested_diurn_config_is_a_copy():
    inner = quarvo.DiurnConfig(atmosphere=atmosphere(o3_kind="density"))
    outer = quarvo.No2ConstrainedDiurnConfig(inner, [1e9], 930)
    inner.latitude_deg = 45.0
    outer.diurn.julian_day = 1
    assert (outer.diurn.latitude_deg, outer.diurn.julian_day, outer.diurn.atmosphere.o3_kind) == (0.0, 120, "density")
    outer.diurn = quarvo.DiurnConfig(julian_day=2)
    assert (outer.diurn.julian_day, outer.diurn.atmosphere) == (2, None)


def test_lists_read_are_new_and_mixing_ratios_copied():
    mr = quarvo.LongLivedMixingRatios()
    cfg = quarvo.DiurnConfig(initial_mixing_ratios=[mr], elapsed_time_hours=[0.0, 6.0])
    mr.o3 = 1.0
    cfg.initial_mixing_ratios[0].o3 = 2.0
    cfg.elapsed_time_hours.append(9.0)
    assert cfg.initial_mixing_ratios[0].o3 == 5e-6
    assert cfg.elapsed_time_hours == [0.0, 6.0]


@pytest.mark.parametrize("make, name", [
    (diurn, "elapsed_time_hours"), (diurn, "atmosphere"), (diurn, "initial_mixing_ratios"), (box, "altitude_km"),
    (atmosphere, "altitude_km"), (atmosphere, "aerosol_surface_area_um2_cm3"),
])
def test_an_absent_optional_reads_as_none_with_a_reference_of_its_own(make, name):
    obj = make()
    before = sys.getrefcount(None)
    for _ in range(200):
        assert getattr(obj, name) is None
    # Each read hands out a reference that the caller releases: the count
    # stays (give or take what the interpreter does meanwhile).
    assert abs(sys.getrefcount(None) - before) < 100


@pytest.mark.parametrize("make, name", [(diurn, "boxes"), (box, "altitude_km"), (no2, "diurn"),
                                        (lambda: atmosphere(), "o3_kind"), (ctm, "latitude_deg")])
def test_attributes_cannot_be_deleted_or_added(make, name):
    obj = make()
    before = repr(getattr(obj, name))
    with pytest.raises(AttributeError):
        delattr(obj, name)
    assert repr(getattr(obj, name)) == before
    with pytest.raises(AttributeError):
        obj.extra = 1


# --- the conversion a run makes -----------------------------------------------------

def core_of(cfg, inside_no2):
    """The core record a run converts `cfg` into, directly or as the `diurn` of an NO2-constrained run."""
    return quarvo._quarvo._core_config(quarvo.No2ConstrainedDiurnConfig(cfg, [], 1200) if inside_no2 else cfg)


@pytest.mark.parametrize("inside_no2", [False, True])
@pytest.mark.parametrize("kind, unit", [
    ("mixing_ratio", "mixing_ratio"), ("vmr", "mixing_ratio"), ("number_density", "number_density"),
    ("density", "number_density"), ("cm3", "number_density"), ("cm-3", "number_density"),
])
def test_each_o3_kind_converts_to_its_unit(kind, unit, inside_no2):
    assert core_of(quarvo.DiurnConfig(atmosphere=atmosphere(o3_kind=kind)), inside_no2)["o3_kind"] == unit


@pytest.mark.parametrize("inside_no2", [False, True])
def test_conversion_keeps_the_switches_and_hands_the_day_count_over_bit_for_bit(inside_no2):
    core = core_of(quarvo.DiurnConfig(integration_days=2**32 - 5, parallel_boxes=True), inside_no2)
    assert core == {"o3_kind": None, "integration_days": -5, "parallel_boxes": True}
    assert core_of(quarvo.DiurnConfig(), inside_no2)["parallel_boxes"] is False


def test_conversion_refuses_an_unknown_o3_kind():
    with pytest.raises(ValueError, match="^Unknown o3_kind 'VMR'. Use 'mixing_ratio' or 'number_density'.$"):
        core_of(quarvo.DiurnConfig(atmosphere=atmosphere(o3_kind="VMR")), False)
