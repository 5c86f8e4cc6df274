# What the README tells of the model, checked against the model so that it
# cannot go stale: the table of the standard atmosphere's levels, and what it
# says of the output of its path-mode example.
import pathlib
import warnings

import pytest

import quarvo

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
HEADER = "| level | km | mb | K |"


def readme_levels():
    """{level: (km, mb, K)} as the README's table writes them; its groups of
    four columns side by side."""
    lines = README.read_text(encoding="utf-8").splitlines()
    (start,) = [i for i, line in enumerate(lines) if line.startswith(HEADER)]
    levels = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for g in range(0, len(cells), 4):
            if cells[g]:
                level, *values = cells[g:g + 4]
                assert int(level) not in levels, level
                levels[int(level)] = tuple(values)
    return levels


def model_levels():
    """{level: (km, mb, K)} of the standard atmosphere, from one day-by-day
    orbit of a box on each of its 41 levels, written as the table writes them."""
    model = quarvo.QuarvoModel.with_defaults()
    boxes = []
    for part in (range(1, 26), range(26, 42)):
        cfg = quarvo.DiurnConfig(integration_days=1, cpp_compatibility=True,
                                 boxes=[quarvo.DiurnBoxSpec(level) for level in part])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            boxes += model.run_diurn(cfg).boxes
    return {level: (f"{b.altitude_km:.1f}", f"{b.pressure_mb:.4g}", f"{b.temperature_k:.1f}")
            for level, b in enumerate(boxes, start=1)}


def test_the_readme_table_of_the_standard_atmosphere_is_the_model_s():
    assert readme_levels() == model_levels()



DECKS = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks"


def readme_path_records():
    """The path records of the README's example: the first fenced block of its
    section on path mode, the terminator last."""
    text = README.read_text(encoding="utf-8")
    block = text[text.index("## Path mode"):].split("```\n", 2)[1]
    return block.rstrip("\n").split("\n")


def run_with_records(directory, records, levels=(15, 25), **cfg):
    """A DIURN run of boxes at `levels` from the built-in decks, the control
    deck's terminator line replaced by `records`."""
    directory.mkdir()
    for path in DECKS.iterdir():
        (directory / path.name).write_bytes(path.read_bytes())
    deck = (directory / "fort01.x").read_bytes()
    terminator = readme_path_records()[-1].encode()
    assert deck.count(terminator) == 1
    (directory / "fort01.x").write_bytes(deck.replace(terminator, "\r\n".join(records).encode()))
    model = quarvo.QuarvoModel.from_data_dir(directory)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(v) for v in levels], **cfg))


def test_what_the_readme_says_of_its_path_example_holds(tmp_path):
    records = readme_path_records()
    first, second, terminator = records
    assert second[55:60].strip() == "-2" and second[60:65].strip() == "2.0"
    out = run_with_records(tmp_path / "example", records)
    # The snapshot is the series' last step (a species held through the day,
    # ozone here, recomputed from its mixing ratio: to rounding).
    for i, box in enumerate(out.boxes):
        for name in quarvo.IMPLICIT_SPECIES_NAMES:
            assert getattr(box.implicit, name) == pytest.approx(out.species_grid(name)[i, -1], rel=1e-15), name
    # The path's time grid, not the configuration's.
    hours = [2.0 * k for k in range(13)]
    user_grid = run_with_records(tmp_path / "user_grid", records, elapsed_time_hours=hours)
    assert list(user_grid.elapsed_seconds) == list(out.elapsed_seconds) and len(out.elapsed_seconds) != len(hours)
    # Two levels lower: the coordinates of boxes that start there and are not shifted.
    unshifted = second[:55] + "     " + second[60:]
    lower = run_with_records(tmp_path / "lower", [first, unshifted, terminator], levels=(13, 23))
    assert list(out.altitude_km) == list(lower.altitude_km)
    assert list(out.pressure_mb) == list(lower.pressure_mb)
    # The aerosol factor leaves the J-values alone; the BOXRN factor changes nothing.
    unscaled = run_with_records(tmp_path / "unscaled", [first, second[:60], terminator])
    rained = run_with_records(tmp_path / "rained", [first, second + "  5.0", terminator])
    for name in quarvo.JVALUE_NAMES:
        assert (out.jvalue_grid(name) == unscaled.jvalue_grid(name)).all(), name
    assert any((out.species_grid(n) != unscaled.species_grid(n)).any() for n in quarvo.IMPLICIT_SPECIES_NAMES)
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert (out.species_grid(name) == rained.species_grid(name)).all(), name
