"""Reading envelopes back: shape parameters, the parts of composites, duration.

A shape rebuilt from its own properties must be the same shape: the same
repr, the same serialized bytes and the same samples. Custom's start is read
with start(), the method every envelope has.
"""

import divudezid_udi as dz
import numpy as np
import pytest
from support import VALID_ARGUMENTS

f32 = np.float32

# (class, constructor arguments)
SHAPES = [
    (dz.Gaussian, {"t0": 10.25, "w": 4.5, "amp": 0.3}),
    (
        dz.GaussianDRAG,
        {"t0": 12.0, "w": 4.0, "amp": 0.7, "coef": 0.3, "df": 0.02, "phase": 0.4},
    ),
    (
        dz.CosineDRAG,
        {"t0": 20.0, "w": 16.0, "amp": -0.6, "coef": -0.2, "df": 0.0, "phase": 1.5},
    ),
    (dz.Triangle, {"t0": 3.0, "tlen": 8.0, "amp": 0.5, "fall": True}),
    (dz.Triangle, {"t0": 3.0, "tlen": 8.0, "amp": 0.5, "fall": False}),
    (dz.Rect, {"t0": 1.5, "tlen": 5.25, "amp": -0.1}),
    (dz.Flattop, {"t0": 5.0, "tlen": 30.0, "w_left": 2.0, "w_right": 3.5, "amp": 0.4}),
    (
        dz.RippleRect,
        {
            "t0": 4.0,
            "tlen": 40.0,
            "amp": 0.3,
            "w": 2.0,
            "ripple0": 0.1,
            "ripple1": -0.05,
            "ripple2": 0.02,
            "ripple3": 0.01,
        },
    ),
    (
        dz.PowerSineCosine,
        {"t0": 2.0, "tlen": 16.0, "amp": 0.6, "m": 2, "n": 3, "k": 1.5, "phase": 0.25},
    ),
    (dz.GaussianXPower, {"t0": 30.0, "w": 5.0, "amp": 0.2, "m": 3}),
    (dz.Custom, {"start": 2.5, "dt": 0.5, "data": np.array([0.0, 0.25, 1.0, -0.125])}),
    (
        dz.Custom,
        {
            "start": -1.0,
            "dt": 1.5,
            "data": np.array([1 + 0.5j, -0.25j, 0.75], np.complex64),
        },
    ),
    # Every shape the module lists, at the example values of its fields.
    *[(getattr(dz, name), dict(args)) for name, args in VALID_ARGUMENTS.items()],
]
SHAPE_IDS = [f"{cls.__name__}-{i}" for i, (cls, _) in enumerate(SHAPES)]


def decoded(env, resolution=0.5):
    return dz.decode_envelope(env, dz.WaveCache(resolution))


def parameter(env, name):
    return env.start() if name == "start" else getattr(env, name)


@pytest.mark.parametrize(("cls", "kwargs"), SHAPES, ids=SHAPE_IDS)
def test_properties_give_the_parameters_and_rebuild_the_shape(cls, kwargs):
    env = cls(**kwargs)
    for name, value in kwargs.items():
        got = parameter(env, name)
        if name == "amp":
            # The amplitude is kept in single precision.
            assert got == float(f32(value))
        elif name == "data":
            assert got.dtype == (
                np.complex128 if np.iscomplexobj(value) else np.float64
            )
            assert np.array_equal(
                got,
                value.astype(np.complex64 if np.iscomplexobj(value) else np.float32),
            )
        else:
            assert got == value and type(got) is type(value)
    rebuilt = cls(**{name: parameter(env, name) for name in kwargs})
    assert repr(rebuilt) == repr(env)
    assert dz.serialization(rebuilt) == dz.serialization(env)
    (t_a, a), (t_b, b) = decoded(env), decoded(rebuilt)
    assert t_a == t_b and np.array_equal(a, b)


