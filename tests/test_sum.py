"""Sums of envelopes: flattening, in-place addition, constants and rendering on one grid."""

import itertools
import math
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

NON_ZERO_MESSAGE = "Cannot add a non-zero constant to an envelope"
EMPTY_MESSAGE = "An empty EnvSum has no start, end or samples."


@pytest.fixture
def terms():
    """Four envelopes whose kind names tell them apart in a printed sum."""
    return (
        dz.Gaussian(3.0, 0.5, 1.0),
        dz.Rect(1.0, 2.0, 0.5),
        dz.Triangle(4.0, 2.0, 2.0, False),
        dz.Flattop(0.5, 3.0, 0.25, 0.25, 0.75),
    )


def placed_sum(envs, wc):
    """Decode every term on its own and add the results on the common grid, in
    order, in single precision."""
    r = wc.resolution()
    parts = [dz.decode_envelope(e, wc) for e in envs]
    t0 = min(t for t, _ in parts)
    t1 = max(len(a) * r + t for t, a in parts)
    dtype = (
        np.complex64 if any(a.dtype == np.complex64 for _, a in parts) else np.float32
    )
    out = np.zeros(round((t1 - t0) / r), dtype=dtype)
    for t, a in parts:
        k = round((t - t0) / r)
        out[k : k + len(a)] = a.astype(dtype) + out[k : k + len(a)]
    return t0, out


# ---------------------------------------------------------------------------
# Building sums
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "build, expected",
    [
        pytest.param(lambda a, b, c, d: a + b, "EnvSum(Gaussian, Rect)", id="a+b"),
        pytest.param(
            lambda a, b, c, d: (a + b) + c,
            "EnvSum(Gaussian, Rect, Triangle)",
            id="(a+b)+c",
        ),
        pytest.param(
            lambda a, b, c, d: a + (b + c),
            "EnvSum(Gaussian, Rect, Triangle)",
            id="a+(b+c)",
        ),
        pytest.param(
            lambda a, b, c, d: a + b + c + d,
            "EnvSum(Gaussian, Rect, Triangle, Flattop)",
            id="a+b+c+d",
        ),
        pytest.param(
            lambda a, b, c, d: (a + b) + (c + d),
            "EnvSum(Gaussian, Rect, Triangle, Flattop)",
            id="(a+b)+(c+d)",
        ),
        pytest.param(
            lambda a, b, c, d: (c + d) + (a + b),
            "EnvSum(Triangle, Flattop, Gaussian, Rect)",
            id="order",
        ),
        pytest.param(
            lambda a, b, c, d: (a + b) + (a + b),
            "EnvSum(Gaussian, Rect, Gaussian, Rect)",
            id="s+s",
        ),
        pytest.param(lambda a, b, c, d: a + a, "EnvSum(Gaussian, Gaussian)", id="a+a"),
        pytest.param(
            lambda a, b, c, d: (a * 2.0) + (b >> 1.0),
            "EnvSum(EnvProd(Gaussian), EnvShift(Rect))",
            id="composite-terms",
        ),
    ],
)
def test_sums_flatten_one_level(terms, build, expected):
    s = build(*terms)
    assert type(s) is dz.EnvSum
    assert repr(s) == expected


def test_operands_are_unchanged(terms):
    a, b, c, d = terms
    left, right = a + b, c + d
    total = left + right
    total = total + a
    assert (repr(left), repr(right)) == (
        "EnvSum(Gaussian, Rect)",
        "EnvSum(Triangle, Flattop)",
    )
    assert repr(a) == "Gaussian"
    assert repr(total) == "EnvSum(Gaussian, Rect, Triangle, Flattop, Gaussian)"


