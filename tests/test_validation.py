"""Parameters that would render wrong or non-finite samples are refused.

Every shape constructor, mix, products and align refuse them with a ValueError
naming the class and the parameter; the reader of the byte form refuses the same
values as damaged bytes. Zero widths and lengths stay valid and render the
limit of their formula, and every accepted parameter set renders finite
samples under a cache key that is exactly its quantised parameters.
"""

import math
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from support import SHAPE_FIELDS, VALID_ARGUMENTS, shape_record

INF, NAN = math.inf, math.nan
FLOAT32_MAX = float(np.finfo(np.float32).max)
AMP_MESSAGE = "{} parameter amp must be finite and within the float32 range."
FACTOR_MESSAGE = "Envelope factor must be finite and within the float32 range."
ALIGN_MESSAGE = "align amplitudes must be finite and within the float32 range."
CUSTOM_MESSAGE = "Custom parameter data must be finite and within the float32 range."
MIX_SPAN_MESSAGE = "Serialized EnvMix span does not match its envelope."
TOO_LARGE = "is too large (its magnitude must stay below {})."
OVERFLOW = "is too large: the samples would overflow float32."


def pack_fields(fmt, values):
    """Fields in little-endian order; float32 fields overflow to infinity as the
    binding's conversion does."""
    out = b""
    for code, v in zip(fmt, values):
        if code == "f":
            with np.errstate(over="ignore"):
                out += np.array([v], np.float32).tobytes()
        else:
            out += struct.pack("<" + code, v)
    return out


def form(records, refs=()):
    return (
        struct.pack("<Q", len(records))
        + b"".join(records)
        + struct.pack(f"<{len(refs)}I", *refs)
    )


def rect_rec(t0, tlen, amp=1.0):
    return struct.pack("<Bddf", 4, t0, tlen, amp)


def mixexp_rec(start, end, df, phase, dynamical=1):
    return struct.pack("<BddddB", 10, start, end, df, phase, dynamical)


def custom_rec(values):
    head = struct.pack("<BddBQ", 9, 0.0, 0.5, 0, len(values))
    return head + pack_fields("f" * len(values), values)


def shape_case(name, param, value, message, case_id, **others):
    args = dict(VALID_ARGUMENTS[name], **others, **{param: value})
    return pytest.param(name, args, f"{name} parameter {param} {message}", id=case_id)