@pytest.mark.parametrize(("cls", "kwargs"), SHAPES, ids=SHAPE_IDS)
def test_params_rebuild_the_shape(cls, kwargs):
    env = cls(**kwargs)
    params = env.params()
    assert list(params) == list(kwargs)
    rebuilt = type(env)(**params)
    assert type(rebuilt) is cls
    assert dz.serialization(rebuilt) == dz.serialization(env)
    (t_a, a), (t_b, b) = decoded(env), decoded(rebuilt)
    assert t_a == t_b and np.array_equal(a, b)


@pytest.mark.parametrize(("cls", "kwargs"), SHAPES, ids=SHAPE_IDS)
def test_properties_are_read_only(cls, kwargs):
    env = cls(**kwargs)
    name = list(kwargs)[1]
    with pytest.raises(AttributeError):
        setattr(env, name, getattr(env, name))


def test_custom_data_is_a_read_only_copy_of_the_samples():
    source = np.array([1.0, 2.0, 3.0])
    env = dz.Custom(0.0, 1.0, source)
    data = env.data
    with pytest.raises(ValueError, match="read-only"):
        data[0] = 5.0
    source[0] = 7.0  # the envelope took its own copy
    assert env.data[0] == 1.0


def test_custom_data_survives_pickling(wc):
    env = dz.Custom(start=1.0, dt=0.25, data=np.array([0.5j, 1.0, -2.0 + 1j]))
    restored = dz.deserialization(dz.serialization(env))
    assert restored.start() == 1.0 and restored.dt == 0.25
    assert np.array_equal(restored.data, env.data)


# Sequences of numbers given to Custom as lists and tuples: the same as the array.
@pytest.mark.parametrize(
    "data",
    [
        pytest.param([0.0, 0.5, 1.0, 0.25], id="list-of-floats"),
        pytest.param((0, 1, 2, 3), id="tuple-of-ints"),
        pytest.param([True, False, True], id="list-of-bools"),
        pytest.param([1 + 1j, 0.5, -2j], id="list-of-complex"),
        pytest.param(range(5), id="range"),
    ],
)
def test_custom_accepts_sequences_of_numbers(data, wc):
    from_sequence = dz.Custom(0.5, 0.5, data)
    from_array = dz.Custom(0.5, 0.5, np.asarray(data))
    assert repr(from_sequence) == repr(from_array)
    (t_a, a), (t_b, b) = (
        dz.decode_envelope(from_sequence, wc),
        dz.decode_envelope(from_array, wc),
    )
    assert t_a == t_b and np.array_equal(a, b)


@pytest.mark.parametrize(
    ("data", "error", "message"),
    [
        pytest.param([], RuntimeError, "must not be empty", id="empty-list"),
        pytest.param([[1.0, 2.0], [3.0, 4.0]], RuntimeError, "1-D", id="nested-list"),
        pytest.param(["1", "2"], TypeError, "numeric", id="list-of-strings"),
        pytest.param(
            "abc", TypeError, "incompatible constructor arguments", id="string"
        ),
        pytest.param(None, TypeError, "incompatible constructor arguments", id="none"),
    ],
)
def test_custom_refuses_sequences_that_are_not_numbers(data, error, message):
    with pytest.raises(error, match=message):
        dz.Custom(0.0, 1.0, data)


# ------------------------------------------------------------------ composites


@pytest.fixture
def g():
    return dz.Gaussian(t0=10.0, w=4.0, amp=0.5)


