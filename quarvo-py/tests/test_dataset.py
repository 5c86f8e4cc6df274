# quarvo.to_dataset: every variable holds the same bits as the output's own
# accessor for each run kind; the labels, units and Dataset attributes; the
# netCDF4 round trip; the ImportError without xarray.
import json
import subprocess
import sys

import numpy as np
import pytest

import quarvo
from quarvo import _quarvo
from quarvo._plain import config_from_data, config_to_data

xr = pytest.importorskip("xarray")

SPECIES, LONG_LIVED, JVALUES = _quarvo.IMPLICIT_SPECIES_NAMES, _quarvo.LONG_LIVED_NAMES, _quarvo.JVALUE_NAMES


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


def diurn_config():
    return quarvo.DiurnConfig(latitude_deg=45.0, julian_day=196,
                              boxes=[quarvo.DiurnBoxSpec(15), quarvo.DiurnBoxSpec(20, temp_offset_k=-3.0)])


@pytest.fixture(scope="module")
def runs():
    """(output, config) of a small run of each kind."""
    model = quarvo.QuarvoModel.with_defaults()
    diurn_cfg = diurn_config()
    diurn = model.run_diurn(diurn_cfg)
    no2_cfg = quarvo.No2ConstrainedDiurnConfig(diurn_cfg, list(diurn.species_profile("no2") * 1.2), 1200,
                                               iterations=1)
    ctm_cfg = quarvo.CtmConfig(latitude_deg=45.0, julian_day=196, integration_days=2,
                               boxes=[quarvo.CtmBoxSpec(15), quarvo.CtmBoxSpec(20)])
    return {
        "diurn": (diurn, diurn_cfg),
        "no2": (model.run_diurn_no2_constrained(no2_cfg), no2_cfg),
        "ctm": (model.run_ctm(ctm_cfg), ctm_cfg),
    }


def check_values(ds, output):
    run = output.output if isinstance(output, quarvo.No2ConstrainedDiurnOutput) else output
    for name in SPECIES:
        assert same_bits(ds["noon_density"].sel(species=name), run.species_profile(name)), name
        if "time" in ds.dims:
            assert same_bits(ds["density"].sel(species=name), run.species_grid(name)), name
    for name in LONG_LIVED:
        assert same_bits(ds["mixing_ratio"].sel(long_lived=name), run.long_lived_profile(name)), name
    for name in JVALUES:
        assert same_bits(ds["j"].sel(photolysis=name), run.jvalue_profile(name)), name
    for name in ("altitude_km", "pressure_mb", "temperature_k", "air_density_cm3"):
        assert same_bits(ds[name], getattr(run, name)), name
        assert ds[name].dims == ("box",)
    assert list(ds["box"].values) == list(range(len(run)))
    if isinstance(output, quarvo.CtmOutput):
        assert "time" not in ds.dims and "density" not in ds
    else:
        assert same_bits(ds["elapsed_seconds"], run.elapsed_seconds)
        assert ds["time_hhmm"].dtype == np.int32 and np.array_equal(ds["time_hhmm"], run.time_hhmm)
        assert ds["density"].dims == ("box", "species", "time")
    if isinstance(output, quarvo.No2ConstrainedDiurnOutput):
        assert same_bits(ds["noy_scale"], output.noy_scale)
        assert same_bits(ds["modeled_no2_cm3"], output.modeled_no2_cm3)
    else:
        assert "noy_scale" not in ds and "modeled_no2_cm3" not in ds
    diagnostics = run.diagnostics
    for name in ("raxloop", "radcount", "newraf_nonconvergence_count", "rafday_nonconvergence_count",
                 "rafday_max_final_relative_correction", "rafday_max_correction_iterations"):
        assert ds.attrs[f"diagnostics_{name}"] == getattr(diagnostics, name), name
    assert ds.attrs["warnings"] == "\n".join(diagnostics.rafday_warnings)


KINDS = {"diurn": "diurn", "no2": "no2_constrained_diurn", "ctm": "ctm"}


@pytest.mark.parametrize("kind", KINDS)
def test_a_dataset_holds_the_bits_of_the_outputs_arrays(kind, runs):
    output, cfg = runs[kind]
    ds = quarvo.to_dataset(output, cfg)
    check_values(ds, output)
    assert ds.attrs["run_kind"] == KINDS[kind]
    assert (ds.attrs["latitude_deg"], ds.attrs["julian_day"]) == (45.0, 196)
    assert ds.attrs["quarvo_version"] == quarvo.__version__ and ds.attrs["Conventions"].startswith("CF-")
    assert type(cfg).__name__ in ds.attrs["configuration"] and "julian_day: 196" in ds.attrs["configuration"]