@pytest.mark.parametrize(
    "operand, expected",
    [
        pytest.param(
            lambda a, b, c, d: c, "EnvSum(Gaussian, Rect, Triangle)", id="shape"
        ),
        pytest.param(
            lambda a, b, c, d: c + d,
            "EnvSum(Gaussian, Rect, Triangle, Flattop)",
            id="sum-flattened",
        ),
        pytest.param(
            lambda a, b, c, d: c * 2.0,
            "EnvSum(Gaussian, Rect, EnvProd(Triangle))",
            id="product",
        ),
    ],
)
def test_iadd_appends_to_sum_in_place(terms, operand, expected):
    s = terms[0] + terms[1]
    alias = s
    other = operand(*terms)
    other_repr = repr(other)
    s += other
    assert s is alias
    assert repr(alias) == expected
    assert repr(other) == other_repr


def test_iadd_with_itself_doubles_the_sum(terms, wc):
    s = terms[0] + terms[1] + terms[2]
    alias = s
    t_before, before = dz.decode_envelope(s, wc)
    s += s
    assert s is alias
    assert repr(s) == "EnvSum(Gaussian, Rect, Triangle, Gaussian, Rect, Triangle)"
    t_after, after = dz.decode_envelope(s, wc)
    assert t_after == t_before
    np.testing.assert_array_equal(after, before * np.float32(2))
    s += s
    assert repr(s).count("Gaussian") == 4


def test_iadd_on_a_shape_builds_a_new_sum(terms):
    a, b = terms[0], terms[1]
    name = a
    name += b
    assert name is not a and type(name) is dz.EnvSum
    assert repr(name) == "EnvSum(Gaussian, Rect)"
    assert repr(a) == "Gaussian" and type(a) is dz.Gaussian


def test_iadd_on_a_product_builds_a_new_sum(terms):
    p = terms[0] * 2.0
    name = p
    name += terms[1]
    assert name is not p and repr(p) == "EnvProd(Gaussian)"
    assert repr(name) == "EnvSum(EnvProd(Gaussian), Rect)"


# ---------------------------------------------------------------------------
# Constants
# ---------------------------------------------------------------------------

ENVELOPES = [
    pytest.param(lambda: dz.Gaussian(0.0, 1.0, 1.0), id="shape"),
    pytest.param(lambda: dz.Gaussian(0.0, 1.0, 1.0) + dz.Rect(0.0, 1.0, 1.0), id="sum"),
    pytest.param(lambda: dz.Rect(0.0, 1.0, 1.0) * 2j, id="product"),
]


@pytest.mark.parametrize("make", ENVELOPES)
@pytest.mark.parametrize(
    "add",
    [
        pytest.param(lambda e: e + 0, id="env+0"),
        pytest.param(lambda e: e + 0.0, id="env+0.0"),
        pytest.param(lambda e: e + -0.0, id="env+-0.0"),
        pytest.param(lambda e: 0 + e, id="0+env"),
        pytest.param(lambda e: 0.0 + e, id="0.0+env"),
        pytest.param(lambda e: -0.0 + e, id="-0.0+env"),
        pytest.param(lambda e: sum([e]), id="sum-of-one"),
    ],
)
def test_adding_zero_returns_the_same_object(make, add):
    env = make()
    text = repr(env)
    assert add(env) is env
    assert repr(env) == text


@pytest.mark.parametrize("make", ENVELOPES)
@pytest.mark.parametrize(
    "add",
    [
        pytest.param(lambda e: e + 1e-30, id="env+1e-30"),
        pytest.param(lambda e: 1e-30 + e, id="1e-30+env"),
        pytest.param(lambda e: e + 5e-324, id="env+denormal"),
        pytest.param(lambda e: e + math.nan, id="env+nan"),
        pytest.param(lambda e: math.nan + e, id="nan+env"),
        pytest.param(lambda e: e + math.inf, id="env+inf"),
        pytest.param(lambda e: e + 1, id="env+1"),
        pytest.param(lambda e: -1.0 + e, id="-1+env"),
        pytest.param(lambda e: sum([e], 2.0), id="sum-with-start"),
    ],
)
def test_adding_a_non_zero_constant_raises(make, add):
    env = make()
    text = repr(env)
    with pytest.raises(ValueError) as err:
        add(env)
    assert str(err.value) == NON_ZERO_MESSAGE
    assert repr(env) == text


