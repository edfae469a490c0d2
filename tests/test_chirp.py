"""chirp(env, f0, f1, phase): env times a linear frequency sweep over its span.

The reference below is numpy on the README's formula: the samples of env (decoded
alone, through a fresh cache) times exp(i(-2π(f0·τ + (f1 - f0)·τ²/(2T)) + phase)),
with T = env.duration() and τ = t_k - p, p being where env's start (after every
shift) is placed on the grid, as a primitive's start is (see test_formulas.Grid).
Sums below a chirp are rendered whole and swept once.
"""

import copy
import math
import pickle
from fractions import Fraction

import divudezid_udi as dz
import numpy as np
import pytest
from support import graph_bytes, record
from test_formulas import Grid

TOLERANCE = 2.0**-20

GRIDS = [
    pytest.param(0.5, id="r=0.5"),
    pytest.param(0.1, id="r=0.1"),
    pytest.param(1 / 3, id="r=1/3"),
]


# ---------------------------------------------------------------------------
# The reference: functions of (grid, first index, count) giving complex128 samples


def grid_indices(r, t, n):
    """The grid indices of a decode or window that starts at grid time t."""
    return round(t / r) + np.arange(n)


def plain(env):
    """env's own samples, through a fresh cache."""

    def samples(grid, k):
        a, b = grid.times_exact([k[0], k[-1] + 1])
        # Bounds half a sample inside the grid points: the window is exactly k.
        half = Fraction(grid.r) / 2
        t, wave = dz.decode_envelope(
            env, dz.WaveCache(grid.r), float(a - half), float(b - half)
        )
        assert wave.size == len(k)
        return wave.astype(np.complex128)

    return samples


def sweep(inner, start, duration, f0, f1, phase):
    """inner's samples times the sweep of an envelope spanning [start, start +
    duration), start after every shift."""

    def samples(grid, k):
        _, placed = grid.place(start)
        tau = np.array([float(t - placed) for t in grid.times_exact(k)])
        rate = (f1 - f0) / duration if duration else 0.0
        theta = -2 * np.pi * (f0 * tau + rate * tau**2 / 2) + phase
        return inner(grid, k) * np.exp(1j * theta)

    return samples


def chirped(env, f0, f1, phase, shift=0.0):
    """The reference of chirp(env, f0, f1, phase) >> shift."""
    moved = env >> shift if shift else env
    return sweep(plain(moved), env.start() + shift, env.duration(), f0, f1, phase)


def added(*refs):
    return lambda grid, k: sum(ref(grid, k) for ref in refs)


def scaled(ref, factor):
    # Factors are kept in single precision, as the library keeps them.
    f = complex(np.complex64(factor))
    return lambda grid, k: f * ref(grid, k)


def mixed(ref, df, phase):
    """A dynamical mix: its oscillation runs at the sample times."""

    def samples(grid, k):
        tk = grid.times(k)
        return ref(grid, k) * np.exp(1j * (-2 * np.pi * df * tk + phase))

    return samples


# ---------------------------------------------------------------------------
# The cases: an envelope and its reference


def sequence():
    return (
        dz.Rect(0.5, 4.0, 1.0)
        + dz.Gaussian(9.12345, 1.5, 0.6)
        + (dz.Triangle(14.0, 3.0, 0.5, False) >> 0.1)
    )


SHIFTS = [0.0, 5.25, 10.5, 16.00001]
AMPS = np.array([1.0, 0.5j, -0.75, 0.25 - 0.5j], np.complex64)


def case_rect():
    g = dz.Rect(1.25, 10.0, 0.8)
    return dz.chirp(g, 0.02, 0.3, 0.4), chirped(g, 0.02, 0.3, 0.4)


def case_gaussian_down():
    g = dz.Gaussian(7.34567, 2.0, 0.5)  # starts between grid points, on a quantum
    return dz.chirp(g, 0.25, -0.1, -1.0), chirped(g, 0.25, -0.1, -1.0)


def case_between_quanta():
    g = dz.Rect(3.1234567, 6.5, 1.0)  # starts between quanta
    return dz.chirp(g, 0.05, 0.15, 2.0), chirped(g, 0.05, 0.15, 2.0)


