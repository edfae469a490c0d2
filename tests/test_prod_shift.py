"""Products and shifts of envelopes: folding, sums distributing, rendering."""

import divudezid_udi as dz
import numpy as np
import pytest

f32 = np.float32


def cmul32(a, b):
    """Complex product done part by part in single precision."""
    ar, ai, br, bi = f32(a.real), f32(a.imag), f32(b.real), f32(b.imag)
    return complex(ar * br - ai * bi, ar * bi + ai * br)


@pytest.fixture
def wc1():
    """A cache on a unit grid."""
    return dz.WaveCache(1.0)


@pytest.fixture
def rect():
    """A unit rectangle on the grid: its samples are exactly 0 or 1."""
    return dz.Rect(2.0, 3.0, 1.0)


# (build from the rectangle, Python class, repr, total shift, folded factor)
FOLDING = [
    pytest.param(
        lambda e: e * 0.1 * 1.1 * 0.7,
        dz.RealEnvProd,
        "EnvProd(Rect)",
        0.0,
        f32(0.1) * f32(1.1) * f32(0.7),
        id="real-factors-multiply-in-float32",
    ),
    pytest.param(
        lambda e: e * 2.0 * 1j,
        dz.COMPLEXEnvProd,
        "EnvProd(Rect)",
        0.0,
        2j,
        id="real-then-complex",
    ),
    pytest.param(
        lambda e: e * 0.1 * (1.1 + 0.7j),
        dz.COMPLEXEnvProd,
        "EnvProd(Rect)",
        0.0,
        complex(f32(0.1) * f32(1.1), f32(0.1) * f32(0.7)),
        id="real-then-complex-partwise",
    ),
    pytest.param(
        lambda e: e * (1.1 + 0.7j) * 0.45,
        dz.COMPLEXEnvProd,
        "EnvProd(Rect)",
        0.0,
        complex(f32(1.1) * f32(0.45), f32(0.7) * f32(0.45)),
        id="complex-then-real",
    ),
    pytest.param(
        lambda e: e * (1.1 + 0.7j) * (0.3 - 1.3j),
        dz.COMPLEXEnvProd,
        "EnvProd(Rect)",
        0.0,
        cmul32(1.1 + 0.7j, 0.3 - 1.3j),
        id="complex-then-complex",
    ),
    pytest.param(
        lambda e: (e >> 1.5) >> 2.5,
        dz.EnvShift,
        "EnvShift(Rect)",
        4.0,
        None,
        id="shifts-add",
    ),
    pytest.param(
        lambda e: (e * 2.0) >> 1.0,
        dz.RealEnvProd,
        "EnvProd(EnvShift(Rect))",
        1.0,
        f32(2.0),
        id="shift-pushed-below-product",
    ),
    pytest.param(
        lambda e: (e >> 1.0) * 2.0,
        dz.RealEnvProd,
        "EnvProd(EnvShift(Rect))",
        1.0,
        f32(2.0),
        id="product-over-shift",
    ),
    pytest.param(
        lambda e: ((e * 2.0) >> 3.0) * 1j >> 4.0,
        dz.COMPLEXEnvProd,
        "EnvProd(EnvShift(Rect))",
        7.0,
        2j,
        id="chain-ends-as-one-product-over-one-shift",
    ),
    pytest.param(
        lambda e: ((e >> 3.0) * 0.3 >> -1.0) * 1.3,
        dz.RealEnvProd,
        "EnvProd(EnvShift(Rect))",
        2.0,
        f32(0.3) * f32(1.3),
        id="negative-shift-in-chain",
    ),
    pytest.param(
        lambda e: 0.7 * e,
        dz.RealEnvProd,
        "EnvProd(Rect)",
        0.0,
        f32(0.7),
        id="rmul-real",
    ),
    pytest.param(
        lambda e: (0.5 - 2j) * e,
        dz.COMPLEXEnvProd,
        "EnvProd(Rect)",
        0.0,
        0.5 - 2j,
        id="rmul-complex",
    ),
    pytest.param(
        lambda e: e * 3,
        dz.RealEnvProd,
        "EnvProd(Rect)",
        0.0,
        f32(3.0),
        id="integer-is-real",
    ),
    pytest.param(
        lambda e: e * 0.0,
        dz.RealEnvProd,
        "EnvProd(Rect)",
        0.0,
        f32(0.0),
        id="zero-factor",
    ),
    pytest.param(
        lambda e: e * 1.0,
        dz.RealEnvProd,
        "EnvProd(Rect)",
        0.0,
        f32(1.0),
        id="unit-factor-node",
    ),
    pytest.param(
        lambda e: e >> 0.0,
        dz.EnvShift,
        "EnvShift(Rect)",
        0.0,
        None,
        id="zero-shift-node",
    ),
]