def test_iadd_of_a_constant(terms):
    s = terms[0] + terms[1]
    alias = s
    s += 0.0
    assert s is alias
    with pytest.raises(ValueError) as err:
        s += 1.0
    assert str(err.value) == NON_ZERO_MESSAGE
    assert repr(alias) == "EnvSum(Gaussian, Rect)"


def test_builtin_sum_equals_plus(terms, wc):
    total = sum(terms)
    assert repr(total) == repr(terms[0] + terms[1] + terms[2] + terms[3])
    t, a = dz.decode_envelope(total, wc)
    t_ref, ref = placed_sum(terms, wc)
    assert t == t_ref
    np.testing.assert_array_equal(a, ref)


# ---------------------------------------------------------------------------
# Rendering
# ---------------------------------------------------------------------------


def test_gap_between_terms_stays_zero():
    wc = dz.WaveCache(1.0)
    t, a = dz.decode_envelope(dz.Rect(0.0, 10.0, 1.0) + dz.Rect(20.0, 10.0, 2.0), wc)
    assert t == 0.0 and a.dtype == np.float32
    expected = np.zeros(32, dtype=np.float32)
    expected[0:10] = 1.0
    expected[20:30] = 2.0
    np.testing.assert_array_equal(a, expected)


def test_gap_before_a_term_stays_zero_in_a_complex_sum():
    wc = dz.WaveCache(1.0)
    t, a = dz.decode_envelope(dz.Rect(20.0, 2.0, 1.0) * 1j + dz.Rect(0.0, 2.0, 3.0), wc)
    expected = np.zeros(24, dtype=np.complex64)
    expected[0:2] = 3.0
    expected[20:22] = 1j
    assert t == 0.0
    np.testing.assert_array_equal(a, expected)


SUM_CASES = [
    pytest.param(
        0.5,
        lambda: [dz.Gaussian(3.0, 1.0, 1.0), dz.Gaussian(3.0, 1.0, 0.25)],
        id="same-start",
    ),
    pytest.param(
        0.5,
        lambda: [
            dz.Gaussian(3.0, 1.0, 1.0),
            dz.Rect(1.0, 4.0, -0.5),
            dz.Gaussian(6.5, 0.4, 0.3),
        ],
        id="overlapping",
    ),
    pytest.param(
        0.25,
        lambda: [
            dz.Rect(0.13, 1.0, 1.0),
            dz.Gaussian(-0.71, 0.3, 2.0),
            dz.Rect(-2.05, 0.6, 0.5),
        ],
        id="off-grid-and-negative",
    ),
    pytest.param(
        1.0,
        lambda: [
            dz.Rect(30.0, 2.0, 1.0),
            dz.Rect(0.0, 5.0, 1.0),
            dz.Gaussian(2.0, 0.5, 1.0),
        ],
        id="later-term-first",
    ),
    pytest.param(
        0.5,
        lambda: [
            dz.Gaussian(3.0, 1.0, 1.0) * 0.3,
            dz.Rect(1.0, 2.0, 1.0) >> 1.5,
            dz.Gaussian(3.0, 1.0, 1.0),
        ],
        id="products-and-shifts",
    ),
    pytest.param(
        0.5,
        lambda: [dz.Rect(0.0, 4.0, 1.0), dz.Gaussian(3.0, 1.0, 1.0) * (0.5 + 0.25j)],
        id="real-and-complex",
    ),
    pytest.param(
        0.5,
        lambda: [
            dz.Gaussian(3.0, 1.0, 1.0) * 1j,
            dz.Rect(-1.0, 4.0, 2.0),
            dz.Rect(2.0, 1.0, 1.0) * -1j,
        ],
        id="complex-first",
    ),
    pytest.param(0.5, lambda: [dz.Gaussian(3.0, 1.0, 1.0)] * 3, id="one-term-thrice"),
]


