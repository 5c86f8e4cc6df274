"""Path segments after a DIURN run: records written into fort01.x of a data
directory, as a user adds them, and the run's results and warnings."""
import pathlib
import warnings

import numpy as np
import pytest

import quarvo

DECKS = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks"
TERMINATOR = b"..        ..            0"


def data_dir(tmp_path, *records, h_advanced=False):
    """The built-in decks with these path records (columns 21 on) before the
    control deck's terminator; with h_advanced, H is an explicit species that
    each day advances by its mean net production."""
    for deck in DECKS.iterdir():
        (tmp_path / deck.name).write_bytes(deck.read_bytes())
    control = (DECKS / "fort01.x").read_bytes()
    if h_advanced:
        control = control.replace(b"\nH       06 1000", b"\nH       06 0001", 1)
    lines = b"".join(b" " * 20 + r.encode() + b"\r\n" for r in records)
    (tmp_path / "fort01.x").write_bytes(control.replace(TERMINATOR, lines + TERMINATOR, 1))
    return tmp_path


def caught_warnings(run):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = run()
    return out, [str(w.message) for w in caught]


# A DIURN place whose time grid is not the segment's (a polar day has 28
# steps, the segment's day 34; a user's 13 time points): every box comes back
# with every species positive, nothing failed and nothing to warn of.
@pytest.mark.parametrize("place, record", [
    (dict(latitude_deg=70, julian_day=172), "    1 4.500E+01 0.000E+00"),
    (dict(latitude_deg=-85, julian_day=1), "    1 8.500E+01-2.350E+01"),
    (dict(latitude_deg=0, julian_day=120, elapsed_time_hours=[2.0 * i for i in range(13)]),
     "    1 4.500E+01 0.000E+00"),
], ids=["polar day", "polar night", "user time points"])
def test_a_segment_on_another_time_grid_returns_every_box_solved(tmp_path, place, record):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, record))
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in (12, 20, 28)], **place)
    out, caught = caught_warnings(lambda: model.run_diurn(cfg))
    assert caught == []
    assert out.diagnostics.newraf_nonconvergence_count == 0
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        for values in (out.species_grid(name), out.species_profile(name)):
            assert np.isfinite(values).all() and (values > 0).all(), name


# An NO2 fit whose runs end with such a path fits the boxes' NO2.
def test_an_no2_fit_after_a_path_from_polar_day_fits(tmp_path):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, "    2 4.500E+01 0.000E+00"))
    cfg = quarvo.No2ConstrainedDiurnConfig(
        diurn=quarvo.DiurnConfig(latitude_deg=70, julian_day=172,
                                 boxes=[quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(20)]),
        observed_no2_cm3=[1e9, 1e9], target_hhmm=1200)
    out, caught = caught_warnings(lambda: model.run_diurn_no2_constrained(cfg))
    assert caught == []
    assert out.modeled_no2_cm3 == pytest.approx([1e9, 1e9], rel=1e-3)
    assert all(scale != 1.0 for scale in out.noy_scale)


# Time steps that fail in path mode reach the user, once per box, in the
# run's one RuntimeWarning and in its diagnostics.
def test_failed_path_steps_are_warned_once_per_box(tmp_path):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, "    2 4.500E+01 0.000E+00", h_advanced=True))
    out, caught = caught_warnings(lambda: model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15)])))
    failed = [w for w in out.diagnostics.rafday_warnings if "failed to converge" in w]
    assert len(failed) == 1
    count = out.diagnostics.newraf_nonconvergence_count
    assert count > 0
    assert failed[0] == (
        f"Path mode integration of box 1 at level 15 (27.154 km): {count} time steps failed to converge in the "
        "chemistry solver over 2 days, the last on oh. Each failed step kept the solution of a shorter step or its "
        "first guess; the box's values are not reliable.")
    assert len(caught) == 1 and failed[0] in caught[0]


# A blank line among the records ends path mode; the record after it is not
# run, and the run's one RuntimeWarning says so, naming both lines.
def test_a_record_after_a_blank_line_is_warned_of(tmp_path):
    model = quarvo.QuarvoModel.from_data_dir(data_dir(tmp_path, "    1 4.500E+01", "", "    2 4.500E+01"))
    out, caught = caught_warnings(lambda: model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(15)])))
    warning = (
        'fort01.x: line 92, which is blank, ends path mode, and the path record after it, on line 93 '
        '("                        2 4.500E+01"), was not run. Remove the lines without a day count before it to '
        'run it, or write a terminator such as "..        ..            0" in place of line 92 to keep it unread.')
    assert out.diagnostics.rafday_warnings == [warning]
    assert len(caught) == 1 and warning in caught[0]
