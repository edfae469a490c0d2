"""Replicating an envelope at many shifts (align) and cutting it into blocks (split)."""

import struct

import divudezid_udi as dz
import numpy as np
import pytest
from support import record

f32 = np.float32
CONTIGUITY = "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"
EMPTY_SUM = "An empty EnvSum has no start, end or samples."

# Serialized records after the kind byte, for the kinds these tests build.
RECORD = {
    0: ("Gaussian", "<ddf"),
    1: ("GaussianDRAG", "<ddfddd"),
    4: ("Rect", "<ddf"),
    10: ("MixExp", "<ddddB"),
}


def read_graph(env):
    """Node count and nested description of an envelope graph, read from its serialized form.

    Shapes read as (name, *constructor arguments), shifts as ("shift", shift, child),
    products as ("prod", factor, child) or ("cprod", complex factor, child),
    mixes as ("mix", child) and sums as ("sum", [terms]).
    """
    data = dz.serialization(env)
    (count,) = struct.unpack_from("<Q", data)
    pos, records = 8, []
    for _ in range(count):
        kind = data[pos]
        pos += 1
        if kind == 13:
            flag = data[pos]
            fmt = "<ff" if flag else "<f"
            values = struct.unpack_from(fmt, data, pos + 1)
            pos += 1 + struct.calcsize(fmt)
            records.append(("cprod", complex(*values)) if flag else ("prod", values[0]))
        elif kind == 12:
            records.append(("shift", struct.unpack_from("<d", data, pos)[0]))
            pos += 8
        elif kind == 14:
            records.append(("sum", struct.unpack_from("<Q", data, pos)[0]))
            pos += 8
        elif kind == 11:
            records.append(("mix",))
        else:
            name, fmt = RECORD[kind]
            records.append((name, *struct.unpack_from(fmt, data, pos)))
            pos += struct.calcsize(fmt)
    children = []
    for rec in records:
        links = {"shift": 1, "prod": 1, "cprod": 1, "mix": 2}
        n = rec[1] if rec[0] == "sum" else links.get(rec[0], 0)
        children.append(list(struct.unpack_from(f"<{n}I", data, pos)))
        pos += 4 * n

    def describe(i):
        rec, kids = records[i], children[i]
        if rec[0] == "sum":
            return ("sum", [describe(k) for k in kids])
        if rec[0] == "mix":
            return ("mix", describe(kids[0]))
        if rec[0] in ("shift", "prod", "cprod"):
            return (rec[0], rec[1], describe(kids[0]))
        return rec

    return count, describe(0)


def terms(env):
    _, tree = read_graph(env)
    assert tree[0] == "sum"
    return tree[1]


G = ("Gaussian", 5.0, 1.0, 1.0)
A = ("Rect", 0.0, 2.0, 1.0)
B = ("Rect", 4.0, 1.0, 0.5)


@pytest.fixture
def g():
    return dz.Gaussian(5.0, 1.0, 1.0)


@pytest.fixture
def ab():
    return dz.Rect(0.0, 2.0, 1.0) + dz.Rect(4.0, 1.0, 0.5)


def c64(z):
    return complex(np.complex64(z))


def times32(x, y):
    return float(f32(x) * f32(y))


# ---------------------------------------------------------------------------- align