@pytest.mark.parametrize("build, cls, text, shift, factor", FOLDING)
def test_folding(rect, wc1, build, cls, text, shift, factor):
    t_ref, ref = dz.decode_envelope(rect, wc1)
    env = build(rect)
    assert type(env) is cls
    assert env is not rect
    assert repr(env) == text
    assert env.start() == rect.start() + shift
    assert env.end() == rect.end() + shift

    t, wave = dz.decode_envelope(env, wc1)
    assert t == t_ref + shift
    if factor is None:
        expected = ref
    elif isinstance(factor, complex):
        expected = ref.astype(np.complex64) * np.complex64(factor)
    else:
        expected = ref * f32(factor)
    assert wave.dtype == expected.dtype
    assert env.is_complex() == (wave.dtype == np.complex64)
    np.testing.assert_array_equal(wave, expected)


def test_operators_leave_operands_unchanged(rect, wc1):
    prod = rect * 2.0
    shifted = prod >> 3.0
    _ = prod * 1j, shifted >> 1.0, shifted * 4.0
    assert (prod.start(), repr(prod)) == (rect.start(), "EnvProd(Rect)")
    assert shifted.start() == rect.start() + 3.0
    np.testing.assert_array_equal(
        dz.decode_envelope(prod, wc1)[1], dz.decode_envelope(rect, wc1)[1] * 2
    )
    assert not prod.is_complex()


def test_shifts_add_in_double_precision():
    r = dz.Rect(0.1, 2.0, 1.0)
    env = (r >> 0.2) >> 0.3
    # One shift of 0.2 + 0.3 over the rectangle, not two nested ones.
    assert env.start() == 0.1 + (0.2 + 0.3)
    assert env.start() != (0.1 + 0.2) + 0.3


@pytest.fixture
def pair():
    return dz.Rect(0.0, 2.0, 1.0), dz.Gaussian(6.0, 1.0, 0.5)


@pytest.mark.parametrize(
    "op, text",
    [
        pytest.param(
            lambda s: s * 2.0,
            "EnvSum(EnvProd(Rect), EnvProd(Gaussian))",
            id="real-factor",
        ),
        pytest.param(
            lambda s: s * 2j,
            "EnvSum(EnvProd(Rect), EnvProd(Gaussian))",
            id="complex-factor",
        ),
        pytest.param(
            lambda s: s >> 5.0, "EnvSum(EnvShift(Rect), EnvShift(Gaussian))", id="shift"
        ),
        pytest.param(
            lambda s: 2.0 * (s >> 5.0),
            "EnvSum(EnvProd(EnvShift(Rect)), EnvProd(EnvShift(Gaussian)))",
            id="shift-then-rmul",
        ),
    ],
)
def test_sum_distributes(pair, wc, op, text):
    a, b = pair
    s = a + b
    out = op(s)
    assert type(out) is dz.EnvSum
    assert repr(out) == text
    assert repr(s) == "EnvSum(Rect, Gaussian)"

    # Terms are folded one by one, never wrapped around the sum.
    ta, wa = dz.decode_envelope(op(a), wc)
    tb, wb = dz.decode_envelope(op(b), wc)
    t, wave = dz.decode_envelope(out, wc)
    assert t == min(ta, tb)
    dtype = np.result_type(wa.dtype, wb.dtype)
    expected = np.zeros(len(wave), dtype)
    ia, ib = round((ta - t) / 0.5), round((tb - t) / 0.5)
    expected[ia : ia + len(wa)] += wa
    expected[ib : ib + len(wb)] += wb
    np.testing.assert_array_equal(wave, expected)