@pytest.mark.parametrize("r, make_terms", SUM_CASES)
def test_sum_adds_terms_on_the_grid(r, make_terms):
    envs = make_terms()
    wc = dz.WaveCache(r)
    t, a = dz.decode_envelope(sum(envs[1:], envs[0]), wc)
    t_ref, ref = placed_sum(envs, wc)
    assert t == t_ref
    assert a.dtype == ref.dtype
    if ref.dtype == np.complex64:
        np.testing.assert_allclose(a, ref, rtol=1e-6, atol=1e-7)
    else:
        np.testing.assert_array_equal(a, ref)


def bits(a):
    """The raw bits of float32 or complex64 samples: tells -0 from +0."""
    return a.view(np.uint32)


def window_of(t0, full, start, end, r):
    """The samples of [start, end) (grid times) cut from, or padded around,
    samples `full` that start at t0."""
    out = np.zeros(round((end - start) / r), dtype=full.dtype)
    k = round((start - t0) / r)
    lo, hi = max(k, 0), min(k + out.size, full.size)
    if lo < hi:
        out[lo - k : hi - k] = full[lo:hi]
    return out


# Sums written in one sweep (term offsets in order) or zeroed and accumulated
# (out of order): each must give the bits of zeros plus every term in order.
SWEEP_CASES = [
    pytest.param(
        lambda: dz.align(
            dz.GaussianDRAG(12.0, 4.0, 0.8, 0.3, 0.0, 0.4),
            10.0 * np.arange(40),
            (0.5 * np.exp(1j * np.arange(40))).astype(np.complex64),
        ),
        id="train-three-deep",
    ),
    pytest.param(
        lambda: dz.align(
            dz.Gaussian(3.0, 1.0, 1.0),
            np.array([0.0, 20.0, 20.0, 41.5, 70.0]),
            np.array([1.0, -0.0, 0.5, -2.0, -0.0]),
        ),
        id="real-train-gaps-and-negative-zeros",
    ),
    pytest.param(
        lambda: (
            dz.Flattop(40.0, 60.0, 5.0, 5.0, 0.3)
            + dz.align(dz.Gaussian(3.0, 1.0, 1.0), np.array([30.0, 45.0, 60.0, 110.0]))
            + dz.Rect(112.0, 3.0, 0.25)
        ),
        id="long-term-then-pulses-inside-and-past-it",
    ),
    pytest.param(
        lambda: (
            dz.Rect(0.0, 20.0, 1.0) * -0.0
            + dz.Rect(8.0, 20.0, -0.0)
            + dz.Rect(12.0, 4.0, 1.0) * 1j
        ),
        id="complex-negative-zeros",
    ),
    pytest.param(
        lambda: dz.align(
            dz.GaussianDRAG(12.0, 4.0, 0.8, 0.3, 0.01, 0.0),
            10.0 * np.arange(12)[::-1].copy(),
            (np.exp(1j * np.arange(12))).astype(np.complex64),
        ),
        id="train-in-reverse-order",
    ),
    pytest.param(
        lambda: (
            dz.Rect(50.0, 5.0, 1.0)
            + dz.Gaussian(3.0, 1.0, -0.0)
            + dz.Rect(52.0, 5.0, 2.0)
        ),
        id="real-out-of-order",
    ),
    pytest.param(
        lambda: (
            dz.mix(
                dz.align(dz.Gaussian(3.0, 1.0, 1.0), 4.0 * np.arange(8)),
                0.05,
                0.3,
                True,
            )
            + dz.align(dz.Rect(0.0, 2.0, 1.0), np.array([1.0, 30.0])) * (0.5 - 0.5j)
        ),
        id="mixed-and-nested-sums",
    ),
    pytest.param(
        lambda: (
            dz.mix(
                dz.mix(
                    dz.align(dz.Gaussian(3.0, 1.0, 1.0), 2.0 * np.arange(8)),
                    0.05,
                    0.3,
                    True,
                ),
                0.02,
                -0.1,
                False,
            )
            + dz.Rect(4.0, 6.0, 0.5)
        ),
        id="overlapping-mixes-of-mixes",
    ),
]


