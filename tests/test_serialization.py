"""The serialized form of envelope graphs: exact bytes, sharing, and the reader's refusals."""

import struct

import divudezid_udi as dz
import numpy as np
import pytest
from support import FREE_BYTES, graph_bytes, record

SIGMA_PER_WIDTH = 1 / 2.3548200450309493


form = graph_bytes


def gaussian_rec(t0, w, amp):
    return record("Gaussian", "ddf", t0, w, amp)


def rect_rec(t0, tlen, amp):
    return record("Rect", "ddf", t0, tlen, amp)


def mixexp_rec(start, end, df, phase, dynamical):
    return record("MixExp", "ddddB", start, end, df, phase, dynamical)


def shift_rec(shift):
    return record("EnvShift", "d", shift)


def real_prod_rec(factor):
    return record("EnvProd", "Bf", 0, factor)


def complex_prod_rec(factor):
    return record("EnvProd", "Bff", 1, factor.real, factor.imag)


def sum_rec(count):
    return record("EnvSum", "Q", count)


def custom_rec(start, dt, samples, flag=None):
    is_complex = any(isinstance(v, complex) for v in samples)
    flag = (1 if is_complex else 0) if flag is None else flag
    head = record("Custom", "ddBQ", start, dt, flag, len(samples))
    if is_complex:
        return head + b"".join(struct.pack("<ff", v.real, v.imag) for v in samples)
    return head + b"".join(struct.pack("<f", v) for v in samples)


def gaussian_samples(t_first, count, r, t0, w, amp):
    t = t_first + r * np.arange(count)
    return amp * np.exp(-((t - t0) ** 2) / (2 * (w * SIGMA_PER_WIDTH) ** 2))


def roundtrip(data):
    """Reads a form and writes it again."""
    return dz.serialization(dz.deserialization(data))


# ---------------------------------------------------------------------------
# Golden bytes of the documented examples

LONE_RECT = bytes.fromhex(
    "0100000000000000 04 000000000000F03F 0000000000000040 0000003F"
)
SUM_OF_TWO = bytes.fromhex(
    """
    0300000000000000
    0E 0200000000000000
    00 0000000000002440 0000000000001040 0000803F
    00 0000000000003440 0000000000001040 0000003F
    01000000 02000000
    """
)
SHARED_CHILD = bytes.fromhex(
    """
    0300000000000000
    0E 0200000000000000
    00 0000000000002440 0000000000001040 0000803F
    0D 00 00000040
    01000000 02000000 01000000
    """
)


def test_lone_rect_is_header_plus_one_record():
    data = dz.serialization(dz.Rect(1.0, 2.0, 0.5))
    assert len(data) == 29
    assert data == LONE_RECT


def test_sum_of_two_gaussians_golden_bytes(wc):
    g1, g2 = dz.Gaussian(10.0, 4.0, 1.0), dz.Gaussian(20.0, 4.0, 0.5)
    assert dz.serialization(g1 + g2) == SUM_OF_TWO
    back = dz.deserialization(SUM_OF_TWO)
    assert type(back) is dz.EnvSum
    assert repr(back) == "EnvSum(Gaussian, Gaussian)"
    t_first, wave = dz.decode_envelope(back, wc)
    expected = gaussian_samples(
        t_first, len(wave), 0.5, 10.0, 4.0, 1.0
    ) + gaussian_samples(t_first, len(wave), 0.5, 20.0, 4.0, 0.5)
    assert t_first == -2.0
    np.testing.assert_allclose(wave, expected, rtol=1e-5, atol=1e-6)


def test_shared_child_golden_bytes_and_shared_after_reading(wc):
    g = dz.Gaussian(10.0, 4.0, 1.0)
    assert dz.serialization(g + g * 2.0) == SHARED_CHILD
    back = dz.deserialization(SHARED_CHILD)
    # A reader that duplicated the Gaussian would write four nodes here.
    assert dz.serialization(back) == SHARED_CHILD
    t_first, wave = dz.decode_envelope(back, wc)
    np.testing.assert_allclose(
        wave,
        gaussian_samples(t_first, len(wave), 0.5, 10.0, 4.0, 3.0),
        rtol=1e-5,
        atol=1e-6,
    )


# ---------------------------------------------------------------------------
# One record layout per kind, built from the documented field order

G_REC = gaussian_rec(10.0, 4.0, 0.75)
MIXEXP_FORM = form([mixexp_rec(-1.5, 12.25, 0.125, 0.5, 1)])


