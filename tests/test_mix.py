"""Mixing envelopes with a frequency offset and a phase."""

import math
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy.special import erf
from support import record

QUANTUM = 1e-5


def oscillation(times, df, phase):
    return np.exp(1j * (-2 * np.pi * df * times + phase))


def grid_times(t, n, r):
    return t + r * np.arange(n)


def placed(kind, a, b, shift, r):
    """First-sample time and unit samples of Rect(a, b) or Gaussian(a, b) shifted by `shift`,
    placed on the grid of interval r."""
    start, end = (a, b + a) if kind == "rect" else (a - 3 * b, 3 * b + a)
    q = round((start + shift) / QUANTUM)
    per_interval = round(r / QUANTUM)
    index = (abs(q) // per_interval) * (1 if q >= 0 else -1)  # toward zero
    n = math.floor((end - start) / r + 0.5) + 2
    tau = np.arange(n) * r - (q - index * per_interval) * QUANTUM  # from the start
    if kind == "rect":
        samples = ((tau >= 0) & (tau < b)).astype(np.float64)
    else:
        sigma = b / (2 * math.sqrt(2 * math.log(2)))
        samples = np.exp(-((tau - 3 * b) ** 2) / (2 * sigma**2))
    return index * r, samples


def cache_tables(wc, section, name):
    """Feature lists cached under one kind name: {offset: [features, ...]}."""
    dtype = np.complex64 if section == "complex" else np.float32
    tables = {}
    for kind_name, offset, features, kind, _ in wc.entries():
        if kind_name == name and kind == dtype:
            tables.setdefault(offset, []).append(features)
    return tables


@pytest.fixture
def g():
    return dz.Gaussian(5.0, 1.0, 0.8)


@pytest.fixture
def rect():
    return dz.Rect(12.0, 3.0, 0.5)


@pytest.mark.parametrize(
    "build, cls, text",
    [
        pytest.param(
            lambda g, r: dz.mix(g, 0.1, 0.2, True),
            dz.EnvMix,
            "EnvMix(Gaussian)",
            id="shape",
        ),
        pytest.param(
            lambda g, r: dz.mix(g >> 2.0, 0.1, 0.2, True),
            dz.EnvMix,
            "EnvMix(EnvShift(Gaussian))",
            id="shift",
        ),
        pytest.param(
            lambda g, r: dz.mix(g * 2.0, 0.1, 0.2, False),
            dz.RealEnvProd,
            "EnvProd(EnvMix(Gaussian))",
            id="real-product",
        ),
        pytest.param(
            lambda g, r: dz.mix(g * 2j, 0.1, 0.2, True),
            dz.COMPLEXEnvProd,
            "EnvProd(EnvMix(Gaussian))",
            id="complex-product",
        ),
        pytest.param(
            lambda g, r: dz.mix((g >> 1.0) * 2.0, 0.1, 0.2, True),
            dz.RealEnvProd,
            "EnvProd(EnvMix(EnvShift(Gaussian)))",
            id="product-over-shift",
        ),
        pytest.param(
            lambda g, r: dz.mix(g + r, 0.1, 0.2, True),
            dz.EnvSum,
            "EnvSum(EnvMix(Gaussian), EnvMix(Rect))",
            id="sum",
        ),
        pytest.param(
            lambda g, r: dz.mix(g * 2.0 + r, 0.1, 0.2, True),
            dz.EnvSum,
            "EnvSum(EnvProd(EnvMix(Gaussian)), EnvMix(Rect))",
            id="sum-with-product",
        ),
        pytest.param(
            lambda g, r: dz.mix(dz.mix(g, 0.1, 0.2, True), 0.3, 0.0, False),
            dz.EnvMix,
            "EnvMix(EnvMix(Gaussian))",
            id="mix-of-mix",
        ),
        pytest.param(
            lambda g, r: dz.mix(g, 0.1, 0.2, True) * 3.0,
            dz.RealEnvProd,
            "EnvProd(EnvMix(Gaussian))",
            id="product-of-mix",
        ),
        pytest.param(
            lambda g, r: dz.mix(g, 0.1, 0.2, True) >> 3.0,
            dz.EnvShift,
            "EnvShift(EnvMix(Gaussian))",
            id="shift-of-mix",
        ),
    ],
)
def test_structure(g, rect, build, cls, text):
    env = build(g, rect)
    assert type(env) is cls
    assert isinstance(env, dz.AbstractEnvelope)
    assert repr(env) == text
    assert env.is_complex()
    assert repr(g) == "Gaussian" and repr(rect) == "Rect"


def test_span_is_the_mixed_envelope(g, rect):
    m = dz.mix(g >> 2.5, 0.1, 0.0, True)
    assert (m.start(), m.end()) == (4.5, 10.5)
    s = dz.mix(g + rect, 0.1, 0.0, False)
    assert (s.start(), s.end()) == (2.0, 15.0)


@pytest.mark.parametrize("dynamical", [True, False])
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: dz.Gaussian(5.0, 1.0, 0.8), id="gaussian"),
        pytest.param(lambda: dz.Rect(3.3, 4.1, 1.0), id="rect-off-grid"),
        pytest.param(lambda: dz.Gaussian(-8.0, 2.0, 1.0) >> 1.2, id="shifted-negative"),
        pytest.param(lambda: dz.GaussianDRAG(5.0, 1.0, 1.0, 0.5, 0.02, 0.7), id="drag"),
    ],
)
@pytest.mark.parametrize(
    "later", [0.0, 3.0, 2.25, -7.5], ids=["none", "whole", "off-grid", "back"]
)
def test_oscillation_reference_time(wc, make, dynamical, later):
    """dynamical: the oscillation runs in absolute time; otherwise it moves with later shifts."""
    df, phase = 0.13, 0.4
    env = make()
    t_env, wave_env = dz.decode_envelope(env >> later, wc)
    t, wave = dz.decode_envelope(dz.mix(env, df, phase, dynamical) >> later, wc)
    assert t == t_env
    reference = 0.0 if dynamical else later
    expected = wave_env * oscillation(
        grid_times(t, len(wave), 0.5) - reference, df, phase
    )
    np.testing.assert_allclose(wave, expected, rtol=0, atol=2e-6)


