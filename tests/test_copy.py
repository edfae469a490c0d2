"""Deep copy: which nodes of a graph are rebuilt, which stay shared, and what the copy renders."""

import copy
import hashlib
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from support import graph_bytes, record

form = graph_bytes


def mixexp_rec(start, end, df, phase, dynamical):
    return record("MixExp", "ddddB", start, end, df, phase, dynamical)


G = record("Gaussian", "ddf", 10.0, 4.0, 0.75)  # spans -2 .. 22
RECT = record("Rect", "ddf", 0.0, 10.0, 1.0)
DRAG = record("GaussianDRAG", "ddfddd", 10.0, 4.0, 0.75, 0.3, 0.05, 0.4)
MIX = record("EnvMix")
SUM2 = record("EnvSum", "Q", 2)
SHIFT1 = record("EnvShift", "d", 1.0)
PROD2 = record("EnvProd", "Bf", 0, 2.0)
M_DYN = mixexp_rec(-2.0, 22.0, 0.05, 0.3, 1)
M_STATIC = mixexp_rec(-2.0, 22.0, 0.25, 0.5, 0)


def gaussian():
    return dz.Gaussian(10.0, 4.0, 0.75)


def same_shape_twice():
    g = gaussian()
    return g + g


def shift_twice():
    s = gaussian() >> 1.0
    return s + s


def shape_and_its_product():
    g = gaussian()
    return g + g * 2.0


def mix_twice():
    m = dz.mix(gaussian(), 0.05, 0.3, True)
    return m + m


def from_bytes(data):
    return lambda: dz.deserialization(data)


# (source, form of a deep copy made by copy()/__copy__)
STRUCTURES = [
    pytest.param(gaussian, form([G]), id="shape"),
    pytest.param(same_shape_twice, form([SUM2, G], [1, 1]), id="one-shape-twice"),
    # the composite is rebuilt once per path, the shape below it once
    pytest.param(
        shift_twice, form([SUM2, SHIFT1, G, SHIFT1], [1, 3, 2, 2]), id="one-shift-twice"
    ),
    pytest.param(
        shape_and_its_product, form([SUM2, G, PROD2], [1, 2, 1]), id="shape-and-product"
    ),
    pytest.param(
        lambda: dz.GaussianDRAG(10.0, 4.0, 0.75, 0.3, 0.05, 0.4) * 2.0,
        form([PROD2, DRAG], [1]),
        id="real-factor-complex-shape",
    ),
    pytest.param(
        lambda: gaussian() * (1 - 2j),
        form([struct.pack("<BBff", 13, 1, 1.0, -2.0), G], [1]),
        id="complex-factor",
    ),
    pytest.param(
        lambda: dz.mix(gaussian(), 0.05, 0.3, True),
        form([MIX, G, M_DYN], [1, 2]),
        id="mix",
    ),
    pytest.param(
        mix_twice,
        form([SUM2, MIX, G, M_DYN, MIX, M_DYN], [1, 4, 2, 3, 2, 5]),
        id="one-mix-twice",
    ),
    pytest.param(
        # A mix's own oscillation is not memoised: the member becomes a separate copy.
        from_bytes(form([SUM2, MIX, G, M_STATIC], [1, 3, 2, 3])),
        form([SUM2, MIX, G, M_STATIC, M_STATIC], [1, 4, 2, 3]),
        id="mix-exp-also-member-after",
    ),
    pytest.param(
        from_bytes(form([SUM2, M_STATIC, MIX, G], [1, 2, 3, 1])),
        form([SUM2, M_STATIC, MIX, G, M_STATIC], [1, 2, 3, 4]),
        id="mix-exp-also-member-before",
    ),
    pytest.param(
        lambda: dz.align(gaussian(), np.array([])),
        form([struct.pack("<BQ", 14, 0)]),
        id="empty-sum",
    ),
]

COPIERS = {"method": lambda env: env.copy(), "copy.copy": copy.copy}


