# quarvo.plot: each function draws the values it is given (a line's data are
# the output's own arrays), labels its axes with names and units, draws on the
# Axes it is given or on a Figure of its own, and refuses an unknown species,
# box or layout with a message that names it. Without matplotlib it raises
# ImportError naming the Debian package.
import io
import sys
import warnings

import numpy as np
import pytest

import quarvo
from quarvo import _quarvo

xr = pytest.importorskip("xarray")
matplotlib = pytest.importorskip("matplotlib")
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

import quarvo.plot  # noqa: E402

SPECIES = _quarvo.IMPLICIT_SPECIES_NAMES
# Matplotlib's mathtext (log-axis tick labels, cm$^{-3}$) builds a pyparsing
# grammar on the first drawing. With warning options on the command line (-X
# dev, -W) pyparsing turns on its diagnostics of grammars, named warn_*, which
# find fault with matplotlib 3.6's grammar: about matplotlib's code, not ours.
PYPARSING_DIAGNOSTICS = "ignore:warn_[a-z_]+:UserWarning"


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


@pytest.fixture(scope="module")
def model():
    return quarvo.QuarvoModel.with_defaults()


@pytest.fixture(scope="module")
def diurn_cfg():
    return quarvo.DiurnConfig(latitude_deg=45.0, julian_day=196,
                              boxes=[quarvo.DiurnBoxSpec(level) for level in (12, 15, 20)])


@pytest.fixture(scope="module")
def diurn(model, diurn_cfg):
    return model.run_diurn(diurn_cfg)


@pytest.fixture(scope="module")
def ctm(model):
    return model.run_ctm(quarvo.CtmConfig(latitude_deg=45.0, julian_day=196, integration_days=2,
                                          boxes=[quarvo.CtmBoxSpec(15), quarvo.CtmBoxSpec(20)]))


@pytest.fixture(scope="module")
def no2(model, diurn, diurn_cfg):
    cfg = quarvo.No2ConstrainedDiurnConfig(diurn_cfg, list(diurn.species_profile("no2") * 1.1), 1200,
                                           iterations=1)
    return model.run_diurn_no2_constrained(cfg)


def hours(output):
    return 12.0 + output.elapsed_seconds / 3600.0


# --- cycle


@pytest.mark.parametrize("box", [0, 2, -1])
def test_a_cycle_s_line_is_the_species_series_of_its_box(diurn, box):
    ax = quarvo.plot.cycle(diurn, "ClO", box=box)
    (line,) = ax.lines
    assert same_bits(line.get_ydata(), diurn.species_grid("clo")[box])
    assert np.array_equal(line.get_xdata(), hours(diurn))
    assert ax.get_xlabel() == "Local solar time"
    assert ax.get_ylabel() == "ClO number density (cm$^{-3}$)"
    altitude = diurn.altitude_km[box]
    assert ax.get_title() == f"box {box % 3}, {altitude:.1f} km"


def test_a_cycle_of_the_dataset_with_its_configuration_names_the_column(diurn, diurn_cfg):
    ds = quarvo.to_dataset(diurn, diurn_cfg)
    ax = quarvo.plot.cycle(ds, ["no", "NO2", " n2o5 "], box=1)
    assert [line.get_label() for line in ax.lines] == ["NO", "NO2", "N2O5"]
    for line, name in zip(ax.lines, ["no", "no2", "n2o5"]):
        assert same_bits(line.get_ydata(), diurn.species_grid(name)[1])
    assert ax.get_legend() is not None
    assert ax.get_ylabel() == "Number density (cm$^{-3}$)"
    assert ax.get_title() == f"45°N, day 196, box 1, {diurn.altitude_km[1]:.1f} km"
    # The densities span decades (NO falls at night): a log axis, from noon to noon.
    assert ax.get_yscale() == "log" and ax.get_xlim() == (12.0, 36.0)
    labels = [ax.xaxis.get_major_formatter()(x, 0) for x in (12, 18, 24, 30, 36)]
    assert labels == ["12:00", "18:00", "00:00", "06:00", "12:00"]


def test_a_species_held_all_day_is_drawn_on_a_linear_axis(diurn):
    # Ozone is held at its long-lived value without evolve_ozone.
    assert quarvo.plot.cycle(diurn, "o3").get_yscale() == "linear"


def test_a_cycle_of_an_no2_constrained_run_is_that_of_its_final_run(no2):
    ax = quarvo.plot.cycle(no2, "no2", box=2)
    assert same_bits(ax.lines[0].get_ydata(), no2.output.species_grid("no2")[2])


