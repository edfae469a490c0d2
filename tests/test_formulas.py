"""Every sample of every shape, recomputed with numpy and scipy from the formula table
of README.md ("Formulas") and its rules for sample times, positions and spans.

The reference below is written from that text alone: each row of the table is a small
numpy function of the time measured from the shape's anchor (`t0`, or `start` for
`Custom`), the position rule moves the evaluation time by the start's rounding to the
1e-5 quantum, and the span rule zeroes every sample outside `[start(), end())`. A render
through `decode_envelope(env, WaveCache(r))` must then agree with it to within 2**-20 of
the pulse's peak, on whole-quantum grids (0.5, 0.1, 0.123) and fractional ones (1/3,
0.123456), for starts on the grid and between quanta.
"""

import math
from fractions import Fraction

import divudezid_udi as dz
import numpy as np
import pytest
from scipy.special import erf

TOLERANCE = 2.0**-20
QUANTUM = 1e-5
QUANTUM_EXACT = Fraction(1, 100_000)
FWHM_PER_SIGMA = 2.3548200450309493  # 2·sqrt(2·ln 2)
EDGE_C = 1.6651092223153954  # 2·sqrt(ln 2)
OFF = 3.1234567  # not a multiple of any grid here, nor of the quantum

GRIDS = [
    pytest.param(0.5, id="r=0.5"),
    pytest.param(0.1, id="r=0.1"),
    pytest.param(1 / 3, id="r=1/3"),
    pytest.param(0.123, id="r=0.123"),
    pytest.param(0.123456, id="r=0.123456"),
]


# ---------------------------------------------------------------------------
# Grid and position rules


class Grid:
    """Sample k at k·r. A resolution that is a whole number of quanta is exact integer
    arithmetic on quanta; any other is the float k*r."""

    def __init__(self, r):
        self.r = r
        quanta = round(r / QUANTUM)
        self.quanta = quanta if abs(r / QUANTUM - quanta) < 1e-6 else None

    def times_exact(self, k):
        if self.quanta is not None:
            return [int(kk) * self.quanta * QUANTUM_EXACT for kk in k]
        return [Fraction(float(kk) * self.r) for kk in k]

    def times(self, k):
        return np.array([float(t) for t in self.times_exact(k)])

    def place(self, s):
        """(k, p) of a start s: q = llround(s/1e-5) quanta, k·r the grid point at or
        before q·1e-5 (one less than half a quantum after it counts as at it; toward
        zero for negative times), and p = k·r + m·1e-5 with m = q - llround(k·r/1e-5)."""
        q = llround(s / QUANTUM)
        if self.quanta is not None:
            k = math.trunc(Fraction(q, self.quanta))
            return k, q * QUANTUM_EXACT
        a = q * QUANTUM
        k = math.trunc(a / self.r)
        if q >= 0 and (k + 1) * self.r - a < 0.5 * QUANTUM:
            k += 1
        elif q < 0 and a - (k - 1) * self.r < 0.5 * QUANTUM:
            k -= 1
        m = q - llround(k * self.r / QUANTUM)
        return k, Fraction(k * self.r) + m * QUANTUM_EXACT