@pytest.mark.parametrize("copier", list(COPIERS))
@pytest.mark.parametrize(("make", "expected"), STRUCTURES)
def test_copy_structure(make, expected, copier):
    src = make()
    before = dz.serialization(src)
    out = COPIERS[copier](src)
    assert out is not src
    assert type(out) is type(src)
    assert dz.serialization(out) == expected
    assert dz.serialization(src) == before


@pytest.mark.parametrize(("make", "expected"), STRUCTURES)
def test_deepcopy_keeps_every_sharing(make, expected):
    # deepcopy goes through the pickle state, which keeps composites shared too
    src = make()
    out = copy.deepcopy(src)
    assert out is not src
    assert dz.serialization(out) == dz.serialization(src)


def rich_graph():
    g = gaussian()
    drag = dz.GaussianDRAG(3.0, 2.0, 0.5, 0.2, 0.1, 0.3)
    real_custom = dz.Custom(
        0.25, 0.3, np.array([0.0, 1.0, 0.5, -0.25, 2.0], np.float32)
    )
    complex_custom = dz.Custom(1.1, 0.7, np.array([1 + 1j, -0.5j, 0.25]))
    ripple = dz.RippleRect(1.0, 10.0, 0.5, 1.0, 0.1, 0.05, 0.02, 0.01)
    return (
        (
            g
            + (g >> 2.75) * 0.5
            + drag * (0.5 + 0.5j)
            + dz.mix(g + ripple, 0.07, 1.0, False)
            >> 0.3
        )
        + real_custom
        + (complex_custom >> 1.2)
        + (real_custom * 2.0)
    )


@pytest.mark.parametrize("copier", ["method", "copy.copy", "copy.deepcopy"])
def test_copy_decodes_like_source_without_new_cache_entries(copier):
    src = rich_graph()
    wc = dz.WaveCache(0.5)
    t_src, w_src = dz.decode_envelope(src, wc)
    cached = repr(wc)
    out = {
        "method": lambda e: e.copy(),
        "copy.copy": copy.copy,
        "copy.deepcopy": copy.deepcopy,
    }[copier](src)
    t_out, w_out = dz.decode_envelope(out, wc)
    assert repr(wc) == cached
    assert t_out == t_src
    np.testing.assert_array_equal(w_out, w_src)


def custom_identity(dt, samples, is_complex):
    msg = struct.pack("<dBQ", dt, int(is_complex), len(samples))
    if is_complex:
        msg += b"".join(
            struct.pack("<ff", complex(v).real, complex(v).imag) for v in samples
        )
    else:
        msg += b"".join(struct.pack("<f", v) for v in samples)
    return "Custom_" + hashlib.sha256(msg).hexdigest()


@pytest.mark.parametrize(
    "samples",
    [[0.5, -1.0, 2.0, 0.125], [1 + 2j, -0.5j, 0.25 + 0j]],
    ids=["real", "complex"],
)
@pytest.mark.parametrize("copier", ["method", "copy.copy"])
def test_custom_copy_keeps_identity_and_samples(samples, copier):
    is_complex = isinstance(samples[0], complex)
    src = dz.Custom(
        1.0, 0.5, np.array(samples, np.complex64 if is_complex else np.float32)
    )
    out = COPIERS[copier](src)
    assert repr(out) == repr(src) == custom_identity(0.5, samples, is_complex)
    # dt equal to the grid interval and a start on the grid: the samples themselves, then zeros
    wc = dz.WaveCache(0.5)
    t_src, w_src = dz.decode_envelope(src, wc)
    t_out, w_out = dz.decode_envelope(out, dz.WaveCache(0.5))
    assert t_out == t_src == 1.0
    np.testing.assert_array_equal(w_out, np.array(samples + [0, 0]))
    np.testing.assert_array_equal(w_out, w_src)


def test_stale_mix_is_refused_so_a_copy_never_differs():
    # A copy rebuilds the oscillation over its child's span, so a stored span
    # that differs would render otherwise than the copy: the reader refuses it.
    with pytest.raises(
        RuntimeError, match=r"^Serialized EnvMix span does not match its envelope\.$"
    ):
        dz.deserialization(form([MIX, RECT, mixexp_rec(1.0, 2.0, 0.0, 0.0, 1)], [1, 2]))
