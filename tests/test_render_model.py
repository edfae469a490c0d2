"""Sums and align trains of complex terms against an independent numpy model.

The sum renders its common terms through placement loops of its own (products
over shifts over shapes, DRAG rotations, mixing tables, fused complex
kernels); every case here is computed again from the pulse formulas at the
absolute times of the grid, so a wrong sign or a dropped factor in any of those
paths shows as an error of the order of the amplitudes.
"""

import math

import divudezid_udi as dz
import numpy as np
import pytest

FWHM_PER_SIGMA = 2.0 * math.sqrt(2.0 * math.log(2.0))
RES = 0.5
ATOL = 2e-5


def gaussian(t, t0, w, amp=1.0):
    sigma = w / FWHM_PER_SIGMA
    return amp * np.exp(-((t - t0) ** 2) / (2 * sigma**2))


def gaussian_drag(t, t0, w, amp, coef, df, phase):
    sigma = w / FWHM_PER_SIGMA
    g = gaussian(t, t0, w, amp)
    dg = -(t - t0) / sigma**2 * g
    return (g + 1j * coef * dg) * np.exp(1j * (-2 * np.pi * df * t + phase))


def cosine_drag(t, t0, w, amp, coef, df, phase):
    h = t - t0
    e = amp * 0.5 * (1 + np.cos(2 * np.pi * h / w))
    de = -amp * np.pi / w * np.sin(2 * np.pi * h / w)
    rot = np.exp(1j * (-2 * np.pi * df * t + phase))
    return np.where(np.abs(h) < w / 2, (e + 1j * coef * de) * rot, 0)


def custom(t, start, dt, data):
    x = (t - start) / dt
    index = np.arange(len(data))
    re = np.interp(x, index, np.real(data), left=0, right=0)
    im = np.interp(x, index, np.imag(data), left=0, right=0)
    return re + 1j * im


def rect(t, t0, tlen, amp):
    return np.where((t >= t0) & (t < t0 + tlen), amp, 0.0)


def oscillation(t, df, phase, shift=0.0, dynamical=True):
    """The factor of mix(..., df, phase, dynamical) on a term shifted by
    `shift` after mixing: absolute time, or time from the shift."""
    ref = 0.0 if dynamical else shift
    return np.exp(1j * (-2 * np.pi * df * (t - ref) + phase))


CUSTOM_DATA = (np.linspace(0, 1, 9) * np.exp(1j * np.linspace(0, 3, 9))).astype(
    np.complex64
)


def case_drag_train():
    """align of a DRAG pulse with complex amplitudes (virtual Z gates)."""
    amps = np.exp(1j * np.pi / 2 * np.arange(6)).astype(np.complex64) * 0.7
    shifts = 13.25 * np.arange(6)
    env = dz.align(dz.GaussianDRAG(6.1, 2.0, 0.9, 0.4, 0.03, 0.2), shifts, amps)

    def model(t):
        return sum(
            a * gaussian_drag(t, 6.1 + s, 2.0, 0.9, 0.4, 0.03, 0.2)
            for s, a in zip(shifts, amps)
        )

    return env, model


def case_mixed_sum():
    """DRAG, cosine DRAG, complex Custom, a mixed Gaussian and a real Rect."""
    g = dz.GaussianDRAG(5.3, 1.5, 0.8, -0.3, 0.05, 1.1) * (0.5 - 0.5j)
    c = dz.CosineDRAG(20.0, 6.0, 0.6, 0.7, -0.02, -0.4) >> 1.75
    cu = dz.Custom(3.2, 0.75, CUSTOM_DATA) * 1j
    m = dz.mix(dz.Gaussian(12.4, 2.5, 0.9), 0.07, 0.3, True) * -0.8
    r = dz.Rect(2.0, 4.25, 0.25)
    env = g + c + cu + m + r

    def model(t):
        return (
            (0.5 - 0.5j) * gaussian_drag(t, 5.3, 1.5, 0.8, -0.3, 0.05, 1.1)
            + cosine_drag(t, 21.75, 6.0, 0.6, 0.7, -0.02, -0.4)
            + 1j * custom(t, 3.2, 0.75, CUSTOM_DATA)
            - 0.8 * gaussian(t, 12.4, 2.5, 0.9) * oscillation(t, 0.07, 0.3)
            + rect(t, 2.0, 4.25, 0.25)
        )

    return env, model


