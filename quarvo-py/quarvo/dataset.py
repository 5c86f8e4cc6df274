"""A run's output as an xarray Dataset: ``to_dataset(output)``.

The arrays come from the output's own accessors (``species_grid``,
``species_profile``, ``long_lived_profile``, ``jvalue_profile`` and the
coordinates), stacked without arithmetic, so the Dataset holds the same bits.
``column_arrays`` (NumPy only) is shared with the sweep's workers, so that a
column of a sweep carries the same variables as ``to_dataset`` of its run.
"""

import numpy as np

from . import _quarvo
from ._optional import require
from ._plain import config_to_data, config_to_json, describe
from ._version import __version__

CONVENTIONS = "CF-1.8"

# The attributes of every variable and coordinate, by name: units in UDUNITS
# form, a long name, and the CF standard name where CF has one.
ATTRS = {
    "box": {"units": "1", "long_name": "box index, from 0 in output order"},
    "species": {"units": "1", "long_name": "short-lived (implicit) species"},
    "long_lived": {"units": "1", "long_name": "long-lived species and family totals"},
    "photolysis": {"units": "1", "long_name": "photolysis reaction (J-value)"},
    "altitude_km": {"units": "km", "long_name": "altitude of the box", "standard_name": "altitude"},
    "pressure_mb": {"units": "hPa", "long_name": "air pressure of the box", "standard_name": "air_pressure"},
    "temperature_k": {"units": "K", "long_name": "air temperature of the box (its level's plus its offset)",
                      "standard_name": "air_temperature"},
    "air_density_cm3": {"units": "cm-3", "long_name": "air number density of the box's level"},
    "elapsed_seconds": {"units": "s", "long_name": "time since the noon that starts the cycle"},
    "time_hhmm": {"units": "1", "long_name": "local solar time as HHMM (1200 is noon)"},
    "density": {"units": "cm-3", "long_name": "number density over the 24-hour cycle"},
    "noon_density": {"units": "cm-3", "long_name": "number density at noon (the box snapshot)"},
    "mixing_ratio": {"units": "mol mol-1", "long_name": "long-lived mole fraction in air"},
    "j": {"units": "s-1", "long_name": "daily-mean photolysis rate"},
    "noy_scale": {"units": "1", "long_name": "factor on the box's NOy that fits the observed NO2"},
    "modeled_no2_cm3": {"units": "cm-3", "long_name": "modelled NO2 number density at the target local time"},
}
# A CTM box's snapshot is the end of its integration, not a noon.
CTM_NOON_DENSITY = {"units": "cm-3", "long_name": "number density at the end of the box's integration"}

BOX_COORDS = ("altitude_km", "pressure_mb", "temperature_k", "air_density_cm3")
TIME_COORDS = ("elapsed_seconds", "time_hhmm")
DIAGNOSTICS = ("raxloop", "radcount", "newraf_nonconvergence_count", "rafday_nonconvergence_count",
               "rafday_max_final_relative_correction", "rafday_max_correction_iterations")
RUN_KINDS = {"DiurnOutput": "diurn", "No2ConstrainedDiurnOutput": "no2_constrained_diurn", "CtmOutput": "ctm"}


def _stack(accessor, names):
    """One accessor's arrays of every name, stacked along a new axis 1."""
    return np.stack([accessor(name) for name in names], axis=1)


def column_arrays(output):
    """The arrays, counters and warnings of a run's output as plain data:
    {"kind", "arrays": {name: (dims, ndarray)}, "diagnostics": {name: value},
    "warnings": [text, ...]}."""
    kind = RUN_KINDS.get(type(output).__name__)
    if kind is None or type(output) is not getattr(_quarvo, type(output).__name__):
        raise TypeError("output must be a DiurnOutput, No2ConstrainedDiurnOutput or CtmOutput, "
                        f"not {type(output).__name__}")
    run = output.output if kind == "no2_constrained_diurn" else output
    species, long_lived, jvalues = (_quarvo.IMPLICIT_SPECIES_NAMES, _quarvo.LONG_LIVED_NAMES,
                                    _quarvo.JVALUE_NAMES)
    arrays = {name: (("box",), getattr(run, name)) for name in BOX_COORDS}
    if kind != "ctm":
        arrays["density"] = (("box", "species", "time"), _stack(run.species_grid, species))
        arrays.update({name: (("time",), getattr(run, name)) for name in TIME_COORDS})
    arrays["noon_density"] = (("box", "species"), _stack(run.species_profile, species))
    arrays["mixing_ratio"] = (("box", "long_lived"), _stack(run.long_lived_profile, long_lived))
    arrays["j"] = (("box", "photolysis"), _stack(run.jvalue_profile, jvalues))
    if kind == "no2_constrained_diurn":
        arrays["noy_scale"] = (("box",), np.array(output.noy_scale, dtype=np.float64))
        arrays["modeled_no2_cm3"] = (("box",), np.array(output.modeled_no2_cm3, dtype=np.float64))
    diagnostics = run.diagnostics
    return {
        "kind": kind,
        "arrays": arrays,
        "diagnostics": {name: getattr(diagnostics, name) for name in DIAGNOSTICS},
        "warnings": list(diagnostics.rafday_warnings),
    }


