"""RippleRect: a rippled rectangle convolved with a Gaussian kernel.

The reference is a brute-force numerical convolution of the rippled profile
with the normalised Gaussian kernel, evaluated at the absolute time of every
decoded sample.
"""

import divudezid_udi as dz
import numpy as np
import pytest

FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


def decode(env, resolution):
    first, wave = dz.decode_envelope(env, dz.WaveCache(resolution))
    return first + resolution * np.arange(wave.size), wave


def profile(x, tlen, ripples):
    """The rippled rectangle at x, the time from its nominal start."""
    r0, r1, r2, r3 = ripples
    ph = np.pi * (x - tlen / 2) / tlen
    top = (
        (1 - r1 - r3)
        + r0 * np.sin(ph)
        + r1 * np.cos(ph)
        + r2 * np.sin(2 * ph)
        + r3 * np.cos(2 * ph)
    )
    return np.where((x >= 0) & (x <= tlen), top, 0.0)


def convolved(times, t0, tlen, w, ripples, points=20001):
    """Trapezoidal convolution of the profile with the kernel of FWHM w."""
    u = np.linspace(t0, t0 + tlen, points)
    sigma = w / FWHM_PER_SIGMA
    kernel = np.exp(-((times[:, None] - u) ** 2) / (2 * sigma**2)) / (
        sigma * np.sqrt(2 * np.pi)
    )
    return np.trapezoid(profile(u - t0, tlen, ripples) * kernel, u, axis=1)


@pytest.mark.parametrize(
    "t0, tlen, amp, w, ripples, resolution",
    [
        pytest.param(
            1.23457,
            4.0,
            0.8,
            0.7,
            (0.1, -0.05, 0.08, 0.03),
            0.25,
            id="all-ripples-off-grid",
        ),
        pytest.param(
            -3.0,
            2.0,
            -1.5,
            0.5,
            (-0.2, 0.1, 0.0, 0.15),
            0.1,
            id="negative-start-on-grid",
        ),
        pytest.param(
            0.5, 3.0, 1.0, 0.05, (0.3, 0.0, -0.1, 0.0), 0.02, id="narrow-kernel"
        ),
        pytest.param(
            0.0, 2.0, 1.0, 2.0, (0.1, 0.2, 0.3, 0.4), 0.25, id="kernel-as-wide-as-pulse"
        ),
        pytest.param(
            0.25, 1.0, 1.0, 15.0, (0.1, 0.2, 0.3, 0.4), 0.5, id="kernel-wider"
        ),
        pytest.param(
            0.0, 1.0, 1.0, 50.0, (0.1, 0.2, 0.3, 0.4), 1.0, id="kernel-much-wider"
        ),
        pytest.param(
            0.0, 1.0, 2.0, 1e6, (0.1, 0.2, 0.3, 0.4), 1000.0, id="huge-kernel"
        ),
    ],
)
def test_samples_are_the_convolved_rippled_rectangle(
    t0, tlen, amp, w, ripples, resolution
):
    env = dz.RippleRect(t0, tlen, amp, w, *ripples)
    assert env.start() == pytest.approx(t0 - 3 * w) and env.end() == pytest.approx(
        t0 + tlen + 3 * w
    )
    times, wave = decode(env, resolution)
    assert not np.any(np.isnan(wave))
    # Every sample of short decodes, about 80 spread over long ones.
    picked = np.unique(np.linspace(0, wave.size - 1, 80).round().astype(int))
    expected = np.float32(amp) * convolved(times[picked], t0, tlen, w, ripples)
    scale = np.max(np.abs(expected))
    np.testing.assert_allclose(wave[picked], expected, rtol=0, atol=2e-6 * scale)


@pytest.mark.parametrize(
    "t0, tlen, w, amp, resolution",
    [
        pytest.param(3.0, 4.0, 1.0, 1.0, 0.5, id="on-grid"),
        pytest.param(1.23457, 2.5, 0.4, -0.7, 0.1, id="off-grid"),
        pytest.param(-2.5, 0.3, 0.9, 2.0, 0.25, id="short-negative"),
    ],
)
def test_without_ripples_it_is_the_flattop(t0, tlen, w, amp, resolution):
    _, ripple = decode(dz.RippleRect(t0, tlen, amp, w, 0.0, 0.0, 0.0, 0.0), resolution)
    _, flat = decode(dz.Flattop(t0, tlen, w, w, amp), resolution)
    assert ripple.size == flat.size
    np.testing.assert_allclose(ripple, flat, rtol=0, atol=2e-7 * abs(amp))


