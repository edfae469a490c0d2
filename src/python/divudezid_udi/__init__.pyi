"""Envelops impelemented in C++."""

from collections.abc import Iterable, Iterator, Sequence
from typing import Any, ClassVar, overload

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

# A factor of `*` or divisor of `/`: a complex scalar (Python or numpy, any
# precision) gives a complex product, a real one a real product.
_Scalar: TypeAlias = complex | np.number[Any] | np.bool_
# One computed sample vector of a WaveCache: class name, sub-grid offset in
# quanta of 1e-5 time units, quantized shape parameters, dtype and length.
_CacheEntry: TypeAlias = tuple[str, int, tuple[int, ...], np.dtype[Any], int]

# Every class of the module is made by the binding layer, whose classes have a
# metaclass of their own.
class _BindingType(type): ...

class WaveCache(metaclass=_BindingType):
    """Cache for waveforms. The same envelope might yield both real and complex wave data which will be cached separately."""

    def __init__(self, resolution: float) -> None: ...
    def resolution(self) -> float:
        """Get the resolution of the cache."""

    def __repr__(self) -> str: ...
    def __len__(self) -> int: ...
    def __bool__(self) -> bool: ...
    def entries(self) -> list[_CacheEntry]:
        """The computed sample vectors: (class name, sub-grid offset in quanta, features, dtype, length) each."""

    @property
    def nbytes(self) -> int:
        """Bytes held by the computed sample vectors."""

    def clear(self) -> None:
        """Frees every computed sample vector; the grid stays."""

class AbstractEnvelope(metaclass=_BindingType):
    def start(self) -> float: ...
    def end(self) -> float: ...
    def is_complex(self) -> bool: ...
    def copy(self) -> Self: ...
    def __copy__(self) -> Self: ...
    @overload
    def __add__(self, other: AbstractEnvelope, /) -> EnvSum: ...
    @overload
    def __add__(self, x: float, /) -> Self: ...
    @overload
    def __radd__(self, other: AbstractEnvelope, /) -> EnvSum: ...
    @overload
    def __radd__(self, x: float, /) -> Self: ...
    # Only envelopes: `env += 0.0` falls back to __add__ at run time.
    def __iadd__(self, other: AbstractEnvelope, /) -> EnvSum: ...  # type: ignore[misc]
    # numpy leaves `array * env` to the envelope, which refuses arrays.
    __array_ufunc__: None
    def __mul__(self, x: _Scalar, /) -> AbstractEnvelope: ...
    def __rmul__(self, x: _Scalar, /) -> AbstractEnvelope: ...
    def __rshift__(self, x: float, /) -> AbstractEnvelope: ...
    def __repr__(self) -> str: ...
    def duration(self) -> float: ...
    def __neg__(self) -> AbstractEnvelope: ...
    # env - 0 returns env, as env + 0 does.
    @overload
    def __sub__(self, other: AbstractEnvelope, /) -> EnvSum: ...
    @overload
    def __sub__(self, x: float, /) -> Self: ...
    def __isub__(self, other: AbstractEnvelope, /) -> EnvSum: ...  # type: ignore[misc]
    def __truediv__(self, x: _Scalar, /) -> AbstractEnvelope: ...

class Envelope(AbstractEnvelope): ...