@pytest.mark.parametrize("shift", [1.5, 10.0], ids=["one-and-half", "ten"])
def test_shifted_copies(wc, g, shift):
    df, phase = 0.21, -0.6
    t0, fixed = dz.decode_envelope(dz.mix(g, df, phase, False), wc)
    t1, moved = dz.decode_envelope(dz.mix(g, df, phase, False) >> shift, wc)
    assert t1 == t0 + shift
    np.testing.assert_allclose(moved, fixed, rtol=0, atol=2e-6)

    t2, absolute = dz.decode_envelope(dz.mix(g, df, phase, True) >> shift, wc)
    _, unshifted = dz.decode_envelope(dz.mix(g, df, phase, True), wc)
    assert t2 == t0 + shift
    np.testing.assert_allclose(
        absolute, unshifted * np.exp(-2j * np.pi * df * shift), rtol=0, atol=2e-6
    )


@pytest.mark.parametrize("dynamical", [True, False])
def test_aligned_copies(wc, g, dynamical):
    df, phase = 0.21, 0.3
    mixed = dz.mix(g, df, phase, dynamical)
    _, one = dz.decode_envelope(mixed, wc)
    _, both = dz.decode_envelope(dz.align(mixed, [0.0, 20.0]), wc)
    second = one * (np.exp(-2j * np.pi * df * 20.0) if dynamical else 1)
    np.testing.assert_allclose(both[: len(one)], one, rtol=0, atol=2e-6)
    np.testing.assert_allclose(both[40 : 40 + len(one)], second, rtol=0, atol=2e-6)


def test_shift_inside_the_mixed_envelope_is_position(wc, g):
    _, a = dz.decode_envelope(dz.mix(g >> 3.5, 0.3, 1.0, True), wc)
    _, b = dz.decode_envelope(dz.mix(g >> 3.5, 0.3, 1.0, False), wc)
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("dynamical", [True, False])
def test_no_offset_no_phase_is_the_envelope(wc, g, dynamical):
    env = (g >> 1.25) * 0.3
    t0, plain = dz.decode_envelope(env, wc)
    t1, mixed = dz.decode_envelope(dz.mix(env, 0.0, 0.0, dynamical), wc)
    assert t1 == t0
    assert mixed.dtype == np.complex64
    np.testing.assert_array_equal(mixed.real, plain)
    np.testing.assert_array_equal(mixed.imag, 0)