def test_a_ctm_run_has_no_cycle(ctm):
    with pytest.raises(ValueError, match="cycle needs a time series: a CTM run has none"):
        quarvo.plot.cycle(ctm, "o3")


# --- profile


def test_a_profile_s_lines_are_the_noon_densities_against_altitude(diurn):
    ax = quarvo.plot.profile(diurn, ["o3", "clo"])
    for line, name in zip(ax.lines, ["o3", "clo"]):
        assert same_bits(line.get_xdata(), diurn.species_profile(name))
        assert same_bits(line.get_ydata(), diurn.altitude_km)
    assert ax.get_xscale() == "log"
    assert ax.get_xlabel() == "Noon number density (cm$^{-3}$)"
    assert ax.get_ylabel() == "Altitude (km)"


def test_a_ctm_profile_is_of_the_end_of_its_integration(ctm):
    ax = quarvo.plot.profile(ctm, "hno3")
    assert same_bits(ax.lines[0].get_xdata(), ctm.species_profile("hno3"))
    assert ax.get_xlabel() == "HNO3 end-of-run number density (cm$^{-3}$)"


def test_boxes_out_of_altitude_order_are_drawn_bottom_up(model):
    out = model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in (20, 12, 15)]))
    line = quarvo.plot.profile(out, "o3").lines[0]
    order = [1, 2, 0]
    assert same_bits(line.get_ydata(), out.altitude_km[order])
    assert same_bits(line.get_xdata(), out.species_profile("o3")[order])


# --- the Axes


def test_without_an_axes_each_function_draws_on_a_figure_of_its_own(diurn):
    first, second = quarvo.plot.cycle(diurn, "oh"), quarvo.plot.profile(diurn, "oh")
    assert isinstance(first, Axes) and type(first.figure) is Figure and first.figure is not second.figure
    # A Figure without pyplot: no backend of a window, nothing for pyplot to keep.
    assert type(first.figure.canvas).__name__ == "FigureCanvasBase"


def test_the_functions_draw_on_the_axes_given(diurn):
    fig = Figure()
    left, right = fig.subplots(1, 2)
    assert quarvo.plot.profile(diurn, "o3", ax=left) is left
    assert quarvo.plot.cycle(diurn, "o3", ax=right) is right
    assert len(left.lines) == len(right.lines) == 1 and len(fig.axes) == 2


@pytest.mark.filterwarnings(PYPARSING_DIAGNOSTICS)
def test_a_figure_of_the_plots_is_written_as_png(diurn):
    fig = Figure(layout="constrained")
    left, right = fig.subplots(1, 2)
    quarvo.plot.profile(diurn, ["o3", "no2"], ax=left)
    quarvo.plot.cycle(diurn, ["no", "no2"], ax=right)
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png")
    assert buffer.getvalue().startswith(b"\x89PNG\r\n\x1a\n")


# --- refusals


@pytest.mark.parametrize("function", ["cycle", "profile", "latitude_day"])
def test_an_unknown_species_is_named_with_the_valid_ones(diurn, function):
    with pytest.raises(ValueError) as refused:
        getattr(quarvo.plot, function)(diurn, "ozone")
    message = str(refused.value)
    assert message.startswith("unknown species 'ozone'; the species are no, no2, no3,")
    assert all(name in message for name in SPECIES)


def test_an_unknown_species_in_a_list_is_named(diurn):
    with pytest.raises(ValueError, match="unknown species 'clox'"):
        quarvo.plot.profile(diurn, ["clo", "clox"])


@pytest.mark.parametrize("box", [3, -4])
def test_a_box_out_of_range_is_refused(diurn, box):
    with pytest.raises(ValueError, match=f"box {box} is out of range: the data have 3 boxes, counted from 0"):
        quarvo.plot.cycle(diurn, "o3", box=box)


@pytest.mark.parametrize("box", [1.0, True, "1"])
def test_a_box_is_an_integer(diurn, box):
    with pytest.raises(TypeError, match="box must be an integer"):
        quarvo.plot.cycle(diurn, "o3", box=box)


def test_data_must_be_an_output_or_its_dataset(diurn):
    with pytest.raises(TypeError, match="data must be a DiurnOutput, No2ConstrainedDiurnOutput or CtmOutput"):
        quarvo.plot.profile(diurn.boxes, "o3")