@pytest.mark.parametrize("kind", KINDS)
def test_synthetic_outputs_with_warnings_and_counters(kind):
    # Known values in every field (conftest.py), warnings and counters that a
    # small real run does not have.
    output = _quarvo._synthetic_output(kind, 3, 0 if kind == "ctm" else 5)
    ds = quarvo.to_dataset(output)
    check_values(ds, output)
    assert ds.attrs["warnings"] == "box 1: no convergence\nbox 2: no convergence"
    assert "latitude_deg" not in ds.attrs and "not given" in ds.attrs["configuration"]
    assert ds["density" if kind != "ctm" else "noon_density"].sel(box=1, species="o3").values.flat[0] == 2010.0


@pytest.mark.parametrize("kind", KINDS)
def test_every_variable_and_coordinate_has_units_and_a_long_name(kind, runs):
    ds = quarvo.to_dataset(*runs[kind])
    for name, variable in ds.variables.items():
        assert isinstance(variable.attrs.get("units"), str) and variable.attrs["units"], name
        assert isinstance(variable.attrs.get("long_name"), str) and variable.attrs["long_name"], name
    units = {name: ds[name].attrs["units"] for name in ("density", "noon_density", "mixing_ratio", "j",
                                                         "altitude_km", "pressure_mb", "temperature_k")
             if name in ds}
    assert units.items() <= {"density": "cm-3", "noon_density": "cm-3", "mixing_ratio": "mol mol-1", "j": "s-1",
                             "altitude_km": "km", "pressure_mb": "hPa", "temperature_k": "K"}.items()
    assert list(ds["species"].values) == list(SPECIES)
    assert list(ds["long_lived"].values) == list(LONG_LIVED)
    assert list(ds["photolysis"].values) == list(JVALUES)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("synthetic", [False, True], ids=["run", "synthetic"])
def test_the_netcdf_file_reads_back_identical(kind, synthetic, runs, tmp_path):
    pytest.importorskip("netCDF4")
    if synthetic:
        output, cfg = _quarvo._synthetic_output(kind, 3, 0 if kind == "ctm" else 5), None
    else:
        output, cfg = runs[kind]
    ds = quarvo.to_dataset(output, cfg)
    path = tmp_path / "out.nc"
    ds.to_netcdf(path)
    with xr.open_dataset(path) as back:
        back.load()
    xr.testing.assert_identical(back, ds)
    for name in ds.data_vars:
        assert same_bits(back[name], ds[name]), name
    assert back.attrs["warnings"] == ds.attrs["warnings"]
    if cfg is not None:
        # The file holds the configuration to run again.
        assert config_to_data(config_from_data(json.loads(back.attrs["configuration_json"]))) == config_to_data(cfg)


def test_a_nan_box_stays_nan_through_the_file(tmp_path):
    # A box whose computation failed holds NaN; the file's fill value must not
    # turn it into a number, nor a number into NaN.
    pytest.importorskip("netCDF4")
    model = quarvo.QuarvoModel.with_defaults()
    cfg = diurn_config()
    ds = quarvo.to_dataset(model.run_diurn(cfg), cfg)
    ds["density"][0, 3, :] = np.nan
    ds.to_netcdf(tmp_path / "nan.nc")
    with xr.open_dataset(tmp_path / "nan.nc") as back:
        assert same_bits(back["density"], ds["density"])


def test_refuses_what_is_not_an_output():
    with pytest.raises(TypeError, match="output must be a DiurnOutput"):
        quarvo.to_dataset(quarvo.DiurnConfig())
    output = _quarvo._synthetic_output("ctm", 1, 0)
    with pytest.raises(TypeError, match="config must be the CtmConfig of the run"):
        quarvo.to_dataset(output, quarvo.DiurnConfig())


def test_without_xarray_an_import_error_names_the_package(monkeypatch):
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match="^to_dataset needs xarray: install python3-xarray$"):
        quarvo.to_dataset(_quarvo._synthetic_output("ctm", 1, 0))


def test_import_quarvo_stays_light():
    script = ("import sys, quarvo\n"
              "heavy = {'xarray', 'pandas', 'dask', 'distributed', 'tqdm', 'matplotlib', 'netCDF4'} & set(sys.modules)\n"
              "print(sorted(heavy))\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
