"""Oscillations rendered fresh: tone tables, long mixed envelopes, flat tops
and detuned DRAG pulses, against computations made here in float64 (numpy
and the math module, whose cos, sin, exp and erf are the C library's)."""

import math

import divudezid_udi as dz
import numpy as np
import pytest

TWO_PI = 6.283185307179586
FWHM_PER_SIGMA = 2.3548200450309493
TWO_SQRT_LN2 = 1.6651092223153954


def library_phasors(n, r, w):
    """float32 cos and sin of (k * r) * w, rounded from float64."""
    theta = (np.arange(n, dtype=np.float64) * r) * w
    return np.cos(theta).astype(np.float32), np.sin(theta).astype(np.float32), theta


def same_values(got, want):
    """Equal bits, a zero of either sign counting as the same zero."""
    return np.array_equal(
        (got + np.float32(0)).view(np.uint32), (want + np.float32(0)).view(np.uint32)
    )


@pytest.fixture(scope="module")
def numpy_is_the_library():
    # The references below use numpy's float64 cos and sin; they must be
    # the library's, which the module's tables reproduce.
    x = np.random.default_rng(5).uniform(-2e6, 2e6, 20_000)
    x = np.concatenate([x, np.pi / 2 * np.arange(-1000, 1000)])
    assert all(np.cos(v) == math.cos(v) and np.sin(v) == math.sin(v) for v in x)


@pytest.mark.parametrize(
    ("n", "r", "df"),
    [
        pytest.param(2_000_000, 0.5, 0.025, id="quarter-turn-every-20th"),
        pytest.param(1_000_000, 1 / 3, 0.75, id="quarter-turn-each-odd-grid"),
        pytest.param(3_000_000, 0.1, -0.0137, id="negative-tone-fine-grid"),
        # Arguments up to just below 2^24 and just past it: the longest
        # tables whose elements the rotation covers, then the reduction.
        pytest.param(
            2_000_000,
            0.5,
            0.999 * 2**24 / (TWO_PI * 0.5 * 2_000_896),
            id="rotation-limit",
        ),
        pytest.param(
            2_000_000,
            0.5,
            1.001 * 2**24 / (TWO_PI * 0.5 * 2_000_896),
            id="past-rotation-limit",
        ),
    ],
)
def test_tone_table_is_the_library_rounding(numpy_is_the_library, n, r, df):
    # A unit rectangle from t = 0 mixed with phase 0: the samples are the
    # table's elements themselves.
    env = dz.mix(dz.Rect(0.0, n * r, 1.0), df, 0.0, True)
    t, wave = dz.decode_envelope(env, dz.WaveCache(r))
    _, rect = dz.decode_envelope(dz.Rect(0.0, n * r, 1.0), dz.WaveCache(r))
    assert t == 0.0
    inside = int(np.count_nonzero(rect))
    assert inside >= n - 1
    cos, sin, _ = library_phasors(inside, r, -TWO_PI * df)
    assert same_values(wave.real[:inside], cos)
    assert same_values(wave.imag[:inside], sin)


def test_long_mixed_flattop_is_the_tone_times_the_envelope():
    r, df, phase = 0.5, 0.0251234, 0.3
    shape = dz.Flattop(40.0, 5.0e6, 10.0, 10.0, 0.9)
    t, wave = dz.decode_envelope(dz.mix(shape, df, phase, True), dz.WaveCache(r))
    t_env, envelope = dz.decode_envelope(shape, dz.WaveCache(r))
    assert wave.size >= 10**7 and t == t_env
    times = t + r * np.arange(wave.size)
    expected = envelope * np.exp(1j * (-TWO_PI * df * times + phase))
    # Rounding of the phasor, the start phasor and two products to float32.
    np.testing.assert_allclose(wave, expected, rtol=0, atol=4 * 0.9 * 2**-23)


@pytest.mark.parametrize(
    "r", [0.5, 0.1, 1 / 3], ids=["grid-0.5", "grid-0.1", "grid-third"]
)
@pytest.mark.parametrize(
    ("tlen", "w_left", "w_right", "flat"),
    [(400.0, 20.0, 20.0, True), (97.3, 2.0, 7.5, True), (3.0, 4.0, 1.0, False)],
    ids=["readout", "unequal-edges", "edges-overlap"],
)
def test_flattop_runs_keep_the_formula_bits(r, tlen, w_left, w_right, flat):
    # Start on the grid (t0 - 3 w_left = 0): sample i is the formula at i * r.
    shape = dz.Flattop(3 * w_left, tlen, w_left, w_right, 1.0)
    t, wave = dz.decode_envelope(shape, dz.WaveCache(r))
    assert t == 0.0
    a = 3.0 * w_left + 0.0
    b = a + tlen
    sl, sr = TWO_SQRT_LN2 / w_left, TWO_SQRT_LN2 / w_right
    support = (3 * w_left + tlen) + 3 * w_right
    right = [math.erf((b - i * r) * sr) for i in range(wave.size)]
    left = [math.erf((a - i * r) * sl) for i in range(wave.size)]
    want = np.array([np.float32((x - y) * 0.5) for x, y in zip(right, left)])
    want[np.arange(wave.size) * r >= support] = 0
    # The runs where a term is exactly +-1 are there (both where the top is
    # flat), and so is every sample where one starts or ends.
    assert right.count(1.0) > 0 and (left.count(-1.0) > 0) == flat
    np.testing.assert_array_equal(wave.view(np.uint32), want.view(np.uint32))


@pytest.mark.parametrize(
    "df",
    [0.013, -0.2, 0.25, 1.7, 0.0, -0.0],
    ids=["detuned", "negative", "quarter-turns", "fast", "undetuned", "negative-zero"],
)
@pytest.mark.parametrize("r", [0.5, 1 / 3], ids=["grid-0.5", "grid-third"])
def test_gaussian_drag_is_its_formula_times_the_library_phasor(df, r):
    w, coef = 30.0, 0.4
    pulse = dz.GaussianDRAG(3 * w, w, 1.0, coef, df, 0.0)
    t, wave = dz.decode_envelope(pulse, dz.WaveCache(r))
    assert t == 0.0
    s2 = (w / FWHM_PER_SIGMA) ** 2
    c = 3.0 * w + 0.0
    a = -TWO_PI * df
    n = wave.size
    ts = [i * r for i in range(n)]
    g = np.array([math.exp((-((x - c) * (x - c)) * 0.5) / s2) for x in ts])
    q = np.array([gi * (-(coef * (x - c)) / s2) for gi, x in zip(g, ts)])
    gr, gi = g.astype(np.float32), q.astype(np.float32)
    theta = np.array([a * x for x in ts])
    pc, ps = np.cos(theta).astype(np.float32), np.sin(theta).astype(np.float32)
    re, im = gr * pc - gi * ps, gr * ps + gi * pc
    inside = np.array(ts) < 6 * w
    re[~inside] = 0
    im[~inside] = 0
    assert same_values(wave.real, re)
    assert same_values(wave.imag, im)
