"""DRAG pulses: values at absolute times, cache identity and rotation under shifts."""

import math

import divudezid_udi as dz
import numpy as np
import pytest

FWHM_PER_SIGMA = 2.0 * math.sqrt(2.0 * math.log(2.0))


def gaussian_drag(T, t0, w, amp, coef, df, phase):
    sigma = w / FWHM_PER_SIGMA
    x = T - t0
    e = amp * np.exp(-(x**2) / (2 * sigma**2))
    de = -x / sigma**2 * e
    return (e + 1j * coef * de) * np.exp(1j * (-2 * np.pi * df * T + phase))


def cosine_drag(T, t0, w, amp, coef, df, phase):
    h = T - t0
    inside = np.abs(h) < w / 2
    e = amp * 0.5 * (1 + np.cos(2 * np.pi * h / w))
    de = -amp * np.pi / w * np.sin(2 * np.pi * h / w)
    return np.where(
        inside, (e + 1j * coef * de) * np.exp(1j * (-2 * np.pi * df * T + phase)), 0
    )


FORMULA = {dz.GaussianDRAG: gaussian_drag, dz.CosineDRAG: cosine_drag}


def support(cls, t0, w):
    half = 3 * w if cls is dz.GaussianDRAG else w / 2
    return t0 - half, t0 + half


# (class, t0, w, amp, coef, df, phase, grid interval)
VALUE_CASES = [
    pytest.param(
        dz.GaussianDRAG, 10.0, 1.0, 0.8, 0.5, 0.01, 0.3, 0.5, id="gauss-on-grid"
    ),
    pytest.param(
        dz.GaussianDRAG,
        3.3,
        0.7,
        1.0,
        -0.2,
        0.37,
        -1.2,
        0.25,
        id="gauss-sub-sample-offset",
    ),
    pytest.param(
        dz.GaussianDRAG,
        -4.13,
        1.2,
        0.5,
        0.8,
        -0.15,
        2.0,
        0.1,
        id="gauss-negative-start",
    ),
    pytest.param(
        dz.GaussianDRAG, 1000.25, 2.0, 1.0, 0.3, 0.02, 0.0, 1.0, id="gauss-late-pulse"
    ),
    pytest.param(
        dz.CosineDRAG, 5.0, 2.0, 1.0, 0.5, 0.1, 0.0, 0.5, id="cos-edges-on-grid"
    ),
    pytest.param(
        dz.CosineDRAG, 2.37, 3.1, 0.6, -1.0, 0.25, 1.0, 0.2, id="cos-sub-sample-offset"
    ),
    pytest.param(
        dz.CosineDRAG, -10.05, 4.0, 1.0, 0.3, -0.05, -0.5, 0.3, id="cos-negative-start"
    ),
    pytest.param(
        dz.CosineDRAG, 400.0, 8.0, 2.0, 2.0, 0.0, 0.0, 1.0, id="cos-no-rotation"
    ),
]


@pytest.mark.parametrize("cls, t0, w, amp, coef, df, phase, r", VALUE_CASES)
def test_samples_follow_formula_at_absolute_times(cls, t0, w, amp, coef, df, phase, r):
    pulse = cls(t0, w, amp, coef, df, phase)
    start, end = support(cls, t0, w)
    assert pulse.is_complex()
    assert (pulse.start(), pulse.end()) == pytest.approx((start, end), abs=1e-12)

    t, wave = dz.decode_envelope(pulse, dz.WaveCache(r))
    assert wave.dtype == np.complex64
    assert len(wave) == math.floor((end - start) / r + 0.5) + 2
    # The first sample is the grid point at or before the start, or just after
    # a negative start.
    assert abs(start - t) < r and (t <= start) == (start >= 0)

    expected = FORMULA[cls](t + r * np.arange(len(wave)), t0, w, amp, coef, df, phase)
    np.testing.assert_allclose(
        wave, expected, rtol=0, atol=2e-6 * np.abs(expected).max()
    )


@pytest.mark.parametrize(
    "cls, args, features, span",
    [
        pytest.param(
            dz.GaussianDRAG,
            (7.0, 1.0, 0.3, 0.5, 0.01, 0.0),
            (100000, 50000000, 1000),
            (4.0, 10.0),
            id="gauss",
        ),
        pytest.param(
            dz.CosineDRAG,
            (0.0, 2.5, 1.0, 0.123456789, -0.00003, 2.0),
            (250000, 12345679, -3),
            (-1.25, 1.25),
            id="cos-coef-to-1e-8",
        ),
    ],
)
def test_features_in_cache(cls, args, features, span):
    pulse = cls(*args)
    assert (pulse.start(), pulse.end()) == span
    wc = dz.WaveCache(0.5)
    dz.decode_envelope(pulse, wc)
    ((name, _, cached, dtype, _),) = wc.entries()
    assert (name, cached, dtype) == (cls.__name__, features, np.complex64)