SHAPE_CASES = [
    shape_case("Gaussian", "t0", NAN, "must be finite.", "gaussian-t0-nan"),
    shape_case("Gaussian", "t0", -INF, "must be finite.", "gaussian-t0-minus-inf"),
    shape_case("Gaussian", "w", -0.05, "must not be negative.", "gaussian-w-negative"),
    shape_case("Gaussian", "w", INF, "must be finite.", "gaussian-w-inf"),
    shape_case(
        "Gaussian", "w", 1e14, TOO_LARGE.format("9.2e+13"), "gaussian-w-key-overflow"
    ),
    shape_case(
        "Gaussian",
        "amp",
        1e39,
        "must be finite and within the float32 range.",
        "gaussian-amp-1e39",
    ),
    shape_case(
        "Gaussian",
        "amp",
        NAN,
        "must be finite and within the float32 range.",
        "gaussian-amp-nan",
    ),
    shape_case("GaussianDRAG", "w", -1.0, "must not be negative.", "gdrag-w-negative"),
    shape_case("GaussianDRAG", "coef", NAN, "must be finite.", "gdrag-coef-nan"),
    shape_case(
        "GaussianDRAG", "coef", 1e11, TOO_LARGE.format("9.2e+10"), "gdrag-coef-key"
    ),
    shape_case(
        "GaussianDRAG", "coef", -1e11, TOO_LARGE.format("9.2e+10"), "gdrag-coef-key-neg"
    ),
    shape_case("GaussianDRAG", "coef", 1e10, OVERFLOW, "gdrag-coef-overflows", w=1e-30),
    shape_case("GaussianDRAG", "df", INF, "must be finite.", "gdrag-df-inf"),
    shape_case("GaussianDRAG", "df", 1e14, TOO_LARGE.format("9.2e+13"), "gdrag-df-key"),
    shape_case("GaussianDRAG", "phase", NAN, "must be finite.", "gdrag-phase-nan"),
    shape_case(
        "GaussianDRAG",
        "amp",
        -1e39,
        "must be finite and within the float32 range.",
        "gdrag-amp-minus-1e39",
    ),
    shape_case("CosineDRAG", "w", -1.0, "must not be negative.", "cdrag-w-negative"),
    shape_case("CosineDRAG", "coef", 1e9, OVERFLOW, "cdrag-coef-overflows", w=1e-30),
    shape_case("CosineDRAG", "coef", -INF, "must be finite.", "cdrag-coef-minus-inf"),
    shape_case("CosineDRAG", "phase", INF, "must be finite.", "cdrag-phase-inf"),
    shape_case("CosineDRAG", "df", NAN, "must be finite.", "cdrag-df-nan"),
    shape_case("Triangle", "t0", NAN, "must be finite.", "triangle-t0-nan"),
    shape_case("Triangle", "tlen", -1.0, "must not be negative.", "triangle-tlen-neg"),
    shape_case(
        "Triangle",
        "amp",
        INF,
        "must be finite and within the float32 range.",
        "triangle-amp-inf",
    ),
    shape_case("Rect", "tlen", -0.2, "must not be negative.", "rect-tlen-negative"),
    shape_case("Rect", "tlen", NAN, "must be finite.", "rect-tlen-nan"),
    shape_case("Rect", "t0", INF, "must be finite.", "rect-t0-inf"),
    shape_case(
        "Flattop", "w_left", -1.0, "must not be negative.", "flattop-w-left-negative"
    ),
    shape_case("Flattop", "w_right", NAN, "must be finite.", "flattop-w-right-nan"),
    shape_case(
        "Flattop",
        "w_right",
        1e14,
        TOO_LARGE.format("9.2e+13"),
        "flattop-w-right-key",
    ),
    shape_case("Flattop", "tlen", -1.0, "must not be negative.", "flattop-tlen-neg"),
    shape_case("RippleRect", "w", -1.0, "must not be negative.", "ripple-w-negative"),
    shape_case("RippleRect", "tlen", -1.0, "must not be negative.", "ripple-tlen-neg"),
    shape_case("RippleRect", "ripple0", NAN, "must be finite.", "ripple-r0-nan"),
    shape_case("RippleRect", "ripple3", INF, "must be finite.", "ripple-r3-inf"),
    shape_case(
        "RippleRect", "ripple1", 1e14, TOO_LARGE.format("9.2e+13"), "ripple-r1-key"
    ),
    shape_case("PowerSineCosine", "tlen", -1.0, "must not be negative.", "psc-tlen"),
    shape_case("PowerSineCosine", "m", -1, "must not be negative.", "psc-m-negative"),
    shape_case("PowerSineCosine", "n", -2, "must not be negative.", "psc-n-negative"),
    shape_case("PowerSineCosine", "k", 1e12, TOO_LARGE.format("9.2e+10"), "psc-k-key"),
    shape_case(
        "PowerSineCosine", "k", -1e12, TOO_LARGE.format("9.2e+10"), "psc-k-key-neg"
    ),
    shape_case("PowerSineCosine", "k", NAN, "must be finite.", "psc-k-nan"),
    shape_case(
        "PowerSineCosine", "phase", 1e11, TOO_LARGE.format("9.2e+10"), "psc-phase-key"
    ),
    shape_case("PowerSineCosine", "phase", -INF, "must be finite.", "psc-phase-inf"),
    shape_case("GaussianXPower", "m", -1, "must not be negative.", "gxp-m-negative"),
    shape_case("GaussianXPower", "m", 300, OVERFLOW, "gxp-peak-overflows"),
    shape_case("GaussianXPower", "m", 40, OVERFLOW, "gxp-wide-peak-overflows", w=1e3),
    shape_case("GaussianXPower", "w", -1.0, "must not be negative.", "gxp-w-negative"),
    shape_case("GaussianXPower", "t0", INF, "must be finite.", "gxp-t0-inf"),
]


