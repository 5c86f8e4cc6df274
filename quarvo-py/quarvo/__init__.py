"""QUARVO: a photochemical box model of the stratosphere."""

from . import _quarvo
from ._quarvo import *  # noqa: F401,F403
from ._quarvo import PanicException  # noqa: F401
from ._version import __version__  # noqa: F401

__all__ = list(_quarvo.__all__)