def test_products_and_sums_keep_their_factors(wc, g, rect):
    df, phase = 0.07, 0.5
    _, mg = dz.decode_envelope(dz.mix(g, df, phase, True), wc)
    _, mr = dz.decode_envelope(dz.mix(rect, df, phase, True), wc)
    _, scaled = dz.decode_envelope(dz.mix(g * 2j, df, phase, True), wc)
    np.testing.assert_allclose(scaled, 2j * mg, rtol=0, atol=2e-6)

    t, summed = dz.decode_envelope(dz.mix(g + rect, df, phase, True), wc)
    expected = np.zeros(len(summed), np.complex128)
    expected[: len(mg)] += mg
    i = round((rect.start() - t) / 0.5)
    expected[i : i + len(mr)] += mr
    np.testing.assert_allclose(summed, expected, rtol=0, atol=2e-6)


def test_mix_of_mix_multiplies_oscillations(wc, g):
    t, wave = dz.decode_envelope(
        dz.mix(dz.mix(g, 0.1, 0.2, True), -0.35, 1.1, True), wc
    )
    _, plain = dz.decode_envelope(g, wc)
    times = grid_times(t, len(wave), 0.5)
    expected = plain * oscillation(times, 0.1, 0.2) * oscillation(times, -0.35, 1.1)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=3e-6)


def test_one_oscillation_table_per_offset_and_duration(wc):
    pulses = [
        dz.mix(dz.Gaussian(5.0, 1.0, 1.0), 0.1, 0.0, True),
        dz.mix(dz.Gaussian(17.25, 1.0, 0.3), 0.1, 2.0, False),
        # A rectangle as long as the Gaussians: the same table.
        dz.mix(dz.Rect(3.1, 6.0, 1.0), 0.1, -1.0, True),
        dz.mix(dz.Gaussian(5.0, 1.0, 1.0), 0.1, 0.0, True) >> 40.0,
        dz.mix(dz.Gaussian(5.0, 1.0, 1.0) >> 40.0, 0.1, 0.0, True),
    ]
    for p in pulses:
        dz.decode_envelope(p, wc)
    assert cache_tables(wc, "complex", "MixExp") == {0: [(10000, 600000000)]}

    dz.decode_envelope(dz.mix(dz.Gaussian(5.0, 1.0, 1.0), 0.2, 0.0, True), wc)
    dz.decode_envelope(dz.mix(dz.Gaussian(5.0, 2.0, 1.0), 0.1, 0.0, True), wc)
    tables = cache_tables(wc, "complex", "MixExp")
    assert sorted(tables[0]) == [
        (10000, 600000000),
        (10000, 1200000000),
        (20000, 600000000),
    ]
    assert cache_tables(wc, "real", "MixExp") == {}


@pytest.mark.parametrize(
    "t0, tlen, w, df, r",
    [
        pytest.param(60.0, 4000.0, 20.0, 0.025, 0.5, id="readout-25MHz"),
        pytest.param(3.21, 500.0, 5.0, -0.0137, 0.5, id="negative-df-off-grid"),
        pytest.param(0.0, 300.0, 2.0, 1.3, 0.25, id="many-turns-per-sample"),
        pytest.param(7.0, 900.0, 10.0, 2.5e-6, 1.0, id="slow-tone"),
    ],
)
def test_fresh_mixed_flattop_is_the_tone_times_the_flattop(t0, tlen, w, df, r):
    amp = 0.8
    first, wave = dz.decode_envelope(
        dz.mix(dz.Flattop(t0, tlen, w, w, amp), df, 0.3, True), dz.WaveCache(r)
    )
    t = first + r * np.arange(wave.size)
    k = 2 * math.sqrt(2 * math.log(2)) / (math.sqrt(2.0) * w)
    shape = 0.5 * (erf((t - t0) * k) + erf((t0 + tlen - t) * k))
    expected = amp * shape * oscillation(t, df, 0.3)
    assert wave.dtype == np.complex64
    # float32 phasors and samples: a few float32 ulps of the amplitude.
    np.testing.assert_allclose(wave, expected, rtol=0, atol=2e-6)


def test_mix_of_empty_sum_is_empty():
    out = dz.mix(dz.align(dz.Gaussian(0.0, 1.0, 1.0), []), 0.1, 0.0, True)
    assert type(out) is dz.EnvSum
    assert repr(out) == "EnvSum()"