@pytest.mark.parametrize("name, args, message", SHAPE_CASES)
def test_shape_parameters_refused(name, args, message):
    with pytest.raises(ValueError) as info:
        getattr(dz, name)(**args)
    assert str(info.value) == message


@pytest.mark.parametrize("name, args, message", SHAPE_CASES)
def test_shape_parameters_refused_in_bytes(name, args, message):
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(form([shape_record(name, args.values())]))
    assert str(info.value) == "Serialized envelope has an invalid parameter: " + message


# What each kind of check refuses, with the message's tail; every field of every
# shape the module lists is refused by its own check, so a new shape is
# covered by declaring its fields.
REFUSED_BY_CHECK = {
    "finite": [(NAN, "must be finite."), (INF, "must be finite.")],
    "keyed": [(NAN, "must be finite."), (-INF, "must be finite.")],
    "extent": [
        (-1.0, "must not be negative."),
        (NAN, "must be finite."),
        (INF, "must be finite."),
        (1e14, TOO_LARGE.format("9.2e+13")),
    ],
    "power": [(-1, "must not be negative.")],
    "amplitude": [
        (1e39, "must be finite and within the float32 range."),
        (NAN, "must be finite and within the float32 range."),
    ],
    "none": [],
}

REGISTRY_CASES = [
    shape_case(
        name, f["name"], value, tail, f"{name}-{f['name']}-{value!r}-{tail.split()[0]}"
    )
    for name, fields in SHAPE_FIELDS.items()
    for f in fields
    for value, tail in REFUSED_BY_CHECK[f["check"]]
    # Extents are keyed by the time quantum; other quanta give other bounds.
    if not (f["check"] == "extent" and value == 1e14 and f["quantum"] != 1e-5)
]


@pytest.mark.parametrize("name, args, message", REGISTRY_CASES)
def test_every_field_refuses_what_its_check_refuses(name, args, message):
    with pytest.raises(ValueError) as info:
        getattr(dz, name)(**args)
    assert str(info.value) == message
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(form([shape_record(name, args.values())]))
    assert str(info.value) == "Serialized envelope has an invalid parameter: " + message


@pytest.mark.parametrize("name", sorted(SHAPE_FIELDS))
def test_every_field_is_checked(name):
    """Parameters that reach a sample formula are checked: only booleans go
    unchecked."""
    for f in SHAPE_FIELDS[name]:
        assert f["check"] != "none" or f["type"] == "bool", (name, f["name"])


