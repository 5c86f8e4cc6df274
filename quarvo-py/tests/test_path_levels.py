"""Boxes moved by path records: a level shift carries a box's photolysis to its
new level, and a box between two levels of a custom atmosphere is carried
between them (or between the two levels a shift gives) and stepped every day."""
import math

import numpy as np
import pytest

import quarvo
from test_path_segments import DECKS, TERMINATOR, caught_warnings

SEGMENT = " " * 20 + "    2 4.500E+01 1.000E+01"  # 2 days at 45N, declination 10
LABELS = "  USSTD45N  P:US STD"  # columns 1-20: the atmosphere and ozone labels of a segment


def shifted(record, shift):
    """The record with a level shift in columns 56-60."""
    return f"{record:<55}{shift:5d}"


def data_dir(tmp_path, records):
    """The built-in decks with these path records, whole lines, before the
    control deck's terminator."""
    tmp_path.mkdir(exist_ok=True)
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    lines = b"".join(r.encode() + b"\n" for r in records)
    (tmp_path / "fort01.x").write_bytes((DECKS / "fort01.x").read_bytes().replace(TERMINATOR, lines + TERMINATOR, 1))
    return tmp_path


def jvalues(out):
    return np.array([out.jvalue_profile(name) for name in quarvo.JVALUE_NAMES])


def run(tmp_path, records, boxes, **cfg):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, records))
    out, caught = caught_warnings(lambda: model.run_diurn(quarvo.DiurnConfig(boxes=boxes, **cfg)))
    assert caught == []
    return out


# After every shift a box's photolysis is that of its new level, bit for bit
# the J-values of a box that started there under the same segments.
@pytest.mark.parametrize("levels, shifts", [
    ((20, 15), [-10]),
    ((12, 20), [3, -5]),
    ((20, 15), [-2, 0]),
    ((1, 12), [4]),
], ids=["down", "up then down", "a segment after a shift", "from the lowest level"])
def test_a_shifted_box_has_the_photolysis_of_its_new_level(tmp_path, levels, shifts):
    records = [shifted(SEGMENT, shift) for shift in shifts]
    moved = run(tmp_path / "moved", records, [quarvo.DiurnBoxSpec(level) for level in levels],
                latitude_deg=0, julian_day=120)
    ends = [level + sum(shifts) for level in levels]
    started = run(tmp_path / "started", [SEGMENT] * len(shifts), [quarvo.DiurnBoxSpec(level) for level in ends],
                  latitude_deg=0, julian_day=120)
    np.testing.assert_array_equal(moved.altitude_km, started.altitude_km)
    np.testing.assert_array_equal(jvalues(moved), jvalues(started))


# A custom atmosphere of 30 levels 2 km apart, the levels of the fort13.x
# profiles that path records name.
def atmosphere():
    km = [2.0 * i for i in range(30)]
    return quarvo.CustomAtmosphereProfile(
        pressure_mb=[1000.0 * math.exp(-z / 7.0) for z in km],
        temperature_k=[max(288.0 - 6.5 * z, 216.7) + max(z - 20.0, 0.0) * 1.5 for z in km],
        o3=[8e-6 * math.exp(-((z - 32.0) / 9.0) ** 2) + 3e-8 for z in km],
        altitude_km=km, o3_kind="mixing_ratio")


def between(km):
    return [quarvo.DiurnBoxSpec(12), quarvo.DiurnBoxSpec(1, altitude_km=km)]


POLAR_DAY = dict(latitude_deg=70, julian_day=172)
PLAIN = " " * 20 + "    5 4.500E+01 0.000E+00"  # 5 days at 45N


# A box between levels is stepped by every segment: its series lies on the
# path's time grid, and its end differs from its DIURN cycle.
def test_a_box_between_levels_is_stepped(tmp_path):
    cfg = dict(POLAR_DAY, atmosphere=atmosphere())
    diurn = run(tmp_path / "diurn", [], between(23.3), **cfg)
    path = run(tmp_path / "path", [PLAIN], between(23.3), **cfg)
    on_level = run(tmp_path / "level", [PLAIN], [quarvo.DiurnBoxSpec(12)], **cfg)
    assert path.time_hhmm.shape != diurn.time_hhmm.shape  # 28 steps of polar day, 34 at 45N
    for name in ("oh", "no2", "clo"):
        grid = path.species_grid(name)
        assert np.isfinite(grid).all() and (grid > 0).all(), name
        assert path.species_profile(name)[1] != diurn.species_profile(name)[1], name
        # The box on a level is stepped as it was, whatever box lies between levels.
        assert path.species_profile(name)[0] == on_level.species_profile(name)[0], name
    assert path.altitude_km[1] == pytest.approx(23.3)


# Carried between the two levels a shift gives, or between the same two levels
# of a new atmosphere, a box has the air, temperature and photolysis of a box
# that started there.
@pytest.mark.parametrize("labels, shift, start_km, end_km", [
    ("", 1, 23.3, 25.3),
    ("", -3, 23.3, 17.3),
    (LABELS, 2, 23.3, 27.3),
], ids=["up", "down", "new atmosphere"])
def test_a_box_between_levels_follows_its_levels(tmp_path, labels, shift, start_km, end_km):
    cfg = dict(POLAR_DAY, atmosphere=atmosphere())
    record = f"{labels:20}" + PLAIN[20:]
    moved = run(tmp_path / "moved", [shifted(record, shift)], between(start_km), **cfg)
    started = run(tmp_path / "started", [record], between(end_km), **cfg)
    assert moved.altitude_km[1] == pytest.approx(end_km, rel=1e-12)
    for coordinate in ("altitude_km", "pressure_mb", "temperature_k", "air_density_cm3"):
        np.testing.assert_allclose(getattr(moved, coordinate)[1], getattr(started, coordinate)[1], rtol=1e-12)
    np.testing.assert_allclose(jvalues(moved)[:, 1], jvalues(started)[:, 1], rtol=1e-12)


# A shift that would take a box between levels past the atmosphere is refused,
# naming the box and the levels it lies between.
def test_a_shift_past_the_top_refuses_a_box_between_levels(tmp_path):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, [shifted(PLAIN, 18)]))
    cfg = quarvo.DiurnConfig(boxes=between(23.3), atmosphere=atmosphere(), **POLAR_DAY)
    with pytest.raises(ValueError, match="the level shift of 18 takes box 2, between levels 12 and 13, to between "
                                         "levels 30 and 31, above the top level, 30"):
        model.run_diurn(cfg)


# An NO2 fit whose runs end with a path fits a box between levels after the path.
def test_an_no2_fit_fits_a_box_between_levels_after_the_path(tmp_path):
    cfg = quarvo.No2ConstrainedDiurnConfig(
        diurn=quarvo.DiurnConfig(boxes=between(23.3), atmosphere=atmosphere(), **POLAR_DAY),
        observed_no2_cm3=[1e9, 1e9], target_hhmm=1200)
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, [" " * 20 + "    2 4.500E+01 0.000E+00"]))
    out, caught = caught_warnings(lambda: model.run_diurn_no2_constrained(cfg))
    unfitted = quarvo.QuarvoModel.with_defaults().run_diurn_no2_constrained(cfg)
    assert caught == []
    assert out.modeled_no2_cm3 == pytest.approx([1e9, 1e9], rel=1e-2)
    assert out.noy_scale[1] != unfitted.noy_scale[1]
