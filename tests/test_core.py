"""Wave cache, grid placement, Gaussian and Rect samples, decoding and the core bindings."""

import gc
import math
import re
import struct

import divudezid_udi as dz
import numpy as np
import pytest

QUANTUM = 1e-5
FWHM_PER_SIGMA = 2.0 * math.sqrt(2.0 * math.log(2.0))


# ---------------------------------------------------------------------------
# Independent model of the grid placement and of the two shapes
# ---------------------------------------------------------------------------


def quanta(x):
    """Round x / 1e-5 to the nearest integer, halves away from zero."""
    y = x / QUANTUM
    return int(math.copysign(math.floor(abs(y) + 0.5), y))


def place(start, r):
    """(index of the first sample, offset of the start past it in quanta)."""
    q, big_q = quanta(start), quanta(r)
    index = abs(q) // big_q * (1 if q >= 0 else -1)  # truncating division
    return index, q - index * big_q


def count(duration, r):
    return math.floor(duration / r + 0.5) + 2


def shape_samples(start, duration, r, unit):
    """First-sample time and samples of a shape whose unit-amplitude value at
    tau (time since its start) is unit(tau)."""
    index, m = place(start, r)
    tau = np.arange(count(duration, r)) * r - m * QUANTUM
    return index * r, unit(tau)


def gaussian_ref(t0, w, amp, r):
    """Cut to its span [t0 - 3w, t0 + 3w): zero outside, the tails not lowered."""
    sigma = w / FWHM_PER_SIGMA
    t, unit = shape_samples(
        t0 - 3 * w,
        6 * w,
        r,
        lambda tau: np.where(
            (tau >= 0) & (tau < 6 * w),
            np.exp(-((tau - 3 * w) ** 2) / (2 * sigma**2)),
            0,
        ),
    )
    return t, unit.astype(np.float32) * np.float32(amp)


def rect_ref(t0, tlen, amp, r):
    t, unit = shape_samples(
        t0, tlen, r, lambda tau: ((tau >= 0) & (tau < tlen)).astype(float)
    )
    return t, unit.astype(np.float32) * np.float32(amp)


def rect_on_window(t0, tlen, amp, start, end, r):
    """A Rect seen on the grid points start, start + r, ..., end - r."""
    t = start + np.arange(round((end - start) / r)) * r
    return np.where((t >= t0) & (t < t0 + tlen), np.float32(amp), np.float32(0))


LINE_PATTERNS = [
    ("name", re.compile(r"^  (\S.*):$")),
    ("offset", re.compile(r"^    (-?\d+):$")),
    ("features", re.compile(r"^      \[((?:-?\d+ )+)\]$")),
]


def cache_entries(wc):
    """Parse repr(wc) into {"real_cache"/"complex_cache": {name: {offset: {features}}}}."""
    lines = repr(wc).split("\n")
    assert lines[0] == f"resolution: {wc.resolution():g}" and lines[1] == ""
    assert lines[-1] == "", "the listing ends with a newline"
    out, section, name, offset = {}, None, None, None
    for line in lines[2:-1]:
        if line in ("real_cache:", "complex_cache:"):
            section = out.setdefault(line[:-1], {})
            continue
        if line == "" and section is out.get("real_cache"):
            continue  # the blank line between the two sections
        for kind, pattern in LINE_PATTERNS:  # noqa: B007 - read after the loop
            match = pattern.match(line)
            if match:
                break
        else:
            raise AssertionError(f"unexpected line in cache listing: {line!r}")
        if kind == "name":
            name = match.group(1)
            section[name] = {}
        elif kind == "offset":
            offset = int(match.group(1))
            section[name][offset] = set()
        else:
            section[name][offset].add(tuple(int(v) for v in match.group(1).split()))
    assert list(out) == ["real_cache", "complex_cache"]
    return out


def decode(env, wc, *window):
    return dz.decode_envelope(env, wc, *window)


