"""Triangle, Flattop, GaussianXPower and PowerSineCosine.

Decoded samples are compared with the closed-form shapes evaluated here with
numpy at the absolute time of every sample: sample i of a decode lies at
first_time + i * resolution and equals amp times the shape's value there.
"""

import re

import divudezid_udi as dz
import numpy as np
import pytest
from cache_listing import cache_entries
from scipy.special import erf

FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def decode(env, resolution):
    """(absolute sample times, samples) of env decoded alone."""
    first, wave = dz.decode_envelope(env, dz.WaveCache(resolution))
    return first + resolution * np.arange(wave.size), wave


def quanta(x, q=1e-5):
    return round(x / q)


# Reference shapes as functions of the absolute time t.


def triangle(t0, tlen, fall):
    def f(t):
        tau = t - t0
        ramp = 1.0 - tau / tlen if fall else tau / tlen
        return np.where((tau >= 0) & (tau < tlen), ramp, 0.0)

    return f


def flattop(t0, tlen, w_left, w_right):
    def f(t):
        left = erf((t - t0) * FWHM_PER_SIGMA / (np.sqrt(2.0) * w_left))
        right = erf((t0 + tlen - t) * FWHM_PER_SIGMA / (np.sqrt(2.0) * w_right))
        return 0.5 * (left + right)

    return f


def gaussian_x_power(t0, w, m):
    def f(t):
        x = t - t0
        sigma = w / FWHM_PER_SIGMA
        return x**m * np.exp(-(x**2) / (2 * sigma**2))

    return f


def power_sine_cosine(t0, tlen, m, n, k, phase):
    def f(t):
        phi = k * np.pi * (t - t0) / tlen + phase
        return np.sin(phi) ** m * np.cos(phi) ** n

    return f


# (id, constructor arguments, reference, resolution); t0 on and off the grid,
# negative starts, and no sample exactly on a Triangle edge when off the grid.
FORMULA_CASES = [
    (
        "triangle-rising-on-grid",
        dz.Triangle,
        (1.5, 2.0, 0.75, False),
        triangle(1.5, 2.0, False),
        0.5,
    ),
    (
        "triangle-falling-off-grid",
        dz.Triangle,
        (0.25, 3.0, -1.2, True),
        triangle(0.25, 3.0, True),
        0.5,
    ),
    (
        "triangle-negative-start",
        dz.Triangle,
        (-1.3, 2.2, 1.0, True),
        triangle(-1.3, 2.2, True),
        0.5,
    ),
    (
        "triangle-fine-grid",
        dz.Triangle,
        (0.123, 1.0, 2.0, False),
        triangle(0.123, 1.0, False),
        0.01,
    ),
    (
        "flattop-on-grid",
        dz.Flattop,
        (3.0, 4.0, 1.0, 1.0, 0.5),
        flattop(3.0, 4.0, 1.0, 1.0),
        0.5,
    ),
    (
        "flattop-unequal-edges-off-grid",
        dz.Flattop,
        (1.23457, 2.5, 0.4, 1.3, -2.0),
        flattop(1.23457, 2.5, 0.4, 1.3),
        0.1,
    ),
    (
        "flattop-negative-start",
        dz.Flattop,
        (-5.4321, 1.0, 0.7, 0.2, 1.0),
        flattop(-5.4321, 1.0, 0.7, 0.2),
        0.25,
    ),
    (
        # Long enough that each edge term is exactly +-1 over most samples.
        "flattop-readout",
        dz.Flattop,
        (60.0, 4000.0, 20.0, 20.0, 0.8),
        flattop(60.0, 4000.0, 20.0, 20.0),
        0.5,
    ),
    (
        # Edge arguments jump by 4.2 per sample: the first unsaturated one
        # (2.0) is far from where erf reaches 1.
        "flattop-coarse-grid",
        dz.Flattop,
        (10.3, 48.4, 1.0, 1.0, 1.0),
        flattop(10.3, 48.4, 1.0, 1.0),
        2.5,
    ),
    (
        "gxp-m0",
        dz.GaussianXPower,
        (2.0, 1.0, 1.0, 0),
        gaussian_x_power(2.0, 1.0, 0),
        0.25,
    ),
    (
        "gxp-m1-off-grid",
        dz.GaussianXPower,
        (1.23457, 0.8, 0.9, 1),
        gaussian_x_power(1.23457, 0.8, 1),
        0.1,
    ),
    (
        "gxp-m2",
        dz.GaussianXPower,
        (4.0, 2.0, 1.5, 2),
        gaussian_x_power(4.0, 2.0, 2),
        0.5,
    ),
    (
        "gxp-m3-negative",
        dz.GaussianXPower,
        (-0.7, 1.5, 1.0, 3),
        gaussian_x_power(-0.7, 1.5, 3),
        0.2,
    ),
    (
        "gxp-m4",
        dz.GaussianXPower,
        (0.33333, 1.0, 1.0, 4),
        gaussian_x_power(0.33333, 1.0, 4),
        0.25,
    ),
    (
        "psc-sine",
        dz.PowerSineCosine,
        (0.0, 4.0, 1.0, 1, 0, 1.0, 0.0),
        power_sine_cosine(0.0, 4.0, 1, 0, 1.0, 0.0),
        0.5,
    ),
    (
        "psc-powers-off-grid",
        dz.PowerSineCosine,
        (0.12345, 3.0, 0.6, 2, 3, 1.5, 0.3),
        power_sine_cosine(0.12345, 3.0, 2, 3, 1.5, 0.3),
        0.1,
    ),
    (
        "psc-negative-k-and-phase",
        dz.PowerSineCosine,
        (-1.0, 2.0, 1.0, 1, 1, -2.0, -0.4),
        power_sine_cosine(-1.0, 2.0, 1, 1, -2.0, -0.4),
        0.25,
    ),
    (
        "psc-m0-n0-is-one",
        dz.PowerSineCosine,
        (-2.2, 1.0, 2.5, 0, 0, 3.0, 1.0),
        lambda t: np.ones_like(t),
        0.1,
    ),
]