def _g():
    return dz.Gaussian(10.0, 4.0, 0.75)


LAYOUTS = [
    pytest.param(_g, "Gaussian", form([G_REC]), id="Gaussian"),
    pytest.param(
        lambda: dz.GaussianDRAG(1.0, 2.0, 0.5, 0.25, 0.125, -0.75),
        "GaussianDRAG",
        form([struct.pack("<Bddfddd", 1, 1.0, 2.0, 0.5, 0.25, 0.125, -0.75)]),
        id="GaussianDRAG",
    ),
    pytest.param(
        lambda: dz.CosineDRAG(1.0, 2.0, 0.5, 0.25, 0.125, -0.75),
        "CosineDRAG",
        form([struct.pack("<Bddfddd", 2, 1.0, 2.0, 0.5, 0.25, 0.125, -0.75)]),
        id="CosineDRAG",
    ),
    pytest.param(
        lambda: dz.Triangle(1.0, 6.0, 0.5, True),
        "Triangle",
        form([struct.pack("<BddfB", 3, 1.0, 6.0, 0.5, 1)]),
        id="Triangle-falling",
    ),
    pytest.param(
        lambda: dz.Triangle(1.0, 6.0, 0.5, False),
        "Triangle",
        form([struct.pack("<BddfB", 3, 1.0, 6.0, 0.5, 0)]),
        id="Triangle-rising",
    ),
    pytest.param(
        lambda: dz.Rect(0.1, 3.0, -2.0),
        "Rect",
        form([rect_rec(0.1, 3.0, -2.0)]),
        id="Rect",
    ),
    pytest.param(
        lambda: dz.Flattop(1.0, 8.0, 0.5, 1.5, 0.25),
        "Flattop",
        form([struct.pack("<Bddddf", 5, 1.0, 8.0, 0.5, 1.5, 0.25)]),
        id="Flattop-amp-last",
    ),
    pytest.param(
        lambda: dz.RippleRect(1.0, 10.0, 0.5, 1.25, 0.1, 0.05, 0.02, 0.01),
        "RippleRect",
        form(
            [struct.pack("<Bddfddddd", 6, 1.0, 10.0, 0.5, 1.25, 0.1, 0.05, 0.02, 0.01)]
        ),
        id="RippleRect",
    ),
    pytest.param(
        lambda: dz.PowerSineCosine(1.0, 8.0, 0.5, 2, 70000, 1.5, 0.25),
        "PowerSineCosine",
        form([struct.pack("<Bddfiidd", 7, 1.0, 8.0, 0.5, 2, 70000, 1.5, 0.25)]),
        id="PowerSineCosine-int32-m-n",
    ),
    pytest.param(
        lambda: dz.GaussianXPower(10.0, 4.0, 0.5, 3),
        "GaussianXPower",
        form([struct.pack("<Bddfi", 8, 10.0, 4.0, 0.5, 3)]),
        id="GaussianXPower",
    ),
    pytest.param(
        lambda: dz.Custom(1.5, 0.25, np.array([1.0, -2.5, 3.0], dtype=np.float32)),
        "Custom",
        form([custom_rec(1.5, 0.25, [1.0, -2.5, 3.0])]),
        id="Custom-real",
    ),
    pytest.param(
        lambda: dz.Custom(1.5, 0.25, np.array([0.1])),
        "Custom",
        form([custom_rec(1.5, 0.25, [0.1])]),
        id="Custom-float64-stored-as-float32",
    ),
    pytest.param(
        lambda: dz.Custom(-2.0, 0.5, np.array([1 + 2j, -0.5j], dtype=np.complex128)),
        "Custom",
        form([custom_rec(-2.0, 0.5, [1 + 2j, -0.5j])]),
        id="Custom-complex",
    ),
    pytest.param(
        lambda: dz.deserialization(MIXEXP_FORM), "MixExp", MIXEXP_FORM, id="MixExp"
    ),
    pytest.param(
        lambda: dz.mix(_g(), 0.125, 0.5, True),
        "EnvMix",
        # The oscillation spans the mixed Gaussian: t0 - 3w to 3w + t0.
        form([b"\x0b", G_REC, mixexp_rec(-2.0, 22.0, 0.125, 0.5, 1)], [1, 2]),
        id="EnvMix",
    ),
    pytest.param(
        lambda: dz.mix(_g() * 2.0, -0.25, 1.0, False),
        "RealEnvProd",
        form(
            [real_prod_rec(2.0), b"\x0b", G_REC, mixexp_rec(-2.0, 22.0, -0.25, 1.0, 0)],
            [1, 2, 3],
        ),
        id="RealEnvProd-over-EnvMix",
    ),
    pytest.param(
        lambda: _g() >> 2.5,
        "EnvShift",
        form([shift_rec(2.5), G_REC], [1]),
        id="EnvShift",
    ),
    pytest.param(
        lambda: _g() * 2.0,
        "RealEnvProd",
        form([real_prod_rec(2.0), G_REC], [1]),
        id="RealEnvProd",
    ),
    pytest.param(
        lambda: _g() * (0.5 - 1.5j),
        "COMPLEXEnvProd",
        form([complex_prod_rec(0.5 - 1.5j), G_REC], [1]),
        id="COMPLEXEnvProd",
    ),
    pytest.param(
        lambda: _g() + dz.Rect(0.1, 3.0, -2.0),
        "EnvSum",
        form([sum_rec(2), G_REC, rect_rec(0.1, 3.0, -2.0)], [1, 2]),
        id="EnvSum",
    ),
    pytest.param(
        lambda: dz.align(_g(), np.array([])),
        "EnvSum",
        form([sum_rec(0)]),
        id="EnvSum-empty",
    ),
]