# ---------------------------------------------------------------------------
# WaveCache
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "resolution, message",
    [
        pytest.param(0.0, "WaveCache resolution must be positive.", id="zero"),
        pytest.param(-0.0, "WaveCache resolution must be positive.", id="minus-zero"),
        pytest.param(-1.0, "WaveCache resolution must be positive.", id="negative"),
        pytest.param(
            -math.inf, "WaveCache resolution must be positive.", id="minus-inf"
        ),
        pytest.param(5e-6, "WaveCache resolution is too small.", id="below-quantum"),
        pytest.param(
            9.99e-6, "WaveCache resolution is too small.", id="just-below-quantum"
        ),
        pytest.param(
            math.nan, "WaveCache resolution must be a finite number.", id="nan"
        ),
        pytest.param(math.inf, "WaveCache resolution is too large.", id="inf"),
        pytest.param(1e14, "WaveCache resolution is too large.", id="quanta-overflow"),
        pytest.param(1e15, "WaveCache resolution is too large.", id="1e15"),
        pytest.param(1e300, "WaveCache resolution is too large.", id="1e300"),
        pytest.param(-1e300, "WaveCache resolution must be positive.", id="-1e300"),
        pytest.param(5e-324, "WaveCache resolution is too small.", id="denormal"),
        pytest.param(1e-300, "WaveCache resolution is too small.", id="1e-300"),
    ],
)
def test_wave_cache_rejects_bad_resolution(resolution, message):
    with pytest.raises(ValueError) as err:
        dz.WaveCache(resolution)
    assert str(err.value) == message


@pytest.mark.parametrize("resolution", [1e-5, 0.123456, 0.5, 2, 1e13])
def test_wave_cache_resolution_is_the_value_given(resolution):
    assert dz.WaveCache(resolution=resolution).resolution() == resolution


@pytest.mark.parametrize("resolution", [0.5, 1e-5, 2, 0.123456, 1234567.0, 3e-4])
def test_repr_of_empty_cache(resolution):
    # The resolution prints like a C double in its default stream format (%g).
    expected = f"resolution: {resolution:g}\n\nreal_cache:\n\ncomplex_cache:\n"
    assert repr(dz.WaveCache(resolution)) == expected


def test_repr_of_empty_cache_exact_text(wc):
    assert repr(wc) == "resolution: 0.5\n\nreal_cache:\n\ncomplex_cache:\n"


def test_repr_lists_name_offset_and_features_after_decoding(wc):
    decode(dz.Gaussian(60.0, 20.0, 1.0), wc)
    assert repr(wc) == (
        "resolution: 0.5\n\nreal_cache:\n  Gaussian:\n    0:\n      [2000000 ]\n\ncomplex_cache:\n"
    )


def test_repr_prints_every_feature_and_negative_offsets():
    wc = dz.WaveCache(1.0)
    decode(dz.Triangle(-0.3, 2.0, 1.0, True), wc)
    assert repr(wc) == (
        "resolution: 1\n\nreal_cache:\n  Triangle:\n    -30000:\n      [200000 1 ]\n\n"
        "complex_cache:\n"
    )


@pytest.mark.parametrize(
    "r, envelopes, expected",
    [
        pytest.param(
            1.0,
            [
                dz.Rect(0.0, 10.0, 1.0),
                dz.Rect(5.0, 10.0, 0.3),
                dz.Rect(-7.0, 10.0, 2.0),
            ],
            {"Rect": {0: {(1000000,)}}},
            id="grid-positions-share",
        ),
        pytest.param(
            1.0,
            [dz.Rect(0.0, 10.0, 1.0), dz.Rect(5.0, 10.0, 1.0), dz.Rect(5.5, 10.0, 1.0)],
            {"Rect": {0: {(1000000,)}, 50000: {(1000000,)}}},
            id="sub-grid-offset-new-entry",
        ),
        pytest.param(
            1.0,
            [
                dz.Rect(-0.3, 10.0, 1.0),
                dz.Rect(-1.3, 10.0, 1.0),
                dz.Rect(0.7, 10.0, 1.0),
            ],
            {"Rect": {-30000: {(1000000,)}, 70000: {(1000000,)}}},
            id="negative-start-negative-offset",
        ),
        pytest.param(
            0.5,
            [
                dz.Gaussian(3 * 1.000001 + 10, 1.000001, 1.0),
                dz.Gaussian(3 * 1.000004 + 10, 1.000004, 1.0),
            ],
            {"Gaussian": {0: {(100000,)}}},
            id="widths-within-a-quantum-share",
        ),
        pytest.param(
            0.5,
            [dz.Gaussian(13.0, 1.0, 1.0), dz.Gaussian(13.00006, 1.00002, 1.0)],
            {"Gaussian": {0: {(100000,), (100002,)}}},
            id="widths-two-quanta-apart",
        ),
        pytest.param(
            0.5,
            [
                dz.Gaussian(10.0, 2.0, 1.0),
                dz.Gaussian(10.0, 2.0, 0.5),
                dz.Gaussian(10.0, 2.0, -3.0),
            ],
            {"Gaussian": {0: {(200000,)}}},
            id="amplitudes-never-enter",
        ),
        pytest.param(
            0.5,
            [dz.Gaussian(10.0, 2.0, 1.0), dz.Rect(4.0, 2.0, 1.0)],
            {"Gaussian": {0: {(200000,)}}, "Rect": {0: {(200000,)}}},
            id="kinds-apart",
        ),
    ],
)
def test_cache_keys(r, envelopes, expected):
    wc = dz.WaveCache(r)
    for env in envelopes:
        decode(env, wc)
    assert cache_entries(wc) == {"real_cache": expected, "complex_cache": {}}