@pytest.mark.parametrize("make", SWEEP_CASES)
def test_sum_has_the_bits_of_its_terms_added_in_order(make):
    env = make()
    wc = dz.WaveCache(0.5)
    t, a = dz.decode_envelope(env, wc)
    t_ref, ref = placed_sum(list(env), wc)
    assert t == t_ref and a.dtype == ref.dtype
    np.testing.assert_array_equal(bits(a), bits(ref))


@pytest.mark.parametrize("make", SWEEP_CASES)
@pytest.mark.parametrize(
    "margins",
    [(-5.0, 5.0), (7.5, -9.0), (12.0, 3.0), (-3.0, -14.5)],
    ids=["padded", "cropped", "cut-front-padded-back", "padded-front-cut-back"],
)
def test_windowed_sum_has_the_bits_of_its_terms_added_in_order(make, margins):
    env = make()
    wc = dz.WaveCache(0.5)
    t_ref, ref = placed_sum(list(env), wc)
    end_ref = t_ref + 0.5 * ref.size
    start, end = t_ref + margins[0], end_ref + margins[1]
    t, a = dz.decode_envelope(env, wc, start, end)
    assert t == start
    np.testing.assert_array_equal(bits(a), bits(window_of(t_ref, ref, start, end, 0.5)))


def test_real_plus_complex_is_complex(wc):
    real, cplx = dz.Rect(0.0, 4.0, 1.0), dz.Rect(2.0, 4.0, 1.0) * 1j
    s = real + cplx
    assert s.is_complex()
    t, a = dz.decode_envelope(s, wc)
    assert t == 0.0 and a.dtype == np.complex64
    _, re = dz.decode_envelope(real, wc)
    _, im = dz.decode_envelope(cplx, wc)
    np.testing.assert_array_equal(a.real[: len(re)], re)
    np.testing.assert_array_equal(a.real[len(re) :], 0)
    np.testing.assert_array_equal(a.imag[:4], 0)
    np.testing.assert_array_equal(a.imag[4:], im.imag)


def test_complex_sum_samples_real_terms_as_complex():
    wc = dz.WaveCache(0.5)
    dz.decode_envelope(dz.Rect(0.0, 4.0, 1.0) + dz.Gaussian(3.0, 1.0, 1.0) * 1j, wc)
    assert sorted((e[0], e[3]) for e in wc.entries()) == [
        ("Gaussian", np.complex64),
        ("Rect", np.complex64),
    ]


@pytest.mark.parametrize(
    "make, expected",
    [
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) + dz.Gaussian(0.0, 1.0, 1.0),
            False,
            id="real",
        ),
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) + dz.Gaussian(0.0, 1.0, 1.0) * 1j,
            True,
            id="complex-last",
        ),
        pytest.param(
            lambda: dz.Rect(0.0, 1.0, 1.0) * 1j + dz.Gaussian(0.0, 1.0, 1.0),
            True,
            id="complex-first",
        ),
        pytest.param(
            lambda: dz.align(dz.Rect(0.0, 1.0, 1.0), np.array([])), False, id="empty"
        ),
    ],
)
def test_sum_is_complex_if_any_term_is(make, expected):
    assert make().is_complex() is expected


def test_product_and_shift_distribute_over_the_terms(terms, wc):
    s = terms[0] + terms[1]
    t, a = dz.decode_envelope(s, wc)

    scaled = s * 2.0
    assert (
        type(scaled) is dz.EnvSum
        and repr(scaled) == "EnvSum(EnvProd(Gaussian), EnvProd(Rect))"
    )
    t2, a2 = dz.decode_envelope(scaled, wc)
    assert t2 == t
    np.testing.assert_array_equal(a2, a * np.float32(2))

    shifted = s >> 5.0
    assert (
        type(shifted) is dz.EnvSum
        and repr(shifted) == "EnvSum(EnvShift(Gaussian), EnvShift(Rect))"
    )
    t3, a3 = dz.decode_envelope(shifted, wc)
    assert t3 == t + 5.0
    np.testing.assert_array_equal(a3, a)

    assert repr(s) == "EnvSum(Gaussian, Rect)"