@pytest.mark.parametrize(("make", "cls", "expected"), LAYOUTS)
def test_record_layout(make, cls, expected):
    env = make()
    assert type(env).__name__ == cls
    assert dz.serialization(env) == expected
    back = dz.deserialization(expected)
    assert type(back).__name__ == cls
    assert dz.serialization(back) == expected


def test_empty_sum_reads_back_as_empty_sum():
    back = dz.deserialization(bytes.fromhex("0100000000000000 0E 0000000000000000"))
    assert type(back) is dz.EnvSum
    assert repr(back) == "EnvSum()"
    assert back.is_complex() is False


# ---------------------------------------------------------------------------
# Numbering and sharing


def test_nodes_are_numbered_depth_first_in_child_order():
    c, b = dz.Gaussian(10.0, 4.0, 0.75), dz.Rect(0.1, 3.0, -2.0)
    env = (c >> 1.5) + b
    # sum 0, the shift 1, its Gaussian 2, the Rect 3
    expected = form(
        [sum_rec(2), shift_rec(1.5), G_REC, rect_rec(0.1, 3.0, -2.0)], [1, 3, 2]
    )
    assert dz.serialization(env) == expected


def test_envelope_listed_twice_in_a_sum_is_written_once():
    g = _g()
    expected = form([sum_rec(2), G_REC], [1, 1])
    assert dz.serialization(g + g) == expected
    assert roundtrip(expected) == expected


def test_envelope_under_three_composites_is_written_once():
    g = _g()
    env = (g * 2.0) + (g >> 1.0) + dz.mix(g, 0.0, 0.0, False)
    assert type(env) is dz.EnvSum
    expected = form(
        [
            sum_rec(3),  # 0
            real_prod_rec(2.0),  # 1
            G_REC,  # 2
            shift_rec(1.0),  # 3
            b"\x0b",  # 4
            mixexp_rec(-2.0, 22.0, 0.0, 0.0, 0),  # 5
        ],
        [1, 3, 4, 2, 2, 2, 5],
    )
    assert dz.serialization(env) == expected
    assert roundtrip(expected) == expected


def test_real_product_flag_follows_the_class_not_the_child():
    drag = dz.GaussianDRAG(1.0, 2.0, 0.5, 0.25, 0.125, -0.75)
    env = drag * 3.0
    assert type(env) is dz.RealEnvProd
    assert env.is_complex()
    drag_rec = struct.pack("<Bddfddd", 1, 1.0, 2.0, 0.5, 0.25, 0.125, -0.75)
    expected = form([real_prod_rec(3.0), drag_rec], [1])
    assert dz.serialization(env) == expected
    assert type(dz.deserialization(expected)) is dz.RealEnvProd