def test_gaussian_drag_without_drag_or_rotation_is_a_gaussian(wc):
    _, drag = dz.decode_envelope(dz.GaussianDRAG(6.2, 1.5, 0.7, 0.0, 0.0, 0.0), wc)
    _, plain = dz.decode_envelope(dz.Gaussian(6.2, 1.5, 0.7), wc)
    np.testing.assert_array_max_ulp(drag.real, plain, maxulp=1)
    np.testing.assert_array_equal(drag.imag, 0)


def test_quarter_phase_moves_the_pulse_to_the_imaginary_part(wc):
    _, drag = dz.decode_envelope(
        dz.GaussianDRAG(6.2, 1.5, 0.7, 0.0, 0.0, math.pi / 2), wc
    )
    _, plain = dz.decode_envelope(dz.Gaussian(6.2, 1.5, 0.7), wc)
    np.testing.assert_array_max_ulp(drag.imag, plain, maxulp=1)
    np.testing.assert_allclose(drag.real, math.cos(math.pi / 2) * plain, rtol=1e-6)


def test_cosine_drag_zero_at_edges_and_one_at_centre(wc):
    t, wave = dz.decode_envelope(dz.CosineDRAG(5.0, 2.0, 1.0, 0.7, 0.0, 0.0), wc)
    times = t + 0.5 * np.arange(len(wave))
    assert wave[times == 4.0] == 0 and wave[times == 6.0] == 0
    assert wave[times == 5.0] == 1
    assert np.all(wave[(times < 4.0) | (times > 6.0)] == 0)


@pytest.mark.parametrize("cls", [dz.GaussianDRAG, dz.CosineDRAG], ids=["gauss", "cos"])
@pytest.mark.parametrize(
    "shift", [2.0, 7.5, -3.0, 120.5], ids=["two", "seven-and-half", "back-three", "far"]
)
def test_shift_rotates_by_frequency_offset(wc, cls, shift):
    df = 0.037
    pulse = cls(10.0, 1.5, 0.9, 0.4, df, 0.25)
    t0, w0 = dz.decode_envelope(pulse, wc)
    t1, w1 = dz.decode_envelope(pulse >> shift, wc)
    assert t1 == t0 + shift
    expected = w0 * np.exp(-2j * np.pi * df * shift)
    np.testing.assert_allclose(w1, expected, rtol=0, atol=2e-6 * np.abs(w0).max())


@pytest.mark.parametrize("cls", [dz.GaussianDRAG, dz.CosineDRAG], ids=["gauss", "cos"])
@pytest.mark.parametrize(
    "variant, shared",
    [
        pytest.param({"phase": 2.1}, True, id="other-phase"),
        pytest.param({"t0": 13.5}, True, id="whole-interval-later"),
        pytest.param({"amp": 0.25}, True, id="other-amplitude"),
        # df enters the samples: a df within half a quantum is another shape.
        pytest.param({"df": 0.010004}, False, id="df-within-half-quantum"),
        pytest.param({"t0": 13.25}, False, id="half-interval-later"),
        pytest.param({"coef": 0.6}, False, id="other-coef"),
        pytest.param({"df": 0.02}, False, id="other-df"),
    ],
)
def test_cache_shared_across_placements_and_phases(wc, cls, variant, shared):
    base = {"t0": 10.0, "w": 1.0, "amp": 1.0, "coef": 0.5, "df": 0.01, "phase": 0.0}
    first = cls(**base)
    second = cls(**{**base, **variant})
    dz.decode_envelope(first, wc)
    snapshot = repr(wc)
    t, wave = dz.decode_envelope(second, wc)
    assert (repr(wc) == snapshot) == shared

    # Shared samples still carry the second pulse's own phase and position.
    p = {**base, **variant}
    times = t + 0.5 * np.arange(len(wave))
    expected = FORMULA[cls](
        times, p["t0"], p["w"], p["amp"], p["coef"], p["df"], p["phase"]
    )
    np.testing.assert_allclose(
        wave, expected, rtol=0, atol=2e-6 * np.abs(expected).max()
    )
