"""Pickling and the other ways of duplicating an envelope: class, parameters and sharing survive."""

import copy
import pickle
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from support import FREE_BYTES, KIND_BYTE, VALID_ARGUMENTS


def form(records, refs=()):
    return (
        struct.pack("<Q", len(records))
        + b"".join(records)
        + struct.pack(f"<{len(refs)}I", *refs)
    )


def make_mix_exp():
    # MixExp has no constructor; it is read from its record.
    return dz.deserialization(
        form([struct.pack("<BddddB", 10, -1.5, 12.25, 0.125, 0.5, 1)])
    )


def gaussian():
    return dz.Gaussian(10.0, 4.0, 0.75)


def drag():
    return dz.GaussianDRAG(10.0, 4.0, 0.75, 0.3, 0.05, 0.4)


def shared_sum():
    g = gaussian()
    return g + g + (g >> 3.0)


CASES = {
    "Gaussian": gaussian,
    "GaussianDRAG": drag,
    "CosineDRAG": lambda: dz.CosineDRAG(3.0, 5.0, -0.5, 0.2, -0.1, 1.25),
    "Triangle": lambda: dz.Triangle(1.0, 6.0, 0.5, True),
    "Rect": lambda: dz.Rect(0.25, 3.0, 2.0),
    "Flattop": lambda: dz.Flattop(1.0, 8.0, 1.0, 2.0, 0.5),
    "RippleRect": lambda: dz.RippleRect(1.0, 10.0, 0.5, 1.0, 0.1, 0.05, 0.02, 0.01),
    "PowerSineCosine": lambda: dz.PowerSineCosine(1.0, 8.0, 0.5, 2, 1, 1.0, 0.25),
    "GaussianXPower": lambda: dz.GaussianXPower(10.0, 4.0, 0.5, 3),
    "Custom-real": lambda: dz.Custom(
        1.5, 0.5, np.array([0.0, 1.0, -2.5, 0.3, 4.0], np.float32)
    ),
    "Custom-complex": lambda: dz.Custom(
        -2.0, 0.3, np.array([1 + 2j, -0.5j, 3.0, 0.1 + 0.1j])
    ),
    "MixExp": make_mix_exp,
    "EnvMix": lambda: dz.mix(gaussian(), 0.05, 0.3, True),
    "EnvShift": lambda: gaussian() >> 2.5,
    "RealEnvProd": lambda: gaussian() * 2.0,
    "RealEnvProd-complex-child": lambda: drag() * -1.5,
    "COMPLEXEnvProd": lambda: gaussian() * (0.5 - 1.5j),
    "EnvSum-shared": shared_sum,
    "EnvChirp": lambda: dz.chirp(shared_sum(), 0.05, -0.1, 0.3),
    # Every shape with a field list, at its declared example values.
    **{
        f"{name}-example": (lambda name=name, args=args: getattr(dz, name)(**args))
        for name, args in VALID_ARGUMENTS.items()
    },
}
CLASS_OF = {name: name.split("-")[0] for name in CASES}

PATHS = {
    **{
        f"pickle-{p}": (lambda env, p=p: pickle.loads(pickle.dumps(env, protocol=p)))
        for p in range(2, pickle.HIGHEST_PROTOCOL + 1)
    },
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "method-copy": lambda env: env.copy(),
    "serialization": lambda env: dz.deserialization(dz.serialization(env)),
}


@pytest.fixture(params=list(CASES), ids=list(CASES))
def case(request):
    return request.param, CASES[request.param]()


def decoded(env):
    return dz.decode_envelope(env, dz.WaveCache(0.5))


@pytest.mark.parametrize("path", list(PATHS))
def test_duplicate_keeps_class_parameters_and_samples(case, path):
    name, env = case
    before = dz.serialization(env)
    out = PATHS[path](env)
    assert out is not env
    assert type(out).__name__ == CLASS_OF[name]
    assert out.is_complex() == env.is_complex()
    assert dz.serialization(out) == before
    assert dz.serialization(env) == before
    (t_src, w_src), (t_out, w_out) = decoded(env), decoded(out)
    assert t_out == t_src
    assert w_out.dtype == w_src.dtype
    np.testing.assert_array_equal(w_out, w_src)


def test_every_kind_the_module_lists_is_covered():
    # The product kind has a Python class for each of its two sample types.
    expected = (set(KIND_BYTE) - {"EnvProd"}) | {"RealEnvProd", "COMPLEXEnvProd"}
    assert set(CLASS_OF.values()) == expected


