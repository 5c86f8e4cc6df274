"""Configurations as plain data and back.

``config_to_data(cfg)`` turns a ``DiurnConfig`` (or a ``CtmConfig`` or a
``No2ConstrainedDiurnConfig``) into dicts, lists, floats, ints, bools, strings
and None, which pickle and go to JSON as they are; ``config_from_data(data)``
builds the same configuration again. Every field is carried, the boxes, the
custom atmosphere and the initial mixing ratios included: the fields of a
class are the parameters of its constructor, which sets each of them. Each
object becomes a dict with its class under "type"; a field left out of a dict
takes the constructor's default.
"""

import inspect
import json
from typing import Tuple

from . import _quarvo

# The classes a configuration is made of.
_CLASSES = {cls.__name__: cls for cls in (
    _quarvo.DiurnConfig, _quarvo.DiurnBoxSpec, _quarvo.CustomAtmosphereProfile,
    _quarvo.LongLivedMixingRatios, _quarvo.No2ConstrainedDiurnConfig,
    _quarvo.CtmConfig, _quarvo.CtmBoxSpec)}
_SCALARS: Tuple[type, ...] = (bool, int, float, str)


def fields(cls):
    """The field names of a configuration class, in constructor order."""
    return list(inspect.signature(cls).parameters)


def _to_data(value, where):
    cls = _CLASSES.get(type(value).__name__)
    if cls is not None and type(value) is cls:
        data = {"type": cls.__name__}
        for name in fields(cls):
            data[name] = _to_data(getattr(value, name), f"{where}.{name}")
        return data
    if isinstance(value, (list, tuple)):
        return [_to_data(item, f"{where}[{i}]") for i, item in enumerate(value)]
    if value is None or isinstance(value, _SCALARS):
        return value
    raise TypeError(f"{where}: {type(value).__name__} is not part of a configuration")


def config_to_data(cfg):
    """A configuration as plain data (see the module's docstring)."""
    if type(cfg).__name__ not in _CLASSES or type(cfg) is not _CLASSES[type(cfg).__name__]:
        raise TypeError(f"cfg must be a DiurnConfig, CtmConfig or No2ConstrainedDiurnConfig, "
                        f"not {type(cfg).__name__}")
    return _to_data(cfg, "cfg")


def _from_data(data, where):
    if isinstance(data, dict):
        name = data.get("type")
        cls = _CLASSES.get(name) if isinstance(name, str) else None
        if cls is None:
            raise ValueError(f"{where}: a dict needs a 'type' out of {sorted(_CLASSES)}, got {name!r}")
        known = fields(cls)
        unknown = [key for key in data if key != "type" and key not in known]
        if unknown:
            raise ValueError(f"{where}: {name} has no field {unknown[0]!r}")
        values = {key: _from_data(value, f"{where}.{key}") for key, value in data.items() if key != "type"}
        try:
            return cls(**values)
        except (TypeError, ValueError) as error:
            raise type(error)(f"{where}: {error}") from None
    if isinstance(data, (list, tuple)):
        return [_from_data(item, f"{where}[{i}]") for i, item in enumerate(data)]
    if data is None or isinstance(data, _SCALARS):
        return data
    raise TypeError(f"{where}: {type(data).__name__} is not plain configuration data")


def config_from_data(data):
    """The configuration that ``config_to_data`` turned into *data*."""
    if not isinstance(data, dict):
        raise TypeError(f"data must be a dict, not {type(data).__name__}")
    return _from_data(data, "data")


def config_to_json(cfg):
    """``config_to_data`` as JSON text (floats written to round-trip)."""
    return json.dumps(config_to_data(cfg), separators=(",", ":"))


def describe(data, indent=""):
    """A configuration's plain data in words: one ``field: value`` line per
    field, nested objects indented below their field."""
    lines = []
    for key, value in data.items():
        if key == "type":
            continue
        if isinstance(value, dict):
            lines.append(f"{indent}{key}: {value['type']}")
            lines.append(describe(value, indent + "  "))
        elif isinstance(value, list) and value and isinstance(value[0], dict):
            lines.append(f"{indent}{key}: {len(value)} x {value[0]['type']}")
            for i, item in enumerate(value):
                short = ", ".join(f"{k}={_word(v)}" for k, v in item.items() if k != "type")
                lines.append(f"{indent}  [{i}] {short}")
        else:
            lines.append(f"{indent}{key}: {_word(value)}")
    return "\n".join(line for line in lines if line)


def _word(value):
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, list):
        return "[" + ", ".join(_word(v) for v in value) + "]"
    return repr(value) if isinstance(value, str) else str(value)