@pytest.mark.parametrize(
    "cls, args, reference, resolution",
    [pytest.param(*case[1:], id=case[0]) for case in FORMULA_CASES],
)
def test_samples_follow_the_shape_formula(cls, args, reference, resolution):
    env = cls(*args)
    amp = np.float32(args[-1] if cls is dz.Flattop else args[2])
    times, wave = decode(env, resolution)
    assert wave.dtype == np.float32
    # The decode covers the whole support.
    assert times[0] <= env.start() + resolution and times[-1] >= env.end() - resolution
    # Zero outside the half-open span [start, end), whatever the formula gives there.
    inside = (times >= env.start() - 1e-9) & (times < env.end() - 1e-9)
    expected = np.where(inside, amp * reference(times), 0)
    scale = np.max(np.abs(expected))
    np.testing.assert_allclose(wave, expected, rtol=2e-6, atol=1e-6 * scale + 1e-12)


@pytest.mark.parametrize(
    "env, start, end",
    [
        pytest.param(dz.Triangle(1.0, 2.5, 1.0, True), 1.0, 3.5, id="triangle"),
        pytest.param(dz.Flattop(1.0, 2.0, 0.5, 0.25, 1.0), -0.5, 3.75, id="flattop"),
        pytest.param(dz.GaussianXPower(1.0, 0.5, 1.0, 3), -0.5, 2.5, id="gxp"),
        pytest.param(
            dz.PowerSineCosine(-1.0, 2.5, 1.0, 1, 1, 1.0, 0.0), -1.0, 1.5, id="psc"
        ),
    ],
)
def test_support(env, start, end):
    assert env.start() == start
    assert env.end() == end