def test_width_within_a_quantum_gets_its_own_samples(wc):
    """Both widths list one quantised key, but each renders its own samples."""
    first = dz.Gaussian(3 * 1.000001 + 10, 1.000001, 1.0)
    second = dz.Gaussian(3 * 1.000004 + 10, 1.000004, 1.0)
    t1, a1 = decode(first, wc)
    t2, a2 = decode(second, wc)
    assert t1 == t2 == 10.0
    assert not np.array_equal(a2, a1)
    assert a2.tobytes() == decode(second, dz.WaveCache(0.5))[1].tobytes()
    assert [e[2] for e in wc.entries()] == [(quanta(1.000001),)] * 2


def test_shared_entry_scaled_by_amplitude(wc):
    _, one = decode(dz.Gaussian(10.0, 2.0, 1.0), wc)
    _, half = decode(dz.Gaussian(10.0, 2.0, 0.5), wc)
    np.testing.assert_array_equal(half, one * np.float32(0.5))


def test_real_and_complex_samples_are_cached_apart(wc):
    g = dz.Gaussian(10.0, 2.0, 1.0)
    decode(g, wc)
    assert cache_entries(wc)["complex_cache"] == {}
    decode(g * 1j, wc)
    entries = cache_entries(wc)
    assert (
        entries["real_cache"]
        == entries["complex_cache"]
        == {"Gaussian": {0: {(200000,)}}}
    )


def test_caches_are_independent():
    coarse, fine = dz.WaveCache(1.0), dz.WaveCache(0.25)
    env = dz.Rect(0.5, 3.0, 1.0)
    decode(env, coarse)
    assert repr(fine) == "resolution: 0.25\n\nreal_cache:\n\ncomplex_cache:\n"
    _, a = decode(env, fine)
    assert cache_entries(fine)["real_cache"] == {"Rect": {0: {(300000,)}}}
    assert cache_entries(coarse)["real_cache"] == {"Rect": {50000: {(300000,)}}}
    assert len(a) == count(3.0, 0.25)


# ---------------------------------------------------------------------------
# Grid placement: sample counts and first-sample times
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "start, tlen, r, expected",
    [
        pytest.param(0.0, 10.0, 1.0, 12, id="whole-duration"),
        pytest.param(0.0, 10.5, 1.0, 13, id="half-rounds-up"),
        pytest.param(0.0, 10.49, 1.0, 12, id="below-half"),
        pytest.param(0.0, 0.0, 1.0, 2, id="zero-length"),
        pytest.param(3.0, 3.0, 0.5, 8, id="finer-grid"),
        pytest.param(0.25, 10.0, 1.0, 12, id="off-grid-start"),
        pytest.param(-0.3, 10.0, 1.0, 12, id="negative-start"),
        pytest.param(0.0, 1e-5, 1e-5, 3, id="quantum-grid"),
    ],
)
def test_sample_count(start, tlen, r, expected):
    assert expected == count(tlen, r)
    _, a = decode(dz.Rect(start, tlen, 1.0), dz.WaveCache(r))
    assert a.shape == (expected,)


@pytest.mark.parametrize("w, r", [(2.0, 0.5), (0.3, 0.1), (1.25, 1.0)])
def test_gaussian_sample_count_spans_six_widths(w, r):
    _, a = decode(dz.Gaussian(17.0, w, 1.0), dz.WaveCache(r))
    assert len(a) == count(6 * w, r)


@pytest.mark.parametrize(
    "start, r, expected",
    [
        pytest.param(5.0, 1.0, 5.0, id="on-grid"),
        pytest.param(5.5, 1.0, 5.0, id="off-grid-sample-before-start"),
        pytest.param(0.0, 0.5, 0.0, id="origin"),
        pytest.param(1.26, 0.5, 1.0, id="off-grid-fine"),
        pytest.param(-0.3, 1.0, 0.0, id="negative-sample-after-start"),
        pytest.param(-1.7, 1.0, -1.0, id="negative-truncates-toward-zero"),
        pytest.param(-2.0, 1.0, -2.0, id="negative-on-grid"),
        pytest.param(12345.67891, 0.001, 12345.678, id="large-start"),
        pytest.param(3e-5, 1e-5, 3e-5, id="quantum-grid"),
    ],
)
def test_first_sample_time(start, r, expected):
    index, _ = place(start, r)
    assert index * r == pytest.approx(expected, abs=1e-12)
    t, _ = decode(dz.Rect(start, 4.0, 1.0), dz.WaveCache(r))
    assert t == index * r