@pytest.mark.parametrize(
    ("flag", "cls"),
    [
        (0, "RealEnvProd"),
        (1, "COMPLEXEnvProd"),
        (2, "COMPLEXEnvProd"),
        (0xFF, "COMPLEXEnvProd"),
    ],
    ids=["0", "1", "2", "255"],
)
def test_product_layout_flag_nonzero_means_complex(flag, cls):
    if flag == 0:
        rec = struct.pack("<BBf", 13, flag, 2.0)
    else:
        rec = struct.pack("<BBff", 13, flag, 2.0, -1.0)
    back = dz.deserialization(form([rec, G_REC], [1]))
    assert type(back).__name__ == cls
    normalized = real_prod_rec(2.0) if flag == 0 else complex_prod_rec(2.0 - 1.0j)
    assert dz.serialization(back) == form([normalized, G_REC], [1])


def test_custom_layout_flag_nonzero_means_complex():
    raw = struct.pack("<BddBQ", 9, 0.0, 0.5, 7, 2) + struct.pack(
        "<ffff", 1.0, 2.0, 3.0, 4.0
    )
    back = dz.deserialization(form([raw]))
    assert back.is_complex()
    assert dz.serialization(back) == form([custom_rec(0.0, 0.5, [1 + 2j, 3 + 4j])])


# ---------------------------------------------------------------------------
# Bit-exact values

QNAN_PAYLOAD = struct.unpack("<d", struct.pack("<Q", 0x7FF80000DEADBEEF))[0]
NEG_QNAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000001))[0]
F32_NAN = struct.pack("<I", 0x7FC12345)
F32_NEG_ZERO = struct.pack("<I", 0x80000000)


@pytest.mark.parametrize(
    "data",
    [
        form([struct.pack("<Bdd", 0, -0.0, -0.0) + F32_NEG_ZERO]),
        form([struct.pack("<Bdd", 4, -0.0, 5e-324) + F32_NEG_ZERO]),
        form([struct.pack("<Bdd", 4, 5e-324, -0.0) + struct.pack("<f", -1e-45)]),
        form([struct.pack("<Bdddd", 5, -0.0, 5e-324, -0.0, 5e-324) + F32_NEG_ZERO]),
        form([mixexp_rec(-0.0, -0.0, -0.0, -5e-324, 0)]),
        form([shift_rec(QNAN_PAYLOAD), G_REC], [1]),
        form([shift_rec(NEG_QNAN), G_REC], [1]),
        form([struct.pack("<BB", 13, 1) + F32_NEG_ZERO + F32_NEG_ZERO, G_REC], [1]),
        form([struct.pack("<BB", 13, 0) + F32_NEG_ZERO, G_REC], [1]),
        form(
            [
                struct.pack("<BddBQ", 9, -0.0, 0.5, 0, 2)
                + F32_NEG_ZERO
                + struct.pack("<f", -1e-45)
            ]
        ),
    ],
    ids=[
        "Gaussian-negzero",
        "Rect-negzero-denormal",
        "Rect-denormal-negzero",
        "Flattop-mixed",
        "MixExp",
        "EnvShift-nan-payload",
        "EnvShift-negative-nan",
        "COMPLEXEnvProd",
        "RealEnvProd",
        "Custom-samples",
    ],
)
def test_special_values_keep_their_bits(data):
    assert roundtrip(data) == data


def test_special_values_from_constructors_keep_their_bits():
    env = dz.Gaussian(-0.0, -0.0, -0.0)
    assert dz.serialization(env) == form([struct.pack("<Bddf", 0, -0.0, -0.0, -0.0)])
    nan_env = dz.Rect(-0.0, 1.0, 1.0) >> QNAN_PAYLOAD
    data = dz.serialization(nan_env)
    assert data[9:17] == struct.pack("<d", QNAN_PAYLOAD)
    assert data[18:26] == struct.pack("<d", -0.0)


# ---------------------------------------------------------------------------
# Refusals


def refused(data):
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(data)
    return str(info.value)


@pytest.mark.parametrize("kind", [*FREE_BYTES[:2], 0x80, 0xFF])
def test_unknown_kind(kind):
    assert refused(form([bytes([kind]) + bytes(40)])) == "Unknown envelope type."
    # also after a valid node
    assert (
        refused(form([sum_rec(1), bytes([kind]) + bytes(40)], [1]))
        == "Unknown envelope type."
    )