def case_drag():
    g = dz.GaussianDRAG(10.2, 3.0, 0.7, 0.4, 0.01, 0.3)
    return dz.chirp(g, -0.05, 0.08, 0.0), chirped(g, -0.05, 0.08, 0.0)


def case_sum():
    s = sequence()
    return dz.chirp(s, 0.0, 0.4, 0.25), chirped(s, 0.0, 0.4, 0.25)


def case_train():
    train = dz.align(dz.Gaussian(2.0, 1.0, 1.0), SHIFTS, AMPS)
    return dz.chirp(train, 0.3, 0.01, 0.5), chirped(train, 0.3, 0.01, 0.5)


def case_chirps_aligned():
    g = dz.Gaussian(2.0, 1.0, 1.0)
    env = dz.align(dz.chirp(g, 0.1, 0.3, 0.2), SHIFTS, AMPS)
    ref = added(
        *(scaled(chirped(g, 0.1, 0.3, 0.2, d), a) for d, a in zip(SHIFTS, AMPS))
    )
    return env, ref


def case_chirps_in_sum():
    g, rect = dz.Gaussian(4.0, 1.0, 0.5), dz.Rect(1.0, 3.0, 1.0)
    env = dz.chirp(g, 0.2, -0.2, 0.0) + (dz.chirp(rect, 0.05, 0.1, 1.0) >> 3.3) + rect
    ref = added(
        chirped(g, 0.2, -0.2, 0.0),
        chirped(rect, 0.05, 0.1, 1.0, 3.3),
        plain(rect),
    )
    return env, ref


def case_shifted_after():
    s = sequence()
    return dz.chirp(s, 0.1, 0.2, 0.0) >> 2.75, chirped(s, 0.1, 0.2, 0.0, 2.75)


def case_mix_of_chirp():
    g = dz.Gaussian(5.0, 1.5, 1.0)
    env = dz.mix(dz.chirp(g, 0.1, 0.25, 0.3), 0.03, 0.2, True)
    return env, mixed(chirped(g, 0.1, 0.25, 0.3), 0.03, 0.2)


def case_chirp_of_mix():
    m = dz.mix(dz.Gaussian(5.0, 1.5, 1.0), 0.03, 0.2, True)
    return dz.chirp(m, 0.1, 0.25, 0.3), chirped(m, 0.1, 0.25, 0.3)


def case_mix_of_chirped_sum():
    # The sum's terms round to grid points of their own, not to the mix's span.
    s = sequence()
    env = dz.mix(dz.chirp(s >> 0.3, 0.1, 0.25, 0.3), 0.03, 0.2, True)
    return env, mixed(chirped(s, 0.1, 0.25, 0.3, 0.3), 0.03, 0.2)


def case_nested():
    inner, g = sequence(), dz.Gaussian(22.0, 1.0, 1.0)
    env = dz.chirp(dz.chirp(inner, 0.0, 0.2, 0.1) + g, -0.1, 0.1, 0.0)
    total = inner.start(), g.end() - inner.start()
    ref = sweep(added(chirped(inner, 0.0, 0.2, 0.1), plain(g)), *total, -0.1, 0.1, 0.0)
    return env, ref


CASES = {
    "rect": case_rect,
    "gaussian-down-sweep": case_gaussian_down,
    "between-quanta": case_between_quanta,
    "drag": case_drag,
    "sum": case_sum,
    "align-train": case_train,
    "chirps-aligned": case_chirps_aligned,
    "chirps-in-a-sum": case_chirps_in_sum,
    "shifted-after": case_shifted_after,
    "mix-of-chirp": case_mix_of_chirp,
    "chirp-of-mix": case_chirp_of_mix,
    "mix-of-chirped-sum": case_mix_of_chirped_sum,
    "chirped-sum-of-chirped-sum": case_nested,
}


@pytest.fixture(params=list(CASES), ids=list(CASES))
def case(request):
    return CASES[request.param]()


