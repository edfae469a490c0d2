"""Envelops impelemented in C++."""

from collections.abc import Sequence
from typing import Any, overload

import numpy as np
import numpy.typing as npt
from typing_extensions import Self, TypeAlias

__version__: str

# Samples handed back by decode_envelope: float32 for a real envelope,
# complex64 for a complex one.
_Wave: TypeAlias = npt.NDArray[np.float32] | npt.NDArray[np.complex64]
# Amplitudes that align takes as real numbers (converted to float32).
_RealAmplitudes: TypeAlias = (
    npt.NDArray[np.floating[Any] | np.integer[Any] | np.bool_] | Sequence[float] | float
)
# Amplitudes that align takes as complex numbers (converted to complex64).
_ComplexAmplitudes: TypeAlias = (
    npt.NDArray[np.complexfloating[Any, Any]] | Sequence[complex] | complex
)

# A factor of `*`: a complex scalar (Python or numpy, any precision) gives a
# complex product, a real one a real product.
_Scalar: TypeAlias = complex | np.number[Any] | np.bool_

# Every class of the module is made by the binding layer, whose classes have a
# metaclass of their own.
class _BindingType(type): ...

class WaveCache(metaclass=_BindingType):
    """Cache for waveforms. The same envelope might yield both real and complex wave data which will be cached separately."""

    def __init__(self, resolution: float) -> None: ...
    def resolution(self) -> float:
        """Get the resolution of the cache."""

    def __repr__(self) -> str: ...

class AbstractEnvelope(metaclass=_BindingType):
    def start(self) -> float: ...
    def end(self) -> float: ...
    def is_complex(self) -> bool: ...
    def copy(self) -> Self: ...
    def __copy__(self) -> Self: ...
    @overload
    def __add__(self, x: float, /) -> Self: ...
    @overload
    def __add__(self, other: AbstractEnvelope, /) -> EnvSum: ...
    @overload
    def __radd__(self, x: float, /) -> Self: ...
    @overload
    def __radd__(self, other: AbstractEnvelope, /) -> EnvSum: ...
    # Only envelopes: `env += 0.0` falls back to __add__ at run time.
    def __iadd__(self, other: AbstractEnvelope, /) -> EnvSum: ...  # type: ignore[misc]
    # numpy leaves `array * env` to the envelope, which refuses arrays.
    __array_ufunc__: None
    def __mul__(self, x: _Scalar, /) -> AbstractEnvelope: ...
    def __rmul__(self, x: _Scalar, /) -> AbstractEnvelope: ...
    def __rshift__(self, x: float, /) -> AbstractEnvelope: ...
    def __repr__(self) -> str: ...

class Envelope(AbstractEnvelope): ...

class Gaussian(Envelope):
    """Gaussian envelope."""

    def __init__(self, t0: float, w: float, amp: float) -> None:
        """Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class GaussianDRAG(Envelope):
    """Gaussian envelope shaped with DRAG."""

    def __init__(
        self, t0: float, w: float, amp: float, coef: float, df: float, phase: float
    ) -> None:
        """Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        Mathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class CosineDRAG(Envelope):
    """Cosine envelope shaped with DRAG."""

    def __init__(
        self, t0: float, w: float, amp: float, coef: float, df: float, phase: float
    ) -> None:
        """Parameters:
        t0 is the center of Cosine, w is the width of Cosine, and amp is the amplitude.
        Mathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Triangle(Envelope):
    """Triangle envelope."""

    def __init__(self, t0: float, tlen: float, amp: float, fall: bool) -> None:
        """Parameters:
        t0 is the start of Triangle, tlen is the duriation, amp is the amplitude and fall indicates whether the Triangle is falling or rising.
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Rect(Envelope):
    """Rectangle envelope."""

    def __init__(self, t0: float, tlen: float, amp: float) -> None:
        """Parameters:
        t0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Flattop(Envelope):
    """Rectangular envelope convolved with Gaussian kernel."""

    def __init__(
        self, t0: float, tlen: float, w_left: float, w_right: float, amp: float
    ) -> None:
        """Parameters:
        t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
        w_left(w_right) is the width of Gaussian kernel to convolve the left(right) edge of Rect.
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class RippleRect(Envelope):
    """Rectangular envelope with ripples convolved with Gaussian kernel."""

    def __init__(
        self,
        t0: float,
        tlen: float,
        amp: float,
        w: float,
        ripple0: float,
        ripple1: float,
        ripple2: float,
        ripple3: float,
    ) -> None:
        """Parameters:
        t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
        ripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.
        w is the width of Gaussian kernel to convolve the Rect.
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class PowerSineCosine(Envelope):
    """Envelope with sin and cos power functions."""

    def __init__(
        self,
        t0: float,
        tlen: float,
        amp: float,
        m: int,
        n: int,
        k: float,
        phase: float,
    ) -> None:
        """Parameters:
        t0 is the start, tlen is the duration, amp is the amplitude.
        Mathmatical formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class GaussianXPower(Envelope):
    """Gaussian envelope multiplied by x^m."""

    def __init__(self, t0: float, w: float, amp: float, m: int) -> None:
        """Parameters:
        t0 is the center, w is the width at half maximum, amp is the amplitude.
        Mathmatical formula: Gaussian(t0, w) * x^m
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Custom(Envelope):
    """Custom envelope from arbitrary waveform data."""

    def __init__(self, start: float, dt: float, data: npt.NDArray[Any]) -> None:
        """Custom envelope from arbitrary waveform.
        Parameters:
        start is the start time, dt is the sample interval of the input data, and data is a 1-D numeric array (float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted via promotion).
        """

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

# The composites below have no constructor: operators, align, split, mix and
# unpickling make them.

class MixExp(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvMix(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvShift(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class RealEnvProd(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class COMPLEXEnvProd(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvSum(AbstractEnvelope):
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

@overload
def decode_envelope(env: AbstractEnvelope, wc: WaveCache) -> tuple[float, _Wave]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().
    """

@overload
def decode_envelope(
    env: AbstractEnvelope, wc: WaveCache, start: float, end: float
) -> tuple[float, _Wave]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer)."""

def serialization(env: AbstractEnvelope) -> bytes:
    """Serializes the envelope to support pickle.dumps."""

def deserialization(serialized: bytes) -> AbstractEnvelope:
    """Serializes the envelope to support pickle.loads."""

@overload
def align(env: AbstractEnvelope, dt: npt.ArrayLike) -> EnvSum:
    """FAST aligning the envelope to the given time shifts."""

@overload
def align(env: AbstractEnvelope, dt: npt.ArrayLike, amp: _RealAmplitudes) -> EnvSum:
    """FAST aligning the envelope to the given time shifts and real amplitudes."""

@overload
def align(
    env: AbstractEnvelope, dt: npt.ArrayLike, amp: _ComplexAmplitudes
) -> EnvSum:
    """FAST aligning the envelope to the given time shifts and complex amplitudes."""

def split(
    env: AbstractEnvelope, starts: npt.ArrayLike, ends: npt.ArrayLike
) -> list[AbstractEnvelope]:
    """Split env according to starts and ends.
    The provided starts and ends must be pre-sorted and have the same length.
    """

def mix(
    env: AbstractEnvelope, df: float, phase: float, dynamical: bool
) -> AbstractEnvelope:
    """FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