ALIGN_STRUCTURES = [
    pytest.param(
        lambda g, ab: dz.align(g, [0.0, 10.0, 20.0]),
        [("shift", s, G) for s in (0.0, 10.0, 20.0)],
        5,
        id="shape",
    ),
    pytest.param(
        lambda g, ab: dz.align(g * 0.3, [1.0, 2.0]),
        [("prod", float(f32(0.3)), ("shift", s, G)) for s in (1.0, 2.0)],
        6,
        id="product",
    ),
    pytest.param(
        lambda g, ab: dz.align(g >> 0.1, [0.2, 7.0]),
        [("shift", 0.1 + s, G) for s in (0.2, 7.0)],
        4,
        id="shift-adds",
    ),
    pytest.param(
        lambda g, ab: dz.align(g, [1.0, 2.0], np.array([0.5, 2.0], f32)),
        [("prod", a, ("shift", s, G)) for s, a in ((1.0, 0.5), (2.0, 2.0))],
        6,
        id="real-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(g * 1.1, [1.0, 2.0], np.array([0.7, 0.3], f32)),
        [
            ("prod", times32(1.1, a), ("shift", s, G))
            for s, a in ((1.0, 0.7), (2.0, 0.3))
        ],
        6,
        id="product-times-real-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(g, [1.0, 2.0], np.array([0.5j, 1 - 2j], np.complex64)),
        [("cprod", a, ("shift", s, G)) for s, a in ((1.0, 0.5j), (2.0, 1 - 2j))],
        6,
        id="complex-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(g * 1.1, [3.0], np.array([0.7 + 0.3j], np.complex64)),
        [("cprod", complex(times32(1.1, 0.7), times32(1.1, 0.3)), ("shift", 3.0, G))],
        4,
        id="product-times-complex-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(g * 2j, [3.0], np.array([0.7], f32)),
        [("cprod", complex(0.0, times32(2.0, 0.7)), ("shift", 3.0, G))],
        4,
        id="complex-product-times-real-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(ab, [1.0, 2.0]),
        [("shift", 1.0, A), ("shift", 2.0, A), ("shift", 1.0, B), ("shift", 2.0, B)],
        7,
        id="sum-term-by-term",
    ),
    pytest.param(
        lambda g, ab: dz.align(ab, [1.0, 2.0], np.array([3.0, -1.0], f32)),
        [
            ("prod", 3.0, ("shift", 1.0, A)),
            ("prod", -1.0, ("shift", 2.0, A)),
            ("prod", 3.0, ("shift", 1.0, B)),
            ("prod", -1.0, ("shift", 2.0, B)),
        ],
        11,
        id="sum-with-amplitudes",
    ),
    pytest.param(
        lambda g, ab: dz.align(dz.mix(g, 0.1, 0.0, True), [4.0]),
        [("shift", 4.0, ("mix", G))],
        5,
        id="mix",
    ),
    pytest.param(
        lambda g, ab: dz.align(g, 3.5), [("shift", 3.5, G)], 3, id="scalar-shift"
    ),
]


@pytest.mark.parametrize("build, expected, nodes", ALIGN_STRUCTURES)
def test_align_structures(g, ab, build, expected, nodes):
    env = build(g, ab)
    assert type(env) is dz.EnvSum
    assert terms(env) == expected
    # Every copy shares the envelope below it: it is stored once.
    assert read_graph(env)[0] == nodes


def test_align_flattens_a_sum_nested_in_a_sum():
    """Only hand-made bytes nest sums; align still lists every copy in one flat sum."""

    def rect_record(t0):
        return record("Rect", "ddf", t0, 1.0, 1.0)

    data = (
        struct.pack("<Q", 5)
        + (bytes([14]) + struct.pack("<Q", 2)) * 2
        + rect_record(0.0)
        + rect_record(2.0)
        + rect_record(5.0)
        + struct.pack("<4I", 1, 4, 2, 3)
    )
    nested = dz.deserialization(data)
    assert repr(nested) == "EnvSum(EnvSum(Rect, Rect), Rect)"
    expected = [
        ("shift", s, ("Rect", t0, 1.0, 1.0))
        for t0 in (0.0, 2.0, 5.0)
        for s in (1.0, 2.0)
    ]
    assert terms(dz.align(nested, [1.0, 2.0])) == expected
    assert terms(dz.align(nested, [1.0, 2.0], [1j, 2j])) == [
        ("cprod", a, shift) for shift, a in zip(expected, [1j, 2j] * 3)
    ]


def test_align_leaves_its_input_unchanged(ab, g):
    before = read_graph(ab)
    dz.align(ab, [1.0, 2.0], [1j, 2j])
    assert read_graph(ab) == before
    shifted = g >> 2.0
    dz.align(shifted, [1.0])
    assert shifted.start() == g.start() + 2.0