def variable_attrs(name, kind):
    if name == "noon_density" and kind == "ctm":
        return dict(CTM_NOON_DENSITY)
    return dict(ATTRS[name])


def label_coords(n_boxes):
    """The coordinates that label the dimensions box, species, long_lived and photolysis."""
    return {
        "box": (("box",), np.arange(n_boxes, dtype=np.int64), ATTRS["box"]),
        "species": (("species",), np.array(_quarvo.IMPLICIT_SPECIES_NAMES), ATTRS["species"]),
        "long_lived": (("long_lived",), np.array(_quarvo.LONG_LIVED_NAMES), ATTRS["long_lived"]),
        "photolysis": (("photolysis",), np.array(_quarvo.JVALUE_NAMES), ATTRS["photolysis"]),
    }


def _storable(value):
    """A value as a netCDF attribute can hold it: no bools."""
    return int(value) if isinstance(value, bool) else value


def config_attrs(cfg):
    """Dataset attributes of a run's configuration: latitude, day, the
    configuration in words and as JSON."""
    data = config_to_data(cfg)
    diurn = data["diurn"] if data["type"] == "No2ConstrainedDiurnConfig" else data
    attrs = {"latitude_deg": float(diurn["latitude_deg"]), "julian_day": int(diurn["julian_day"])}
    if data["type"] == "No2ConstrainedDiurnConfig":
        attrs["target_hhmm"] = int(data["target_hhmm"])
    attrs["configuration"] = f"{data['type']}\n{describe(data)}"
    attrs["configuration_json"] = config_to_json(cfg)
    return attrs


def dataset_attrs(kind, diagnostics, warnings, cfg=None):
    attrs = {
        "Conventions": CONVENTIONS,
        "title": {"diurn": "QUARVO DIURN run", "no2_constrained_diurn": "QUARVO NO2-constrained DIURN run",
                  "ctm": "QUARVO CTM run"}[kind],
        "source": f"QUARVO {__version__}",
        "quarvo_version": __version__,
        "run_kind": kind,
    }
    if cfg is not None:
        attrs.update(config_attrs(cfg))
    else:
        attrs["configuration"] = "not given (to_dataset was called without config)"
    attrs.update({f"diagnostics_{name}": _storable(value) for name, value in diagnostics.items()})
    attrs["warnings"] = "\n".join(warnings)
    return attrs


_CONFIG_TYPES = {"diurn": "DiurnConfig", "no2_constrained_diurn": "No2ConstrainedDiurnConfig", "ctm": "CtmConfig"}


def to_dataset(output, config=None):
    """A run's output as an ``xarray.Dataset``.

    *output* is a ``DiurnOutput``, ``No2ConstrainedDiurnOutput`` or
    ``CtmOutput``. Dimensions ``box``, ``species``, ``long_lived``,
    ``photolysis`` and (DIURN and NO2 runs) ``time``; variables ``density``
    (box, species, time; cm-3), ``noon_density`` (box, species; cm-3),
    ``mixing_ratio`` (box, long_lived; mol mol-1), ``j`` (box, photolysis;
    s-1, daily means) and, for NO2 runs, ``noy_scale`` and
    ``modeled_no2_cm3`` (box); coordinates ``altitude_km``, ``pressure_mb``,
    ``temperature_k``, ``air_density_cm3`` on ``box`` and
    ``elapsed_seconds``, ``time_hhmm`` on ``time``. The values are the same
    bits as the output's arrays. The Dataset's attributes hold the run kind,
    the package version, the diagnostics counters (``diagnostics_*``) and the
    warnings as text, one per line; an output does not know its
    configuration, so the latitude, the day and the configuration (in words
    and as JSON) are there when the run's configuration is given as
    *config*. Every attribute can be stored in a netCDF file.
    """
    xr = require("xarray", "python3-xarray", "to_dataset")
    column = column_arrays(output)
    kind = column["kind"]
    if config is not None and type(config).__name__ != _CONFIG_TYPES[kind]:
        raise TypeError(f"config must be the {_CONFIG_TYPES[kind]} of the run, not {type(config).__name__}")
    arrays = column["arrays"]
    n_boxes = arrays["altitude_km"][1].shape[0]
    coords = label_coords(n_boxes)
    for name in BOX_COORDS + (TIME_COORDS if kind != "ctm" else ()):
        dims, values = arrays[name]
        coords[name] = (dims, values, ATTRS[name])
    data_vars = {name: (dims, values, variable_attrs(name, kind))
                 for name, (dims, values) in arrays.items() if name not in coords}
    return xr.Dataset(data_vars, coords=coords,
                      attrs=dataset_attrs(kind, column["diagnostics"], column["warnings"], config))