G = dz.Gaussian(0.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "build, message",
    [
        pytest.param(lambda: G * 1e39, FACTOR_MESSAGE, id="times-1e39"),
        pytest.param(lambda: 1e39 * G, FACTOR_MESSAGE, id="1e39-times"),
        pytest.param(lambda: G * NAN, FACTOR_MESSAGE, id="times-nan"),
        pytest.param(lambda: G * -INF, FACTOR_MESSAGE, id="times-minus-inf"),
        pytest.param(lambda: G * complex(1.0, 1e39), FACTOR_MESSAGE, id="times-1e39j"),
        pytest.param(lambda: G * complex(NAN, 0.0), FACTOR_MESSAGE, id="times-nan+0j"),
        pytest.param(lambda: (G * 1e30) * 1e30, FACTOR_MESSAGE, id="folded-real"),
        pytest.param(lambda: (G * 1e30) * 1e30j, FACTOR_MESSAGE, id="folded-complex"),
        pytest.param(lambda: (G * 1e30j) * 1e30, FACTOR_MESSAGE, id="folded-into-j"),
        pytest.param(
            lambda: dz.align(G, [0.0, 1.0], np.array([1.0, np.inf], np.float32)),
            ALIGN_MESSAGE,
            id="align-real-inf",
        ),
        pytest.param(
            lambda: dz.align(G, [0.0], [complex(NAN, 1.0)]),
            ALIGN_MESSAGE,
            id="align-complex-nan",
        ),
        pytest.param(
            lambda: dz.align(G * 1e30, [0.0, 2.0], np.array([1.0, 1e30], np.float32)),
            FACTOR_MESSAGE,
            id="align-folds-past-float32",
        ),
        pytest.param(
            lambda: dz.mix(G, NAN, 0.0, True),
            "mix parameter df must be finite.",
            id="mix-df-nan",
        ),
        pytest.param(
            lambda: dz.mix(G, 1e14, 0.0, True),
            "mix parameter df " + TOO_LARGE.format("9.2e+13"),
            id="mix-df-key",
        ),
        pytest.param(
            lambda: dz.mix(G, 0.1, INF, False),
            "mix parameter phase must be finite.",
            id="mix-phase-inf",
        ),
        pytest.param(
            lambda: dz.mix(dz.Rect(0.0, 1e11, 1.0), 0.1, 0.0, True),
            "mix parameter env must have a finite duration below 9.2e+10.",
            id="mix-duration-key",
        ),
        pytest.param(
            lambda: dz.mix(G >> NAN, 0.1, 0.0, True),
            "mix parameter env must have a finite duration below 9.2e+10.",
            id="mix-duration-nan",
        ),
        pytest.param(
            lambda: dz.mix(dz.align(G, []), NAN, 0.0, True),
            "mix parameter df must be finite.",
            id="mix-empty-sum-df-nan",
        ),
        pytest.param(
            lambda: dz.Custom(0.0, 0.5, np.array([1.0, 1e39])),
            CUSTOM_MESSAGE,
            id="custom-float64-1e39",
        ),
        pytest.param(
            lambda: dz.Custom(0.0, 0.5, np.array([np.nan], np.float32)),
            CUSTOM_MESSAGE,
            id="custom-nan",
        ),
        pytest.param(
            lambda: dz.Custom(0.0, 0.5, np.array([1.0, complex(0.0, np.inf)])),
            CUSTOM_MESSAGE,
            id="custom-complex-inf",
        ),
        pytest.param(
            lambda: dz.Custom(0.0, 0.5, np.array([np.longdouble("1e4000")])),
            CUSTOM_MESSAGE,
            id="custom-longdouble-overflow",
        ),
    ],
)
def test_factors_mix_and_custom_refused(build, message):
    with pytest.raises(ValueError) as info, np.errstate(over="ignore"):
        build()
    assert str(info.value) == message


def test_custom_keeps_its_earlier_checks_first():
    with pytest.raises(RuntimeError, match="^Custom envelope start must be finite.$"):
        dz.Custom(NAN, 0.5, np.array([np.inf]))
    with pytest.raises(RuntimeError, match="^Custom envelope dt must be positive.$"):
        dz.Custom(0.0, -1.0, np.array([np.inf]))


INVALID = "Serialized envelope has an invalid parameter: "