SPANS = [
    dz.Gaussian(3.0, 0.5, 1.0),  # 1.5 ... 4.5
    dz.Rect(-2.0, 1.0, 1.0),  # -2 ... -1
    dz.Rect(0.0, 7.25, 1.0),  # 0 ... 7.25
    dz.Gaussian(1.0, 0.1, 1.0) >> 0.5,  # 1.2 ... 1.8
]


@pytest.mark.parametrize(
    "order", list(itertools.permutations(range(4))), ids=lambda p: "".join(map(str, p))
)
def test_start_and_end_are_the_extremes(order):
    s = sum(SPANS[i] for i in order)
    assert s.start() == -2.0
    assert s.end() == 7.25


def test_start_and_end_follow_in_place_additions():
    s = dz.Rect(0.0, 1.0, 1.0) + dz.Rect(2.0, 1.0, 1.0)
    s += dz.Gaussian(10.0, 1.0, 1.0)
    assert (s.start(), s.end()) == (0.0, 13.0)
    s += dz.Rect(-5.0, 1.0, 1.0)
    assert s.start() == -5.0


# ---------------------------------------------------------------------------
# The empty sum
# ---------------------------------------------------------------------------


@pytest.fixture
def empty():
    s = dz.align(dz.Gaussian(0.0, 1.0, 1.0), np.array([], dtype=np.float64))
    assert type(s) is dz.EnvSum
    return s


def test_empty_sum_prints_and_is_real(empty):
    assert repr(empty) == "EnvSum()"
    assert empty.is_complex() is False


@pytest.mark.parametrize(
    "use",
    [
        pytest.param(lambda s, wc: s.start(), id="start"),
        pytest.param(lambda s, wc: s.end(), id="end"),
        pytest.param(lambda s, wc: dz.decode_envelope(s, wc), id="decode"),
        pytest.param(
            lambda s, wc: dz.decode_envelope(s, wc, 0.0, 1.0), id="decode-window"
        ),
        pytest.param(
            lambda s, wc: dz.decode_envelope(s * 2.0, wc), id="decode-product"
        ),
        pytest.param(
            lambda s, wc: dz.decode_envelope(s + s, wc), id="decode-sum-of-empties"
        ),
    ],
)
def test_empty_sum_has_no_start_end_or_samples(empty, wc, use):
    with pytest.raises(RuntimeError) as err:
        use(empty, wc)
    assert str(err.value) == EMPTY_MESSAGE


def test_empty_sum_can_be_copied_and_serialized(empty):
    assert repr(empty.copy()) == "EnvSum()"
    assert repr(dz.deserialization(dz.serialization(empty))) == "EnvSum()"


def test_terms_added_to_an_empty_sum_render(empty, wc):
    g = dz.Gaussian(3.0, 1.0, 0.5)
    s = empty + g
    assert repr(s) == "EnvSum(Gaussian)"
    alias = empty
    empty += dz.Rect(1.0, 1.0, 1.0)
    assert empty is alias and repr(empty) == "EnvSum(Rect)"
    t, a = dz.decode_envelope(s, wc)
    t_ref, ref = dz.decode_envelope(g, wc)
    assert t == t_ref
    np.testing.assert_array_equal(a, ref)


# ---------------------------------------------------------------------------
# Sums built by chains of + and +=: a newer sum may share and extend the
# terms of the sum it was made from, and no sum ever sees another's terms.
# ---------------------------------------------------------------------------

# Six primitives with distinct parameters, so that their records differ.
POOL = [dz.Gaussian(3.0 + k, 0.5, 1.0 + k) for k in range(4)] + [
    dz.Rect(1.0, 2.0, 0.5),
    dz.Triangle(4.0, 2.0, 2.0, False),
]


def record(shape):
    """The record of one primitive: its own one-node serialized form minus the count."""
    return dz.serialization(shape)[8:]


