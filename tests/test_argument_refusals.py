"""Arguments are taken whole or refused.

No argument loses a part on its way in: a complex value for a real parameter,
anything but a boolean, 0 or 1 for a boolean one, a non-integral value for an
integer one, text anywhere, and masked or multi-dimensional arrays for align
and split are refused with an error naming the owner and the parameter. Every
kind of real number that was read whole keeps giving the same result as the
Python number it stands for.
"""

import operator
from decimal import Decimal
from fractions import Fraction

import divudezid_udi as dz
import numpy as np
import pytest
from support import VALID_ARGUMENTS

G = dz.Gaussian(0.0, 1.0, 1.0)
PAIR = dz.Rect(0.0, 2.0, 1.0) + dz.Rect(10.0, 2.0, 1.0)
EARLY_PAIR = dz.Rect(-5.0, 2.0, 1.0) + dz.Rect(5.0, 2.0, 1.0)
WC = dz.WaveCache(0.5)


def shape_call(shape, param):
    cls = getattr(dz, shape)
    return lambda v: cls(**dict(VALID_ARGUMENTS[shape], **{param: v}))


def shape_parameters(kind):
    """(id, owner, parameter, call) of every shape parameter whose valid value is a `kind`."""
    return [
        (f"{shape}.{param}", shape, param, shape_call(shape, param))
        for shape, params in VALID_ARGUMENTS.items()
        for param, valid in params.items()
        if type(valid) is kind
    ]


# Every real parameter outside the operators: (id, owner, parameter, call).
# Each call is valid for the values 0.5 and 1.
REAL_PARAMETERS = shape_parameters(float) + [
    ("Custom.start", "Custom", "start", lambda v: dz.Custom(v, 0.5, np.ones(3))),
    ("Custom.dt", "Custom", "dt", lambda v: dz.Custom(0.0, v, np.ones(3))),
    ("Custom.start-list", "Custom", "start", lambda v: dz.Custom(v, 0.5, [1, 2])),
    ("mix.df", "mix", "df", lambda v: dz.mix(G, v, 0.0, True)),
    ("mix.phase", "mix", "phase", lambda v: dz.mix(G, 0.0, v, False)),
    ("chirp.f0", "chirp", "f0", lambda v: dz.chirp(G, v, 0.0, 0.0)),
    ("chirp.f1", "chirp", "f1", lambda v: dz.chirp(G, 0.0, v, 0.0)),
    ("chirp.phase", "chirp", "phase", lambda v: dz.chirp(G, 0.0, 0.1, v)),
    ("WaveCache.resolution", "WaveCache", "resolution", dz.WaveCache),
    (
        "decode_envelope.start",
        "decode_envelope",
        "start",
        lambda v: dz.decode_envelope(G, WC, v, 10.0),
    ),
    (
        "decode_envelope.end",
        "decode_envelope",
        "end",
        lambda v: dz.decode_envelope(G, WC, -10.0, v),
    ),
]
# The number operand of the operators that also take envelopes.
OPERANDS = [
    ("plus", "__add__", "other", lambda v: G + v),
    ("plus-from-the-left", "__radd__", "other", lambda v: v + G),
    ("minus", "__sub__", "other", lambda v: G - v),
    ("shift", "__rshift__", "dt", lambda v: G >> v),
]
BOOL_PARAMETERS = shape_parameters(bool) + [
    ("mix.dynamical", "mix", "dynamical", lambda v: dz.mix(G, 0.1, 0.2, v)),
]
INT_PARAMETERS = shape_parameters(int)

COMPLEX_VALUES = {
    "complex": 0.5j,
    "complex-without-imaginary-part": complex(1.0, 0.0),
    "np.complex64": np.complex64(0.5j),
    "np.complex128": np.complex128(0.5 + 0.5j),
    "np.clongdouble": np.clongdouble(0.5j),
    "0-d-complex-array": np.array(0.5j),
}
TEXT_VALUES = {
    "str": "0.5",
    "np.str_": np.str_("0.5"),
    "bytes": b"0.5",
    "0-d-str-array": np.array("0.5"),
    "0-d-object-array-of-str": np.array("0.5", dtype=object),
}


def ids(table):
    return [row[0] for row in table]


def cases(parameters, values):
    """Every parameter with every value, with readable ids."""
    return [
        pytest.param(owner, param, call, value, id=f"{pid}-{label}")
        for pid, owner, param, call in parameters
        for label, value in values.items()
    ]


def fingerprint(result):
    """What a call gave, comparable across calls."""
    if isinstance(result, dz.AbstractEnvelope):
        return dz.serialization(result)
    if isinstance(result, dz.WaveCache):
        return result.resolution()
    t, wave = result
    return t, wave.dtype, wave.tobytes()