@pytest.mark.parametrize(
    ("rec", "message"),
    [
        (
            struct.pack("<BddBQ", 9, 0.0, 0.5, 0, 0),
            "Custom envelope data must not be empty.",
        ),
        (
            struct.pack("<BddBQ", 9, 0.0, 0.5, 1, 0),
            "Custom envelope data must not be empty.",
        ),
        (custom_rec(0.0, 0.0, [1.0]), "Custom envelope dt must be positive."),
        (custom_rec(0.0, -0.5, [1.0]), "Custom envelope dt must be positive."),
        (custom_rec(0.0, float("nan"), [1.0]), "Custom envelope dt must be positive."),
        (custom_rec(0.0, float("inf"), [1.0]), "Custom envelope dt must be finite."),
        (custom_rec(float("nan"), 0.5, [1.0]), "Custom envelope start must be finite."),
        (custom_rec(float("-inf"), 0.5, [1j]), "Custom envelope start must be finite."),
    ],
    ids=[
        "count-0-real",
        "count-0-complex",
        "dt-0",
        "dt-negative",
        "dt-nan",
        "dt-inf",
        "start-nan",
        "start-inf",
    ],
)
def test_custom_record_checks(rec, message):
    assert refused(form([rec])) == message


@pytest.mark.parametrize(
    "data",
    [b"", b"\x01\x00\x00", bytes(8), bytes(8) + LONE_RECT[8:]],
    ids=["empty", "short-header", "zero-nodes", "zero-nodes-with-records"],
)
def test_header_refusals(data):
    message = refused(data)
    if len(data) >= 8:
        assert message == "Serialized envelope has no nodes."
    else:
        assert message == "Serialized envelope is truncated."


@pytest.mark.parametrize(
    "data",
    [
        struct.pack("<Q", 2**63) + G_REC,
        struct.pack("<Q", 2**64 - 1) + G_REC,
        struct.pack("<Q", 2**32) + G_REC * 4,
        form([sum_rec(2**40)], [0, 0]),
        form([sum_rec(2**64 - 1)]),
        form([struct.pack("<BddBQ", 9, 0.0, 0.5, 0, 2**40)]) + bytes(64),
        form([struct.pack("<BddBQ", 9, 0.0, 0.5, 1, 2**40)]) + bytes(64),
        form([struct.pack("<BddBQ", 9, 0.0, 0.5, 1, 2**62)]) + bytes(64),
        form([struct.pack("<BddBQ", 9, 0.0, 0.5, 0, 2**64 - 1)]) + bytes(64),
        form([custom_rec(0.0, 0.5, [1.0, 2.0])])[:-1],
    ],
    ids=[
        "nodes-2**63",
        "nodes-2**64-1",
        "nodes-2**32",
        "sum-2**40",
        "sum-2**64-1",
        "custom-real-2**40",
        "custom-complex-2**40",
        "custom-2**62-bytes-overflow",
        "custom-2**64-1",
        "custom-one-byte-short",
    ],
)
def test_oversized_counts_fail_before_allocating(data):
    # An attempted allocation would surface as MemoryError or ValueError instead.
    assert refused(data) == "Serialized envelope is truncated."


@pytest.mark.parametrize(
    "data",
    [
        form([shift_rec(1.0), G_REC], [2]),
        form([shift_rec(1.0), G_REC], [0xFFFFFFFF]),
        form([sum_rec(2), G_REC], [1, 2]),
        form([b"\x0b", G_REC, mixexp_rec(0, 1, 0, 0, 0)], [1, 3]),
    ],
    ids=["just-past-end", "max-uint32", "second-sum-member", "mix-oscillation"],
)
def test_reference_to_missing_node(data):
    assert refused(data) == "Serialized envelope references a missing node."


def test_missing_reference_section_is_truncated():
    assert (
        refused(form([sum_rec(2), G_REC], [1])) == "Serialized envelope is truncated."
    )
    assert refused(form([shift_rec(1.0), G_REC])) == "Serialized envelope is truncated."


@pytest.mark.parametrize(
    "data",
    [
        form([shift_rec(1.0)], [0]),
        form([sum_rec(2), G_REC, shift_rec(1.0)], [1, 2, 0]),
        form([sum_rec(1), shift_rec(1.0), real_prod_rec(2.0)], [1, 2, 1]),
        form([b"\x0b", shift_rec(1.0), mixexp_rec(0, 1, 0, 0, 0)], [1, 2, 0]),
        form([sum_rec(3), G_REC, sum_rec(1), sum_rec(1)], [1, 2, 3, 3, 2]),
    ],
    ids=["self", "through-root", "below-root", "through-mix", "sum-members"],
)
def test_reference_cycle(data):
    assert refused(data) == "Serialized envelope references form a cycle."