@pytest.mark.parametrize(
    "env, name, features",
    [
        pytest.param(
            dz.Triangle(0.0, 2.5, 1.0, False),
            "Triangle",
            [250000, 0],
            id="triangle-rising",
        ),
        pytest.param(
            dz.Triangle(0.0, 2.5, 1.0, True),
            "Triangle",
            [250000, 1],
            id="triangle-falling",
        ),
        pytest.param(
            dz.Triangle(0.0, 0.0, 1.0, True), "Triangle", [0, 1], id="triangle-empty"
        ),
        pytest.param(
            dz.Flattop(0.0, 2.5, 0.4, 1.3, 1.0),
            "Flattop",
            [40000, 130000, 250000],
            id="flattop",
        ),
        pytest.param(
            dz.GaussianXPower(0.0, 1.5, 1.0, 4),
            "GaussianXPower",
            [150000, 4],
            id="gxp-m4",
        ),
        pytest.param(
            dz.PowerSineCosine(0.0, 3.0, 1.0, 2, 3, 1.23456789, -0.30000001),
            "PowerSineCosine",
            [300000, 2, 3, quanta(1.23456789, 1e-8), quanta(-0.30000001, 1e-8)],
            id="psc",
        ),
    ],
)
def test_cache_identity(wc, env, name, features):
    dz.decode_envelope(env, wc)
    assert [(n, f) for n, _, f in cache_entries(wc)] == [(name, features)]


def test_falling_and_rising_triangles_never_share(wc):
    rising = dz.Triangle(0.0, 2.0, 1.0, False)
    falling = dz.Triangle(5.0, 2.0, 1.0, True)
    _, up = dz.decode_envelope(rising, wc)
    _, down = dz.decode_envelope(falling, wc)
    assert sorted(cache_entries(wc)) == [
        ("Triangle", 0, [200000, 0]),
        ("Triangle", 0, [200000, 1]),
    ]
    np.testing.assert_array_equal(up[:4], [0.0, 0.25, 0.5, 0.75])
    np.testing.assert_array_equal(down[:4], [1.0, 0.75, 0.5, 0.25])


@pytest.mark.parametrize("fall", [False, True], ids=["rising", "falling"])
def test_triangle_ramp_on_the_grid(fall):
    _, wave = dz.decode_envelope(dz.Triangle(2.0, 4.0, 1.0, fall), dz.WaveCache(1.0))
    ramp = np.arange(4) / 4.0
    # A grid point exactly at the end gives 0 in both directions.
    expected = np.concatenate([1.0 - ramp if fall else ramp, [0.0, 0.0]])
    np.testing.assert_array_equal(wave, expected.astype(np.float32))


@pytest.mark.parametrize(
    "t0", [0.0, 0.3, -0.7], ids=["on-grid", "off-grid", "negative"]
)
@pytest.mark.parametrize("fall", [False, True], ids=["rising", "falling"])
def test_zero_length_triangle_is_all_zeros(t0, fall):
    env = dz.Triangle(t0, 0.0, 1.0, fall)
    assert env.start() == env.end() == t0
    _, wave = decode(env, 0.5)
    assert wave.size > 0
    assert not np.any(wave)


def test_flattop_is_symmetric_with_half_height_at_the_nominal_edges():
    # Nominal edges at t = 3 and t = 7 (samples 6 and 14), middle at sample 10.
    times, wave = decode(dz.Flattop(3.0, 4.0, 1.0, 1.0, 1.0), 0.5)
    assert times[0] == 0.0 and wave.size == 22
    np.testing.assert_allclose(wave[10::-1], wave[10:21], atol=1e-7)
    np.testing.assert_allclose(wave[[6, 14]], [0.5, 0.5], atol=1e-7)
    # Two widths from each edge: erf(2 * 2 * sqrt(ln 2)).
    assert wave[10] == pytest.approx(erf(4 * np.sqrt(np.log(2))), abs=1e-7)


def test_gaussian_x_power_with_m0_is_the_gaussian():
    for t0 in (2.0, 1.23457, -3.3):
        _, plain = decode(dz.Gaussian(t0, 0.8, 0.7), 0.1)
        _, power = decode(dz.GaussianXPower(t0, 0.8, 0.7, 0), 0.1)
        np.testing.assert_array_equal(power, plain)


