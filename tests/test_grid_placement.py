"""Where samples land: windows that start off the grid, and grids whose interval
is not a whole number of time quanta.

Every check puts the pulse where an independent numpy computation puts it:
sample i of a decode lies at t_first + i * r, whatever the window or grid.
"""

import math

import divudezid_udi as dz
import numpy as np
import pytest

FWHM_PER_SIGMA = 2.0 * math.sqrt(2.0 * math.log(2.0))


def gaussian(t, t0, w, amp=1.0):
    sigma = w / FWHM_PER_SIGMA
    return amp * np.exp(-((t - t0) ** 2) / (2 * sigma**2))


def grid_times(t_first, n, r):
    return t_first + np.arange(n) * r


# (resolution, window start, window end): windows on the grid keep the start
# they were given, bit for bit.
ON_GRID = [
    pytest.param(0.5, -5.0, 30.0, id="r0.5-before-and-after"),
    pytest.param(0.5, 4.0, 12.5, id="r0.5-inside"),
    pytest.param(0.1, -1.2, 20.3, id="r0.1"),
    pytest.param(2.0, -8.0, 40.0, id="r2"),
    pytest.param(0.5, 4.000001, 12.5, id="within-the-quantum"),
]


@pytest.mark.parametrize(("r", "start", "end"), ON_GRID)
def test_window_on_the_grid_starts_where_asked(r, start, end):
    t, wave = dz.decode_envelope(
        dz.Gaussian(10.0, 4.0, 1.0), dz.WaveCache(r), start, end
    )
    assert t == round(start / 1e-5) / round(r / 1e-5) * r
    assert wave.size == round((end - start) / r)
    times = grid_times(t, wave.size, r)
    np.testing.assert_allclose(wave, gaussian(times, 10.0, 4.0), atol=2e-7)


def first_index(bound, r):
    """The first grid point at or after a bound resolved to the 1e-5 quantum."""
    return math.ceil(round(bound / 1e-5) * 1e-5 / r - 1e-9)


# Windows whose start lies between grid points: a window (a, b) holds the grid
# points t with a <= t < b; the returned time is the grid time of the first
# sample, so the peak of Gaussian(10, 4) lands at 10.
OFF_GRID = [
    pytest.param(0.5, -5.2, 30.1, id="pad-front"),
    pytest.param(0.5, -5.3, 30.0, id="pad-front-rounding-up"),
    pytest.param(0.5, 0.26, 20.7, id="cut-front"),
    pytest.param(0.5, 1.3, 29.9, id="cut-front-2"),
    pytest.param(0.5, -0.24, 25.0, id="negative-start"),
    pytest.param(0.1, 3.333, 17.77, id="r0.1"),
    pytest.param(2.0, -9.1, 41.0, id="r2"),
    pytest.param(1 / 3, -5.05, 30.0, id="r1/3"),
    pytest.param(0.123456, 2.5, 21.0, id="r0.123456"),
]


@pytest.mark.parametrize(("r", "start", "end"), OFF_GRID)
def test_window_off_the_grid_reports_its_first_grid_time(r, start, end):
    t0, w = 10.0, 4.0
    t, wave = dz.decode_envelope(dz.Gaussian(t0, w, 1.0), dz.WaveCache(r), start, end)
    # The first grid time at or after the requested start, and every grid
    # point before the requested end.
    assert t == pytest.approx(first_index(start, r) * r, abs=1e-9)
    assert wave.size == first_index(end, r) - first_index(start, r)
    times = grid_times(t, wave.size, r)
    np.testing.assert_allclose(wave, gaussian(times, t0, w), atol=3e-5)
    # The peak lands on the grid point nearest the centre.
    assert times[np.argmax(wave)] == pytest.approx(round(t0 / r) * r, abs=1e-9)


