"""-env, a - b and env / x, against numpy on the decoded samples.

-env is env * -1 and a - b is a + b * -1, so sums stay flat; env / x is
env * (1/x) with the reciprocal taken in double precision.
"""

import divudezid_udi as dz
import numpy as np
import pytest


@pytest.fixture
def pair():
    """A real and a complex envelope that overlap on the grid."""
    return dz.Gaussian(t0=10.0, w=4.0, amp=0.5), dz.GaussianDRAG(
        t0=12.0, w=4.0, amp=0.25, coef=0.3, df=0.0, phase=0.2
    )


def window(env, wc):
    """Samples of env on the common window [-20, 40)."""
    return dz.decode_envelope(env, wc, -20.0, 40.0)[1]


def test_negation_flips_every_sample(pair, wc):
    for env in pair:
        neg = -env
        assert np.array_equal(window(neg, wc), -window(env, wc))
    assert type(-pair[0]) is dz.RealEnvProd and (-pair[0]).factor == -1.0


def test_negating_twice_folds_back_to_factor_one(pair):
    g = pair[0]
    once = -g
    twice = -once
    assert type(twice) is dz.RealEnvProd and twice.factor == 1.0 and twice.env is g


# (build from a and b, number of terms, coefficients of a and b in the result)
SUBTRACTIONS = [
    pytest.param(lambda a, b: a - b, 2, (1, -1), id="two-shapes"),
    pytest.param(lambda a, b: (a + b) - b, 3, (1, 0), id="sum-minus-shape"),
    pytest.param(lambda a, b: a - (a + b), 3, (0, -1), id="shape-minus-sum"),
    pytest.param(lambda a, b: (a + b) - (b + a + b), 5, (0, -1), id="sum-minus-sum"),
]


@pytest.mark.parametrize(("build", "count", "coefficients"), SUBTRACTIONS)
def test_subtraction_is_a_flat_sum(pair, wc, build, count, coefficients):
    a, b = pair
    diff = build(a, b)
    assert type(diff) is dz.EnvSum and len(diff) == count
    assert not any(type(t) is dz.EnvSum for t in diff)
    ca, cb = coefficients
    ref = ca * window(a, wc).astype(np.complex128) + cb * window(b, wc).astype(
        np.complex128
    )
    np.testing.assert_allclose(window(diff, wc), ref, atol=1e-6)


def test_a_minus_a_cancels(pair, wc):
    for env in pair:
        assert not np.any(window(env - env, wc))


def test_in_place_subtraction_appends_to_the_sum(pair):
    a, b = pair
    s = a + a
    alias = s
    s -= b
    assert s is alias and len(alias) == 3
    assert alias[2].env is b and alias[2].factor == -1.0


# Divisors with the class numpy gives them: (divisor, complex?).
DIVISORS = [
    pytest.param(4, False, id="int"),
    pytest.param(-2.5, False, id="float"),
    pytest.param(True, False, id="bool"),
    pytest.param(np.float32(0.75), False, id="float32"),
    pytest.param(np.float16(3.0), False, id="float16"),
    pytest.param(np.longdouble(-1.5), False, id="longdouble"),
    pytest.param(np.int8(-3), False, id="int8"),
    pytest.param(np.uint64(5), False, id="uint64"),
    pytest.param(np.array(2.0), False, id="0d-float-array"),
    pytest.param(0.5 + 2j, True, id="complex"),
    pytest.param(np.complex64(1 - 1j), True, id="complex64"),
    pytest.param(np.complex128(-2j), True, id="complex128"),
    pytest.param(np.clongdouble(0.25 + 0.5j), True, id="clongdouble"),
    pytest.param(np.array(3 + 4j, np.complex64), True, id="0d-complex-array"),
    pytest.param(np.complex128(2.0), True, id="complex-with-zero-imag"),
]


@pytest.mark.parametrize(("x", "is_complex"), DIVISORS)
@pytest.mark.parametrize("which", [0, 1], ids=["real-env", "complex-env"])
def test_division_matches_numpy(pair, wc, x, is_complex, which):
    env = pair[which]
    quotient = env / x
    expected_class = dz.COMPLEXEnvProd if is_complex else dz.RealEnvProd
    assert type(quotient) is expected_class
    assert quotient.env is env
    got = window(quotient, wc)
    ref = window(env, wc).astype(np.complex128) / complex(x)
    np.testing.assert_allclose(got, ref, rtol=2e-6, atol=1e-7)
    assert quotient.is_complex() == (is_complex or env.is_complex())


@pytest.mark.parametrize(
    "zero",
    [0, 0.0, -0.0, False, 0j, np.float32(0), np.complex64(0), np.array(0.0)],
    ids=[
        "int",
        "float",
        "negative-zero",
        "false",
        "complex",
        "float32",
        "complex64",
        "0d-array",
    ],
)
def test_division_by_zero(pair, zero):
    with pytest.raises(ZeroDivisionError):
        pair[0] / zero


@pytest.mark.parametrize(
    ("x", "name"),
    [
        pytest.param("2", "str", id="str"),
        pytest.param(None, "NoneType", id="none"),
        pytest.param([2.0], "list", id="list"),
        pytest.param(np.array([2.0, 3.0]), "ndarray", id="array"),
        pytest.param(np.array(["a"])[0], "str_", id="numpy-str"),
        pytest.param(np.datetime64("2020-01-01"), "datetime64", id="datetime64"),
    ],
)
def test_division_by_a_non_number_names_the_operands(pair, x, name):
    with pytest.raises(
        TypeError,
        match=rf"unsupported operand type\(s\) for /: '(divudezid_udi\.)?Gaussian' and '(numpy\.)?{name}'",
    ):
        pair[0] / x


def test_number_divided_by_envelope_is_refused(pair):
    with pytest.raises(TypeError, match="unsupported operand"):
        2.0 / pair[0]


def test_subtracting_a_non_envelope_is_refused(pair):
    # A number is subtracted as it is added: only 0 is taken.
    with pytest.raises(ValueError, match="Cannot add a non-zero constant"):
        pair[0] - 1.0
    with pytest.raises(
        TypeError,
        match=r"unsupported operand type\(s\) for -: '(divudezid_udi\.)?Gaussian' and 'str'",
    ):
        pair[0] - "1"
    with pytest.raises(
        TypeError, match="argument 'other' must be an envelope, not None"
    ):
        pair[0] - None


def test_division_meets_the_factor_check_through_its_reciprocal(pair, wc):
    # 1/x beyond float32 is the refused factor of env * (1/x).
    with pytest.raises(ValueError, match="factor must be finite"):
        pair[0] / 1e-40
    with pytest.raises(ValueError, match="factor must be finite"):
        pair[0] / float("nan")
    assert not np.any(window(pair[1] / float("inf"), wc))