def sum_bytes(indices):
    """The serialized form of a flat sum of POOL[i] for i in indices, in order,
    written independently of the module: the sum's record, then every distinct
    term once in order of first use, then the references."""
    distinct = list(dict.fromkeys(indices))
    number = {i: k + 1 for k, i in enumerate(distinct)}
    return (
        struct.pack("<QBQ", 1 + len(distinct), 14, len(indices))
        + b"".join(record(POOL[i]) for i in distinct)
        + struct.pack(f"<{len(indices)}I", *(number[i] for i in indices))
    )


def test_builtin_sum_of_many_terms_keeps_every_term_in_order():
    indices = [k % len(POOL) for k in range(3 * len(POOL) + 1)]
    assert dz.serialization(sum(POOL[i] for i in indices)) == sum_bytes(indices)


def test_plus_never_changes_the_sum_it_extends():
    a = POOL[0] + POOL[1]
    b = a + POOL[2]  # extends a's terms
    c = a + POOL[3]  # must not see POOL[2]
    d = b + POOL[4]
    assert dz.serialization(a) == sum_bytes([0, 1])
    assert dz.serialization(b) == sum_bytes([0, 1, 2])
    assert dz.serialization(c) == sum_bytes([0, 1, 3])
    assert dz.serialization(d) == sum_bytes([0, 1, 2, 4])


def test_iadd_on_an_extended_sum_leaves_the_newer_sum_alone():
    a = POOL[0] + POOL[1]
    b = a + POOL[2]
    holder = [a]
    a += POOL[3]  # b uses the entry after a's end: a takes its own copy
    a += POOL[4]
    assert holder[0] is a
    assert dz.serialization(a) == sum_bytes([0, 1, 3, 4])
    assert dz.serialization(b) == sum_bytes([0, 1, 2])
    assert dz.serialization(b + POOL[5]) == sum_bytes([0, 1, 2, 5])
    assert dz.serialization(a + POOL[5]) == sum_bytes([0, 1, 3, 4, 5])


def test_iadd_is_seen_by_every_holder_and_by_newer_sums_only_up_to_their_end():
    a = POOL[0] + POOL[1]
    alias = a
    wrapped = a * 1.0  # a product over the sum distributes: its own terms
    b = a + POOL[2]
    b += POOL[3]
    assert dz.serialization(alias) == sum_bytes([0, 1])
    assert repr(wrapped) == "EnvSum(EnvProd(Gaussian), EnvProd(Gaussian))"
    a += a
    assert dz.serialization(alias) == sum_bytes([0, 1, 0, 1])
    assert dz.serialization(b) == sum_bytes([0, 1, 2, 3])


# Operations on a pool of sums, against lists of POOL indices.
OPS = st.one_of(
    st.tuples(st.just("plus"), st.integers(0, 7), st.integers(0, len(POOL) - 1)),
    st.tuples(st.just("iadd"), st.integers(0, 7), st.integers(0, len(POOL) - 1)),
    st.tuples(st.just("plus_sum"), st.integers(0, 7), st.integers(0, 7)),
    st.tuples(st.just("iadd_sum"), st.integers(0, 7), st.integers(0, 7)),
    st.tuples(st.just("drop"), st.integers(0, 7), st.just(0)),
)


@settings(max_examples=300, deadline=None)
@given(st.lists(OPS, max_size=40))
def test_plus_and_iadd_sequences_match_a_list_model(ops):
    sums = [POOL[0] + POOL[1]]
    model = [[0, 1]]
    for op, i, j in ops:
        i %= len(sums)
        if op == "plus":
            sums.append(sums[i] + POOL[j])
            model.append(model[i] + [j])
        elif op == "iadd":
            target = sums[i]
            target += POOL[j]
            assert target is sums[i]
            model[i] += [j]
        elif op == "plus_sum":
            j %= len(sums)
            sums.append(sums[i] + sums[j])
            model.append(model[i] + model[j])
        elif op == "iadd_sum":
            j %= len(sums)
            target = sums[i]
            target += sums[j]
            model[i] = model[i] + model[j]
        elif len(sums) > 1:
            # a dropped sum may leave entries past the end of another's terms
            del sums[i], model[i]
        for s, m in zip(sums, model):
            assert dz.serialization(s) == sum_bytes(m)