@pytest.mark.parametrize(("r", "start", "end"), OFF_GRID)
def test_window_of_a_sum_reports_the_same_first_time(r, start, end):
    pulses = dz.Gaussian(10.0, 4.0, 1.0) + dz.Gaussian(20.0, 2.0, 0.5)
    wc = dz.WaveCache(r)
    t, wave = dz.decode_envelope(pulses, wc, start, end)
    times = grid_times(t, wave.size, r)
    model = gaussian(times, 10.0, 4.0) + gaussian(times, 20.0, 2.0, 0.5)
    np.testing.assert_allclose(wave, model, atol=3e-5)
    # The same samples as the whole sum, cut where its grid says.
    t_all, whole = dz.decode_envelope(pulses, wc)
    first = round((t - t_all) / r)
    inside = slice(max(first, 0), min(first + wave.size, whole.size))
    np.testing.assert_array_equal(
        wave[inside.start - first : inside.stop - first], whole[inside]
    )


# Resolutions that are not a whole number of 1e-5 quanta, with pulses far from
# time 0, where the old placement drifted by many samples.
FRACTIONAL = [
    pytest.param(1 / 3, 1e6, id="1/3-at-1e6"),
    pytest.param(0.1 / 3, 1e6, id="0.1/3-at-1e6"),
    pytest.param(0.123456, 12345.678, id="0.123456"),
    pytest.param(1 / 3, -2e5, id="1/3-negative"),
    pytest.param(0.7 / 3, 3.5, id="0.7/3-near-0"),
]


@pytest.mark.parametrize(("r", "t0"), FRACTIONAL)
def test_fractional_resolution_places_rects_on_their_grid(r, t0):
    tlen = 50 / 3
    t, wave = dz.decode_envelope(dz.Rect(t0, tlen, 1.0), dz.WaveCache(r))
    assert abs(t / r - round(t / r)) < 1e-6
    times = grid_times(t, wave.size, r)
    # Ones exactly where the grid lies inside [t0, t0 + tlen), up to the quantum.
    inside = (times >= t0 - 1e-5) & (times < t0 + tlen - 1e-5)
    edge = np.isclose(times, t0, atol=2e-5) | np.isclose(times, t0 + tlen, atol=2e-5)
    np.testing.assert_array_equal(wave[~edge], inside[~edge].astype(np.float32))


@pytest.mark.parametrize(("r", "t0"), FRACTIONAL)
def test_fractional_resolution_places_every_render_path(r, t0):
    w = 7 * r
    wc = dz.WaveCache(r)
    pulse = dz.Gaussian(t0, w, 1.0)
    # Alone, shifted, in a sum with a second pulse, and mixed at df = 0.
    cases = {
        "alone": (pulse, [(t0, 1.0)]),
        "shifted": (pulse >> 2.5, [(t0 + 2.5, 1.0)]),
        "sum": (pulse + dz.Gaussian(t0 + 11.0, w, 0.5), [(t0, 1.0), (t0 + 11.0, 0.5)]),
        "align": (
            dz.align(pulse, [0.0, 5.5], [1.0, -1.0]),
            [(t0, 1.0), (t0 + 5.5, -1.0)],
        ),
        "mix": (dz.mix(pulse, 0.0, 0.0, True), [(t0, 1.0)]),
    }
    for name, (env, centres) in cases.items():
        t, wave = dz.decode_envelope(env, wc)
        assert abs(t / r - round(t / r)) < 1e-6, name
        times = grid_times(t, wave.size, r)
        model = sum(amp * gaussian(times, c, w) for c, amp in centres)
        # Offsets are resolved to the quantum: a slope of at most ~1/w per unit.
        np.testing.assert_allclose(
            np.real(wave), model, atol=5e-5 / w + 1e-6, err_msg=name
        )


def test_fractional_resolution_keeps_its_value_and_repr():
    wc = dz.WaveCache(0.123456)
    assert wc.resolution() == 0.123456
    assert repr(wc).startswith("resolution: 0.123456\n")


def test_fractional_grid_shares_a_shape_across_grid_points():
    r = 1 / 3
    wc = dz.WaveCache(r)
    # Starts on grid points k / 3 far apart: one offset, one cached vector.
    seq = dz.align(dz.Rect(0.0, 2.0, 1.0), [1.0, 1000.0, 1e6 / 3 * 3 + 1.0 / 3])
    dz.decode_envelope(seq, wc)
    listing = repr(wc).split("complex_cache:")[0]
    assert listing.count("[") == 1
