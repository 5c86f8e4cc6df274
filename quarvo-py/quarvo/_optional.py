"""The optional libraries of the layer above the module, imported when a
function needs one, so that ``import quarvo`` stays as light as the module."""

import importlib


def require(module, debian_package, user):
    """Import and return *module*; if it is missing, raise ImportError naming
    the Debian package that brings it, e.g. "run_sweep needs xarray: install
    python3-xarray"."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(f"{user} needs {module.split('.')[0]}: install {debian_package}",
                          name=module) from error