# --- sweeps: a synthetic Dataset of a sweep's layout (latitude and julian_day
# in front of the columns' own dimensions, the time steps padded with NaN).

LATITUDES = np.array([-60.0, 0.0, 30.0])
DAYS = np.array([15, 105, 196, 288])


def synthetic_sweep(n_boxes=2, n_time=5, values=None):
    shape = (len(LATITUDES), len(DAYS), n_boxes, len(SPECIES))
    if values is None:
        # Spanning decades: 10**(6 + latitude index + day index / 4 + box + species / 40).
        exponent = (6 + np.arange(shape[0])[:, None, None, None] + np.arange(shape[1])[None, :, None, None] / 4
                    + np.arange(n_boxes)[None, None, :, None] + np.arange(len(SPECIES))[None, None, None, :] / 40)
        values = 10.0 ** exponent
    seconds = np.tile(np.linspace(0.0, 86400.0, n_time), shape[:2] + (1,))
    seconds[0, 0, -2:] = np.nan  # a polar column with fewer steps
    density = np.repeat(values[..., None], n_time, axis=-1) * (1 + np.arange(n_time) / 10)
    density[0, 0, :, :, -2:] = np.nan
    return xr.Dataset(
        {"noon_density": (("latitude", "julian_day", "box", "species"), values, {"units": "cm-3"}),
         "density": (("latitude", "julian_day", "box", "species", "time"), density, {"units": "cm-3"})},
        coords={"latitude": LATITUDES, "julian_day": DAYS, "box": np.arange(n_boxes), "species": list(SPECIES),
                "altitude_km": (("box",), 20.0 + 5 * np.arange(n_boxes)),
                "elapsed_seconds": (("latitude", "julian_day", "time"), seconds)})


def spied_axes():
    """An Axes whose contourf records its arguments and its contour set."""
    ax = Figure().add_subplot()
    calls = []
    contourf = ax.contourf

    def spy(*args, **kwargs):
        calls.append((args, kwargs, contourf(*args, **kwargs)))
        return calls[-1][2]

    ax.contourf = spy
    return ax, calls


def test_latitude_day_draws_the_noon_densities_over_latitude_and_day():
    sweep = synthetic_sweep()
    ax, calls = spied_axes()
    assert quarvo.plot.latitude_day(sweep, "BrO", box=1, ax=ax) is ax
    ((days, latitudes, z), kwargs, filled), = calls
    assert np.array_equal(days, DAYS) and np.array_equal(latitudes, LATITUDES)
    assert same_bits(z, sweep["noon_density"].sel(species="bro").isel(box=1).values)
    # Spanning decades: logarithmic levels, and a colour bar that names the quantity.
    # 10**7.275 to 10**10.025: the 4 decades from 1e7 to 1e11, 2 levels a decade.
    assert np.allclose(np.log10(filled.levels), np.arange(7.0, 11.01, 0.5))
    assert ax.get_xlabel() == "Day of year" and ax.get_ylabel() == "Latitude (°N)"
    assert ax.get_title() == "BrO at noon, box 1, 25.0 km"
    (colorbar_axes,) = [a for a in ax.figure.axes if a is not ax]
    assert colorbar_axes.get_ylabel() == "BrO noon number density (cm$^{-3}$)"
    assert [ax.yaxis.get_major_formatter()(y, 0) for y in (-60, 0, 30)] == ["60°S", "0°", "30°N"]


def test_latitude_day_of_values_within_a_decade_uses_linear_levels():
    shape = (len(LATITUDES), len(DAYS), 1, len(SPECIES))
    values = 1e12 * (1 + np.arange(np.prod(shape)).reshape(shape) / np.prod(shape))
    ax, calls = spied_axes()
    quarvo.plot.latitude_day(synthetic_sweep(n_boxes=1, values=values), "o3", ax=ax)
    ((_, _, z), _, filled), = calls
    assert same_bits(z, values[:, :, 0, SPECIES.index("o3")])
    assert np.allclose(np.diff(filled.levels), filled.levels[1] - filled.levels[0])
    assert filled.levels[0] <= values.min() and filled.levels[-1] >= values.max() and len(filled.levels) <= 12


