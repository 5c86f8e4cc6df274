# What the README tells of the model, checked against the model so that it
# cannot go stale: the table of the standard atmosphere's levels.
import pathlib
import warnings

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