AFTER_END = "Serialized envelope has bytes after its end."
UNREACHED = "Serialized envelope has a node that its root does not reach."
OSC_REC = mixexp_rec(-2.0, 22.0, 0.125, 0.5, 1)


@pytest.mark.parametrize(
    "data, message",
    [
        pytest.param(SHARED_CHILD + b"\xff\x00\x07" * 5, AFTER_END, id="a-few-bytes"),
        pytest.param(LONE_RECT + b"\x0e", AFTER_END, id="one-byte"),
        pytest.param(LONE_RECT + bytes(4), AFTER_END, id="a-reference-too-many"),
        pytest.param(SUM_OF_TWO + SHARED_CHILD, AFTER_END, id="a-second-form"),
        # more records than the count announces: read as bytes after the form
        pytest.param(LONE_RECT + G_REC, AFTER_END, id="a-record-too-many"),
        pytest.param(
            form([G_REC, rect_rec(0.0, 1.0, 1.0)]), UNREACHED, id="a-primitive"
        ),
        pytest.param(
            form([sum_rec(1), G_REC, rect_rec(0.0, 1.0, 1.0)], [1]),
            UNREACHED,
            id="a-primitive-below-a-sum",
        ),
        pytest.param(form([OSC_REC, OSC_REC]), UNREACHED, id="a-second-MixExp"),
        # the oscillation of a mix is its second reference, not a child: reached
        pytest.param(
            form([b"\x0b", G_REC, OSC_REC, OSC_REC], [1, 2]),
            UNREACHED,
            id="a-spare-MixExp-beside-a-mix",
        ),
        pytest.param(
            form([shift_rec(1.0), G_REC, shift_rec(2.0)], [1, 1]),
            UNREACHED,
            id="a-node-over-a-shared-one",
        ),
        # nodes that only reference each other are not reached either
        pytest.param(
            form([G_REC, shift_rec(1.0), shift_rec(2.0)], [2, 1]),
            UNREACHED,
            id="an-unreached-cycle",
        ),
    ],
)
def test_bytes_the_writer_never_makes_are_refused(data, message):
    assert refused(data) == message


@pytest.mark.parametrize(
    "second",
    [G_REC, sum_rec(0), shift_rec(0.0)],
    ids=["Gaussian", "EnvSum", "EnvShift"],
)
def test_mix_second_child_must_be_a_mix_exp(second):
    refs = [2, 1, 2] if second == shift_rec(0.0) else [2, 1]
    data = form([b"\x0b", second, G_REC], refs)
    assert (
        refused(data)
        == "Serialized EnvMix must reference a MixExp as its second child."
    )


def test_mix_exp_may_be_the_mixed_child():
    data = form([b"\x0b", mixexp_rec(0.0, 4.0, 0.5, 0.0, 1)], [1, 1])
    assert roundtrip(data) == data


@pytest.mark.parametrize("flag", [2, 3, 0x7F, 0x80, 0xFF])
def test_invalid_fall_and_dynamical_bytes(flag):
    tri = struct.pack("<BddfB", 3, 1.0, 6.0, 0.5, flag)
    assert refused(form([tri])) == "Serialized envelope has an invalid flag byte."
    assert (
        refused(form([mixexp_rec(0.0, 1.0, 0.5, 0.0, flag)]))
        == "Serialized envelope has an invalid flag byte."
    )


def doubling_sums(levels):
    """Sums that each list the next one twice: 2**levels paths to the last node."""
    records = [sum_rec(2)] * levels + [rect_rec(0.0, 1.0, 1.0)]
    refs = [ref for i in range(levels) for ref in (i + 1, i + 1)]
    return form(records, refs)


def doubling_under_root(levels, extras):
    """A root sum listing doubling_sums(levels) and then every record of extras."""
    first_extra = levels + 2
    records = (
        [sum_rec(1 + len(extras))] + [sum_rec(2)] * levels + [rect_rec(0.0, 1.0, 1.0)]
    )
    refs = [1] + [first_extra + k for k in range(len(extras))]
    refs += [ref for i in range(levels) for ref in (i + 2, i + 2)]
    return form(records + extras, refs)


def many_paths(visits):
    return (
        "Serialized envelope reaches its shared parts along too many paths "
        f"(more than {visits} node visits)."
    )


