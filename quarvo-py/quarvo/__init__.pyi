"""QUARVO: a photochemical box model of the stratosphere. The classes and
names of the extension module, typed in ``_quarvo.pyi``, and the layer above
it: Datasets (``to_dataset``) and sweeps (``run_sweep``)."""

import os
from typing import Any, Iterable, Optional, Union

from . import _quarvo as _quarvo
from ._quarvo import *
from ._quarvo import CtmConfig, CtmOutput, DiurnConfig, DiurnOutput, No2ConstrainedDiurnConfig, No2ConstrainedDiurnOutput
from ._quarvo import PanicException as PanicException
from ._quarvo import __all__ as __all__

__all__ += ["to_dataset", "run_sweep"]

__version__: str
"""The package version, the same as in the package metadata."""

def to_dataset(
    output: Union[DiurnOutput, No2ConstrainedDiurnOutput, CtmOutput],
    config: Optional[Union[DiurnConfig, No2ConstrainedDiurnConfig, CtmConfig]] = None,
) -> Any:
    """A run's output as an ``xarray.Dataset``: see ``quarvo.dataset.to_dataset``."""

def run_sweep(
    cfg: DiurnConfig,
    latitudes_deg: Iterable[float],
    julian_days: Iterable[int],
    *,
    data_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
    client: Any = None,
    workers: Optional[int] = None,
    progress: Optional[bool] = None,
) -> Any:
    """The DIURN run of *cfg* at every latitude and day, as one ``xarray.Dataset``:
    see ``quarvo.sweep.run_sweep``."""