def test_cosine_ripple_profile():
    # Long pulse, narrow kernel: 1 - r + r cos(pi u / T), 1 in the middle.
    r = 0.2
    times, wave = decode(dz.RippleRect(0.0, 100.0, 1.0, 0.5, 0.0, r, 0.0, 0.0), 0.5)
    u = times - 50.0
    inside = np.abs(u) <= 49.0
    np.testing.assert_allclose(
        wave[inside], 1 - r + r * np.cos(np.pi * u[inside] / 100.0), atol=1e-5
    )
    assert wave[u == 0] == pytest.approx(1.0, abs=1e-5)
    assert wave[u == -49.0] == pytest.approx(1 - r, abs=0.01)
    assert wave[u == 49.0] == pytest.approx(1 - r, abs=0.01)


def test_sine_ripple_profile():
    # 1 + r sin(pi u / T): below 1 before the middle, above it after.
    r = 0.2
    times, wave = decode(dz.RippleRect(0.0, 100.0, 1.0, 0.5, r, 0.0, 0.0, 0.0), 0.5)
    u = times - 50.0
    inside = np.abs(u) <= 48.0
    np.testing.assert_allclose(
        wave[inside], 1 + r * np.sin(np.pi * u[inside] / 100.0), atol=1e-5
    )
    assert np.all(wave[inside & (u < -1)] < 1) and np.all(wave[inside & (u > 1)] > 1)


@pytest.mark.parametrize(
    "t0, tlen, w, resolution",
    [
        pytest.param(0.0, 4.0, 0.0, 0.5, id="zero-width"),
        pytest.param(-2.0, 3.0, 0.0, 0.25, id="zero-width-negative-start"),
        pytest.param(0.0, 1e6, 1e-3, 1000.0, id="huge-length-tiny-width"),
    ],
)
def test_unsmoothed_profile_with_half_values_on_the_ends(t0, tlen, w, resolution):
    """A hard edge has half its height on a sample exactly on it; the end
    itself lies outside the half-open span, so that sample is zero."""
    ripples = (0.1, 0.2, -0.1, 0.05)
    times, wave = decode(dz.RippleRect(t0, tlen, 1.0, w, *ripples), resolution)
    x = times - t0
    expected = profile(x, tlen, ripples)
    start = np.isclose(x, 0.0, atol=1e-9)
    end = np.isclose(x, tlen, atol=1e-9)
    assert np.count_nonzero(start | end) == 2
    expected[start] /= 2
    expected[end] = 0 if w == 0 else expected[end] / 2
    np.testing.assert_allclose(wave, expected, atol=2e-6)


@pytest.mark.parametrize("w", [0.0, 0.5, 1e4], ids=["w0", "w-half", "w-huge"])
@pytest.mark.parametrize("t0", [0.0, 0.3], ids=["on-grid", "off-grid"])
def test_zero_length_is_all_zeros(t0, w):
    env = dz.RippleRect(t0, 0.0, 1.0, w, 0.1, 0.2, 0.3, 0.4)
    for pulse in (env, env * (1 + 0j)):
        _, wave = decode(pulse, 0.5 if w < 1e3 else 100.0)
        assert wave.size > 0
        assert not np.any(np.isnan(wave))
        assert not np.any(wave)


def test_cache_identity(wc):
    dz.decode_envelope(dz.RippleRect(0.0, 10.0, 0.5, 1.0, 0.1, 0.0, 0.0, 0.0), wc)
    lines = repr(wc).splitlines()
    real_part = lines[: lines.index("complex_cache:")]
    assert real_part[3:] == [
        "  RippleRect:",
        "    0:",
        "      [10000 0 0 0 100000 1000000 ]",
        "",
    ]


def test_each_ripple_has_its_own_cache_entry(wc):
    ripples = np.eye(4) * 0.1
    for row in ripples:
        dz.decode_envelope(dz.RippleRect(1.0, 2.0, 1.0, 0.5, *row), wc)
    features = [features for _, _, features, _, _ in wc.entries()]
    assert sorted(features) == sorted(
        (*(int(x) for x in row * 1e5 + 0.5), 50000, 200000) for row in ripples
    )


def test_complex_sampling_has_the_real_samples():
    env = dz.RippleRect(0.3, 2.0, 0.7, 0.4, 0.1, -0.2, 0.05, 0.1)
    _, real = decode(env, 0.1)
    _, cplx = decode(env * (1 + 0j), 0.1)
    assert cplx.dtype == np.complex64
    np.testing.assert_array_equal(cplx.real, real)
    assert not np.any(cplx.imag)


def test_python_face():
    names = ["t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3"]
    signature = dz.RippleRect.__init__.__doc__.split("\n\n", 1)[0]
    assert [part.split(":")[0] for part in signature.split("(", 1)[1].split(", ")][
        1:
    ] == names
    values = [0.5, 2.0, 0.25, 0.3, 0.1, 0.2, 0.3, 0.4]
    by_name = decode(dz.RippleRect(**dict(zip(names, values))), 0.1)[1]
    np.testing.assert_array_equal(decode(dz.RippleRect(*values), 0.1)[1], by_name)