def case_mix_then_align(dynamical):
    """A mixed Gaussian replicated by align: the oscillation follows the flag."""
    shifts = np.array([0.0, 9.5, 23.0])
    amps = np.array([1.0, -0.5j, 0.25 + 0.25j], np.complex64)
    env = dz.align(
        dz.mix(dz.Gaussian(4.0, 1.5, 1.0), 0.11, -0.6, dynamical), shifts, amps
    )

    def model(t):
        return sum(
            a * gaussian(t, 4.0 + s, 1.5) * oscillation(t, 0.11, -0.6, s, dynamical)
            for s, a in zip(shifts, amps)
        )

    return env, model


def case_custom_train():
    """align of a complex Custom trace, real amplitudes, off-grid shifts."""
    shifts = np.array([0.3, 7.7, 15.05])
    amps = np.array([1.0, -2.0, 0.5], np.float32)
    env = dz.align(dz.Custom(-1.0, 0.4, CUSTOM_DATA), shifts, amps)

    def model(t):
        return sum(
            a * custom(t, -1.0 + s, 0.4, CUSTOM_DATA) for s, a in zip(shifts, amps)
        )

    return env, model


def case_mixed_drag_sum():
    """mix over a sum of DRAG pulses and a Custom: mixes of rotated shapes."""
    inner = dz.GaussianDRAG(3.0, 1.0, 1.0, 0.5, -0.04, 0.0) + dz.Custom(
        8.0, 0.5, CUSTOM_DATA
    )
    env = dz.mix(inner, 0.02, 0.9, False) >> 2.5

    def model(t):
        # The DRAG rotation follows absolute time; the mix, made static,
        # follows the shift applied after it.
        terms = gaussian_drag(t, 5.5, 1.0, 1.0, 0.5, -0.04, 0.0) + custom(
            t, 10.5, 0.5, CUSTOM_DATA
        )
        return terms * oscillation(t, 0.02, 0.9, 2.5, dynamical=False)

    return env, model


CASES = {
    "drag-train": case_drag_train,
    "mixed-sum": case_mixed_sum,
    "mix-align-dynamical": lambda: case_mix_then_align(True),
    "mix-align-static": lambda: case_mix_then_align(False),
    "custom-train": case_custom_train,
    "mixed-drag-sum": case_mixed_drag_sum,
}


@pytest.mark.parametrize("build", CASES.values(), ids=CASES.keys())
def test_sum_matches_the_numpy_model(build):
    env, model = build()
    wc = dz.WaveCache(RES)
    t, wave = dz.decode_envelope(env, wc)
    assert wave.dtype == np.complex64
    times = t + RES * np.arange(wave.size)
    np.testing.assert_allclose(wave, model(times), rtol=0, atol=ATOL)
    # A second decode is served by the cache and gives the same bits.
    _, again = dz.decode_envelope(env, wc)
    np.testing.assert_array_equal(again, wave)


@pytest.mark.parametrize("build", CASES.values(), ids=CASES.keys())
def test_windowed_sum_matches_the_numpy_model(build):
    env, model = build()
    start, end = env.start() - 3.0, env.end() + 2.0
    start, end = math.floor(start / RES) * RES, math.ceil(end / RES) * RES
    t, wave = dz.decode_envelope(env, dz.WaveCache(RES), start, end)
    assert t == start
    times = t + RES * np.arange(wave.size)
    np.testing.assert_allclose(wave, model(times), rtol=0, atol=ATOL)