def bits(a):
    return np.asarray(a).view(np.uint32 if a.dtype == np.complex64 else np.uint8)


@pytest.mark.parametrize("r", GRIDS)
def test_samples_follow_the_formula_and_windows_tile(case, r):
    env, ref = case
    grid = Grid(r)
    t0, whole = dz.decode_envelope(env, dz.WaveCache(r))
    assert whole.dtype == np.complex64
    k = grid_indices(r, t0, whole.size)
    expected = ref(grid, k)
    peak = np.abs(expected).max()
    assert peak > 0.1
    np.testing.assert_allclose(whole, expected, rtol=0, atol=TOLERANCE * peak)
    # Zero where env is: outside its span, and in the gaps of a sequence.
    assert np.all(whole[expected == 0] == 0)

    # Windows reaching past both ends, cut off the grid and on it, through one
    # cache that already holds everything: the same bits as the whole.
    wc = dz.WaveCache(r)
    a, b = math.floor(env.start()) - 2.0, math.ceil(env.end()) + 2.0
    cuts = [a, a + 0.37 * (b - a), a + round(0.6 * (b - a) / r) * r, b]
    pieces = [dz.decode_envelope(env, wc, lo, hi) for lo, hi in zip(cuts, cuts[1:])]
    t_all, joined = dz.decode_envelope(env, wc, a, b)
    assert pieces[0][0] == t_all
    np.testing.assert_array_equal(
        bits(np.concatenate([w for _, w in pieces])), bits(joined)
    )
    start = round((t0 - t_all) / r)
    np.testing.assert_array_equal(bits(joined[start : start + whole.size]), bits(whole))
    assert not joined[:start].any() and not joined[start + whole.size :].any()


@pytest.mark.parametrize(
    ("make", "shift"),
    [
        pytest.param(lambda: dz.Rect(1.25, 10.0, 0.8), 0.0, id="rect"),
        pytest.param(
            lambda: dz.Gaussian(7.34567, 2.0, 0.5), 3.1, id="gaussian-shifted"
        ),
        pytest.param(sequence, -0.25, id="sum-shifted"),
    ],
)
def test_span_is_that_of_env_and_moves_with_shifts(make, shift):
    env = make()
    c = dz.chirp(env, 0.1, 0.3, 0.0) >> shift
    assert (c.start(), c.end()) == (env.start() + shift, env.end() + shift)
    assert c.is_complex()


# ---------------------------------------------------------------------------
# Equal frequencies: a mix that moves with its envelope


@pytest.mark.parametrize(
    "r", [pytest.param(0.5, id="r=0.5"), pytest.param(0.1, id="r=0.1")]
)
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: dz.Rect(1.25, 10.0, 0.8), id="rect"),
        pytest.param(
            lambda: dz.GaussianDRAG(7.34567, 2.0, 0.5, 0.3, 0.0, 0.0), id="drag"
        ),
    ],
)
@pytest.mark.parametrize(
    "later",
    [
        pytest.param(lambda e: e, id="unshifted"),
        pytest.param(lambda e: e >> 3.75, id="shifted"),
        pytest.param(lambda e: e >> -0.12345, id="shifted-off-grid"),
        pytest.param(
            lambda e: dz.align(e, [0.0, 12.5, 30.1], [1.0, 0.5, -1.0]), id="aligned"
        ),
    ],
)
def test_equal_frequencies_are_a_mix_that_moves_with_env(r, make, later):
    env, f, phase = make(), 0.07, 0.3
    c = later(dz.chirp(env, f, f, phase))
    m = later(dz.mix(env, f, phase + 2 * np.pi * f * env.start(), False))
    (tc, wc_), (tm, wm) = (dz.decode_envelope(x, dz.WaveCache(r)) for x in (c, m))
    assert tc == tm
    peak = np.abs(wm).max()
    np.testing.assert_allclose(wc_, wm, rtol=0, atol=TOLERANCE * peak)


# ---------------------------------------------------------------------------
# One node over env