@pytest.mark.parametrize(
    "amp, cls, factors",
    [
        pytest.param(
            np.array([0.5 + 1.5j, -2j]),
            dz.COMPLEXEnvProd,
            [0.5 + 1.5j, -2j],
            id="complex128-array",
        ),
        pytest.param(
            np.array([0.1 + 0.2j, 3], np.complex64),
            dz.COMPLEXEnvProd,
            [c64(0.1 + 0.2j), 3],
            id="complex64-array",
        ),
        pytest.param(
            np.array([0.25j, 1], np.clongdouble),
            dz.COMPLEXEnvProd,
            [0.25j, 1],
            id="clongdouble-array",
        ),
        pytest.param([1j, 2.0], dz.COMPLEXEnvProd, [1j, 2], id="list-with-complex"),
        pytest.param(
            (2.0, 0.1 - 0.3j),
            dz.COMPLEXEnvProd,
            [2, c64(0.1 - 0.3j)],
            id="tuple-with-complex",
        ),
        pytest.param(
            [np.complex64(0.5j), 1],
            dz.COMPLEXEnvProd,
            [0.5j, 1],
            id="list-of-numpy-complex",
        ),
        pytest.param(
            [1 + 0j, 2 + 0j],
            dz.COMPLEXEnvProd,
            [1, 2],
            id="complex-without-imaginary-part",
        ),
        pytest.param(
            np.array([0.3, -1.5]),
            dz.RealEnvProd,
            [float(f32(0.3)), -1.5],
            id="float64-array",
        ),
        pytest.param(
            np.array([0.3, -1.5], f32),
            dz.RealEnvProd,
            [float(f32(0.3)), -1.5],
            id="float32-array",
        ),
        pytest.param(np.array([3, -7]), dz.RealEnvProd, [3.0, -7.0], id="int-array"),
        pytest.param(
            np.array([2, 9], np.uint8), dz.RealEnvProd, [2.0, 9.0], id="uint8-array"
        ),
        pytest.param(
            np.array([0.5, 4], np.float16),
            dz.RealEnvProd,
            [0.5, 4.0],
            id="float16-array",
        ),
        pytest.param([1, 2], dz.RealEnvProd, [1.0, 2.0], id="list-of-ints"),
        pytest.param(
            [0.1, 2.5], dz.RealEnvProd, [float(f32(0.1)), 2.5], id="list-of-floats"
        ),
    ],
)
def test_align_amplitude_type_selects_real_or_complex(g, amp, cls, factors):
    kind = "cprod" if cls is dz.COMPLEXEnvProd else "prod"
    env = dz.align(g, [1.0, 2.0], amp)
    assert terms(env) == [
        (kind, f, ("shift", s, G)) for s, f in zip((1.0, 2.0), factors)
    ]
    assert env.is_complex() == (cls is dz.COMPLEXEnvProd)


def test_align_complex_amplitudes_keep_imaginary_parts_in_samples(wc, g):
    _, single = dz.decode_envelope(g, wc)
    _, wave = dz.decode_envelope(dz.align(g, [0.0], np.array([2j])), wc)
    assert wave.dtype == np.complex64
    np.testing.assert_array_equal(wave.real, 0)
    np.testing.assert_allclose(wave.imag, 2 * single, rtol=1e-6)


