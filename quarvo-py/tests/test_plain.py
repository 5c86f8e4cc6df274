# Configurations as plain data and back (quarvo._plain): every field of every
# class, optional ones set and unset, equal after the round trip, through
# pickle and JSON too.
import json
import pickle

import pytest

import quarvo
from quarvo._plain import config_from_data, config_to_data, describe

CONFIG_CLASSES = (quarvo.DiurnConfig, quarvo.DiurnBoxSpec, quarvo.CustomAtmosphereProfile,
                  quarvo.LongLivedMixingRatios, quarvo.No2ConstrainedDiurnConfig, quarvo.CtmConfig,
                  quarvo.CtmBoxSpec)


def state(value):
    """Every public attribute of a configuration, found by dir(), nested ones
    included: an account independent of the fields _plain knows."""
    if isinstance(value, CONFIG_CLASSES):
        return (type(value).__name__, {name: state(getattr(value, name)) for name in dir(value)
                                      if not name.startswith("_") and not callable(getattr(value, name))})
    if isinstance(value, list):
        return [state(item) for item in value]
    return (type(value).__name__, value)


def mixing_ratios(scale):
    return quarvo.LongLivedMixingRatios(**{name: (i + 1) * 1e-10 * scale
                                           for i, name in enumerate(quarvo.LONG_LIVED_NAMES)})


def atmosphere(optional):
    return quarvo.CustomAtmosphereProfile(
        pressure_mb=[1000.0, 100.0, 10.0], temperature_k=[288.0, 216.5, 228.25], o3=[3e-8, 2e-7, 6.1e-6],
        o3_kind="vmr",
        altitude_km=[0.0, 16.25, 31.0] if optional else None,
        aerosol_surface_area_um2_cm3=[2.5, 0.75, 0.1] if optional else None)


def every_field_set(optional):
    boxes = [quarvo.DiurnBoxSpec(2, aerosol_surface_area_um2_cm3=1.5, sea_salt_surface_area_um2_cm3=0.125,
                                 temp_offset_k=-7.25, altitude_km=17.5 if optional else None),
             quarvo.DiurnBoxSpec(3)]
    return quarvo.DiurnConfig(
        latitude_deg=-63.7, julian_day=281, integration_days=33, boxes=boxes, bromine=False, iodine=True,
        parallel_boxes=True, cpp_compatibility=True,
        elapsed_time_hours=[0.0, 0.1 + 0.2, 12.0, 24.0] if optional else None,
        solar_flux_scale=1.0 / 3.0, surface_albedo=0.37, heterogeneous_chemistry=False, radiative_aerosol=True,
        atmosphere=atmosphere(optional) if optional else None,
        initial_mixing_ratios=[mixing_ratios(1.0), mixing_ratios(2.0)] if optional else None,
        evolve_ozone=True)


CONFIGS = {
    "defaults": quarvo.DiurnConfig,
    "every field, optional ones set": lambda: every_field_set(True),
    "every field, optional ones unset": lambda: every_field_set(False),
    "empty boxes with an atmosphere": lambda: quarvo.DiurnConfig(boxes=[], atmosphere=atmosphere(False)),
    "no2": lambda: quarvo.No2ConstrainedDiurnConfig(every_field_set(True), [1.5e9, 2e9], 1430, iterations=7),
    "ctm": lambda: quarvo.CtmConfig(latitude_deg=-12.5, julian_day=3, integration_days=9, bromine=False,
                                    iodine=True, solar_flux_scale=1.25,
                                    boxes=[quarvo.CtmBoxSpec(7, 1.0, 2.0, 3.5), quarvo.CtmBoxSpec(8)]),
}


@pytest.mark.parametrize("make", CONFIGS.values(), ids=CONFIGS.keys())
def test_every_field_comes_back(make):
    cfg = make()
    data = config_to_data(cfg)
    for text in (pickle.dumps(data), json.dumps(data)):
        loaded = pickle.loads(text) if isinstance(text, bytes) else json.loads(text)
        again = config_from_data(loaded)
        assert type(again) is type(cfg)
        assert state(again) == state(cfg)
    assert config_to_data(config_from_data(data)) == data


def test_the_state_sees_the_optional_fields():
    # The comparison above would be empty-handed if dir() missed the fields.
    fields = state(every_field_set(True))[1]
    assert {"atmosphere", "initial_mixing_ratios", "elapsed_time_hours", "boxes", "evolve_ozone"} <= fields.keys()
    assert fields["boxes"][0][1]["altitude_km"] == ("float", 17.5)
    assert fields["atmosphere"][1]["aerosol_surface_area_um2_cm3"] == [("float", 2.5), ("float", 0.75),
                                                                       ("float", 0.1)]
    assert state(every_field_set(True)) != state(every_field_set(False))


def test_data_is_plain():
    def walk(value):
        if isinstance(value, dict):
            assert all(isinstance(k, str) for k in value)
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)
        else:
            assert value is None or type(value) in (bool, int, float, str), repr(value)

    walk(config_to_data(CONFIGS["no2"]()))


@pytest.mark.parametrize("data, error, message", [
    ({"type": "DiurnConfig", "latitude": 3.0}, ValueError, "data: DiurnConfig has no field 'latitude'"),
    ({"latitude_deg": 3.0}, ValueError, "data: a dict needs a 'type'"),
    ({"type": "DiurnConfig", "boxes": [{"type": "Nope"}]}, ValueError, r"data\.boxes\[0\]: a dict needs a 'type'"),
    ({"type": "DiurnConfig", "julian_day": "x"}, TypeError, "data: .*julian_day"),
    ({"type": "DiurnConfig", "julian_day": object()}, TypeError, r"data\.julian_day: object is not plain"),
    ([], TypeError, "data must be a dict"),
])
def test_bad_data_is_refused_naming_where(data, error, message):
    with pytest.raises(error, match=message):
        config_from_data(data)


def test_only_configurations_are_turned_into_data():
    with pytest.raises(TypeError, match="cfg must be a DiurnConfig"):
        config_to_data({"type": "DiurnConfig"})


def test_in_words_a_line_per_field():
    text = describe(config_to_data(every_field_set(True)))
    assert "latitude_deg: -63.7" in text and "bromine: off" in text and "evolve_ozone: on" in text
    assert "boxes: 2 x DiurnBoxSpec" in text and "atmosphere: CustomAtmosphereProfile" in text
    assert "  o3_kind: 'vmr'" in text and "initial_mixing_ratios: 2 x LongLivedMixingRatios" in text