def test_a_sum_is_chirped_whole_over_the_terms_it_has_now():
    s = dz.Rect(0.0, 4.0, 1.0) + dz.Rect(6.0, 4.0, 1.0)
    c = dz.chirp(s, 0.0, 0.5, 0.0)
    assert repr(c) == "EnvChirp(EnvSum(Rect, Rect))"
    before = dz.decode_envelope(c, dz.WaveCache(0.5))
    s += dz.Rect(20.0, 4.0, 1.0)
    assert len(s) == 3 and len(c.env) == 2
    assert (c.start(), c.end()) == (0.0, 10.0)
    after = dz.decode_envelope(c, dz.WaveCache(0.5))
    assert after[0] == before[0]
    np.testing.assert_array_equal(after[1], before[1])
    # The sum below the chirp never grows: += on it gives a new sum.
    inner = c.env
    grown = inner
    grown += dz.Rect(30.0, 1.0, 1.0)
    assert grown is not inner and len(inner) == 2 and len(grown) == 3


def test_chirping_a_sum_is_not_chirping_its_terms():
    a, b = dz.Rect(0.0, 4.0, 1.0), dz.Rect(6.0, 4.0, 1.0)
    whole = dz.decode_envelope(dz.chirp(a + b, 0.0, 0.5, 0.0), dz.WaveCache(0.5))[1]
    each = dz.decode_envelope(
        dz.chirp(a, 0.0, 0.5, 0.0) + dz.chirp(b, 0.0, 0.5, 0.0), dz.WaveCache(0.5)
    )[1]
    # The second pulse continues the sweep instead of starting it again.
    assert np.abs(whole[12:20] - each[12:20]).max() > 0.5


def test_split_keeps_a_chirped_sum_whole():
    s = dz.Rect(0.0, 4.0, 1.0) + dz.Rect(6.0, 4.0, 1.0)
    seq = dz.chirp(s, 0.0, 0.5, 0.2) + dz.Rect(12.0, 2.0, 1.0)
    with pytest.raises(RuntimeError, match="Block edge falls in env duration"):
        dz.split(seq, [-1.0, 5.0], [5.0, 15.0])
    blocks = dz.split(seq, [-1.0, 11.0], [11.0, 15.0])
    assert repr(blocks[0]) == "EnvSum(EnvChirp(EnvSum(Rect, Rect)))"
    wc = dz.WaveCache(0.5)
    parts = [
        dz.decode_envelope(blk, wc, lo, hi)[1]
        for blk, lo, hi in zip(blocks, [-1.0, 11.0], [11.0, 15.0])
    ]
    np.testing.assert_array_equal(
        bits(np.concatenate(parts)), bits(dz.decode_envelope(seq, wc, -1.0, 15.0)[1])
    )


# ---------------------------------------------------------------------------
# The cache


@pytest.mark.parametrize(
    ("first", "second"),
    [
        # Parameters closer than the listing's quantum: the same listed tuple.
        pytest.param((0.1, 0.2), (0.100004, 0.2), id="close-f0"),
        pytest.param((0.1, 0.2), (0.1, 0.200004), id="close-f1"),
        pytest.param((0.1, 0.2), (0.2, 0.1), id="swapped"),
    ],
)
@pytest.mark.parametrize("r", GRIDS)
def test_a_render_never_depends_on_what_the_cache_held(first, second, r):
    env = dz.align(dz.Gaussian(3.0, 2.0, 1.0), [0.0, 2.3, 4.6])
    a, b = dz.chirp(env, *first, 0.0), dz.chirp(env, *second, 0.0)
    shared = dz.WaveCache(r)
    for x in (a, b, a):
        got = dz.decode_envelope(x, shared)
        fresh = dz.decode_envelope(x, dz.WaveCache(r))
        assert got[0] == fresh[0]
        np.testing.assert_array_equal(bits(got[1]), bits(fresh[1]))
    # The two differ: a shared table would have shown.
    assert (
        np.abs(
            dz.decode_envelope(a, shared)[1] - dz.decode_envelope(b, shared)[1]
        ).max()
        > 1e-5
    )