def test_getstate_is_the_serialized_form(case):
    _, env = case
    state = env.__getstate__()
    assert type(state) is bytes
    assert state == dz.serialization(env)


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_sharing_survives_pickling(protocol):
    g = gaussian()
    env = (g + g) + g * 2.0
    g_rec = struct.pack("<Bddf", 0, 10.0, 4.0, 0.75)
    prod_rec = struct.pack("<BBf", 13, 0, 2.0)
    expected = form([struct.pack("<BQ", 14, 3), g_rec, prod_rec], [1, 1, 2, 1])
    assert dz.serialization(env) == expected
    out = pickle.loads(pickle.dumps(env, protocol=protocol))
    assert dz.serialization(out) == expected
    # a second round trip of the restored object keeps it as well
    assert (
        dz.serialization(pickle.loads(pickle.dumps(out, protocol=protocol))) == expected
    )


def test_real_product_over_complex_child_stays_real_class():
    env = drag() * 2.0
    assert type(env) is dz.RealEnvProd
    out = pickle.loads(pickle.dumps(env))
    assert type(out) is dz.RealEnvProd
    assert out.is_complex()
    assert dz.serialization(out)[8:10] == b"\x0d\x00"


# One state of another class for every class, and the text its refusal names.
MISMATCH = [
    ("Gaussian", "Gaussian", "GaussianDRAG"),
    ("GaussianDRAG", "GaussianDRAG", "CosineDRAG"),
    ("CosineDRAG", "CosineDRAG", "GaussianDRAG"),
    ("Triangle", "Triangle", "Rect"),
    ("Rect", "Rect", "EnvSum-shared"),
    ("Flattop", "Flattop", "RippleRect"),
    ("RippleRect", "RippleRect", "Flattop"),
    ("PowerSineCosine", "PowerSineCosine", "Triangle"),
    ("GaussianXPower", "GaussianXPower", "Gaussian"),
    ("Custom", "Custom", "Rect"),
    ("MixExp", "MixExp", "EnvMix"),
    ("EnvMix", "EnvMix", "MixExp"),
    ("EnvShift", "EnvShift", "RealEnvProd"),
    ("RealEnvProd", "EnvProd<REAL>", "COMPLEXEnvProd"),
    ("COMPLEXEnvProd", "EnvProd<COMPLEX>", "RealEnvProd"),
    ("EnvSum", "EnvSum", "EnvShift"),
    ("EnvChirp", "EnvChirp", "EnvMix"),
]


@pytest.mark.parametrize(
    ("cls", "text", "other"), MISMATCH, ids=[m[0] for m in MISMATCH]
)
def test_setstate_refuses_state_of_another_class(cls, text, other):
    klass = getattr(dz, cls)
    obj = klass.__new__(klass)
    with pytest.raises(RuntimeError) as info:
        obj.__setstate__(CASES[other]().__getstate__())
    assert str(info.value) == "Pickle deserialization failed: expected " + text


def test_setstate_reports_reader_errors():
    obj = dz.Gaussian.__new__(dz.Gaussian)
    with pytest.raises(RuntimeError, match=r"^Serialized envelope is truncated\.$"):
        obj.__setstate__(gaussian().__getstate__()[:-1])
    with pytest.raises(RuntimeError, match=r"^Unknown envelope type\.$"):
        obj.__setstate__(form([bytes([FREE_BYTES[0]]) + bytes(20)]))


def test_unpickling_a_damaged_state_raises():
    data = pickle.dumps(shared_sum(), protocol=pickle.HIGHEST_PROTOCOL)
    state = shared_sum().__getstate__()
    damaged = data.replace(state, state[:-4] + struct.pack("<I", 99))
    assert damaged != data
    with pytest.raises(
        RuntimeError, match=r"^Serialized envelope references a missing node\.$"
    ):
        pickle.loads(damaged)


def test_deserialization_returns_most_derived_class():
    for name, make in CASES.items():
        assert (
            type(dz.deserialization(dz.serialization(make()))).__name__
            == CLASS_OF[name]
        )


def test_serialization_of_none():
    with pytest.raises(TypeError) as info:
        dz.serialization(None)
    assert (
        str(info.value)
        == "serialization(): argument 'env' must be an envelope, not None"
    )


@pytest.mark.parametrize(
    "value",
    [None, "abc", bytearray(b"\x01" + bytes(7)), memoryview(b"abc")],
    ids=["None", "str", "bytearray", "memoryview"],
)
def test_deserialization_takes_only_bytes(value):
    with pytest.raises(TypeError):
        dz.deserialization(value)