RECTS = [rect_rec(float(k), 1.0, 1.0) for k in range(4000)]
SAMPLE_BYTES = 4 * 10**6
SAMPLES = [struct.pack("<BddBQ", 9, 0.0, 1.0, 0, 10**6) + bytes(SAMPLE_BYTES)]
OVER = "over the budget"


@pytest.mark.parametrize(
    "data, outcome",
    [
        pytest.param(doubling_sums(4), None, id="31-visits-read"),
        # 16 visits per byte: 199 bytes allow 3184, 216 bytes 3456
        pytest.param(doubling_sums(10), None, id="2047-visits-in-199-bytes-read"),
        pytest.param(doubling_sums(11), OVER, id="4095-visits-in-216-bytes"),
        # no floor: a few hundred bytes allow a few thousand visits, not a million
        pytest.param(doubling_sums(18), OVER, id="524k-visits-in-335-bytes"),
        pytest.param(doubling_sums(60), OVER, id="60-levels"),
        # 2**20 and 2**21 visits in 100 kB of records: the allowance grows with the length
        pytest.param(
            doubling_under_root(19, RECTS), None, id="1M-visits-in-100kB-read"
        ),
        pytest.param(doubling_under_root(20, RECTS), OVER, id="2M-visits-in-100kB"),
        # sample data describes no structure and earns no visits
        pytest.param(
            doubling_under_root(12, SAMPLES), OVER, id="samples-earn-no-visits"
        ),
        # nor does padding, which is refused whatever the graph
        pytest.param(
            doubling_sums(18) + bytes(2**20), AFTER_END, id="chain-padded-to-1MB"
        ),
        pytest.param(
            doubling_sums(10) + bytes(2**20), AFTER_END, id="read-chain-padded-to-1MB"
        ),
    ],
)
def test_graph_reached_along_too_many_paths_is_refused(data, outcome):
    # A few hundred bytes must not describe a graph whose walks never end: the
    # visits allowed are 16 per byte of records and references.
    if outcome is None:
        assert roundtrip(data) == data
    elif outcome == OVER:
        structure = len(data) - (SAMPLE_BYTES if len(data) > SAMPLE_BYTES else 0)
        assert refused(data) == many_paths(16 * structure)
    else:
        assert refused(data) == outcome


def _train(n, amps=True):
    dt = np.arange(n) * 25.0
    if not amps:
        return dz.align(_g(), dt)
    return dz.align(_g(), dt, np.exp(1j * np.arange(n)).astype(np.complex64))


def _nested_mixes(depth):
    env = _g()
    for _ in range(depth):
        env = dz.mix(env, 0.01, 0.1, True)
    return env


# Graphs the operators build, from one node up: each stays well below 16
# visits per byte (most under one; a pulse under a chain of n mixes, listed
# many times, about n / 2), so none is refused.
BUILT = {
    "a-primitive": lambda: dz.Rect(1.0, 2.0, 0.5),
    "a-mix-of-one": lambda: dz.mix(_g(), 0.1, 0.2, True),
    "a-sum-of-two": lambda: _g() + dz.Rect(0.0, 3.0, 1.0),
    "one-pulse-twice": lambda: _g() + _g() * 2.0,
    "a-train-of-one": lambda: _train(1),
    "a-train-of-100000": lambda: _train(100000),
    "a-mixed-train": lambda: dz.mix(_train(2000, amps=False), 0.05, 0.0, False),
    "a-train-of-trains": lambda: dz.align(_train(300), np.arange(300) * 1e4),
    "sum-of-3000-pulses": lambda: sum(
        dz.Gaussian(10.0 * k, 4.0, 1.0) for k in range(3000)
    ),
    "one-pulse-3000-times": lambda: sum([_nested_mixes(3)] * 3000),
    "a-train-of-a-deep-mix": lambda: dz.align(_nested_mixes(20), np.arange(1000.0)),
    "a-split-block": lambda: dz.split(
        _train(1000), np.array([-100.0, 12497.5]), np.array([12497.5, 30000.0])
    )[1],
    "long-custom-data": lambda: dz.Custom(0.0, 0.5, np.ones(10**6)) * 0.5,
}


@pytest.mark.parametrize("make", BUILT.values(), ids=BUILT.keys())
def test_built_graphs_of_every_size_read_back(make):
    data = dz.serialization(make())
    assert roundtrip(data) == data