def llround(x):
    """Round half away from zero, as C's llround."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


# ---------------------------------------------------------------------------
# The formula table, one reference node per kind of envelope


class Shape:
    """One primitive: `unit(x, tk)` is its table row as a function of x = t - anchor
    (t the moved time) and the sample time tk; `[start, end)` its span column."""

    def __init__(self, anchor, start, end, unit, amp=1.0):
        self.anchor = anchor
        self.start = start
        self.end = end
        self.unit = unit
        self.amp = float(np.float32(amp))

    def span(self, shift=0.0):
        return self.start + shift, self.end + shift

    def samples(self, grid, k, shift=0.0):
        # The start s (after every shift) is placed at p (see Grid.place): the
        # shape is evaluated at t = t_k + s - p, and is silent unless
        # start() <= t < end(). Exact fractions decide samples on an edge.
        s, e = self.span(shift)
        _, placed = grid.place(s)
        tk_exact = grid.times_exact(k)
        tau_exact = [tk - placed for tk in tk_exact]  # t - start()
        inside = np.array(
            [tau >= 0 and Fraction(s) + tau < Fraction(e) for tau in tau_exact], bool
        )
        out = np.zeros(len(k), complex)
        if inside.any():
            tau = np.array([float(tau) for tau in tau_exact])[inside]
            x = tau + (self.start - self.anchor)
            tk = np.array([float(tk) for tk in tk_exact])[inside]
            out[inside] = self.amp * self.unit(x, tk)
        return out


class Shifted:
    def __init__(self, ref, d):
        self.ref, self.d = ref, d

    def span(self, shift=0.0):
        return self.ref.span(shift + self.d)

    def samples(self, grid, k, shift=0.0):
        return self.ref.samples(grid, k, shift + self.d)


class Scaled:
    def __init__(self, ref, factor):
        self.ref, self.factor = ref, complex(factor)

    def span(self, shift=0.0):
        return self.ref.span(shift)

    def samples(self, grid, k, shift=0.0):
        return self.factor * self.ref.samples(grid, k, shift)


class Summed:
    def __init__(self, refs):
        self.refs = refs

    def span(self, shift=0.0):
        spans = [ref.span(shift) for ref in self.refs]
        return min(s for s, _ in spans), max(e for _, e in spans)

    def samples(self, grid, k, shift=0.0):
        return sum(ref.samples(grid, k, shift) for ref in self.refs)


class Mixed:
    """env · exp(i(-2π·df·t_k + phase)); a later shift d moves the oscillation by d
    only when not dynamical."""

    def __init__(self, ref, df, phase, dynamical):
        self.ref, self.df, self.phase, self.dynamical = ref, df, phase, dynamical

    def span(self, shift=0.0):
        return self.ref.span(shift)

    def samples(self, grid, k, shift=0.0):
        tk = grid.times(k)
        if not self.dynamical:
            tk = tk - shift
        osc = np.exp(1j * (-2 * np.pi * self.df * tk + self.phase))
        return self.ref.samples(grid, k, shift) * osc


class Pulse:
    """A module envelope next to its reference, built by the same operations."""

    def __init__(self, env, ref):
        self.env, self.ref = env, ref

    def __rshift__(self, d):
        return Pulse(self.env >> d, Shifted(self.ref, d))

    def __mul__(self, factor):
        return Pulse(self.env * factor, Scaled(self.ref, factor))

    def __add__(self, other):
        return Pulse(self.env + other.env, Summed([self.ref, other.ref]))


def mixed(pulse, df, phase, dynamical):
    return Pulse(
        dz.mix(pulse.env, df, phase, dynamical), Mixed(pulse.ref, df, phase, dynamical)
    )


def aligned(pulse, shifts, amps):
    amps = np.asarray(amps, np.complex64)
    refs = [Scaled(Shifted(pulse.ref, d), a) for d, a in zip(shifts, amps)]
    return Pulse(dz.align(pulse.env, np.asarray(shifts, float), amps), Summed(refs))


def gauss_unit(x, w):
    sigma = w / FWHM_PER_SIGMA
    return np.exp(-(x**2) / (2 * sigma**2))


def drag_oscillation(tk, df, phase):
    return np.exp(1j * (-2 * np.pi * df * tk + phase))


def gaussian(t0, w, amp):
    return Pulse(
        dz.Gaussian(t0=t0, w=w, amp=amp),
        Shape(t0, t0 - 3 * w, t0 + 3 * w, lambda x, tk: gauss_unit(x, w), amp),
    )


def gaussian_x_power(t0, w, amp, m):
    return Pulse(
        dz.GaussianXPower(t0=t0, w=w, amp=amp, m=m),
        Shape(t0, t0 - 3 * w, t0 + 3 * w, lambda x, tk: x**m * gauss_unit(x, w), amp),
    )


def rect(t0, tlen, amp):
    return Pulse(
        dz.Rect(t0=t0, tlen=tlen, amp=amp),
        Shape(t0, t0, t0 + tlen, lambda x, tk: np.ones_like(x), amp),
    )


def triangle(t0, tlen, amp, fall):
    def unit(x, tk):
        return 1 - x / tlen if fall else x / tlen

    return Pulse(
        dz.Triangle(t0=t0, tlen=tlen, amp=amp, fall=fall),
        Shape(t0, t0, t0 + tlen, unit, amp),
    )


def edge_erf(y, w):
    """erf(c·y/w); a zero width is a hard edge: ±1, and 0 exactly on it."""
    if w == 0:
        return np.sign(y)
    return erf(EDGE_C * y / w)


def flattop(t0, tlen, w_left, w_right, amp):
    def unit(x, tk):
        return (edge_erf(tlen - x, w_right) - edge_erf(-x, w_left)) / 2

    return Pulse(
        dz.Flattop(t0=t0, tlen=tlen, w_left=w_left, w_right=w_right, amp=amp),
        Shape(t0, t0 - 3 * w_left, t0 + tlen + 3 * w_right, unit, amp),
    )


def gaussian_square(t0, tlen, w, amp):
    def unit(x, tk):
        # Gaussian halves of value 1 at the top's ends; no edges at w = 0.
        before = gauss_unit(x, w) if w > 0 else np.zeros_like(x)
        after = gauss_unit(x - tlen, w) if w > 0 else np.zeros_like(x)
        return np.where(x < 0, before, np.where(x > tlen, after, 1.0))

    return Pulse(
        dz.GaussianSquare(t0=t0, tlen=tlen, w=w, amp=amp),
        Shape(t0, t0 - 3 * w, t0 + tlen + 3 * w, unit, amp),
    )


def cosine_square(t0, tlen, w, amp):
    def unit(x, tk):
        if w == 0:
            return np.where((x >= 0) & (x <= tlen), 1.0, 0.0)
        rise = np.sin(np.pi * (x + w) / (2 * w)) ** 2
        fall = np.cos(np.pi * (x - tlen) / (2 * w)) ** 2
        return np.where(x < 0, rise, np.where(x > tlen, fall, 1.0))

    return Pulse(
        dz.CosineSquare(t0=t0, tlen=tlen, w=w, amp=amp),
        Shape(t0, t0 - w, t0 + tlen + w, unit, amp),
    )


def sech(t0, w, amp):
    tau = w / (2 * 1.3169578969248166)  # 2·acosh(2)

    def unit(x, tk):
        return 1 / np.cosh(x / tau)

    return Pulse(
        dz.Sech(t0=t0, w=w, amp=amp),
        Shape(t0, t0 - 6 * w, t0 + 6 * w, unit, amp),
    )


def ripple_rect(t0, tlen, amp, w, r0, r1, r2, r3):
    ripples = (r0, r1, r2, r3)
    omegas = (np.pi, np.pi, 2 * np.pi, 2 * np.pi)
    s = (w + 1e-10) / (2 * np.sqrt(np.log(2)))

    def unit(x, tk):
        if tlen == 0:  # the limit of a profile on a point: no pulse
            return np.zeros_like(x)
        h = x / s
        low = (x - tlen) / s
        u = x - tlen / 2
        value = (1 - r1 - r3) * (erf(h) - erf(low)) / 2
        for j, (rj, wj) in enumerate(zip(ripples, omegas)):
            pj = s * wj / (2 * tlen)
            z = np.exp(1j * wj * u / tlen) * (erf(h + 1j * pj) - erf(low + 1j * pj))
            part = z.imag if j in (0, 2) else z.real
            value = value + rj / 2 * np.exp(-(pj**2)) * part
        return value

    return Pulse(
        dz.RippleRect(
            t0=t0,
            tlen=tlen,
            amp=amp,
            w=w,
            ripple0=r0,
            ripple1=r1,
            ripple2=r2,
            ripple3=r3,
        ),
        Shape(t0, t0 - 3 * w, t0 + tlen + 3 * w, unit, amp),
    )


def power_sine_cosine(t0, tlen, amp, m, n, k, phase):
    def unit(x, tk):
        phi = k * np.pi * x / tlen + phase
        return np.sin(phi) ** m * np.cos(phi) ** n

    return Pulse(
        dz.PowerSineCosine(t0=t0, tlen=tlen, amp=amp, m=m, n=n, k=k, phase=phase),
        Shape(t0, t0, t0 + tlen, unit, amp),
    )


def gaussian_drag(t0, w, amp, coef, df, phase):
    def unit(x, tk):
        sigma = w / FWHM_PER_SIGMA
        g = gauss_unit(x, w)
        dg = -x / sigma**2 * g
        return (g + 1j * coef * dg) * drag_oscillation(tk, df, phase)

    return Pulse(
        dz.GaussianDRAG(t0=t0, w=w, amp=amp, coef=coef, df=df, phase=phase),
        Shape(t0, t0 - 3 * w, t0 + 3 * w, unit, amp),
    )


def cosine_drag(t0, w, amp, coef, df, phase):
    def unit(x, tk):
        c = (1 + np.cos(2 * np.pi * x / w)) / 2
        dc = -(np.pi / w) * np.sin(2 * np.pi * x / w)
        return (c + 1j * coef * dc) * drag_oscillation(tk, df, phase)

    return Pulse(
        dz.CosineDRAG(t0=t0, w=w, amp=amp, coef=coef, df=df, phase=phase),
        Shape(t0, t0 - w / 2, t0 + w / 2, unit, amp),
    )


def custom(start, dt, data):
    data = np.asarray(data)
    stored = data.astype(np.complex64 if np.iscomplexobj(data) else np.float32)
    stored = stored.astype(complex)
    n = stored.size

    def unit(x, tk):
        xs = x / dt
        out = np.zeros(xs.size, complex)
        between = xs < n - 1
        k = np.floor(xs[between]).astype(int)
        frac = xs[between] - k
        out[between] = (1 - frac) * stored[k] + frac * stored[k + 1]
        out[xs == n - 1] = stored[n - 1]
        return out

    return Pulse(dz.Custom(start, dt, data), Shape(start, start, start + n * dt, unit))


# ---------------------------------------------------------------------------
# The rows


def _trace(n, complex_=False):
    i = np.arange(n)
    real = 0.6 * np.sin(0.37 * i) + 0.3 * np.cos(1.9 * i) + 0.05
    if not complex_:
        return real
    return real + 1j * (0.5 * np.cos(0.23 * i) - 0.2 * np.sin(1.3 * i))


def _align_static_mix():
    g = gaussian(6.0, 3.0, 0.8)
    return aligned(mixed(g, 0.05, 0.7, False), [0.0, 12.5, 25.3], [1, 1j, -0.5])


ROWS = {
    # Gaussian
    "Gaussian-w4": lambda: gaussian(12.0, 4.0, 0.5),
    "Gaussian-narrow-offquantum": lambda: gaussian(OFF, 0.37, -0.8),
    "Gaussian-negative-t0": lambda: gaussian(-7.7777777, 1.3, 1.2),
    "Gaussian-shifted": lambda: gaussian(0.0, 2.2, 0.9) >> 5.55555555,
    "Gaussian-zero-width": lambda: gaussian(5.0, 0.0, 1.0),
    # GaussianXPower
    "GaussianXPower-m0": lambda: gaussian_x_power(6.5, 2.0, 0.7, 0),
    "GaussianXPower-m1-narrow-offquantum": lambda: gaussian_x_power(OFF, 0.5, 1.0, 1),
    "GaussianXPower-m3": lambda: gaussian_x_power(10.0, 3.0, 0.01, 3),
    "GaussianXPower-m6-offquantum": lambda: gaussian_x_power(8.7654321, 1.7, 0.2, 6),
    # Rect
    "Rect-on-grid": lambda: rect(2.0, 3.0, 0.6),
    "Rect-offquantum": lambda: rect(OFF, 2.7182818, -0.4),
    "Rect-zero-length": lambda: rect(2.0, 0.0, 1.0),
    # Triangle
    "Triangle-rise": lambda: triangle(1.0, 5.3, 0.8, False),
    "Triangle-fall": lambda: triangle(1.0, 5.3, 0.8, True),
    "Triangle-rise-narrow-offquantum": lambda: triangle(OFF, 0.9, 1.0, False),
    "Triangle-fall-narrow-offquantum": lambda: triangle(OFF, 0.9, 1.0, True),
    # Flattop
    "Flattop-smooth": lambda: flattop(4.0, 10.0, 2.0, 3.0, 0.5),
    "Flattop-narrow-offquantum": lambda: flattop(OFF, 2.5, 0.3, 0.2, 1.0),
    "Flattop-hard-left": lambda: flattop(2.0, 3.0, 0.0, 1.5, 0.7),
    "Flattop-hard-right": lambda: flattop(2.0, 3.0, 1.5, 0.0, 0.7),
    "Flattop-hard-both": lambda: flattop(2.0, 3.0, 0.0, 0.0, 0.7),
    "Flattop-hard-both-offquantum": lambda: flattop(OFF, 2.0, 0.0, 0.0, 1.0),
    # GaussianSquare
    "GaussianSquare-smooth": lambda: gaussian_square(4.0, 10.0, 2.0, 0.5),
    "GaussianSquare-narrow-offquantum": lambda: gaussian_square(OFF, 2.5, 0.3, -1.0),
    "GaussianSquare-no-top": lambda: gaussian_square(6.0, 0.0, 1.5, 0.8),
    "GaussianSquare-zero-width": lambda: gaussian_square(2.0, 3.0, 0.0, 0.7),
    "GaussianSquare-zero-width-offquantum": lambda: gaussian_square(OFF, 2.0, 0.0, 1.0),
    "GaussianSquare-shifted": lambda: gaussian_square(0.0, 4.0, 1.1, 0.9) >> 5.5555555,
    # CosineSquare
    "CosineSquare-smooth": lambda: cosine_square(4.0, 10.0, 2.0, 0.5),
    "CosineSquare-narrow-offquantum": lambda: cosine_square(OFF, 2.5, 0.3, -1.0),
    "CosineSquare-no-top": lambda: cosine_square(6.0, 0.0, 1.5, 0.8),
    "CosineSquare-zero-width": lambda: cosine_square(2.0, 3.0, 0.0, 0.7),
    "CosineSquare-zero-width-offquantum": lambda: cosine_square(OFF, 2.0, 0.0, 1.0),
    "CosineSquare-shifted": lambda: cosine_square(0.0, 4.0, 1.1, 0.9) >> 5.5555555,
    # Sech
    "Sech-w2": lambda: sech(15.0, 2.0, 0.5),
    "Sech-narrow-offquantum": lambda: sech(OFF + 3.0, 0.37, -0.8),
    "Sech-negative-t0": lambda: sech(-7.7777777, 1.3, 1.2),
    "Sech-zero-width": lambda: sech(5.0, 0.0, 1.0),
    "Sech-shifted": lambda: sech(0.0, 0.9, 0.9) >> 5.5555555,
    # The new shapes in trains, sums and mixes
    "GaussianSquare-aligned": lambda: aligned(
        gaussian_square(1.0, 3.0, 0.7, 0.6), [0.0, 7.3, 15.05], [1.0, -0.5, 0.25j]
    ),
    "CosineSquare-aligned": lambda: aligned(
        cosine_square(1.0, 3.0, 0.8, 0.6), [0.0, 6.1234567, 13.3], [1.0, 0.5j, -0.75]
    ),
    "Sech-aligned": lambda: aligned(
        sech(3.0, 0.4, 0.6), [0.0, 5.4321, 10.05], [1.0, -1.0, 2.0]
    ),
    "new-shapes-summed": lambda: (
        gaussian_square(2.0, 3.0, 0.5, 0.4)
        + cosine_square(4.0, 2.0, 1.0, 0.3) * 0.5j
        + (sech(8.0, 0.5, 0.2) >> 1.23456)
    ),
    "new-shapes-mixed": lambda: (
        mixed(cosine_square(2.0, 5.0, 1.0, 0.4) + sech(5.0, 0.6, 0.3), 0.07, 0.3, True)
        >> 2.2
    ),
    # RippleRect
    "RippleRect-wide-kernel": lambda: ripple_rect(
        5.0, 20.0, 0.6, 6.0, 0.05, -0.03, 0.02, 0.04
    ),
    "RippleRect-narrow-kernel-offquantum": lambda: ripple_rect(
        OFF, 10.0, 1.0, 0.2, 0.1, 0.05, -0.04, 0.03
    ),
    "RippleRect-zero-kernel": lambda: ripple_rect(
        2.0, 6.0, 0.5, 0.0, 0.08, -0.06, 0.05, 0.02
    ),
    "RippleRect-zero-length": lambda: ripple_rect(
        2.0, 0.0, 1.0, 1.0, 0.1, 0.1, 0.1, 0.1
    ),
    # PowerSineCosine
    "PowerSineCosine-m2n0-k1": lambda: power_sine_cosine(2.0, 8.0, 0.9, 2, 0, 1.0, 0.0),
    "PowerSineCosine-m1n2-k2-phase": lambda: power_sine_cosine(
        1.5, 6.0, 0.7, 1, 2, 2.0, 0.3
    ),
    "PowerSineCosine-m0n3-k1.5-phase": lambda: power_sine_cosine(
        0.25, 5.0, 1.1, 0, 3, 1.5, -0.7
    ),
    "PowerSineCosine-m3n1-narrow-offquantum": lambda: power_sine_cosine(
        OFF, 1.1, 1.0, 3, 1, 0.5, 1.1
    ),
    "PowerSineCosine-m5n4-k3-phase": lambda: power_sine_cosine(
        4.0, 12.0, 2.0, 5, 4, 3.0, 2.1
    ),
    "PowerSineCosine-zero-length": lambda: power_sine_cosine(
        2.0, 0.0, 1.0, 1, 1, 1.0, 0.5
    ),
    # GaussianDRAG
    "GaussianDRAG-w4": lambda: gaussian_drag(12.0, 4.0, 0.5, 0.3, 0.013, 0.4),
    "GaussianDRAG-narrow-offquantum-fast": lambda: gaussian_drag(
        OFF, 0.6, 0.9, -0.1, 0.21, -1.2
    ),
    "GaussianDRAG-shifted": lambda: (
        gaussian_drag(0.0, 2.5, 0.8, -0.45, -0.037, 2.5) >> 9.87654321
    ),
    # CosineDRAG
    "CosineDRAG-w8": lambda: cosine_drag(10.0, 8.0, 0.5, 0.5, -0.04, 2.0),
    "CosineDRAG-narrow-offquantum-fast": lambda: cosine_drag(
        OFF, 1.2, 1.0, 0.08, 0.17, 0.9
    ),
    "CosineDRAG-shifted": lambda: (
        cosine_drag(-4.0, 5.0, 0.7, -0.3, 0.05, -2.2) >> 11.1111111
    ),
    # Custom
    "Custom-real-dense": lambda: custom(1.2345678, 0.07, _trace(60)),
    "Custom-real-sparse": lambda: custom(0.5, 1.3, _trace(9)),
    "Custom-real-last-on-grid": lambda: custom(1.0, 0.5, _trace(8)),
    "Custom-complex-offquantum": lambda: custom(OFF, 0.25, _trace(20, True)),
    "Custom-complex-shifted": lambda: custom(0.0, 0.4, _trace(15, True)) >> 2.2222222,
    # mix
    "mix-dynamical-then-shift": lambda: (
        mixed(gaussian(6.0, 3.0, 0.8), 0.025, 0.3, True) >> 7.31
    ),
    "mix-static-then-shift": lambda: (
        mixed(gaussian(6.0, 3.0, 0.8), 0.025, 0.3, False) >> 7.31
    ),
    "mix-dynamical-inner-shift": lambda: mixed(
        gaussian(6.0, 3.0, 0.8) >> 7.31, 0.025, 0.3, True
    ),
    "mix-static-inner-shift": lambda: mixed(
        gaussian(6.0, 3.0, 0.8) >> 7.31, 0.025, 0.3, False
    ),
    "mix-dynamical-narrow-fast": lambda: (
        mixed(gaussian(OFF, 0.37, 1.0), 0.21, -0.5, True) >> 1.1111111
    ),
    "mix-static-narrow-fast": lambda: (
        mixed(gaussian(OFF, 0.37, 1.0), 0.21, -0.5, False) >> 1.1111111
    ),
    "mix-static-of-DRAG": lambda: (
        mixed(gaussian_drag(12.0, 4.0, 0.5, 0.3, 0.013, 0.4), -0.06, 1.0, False)
        >> 4.4444444
    ),
    "mix-dynamical-of-sum-two-shifts": lambda: (
        mixed(
            flattop(2.0, 6.0, 1.0, 1.0, 0.4) + rect(3.0, 2.0, 0.3) * 0.5j,
            0.1,
            0.2,
            True,
        )
        >> 3.3
        >> 1.2345678
    ),
    "mix-static-of-sum-two-shifts": lambda: (
        mixed(
            flattop(2.0, 6.0, 1.0, 1.0, 0.4) + rect(3.0, 2.0, 0.3) * 0.5j,
            0.1,
            0.2,
            False,
        )
        >> 3.3
        >> 1.2345678
    ),
    "mix-static-aligned": _align_static_mix,
}
ROW_PARAMS = [pytest.param(build, id=name) for name, build in ROWS.items()]


# ---------------------------------------------------------------------------
# Comparison


def relative_error(rendered, reference):
    """max |rendered - reference| over the peak of the reference (inf if the reference
    is silent and the rendering is not, 0 if both are)."""
    err = float(np.max(np.abs(rendered - reference), initial=0.0))
    peak = float(np.max(np.abs(reference), initial=0.0))
    if peak == 0:
        return 0.0 if err == 0 else math.inf
    return err / peak


def render_against_reference(pulse, r):
    """(relative error, rendered, reference) of a whole decode, extended by a few grid
    points on both sides of the span so that samples the decode leaves out count."""
    grid = Grid(r)
    t_first, wave = dz.decode_envelope(pulse.env, dz.WaveCache(r))
    k_first = round(t_first / r)
    assert t_first == pytest.approx(k_first * r, rel=1e-13, abs=1e-13)
    start, end = pulse.ref.span()
    lo = min(k_first, math.floor(start / r) - 3)
    hi = max(k_first + wave.size, math.ceil(end / r) + 3)
    k = np.arange(lo, hi)
    rendered = np.zeros(k.size, complex)
    rendered[k_first - lo : k_first - lo + wave.size] = wave
    reference = pulse.ref.samples(grid, k)
    return relative_error(rendered, reference), rendered, reference


@pytest.mark.parametrize("r", GRIDS)
@pytest.mark.parametrize("build", ROW_PARAMS)
def test_every_sample_follows_the_formula_table(build, r):
    """Sample i of a decode lies at t_first + i·r and equals the row's formula at the
    moved time, zero outside the span."""
    pulse = build()
    err, rendered, reference = render_against_reference(pulse, r)
    assert err <= TOLERANCE, (err, np.argmax(np.abs(rendered - reference)))


@pytest.mark.parametrize("build", ROW_PARAMS)
def test_span_column(build):
    pulse = build()
    start, end = pulse.ref.span()
    assert pulse.env.start() == pytest.approx(start, rel=1e-14, abs=1e-14)
    assert pulse.env.end() == pytest.approx(end, rel=1e-14, abs=1e-14)


@pytest.mark.parametrize(
    "r", [pytest.param(0.5, id="r=0.5"), pytest.param(0.1, id="r=0.1")]
)
@pytest.mark.parametrize("build", ROW_PARAMS)
def test_zero_outside_the_span_in_a_wide_window(build, r):
    """A window reaching well past both ends holds (end - start)/r samples from its
    start, silent wherever the span does not reach, even where the formula is not."""
    pulse = build()
    start, end = pulse.ref.span()
    a, b = math.floor(start) - 4, math.ceil(end) + 4  # grid points of both grids
    t_first, wave = dz.decode_envelope(pulse.env, dz.WaveCache(r), a, b)
    assert t_first == a
    assert wave.size == round((b - a) / r)
    k = round(a / r) + np.arange(wave.size)
    reference = pulse.ref.samples(Grid(r), k)
    assert relative_error(wave, reference) <= TOLERANCE


# ---------------------------------------------------------------------------
# The first sample time


FIRST_SAMPLE_CASES = {
    "on-grid-start": (lambda: rect(2.0, 3.0, 1.0), 0.5),
    "between-grid-points": (lambda: gaussian(OFF, 0.37, 1.0), 0.5),
    "decimal-grid-point": (lambda: rect(0.3, 1.0, 1.0), 0.1),
    "fractional-grid-point": (lambda: rect(1.0, 1.0, 1.0), 1 / 3),
    "fractional-grid-between": (lambda: rect(OFF, 1.0, 1.0), 1 / 3),
    "fractional-grid-point-just-after-start": (lambda: rect(0.33333, 1.0, 1.0), 1 / 3),
    "whole-quanta-grid-between": (lambda: flattop(OFF, 2.0, 0.3, 0.3, 1.0), 0.123),
    "negative-between": (lambda: rect(-1.3, 2.0, 1.0), 0.5),
    "negative-on-grid": (lambda: rect(-1.5, 1.0, 1.0), 0.5),
    "negative-fractional": (lambda: gaussian(-2.0, 0.5, 1.0), 1 / 3),
    "just-below-grid-point-within-half-quantum": (
        lambda: rect(2.999999, 1.0, 1.0),
        0.5,
    ),
    "just-above-grid-point-within-half-quantum": (
        lambda: rect(3.000001, 1.0, 1.0),
        0.5,
    ),
    "shifted": (lambda: cosine_drag(1.0, 2.0, 1.0, 0.1, 0.0, 0.0) >> 4.321, 0.1),
    "sum": (lambda: rect(5.1, 1.0, 1.0) + gaussian(4.0, 0.5, 1.0), 0.5),
}


@pytest.mark.parametrize(
    "build, r",
    [pytest.param(*case, id=name) for name, case in FIRST_SAMPLE_CASES.items()],
)
def test_first_sample_is_the_grid_point_at_or_before_the_start(build, r):
    """t_first is the grid point k·r at or before the envelope's start resolved to the
    quantum (index truncated toward zero); a single pulse gets
    floor(duration/r + 0.5) + 2 samples."""
    pulse = build()
    start, end = pulse.ref.span()
    grid = Grid(r)
    t_first, wave = dz.decode_envelope(pulse.env, dz.WaveCache(r))
    k_first, _ = grid.place(start)
    assert t_first == pytest.approx(k_first * r, rel=1e-13, abs=1e-13)
    if not isinstance(pulse.ref, Summed):
        assert wave.size == math.floor((end - start) / r + 0.5) + 2


LONG_TRAINS = {
    # Real amplitudes, a pulse every 4 time units with sub-grid jitter: pulses
    # overlap their neighbours.
    "gaussian-real-amps": (lambda: gaussian(1.5, 1.0, 0.9), "real", None),
    # Detuned: each pulse turns with its start, worked out in batches too.
    "detuned-drag-complex-amps": (
        lambda: gaussian_drag(1.5, 1.0, 0.9, 0.4, 0.013, 0.3),
        "complex",
        None,
    ),
    # Mixed: each pulse times the oscillation over its own span.
    "mixed-gaussian-real-amps": (
        lambda: gaussian(1.5, 1.0, 0.9),
        "real",
        (0.021, 0.4, True),
    ),
    "mixed-static-drag-complex-amps": (
        lambda: gaussian_drag(1.5, 1.0, 0.9, 0.4, 0.013, 0.3),
        "complex",
        (-0.05, 1.2, False),
    ),
}


@pytest.mark.parametrize(
    "build, amp_kind, mixing",
    [pytest.param(*case, id=name) for name, case in LONG_TRAINS.items()],
)
def test_a_long_train_keeps_every_pulse(build, amp_kind, mixing):
    """A render places a long train in batches: 9,000 pulses, more than any batch,
    each at its own amplitude, against the pulses recomputed one by one."""
    r, count = 0.5, 9_000
    grid = Grid(r)
    rng = np.random.default_rng(5)
    shifts = 4.0 * np.arange(count) + rng.integers(0, 8, count) * 0.0625
    amps = rng.uniform(0.2, 1.0, count).astype(np.float32)
    if amp_kind == "complex":
        amps = (amps * np.exp(2j * np.pi * rng.random(count))).astype(np.complex64)
    pulse = build()
    train = dz.align(pulse.env, shifts, amps)
    if mixing is not None:
        train = dz.mix(train, *mixing)
    t_first, wave = dz.decode_envelope(train, dz.WaveCache(r))
    k_first = round(t_first / r)
    expected = np.zeros(wave.size, complex)
    for d, a in zip(shifts, amps):
        ref = Shifted(pulse.ref, float(d))
        if mixing is not None:
            ref = Mixed(ref, *mixing)
        s, e = ref.span()
        k = np.arange(math.floor(s / r) - 1, math.ceil(e / r) + 2)
        k = k[(k >= k_first) & (k < k_first + wave.size)]
        expected[k - k_first] += complex(a) * ref.samples(grid, k)
    # Neighbours overlap: sums of two pulses at most.
    assert np.max(np.abs(wave - expected)) <= 2 * TOLERANCE