# ---------------------------------------------------------------------------
# Gaussian and Rect
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "env, start, end",
    [
        pytest.param(dz.Gaussian(10.0, 2.0, 0.7), 4.0, 16.0, id="gaussian"),
        pytest.param(dz.Gaussian(-1.0, 0.5, 1.0), -2.5, 0.5, id="gaussian-negative"),
        pytest.param(dz.Rect(3.0, 4.5, 0.7), 3.0, 7.5, id="rect"),
        pytest.param(dz.Rect(-3.0, 0.0, 1.0), -3.0, -3.0, id="rect-empty"),
    ],
)
def test_span_name_and_realness(env, start, end):
    assert (env.start(), env.end(), env.is_complex()) == (start, end, False)
    assert repr(env) == type(env).__name__


GAUSSIAN_CASES = [
    pytest.param(10.0, 2.0, 1.0, 0.5, id="on-grid"),
    pytest.param(10.13, 2.0, 0.75, 0.5, id="off-grid"),
    pytest.param(-4.27, 1.3, -2.0, 0.25, id="negative-start"),
    pytest.param(0.0, 0.05, 3.0, 0.01, id="narrow"),
    pytest.param(100.0, 20.0, 0.1, 1.0, id="wide"),
]


@pytest.mark.parametrize("t0, w, amp, r", GAUSSIAN_CASES)
def test_gaussian_samples(t0, w, amp, r):
    t_ref, ref = gaussian_ref(t0, w, amp, r)
    t, a = decode(dz.Gaussian(t0, w, amp), dz.WaveCache(r))
    assert t == pytest.approx(t_ref, abs=1e-12)
    np.testing.assert_allclose(a, ref, rtol=2e-6, atol=1e-30)


def test_gaussian_is_one_at_centre_and_half_at_half_width():
    t, a = decode(dz.Gaussian(10.0, 2.0, 1.0), dz.WaveCache(1.0))
    at = {t + i: v for i, v in enumerate(a.tolist())}
    assert at[10.0] == 1.0
    assert at[9.0] == pytest.approx(0.5, abs=6e-8)
    assert at[11.0] == pytest.approx(0.5, abs=6e-8)


def test_gaussian_is_cut_at_its_span_without_lowering_its_tails():
    # The sample at the start follows the curve (no offset is subtracted);
    # the end and beyond lie outside the half-open span and are zero.
    t, a = decode(dz.Gaussian(6.0, 2.0, 1.0), dz.WaveCache(1.0))
    edge = math.exp(-((3 * FWHM_PER_SIGMA) ** 2) / 2)
    assert t == 0.0 and len(a) == 14
    assert a[0] == pytest.approx(edge, rel=1e-6)
    assert a[12] == a[13] == 0


RECT_CASES = [
    pytest.param(2.0, 1.5, 1.0, 0.5, id="on-grid"),
    pytest.param(5.5, 10.0, 2.0, 1.0, id="off-grid-sample0-before-start"),
    pytest.param(0.0, 1.5, -0.25, 0.5, id="three-samples-end-excluded"),
    pytest.param(-0.3, 4.0, 1.0, 1.0, id="negative-start"),
    pytest.param(-2.75, 1.6, 3.0, 0.5, id="negative-off-grid"),
    pytest.param(7.0, 0.0, 1.0, 0.5, id="zero-length"),
    pytest.param(0.00003, 0.0001, 1.0, 1e-5, id="quantum-grid"),
]


@pytest.mark.parametrize("t0, tlen, amp, r", RECT_CASES)
def test_rect_samples(t0, tlen, amp, r):
    t_ref, ref = rect_ref(t0, tlen, amp, r)
    t, a = decode(dz.Rect(t0, tlen, amp), dz.WaveCache(r))
    assert t == pytest.approx(t_ref, abs=1e-12)
    np.testing.assert_array_equal(a, ref)


def test_rect_is_half_open():
    t, a = decode(dz.Rect(0.0, 3.0, 1.0), dz.WaveCache(1.0))
    assert t == 0.0
    assert a.tolist() == [1.0, 1.0, 1.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "make, t0, w_or_tlen", [(dz.Gaussian, 10.13, 2.0), (dz.Rect, 2.2, 1.5)]
)
def test_complex_samples_of_real_shape_have_zero_imaginary_part(
    wc, make, t0, w_or_tlen
):
    ref_fn = gaussian_ref if make is dz.Gaussian else rect_ref
    t_ref, ref = ref_fn(t0, w_or_tlen, 1.0, 0.5)
    t, a = decode(make(t0, w_or_tlen, 1.0) * 1j, wc)
    assert a.dtype == np.complex64 and t == t_ref
    np.testing.assert_array_equal(a.real, np.zeros_like(ref))
    np.testing.assert_allclose(a.imag, ref, rtol=2e-6, atol=1e-30)