def test_the_oscillation_is_cached_once_per_offset():
    g = dz.Gaussian(3.0, 2.0, 1.0)
    train = dz.align(dz.chirp(g, 0.1, 0.3, 0.0), np.arange(100) * 12.5, np.ones(100))
    wc = dz.WaveCache(0.5)
    dz.decode_envelope(train, wc)
    names = [e[0] for e in wc.entries()]
    # Copies 12.5 apart on a 0.5 grid share one sub-grid offset: one vector of
    # the shape and one of the sweep serve the whole train.
    assert names.count("EnvChirp") == 1 and names.count("Gaussian") == 1


# ---------------------------------------------------------------------------
# Arguments


def rect():
    return dz.Rect(1.0, 10.0, 1.0)


REFUSED = [
    (
        "f0-nan",
        (rect, math.nan, 0.1, 0.0),
        ValueError,
        "chirp parameter f0 must be finite.",
    ),
    (
        "f1-inf",
        (rect, 0.1, math.inf, 0.0),
        ValueError,
        "chirp parameter f1 must be finite.",
    ),
    (
        "phase-nan",
        (rect, 0.1, 0.2, math.nan),
        ValueError,
        "chirp parameter phase must be finite.",
    ),
    (
        "f1-too-large",
        (rect, 0.1, 1e14, 0.0),
        ValueError,
        "chirp parameter f1 is too large (its magnitude must stay below 9.2e+13).",
    ),
    (
        "f0-complex",
        (rect, 1j, 0.1, 0.0),
        TypeError,
        "chirp parameter f0 must be a real number, not complex.",
    ),
    (
        "f1-numpy-complex",
        (rect, 0.1, np.complex64(1), 0.0),
        TypeError,
        "chirp parameter f1 must be a real number, not complex.",
    ),
    (
        "phase-str",
        (rect, 0.1, 0.2, "1"),
        TypeError,
        "chirp parameter phase must be a real number, not str.",
    ),
    (
        "phase-none",
        (rect, 0.1, 0.2, None),
        TypeError,
        "chirp parameter phase must be a real number, not NoneType.",
    ),
    (
        "env-none",
        (lambda: None, 0.1, 0.2, 0.0),
        TypeError,
        "chirp(): argument 'env' must be an envelope, not None",
    ),
    (
        "zero-length-rect",
        (lambda: dz.Rect(1.0, 0.0, 1.0), 0.1, 0.2, 0.0),
        ValueError,
        "chirp parameter env must have a non-zero duration when f0 and f1 differ.",
    ),
    (
        "zero-width-gaussian",
        (lambda: dz.Gaussian(1.0, 0.0, 1.0), 0.2, 0.1, 0.0),
        ValueError,
        "chirp parameter env must have a non-zero duration when f0 and f1 differ.",
    ),
    (
        "duration-beyond-key",
        (lambda: dz.Rect(0.0, 1e11, 1.0), 0.1, 0.2, 0.0),
        ValueError,
        "chirp parameter env must have a finite duration below 9.2e+10.",
    ),
    (
        "env-shifted-by-nan",
        (lambda: dz.Rect(0.0, 1.0, 1.0) >> math.nan, 0.1, 0.1, 0.0),
        ValueError,
        "chirp parameter env must have a finite duration below 9.2e+10.",
    ),
    (
        "empty-sum",
        (lambda: dz.align(dz.Rect(0.0, 1.0, 1.0), []), 0.1, 0.2, 0.0),
        RuntimeError,
        "An empty EnvSum has no start, end or samples.",
    ),
    (
        "empty-sum-f0-nan",
        (lambda: dz.align(dz.Rect(0.0, 1.0, 1.0), []), math.nan, 0.2, 0.0),
        ValueError,
        "chirp parameter f0 must be finite.",
    ),
    (
        # The number is named before the span of env is asked for.
        "f0-nan-zero-length",
        (lambda: dz.Rect(1.0, 0.0, 1.0), math.nan, 0.2, 0.0),
        ValueError,
        "chirp parameter f0 must be finite.",
    ),
]