@pytest.mark.parametrize(
    "data, message",
    [
        pytest.param(
            form([struct.pack("<BBf", 13, 0, INF), rect_rec(0.0, 2.0)], [1]),
            INVALID + FACTOR_MESSAGE,
            id="real-factor-inf",
        ),
        pytest.param(
            form([struct.pack("<BBff", 13, 1, 1.0, NAN), rect_rec(0.0, 2.0)], [1]),
            INVALID + FACTOR_MESSAGE,
            id="complex-factor-nan",
        ),
        pytest.param(
            form([mixexp_rec(0.0, 2.0, NAN, 0.0)]),
            INVALID + "mix parameter df must be finite.",
            id="mixexp-df-nan",
        ),
        pytest.param(
            form([mixexp_rec(0.0, 2.0, 0.1, INF)]),
            INVALID + "mix parameter phase must be finite.",
            id="mixexp-phase-inf",
        ),
        pytest.param(
            form([mixexp_rec(0.0, 1e11, 0.1, 0.0)]),
            INVALID + "mix parameter env must have a finite duration below 9.2e+10.",
            id="mixexp-duration-key",
        ),
        pytest.param(
            form([custom_rec([1.0, INF])]), INVALID + CUSTOM_MESSAGE, id="custom-inf"
        ),
        pytest.param(
            form([custom_rec([NAN])]), INVALID + CUSTOM_MESSAGE, id="custom-nan"
        ),
        # The mix of the issue: a MixExp over [0, 2] on a Rect over [0, 4].
        pytest.param(
            form(
                [
                    struct.pack("<B", 11),
                    rect_rec(0.0, 4.0),
                    mixexp_rec(0.0, 2.0, 0.1, 0.0),
                ],
                [1, 2],
            ),
            MIX_SPAN_MESSAGE,
            id="mix-span-shorter",
        ),
        pytest.param(
            form(
                [
                    struct.pack("<B", 11),
                    rect_rec(0.0, 2.0),
                    mixexp_rec(1.0, 3.0, 0.1, 0.0),
                ],
                [1, 2],
            ),
            MIX_SPAN_MESSAGE,
            id="mix-span-moved",
        ),
        # Spans through a shift and a sum, one term off.
        pytest.param(
            form(
                [
                    struct.pack("<B", 11),
                    struct.pack("<BQ", 14, 2),
                    rect_rec(0.0, 2.0),
                    struct.pack("<Bd", 12, 10.0),
                    mixexp_rec(0.0, 2.0, 0.1, 0.0),
                ],
                [1, 4, 2, 3, 2],
            ),
            MIX_SPAN_MESSAGE,
            id="mix-over-a-wider-sum",
        ),
        pytest.param(
            form(
                [
                    struct.pack("<B", 11),
                    struct.pack("<BQ", 0 + 14, 0),
                    mixexp_rec(0.0, 2.0, 0.1, 0.0),
                ],
                [1, 2],
            ),
            MIX_SPAN_MESSAGE,
            id="mix-over-an-empty-sum",
        ),
        pytest.param(
            form(
                [
                    struct.pack("<B", 11),
                    struct.pack("<Bd", 12, INF),
                    rect_rec(0.0, 2.0),
                    mixexp_rec(0.0, 2.0, 0.1, 0.0),
                ],
                [1, 3, 2],
            ),
            MIX_SPAN_MESSAGE,
            id="mix-over-an-infinite-shift",
        ),
    ],
)
def test_reader_refuses(data, message):
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(data)
    assert str(info.value) == message


def test_crafted_mix_with_matching_span_reads_and_copies_bit_for_bit():
    """The same crafted mix with the span its envelope has reads back, and a
    copy renders the same bits (a mismatching span used to change them)."""
    g = dz.Rect(0.0, 4.0, 1.0) >> 0.3
    data = form(
        [
            struct.pack("<B", 11),
            struct.pack("<Bd", 12, 0.3),
            rect_rec(0.0, 4.0),
            mixexp_rec(g.start(), g.end(), 0.1, 0.0),
        ],
        [1, 3, 2],
    )
    env = dz.deserialization(data)
    t_a, a = dz.decode_envelope(env, dz.WaveCache(0.5))
    t_b, b = dz.decode_envelope(env.copy(), dz.WaveCache(0.5))
    assert t_a == t_b and a.tobytes() == b.tobytes()
    assert dz.serialization(env) == data


# ---------------------------------------------------------------- zero widths

RES = 0.5


def grid(t_first, size):
    return t_first + RES * np.arange(size)