class Gaussian(Envelope):
    """Gaussian envelope."""

    def __init__(self, t0: float, w: float, amp: float) -> None:
        """Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.

        Args:
            t0: centre of the pulse, in time units.
            w: full width at half maximum, in time units. The pulse spans t0 - 3w to t0 + 3w.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Centre, in time units."""

    @property
    def w(self) -> float:
        """Full width at half maximum, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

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

        Args:
            t0: centre of the pulse, in time units.
            w: full width at half maximum, in time units.
            amp: amplitude, dimensionless (stored in single precision).
            coef: DRAG coefficient, in time units (it multiplies the time derivative).
            df: detuning of the rotation, in cycles per time unit.
            phase: phase of the rotation at t = 0, in radians.
        """

    @property
    def t0(self) -> float:
        """Centre, in time units."""

    @property
    def w(self) -> float:
        """Width (FWHM for GaussianDRAG, full length for CosineDRAG), in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def coef(self) -> float:
        """DRAG coefficient, in time units."""

    @property
    def df(self) -> float:
        """Detuning, in cycles per time unit."""

    @property
    def phase(self) -> float:
        """Phase at t = 0, in radians."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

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

        Args:
            t0: centre of the pulse, in time units.
            w: full length of the raised cosine, in time units.
            amp: amplitude, dimensionless (stored in single precision).
            coef: DRAG coefficient, in time units (it multiplies the time derivative).
            df: detuning of the rotation, in cycles per time unit.
            phase: phase of the rotation at t = 0, in radians.
        """

    @property
    def t0(self) -> float:
        """Centre, in time units."""

    @property
    def w(self) -> float:
        """Width (FWHM for GaussianDRAG, full length for CosineDRAG), in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def coef(self) -> float:
        """DRAG coefficient, in time units."""

    @property
    def df(self) -> float:
        """Detuning, in cycles per time unit."""

    @property
    def phase(self) -> float:
        """Phase at t = 0, in radians."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Triangle(Envelope):
    """Triangle envelope."""

    def __init__(self, t0: float, tlen: float, amp: float, fall: bool) -> None:
        """Parameters:
        t0 is the start of Triangle, tlen is the duriation, amp is the amplitude and fall indicates whether the Triangle is falling or rising.

        Args:
            t0: start of the pulse, in time units.
            tlen: length, in time units. The ramp covers [t0, t0 + tlen).
            amp: amplitude, dimensionless (stored in single precision).
            fall: True for a ramp from 1 down to 0, False for 0 up to 1.
        """

    @property
    def t0(self) -> float:
        """Start, in time units."""

    @property
    def tlen(self) -> float:
        """Length, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def fall(self) -> bool:
        """Whether the ramp falls from 1 to 0."""

    def params(self) -> dict[str, float | bool]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Rect(Envelope):
    """Rectangle envelope."""

    def __init__(self, t0: float, tlen: float, amp: float) -> None:
        """Parameters:
        t0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.

        Args:
            t0: start of the pulse, in time units. (included)
            tlen: length, in time units. The end t0 + tlen is excluded.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Start, in time units."""

    @property
    def tlen(self) -> float:
        """Length, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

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

        Args:
            t0: time of the rising edge's half height, in time units.
            tlen: time between the two half heights, in time units.
            w_left: FWHM of the rising edge's Gaussian kernel, in time units.
            w_right: FWHM of the falling edge's Gaussian kernel, in time units.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Rising edge's half-height time, in time units."""

    @property
    def tlen(self) -> float:
        """Time between the half heights, in time units."""

    @property
    def w_left(self) -> float:
        """FWHM of the rising edge's kernel, in time units."""

    @property
    def w_right(self) -> float:
        """FWHM of the falling edge's kernel, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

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

        Args:
            t0: start of the rectangle, in time units.
            tlen: length of the rectangle, in time units.
            amp: amplitude, dimensionless (stored in single precision).
            w: FWHM of the smoothing Gaussian kernel, in time units.
            ripple0: amplitude of the sine of one half period over tlen, dimensionless.
            ripple1: amplitude of the cosine of one half period over tlen, dimensionless.
            ripple2: amplitude of the sine of two half periods over tlen, dimensionless.
            ripple3: amplitude of the cosine of two half periods over tlen, dimensionless.
        """

    @property
    def t0(self) -> float:
        """Start, in time units."""

    @property
    def tlen(self) -> float:
        """Length, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def w(self) -> float:
        """FWHM of the kernel, in time units."""

    @property
    def ripple0(self) -> float:
        """Ripple 0, dimensionless."""

    @property
    def ripple1(self) -> float:
        """Ripple 1, dimensionless."""

    @property
    def ripple2(self) -> float:
        """Ripple 2, dimensionless."""

    @property
    def ripple3(self) -> float:
        """Ripple 3, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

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

        Args:
            t0: start of the pulse, in time units.
            tlen: length T, in time units.
            amp: amplitude, dimensionless (stored in single precision).
            m: power of the sine, an integer.
            n: power of the cosine, an integer.
            k: half periods over tlen, dimensionless.
            phase: phase added to the argument, in radians.
        """

    @property
    def t0(self) -> float:
        """Start, in time units."""

    @property
    def tlen(self) -> float:
        """Length, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def m(self) -> int:
        """Power of the sine."""

    @property
    def n(self) -> int:
        """Power of the cosine."""

    @property
    def k(self) -> float:
        """Half periods over tlen."""

    @property
    def phase(self) -> float:
        """Phase of the argument, in radians."""

    def params(self) -> dict[str, float | int]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class GaussianXPower(Envelope):
    """Gaussian envelope multiplied by x^m."""

    def __init__(self, t0: float, w: float, amp: float, m: int) -> None:
        """Parameters:
        t0 is the center, w is the width at half maximum, amp is the amplitude.
        Mathmatical formula: Gaussian(t0, w) * x^m

        Args:
            t0: centre of the pulse, in time units.
            w: full width at half maximum, in time units.
            amp: amplitude, dimensionless (stored in single precision). The samples carry (t - t0)**m in time units to the power m.
            m: power of t - t0, an integer.
        """

    @property
    def t0(self) -> float:
        """Centre, in time units."""

    @property
    def w(self) -> float:
        """Full width at half maximum, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    @property
    def m(self) -> int:
        """Power of t - t0."""

    def params(self) -> dict[str, float | int]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class GaussianSquare(Envelope):
    """Flat top with Gaussian rising and falling edges."""

    def __init__(self, t0: float, tlen: float, w: float, amp: float) -> None:
        """Parameters:
        t0 is the start of the flat top, tlen its length, w the width at half maximum of the Gaussian edges, and amp the amplitude.

        Args:
            t0: start of the flat top, in time units.
            tlen: length of the flat top, in time units.
            w: full width at half maximum of the Gaussian edges, in time units. The pulse spans t0 - 3w to t0 + tlen + 3w.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Start of the flat top, in time units."""

    @property
    def tlen(self) -> float:
        """Length of the flat top, in time units."""

    @property
    def w(self) -> float:
        """Full width at half maximum of the edges, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class CosineSquare(Envelope):
    """Flat top with squared-cosine rising and falling ramps."""

    def __init__(self, t0: float, tlen: float, w: float, amp: float) -> None:
        """Parameters:
        t0 is the start of the flat top, tlen its length, w the length of each ramp, and amp the amplitude.

        Args:
            t0: start of the flat top, in time units.
            tlen: length of the flat top, in time units.
            w: length of each ramp, in time units. The pulse spans t0 - w to t0 + tlen + w.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Start of the flat top, in time units."""

    @property
    def tlen(self) -> float:
        """Length of the flat top, in time units."""

    @property
    def w(self) -> float:
        """Length of each ramp, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Sech(Envelope):
    """Hyperbolic secant envelope."""

    def __init__(self, t0: float, w: float, amp: float) -> None:
        """Parameters:
        t0 is the center of the pulse, w is the width at half maximum, and amp is the amplitude.

        Args:
            t0: centre of the pulse, in time units.
            w: full width at half maximum, in time units. The pulse spans t0 - 6w to t0 + 6w.
            amp: amplitude, dimensionless (stored in single precision).
        """

    @property
    def t0(self) -> float:
        """Centre, in time units."""

    @property
    def w(self) -> float:
        """Full width at half maximum, in time units."""

    @property
    def amp(self) -> float:
        """Amplitude, dimensionless."""

    def params(self) -> dict[str, float]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class Custom(Envelope):
    """Custom envelope from arbitrary waveform data."""

    @overload
    def __init__(self, start: float, dt: float, data: npt.NDArray[Any]) -> None:
        """Custom envelope from arbitrary waveform.
        Parameters:
        start is the start time, dt is the sample interval of the input data, and data is a 1-D numeric array (float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted via promotion).

        Args:
            start: time of the first sample, in time units.
            dt: time between samples, in time units.
            data: the samples, dimensionless; stored as float32 or complex64.
        """

    @overload
    def __init__(self, start: float, dt: float, data: npt.ArrayLike) -> None:
        """The same with data given as a sequence of numbers (a list or tuple), read by numpy.asarray."""

    @property
    def dt(self) -> float:
        """Time between samples, in time units."""

    @property
    def data(self) -> npt.NDArray[np.float64] | npt.NDArray[np.complex128]:
        """The samples as stored (float32 or complex64 values), as a read-only float64 or complex128 array."""

    def params(
        self,
    ) -> dict[str, float | npt.NDArray[np.float64] | npt.NDArray[np.complex128]]:
        """The constructor's arguments by name: type(env)(**env.params()) makes the same envelope."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

