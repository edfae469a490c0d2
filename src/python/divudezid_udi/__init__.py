"""Envelops impelemented in C++."""

from . import _core
from ._core import *  # noqa: F401,F403
from ._core import __version__  # noqa: F401
from ._plot import plot

# The compiled module gives its classes and functions this package as their
# module (pickles refer to divudezid_udi.X); plot joins them.
plot.__module__ = __name__
__doc__ = _core.__doc__