@pytest.mark.parametrize(
    "env",
    [
        pytest.param(dz.Gaussian(1.0, 0.0, 1.0), id="gaussian"),
        pytest.param(dz.Gaussian(1.3, 0.0, 2.0), id="gaussian-off-grid"),
        pytest.param(dz.GaussianDRAG(1.0, 0.0, 1.0, 0.5, 0.1, 0.2), id="gdrag"),
        pytest.param(dz.GaussianXPower(1.0, 0.0, 1.0, 0), id="gxp-m0"),
        pytest.param(dz.GaussianXPower(1.3, 0.0, 1.0, 3), id="gxp-m3"),
        pytest.param(dz.CosineDRAG(1.0, 0.0, 1.0, 0.5, 0.1, 0.2), id="cdrag"),
        pytest.param(dz.PowerSineCosine(1.0, 0.0, 1.0, 0, 0, 1.0, 0.0), id="psc"),
        pytest.param(dz.PowerSineCosine(1.3, 0.0, 1.0, 1, 2, 3.0, 0.5), id="psc-off"),
        pytest.param(
            dz.RippleRect(1.0, 0.0, 1.0, 0.5, 0.1, 0.2, 0.3, 0.4), id="ripple"
        ),
        pytest.param(dz.Triangle(1.0, 0.0, 1.0, True), id="triangle"),
        pytest.param(dz.Rect(1.0, 0.0, 1.0), id="rect"),
        pytest.param(dz.Flattop(1.0, 0.0, 0.0, 0.0, 1.0), id="flattop"),
        # Vanishing but not zero: the variance or the phase underflow or overflow.
        pytest.param(dz.Gaussian(1.0, 1e-200, 1.0), id="gaussian-1e-200"),
        pytest.param(
            dz.GaussianDRAG(1.0, 5e-324, 1.0, 0.0, 0.1, 0.0), id="gdrag-5e-324"
        ),
        pytest.param(dz.CosineDRAG(1.0, 5e-324, 1.0, 0.0, 0.1, 0.0), id="cdrag-5e-324"),
        pytest.param(
            dz.PowerSineCosine(1.0, 5e-324, 1.0, 1, 1, 1e3, 0.0), id="psc-5e-324"
        ),
    ],
)
def test_zero_width_renders_zeros(env):
    _, wave = dz.decode_envelope(env, dz.WaveCache(RES))
    np.testing.assert_array_equal(wave, np.zeros(wave.size, wave.dtype))
    # The mixed form takes the complex path of the same samples.
    _, mixed = dz.decode_envelope(dz.mix(env, 0.05, 0.1, True), dz.WaveCache(RES))
    np.testing.assert_array_equal(mixed, np.zeros(mixed.size, mixed.dtype))


def sign(x):
    return np.sign(x)


def erf(x):
    return np.vectorize(math.erf)(x)


@pytest.mark.parametrize(
    "t0, tlen, w_left, w_right, amp",
    [
        pytest.param(1.0, 3.0, 0.0, 0.0, 0.8, id="hard-both-on-grid"),
        pytest.param(1.3, 2.1, 0.0, 0.0, -1.5, id="hard-both-off-grid"),
        pytest.param(1.0, 3.1, 0.0, 0.7, 1.0, id="hard-left"),
        pytest.param(1.0, 3.1, 0.6, 0.0, 1.0, id="hard-right"),
        pytest.param(2.0, 0.0, 0.0, 0.0, 1.0, id="no-length"),
    ],
)
def test_flattop_zero_width_edge_is_hard(t0, tlen, w_left, w_right, amp):
    """Half height on the start edge itself, full height inside, zero outside
    the half-open span (the end edge of a zero width included)."""
    t_first, wave = dz.decode_envelope(
        dz.Flattop(t0, tlen, w_left, w_right, amp), dz.WaveCache(RES)
    )
    t = grid(t_first, wave.size)
    a, b = t0, t0 + tlen
    k = 2 * math.sqrt(math.log(2))
    right = sign(b - t) if w_right == 0 else erf((b - t) * k / max(w_right, 1e-300))
    left = sign(a - t) if w_left == 0 else erf((a - t) * k / max(w_left, 1e-300))
    expected = amp * (right - left) / 2
    span = dz.Flattop(t0, tlen, w_left, w_right, amp)
    expected[(t < span.start()) | (t >= span.end())] = 0
    np.testing.assert_allclose(wave, expected, rtol=0, atol=1e-6 * abs(amp))
    if w_left == w_right == 0:
        np.testing.assert_array_equal(wave, expected.astype(np.float32))
    if t0 == 1.0 and w_left == 0:
        on_edge = np.flatnonzero(t == t0)
        assert wave[on_edge].tolist() == [np.float32(amp) / 2]  # on the edge


# ---------------------------------------------------------------- properties