@pytest.mark.parametrize(
    "amp",
    [
        pytest.param(None, id="no-amplitudes"),
        pytest.param(np.array([0.5, -1.0, 2.0, 0.25], f32), id="real"),
        pytest.param(np.array([0.5j, 1 - 1j, -2.0, 0.3 + 0.4j]), id="complex"),
    ],
)
def test_align_decodes_as_sum_of_placed_copies(wc, amp):
    shape = dz.Gaussian(3.0, 1.0, 0.8) + dz.Rect(5.0, 1.5, 0.3)
    dt = np.array([1.5, 12.0, -4.0, 4.0])  # overlapping, out of order, one before zero
    t_one, one = dz.decode_envelope(shape, wc)
    scale = np.ones(len(dt)) if amp is None else amp
    t, wave = dz.decode_envelope(
        dz.align(shape, dt) if amp is None else dz.align(shape, dt, amp), wc
    )
    assert t == t_one + dt.min()
    expected = np.zeros(len(wave), np.complex128)
    for shift, a in zip(dt, scale):
        i = round((t_one + shift - t) / 0.5)
        expected[i : i + len(one)] += one * a
    assert len(wave) == round((t_one + dt.max() - t) / 0.5) + len(one)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=2e-6)
    assert wave.dtype == (np.complex64 if np.iscomplexobj(scale) else np.float32)


@pytest.mark.parametrize(
    "env",
    [
        pytest.param(lambda g, ab: g, id="shape"),
        pytest.param(lambda g, ab: ab, id="sum"),
    ],
)
@pytest.mark.parametrize(
    "dt, amp",
    [
        pytest.param([1.0, 2.0, 3.0], np.array([1.0, 2.0], f32), id="real-shorter"),
        pytest.param([1.0, 2.0], [1.0, 2.0, 3.0], id="real-longer"),
        pytest.param(
            [1.0, 2.0, 3.0], np.array([1j, 2j], np.complex64), id="complex-shorter"
        ),
        pytest.param([], [1j], id="complex-no-shifts"),
    ],
)
def test_align_length_mismatch(g, ab, env, dt, amp):
    with pytest.raises(RuntimeError) as info:
        dz.align(env(g, ab), dt, amp)
    assert str(info.value) == "dt and amp must have the same size."


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda g: dz.align(g, []), id="shifts-only"),
        pytest.param(lambda g: dz.align(g, np.empty(0), np.empty(0, f32)), id="real"),
        pytest.param(
            lambda g: dz.align(g, np.empty(0), np.empty(0, np.complex64)), id="complex"
        ),
        pytest.param(lambda g: dz.align(g + g, np.empty(0)), id="sum"),
    ],
)
def test_align_without_shifts_is_an_empty_sum(wc, g, call):
    env = call(g)
    assert type(env) is dz.EnvSum
    assert repr(env) == "EnvSum()"
    assert not env.is_complex()
    assert read_graph(env) == (1, ("sum", []))
    for op in (env.start, env.end, lambda: dz.decode_envelope(env, wc)):
        with pytest.raises(RuntimeError) as info:
            op()
        assert str(info.value) == EMPTY_SUM


# ---------------------------------------------------------------------------- split


def rect(t0, t1, amp=1.0):
    return dz.Rect(float(t0), float(t1 - t0), amp)


def placeholder(t0):
    return ("sum", [("Rect", t0, 0.0, 0.0)])


