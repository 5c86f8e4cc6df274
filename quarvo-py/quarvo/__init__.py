"""QUARVO: a photochemical box model of the stratosphere."""

from . import _quarvo
from ._quarvo import *  # noqa: F401,F403
from ._quarvo import PanicException  # noqa: F401
from ._version import __version__  # noqa: F401

__all__ = list(_quarvo.__all__) + ["to_dataset", "run_sweep"]


# The layer above the module lives in submodules that import xarray, Dask and
# tqdm when called; these wrappers keep `import quarvo` free of them.
def to_dataset(output, config=None):
    """A run's output as an ``xarray.Dataset``: see ``quarvo.dataset.to_dataset``."""
    from .dataset import to_dataset as implementation

    return implementation(output, config)


def run_sweep(cfg, latitudes_deg, julian_days, *, data_dir=None, client=None, workers=None, progress=None):
    """The DIURN run of *cfg* at every latitude and day, as one ``xarray.Dataset``:
    see ``quarvo.sweep.run_sweep``."""
    from .sweep import run_sweep as implementation

    return implementation(cfg, latitudes_deg, julian_days, data_dir=data_dir, client=client,
                          workers=workers, progress=progress)
