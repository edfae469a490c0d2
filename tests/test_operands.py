"""Scalar operands of `*`, reflected `*` and align amplitudes.

A scalar that numpy reads as complex (Python complex, numpy complex of any
precision, 0-d complex arrays) takes the complex product and keeps its
imaginary part; a real scalar of any numpy type takes the real product;
anything else is a TypeError naming both operand types.
"""

import fractions

import divudezid_udi as dz
import numpy as np
import pytest

RES = 0.5

# (operand, expected product class, the value numpy makes of it)
SCALARS = [
    pytest.param(2, dz.RealEnvProd, 2.0, id="int"),
    pytest.param(-1.5, dz.RealEnvProd, -1.5, id="float"),
    pytest.param(True, dz.RealEnvProd, 1.0, id="bool"),
    pytest.param(np.bool_(True), dz.RealEnvProd, 1.0, id="np.bool_"),
    pytest.param(np.int8(-3), dz.RealEnvProd, -3.0, id="np.int8"),
    pytest.param(np.uint64(7), dz.RealEnvProd, 7.0, id="np.uint64"),
    pytest.param(np.float16(0.5), dz.RealEnvProd, 0.5, id="np.float16"),
    pytest.param(np.float32(0.25), dz.RealEnvProd, 0.25, id="np.float32"),
    pytest.param(np.float64(-0.75), dz.RealEnvProd, -0.75, id="np.float64"),
    pytest.param(np.longdouble(1.25), dz.RealEnvProd, 1.25, id="np.longdouble"),
    pytest.param(np.array(3.0), dz.RealEnvProd, 3.0, id="0-d float64"),
    pytest.param(fractions.Fraction(1, 4), dz.RealEnvProd, 0.25, id="Fraction"),
    pytest.param(0.5j, dz.COMPLEXEnvProd, 0.5j, id="complex"),
    pytest.param(np.complex64(1j), dz.COMPLEXEnvProd, 1j, id="np.complex64"),
    pytest.param(np.complex128(1 - 2j), dz.COMPLEXEnvProd, 1 - 2j, id="np.complex128"),
    pytest.param(np.clongdouble(-1j), dz.COMPLEXEnvProd, -1j, id="np.clongdouble"),
    pytest.param(np.array(2j), dz.COMPLEXEnvProd, 2j, id="0-d complex128"),
    pytest.param(
        np.array(0.5 + 0.5j, np.complex64),
        dz.COMPLEXEnvProd,
        0.5 + 0.5j,
        id="0-d complex64",
    ),
]

OPERATORS = {
    "env*x": lambda env, x: env * x,
    "x*env": lambda env, x: x * env,
}


@pytest.fixture
def pulse():
    return dz.Gaussian(5.0, 2.0, 0.8)


@pytest.mark.parametrize("op", OPERATORS.values(), ids=OPERATORS.keys())
@pytest.mark.parametrize(("x", "cls", "value"), SCALARS)
def test_scalar_selects_the_product_and_keeps_its_value(pulse, op, x, cls, value):
    product = op(pulse, x)
    assert type(product) is cls
    wc = dz.WaveCache(RES)
    t, base = dz.decode_envelope(pulse, wc)
    t_p, samples = dz.decode_envelope(product, wc)
    assert t_p == t
    if cls is dz.COMPLEXEnvProd:
        # The imaginary part of the factor reaches the samples.
        expected = base.astype(np.complex64) * np.complex64(value)
        assert samples.dtype == np.complex64
        np.testing.assert_allclose(samples, expected, rtol=1e-6, atol=1e-7)
        assert np.abs(samples.imag).max() == pytest.approx(
            abs(value.imag) * np.abs(base).max(), rel=1e-6
        )
    else:
        assert samples.dtype == np.float32
        np.testing.assert_allclose(samples, base * np.float32(value), rtol=1e-6)


@pytest.mark.parametrize(("x", "cls", "value"), SCALARS)
def test_align_amplitudes_select_the_product(pulse, x, cls, value):
    amps = np.array([x, x]) if not isinstance(x, np.ndarray) else np.stack([x, x])
    seq = dz.align(pulse, [0.0, 20.0], amps)
    terms = repr(seq)
    assert terms == "EnvSum(EnvProd(EnvShift(Gaussian)), EnvProd(EnvShift(Gaussian)))"
    _, samples = dz.decode_envelope(seq, dz.WaveCache(RES))
    _, single = dz.decode_envelope(pulse * x, dz.WaveCache(RES))
    assert samples.dtype == (np.complex64 if cls is dz.COMPLEXEnvProd else np.float32)
    assert samples.dtype == single.dtype
    # Two copies 20 apart (40 samples), each the product with the same factor.
    np.testing.assert_array_equal(samples[: single.size], single)
    np.testing.assert_array_equal(samples[40 : 40 + single.size], single)


class _Other:
    pass


WRONG = [
    pytest.param("a", "str", id="str"),
    pytest.param(None, "NoneType", id="None"),
    pytest.param([1.0], "list", id="list"),
    pytest.param((1.0,), "tuple", id="tuple"),
    pytest.param(np.array([1.0, 2.0]), "numpy.ndarray", id="1-d array"),
    pytest.param(np.array("x"), "numpy.ndarray", id="0-d str array"),
    pytest.param(_Other(), "_Other", id="object"),
]


@pytest.mark.parametrize(("x", "type_name"), WRONG)
def test_other_operands_are_a_type_error_naming_both(pulse, x, type_name):
    with pytest.raises(TypeError) as right:
        pulse * x
    assert str(right.value).startswith("unsupported operand type(s) for *: ")
    assert str(right.value).endswith(f"Gaussian' and '{type_name}'")
    with pytest.raises(TypeError) as left:
        x * pulse
    assert str(left.value).startswith("unsupported operand type(s) for *: ")
    assert f"{type_name}' and '" in str(left.value)
    assert str(left.value).endswith("Gaussian'")


def test_envelope_times_envelope_is_a_type_error(pulse):
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \*"):
        pulse * pulse