# (envelope, starts, ends, blocks as read back)
SPLIT_CASES = [
    pytest.param(
        lambda: rect(0, 10) + rect(20, 30),
        [0, 15],
        [15, 40],
        [("sum", [("Rect", 0.0, 10.0, 1.0)]), ("sum", [("Rect", 20.0, 10.0, 1.0)])],
        id="one-pulse-each",
    ),
    pytest.param(
        lambda: rect(0, 10) + rect(10, 20),
        [0, 10],
        [10, 30],
        [("sum", [("Rect", 0.0, 10.0, 1.0)]), ("sum", [("Rect", 10.0, 10.0, 1.0)])],
        id="touching-edges",
    ),
    pytest.param(
        lambda: rect(10, 20),
        [0, 5],
        [30, 40],
        [("sum", [("Rect", 10.0, 10.0, 1.0)]), ("sum", [("Rect", 10.0, 10.0, 1.0)])],
        id="overlapping-windows",
    ),
    pytest.param(
        lambda: rect(0, 5) + rect(6, 8) + rect(20, 25),
        [0, 10, 30],
        [10, 30, 31],
        [
            ("sum", [("Rect", 0.0, 5.0, 1.0), ("Rect", 6.0, 2.0, 1.0)]),
            ("sum", [("Rect", 20.0, 5.0, 1.0)]),
            placeholder(30.0),
        ],
        id="members-in-order-and-empty-window",
    ),
    pytest.param(
        lambda: rect(12, 14),
        [0, 10, 20],
        [5, 15, 25],
        [placeholder(0.0), ("sum", [("Rect", 12.0, 2.0, 1.0)]), placeholder(20.0)],
        id="non-sum-envelope",
    ),
    pytest.param(
        lambda: rect(0, 10) + rect(20, 30),
        [0, 15, 15],
        [15, 40, np.nan],
        [
            ("sum", [("Rect", 0.0, 10.0, 1.0)]),
            ("sum", [("Rect", 20.0, 10.0, 1.0)]),
            placeholder(15.0),
        ],
        id="nan-end-holds-nothing",
    ),
    pytest.param(
        lambda: (rect(0, 2) >> 3.0) * 2.0 + rect(10, 12),
        [0, 8],
        [8, 20],
        [
            ("sum", [("prod", 2.0, ("shift", 3.0, ("Rect", 0.0, 2.0, 1.0)))]),
            ("sum", [("Rect", 10.0, 2.0, 1.0)]),
        ],
        id="members-by-their-own-span",
    ),
    pytest.param(
        lambda: dz.align(rect(0, 1), []),
        [0, 5],
        [5, 10],
        [placeholder(0.0), placeholder(5.0)],
        id="empty-sum-gets-placeholders",
    ),
]


def without_nan(tree):
    """NaN compares unequal to itself; read it back as None."""
    if isinstance(tree, (tuple, list)):
        return type(tree)(without_nan(x) for x in tree)
    return None if isinstance(tree, float) and np.isnan(tree) else tree


@pytest.mark.parametrize("make, starts, ends, expected", SPLIT_CASES)
def test_split_blocks(make, starts, ends, expected):
    blocks = dz.split(make(), starts, ends)
    assert isinstance(blocks, list)
    assert all(type(b) is dz.EnvSum for b in blocks)
    assert [without_nan(read_graph(b)[1]) for b in blocks] == expected


def test_split_shares_members_with_the_envelope():
    a, b = rect(0, 10), rect(20, 30)
    env = a + b
    first, second = dz.split(env, [0, 15], [15, 40])
    # Flattened into one sum, shared members are stored once.
    count, tree = read_graph(env + first + second)
    assert count == 3
    assert tree[1] == [("Rect", 0.0, 10.0, 1.0), ("Rect", 20.0, 10.0, 1.0)] * 2


def test_split_placeholder_decodes_to_silence(wc):
    blocks = dz.split(rect(0, 10), [0, 40], [10, 50])
    empty = blocks[1]
    assert repr(empty) == "EnvSum(Rect)"
    assert (empty.start(), empty.end()) == (40.0, 40.0)
    t, wave = dz.decode_envelope(empty, wc)
    assert t == 40.0
    np.testing.assert_array_equal(wave, np.zeros(2, f32))


def test_split_makes_every_block_of_a_complex_envelope_complex(wc):
    drag = dz.GaussianDRAG(5.0, 1.0, 1.0, 0.5, 0.1, 0.0)
    env = drag + rect(20, 25, 0.5) + rect(26, 28) * 3.0
    blocks = dz.split(env, [0, 15, 40], [15, 30, 50])
    trees = [read_graph(b)[1] for b in blocks]
    assert trees == [
        ("sum", [("GaussianDRAG", 5.0, 1.0, 1.0, 0.5, 0.1, 0.0)]),
        (
            "sum",
            [
                ("cprod", 1 + 0j, ("Rect", 20.0, 5.0, 0.5)),
                ("cprod", 3 + 0j, ("Rect", 26.0, 2.0, 1.0)),
            ],
        ),
        ("sum", [("cprod", 1 + 0j, ("Rect", 40.0, 0.0, 0.0))]),
    ]
    assert all(b.is_complex() for b in blocks)
    assert [type(b) for b in blocks] == [dz.EnvSum] * 3

    t, wave = dz.decode_envelope(blocks[1], wc)
    t_real, real = dz.decode_envelope(rect(20, 25, 0.5) + rect(26, 28) * 3.0, wc)
    assert wave.dtype == np.complex64 and t == t_real
    np.testing.assert_array_equal(wave, real.astype(np.complex64))