@pytest.mark.parametrize(
    "make, names",
    [(dz.Gaussian, ("t0", "w", "amp")), (dz.Rect, ("t0", "tlen", "amp"))],
)
def test_shape_constructor_arguments(make, names):
    by_name = make(**dict(zip(names, (1.0, 2.0, 0.5))))
    positional = make(1.0, 2.0, 0.5)
    assert (by_name.start(), by_name.end()) == (positional.start(), positional.end())
    with pytest.raises(TypeError):
        make(1.0, 2.0)  # no defaults


# ---------------------------------------------------------------------------
# decode_envelope with a window
# ---------------------------------------------------------------------------

RECT = (2.0, 3.0, 1.5)  # samples at 2.0 ... 5.5 on a 0.5 grid, ones for [2, 5)


@pytest.mark.parametrize(
    "start, end",
    [
        pytest.param(0.0, 8.0, id="pad-both"),
        pytest.param(3.0, 4.5, id="crop-both"),
        pytest.param(-1.0, 3.0, id="pad-front-crop-back"),
        pytest.param(4.0, 10.0, id="crop-front-pad-back"),
        pytest.param(2.0, 6.0, id="exact-span"),
        pytest.param(2.0, 2.5, id="first-sample-only"),
        pytest.param(5.5, 6.0, id="last-sample-only"),
    ],
)
def test_window_pads_and_crops(wc, start, end):
    t, a = decode(dz.Rect(*RECT), wc, start, end)
    assert t == start
    assert a.dtype == np.float32
    np.testing.assert_array_equal(a, rect_on_window(*RECT, start, end, 0.5))


def test_window_on_negative_times():
    wc = dz.WaveCache(0.5)
    t, a = decode(dz.Rect(-3.0, 2.0, 1.0), wc, -4.0, 0.0)
    assert t == -4.0
    np.testing.assert_array_equal(a, rect_on_window(-3.0, 2.0, 1.0, -4.0, 0.0, 0.5))


def test_window_crops_gaussian_to_its_samples():
    r = 0.25
    t_ref, ref = gaussian_ref(10.0, 2.0, 0.8, r)
    t, a = decode(dz.Gaussian(10.0, 2.0, 0.8), dz.WaveCache(r), 8.0, 12.0)
    first = round((8.0 - t_ref) / r)
    assert t == 8.0
    np.testing.assert_allclose(a, ref[first : first + 16], rtol=2e-6)


def test_window_of_complex_envelope_pads_complex_zeros(wc):
    t, a = decode(dz.Rect(*RECT) * 1j, wc, 0.0, 8.0)
    assert t == 0.0 and a.dtype == np.complex64
    np.testing.assert_array_equal(a, 1j * rect_on_window(*RECT, 0.0, 8.0, 0.5))


def test_window_of_sum_pads_and_crops(wc):
    env = dz.Rect(1.0, 1.0, 1.0) + dz.Rect(4.0, 1.0, 2.0)
    t, a = decode(env, wc, 0.0, 4.5)
    expected = rect_on_window(1.0, 1.0, 1.0, 0.0, 4.5, 0.5) + rect_on_window(
        4.0, 1.0, 2.0, 0.0, 4.5, 0.5
    )
    assert t == 0.0
    np.testing.assert_array_equal(a, expected)


def test_window_with_start_off_the_grid_returns_its_first_grid_time(wc):
    # One zero is padded (0.7 / 0.5 rounds to 1), two samples are cut at the
    # back (the last kept sample lies at 4.5): the first sample is at 1.5.
    t, a = decode(dz.Rect(*RECT), wc, 1.3, 5.0)
    assert t == 1.5
    assert a.tolist() == [0.0] + [1.5] * 6


def test_window_end_before_start_is_empty(wc):
    _, a = decode(dz.Rect(*RECT), wc, 4.0, 3.0)
    assert a.shape == (0,) and a.dtype == np.float32