def quanta(value, quantum):
    """llround(value / quantum): halves round away from zero."""
    q = value / quantum
    whole = math.floor(abs(q))
    whole += 1 if abs(q) - whole >= 0.5 else 0
    return int(math.copysign(whole, q)) if whole else 0


def keys(name, a):
    """The quantised parameters that identify a shape to the cache."""
    if name == "Gaussian":
        return [quanta(a["w"], 1e-5)]
    if name in ("GaussianDRAG", "CosineDRAG"):
        return [quanta(a["w"], 1e-5), quanta(a["coef"], 1e-8), quanta(a["df"], 1e-5)]
    if name == "Triangle":
        return [quanta(a["tlen"], 1e-5), int(a["fall"])]
    if name == "Rect":
        return [quanta(a["tlen"], 1e-5)]
    if name == "Flattop":
        return [quanta(a[p], 1e-5) for p in ("w_left", "w_right", "tlen")]
    if name == "RippleRect":
        params = ("ripple0", "ripple1", "ripple2", "ripple3", "w", "tlen")
        return [quanta(a[p], 1e-5) for p in params]
    if name == "PowerSineCosine":
        return [
            quanta(a["tlen"], 1e-5),
            a["m"],
            a["n"],
            quanta(a["k"], 1e-8),
            quanta(a["phase"], 1e-8),
        ]
    return [quanta(a["w"], 1e-5), a["m"]]


# Extents small enough to render quickly, with the degenerate and tiny values
# where formulas divide by them.
extent = st.one_of(
    st.sampled_from([0.0, 5e-324, 1e-300, 1e-12, 1e-6, 1e-5]),
    st.floats(0.0, 40.0),
)


# Values up to just below the key limit of their quantum.
def keyed(quantum):
    limit = 9.19e18 * quantum
    return st.one_of(
        st.floats(-limit, limit), st.floats(-10.0, 10.0), st.sampled_from([0.0, -0.0])
    )


power = st.integers(0, 2**31 - 1) | st.integers(0, 8)
t0 = st.floats(-50.0, 50.0)
amp = st.floats(-FLOAT32_MAX, FLOAT32_MAX, width=32) | st.floats(-2.0, 2.0)

SHAPE_STRATEGIES = {
    "Gaussian": st.fixed_dictionaries({"t0": t0, "w": extent, "amp": amp}),
    "GaussianDRAG": st.fixed_dictionaries(
        {
            "t0": t0,
            "w": extent,
            "amp": amp,
            "coef": keyed(1e-8),
            "df": keyed(1e-5),
            "phase": st.floats(-1e300, 1e300),
        }
    ),
    "Triangle": st.fixed_dictionaries(
        {"t0": t0, "tlen": extent, "amp": amp, "fall": st.booleans()}
    ),
    "Rect": st.fixed_dictionaries({"t0": t0, "tlen": extent, "amp": amp}),
    "Flattop": st.fixed_dictionaries(
        {"t0": t0, "tlen": extent, "w_left": extent, "w_right": extent, "amp": amp}
    ),
    "RippleRect": st.fixed_dictionaries(
        {
            "t0": t0,
            "tlen": extent,
            "amp": amp,
            "w": extent,
            "ripple0": keyed(1e-5),
            "ripple1": keyed(1e-5),
            "ripple2": keyed(1e-5),
            "ripple3": keyed(1e-5),
        }
    ),
    "PowerSineCosine": st.fixed_dictionaries(
        {
            "t0": t0,
            "tlen": extent,
            "amp": amp,
            "m": power,
            "n": power,
            "k": keyed(1e-8),
            "phase": keyed(1e-8),
        }
    ),
    "GaussianXPower": st.fixed_dictionaries(
        {"t0": t0, "w": extent, "amp": amp, "m": power}
    ),
}
SHAPE_STRATEGIES["CosineDRAG"] = SHAPE_STRATEGIES["GaussianDRAG"]

shape = st.sampled_from(sorted(SHAPE_STRATEGIES)).flatmap(
    lambda name: st.tuples(st.just(name), SHAPE_STRATEGIES[name])
)