@pytest.mark.parametrize("m, sign", [(1, -1), (2, 1), (3, -1)], ids=["m1", "m2", "m3"])
def test_gaussian_x_power_parity(m, sign):
    # Centre at t = 5, on sample 6 of a grid starting at t0 - 3w = 2; the
    # span ends at 8 (sample 12), which it excludes.
    _, wave = decode(dz.GaussianXPower(5.0, 1.0, 1.0, m), 0.5)
    left, right = wave[6:0:-1], wave[6:12]
    np.testing.assert_array_equal(right, sign * left)
    assert np.all(right[1:] != 0) and wave[0] != 0 and wave[12] == 0
    if m % 2:
        assert wave[6] == 0


@pytest.mark.parametrize(
    "cls, args",
    [
        pytest.param(dz.Triangle, (0.3, 2.0, 0.5, True), id="triangle"),
        pytest.param(dz.Flattop, (0.3, 2.0, 0.5, 0.7, 0.5), id="flattop"),
        pytest.param(dz.GaussianXPower, (0.3, 1.0, 0.5, 1), id="gxp"),
        pytest.param(dz.PowerSineCosine, (0.3, 2.0, 0.5, 2, 1, 1.0, 0.2), id="psc"),
    ],
)
def test_complex_sampling_has_the_real_samples(cls, args):
    _, real = decode(cls(*args), 0.25)
    _, cplx = decode(cls(*args) * (1 + 0j), 0.25)
    assert cplx.dtype == np.complex64
    np.testing.assert_array_equal(cplx.real, real)
    assert not np.any(cplx.imag)


# Python face: argument names and order.
SIGNATURES = [
    (dz.Triangle, {"t0": 0.5, "tlen": 2.0, "amp": 0.25, "fall": True}),
    (dz.Flattop, {"t0": 0.5, "tlen": 2.0, "w_left": 0.3, "w_right": 0.6, "amp": 0.25}),
    (dz.GaussianXPower, {"t0": 0.5, "w": 0.7, "amp": 0.25, "m": 2}),
    (
        dz.PowerSineCosine,
        {"t0": 0.5, "tlen": 2.0, "amp": 0.25, "m": 2, "n": 1, "k": 1.5, "phase": 0.1},
    ),
]


@pytest.mark.parametrize(
    "cls, kwargs",
    [pytest.param(*case, id=case[0].__name__) for case in SIGNATURES],
)
def test_python_face(cls, kwargs):
    signature = cls.__init__.__doc__.split("\n\n", 1)[0]
    assert re.findall(r"(\w+): ", signature)[1:] == list(kwargs)
    # Positional arguments in the documented order build the same pulse.
    by_name = decode(cls(**kwargs), 0.25)[1]
    by_position = decode(cls(*kwargs.values()), 0.25)[1]
    np.testing.assert_array_equal(by_position, by_name)
    with pytest.raises(TypeError):
        cls(*list(kwargs.values())[:-1])


def test_flattop_amplitude_is_last():
    _, wave = decode(dz.Flattop(0.0, 10.0, 1.0, 2.0, 0.5), 0.5)
    assert np.max(wave) == pytest.approx(0.5, rel=1e-6)


@pytest.mark.parametrize(
    "cls, args",
    [
        pytest.param(dz.GaussianXPower, (0.0, 1.0, 1.0, 1.5), id="gxp-m"),
        pytest.param(dz.PowerSineCosine, (0.0, 1.0, 1.0, 1.5, 1, 1.0, 0.0), id="psc-m"),
        pytest.param(dz.PowerSineCosine, (0.0, 1.0, 1.0, 1, 1.5, 1.0, 0.0), id="psc-n"),
    ],
)
def test_integer_powers_refuse_floats(cls, args):
    with pytest.raises(TypeError):
        cls(*args)
