"""Envelops impelemented in C++."""

from . import _core
from ._core import *  # noqa: F401,F403
from ._core import __version__  # noqa: F401
from ._plot import plot
from ._program import Program, compile_program

# The compiled module gives its classes and functions this package as their
# module (pickles refer to divudezid_udi.X); plot and the programs join them.
for _name in (plot, Program, compile_program):
    _name.__module__ = __name__
del _name
__doc__ = _core.__doc__