def build(name, args):
    """The shape, or None when its parameters are refused."""
    try:
        return getattr(dz, name)(**args)
    except ValueError as exc:
        # Only the checks that bound the samples refuse values in range here.
        assert OVERFLOW in str(exc), exc
        return None


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(shape=shape, resolution=st.sampled_from([0.5, 0.25, 3.0]))
def test_every_accepted_shape_renders_finite_samples(shape, resolution):
    name, args = shape
    env = build(name, args)
    if env is None:
        return
    # The unit-amplitude shape: an amplitude near the float32 limit times a
    # sample above 1 overflows like any float32 product.
    unit = getattr(dz, name)(**dict(args, amp=1.0))
    for target in (
        env if abs(args["amp"]) <= 1 else unit,
        dz.mix(unit, 0.01, 0.2, True),
    ):
        _, wave = dz.decode_envelope(target, dz.WaveCache(resolution))
        assert np.isfinite(wave).all(), (name, args)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(first=shape, data=st.data())
def test_cache_keys_are_the_exact_parameters(first, data):
    """Each cached vector is listed under the quantised parameters of its
    shape; two shapes share one only when their parameters are the same
    numbers (and their sample counts equal), so a shape rendered after another
    equals its own rendering in a fresh cache, bit for bit."""
    name, a = first
    b = data.draw(SHAPE_STRATEGIES[name])
    a, b = dict(a, t0=0.0, amp=1.0), dict(b, t0=0.0, amp=1.0)
    env_a, env_b = build(name, a), build(name, b)
    if env_a is None or env_b is None:
        return
    shared = dz.WaveCache(0.5)
    dz.decode_envelope(env_a, shared)
    t_b, wave_b = dz.decode_envelope(env_b, shared)
    t_fresh, fresh_b = dz.decode_envelope(env_b, dz.WaveCache(0.5))
    entries = [e for e in shared.entries() if e[0] == name]
    assert len(entries) == len(shared)
    assert {tuple(e[2]) for e in entries} == {
        tuple(keys(name, a)),
        tuple(keys(name, b)),
    }
    # The parameters that enter the samples (a DRAG phase goes into the scale);
    # repr tells apart every two floats, -0.0 and 0.0 included.
    scale_only = {"phase"} if name.endswith("DRAG") else set()
    same = repr(sorted((k, v) for k, v in a.items() if k not in scale_only)) == repr(
        sorted((k, v) for k, v in b.items() if k not in scale_only)
    )
    assert len(entries) == (1 if same else 2)
    assert t_b == t_fresh and wave_b.tobytes() == fresh_b.tobytes()


@pytest.mark.parametrize(
    "t0, w, m, resolution",
    [
        # A coarse grid puts a sample near the peak (x ~ 1.7) of a narrow pulse
        # of high power, where x**m alone overflows a double: it lies beyond
        # the span, so it is zero.
        pytest.param(0.3, 0.089, 2000, 1.0, id="peak-beyond-the-span"),
        pytest.param(0.0, 1e-3, 1000, 3.0, id="narrow-high-power"),
        pytest.param(0.3, 1.0, 30, 0.5, id="ordinary"),
    ],
)
def test_gaussian_x_power_is_finite_far_from_its_centre(t0, w, m, resolution):
    t_first, wave = dz.decode_envelope(
        dz.GaussianXPower(t0, w, 1.0, m), dz.WaveCache(resolution)
    )
    x = t_first + resolution * np.arange(wave.size) - t0
    sigma = w / (2 * math.sqrt(2 * math.log(2)))
    with np.errstate(divide="ignore"):
        log_value = m * np.log(np.abs(x)) - x**2 / (2 * sigma**2)
    expected = np.where((x < 0) & (m % 2 == 1), -1.0, 1.0) * np.exp(log_value)
    expected[(x < -3 * w - 1e-12) | (x >= 3 * w - 1e-12)] = (
        0  # outside [t0 - 3w, t0 + 3w)
    )
    assert np.isfinite(wave).all()
    np.testing.assert_allclose(wave, expected, rtol=1e-5, atol=1e-30)