def hand_made_mix(child_records, child_refs, start, end):
    """Serialized EnvMix (node 0) over the given child nodes, with a MixExp spanning start to end."""
    count = 2 + len(child_records)
    mix_exp = bytes([10]) + struct.pack("<ddddB", start, end, 0.1, 0.0, 1)
    refs = struct.pack("<2I", 1, count - 1) + child_refs
    return (
        struct.pack("<Q", count)
        + bytes([11])
        + b"".join(child_records)
        + mix_exp
        + refs
    )


def rect_record(t0, tlen):
    return record("Rect", "ddf", t0, tlen, 1.0)


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(
            hand_made_mix(
                [
                    bytes([14]) + struct.pack("<Q", 2),
                    rect_record(0.0, 0.4),
                    rect_record(3.6, 1.4),
                ],
                struct.pack("<2I", 2, 3),
                0.0,
                5.0,
            ),
            id="over-a-sum",
        ),
    ],
)
def test_oscillation_of_another_length_is_refused(data):
    # (A MixExp whose span is not its envelope's is refused by the reader:
    # test_oscillation_of_another_span_is_not_read.)
    env = dz.deserialization(data)
    assert type(env) is dz.EnvMix
    with pytest.raises(RuntimeError) as info:
        dz.decode_envelope(env, dz.WaveCache(1.0))
    assert (
        str(info.value)
        == "LazyArray cannot be multiplied by other LazyArray with different sizes."
    )


def test_oscillation_of_another_span_is_not_read():
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(hand_made_mix([rect_record(0.0, 2.0)], b"", 0.0, 10.0))
    assert str(info.value) == "Serialized EnvMix span does not match its envelope."


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda: dz.mix(None, 0.1, 0.0, True),
            "mix(): argument 'env' must be an envelope, not None",
            id="positional",
        ),
        pytest.param(
            lambda: dz.mix(env=None, df=0.1, phase=0.0, dynamical=False),
            "mix(): argument 'env' must be an envelope, not None",
            id="keywords",
        ),
    ],
)
def test_none_is_refused(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keyword_arguments_and_integers(wc, g):
    a = dz.mix(env=g, df=1, phase=0, dynamical=True)
    b = dz.mix(g, 1.0, 0.0, True)
    np.testing.assert_array_equal(
        dz.decode_envelope(a, wc)[1], dz.decode_envelope(b, wc)[1]
    )


def check_mix_of_shifted_shape(kind, a, b, shift, r, df, phase, dynamical):
    """The mix of a shifted shape renders as the shape times the oscillation."""
    wc = dz.WaveCache(r)
    shape = dz.Rect(a, b, 1.0) if kind == "rect" else dz.Gaussian(a, b, 1.0)
    t, wave = dz.decode_envelope(dz.mix(shape >> shift, df, phase, dynamical), wc)
    t_shape, samples = placed(kind, a, b, shift, r)
    assert len(wave) == len(samples)
    assert t == pytest.approx(t_shape, abs=1e-9)
    expected = samples * oscillation(grid_times(t, len(wave), r), df, phase)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=2e-6)


def sample_count(duration, r):
    return math.floor(duration / r + 0.5) + 2


# Shifted rectangles whose span, end minus start after the shift, rounds to a
# neighbouring sample count of the rectangle's own.
ROUNDING_PRONE = [
    pytest.param(-3.0, 2.5, -2.93, 1.0, id="short-span-unit-grid-negative-start"),
    pytest.param(2.77, 3.5, 9.22, 1.0, id="long-span-unit-grid"),
    pytest.param(-3.27, 1.25, 6.56, 0.5, id="short-span-half-grid"),
    pytest.param(2.93, 1.25, 6.9, 0.5, id="long-span-half-grid"),
    pytest.param(-0.08, 0.35, 1.67, 0.1, id="long-span-fine-grid"),
    pytest.param(-1.6, 0.05, 0.39, 0.1, id="short-span-fine-grid"),
    pytest.param(1059.65, 1.5, 987.55, 1.0, id="far-from-zero"),
]


@pytest.mark.parametrize("dynamical", [True, False])
@pytest.mark.parametrize("t0, tlen, shift, r", ROUNDING_PRONE)
def test_mix_of_shifted_shape_renders(t0, tlen, shift, r, dynamical):
    env = dz.Rect(t0, tlen, 1.0) >> shift
    own = dz.Rect(t0, tlen, 1.0)
    assert sample_count(env.end() - env.start(), r) != sample_count(
        own.end() - own.start(), r
    )
    check_mix_of_shifted_shape("rect", t0, tlen, shift, r, 0.1, 0.0, dynamical)