@pytest.mark.parametrize(
    ("args", "error", "message"), [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED]
)
def test_refused_arguments_name_the_parameter(args, error, message):
    make, *numbers = args
    with pytest.raises(error) as info:
        dz.chirp(make(), *numbers)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(np.float32(0.25), id="float32"),
        pytest.param(np.int64(1), id="int64"),
        pytest.param(True, id="bool"),
    ],
)
def test_real_numbers_of_other_types_are_taken_as_their_value(value):
    c = dz.chirp(rect(), value, value, value)
    assert (c.f0, c.f1, c.phase) == (float(value),) * 3


def test_zero_duration_is_accepted_when_nothing_sweeps():
    c = dz.chirp(dz.Rect(1.0, 0.0, 1.0), 0.3, 0.3, 0.5)
    t0, wave = dz.decode_envelope(c, dz.WaveCache(0.5))
    assert t0 == 1.0 and not wave.any()


# ---------------------------------------------------------------------------
# The byte form


def test_golden_bytes():
    env = dz.chirp(dz.Rect(1.0, 10.0, 1.0) + dz.Rect(12.0, 2.0, 0.5), 0.01, -0.2, 0.3)
    expected = graph_bytes(
        [
            record("EnvChirp", "ddd", 0.01, -0.2, 0.3),
            record("EnvSum", "Q", 2),
            record("Rect", "ddf", 1.0, 10.0, 1.0),
            record("Rect", "ddf", 12.0, 2.0, 0.5),
        ],
        [1, 2, 3],
    )
    assert dz.serialization(env) == expected
    read = dz.deserialization(expected)
    assert type(read) is dz.EnvChirp
    assert (read.f0, read.f1, read.phase) == (0.01, -0.2, 0.3)
    assert (read.start(), read.end()) == (1.0, 14.0)


DUPLICATES = {
    **{
        f"pickle-{p}": (lambda env, p=p: pickle.loads(pickle.dumps(env, protocol=p)))
        for p in (2, pickle.HIGHEST_PROTOCOL)
    },
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "method-copy": lambda env: env.copy(),
    "serialization": lambda env: dz.deserialization(dz.serialization(env)),
}


@pytest.mark.parametrize("how", list(DUPLICATES))
def test_duplicates_keep_parameters_and_bits(case, how):
    env, _ = case
    twin = DUPLICATES[how](env)
    assert type(twin) is type(env) and repr(twin) == repr(env)
    if how.startswith(("pickle", "serialization")):
        # Copies share primitives only; the byte form keeps every shared node.
        assert dz.serialization(twin) == dz.serialization(env)
    (ta, wa), (tb, wb) = (
        dz.decode_envelope(x, dz.WaveCache(1 / 3)) for x in (env, twin)
    )
    assert ta == tb
    np.testing.assert_array_equal(bits(wa), bits(wb))


def test_a_sum_read_below_a_chirp_never_grows():
    data = dz.serialization(
        dz.chirp(dz.Rect(0.0, 4.0, 1.0) + dz.Rect(6.0, 4.0, 1.0), 0.0, 0.5, 0.0)
    )
    inner = dz.deserialization(data).env
    grown = inner
    grown += dz.Rect(30.0, 1.0, 1.0)
    assert grown is not inner and len(inner) == 2


READ_REFUSED = [
    (
        "f0-nan",
        [
            record("EnvChirp", "ddd", math.nan, 0.2, 0.0),
            record("Rect", "ddf", 1.0, 2.0, 1.0),
        ],
        "Serialized envelope has an invalid parameter: chirp parameter f0 must be finite.",
    ),
    (
        "zero-duration",
        [
            record("EnvChirp", "ddd", 0.1, 0.2, 0.0),
            record("Rect", "ddf", 1.0, 0.0, 1.0),
        ],
        "Serialized envelope has an invalid parameter: chirp parameter env must have a "
        "non-zero duration when f0 and f1 differ.",
    ),
]


@pytest.mark.parametrize(
    ("records", "message"),
    [c[1:] for c in READ_REFUSED],
    ids=[c[0] for c in READ_REFUSED],
)
def test_the_reader_refuses_what_chirp_refuses(records, message):
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(graph_bytes(records, [1]))
    assert str(info.value) == message