@pytest.mark.parametrize(
    "start, end, message",
    [
        pytest.param(10.0, 12.0, "Input start > env.end()!", id="wholly-after"),
        pytest.param(
            6.0, 8.0, "Input start > env.end()!", id="starts-after-last-sample"
        ),
        pytest.param(-5.0, 1.0, "Input end < env.start()!", id="wholly-before"),
        pytest.param(-5.0, 2.0, "Input end < env.start()!", id="ends-at-first-sample"),
        pytest.param(math.nan, 4.0, "Window start is not finite.", id="start-nan"),
        pytest.param(math.inf, 4.0, "Window start is not finite.", id="start-inf"),
        pytest.param(
            -math.inf, 4.0, "Window start is not finite.", id="start-minus-inf"
        ),
        pytest.param(2.0, math.nan, "Window end is not finite.", id="end-nan"),
        pytest.param(2.0, math.inf, "Window end is not finite.", id="end-inf"),
        pytest.param(math.nan, math.nan, "Window start is not finite.", id="both-nan"),
    ],
)
def test_window_errors(wc, start, end, message):
    with pytest.raises(RuntimeError) as err:
        decode(dz.Rect(*RECT), wc, start, end)
    assert str(err.value) == message


# ---------------------------------------------------------------------------
# Envelopes that cannot be decoded
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, message",
    [
        # Shapes refuse non-finite and negative parameters when built
        # (tests/test_validation.py); these graphs still reach the decoder.
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) >> math.nan,
            "Envelope start time is not finite.",
            id="shifted-to-nan",
        ),
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) >> math.inf,
            "Envelope start time is not finite.",
            id="shifted-to-inf",
        ),
        pytest.param(
            lambda: dz.Custom(0.0, 1e308, np.ones(3)),
            "Envelope duration is not finite.",
            id="length-inf",
        ),
        pytest.param(
            lambda: dz.deserialization(
                struct.pack("<QBddddB", 1, 10, 0.0, -5.0, 0.1, 0.0, 1)
            ),
            "Envelope duration is negative.",
            id="length-negative",
        ),
    ],
)
def test_undecodable_envelopes(make, message):
    with pytest.raises(RuntimeError) as err:
        decode(make(), dz.WaveCache(1.0))
    assert str(err.value) == message


@pytest.mark.parametrize(
    "make, window",
    [
        pytest.param(lambda: dz.Rect(0.0, 9e13, 1.0), (), id="long-shape"),
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) + dz.Rect(1e13, 1.0, 1.0), (), id="wide-sum"
        ),
        pytest.param(lambda: dz.Rect(0.0, 1.0, 1.0), (-1e15, 1.0), id="wide-window"),
    ],
)
def test_more_samples_than_memory_raise_memory_error(make, window):
    with pytest.raises(MemoryError):
        decode(make(), dz.WaveCache(1.0), *window)


# ---------------------------------------------------------------------------
# Arrays handed to Python
# ---------------------------------------------------------------------------

DECODE_KINDS = [
    pytest.param(lambda: dz.Rect(*RECT), (), np.float32, id="real"),
    pytest.param(lambda: dz.Rect(*RECT) * 1j, (), np.complex64, id="complex"),
    pytest.param(
        lambda: dz.Rect(*RECT) + dz.Gaussian(4.0, 0.5, 1.0), (), np.float32, id="sum"
    ),
    pytest.param(
        lambda: dz.Rect(*RECT) + dz.Rect(3.0, 1.0, 1.0) * 1j,
        (),
        np.complex64,
        id="complex-sum",
    ),
    pytest.param(lambda: dz.Rect(*RECT), (3.0, 4.5), np.float32, id="cropped"),
    pytest.param(lambda: dz.Rect(*RECT), (0.0, 8.0), np.float32, id="padded"),
]


@pytest.mark.parametrize("make, window, dtype", DECODE_KINDS)
def test_decode_returns_tuple_of_time_and_1d_view(wc, make, window, dtype):
    result = decode(make(), wc, *window)
    assert type(result) is tuple and len(result) == 2
    t, a = result
    assert type(t) is float
    assert isinstance(a, np.ndarray) and a.ndim == 1 and a.dtype == dtype
    assert not a.flags.owndata and a.base is not None  # a view of the module's buffer
    assert a.flags.writeable and a.flags.c_contiguous


@pytest.mark.parametrize("make, window, dtype", DECODE_KINDS)
def test_writing_into_array_does_not_change_later_decode(wc, make, window, dtype):
    env = make()
    _, first = decode(env, wc, *window)
    expected = first.copy()
    first[:] = 123
    _, second = decode(env, wc, *window)
    assert not np.shares_memory(first, second)
    np.testing.assert_array_equal(second, expected)