@pytest.mark.parametrize(
    "order",
    [
        pytest.param([(0.0, 2.500000004), (0.25, 2.499999996)], id="long-first"),
        pytest.param([(0.0, 2.499999996), (0.25, 2.500000004)], id="short-first"),
    ],
)
def test_durations_sharing_a_table_key_but_not_a_count(order):
    """Both durations list the same quantised key while their sample counts
    differ: each gets a table of its own count, in either order."""
    wc = dz.WaveCache(1.0)
    for t0, tlen in order:
        t, wave = dz.decode_envelope(dz.mix(dz.Rect(t0, tlen, 1.0), 0.1, 0.3, True), wc)
        t_rect, rect = placed("rect", t0, tlen, 0.0, 1.0)
        assert t == t_rect and len(wave) == len(rect)
        np.testing.assert_allclose(
            wave, rect * oscillation(np.arange(len(rect)), 0.1, 0.3), rtol=0, atol=2e-6
        )
    assert cache_tables(wc, "complex", "MixExp") == {0: [(10000, 250000000)] * 2}
    assert sorted(e[4] for e in wc.entries() if e[0] == "MixExp") == [4, 5]


@settings(max_examples=300, deadline=None)
@given(
    kind=st.sampled_from(["rect", "gaussian"]),
    a=st.integers(-5000, 5000),
    b=st.integers(1, 1000),
    shift=st.integers(-10000, 10000),
    r=st.sampled_from([0.01, 0.1, 0.25, 0.3, 0.5, 0.7, 1.0, 2.0]),
    df=st.sampled_from([0.1, -0.37, 0.013]),
    phase=st.floats(-4, 4),
    dynamical=st.booleans(),
)
def test_mix_of_shifted_shape_renders_search(
    kind, a, b, shift, r, df, phase, dynamical
):
    check_mix_of_shifted_shape(
        kind, a / 100, b / 100, shift / 100, r, df, phase, dynamical
    )


# Chains over pulses whose scales take rotations (a detuned DRAG pulse turns
# with its start, a mix with its first sample) and products after them.
CHAINS = {
    "detuned-drag": lambda p: p,
    "detuned-drag-times-real": lambda p: p * 0.37,
    "detuned-drag-times-complex": lambda p: p * (0.3 - 0.8j),
    "mix-times-real": lambda p: dz.mix(p, 0.021, 0.4, True) * 1.7,
    "mix-times-complex-times-real": lambda p: (
        dz.mix(p, -0.013, 2.0, False) * (0.6 + 0.2j) * 0.9
    ),
    "mix-of-shift-times-complex": lambda p: (
        dz.mix(p >> 0.731, 0.05, -1.0, True) * (-0.25 + 1.1j)
    ),
    "real-mix-complex-mix": lambda p: dz.mix(
        dz.mix(p * 0.5, 0.01, 0.0, True) * 2j, 0.03, 1.0, True
    ),
    "eight-products": lambda p: (
        dz.mix(p, 0.017, 0.3, True)
        * 0.9
        * (0.99 + 0.1j)
        * 1.01
        * (0.7 - 0.7j)
        * 1.3
        * (0.2 + 0.9j)
        * 0.8
        * (1 + 1j)
    ),
}


@pytest.mark.parametrize("r", [0.5, 1 / 3], ids=["grid-0.5", "grid-third"])
@pytest.mark.parametrize("chain", CHAINS.values(), ids=CHAINS.keys())
def test_terms_of_a_sum_are_the_terms_rendered_alone(chain, r):
    # Pulses far apart at off-grid times: each sample of the sum is one
    # term's, which its own render must give to the bit, whatever the sum
    # defers of its scale.
    rng = np.random.default_rng(5)
    terms = []
    for k in range(40):
        t0 = 60.0 * k + float(rng.integers(1, 97)) * 1e-3
        pulse = dz.GaussianDRAG(t0, 4.0, float(rng.uniform(0.2, 1.0)), 0.4, 0.013, 0.3)
        terms.append(
            chain(pulse) if k % 3 else chain(dz.Flattop(t0, 20.0, 2.0, 2.0, 0.8))
        )
    t, summed = dz.decode_envelope(sum(terms), dz.WaveCache(r))
    for term in terms:
        t1, alone = dz.decode_envelope(term, dz.WaveCache(r))
        i = round((t1 - t) / r)
        np.testing.assert_array_equal(summed[i : i + len(alone)], alone)