def test_sum_terms_fold_with_their_own_factors_and_shifts(pair, wc):
    a, b = pair
    s = (a * 0.1 >> 1.0) + b
    out = (s * 1.1 >> 2.0) * 0.7
    assert repr(out) == "EnvSum(EnvProd(EnvShift(Rect)), EnvProd(EnvShift(Gaussian)))"
    assert out.start() == a.start() + 3.0
    t, wave = dz.decode_envelope(out, wc)
    t_a, wave_a = dz.decode_envelope(a, wc)
    assert t == t_a + 3.0
    head = wave[: len(wave_a)]
    np.testing.assert_array_equal(head[wave_a == 1.0], f32(0.1) * f32(1.1) * f32(0.7))


def test_start_and_end_of_products_and_shifts():
    g = dz.Gaussian(10.0, 2.0, 1.0)
    assert ((g >> 5.0).start(), (g >> 5.0).end()) == (9.0, 21.0)
    assert ((g >> -12.5).start(), (g >> -12.5).end()) == (-8.5, 3.5)
    assert ((g * 3.0).start(), (g * 3.0).end()) == (4.0, 16.0)
    assert ((g * 3j).start(), (g * 3j).end()) == (4.0, 16.0)


def test_whole_interval_shift_moves_samples_and_reuses_cache(wc):
    g = dz.Gaussian(4.0, 1.0, 0.75)
    t0, w0 = dz.decode_envelope(g, wc)
    snapshot = repr(wc)
    t1, w1 = dz.decode_envelope(g >> 3.5, wc)
    assert repr(wc) == snapshot
    assert t1 == t0 + 3.5
    np.testing.assert_array_equal(w1, w0)


def test_off_grid_shift_samples_at_new_offset(wc):
    g = dz.Gaussian(4.0, 1.0, 1.0)
    dz.decode_envelope(g, wc)
    t, wave = dz.decode_envelope(g >> 0.25, wc)
    assert [offset for _, offset, *_ in wc.entries()] == [0, 25000]
    times = t + 0.5 * np.arange(len(wave))
    sigma = 1.0 / 2.3548200450309493
    np.testing.assert_allclose(
        wave, np.exp(-((times - 4.25) ** 2) / (2 * sigma**2)), rtol=1e-6, atol=1e-7
    )


def test_real_shape_times_imaginary_unit(wc):
    g = dz.Gaussian(3.0, 1.0, 0.8)
    prod = g * 1j
    assert prod.is_complex()
    _, real = dz.decode_envelope(g, wc)
    _, wave = dz.decode_envelope(prod, wc)
    assert wave.dtype == np.complex64
    np.testing.assert_array_equal(wave.real, np.zeros_like(real))
    np.testing.assert_array_equal(wave.imag, real)


def test_real_product_over_complex_sum_term_decodes_complex(wc):
    s = dz.Rect(0.0, 2.0, 1.0) + dz.Gaussian(5.0, 1.0, 1.0) * 1j
    assert s.is_complex()
    _, wave = dz.decode_envelope(s * 2.0, wc)
    assert wave.dtype == np.complex64
    _, g = dz.decode_envelope(dz.Gaussian(5.0, 1.0, 1.0), wc)
    np.testing.assert_array_equal(wave.imag[-len(g) :], 2 * g)


@pytest.mark.parametrize(
    "factor", [0.3, -2.5, 1.0], ids=["fraction", "negative", "one"]
)
def test_complex_shape_times_float(wc, factor):
    drag = dz.GaussianDRAG(5.0, 1.0, 0.9, 0.4, 0.05, 0.3)
    prod = drag * factor
    assert type(prod) is dz.RealEnvProd
    assert prod.is_complex()
    t0, w0 = dz.decode_envelope(drag, wc)
    t1, w1 = dz.decode_envelope(prod, wc)
    assert t1 == t0
    assert w1.dtype == np.complex64
    np.testing.assert_allclose(
        w1, w0.astype(np.complex128) * factor, rtol=2e-6, atol=1e-7
    )


@pytest.mark.parametrize(
    "op",
    [
        pytest.param(lambda s: s * 2.0, id="real-factor"),
        pytest.param(lambda s: s * 2j, id="complex-factor"),
        pytest.param(lambda s: s >> 1.0, id="shift"),
    ],
)
def test_empty_sum_stays_empty(g_empty_sum, op):
    out = op(g_empty_sum)
    assert type(out) is dz.EnvSum
    assert repr(out) == "EnvSum()"
    assert not out.is_complex()


@pytest.fixture
def g_empty_sum():
    return dz.align(dz.Gaussian(0.0, 1.0, 1.0), [])