def test_latitude_day_of_a_uniform_field_is_one_colour():
    # Ozone held at its long-lived value: the same everywhere but for rounding.
    shape = (len(LATITUDES), len(DAYS), 1, len(SPECIES))
    values = np.full(shape, 3.1e12)
    values[0, 0] *= 1 + 2e-16
    ax, calls = spied_axes()
    quarvo.plot.latitude_day(synthetic_sweep(n_boxes=1, values=values), "o3", ax=ax)
    ((_, _, z), _, filled), = calls
    assert filled.levels[0] < 3.1e12 * 0.999 and filled.levels[-1] > 3.1e12 * 1.001
    inside = [k for k in range(len(filled.levels) - 1) if filled.levels[k] <= 3.1e12 < filled.levels[k + 1]]
    assert len(inside) == 1


def test_latitude_day_leaves_failed_columns_and_zeros_blank():
    sweep = synthetic_sweep()
    sweep["noon_density"][1, 2] = np.nan  # a failed column
    sweep["noon_density"][2, 0] = 0.0  # a polar-night radical at noon
    ax, calls = spied_axes()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quarvo.plot.latitude_day(sweep, "clo", ax=ax)
    ((_, _, z), _, _), = calls
    expected = sweep["noon_density"].sel(species="clo").isel(box=0).values
    assert np.isnan(z[1, 2]) and np.isnan(z[2, 0])
    kept = np.isfinite(z)
    assert kept.sum() == expected.size - 2 and same_bits(z[kept], expected[kept])


@pytest.mark.parametrize("latitudes, days", [([0.0], [15, 105]), ([0.0, 30.0], [15])])
def test_latitude_day_needs_two_latitudes_and_two_days(latitudes, days):
    sweep = synthetic_sweep().sel(latitude=latitudes, julian_day=days)
    with pytest.raises(ValueError, match="latitude_day needs at least two latitudes and two days"):
        quarvo.plot.latitude_day(sweep, "o3")


def test_latitude_day_needs_a_sweep(diurn):
    with pytest.raises(ValueError, match="latitude_day needs a sweep's Dataset"):
        quarvo.plot.latitude_day(diurn, "o3")


def test_a_sweep_s_column_is_drawn_without_its_padding():
    sweep = synthetic_sweep()
    with pytest.raises(ValueError, match="cycle draws one column: select one of the sweep's columns first"):
        quarvo.plot.cycle(sweep, "o3")
    column = sweep.isel(latitude=0, julian_day=0)
    line = quarvo.plot.cycle(column, "o3", box=1).lines[0]
    assert same_bits(line.get_ydata(), column["density"].sel(species="o3").isel(box=1).values[:3])
    assert np.array_equal(line.get_xdata(), 12.0 + column["elapsed_seconds"].values[:3] / 3600)
    profile_line = quarvo.plot.profile(sweep.isel(latitude=[2], julian_day=[1]), "o3").lines[0]
    assert same_bits(profile_line.get_xdata(), sweep["noon_density"].sel(species="o3")[2, 1].values)


# --- without the optional libraries


@pytest.mark.parametrize("function, args", [("cycle", ("o3",)), ("profile", ("o3",)),
                                            ("latitude_day", ("o3",))])
def test_without_matplotlib_a_plot_names_the_package_to_install(monkeypatch, function, args):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match=f"^quarvo.plot.{function} needs matplotlib: install python3-matplotlib$"):
        getattr(quarvo.plot, function)(synthetic_sweep(), *args)


def test_without_xarray_a_plot_names_the_package_to_install(monkeypatch, diurn):
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match="needs xarray: install python3-xarray$"):
        quarvo.plot.cycle(diurn, "o3")


def test_latitude_day_draws_a_real_sweep_s_columns(model):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(12), quarvo.DiurnBoxSpec(18)])
    sweep = quarvo.run_sweep(cfg, [-30.0, 45.0], [80, 172], workers=2, progress=False)
    ax, calls = spied_axes()
    quarvo.plot.latitude_day(sweep, "no2", box=1, ax=ax)
    ((days, latitudes, z), _, _), = calls
    assert list(days) == [80, 172] and list(latitudes) == [-30.0, 45.0]
    for i, latitude in enumerate((-30.0, 45.0)):
        for j, day in enumerate((80, 172)):
            cfg.latitude_deg, cfg.julian_day = latitude, day
            assert z[i, j] == model.run_diurn(cfg).species_profile("no2")[1]
    # One column of it, drawn over the day.
    column = sweep.sel(latitude=45.0, julian_day=172)
    line = quarvo.plot.cycle(column, "no2", box=1).lines[0]
    assert same_bits(line.get_ydata(), model.run_diurn(cfg).species_grid("no2")[1])