# The composites below have no constructor: operators, align, split, mix,
# chirp and unpickling make them.

class MixExp(AbstractEnvelope):
    @property
    def df(self) -> float:
        """Frequency, in cycles per time unit."""

    @property
    def phase(self) -> float:
        """Phase, in radians."""

    @property
    def dynamical(self) -> bool:
        """Whether the oscillation runs in absolute time."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvMix(AbstractEnvelope):
    @property
    def env(self) -> AbstractEnvelope:
        """The mixed envelope."""

    @property
    def df(self) -> float:
        """Frequency of the oscillation, in cycles per time unit."""

    @property
    def phase(self) -> float:
        """Phase of the oscillation, in radians."""

    @property
    def dynamical(self) -> bool:
        """Whether the oscillation runs in absolute time."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvChirp(AbstractEnvelope):
    @property
    def env(self) -> AbstractEnvelope:
        """The chirped envelope (a sum as it was when chirped: it never grows)."""

    @property
    def f0(self) -> float:
        """Frequency at the start of the envelope, in cycles per time unit."""

    @property
    def f1(self) -> float:
        """Frequency at the end of the envelope, in cycles per time unit."""

    @property
    def phase(self) -> float:
        """Phase at the start of the envelope, in radians."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvShift(AbstractEnvelope):
    @property
    def env(self) -> AbstractEnvelope:
        """The delayed envelope."""

    @property
    def shift(self) -> float:
        """The delay, in time units."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class RealEnvProd(AbstractEnvelope):
    @property
    def env(self) -> AbstractEnvelope:
        """The scaled envelope."""

    @property
    def factor(self) -> float:
        """The real factor (single precision), dimensionless."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class COMPLEXEnvProd(AbstractEnvelope):
    @property
    def env(self) -> AbstractEnvelope:
        """The scaled envelope."""

    @property
    def factor(self) -> complex:
        """The complex factor (single precision parts), dimensionless."""

    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

class EnvSum(AbstractEnvelope):
    def __len__(self) -> int: ...
    def __getitem__(self, arg0: int, /) -> AbstractEnvelope: ...
    def __iter__(self) -> Iterator[AbstractEnvelope]: ...
    def __bool__(self) -> bool: ...
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes, /) -> None: ...

@overload
def decode_envelope(
    env: AbstractEnvelope, wc: WaveCache, *, out: _Wave | None = None
) -> tuple[float, _Wave]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().
    """

