"""QUARVO: a photochemical box model of the stratosphere. The classes and
names of the extension module, typed in ``_quarvo.pyi``."""

from . import _quarvo as _quarvo
from ._quarvo import *
from ._quarvo import PanicException as PanicException
from ._quarvo import __all__ as __all__

__version__: str
"""The package version, the same as in the package metadata."""