# (build from g, class, expected parts as (attribute, expected value or "g"))
COMPOSITES = [
    pytest.param(
        lambda g: g >> 2.5, dz.EnvShift, {"env": "g", "shift": 2.5}, id="shift"
    ),
    pytest.param(
        lambda g: (g >> 2.5) >> 1.25,
        dz.EnvShift,
        {"env": "g", "shift": 3.75},
        id="shifts-fold",
    ),
    pytest.param(
        lambda g: g * 0.5,
        dz.RealEnvProd,
        {"env": "g", "factor": 0.5},
        id="real-product",
    ),
    pytest.param(
        lambda g: g * 0.1 * 0.3,
        dz.RealEnvProd,
        {"env": "g", "factor": float(f32(0.1) * f32(0.3))},
        id="real-factors-fold",
    ),
    pytest.param(
        lambda g: g * (0.5 - 0.25j),
        dz.COMPLEXEnvProd,
        {"env": "g", "factor": 0.5 - 0.25j},
        id="complex-product",
    ),
    pytest.param(
        lambda g: g * 2.0 * 1j,
        dz.COMPLEXEnvProd,
        {"env": "g", "factor": 2j},
        id="real-then-complex-fold",
    ),
    pytest.param(
        lambda g: dz.mix(g, 0.025, 0.5, True),
        dz.EnvMix,
        {"env": "g", "df": 0.025, "phase": 0.5, "dynamical": True},
        id="mix-dynamical",
    ),
    pytest.param(
        lambda g: dz.mix(g, -0.01, 0.0, False),
        dz.EnvMix,
        {"env": "g", "df": -0.01, "phase": 0.0, "dynamical": False},
        id="mix-static",
    ),
]


@pytest.mark.parametrize(("build", "cls", "parts"), COMPOSITES)
def test_composite_parts(g, build, cls, parts):
    env = build(g)
    assert type(env) is cls
    for name, expected in parts.items():
        value = getattr(env, name)
        if expected == "g":
            assert value is g
        else:
            assert value == expected and type(value) is type(expected)


def test_product_of_a_shift_keeps_the_product_outside(g):
    # (g * 2) >> 3 folds the shift under the product; the parts show it.
    env = (g * 2.0) >> 3.0
    assert type(env) is dz.RealEnvProd and env.factor == 2.0
    assert type(env.env) is dz.EnvShift and env.env.env is g and env.env.shift == 3.0


def test_sum_is_a_sequence_of_its_shared_terms(g):
    r = dz.Rect(t0=0.0, tlen=2.0, amp=1.0)
    s = g + r + (g >> 5.0)
    assert len(s) == 3
    assert s[0] is g and s[1] is r and s[-3] is g
    assert s[2].env is g and s[-1] is s[2]
    assert [type(t) for t in s] == [dz.Gaussian, dz.Rect, dz.EnvShift]
    assert list(s)[1] is r
    for bad in (3, -4):
        with pytest.raises(IndexError):
            s[bad]


def test_sum_iteration_sees_the_terms_of_when_it_began(g):
    s = g + g
    seen = []
    for term in s:
        seen.append(term)
        s += g
    assert len(seen) == 2 and len(s) == 4


def test_empty_sum_has_no_terms_and_is_still_true():
    s = dz.align(dz.Rect(0.0, 1.0, 1.0), np.array([]))
    assert len(s) == 0 and list(s) == [] and bool(s)


def test_sum_parts_after_scaling_and_shifting_stay_flat(g):
    r = dz.Rect(t0=0.0, tlen=2.0, amp=1.0)
    s = ((g + r) * 0.5) >> 1.0
    assert type(s) is dz.EnvSum and len(s) == 2
    assert [type(t) for t in s] == [dz.RealEnvProd, dz.RealEnvProd]
    assert s[0].env.env is g and s[0].env.shift == 1.0 and s[1].factor == 0.5


@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda g: g, id="primitive"),
        pytest.param(lambda g: g >> 3.0, id="shift"),
        pytest.param(lambda g: g * 2j, id="product"),
        pytest.param(lambda g: g + dz.Rect(40.0, 10.0, 1.0), id="sum"),
        pytest.param(lambda g: dz.mix(g, 0.1, 0.0, True), id="mix"),
    ],
)
def test_duration_is_end_minus_start(g, build):
    env = build(g)
    assert env.duration() == env.end() - env.start()