@pytest.mark.parametrize(
    "make, window",
    [
        pytest.param(lambda: dz.Rect(*RECT), (), id="shape"),
        pytest.param(lambda: dz.Rect(*RECT) + dz.Rect(*RECT), (), id="sum"),
        pytest.param(lambda: dz.Rect(*RECT), (0.0, 8.0), id="window"),
    ],
)
def test_array_outlives_envelope_and_cache(make, window):
    env, wc = make(), dz.WaveCache(0.5)
    t, a = decode(env, wc, *window)
    terms = 2 if isinstance(env, dz.EnvSum) else 1
    start, end = (t, t + len(a) * 0.5) if not window else window
    expected = terms * rect_on_window(*RECT, start, end, 0.5)
    del env, wc
    gc.collect()
    np.testing.assert_array_equal(a, expected)
    a += 1  # still writable memory of its own
    np.testing.assert_array_equal(a, expected + 1)


# ---------------------------------------------------------------------------
# Module, classes and bindings
# ---------------------------------------------------------------------------


def test_resolution_is_a_method(wc):
    assert callable(wc.resolution) and wc.resolution() == 0.5


def test_env_sum_has_no_constructor():
    with pytest.raises(TypeError):
        dz.EnvSum()


@pytest.mark.parametrize(
    "make, cls, expected",
    [
        pytest.param(
            lambda: dz.Gaussian(0.0, 1.0, 1.0),
            dz.Envelope,
            True,
            id="Gaussian-Envelope",
        ),
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0),
            dz.AbstractEnvelope,
            True,
            id="Rect-AbstractEnvelope",
        ),
        pytest.param(
            lambda: dz.Gaussian(0.0, 1.0, 1.0) + dz.Rect(0.0, 1.0, 1.0),
            dz.EnvSum,
            True,
            id="sum",
        ),
        pytest.param(
            lambda: dz.Gaussian(0.0, 1.0, 1.0) + dz.Rect(0.0, 1.0, 1.0),
            dz.AbstractEnvelope,
            True,
            id="sum-AbstractEnvelope",
        ),
        pytest.param(
            lambda: dz.Gaussian(0.0, 1.0, 1.0) + dz.Rect(0.0, 1.0, 1.0),
            dz.Envelope,
            False,
            id="sum-not-Envelope",
        ),
        pytest.param(
            lambda: dz.mix(dz.Gaussian(0.0, 1.0, 1.0), 0.1, 0.0, True),
            dz.AbstractEnvelope,
            True,
            id="mix-AbstractEnvelope",
        ),
        pytest.param(
            lambda: dz.mix(
                dz.Gaussian(0.0, 1.0, 1.0) + dz.Rect(0.0, 1.0, 1.0), 0.1, 0.0, False
            ),
            dz.AbstractEnvelope,
            True,
            id="mix-of-sum-AbstractEnvelope",
        ),
        pytest.param(
            lambda: dz.WaveCache(1.0),
            dz.AbstractEnvelope,
            False,
            id="cache-not-envelope",
        ),
    ],
)
def test_isinstance(make, cls, expected):
    assert isinstance(make(), cls) is expected


@pytest.mark.parametrize(
    "cls, base, expected",
    [
        (dz.Envelope, dz.AbstractEnvelope, True),
        (dz.Gaussian, dz.Envelope, True),
        (dz.Rect, dz.Envelope, True),
        (dz.MixExp, dz.AbstractEnvelope, True),
        (dz.MixExp, dz.Envelope, False),
        (dz.EnvSum, dz.AbstractEnvelope, True),
        (dz.EnvSum, dz.Envelope, False),
    ],
    ids=lambda v: v.__name__ if isinstance(v, type) else str(v),
)
def test_class_bases(cls, base, expected):
    assert issubclass(cls, base) is expected


def _iadd_none(env):
    env += None


G = dz.Gaussian(0.0, 1.0, 1.0)
NONE_CALLS = [
    pytest.param(
        lambda wc: dz.decode_envelope(None, wc), "decode_envelope", "env", id="decode"
    ),
    pytest.param(
        lambda wc: dz.decode_envelope(None, wc, 0.0, 1.0),
        "decode_envelope",
        "env",
        id="decode-window",
    ),
    pytest.param(
        lambda wc: dz.serialization(None), "serialization", "env", id="serialization"
    ),
    pytest.param(
        lambda wc: dz.align(None, np.array([1.0])), "align", "env", id="align"
    ),
    pytest.param(
        lambda wc: dz.align(None, np.array([1.0]), np.array([2.0])),
        "align",
        "env",
        id="align-real",
    ),
    pytest.param(
        lambda wc: dz.align(None, np.array([1.0]), np.array([2j])),
        "align",
        "env",
        id="align-complex",
    ),
    pytest.param(
        lambda wc: dz.split(None, np.array([0.0]), np.array([1.0])),
        "split",
        "env",
        id="split",
    ),
    pytest.param(
        lambda wc: dz.align(env=None, dt=[1.0], amp=np.array([2j], np.complex64)),
        "align",
        "env",
        id="align-keywords",
    ),
    pytest.param(lambda wc: dz.mix(None, 0.1, 0.0, True), "mix", "env", id="mix"),
    pytest.param(lambda wc: G + None, "__add__", "other", id="add"),
    pytest.param(lambda wc: None + G, "__radd__", "other", id="radd"),
    pytest.param(
        lambda wc: _iadd_none(dz.Gaussian(0.0, 1.0, 1.0)),
        "__iadd__",
        "other",
        id="iadd",
    ),
    pytest.param(lambda wc: _iadd_none(G + G), "__iadd__", "other", id="iadd-sum"),
]