# ---------------------------------------------------------------- real numbers


@pytest.mark.parametrize(
    "owner, param, call, value", cases(REAL_PARAMETERS + OPERANDS, COMPLEX_VALUES)
)
def test_complex_value_for_a_real_parameter_is_refused(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    assert (
        str(info.value)
        == f"{owner} parameter {param} must be a real number, not complex."
    )


@pytest.mark.parametrize(
    "owner, param, call, value",
    cases(REAL_PARAMETERS, dict(TEXT_VALUES, none=None, list=[0.5])),
)
def test_text_or_no_number_for_a_real_parameter_is_refused(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    message = str(info.value)
    assert message.startswith(f"{owner} parameter {param} must be a real number, not ")


@pytest.mark.parametrize(
    "value", ["0", np.str_("0"), b"0"], ids=["str", "np.str_", "bytes"]
)
@pytest.mark.parametrize("op", ["+", "-", ">>"])
def test_operators_leave_text_to_python(op, value):
    # NotImplemented, so Python reports the operand types (and the other
    # operand could have handled it).
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for "):
        {"+": operator.add, "-": operator.sub, ">>": operator.rshift}[op](G, value)


# Real numbers of every kind, each read as the Python number it stands for;
# 0.5 and 1 are valid for every real parameter.
REAL_VALUES = {
    "np.float16": np.float16(0.5),
    "np.float32": np.float32(0.5),
    "np.longdouble": np.longdouble(0.5),
    "0-d-float32-array": np.array(0.5, np.float32),
    "0-d-float64-array": np.array(0.5),
    "Fraction": Fraction(1, 2),
    "Decimal": Decimal("0.5"),
    "np.int64": np.int64(1),
    "np.uint8": np.uint8(1),
    "np.bool_": np.bool_(True),
    "0-d-int-array": np.array(1),
}


@pytest.mark.parametrize(
    "owner, param, call, value", cases(REAL_PARAMETERS, REAL_VALUES)
)
def test_real_numbers_of_every_kind_are_taken_as_their_value(owner, param, call, value):
    # Warnings are errors in this suite: no ComplexWarning or cast warning either.
    assert fingerprint(call(value)) == fingerprint(call(float(value)))


ZEROS = {
    "int": 0,
    "float": 0.0,
    "-0.0": -0.0,
    "np.float32": np.float32(0),
    "np.int64": np.int64(0),
    "0-d-array": np.array(0.0),
    "Fraction": Fraction(0),
    "Decimal": Decimal(0),
}


@pytest.mark.parametrize("zero", ZEROS.values(), ids=ZEROS.keys())
def test_adding_or_subtracting_zero_returns_the_envelope_itself(zero):
    assert G + zero is G
    assert zero + G is G
    assert G - zero is G
    total = before = PAIR + G
    total -= zero
    assert total is before and len(total) == 3


@pytest.mark.parametrize("op", [operator.add, operator.sub], ids=["plus", "minus"])
@pytest.mark.parametrize("number", [1, -0.5, np.float32(1e-30), Fraction(1, 3)])
def test_adding_or_subtracting_another_number_is_refused(op, number):
    with pytest.raises(ValueError) as info:
        op(G, number)
    assert str(info.value) == "Cannot add a non-zero constant to an envelope"


def test_subtraction_keeps_its_envelope_overload():
    diff = G - PAIR
    assert type(diff) is dz.EnvSum and len(diff) == 3
    with pytest.raises(TypeError) as info:
        G - None
    assert (
        str(info.value) == "__sub__(): argument 'other' must be an envelope, not None"
    )


# ---------------------------------------------------------------- booleans

NOT_BOOLEANS = {
    "None": None,
    "2": 2,
    "-1": -1,
    "np.int64(2)": np.int64(2),
    "float-1.0": 1.0,
    "np.float64(0.0)": np.float64(0.0),
    "str": "True",
    "empty-str": "",
    "list": [True],
    "1-d-bool-array": np.array([True]),
    "complex": 1 + 0j,
}


@pytest.mark.parametrize(
    "owner, param, call, value", cases(BOOL_PARAMETERS, NOT_BOOLEANS)
)
def test_boolean_parameter_refuses_anything_but_a_boolean_0_or_1(
    owner, param, call, value
):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == (
        f"{owner} parameter {param} must be a boolean: True, False, 0 or 1."
    )


BOOLEANS = {
    "True": True,
    "False": False,
    "np.True_": np.True_,
    "np.False_": np.False_,
    "0": 0,
    "1": 1,
    "np.int64(1)": np.int64(1),
    "np.uint8(0)": np.uint8(0),
    "0-d-bool-array": np.array(True),
}


@pytest.mark.parametrize("owner, param, call, value", cases(BOOL_PARAMETERS, BOOLEANS))
def test_boolean_parameter_takes_booleans_0_and_1(owner, param, call, value):
    env = call(value)
    assert getattr(env, param) is bool(value)
    assert fingerprint(env) == fingerprint(call(bool(value)))


# ---------------------------------------------------------------- integers


class Index:
    """Not an int, but an integer to operator.index."""

    def __index__(self):
        return 2


NOT_INTEGERS = {
    "2.5": 2.5,
    "2.0": 2.0,
    "np.float32(2.5)": np.float32(2.5),
    "np.float64(2.0)": np.float64(2.0),
    "np.longdouble(2.5)": np.longdouble(2.5),
    "Fraction(5,2)": Fraction(5, 2),
    "Fraction(2)": Fraction(2),
    "Decimal(2.5)": Decimal("2.5"),
    "0-d-float-array": np.array(2.5),
    "np.bool_": np.bool_(True),
    "np.complex128": np.complex128(2),
    "str": "2",
    "None": None,
}


@pytest.mark.parametrize(
    "owner, param, call, value", cases(INT_PARAMETERS, NOT_INTEGERS)
)
def test_integer_parameter_refuses_what_is_not_an_integer(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    message = str(info.value)
    assert message.startswith(f"{owner} parameter {param} must be an integer, not ")


INTEGERS = {
    "int": 2,
    "np.int64": np.int64(2),
    "np.int32": np.int32(2),
    "np.uint8": np.uint8(2),
    "0-d-int-array": np.array(2),
    "__index__": Index(),
}


@pytest.mark.parametrize("owner, param, call, value", cases(INT_PARAMETERS, INTEGERS))
def test_integer_parameter_takes_integers_of_every_kind(owner, param, call, value):
    env = call(value)
    assert getattr(env, param) == 2
    assert fingerprint(env) == fingerprint(call(2))


RANGE = "must be an integer from -2147483648 to 2147483647."


@pytest.mark.parametrize(
    "value, error, message",
    [
        pytest.param(2**31, TypeError, RANGE, id="2**31"),
        pytest.param(np.uint64(2**63), TypeError, RANGE, id="np.uint64(2**63)"),
        pytest.param(-(2**31) - 1, TypeError, RANGE, id="-2**31-1"),
        pytest.param(-(2**31), ValueError, "must not be negative.", id="-2**31"),
        pytest.param(
            np.int8(-1), ValueError, "must not be negative.", id="np.int8(-1)"
        ),
    ],
)
@pytest.mark.parametrize(
    "pid, owner, param, call", INT_PARAMETERS, ids=ids(INT_PARAMETERS)
)
def test_integer_parameter_range(pid, owner, param, call, value, error, message):
    with pytest.raises(error) as info:
        call(value)
    assert str(info.value) == f"{owner} parameter {param} {message}"


# ---------------------------------------------------------------- arrays

# Every array parameter of align and split: (id, owner, parameter, call, takes
# complex values). Each call is valid for two values in increasing order.
ARRAY_PARAMETERS = [
    ("align.dt", "align", "dt", lambda v: dz.align(G, v), False),
    (
        "align.dt-with-real-amp",
        "align",
        "dt",
        lambda v: dz.align(G, v, np.ones(2, np.float32)),
        False,
    ),
    (
        "align.dt-with-complex-amp",
        "align",
        "dt",
        lambda v: dz.align(G, v, [1j, 1j]),
        False,
    ),
    ("align.amp", "align", "amp", lambda v: dz.align(G, [0.0, 10.0], v), True),
    (
        "split.starts",
        "split",
        "starts",
        lambda v: dz.split(PAIR, v, [5.0, 20.0]),
        False,
    ),
    (
        "split.ends",
        "split",
        "ends",
        lambda v: dz.split(EARLY_PAIR, [-10.0, 0.0], v),
        False,
    ),
]


def array_cases(values, complex_parameters=True):
    return [
        pytest.param(owner, param, call, value, id=f"{pid}-{label}")
        for pid, owner, param, call, takes_complex in ARRAY_PARAMETERS
        if complex_parameters or not takes_complex
        for label, value in values.items()
    ]


MULTI_DIMENSIONAL = {
    "column": np.array([[0.0], [10.0]]),
    "row": np.array([[0.0, 10.0]]),
    "nested-list": [[0.0, 10.0]],
    "empty-2-d": np.empty((0, 3)),
    "3-d": np.zeros((1, 1, 2)),
    "fortran-order": np.asfortranarray(np.zeros((2, 2))),
}


@pytest.mark.parametrize(
    "owner, param, call, value",
    [
        *array_cases(MULTI_DIMENSIONAL),
        pytest.param(
            "align",
            "amp",
            lambda v: dz.align(G, [0.0, 10.0], v),
            np.array([[1j, 1j]]),
            id="align.amp-complex-row",
        ),
    ],
)
def test_arrays_of_more_than_one_dimension_are_refused(owner, param, call, value):
    with pytest.raises(ValueError) as info:
        call(value)
    assert str(info.value) == f"{owner} parameter {param} must be a 1-D array."


MASKED = {
    "with-a-masked-value": np.ma.masked_array([0.0, 10.0], mask=[False, True]),
    "nothing-masked": np.ma.masked_array([0.0, 10.0]),
    "complex": np.ma.masked_array([1j, 2j], mask=[True, False]),
    "masked-constant": np.ma.masked,
}


@pytest.mark.parametrize("owner, param, call, value", array_cases(MASKED))
def test_masked_arrays_are_refused(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    message = str(info.value)
    assert message.startswith(f"{owner} parameter {param} must not be a masked array")
    assert "fill" in message and "compress" in message


ARRAY_TEXT = {
    "list-of-str": ["0", "10"],
    "str-array": np.array(["0", "10"]),
    "bytes-array": np.array([b"0", b"10"]),
    "mixed-list": [0.0, "10"],
    "object-array-with-str": np.array([0.0, "10"], dtype=object),
    "str": "10",
    "bytes": b"10",
}


@pytest.mark.parametrize("owner, param, call, value", array_cases(ARRAY_TEXT))
def test_text_is_never_read_as_array_numbers(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == (
        f"{owner} parameter {param} must hold numbers, not strings or bytes."
    )


ARRAY_COMPLEX = {
    "complex128-array": np.array([0.0, 10j]),
    "complex64-array": np.array([0.0, 10.0], np.complex64),
    "list-with-numpy-complex": [0.0, np.complex64(10.0)],
    "list-with-complex": [0.0, 10 + 0j],
    "object-array-with-numpy-complex": np.array(
        [0.0, np.clongdouble(10)], dtype=object
    ),
    "np.complex128": np.complex128(10j),
}


@pytest.mark.parametrize(
    "owner, param, call, value",
    array_cases(ARRAY_COMPLEX, complex_parameters=False),
)
def test_complex_values_for_real_arrays_are_refused(owner, param, call, value):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == (
        f"{owner} parameter {param} must hold real numbers, not complex ones."
    )


class Tagged(np.ndarray):
    """An ndarray subclass that has no mask."""


# Array-likes read as before: each stands for [0.0, 10.0].
ARRAYS = {
    "list": [0, 10],
    "tuple": (0.0, 10.0),
    "float32-array": np.array([0, 10], np.float32),
    "int8-array": np.array([0, 10], np.int8),
    "list-of-numpy-scalars": [np.float32(0), np.int64(10)],
    "list-of-Fraction-and-Decimal": [Fraction(0), Decimal(10)],
    "ndarray-subclass": np.array([0.0, 10.0]).view(Tagged),
}


@pytest.mark.parametrize("owner, param, call, value", array_cases(ARRAYS))
def test_array_likes_are_read_as_before(owner, param, call, value):
    got = call(value)
    want = call(np.array([0.0, 10.0]))
    if isinstance(got, list):
        got, want = map(
            tuple, (map(dz.serialization, got), map(dz.serialization, want))
        )
    else:
        got, want = dz.serialization(got), dz.serialization(want)
    assert got == want


@pytest.mark.parametrize(
    "call, count",
    [
        pytest.param(lambda: dz.align(G, 10.0), 1, id="align-scalar-shift"),
        pytest.param(lambda: dz.align(G, np.array(10.0), 2.0), 1, id="align-0-d"),
        pytest.param(lambda: dz.align(G, [10.0], 2j), 1, id="align-complex-scalar-amp"),
        pytest.param(lambda: dz.split(PAIR, -5.0, 20.0), 1, id="split-one-window"),
    ],
)
def test_zero_dimensional_arrays_are_one_value(call, count):
    assert len(call()) == count


def test_complex_amplitudes_keep_choosing_the_complex_overload():
    env = dz.align(G, [0.0, 10.0], [1, np.complex64(1j)])
    assert [type(term) for term in env] == [dz.COMPLEXEnvProd] * 2
    assert env[1].factor == 1j