@overload
def decode_envelope(
    env: AbstractEnvelope,
    wc: WaveCache,
    start: float,
    end: float,
    *,
    out: _Wave | None = None,
) -> tuple[float, _Wave]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer)."""

def layout(
    env: AbstractEnvelope,
    wc: WaveCache,
    start: float | None = None,
    end: float | None = None,
) -> tuple[float, int]:
    """The (t_first, n) a decode returns, without rendering: the time of the first sample and the number of samples, so that arrays for `out` can be made first."""

def decode_many(
    envelopes: Iterable[AbstractEnvelope],
    wc: WaveCache,
    windows: Iterable[tuple[float, float] | None] | None = None,
    threads: int | None = None,
    out: Iterable[_Wave | None] | None = None,
) -> list[tuple[float, _Wave]]:
    """Decodes a list of envelopes through one cache on a pool of native threads and returns the list of (start_time, wave) in order, each as decode_envelope gives it."""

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
def align(env: AbstractEnvelope, dt: npt.ArrayLike, amp: _ComplexAmplitudes) -> EnvSum:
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

def chirp(env: AbstractEnvelope, f0: float, f1: float, phase: float) -> EnvChirp:
    """Multiplies the envelope by a linear frequency sweep from f0 at its start to f1 at its end.
    env * exp(i * (-2 * pi * (f0 * tau + (f1 - f0) * tau**2 / (2 * T)) + phase)), tau = t - env.start(), T = env.duration(); the sweep moves with later shifts.

    One node over env: a sum is chirped whole, as one sequence, and never
    grows afterwards (a later += on it gives a new sum).

    Args:
        env: the envelope to chirp; its span fixes where the sweep starts and how long it runs.
        f0: frequency at env.start(), in cycles per time unit.
        f1: frequency at env.end(), in cycles per time unit.
        phase: phase at env.start(), in radians.

    Raises:
        ValueError: f0, f1 or phase is not finite, or env has zero duration while f0 != f1.
        TypeError: a complex number or a string is given for f0, f1 or phase.
    """

def plot(
    env: AbstractEnvelope,
    wc: WaveCache,
    ax: Any = None,
    start: float | None = None,
    end: float | None = None,
) -> Any:
    """Draws the samples of env decoded on wc's grid and returns the axes.

    The time axis starts at the decode's first-sample time. A real envelope
    gets one trace; a complex one gets two, I (real part) and Q (imaginary
    part). With start and end, only that window is decoded. Without ax, the
    current axes of matplotlib are used.

    Args:
        env: the envelope to draw.
        wc: the cache whose grid the samples are decoded on.
        ax: matplotlib axes to draw into (default: the current axes).
        start: start of the window, in time units, on the grid.
        end: end of the window, in time units, on the grid.

    Raises:
        ImportError: matplotlib is not installed (pip install matplotlib).
    """

def to_dac(
    wave: npt.NDArray[Any],
    full_scale: float,
    bits: int = 16,
    clip: str = "raise",
    *,
    out: npt.NDArray[np.int16] | None = None,
) -> npt.NDArray[np.int16]:
    """The samples as the codes of a DAC of `bits` bits, right-aligned in int16: round-half-to-even of x / full_scale * (2**(bits-1) - 1), computed in float64; shape (n,) for a real wave, (n, 2) with I and Q for a complex one.

    A sample is beyond full scale when its code lies outside
    ±(2**(bits-1) - 1) or when it is infinite; a sample a hair above
    full_scale whose code rounds to the top code is not. NaN always raises.

    Args:
        wave: 1-D float32 or complex64 samples (float64 and complex128 too),
            in the units of full_scale.
        full_scale: the value of the top code, in the units of the samples;
            positive and finite.
        bits: the DAC's resolution, an integer from 2 to 16.
        clip: "raise" refuses samples beyond full scale (ValueError with
            their count, the first index and its value); "saturate" sets
            them to the top or bottom code with a RuntimeWarning giving
            their count.
        out: an int16 array of shape (n,) or (n, 2), C-contiguous and
            writeable, to write the codes into; it is returned. Its shape is
            checked before anything is written; when a sample is refused it
            holds the saturated codes (0 for NaN).
    """

def padded_window(
    env: AbstractEnvelope, wc: WaveCache, granularity: int = 1, min_length: int = 1
) -> tuple[float, float]:
    """The window (start, end) of grid times that holds every sample of env, whose first grid index is a multiple of granularity and whose sample count is a multiple of granularity, at least min_length.

    decode_envelope(env, wc, start, end) gives the array to upload to an
    instrument that plays from sequencer clock edges.

    Args:
        env: the envelope.
        wc: the cache whose grid the window lies on.
        granularity: the instrument's granularity, in samples (an integer,
            at least 1).
        min_length: the shortest waveform the instrument plays, in samples
            (an integer, at least 1).
    """

class Program:
    """Waveforms and a playlist whose plays add up to an envelope's samples.

    Made by compile_program (and by unpickling). Row r of the playlist adds
    playlist["gain"][r] * waveforms[playlist["waveform"][r]] from grid index
    playlist["index"][r] on; render() does exactly that.
    """

    @property
    def waveforms(self) -> tuple[_Wave, ...]:
        """The waveforms, unique by content: read-only float32 (real envelope) or
        complex64 (complex envelope) arrays of peak magnitude 1, copies of the
        cache's samples. Programs compiled against one library share its table:
        this is its first len(waveforms) entries."""

    @property
    def playlist(self) -> npt.NDArray[np.void]:
        """The plays, one row each, sorted by index: a read-only structured array
        of fields index (int64, the grid index of the waveform's first sample),
        waveform (int32) and gain (float32 or complex64)."""

    @property
    def resolution(self) -> float:
        """The interval of the grid the program was compiled on (time units)."""

    @property
    def granularity(self) -> int:
        """Every waveform's length and every play's index are multiples of it."""

    @property
    def min_length(self) -> int:
        """Every waveform holds at least this many samples."""

    @property
    def nbytes(self) -> int:
        """Bytes held by the waveforms (the playlist's are playlist.nbytes)."""

    def is_complex(self) -> bool:
        """Whether the waveforms and gains are complex."""

    def __len__(self) -> int: ...
    def render(
        self, start: float | None = None, end: float | None = None, *, out: _Wave | None = None
    ) -> tuple[float, _Wave]:
        """The samples the plays add up to, as decode_envelope returns them:
        (t_first, wave) over the envelope's extent, or over the window
        [start, end) with the same window rules; out= writes into the caller's
        array (1-D, C-contiguous, writeable, float32 or complex64, of the
        decode's size)."""

    def to_dac(self, full_scale: float, bits: int = 16) -> tuple[npt.NDArray[np.int16], ...]:
        """The waveforms as DAC codes of `bits` bits (to_dac at a full scale of 1:
        their peaks take the full range), in order. The gains then go to the
        instrument's gain registers as gain / full_scale. Refuses, naming the
        row, a play whose |gain| times its waveform's peak exceeds full_scale."""

    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __getstate__(self) -> dict[str, Any]: ...
    def __setstate__(self, state: dict[str, Any]) -> None: ...

def compile_program(
    env: AbstractEnvelope,
    wc: WaveCache,
    granularity: int = 1,
    min_length: int = 1,
    gap: int = 0,
    library: Program | None = None,
) -> Program:
    """Compiles env, on wc's grid, into a Program: a few waveforms and a playlist.

    A term that is one cached primitive times a constant, alone in its span,
    plays the primitive's samples with the constant as its gain; terms whose
    padded spans overlap or lie fewer than gap samples apart are rendered
    together into one waveform. Waveforms are padded to multiples of
    granularity (at least min_length samples) and start on grid indices that
    are multiples of it. With library=an earlier Program, its waveform table is
    reused and extended. The interpreter lock is released while compiling.

    Args:
        env: the envelope.
        wc: the cache whose grid and cached samples the program uses.
        granularity: the instrument's granularity, in samples (an integer,
            at least 1).
        min_length: the shortest waveform the instrument plays, in samples
            (an integer, at least 1).
        gap: terms whose padded spans lie fewer than this many samples apart
            share one waveform (an integer, at least 0).
        library: an earlier Program compiled with the same grid, granularity
            and min_length, whose waveforms this program extends.
    """