@pytest.mark.parametrize("call, function, argument", NONE_CALLS)
def test_none_where_an_envelope_is_expected(wc, call, function, argument):
    with pytest.raises(TypeError) as err:
        call(wc)
    assert (
        str(err.value)
        == f"{function}(): argument '{argument}' must be an envelope, not None"
    )


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: dz.Gaussian(3.0, 1.0, 0.5), id="shape"),
        pytest.param(
            lambda: dz.Gaussian(3.0, 1.0, 0.5) + dz.Rect(1.0, 2.0, 1.0), id="sum"
        ),
    ],
)
@pytest.mark.parametrize("how", ["copy", "__copy__"])
def test_copy_and_dunder_copy_return_new_equal_envelopes(wc, make, how):
    env = make()
    dup = getattr(env, how)()
    assert dup is not env and type(dup) is type(env) and repr(dup) == repr(env)
    t, a = decode(env, wc)
    t_dup, a_dup = decode(dup, wc)
    assert t_dup == t
    np.testing.assert_array_equal(a_dup, a)
    dup += dz.Rect(50.0, 1.0, 1.0)  # the copy of a sum has a list of its own
    assert repr(env) == repr(make())


@pytest.mark.parametrize(
    "build, cls",
    [
        pytest.param(lambda g: g * 0.5, dz.RealEnvProd, id="mul-float"),
        pytest.param(lambda g: g * 2, dz.RealEnvProd, id="mul-int"),
        pytest.param(lambda g: 2.0 * g, dz.RealEnvProd, id="rmul-float"),
        pytest.param(lambda g: g * 0.5j, dz.COMPLEXEnvProd, id="mul-complex"),
        pytest.param(lambda g: (1 + 1j) * g, dz.COMPLEXEnvProd, id="rmul-complex"),
        pytest.param(lambda g: g >> 1, dz.EnvShift, id="rshift-int"),
        pytest.param(lambda g: g + g, dz.EnvSum, id="add"),
    ],
)
def test_operators_return_most_derived_class(build, cls):
    assert type(build(dz.Gaussian(0.0, 1.0, 1.0))) is cls


CONTIGUITY_MESSAGE = (
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"
)
STRIDED = np.arange(6.0)[::2]
G1 = dz.Gaussian(0.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: dz.align(G1, STRIDED), id="align-dt"),
        pytest.param(
            lambda: dz.align(G1, np.arange(3.0), np.arange(6.0, dtype=np.float32)[::2]),
            id="align-real-amp",
        ),
        pytest.param(
            lambda: dz.align(
                G1, np.arange(3.0), np.arange(6.0, dtype=np.complex64)[::2]
            ),
            id="align-complex-amp",
        ),
        pytest.param(lambda: dz.split(G1, STRIDED, STRIDED + 1.0), id="split-starts"),
        pytest.param(
            lambda: dz.split(G1, np.arange(3.0), np.arange(6.0)[1::2]), id="split-ends"
        ),
        # Reversed views have negative strides. (Arrays of more dimensions,
        # Fortran-ordered ones too, are refused before: test_argument_refusals.)
        pytest.param(
            lambda: dz.align(G1, np.arange(3.0)[::-1]), id="align-reversed-dt"
        ),
        pytest.param(
            lambda: dz.align(G1, STRIDED, np.ones(3, np.float32)),
            id="align-dt-with-amp",
        ),
        pytest.param(
            lambda: dz.align(G1, np.arange(3.0), np.ones(3, np.float32)[::-1]),
            id="align-reversed-real-amp",
        ),
        pytest.param(
            lambda: dz.split(G1, np.arange(2.0)[::-1], np.ones(2)),
            id="split-reversed-starts",
        ),
        pytest.param(lambda: dz.Custom(0.0, 1.0, STRIDED), id="custom-data"),
    ],
)
def test_strided_arrays_are_refused(call):
    with pytest.raises(RuntimeError) as err:
        call()
    assert str(err.value) == CONTIGUITY_MESSAGE