def test_split_leaves_real_envelopes_real():
    blocks = dz.split(rect(0, 1) + rect(2, 3), [0, 2, 5], [2, 5, 6])
    assert [b.is_complex() for b in blocks] == [False, False, False]


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: rect(2, 3), id="shape"),
        pytest.param(lambda: rect(2, 3) + rect(4, 5), id="sum"),
        pytest.param(
            lambda: dz.GaussianDRAG(5.0, 1.0, 1.0, 0.5, 0.1, 0.0) + rect(2, 3),
            id="complex-sum",
        ),
        pytest.param(lambda: rect(2, 3) * 2.0 >> 1.0, id="product"),
    ],
)
@pytest.mark.parametrize("window", [(-100.0, 100.0), "exact"], ids=["wide", "exact"])
def test_split_one_window_returns_the_envelope_itself(make, window):
    env = make()
    start, end = (env.start(), env.end()) if window == "exact" else window
    blocks = dz.split(env=env, starts=[start], ends=[end])
    assert len(blocks) == 1
    assert blocks[0] is env


def test_split_without_windows():
    assert dz.split(dz.align(rect(0, 1), []), [], []) == []
    with pytest.raises(RuntimeError) as info:
        dz.split(rect(0, 1), np.empty(0), np.empty(0))
    assert str(info.value) == "There is env not in any block!"


@pytest.mark.parametrize(
    "make, starts, ends, message",
    [
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [0, 25],
            [25, 40],
            "Block can not cover the envelope! Block edge falls in env duration.",
            id="edge-inside-member",
        ),
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [0, 15],
            [15, 25],
            "Block can not cover the envelope! Block edge falls in env duration.",
            id="end-inside-member",
        ),
        pytest.param(
            lambda: rect(0, 10),
            [0, 5],
            [5, 10],
            "Block can not cover the envelope! Block edge falls in env duration.",
            id="edge-inside-non-sum",
        ),
        pytest.param(
            lambda: rect(10, 20),
            [0, 25],
            [5, 30],
            "There is env not in any block!",
            id="between-windows",
        ),
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [0, np.nan],
            [15, 40],
            "There is env not in any block!",
            id="nan-window-holds-nothing",
        ),
        # A NaN start is no edge, but the window's placeholder cannot sit there.
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [0, np.nan, 15],
            [15, 35, 40],
            "Window start is not finite.",
            id="nan-start-of-an-empty-window",
        ),
        pytest.param(
            lambda: rect(0, 10),
            [0, 15],
            [15],
            "starts and ends must have the same size.",
            id="length-mismatch",
        ),
        pytest.param(
            lambda: rect(0, 10),
            [],
            [1.0],
            "starts and ends must have the same size.",
            id="no-starts",
        ),
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [1],
            [40],
            "Block can not cover the envelope!",
            id="one-window-starts-late",
        ),
        pytest.param(
            lambda: rect(0, 10) + rect(20, 30),
            [0],
            [29.5],
            "Block can not cover the envelope!",
            id="one-window-ends-early",
        ),
        pytest.param(
            lambda: dz.align(rect(0, 1), []),
            [0],
            [1],
            EMPTY_SUM,
            id="one-window-empty-sum",
        ),
    ],
)
def test_split_errors(make, starts, ends, message):
    with pytest.raises(RuntimeError) as info:
        dz.split(make(), starts, ends)
    assert str(info.value) == message
