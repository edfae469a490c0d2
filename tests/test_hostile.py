"""Hostile numbers, wrong types and corrupt bytes at every entry point.

NaN, infinities, negative zero, huge and tiny values end in a result or in a
clear Python exception (parameters that would render wrong or non-finite
samples are refused with a ValueError naming them); requests for more
samples than the machine can hold end in MemoryError before anything is
allocated; arguments of the wrong type end in TypeError. Each entry point has
one table of cases; every case is a test of its own (`-k` selects one), and
the selected cases of a table run together in a child process, so that a crash
fails the case that crashed instead of ending the test run.
"""

import math
import pickle
import random
import re
import struct
import sys
import traceback

import divudezid_udi as dz
import numpy as np
import pytest
from support import FREE_BYTES, VALID_ARGUMENTS, clipped, graph_bytes, run_child

RES = 0.5
NAN, INF = math.nan, math.inf

# Hostile values for every floating-point argument.
HOSTILE = {
    "nan": NAN,
    "inf": INF,
    "-inf": -INF,
    "-0": -0.0,
    "1e300": 1e300,
    "-1e300": -1e300,
    "1e15": 1e15,
    "denormal": 5e-324,
    "1e-300": 1e-300,
}
WRONG_FLOATS = {"str": "1.0", "None": None, "complex": 1j, "list": [1.0]}

# The module's own messages: anything else (a message of the C++ library, of
# the binding layer, an empty one) is not a clear report.
CLEAR_MESSAGES = {
    "Envelope start time is not finite.",
    "Envelope start time is out of range.",
    "Envelope duration is not finite.",
    "Envelope duration is negative.",
    "Window start is not finite.",
    "Window end is not finite.",
    "Window start is out of range.",
    "Window end is out of range.",
    "Input start > env.end()!",
    "Input end < env.start()!",
    "An empty EnvSum has no start, end or samples.",
    "Envelope graph is nested too deeply (more than 1000 levels).",
    "LazyArray cannot be multiplied by other LazyArray with different sizes.",
    "Block can not cover the envelope!",
    "Block can not cover the envelope! Block edge falls in env duration.",
    "There is env not in any block!",
    "Custom envelope dt must be positive.",
    "Custom envelope dt must be finite.",
    "Custom envelope start must be finite.",
    "Custom envelope data must not be empty.",
    "Serialized envelope has no nodes.",
    "Serialized envelope is truncated.",
    "Serialized envelope references a missing node.",
    "Serialized envelope references form a cycle.",
    "Serialized envelope has bytes after its end.",
    "Serialized envelope has a node that its root does not reach.",
    "Serialized EnvMix must reference a MixExp as its second child.",
    "Serialized envelope has an invalid flag byte.",
    "Unknown envelope type.",
    "Serialized EnvMix span does not match its envelope.",
    "Envelope factor must be finite and within the float32 range.",
    "align amplitudes must be finite and within the float32 range.",
    "Custom parameter data must be finite and within the float32 range.",
    "mix parameter env must have a finite duration below 9.2e+10.",
}
CLEAR_PREFIXES = (
    "Serialized envelope reaches its shared parts along too many paths",
    "Serialized envelope has an invalid parameter: ",
)
# A constructor's refusal of one of its parameters.
PARAMETER_REFUSED = re.compile(
    r"\w+ parameter \w+ (must be finite\.|must not be negative\.|"
    r"must be finite and within the float32 range\.|"
    r"is too large \(its magnitude must stay below [0-9.e+]+\)\.|"
    r"is too large: the samples would overflow float32\.)"
)
FACTOR_REFUSED = (
    ValueError,
    "Envelope factor must be finite and within the float32 range.",
)
CUSTOM_REFUSED = (
    ValueError,
    "Custom parameter data must be finite and within the float32 range.",
)
START_NOT_FINITE = (RuntimeError, "Envelope start time is not finite.")
START_OUT_OF_RANGE = (RuntimeError, "Envelope start time is out of range.")
DURATION_NOT_FINITE = (RuntimeError, "Envelope duration is not finite.")
TRUNCATED = (RuntimeError, "Serialized envelope is truncated.")
CONTIGUOUS = (
    RuntimeError,
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray",
)


# ---------------------------------------------------------------- outcomes


class Outcome:
    """What a case must end in: a result the check accepts, or an exception."""

    def __init__(self, result=None, error=None, clear=False, refusable=False):
        self.result, self.error, self.clear = result, error, clear
        # Whether a clear ValueError refusing the value is accepted too.
        self.refusable = refusable

    def judge(self, call):
        try:
            value = call()
        except Exception as exc:  # noqa: BLE001 - every exception is judged below
            if self.refusable and type(exc) is ValueError and is_clear(exc):
                return None
            if self.error is not None:
                kinds, message = self.error
                kinds = kinds if isinstance(kinds, tuple) else (kinds,)
                if type(exc) not in kinds or (
                    message is not None and str(exc) != message
                ):
                    names = "/".join(k.__name__ for k in kinds)
                    return f"raised {type(exc).__name__}({str(exc)[:300]!r}), expected {names}({message!r})"
                return None
            if self.clear and is_clear(exc):
                return None
            return f"raised {type(exc).__name__}({str(exc)[:300]!r})"
        if self.error is not None:
            return f"returned {value!r:.200}, expected an exception {self.error}"
        if self.result is not None:
            problem = self.result(value)
            if problem:
                return problem
        return None


def is_clear(exc):
    if isinstance(exc, MemoryError):
        return True
    message = str(exc)
    return type(exc) in (RuntimeError, ValueError) and (
        message in CLEAR_MESSAGES
        or message.startswith(CLEAR_PREFIXES)
        or PARAMETER_REFUSED.fullmatch(message) is not None
    )


def raises(kind, message=None):
    return Outcome(error=(kind, message))


TYPE_ERROR = raises(TypeError)
MEMORY_ERROR = raises(MemoryError)
# An object whose __init__ never ran is refused, whatever the wording.
REFUSED = raises((TypeError, RuntimeError))


def result(check=None):
    return Outcome(result=check or (lambda value: None))


def refused_or(outcome):
    """The outcome, or a clear ValueError refusing the value."""
    outcome.refusable = True
    return outcome


# Either a result or one of the module's own exceptions.
CLEAR = Outcome(clear=True)


def wave_problem(decoded):
    """None when `decoded` is a proper (start, samples) pair."""
    t0, wave = decoded
    if not isinstance(t0, float) or not math.isfinite(t0):
        return f"start time {t0!r}"
    if (
        not isinstance(wave, np.ndarray)
        or wave.ndim != 1
        or wave.dtype not in (np.float32, np.complex64)
    ):
        return f"samples {wave!r:.100}"
    return None


def decode(env, *window, res=RES):
    return dz.decode_envelope(env, dz.WaveCache(res), *window)


def decoded_like(expected_env, *window):
    """Check: the samples equal those of `expected_env`, an equivalent envelope."""
    t_expected, expected = decode(expected_env, *window)

    def check(decoded):
        problem = wave_problem(decoded)
        if problem:
            return problem
        if decoded[0] != t_expected or not np.array_equal(
            decoded[1], expected, equal_nan=True
        ):
            return f"samples {decoded} differ from {(t_expected, expected)}"
        return None

    return result(check)


def misaligned(values, dtype):
    """An array one byte past an aligned address, holding `values`."""
    values = np.asarray(values, dtype)
    view = np.frombuffer(
        bytearray(values.nbytes + 1), dtype, count=values.size, offset=1
    )
    view[:] = values
    assert not view.flags.aligned
    return view


def strided(values, dtype):
    return np.repeat(np.asarray(values, dtype), 2)[::2]


# ---------------------------------------------------------------- tables


def table_wave_cache():
    g = dz.Rect(0.0, 2.0, 1.0)
    # Refused resolutions are tested in test_core.py.
    table = [
        (f"resolution-{k}", lambda v=v: dz.WaveCache(v), TYPE_ERROR)
        for k, v in WRONG_FLOATS.items()
    ]
    table += [
        (
            "largest-resolution-renders",
            lambda: decode(g, res=9e13),
            result(wave_problem),
        ),
        (
            "smallest-resolution-renders",
            lambda: decode(g, res=1e-5),
            result(wave_problem),
        ),
        (
            "far-pulses-on-a-coarse-grid",
            lambda: decode(g + (g >> 1e13), res=9e13),
            result(wave_problem),
        ),
        (
            "long-pulse-on-a-fine-grid",
            lambda: decode(dz.Rect(0.0, 1e9, 1.0), res=1e-5),
            MEMORY_ERROR,
        ),
        (
            "cache-not-initialised-repr",
            lambda: repr(dz.WaveCache.__new__(dz.WaveCache)),
            REFUSED,
        ),
        (
            "cache-not-initialised-resolution",
            lambda: dz.WaveCache.__new__(dz.WaveCache).resolution(),
            REFUSED,
        ),
        (
            "cache-not-initialised-decode",
            lambda: dz.decode_envelope(g, dz.WaveCache.__new__(dz.WaveCache)),
            REFUSED,
        ),
    ]
    return table


SHAPES = {name: (getattr(dz, name), args) for name, args in VALID_ARGUMENTS.items()}


def shape_round_trip(cls, args):
    """Builds the shape, checks it survives pickling bit for bit, then decodes
    it alone and mixed (the complex path)."""
    env = cls(**args)
    data = dz.serialization(env)
    again = pickle.loads(pickle.dumps(env))
    assert (
        type(again) is cls
        and dz.serialization(again) == data
        and repr(env) == repr(again)
    )
    assert dz.serialization(env.copy()) == data
    decoded = []
    for target in (env, dz.mix(env, 0.1, 0.2, True)):
        try:
            decoded.append(decode(target))
        except Exception as exc:  # noqa: BLE001 - judged by the caller
            decoded.append(exc)
    return decoded


def shape_outcome(shape, arg, label):
    """Both decodes: results, or the same clear error for both."""

    def check(decoded):
        for d in decoded:
            if isinstance(d, Exception):
                if not is_clear(d):
                    return f"raised {type(d).__name__}({d})"
                if expected_error and (type(d), str(d)) != expected_error:
                    return f"raised {type(d).__name__}({d}), expected {expected_error}"
            else:
                if expected_error:
                    return f"returned {d}, expected {expected_error}"
                problem = wave_problem(d)
                if problem:
                    return problem
                if arg == "amp" and label == "nan" and not np.isnan(d[1]).all():
                    return f"NaN amplitude gave {d[1]}"
        return None

    expected_error = None
    if arg == "t0":
        if label in ("nan", "inf", "-inf"):
            expected_error = START_NOT_FINITE
        elif label in ("1e300", "-1e300", "1e15"):
            expected_error = START_OUT_OF_RANGE
    if arg == "tlen":
        if label in ("nan", "inf", "-inf"):
            expected_error = DURATION_NOT_FINITE
        elif label == "-1e300":
            expected_error = (RuntimeError, "Envelope duration is negative.")
        elif label in ("1e300", "1e15"):
            expected_error = (MemoryError, None)
    if expected_error == (MemoryError, None):
        return result(
            lambda decoded: (
                None
                if all(isinstance(d, MemoryError) for d in decoded)
                else f"expected MemoryError from both decodes, got {decoded}"
            )
        )
    return result(check)


def all_rendered(decoded):
    for d in decoded:
        problem = (
            f"raised {type(d).__name__}({d})"
            if isinstance(d, Exception)
            else wave_problem(d)
        )
        if problem:
            return problem
    return None


def table_shapes():
    # Negative lengths are refused, however little below zero.
    table = [
        (
            f"Rect-tlen-{tlen}",
            lambda tlen=tlen: decode(dz.Rect(0.0, tlen, 1.0)),
            raises(ValueError, "Rect parameter tlen must not be negative."),
        )
        for tlen in (-0.25, -0.5, -0.75, -1.0, -1.25, -1.5, -2.0, -1e300)
    ]
    for shape, (cls, defaults) in SHAPES.items():
        for arg, default in defaults.items():
            if isinstance(default, bool):
                wrong = {"str": "yes", "list": [True]}
                values = {}
            elif isinstance(default, int):
                wrong = {"float": 1.5, "too-big": 2**31, "str": "2", "None": None}
                values = {"int-max": 2**31 - 1, "int-min": -(2**31)}
            else:
                wrong = WRONG_FLOATS
                values = HOSTILE
            for label, value in values.items():
                args = dict(defaults, **{arg: value})
                outcome = (
                    shape_outcome(shape, arg, label)
                    if isinstance(default, float)
                    else result(all_rendered)
                )
                if label != "-0":
                    outcome = refused_or(outcome)
                table.append(
                    (
                        f"{shape}-{arg}-{label}",
                        lambda c=cls, a=args: shape_round_trip(c, a),
                        outcome,
                    )
                )
            for label, value in wrong.items():
                args = dict(defaults, **{arg: value})
                table.append(
                    (f"{shape}-{arg}-{label}", lambda c=cls, a=args: c(**a), TYPE_ERROR)
                )
    return table


def table_operators():
    g = dz.Gaussian(0.0, 1.0, 1.0)
    table = []
    for label, v in HOSTILE.items():
        table += [
            (
                f"times-{label}",
                lambda v=v: decode(g * v),
                refused_or(result(wave_problem)),
            ),
            (
                f"times-{label}-from-the-left",
                lambda v=v: decode(v * g),
                refused_or(result(wave_problem)),
            ),
            (
                f"times-complex-real-part-{label}",
                lambda v=v: decode(g * complex(v, 1.0)),
                refused_or(result(wave_problem)),
            ),
            (
                f"times-complex-imaginary-part-{label}",
                lambda v=v: decode(g * complex(1.0, v)),
                refused_or(result(wave_problem)),
            ),
        ]
        shifted = {
            "nan": START_NOT_FINITE,
            "inf": START_NOT_FINITE,
            "-inf": START_NOT_FINITE,
        }
        shifted.update({k: START_OUT_OF_RANGE for k in ("1e300", "-1e300", "1e15")})
        table.append(
            (
                f"shift-{label}",
                lambda v=v: decode(g >> v),
                raises(*shifted[label]) if label in shifted else result(wave_problem),
            )
        )
        if label == "-0":
            table.append(
                (
                    f"plus-{label}",
                    lambda v=v: (g + v) is g and (v + g) is g or "not g",
                    result(lambda same: None if same is True else same),
                )
            )
        else:
            table += [
                (
                    f"plus-{label}",
                    lambda v=v: g + v,
                    raises(ValueError, "Cannot add a non-zero constant to an envelope"),
                ),
                (
                    f"plus-{label}-from-the-left",
                    lambda v=v: v + g,
                    raises(ValueError, "Cannot add a non-zero constant to an envelope"),
                ),
            ]
    table += [
        ("times-nan-is-refused", lambda: decode(g * NAN), raises(*FACTOR_REFUSED)),
        (
            "times-complex-nan-is-refused",
            lambda: decode(g * complex(NAN, 0.0)),
            raises(*FACTOR_REFUSED),
        ),
        (
            "far-apart-sum-needs-too-much-memory",
            lambda: decode(g + (g >> 1e13)),
            MEMORY_ERROR,
        ),
        ("times-str", lambda: g * "2", TYPE_ERROR),
        ("times-None", lambda: g * None, TYPE_ERROR),
        ("times-list", lambda: g * [2.0], TYPE_ERROR),
        ("shift-str", lambda: g >> "1", TYPE_ERROR),
        ("shift-None", lambda: g >> None, TYPE_ERROR),
        ("shift-complex", lambda: g >> 1j, TYPE_ERROR),
        ("plus-str", lambda: g + "a", TYPE_ERROR),
        ("plus-complex", lambda: g + 1j, TYPE_ERROR),
        (
            "plus-None",
            lambda: g + None,
            raises(
                TypeError, "__add__(): argument 'other' must be an envelope, not None"
            ),
        ),
        (
            "iadd-None",
            lambda: g.__iadd__(None),
            raises(
                TypeError, "__iadd__(): argument 'other' must be an envelope, not None"
            ),
        ),
        (
            "radd-None",
            lambda: g.__radd__(None),
            raises(
                TypeError, "__radd__(): argument 'other' must be an envelope, not None"
            ),
        ),
        ("shape-not-initialised-repr", lambda: repr(dz.Rect.__new__(dz.Rect)), REFUSED),
        ("shape-not-initialised-plus", lambda: g + dz.Rect.__new__(dz.Rect), REFUSED),
        (
            "shape-not-initialised-decode",
            lambda: decode(dz.Rect.__new__(dz.Rect)),
            REFUSED,
        ),
        (
            "sum-not-initialised-pickle",
            lambda: pickle.dumps(dz.EnvSum.__new__(dz.EnvSum)),
            REFUSED,
        ),
    ]
    return table


def table_mix():
    g = dz.Rect(0.0, 2.0, 1.0)
    table = []
    for label, v in HOSTILE.items():
        for dynamical in (True, False):
            table += [
                (
                    f"df-{label}-{dynamical}",
                    lambda v=v, d=dynamical: decode(dz.mix(g, v, 0.0, d)),
                    refused_or(result(wave_problem)),
                ),
                (
                    f"phase-{label}-{dynamical}",
                    lambda v=v, d=dynamical: decode(dz.mix(g, 0.0, v, d)),
                    refused_or(result(wave_problem)),
                ),
                (
                    f"shifted-after-mixing-{label}-{dynamical}",
                    lambda v=v, d=dynamical: decode(dz.mix(g, 0.1, 0.2, d) >> v),
                    CLEAR,
                ),
            ]
    table += [
        (
            "df-nan-is-refused",
            lambda: decode(dz.mix(g, NAN, 0.0, True)),
            raises(ValueError, "mix parameter df must be finite."),
        ),
        (
            "phase-nan-is-refused",
            lambda: decode(dz.mix(g, 0.0, NAN, False)),
            raises(ValueError, "mix parameter phase must be finite."),
        ),
        (
            "span-not-finite",
            lambda: decode(dz.mix(dz.Custom(0.0, 1e308, np.ones(3)), 0.1, 0.0, True)),
            raises(
                ValueError,
                "mix parameter env must have a finite duration below 9.2e+10.",
            ),
        ),
        ("df-str", lambda: dz.mix(g, "1", 0.0, True), TYPE_ERROR),
        ("phase-None", lambda: dz.mix(g, 0.1, None, True), TYPE_ERROR),
        ("dynamical-str", lambda: dz.mix(g, 0.1, 0.0, "yes"), TYPE_ERROR),
        (
            "env-None",
            lambda: dz.mix(None, 0.1, 0.0, True),
            raises(TypeError, "mix(): argument 'env' must be an envelope, not None"),
        ),
        ("env-number", lambda: dz.mix(1.0, 0.1, 0.0, True), TYPE_ERROR),
    ]
    return table


def table_decode_window():
    g = dz.Rect(0.0, 2.0, 1.0)
    table = [
        (
            "start-nan",
            lambda: decode(g, NAN, 2.0),
            raises(RuntimeError, "Window start is not finite."),
        ),
        (
            "start-inf",
            lambda: decode(g, INF, 2.0),
            raises(RuntimeError, "Window start is not finite."),
        ),
        (
            "start--inf",
            lambda: decode(g, -INF, 2.0),
            raises(RuntimeError, "Window start is not finite."),
        ),
        (
            "end-nan",
            lambda: decode(g, 0.0, NAN),
            raises(RuntimeError, "Window end is not finite."),
        ),
        (
            "end-inf",
            lambda: decode(g, 0.0, INF),
            raises(RuntimeError, "Window end is not finite."),
        ),
        (
            "end--inf",
            lambda: decode(g, 0.0, -INF),
            raises(RuntimeError, "Window end is not finite."),
        ),
        (
            "start--1e300",
            lambda: decode(g, -1e300, 2.0),
            raises(RuntimeError, "Window start is out of range."),
        ),
        (
            "end-1e300",
            lambda: decode(g, 0.0, 1e300),
            raises(RuntimeError, "Window end is out of range."),
        ),
        (
            "start-1e300",
            lambda: decode(g, 1e300, 2e300),
            raises(RuntimeError, "Input start > env.end()!"),
        ),
        (
            "end--1e300",
            lambda: decode(g, -10.0, -1e300),
            raises(RuntimeError, "Input end < env.start()!"),
        ),
        ("window-needs-too-much-memory", lambda: decode(g, -1e15, 1e15), MEMORY_ERROR),
        (
            "start-after-end-inside",
            lambda: decode(g, 1.5, 0.5),
            result(lambda d: wave_problem(d) or (None if d[1].size == 0 else d)),
        ),
        ("start--0", lambda: decode(g, -0.0, 2.0), decoded_like(g, 0.0, 2.0)),
        ("start-denormal", lambda: decode(g, 5e-324, 2.0), decoded_like(g, 0.0, 2.0)),
        (
            "complex-start-nan",
            lambda: decode(g * 1j, NAN, 2.0),
            raises(RuntimeError, "Window start is not finite."),
        ),
        (
            "complex-window-needs-too-much-memory",
            lambda: decode(g * 1j, -1e15, 1e15),
            MEMORY_ERROR,
        ),
        ("start-str", lambda: decode(g, "0", 2.0), TYPE_ERROR),
        ("end-None", lambda: decode(g, 0.0, None), TYPE_ERROR),
        ("end-complex", lambda: decode(g, 0.0, 2j), TYPE_ERROR),
        ("cache-None", lambda: dz.decode_envelope(g, None), TYPE_ERROR),
        ("cache-number", lambda: dz.decode_envelope(g, 0.5), TYPE_ERROR),
        (
            "env-None",
            lambda: dz.decode_envelope(None, dz.WaveCache(RES)),
            raises(
                TypeError,
                "decode_envelope(): argument 'env' must be an envelope, not None",
            ),
        ),
        ("env-str", lambda: dz.decode_envelope("Rect", dz.WaveCache(RES)), TYPE_ERROR),
    ]
    return table


def custom(start, dt, data):
    return decode(dz.Custom(start, dt, data))


def table_custom():
    ones = np.ones(3)
    table = []
    for label, v in HOSTILE.items():
        start_outcome = {
            "nan": raises(RuntimeError, "Custom envelope start must be finite."),
            "inf": raises(RuntimeError, "Custom envelope start must be finite."),
            "-inf": raises(RuntimeError, "Custom envelope start must be finite."),
            "1e300": raises(*START_OUT_OF_RANGE),
            "-1e300": raises(*START_OUT_OF_RANGE),
            "1e15": raises(*START_OUT_OF_RANGE),
        }.get(label, result(wave_problem))
        dt_outcome = {
            "nan": raises(RuntimeError, "Custom envelope dt must be positive."),
            "inf": raises(RuntimeError, "Custom envelope dt must be finite."),
            "-inf": raises(RuntimeError, "Custom envelope dt must be positive."),
            "-0": raises(RuntimeError, "Custom envelope dt must be positive."),
            "-1e300": raises(RuntimeError, "Custom envelope dt must be positive."),
            "1e300": MEMORY_ERROR,
            "1e15": MEMORY_ERROR,
        }.get(label, result(wave_problem))
        table += [
            (f"start-{label}", lambda v=v: custom(v, RES, ones), start_outcome),
            (f"dt-{label}", lambda v=v: custom(0.0, v, ones), dt_outcome),
            (
                f"sample-{label}",
                lambda v=v: custom(0.0, RES, np.array([1.0, v, 1.0])),
                refused_or(result(wave_problem)),
            ),
            (
                f"complex-sample-{label}",
                lambda v=v: custom(0.0, RES, np.array([1.0, complex(v, v)])),
                refused_or(result(wave_problem)),
            ),
        ]
    table += [
        (
            "samples-nan",
            lambda: custom(0.0, RES, np.full(3, NAN)),
            raises(*CUSTOM_REFUSED),
        ),
        (
            "float64-too-big-for-float32",
            lambda: custom(0.0, RES, np.array([1e300])),
            raises(*CUSTOM_REFUSED),
        ),
        (
            "largest-int64",
            lambda: custom(0.0, RES, np.array([2**63 - 1])),
            result(wave_problem),
        ),
        (
            "largest-uint64",
            lambda: custom(0.0, RES, np.array([2**64 - 1], np.uint64)),
            result(wave_problem),
        ),
        (
            "float16-extremes",
            lambda: custom(0.0, RES, np.array([65504, -np.inf, np.nan], np.float16)),
            raises(*CUSTOM_REFUSED),
        ),
        (
            "float16-largest",
            lambda: custom(0.0, RES, np.array([65504, -65504], np.float16)),
            result(wave_problem),
        ),
        (
            "longdouble-overflow",
            lambda: custom(0.0, RES, np.array([np.longdouble("1e4000")])),
            raises(*CUSTOM_REFUSED),
        ),
        (
            "misaligned-float64",
            lambda: custom(0.0, RES, misaligned([1, 2, 3], np.float64)),
            decoded_like(dz.Custom(0.0, RES, np.array([1.0, 2.0, 3.0]))),
        ),
        (
            "misaligned-float32",
            lambda: custom(0.0, RES, misaligned([1, 2, 3], np.float32)),
            decoded_like(dz.Custom(0.0, RES, np.array([1.0, 2.0, 3.0]))),
        ),
        (
            "misaligned-complex128",
            lambda: custom(0.0, RES, misaligned([1j, 2], np.complex128)),
            decoded_like(dz.Custom(0.0, RES, np.array([1j, 2.0]))),
        ),
        (
            "misaligned-complex64",
            lambda: custom(0.0, RES, misaligned([1j, 2], np.complex64)),
            decoded_like(dz.Custom(0.0, RES, np.array([1j, 2.0]))),
        ),
        (
            "strided-float64",
            lambda: custom(0.0, RES, strided([1, 2], np.float64)),
            raises(*CONTIGUOUS),
        ),
        (
            "empty",
            lambda: custom(0.0, RES, np.array([])),
            raises(RuntimeError, "Custom envelope data must not be empty."),
        ),
        (
            "zero-dimensional",
            lambda: custom(0.0, RES, np.array(1.0)),
            raises(RuntimeError, "Custom envelope data must be a 1-D array."),
        ),
        (
            "two-dimensional",
            lambda: custom(0.0, RES, np.ones((2, 2))),
            raises(RuntimeError, "Custom envelope data must be a 1-D array."),
        ),
        (
            "objects",
            lambda: custom(0.0, RES, np.array([1.0, None])),
            raises(RuntimeError, "Custom envelope data must be a numeric 1-D array."),
        ),
        (
            "dates",
            lambda: custom(0.0, RES, np.array(["2020-01-01"], "datetime64[D]")),
            raises(RuntimeError, "Custom envelope data must be a numeric 1-D array."),
        ),
        (
            "records",
            lambda: custom(0.0, RES, np.zeros(2, [("a", "f4")])),
            raises(RuntimeError, "Custom envelope data must be a numeric 1-D array."),
        ),
        (
            "data-list",
            lambda: custom(0.0, RES, [1.0, 2.0]),
            decoded_like(dz.Custom(0.0, RES, np.array([1.0, 2.0]))),
        ),
        ("data-str", lambda: custom(0.0, RES, "12"), TYPE_ERROR),
        ("data-None", lambda: custom(0.0, RES, None), TYPE_ERROR),
        ("start-str", lambda: custom("0", RES, np.ones(2)), TYPE_ERROR),
        ("dt-None", lambda: custom(0.0, None, np.ones(2)), TYPE_ERROR),
    ]
    return table


def table_align():
    g = dz.Rect(0.0, 2.0, 1.0)
    two = [0.0, 4.0]
    table = []
    for label, v in HOSTILE.items():
        dt_outcome = {
            "nan": raises(*START_NOT_FINITE),
            "inf": raises(*START_NOT_FINITE),
            "-inf": raises(*START_NOT_FINITE),
            "1e300": raises(*START_OUT_OF_RANGE),
            "-1e300": raises(*START_OUT_OF_RANGE),
            "1e15": raises(*START_OUT_OF_RANGE),
        }.get(label, result(wave_problem))
        table += [
            (f"dt-{label}", lambda v=v: decode(dz.align(g, [0.0, v])), dt_outcome),
            (
                f"real-amp-{label}",
                lambda v=v: decode(dz.align(g, two, np.array([1.0, v], np.float32))),
                refused_or(result(wave_problem)),
            ),
            (
                f"complex-amp-{label}",
                lambda v=v: decode(dz.align(g, two, [1.0, complex(v, 1.0)])),
                refused_or(result(wave_problem)),
            ),
        ]
    table += [
        (
            "amp-nan-is-refused",
            lambda: decode(dz.align(g, [0.0], [NAN])),
            raises(
                ValueError,
                "align amplitudes must be finite and within the float32 range.",
            ),
        ),
        (
            "far-copies-need-too-much-memory",
            lambda: decode(dz.align(g, [0.0, 1e13])),
            MEMORY_ERROR,
        ),
        (
            "dt-zero-dimensional",
            lambda: decode(dz.align(g, 4.0)),
            decoded_like(g >> 4.0),
        ),
        (
            "dt-two-dimensional",
            lambda: decode(dz.align(g, np.zeros((2, 2)))),
            raises(ValueError, "align parameter dt must be a 1-D array."),
        ),
        (
            "dt-empty",
            lambda: decode(dz.align(g, [])),
            raises(RuntimeError, "An empty EnvSum has no start, end or samples."),
        ),
        (
            "dt-misaligned",
            lambda: decode(dz.align(g, misaligned(two, np.float64))),
            decoded_like(dz.align(g, two)),
        ),
        (
            "real-amp-misaligned",
            lambda: decode(dz.align(g, two, misaligned([1, 2], np.float32))),
            decoded_like(dz.align(g, two, np.array([1, 2], np.float32))),
        ),
        (
            "complex-amp-misaligned",
            lambda: decode(dz.align(g, two, misaligned([1j, 2], np.complex64))),
            decoded_like(dz.align(g, two, np.array([1j, 2], np.complex64))),
        ),
        (
            "dt-strided",
            lambda: dz.align(g, strided(two, np.float64)),
            raises(*CONTIGUOUS),
        ),
        (
            "amp-strided",
            lambda: dz.align(g, two, strided([1, 2], np.float32)),
            raises(*CONTIGUOUS),
        ),
        (
            "lengths-differ",
            lambda: dz.align(g, two, [1.0]),
            raises(RuntimeError, "dt and amp must have the same size."),
        ),
        ("dt-None", lambda: dz.align(g, None), TYPE_ERROR),
        ("dt-str", lambda: dz.align(g, ["a"]), TYPE_ERROR),
        ("dt-objects", lambda: dz.align(g, [object()]), TYPE_ERROR),
        ("amp-None", lambda: dz.align(g, [0.0], None), TYPE_ERROR),
        ("amp-str", lambda: dz.align(g, [0.0], ["a"]), TYPE_ERROR),
        (
            "env-None",
            lambda: dz.align(None, two),
            raises(TypeError, "align(): argument 'env' must be an envelope, not None"),
        ),
    ]
    return table


def table_split():
    pair = dz.Rect(0.0, 2.0, 1.0) + dz.Rect(4.0, 2.0, 1.0)

    def blocks(starts, ends, env=pair):
        out = dz.split(env, starts, ends)
        return [decode(b) for b in out]

    def proper_blocks(decoded):
        return next((p for p in map(wave_problem, decoded) if p), None)

    table = []
    for label, v in HOSTILE.items():
        table += [
            (f"first-start-{label}", lambda v=v: blocks([v, 3.0], [3.0, 10.0]), CLEAR),
            (f"first-end-{label}", lambda v=v: blocks([-1.0, v], [v, 10.0]), CLEAR),
            (f"second-end-{label}", lambda v=v: blocks([-1.0, 3.0], [3.0, v]), CLEAR),
            (f"one-window-{label}", lambda v=v: blocks([v], [-v]), CLEAR),
        ]
    table += [
        (
            "open-ended-windows",
            lambda: blocks([-INF, 3.0], [3.0, INF]),
            result(proper_blocks),
        ),
        (
            "far-window-edges",
            lambda: blocks([-1e300, 3.0], [3.0, 1e300]),
            result(proper_blocks),
        ),
        (
            "negative-zero-edge",
            lambda: blocks([-0.0, 3.0], [3.0, 10.0]),
            result(proper_blocks),
        ),
        (
            "empty-window-far-away",
            lambda: blocks([-1.0, 1e300], [10.0, INF]),
            raises(*START_OUT_OF_RANGE),
        ),
        (
            "misaligned-windows",
            lambda: blocks(
                misaligned([-1, 3], np.float64), misaligned([3, 10], np.float64)
            ),
            result(proper_blocks),
        ),
        (
            "strided-starts",
            lambda: dz.split(pair, strided([-1, 3], np.float64), [3.0, 10.0]),
            raises(*CONTIGUOUS),
        ),
        (
            "lengths-differ",
            lambda: dz.split(pair, [0.0], [1.0, 2.0]),
            raises(RuntimeError, "starts and ends must have the same size."),
        ),
        ("starts-None", lambda: dz.split(pair, None, [10.0]), TYPE_ERROR),
        ("ends-None", lambda: dz.split(pair, [-1.0], None), TYPE_ERROR),
        ("starts-str", lambda: dz.split(pair, ["a"], [10.0]), TYPE_ERROR),
        (
            "env-None",
            lambda: dz.split(None, [0.0], [1.0]),
            raises(TypeError, "split(): argument 'env' must be an envelope, not None"),
        ),
    ]
    return table


# ---------------------------------------------------------------- serialized bytes


def rich_graph():
    """Every kind of node, a shared pulse and both sample types of Custom."""
    g = dz.Gaussian(10.0, 4.0, 0.5)
    parts = [
        g,
        dz.GaussianDRAG(20.0, 4.0, 1.0, 0.3, 0.01, 0.5) >> 1.5,
        dz.CosineDRAG(30.0, 8.0, 0.7, 0.2, 0.02, 0.1) * 2.0,
        dz.Triangle(5.0, 10.0, 1.0, True) * 1j,
        dz.Rect(2.0, 3.0, 0.25),
        dz.Flattop(0.0, 10.0, 1.0, 2.0, 1.0),
        dz.RippleRect(0.0, 10.0, 1.0, 1.0, 0.1, 0.05, 0.02, 0.01),
        dz.PowerSineCosine(0.0, 10.0, 1.0, 2, 1, 1.0, 0.0),
        dz.GaussianXPower(15.0, 3.0, 1.0, 2),
        dz.Custom(1.0, 0.5, np.array([0.0, 1.0, 0.5])),
        dz.Custom(2.0, 0.5, np.array([1j, 1.0])),
        dz.mix(dz.Rect(3.0, 4.0, 1.0) >> 2.0, 0.05, 0.3, False),
        g * 3.0,
    ]
    env = parts[0]
    for p in parts[1:]:
        env = env + p
    return env


def read_back(data):
    """Reads bytes; a graph that comes back must print, copy, round-trip and
    render (when its span is small enough to render here)."""
    env = dz.deserialization(data)
    repr(env)
    again = dz.serialization(env)
    assert dz.serialization(dz.deserialization(again)) == again
    env.copy()
    try:
        span = (env.end() - env.start()) / RES
    except RuntimeError as exc:
        assert is_clear(exc), exc
        return env
    if math.isfinite(span) and abs(span) < 1e6:
        try:
            decode(env)
        except Exception as exc:  # noqa: BLE001
            assert is_clear(exc), f"{type(exc).__name__}: {exc}"
    return env


def node(kind, *fields):
    return bytes([kind]) + b"".join(fields)


RECT = node(4, struct.pack("<ddf", 0.0, 2.0, 1.0))
MIX_EXP = node(10, struct.pack("<dddd", 0.0, 2.0, 0.1, 0.0), b"\x01")


def mutate(data, rng):
    data = bytearray(data)
    how = rng.randrange(5)
    if how == 0:  # flip a few bits
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif how == 1:  # an extreme eight-byte value somewhere
        at = rng.randrange(len(data) - 8)
        pattern = rng.choice(
            [
                struct.pack("<d", NAN),
                struct.pack("<d", INF),
                struct.pack("<d", -1e300),
                struct.pack("<d", 5e-324),
                struct.pack("<Q", 2**64 - 1),
                struct.pack("<Q", 2**40),
                b"\x00" * 8,
            ]
        )
        data[at : at + 8] = pattern
    elif how == 2:  # a random byte
        data[rng.randrange(len(data))] = rng.randrange(256)
    elif how == 3:  # bytes removed
        at = rng.randrange(len(data))
        del data[at : at + rng.randint(1, 16)]
    else:  # bytes inserted
        at = rng.randrange(len(data))
        data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
    return bytes(data)


def table_deserialization():
    base = dz.serialization(rich_graph())
    table = [
        ("rich-graph-reads-back", lambda: read_back(base), result()),
        ("empty", lambda: dz.deserialization(b""), raises(*TRUNCATED)),
        (
            "no-nodes",
            lambda: dz.deserialization(struct.pack("<Q", 0)),
            raises(RuntimeError, "Serialized envelope has no nodes."),
        ),
        (
            "node-count-huge",
            lambda: dz.deserialization(struct.pack("<Q", 2**64 - 1) + RECT),
            raises(*TRUNCATED),
        ),
        (
            "sum-count-huge",
            lambda: dz.deserialization(
                graph_bytes([node(14, struct.pack("<Q", 2**62)), RECT], [1])
            ),
            raises(*TRUNCATED),
        ),
        (
            "custom-count-huge",
            lambda: dz.deserialization(
                graph_bytes(
                    [
                        node(
                            9,
                            struct.pack("<dd", 0.0, 0.5),
                            b"\x00",
                            struct.pack("<Q", 2**61),
                            b"\x00" * 8,
                        )
                    ]
                )
            ),
            raises(*TRUNCATED),
        ),
        (
            "missing-node",
            lambda: dz.deserialization(
                graph_bytes([node(12, struct.pack("<d", 1.0)), RECT], [7])
            ),
            raises(RuntimeError, "Serialized envelope references a missing node."),
        ),
        (
            "self-reference",
            lambda: dz.deserialization(
                graph_bytes([node(12, struct.pack("<d", 1.0))], [0])
            ),
            raises(RuntimeError, "Serialized envelope references form a cycle."),
        ),
        (
            "unknown-kind",
            lambda: dz.deserialization(graph_bytes([node(FREE_BYTES[0])])),
            raises(RuntimeError, "Unknown envelope type."),
        ),
        (
            "flag-byte-2",
            lambda: dz.deserialization(
                graph_bytes([node(3, struct.pack("<ddf", 0.0, 1.0, 1.0), b"\x02")])
            ),
            raises(RuntimeError, "Serialized envelope has an invalid flag byte."),
        ),
        (
            "mix-without-mix-exp",
            lambda: dz.deserialization(graph_bytes([node(11), RECT], [1, 1])),
            raises(
                RuntimeError,
                "Serialized EnvMix must reference a MixExp as its second child.",
            ),
        ),
        (
            "mix-over-a-sum",
            lambda: decode(
                dz.deserialization(
                    graph_bytes(
                        [
                            node(11),
                            node(14, struct.pack("<Q", 2)),
                            RECT,
                            MIX_EXP,
                            node(12, struct.pack("<d", 10.0)),
                        ],
                        [1, 3, 2, 4, 2],
                    )
                )
            ),
            # the MixExp spans the Rect (0 .. 2), not the sum (0 .. 12)
            raises(RuntimeError, "Serialized EnvMix span does not match its envelope."),
        ),
        (
            "nan-fields",
            lambda: read_back(
                graph_bytes([node(4, struct.pack("<ddf", NAN, NAN, NAN))])
            ),
            raises(
                RuntimeError,
                "Serialized envelope has an invalid parameter: "
                "Rect parameter t0 must be finite.",
            ),
        ),
        (
            "custom-dt-nan",
            lambda: dz.deserialization(
                graph_bytes(
                    [
                        node(
                            9,
                            struct.pack("<dd", 0.0, NAN),
                            b"\x00",
                            struct.pack("<Qf", 1, 1.0),
                        )
                    ]
                )
            ),
            raises(RuntimeError, "Custom envelope dt must be positive."),
        ),
        (
            "pickle-state-truncated",
            lambda: dz.Rect.__new__(dz.Rect).__setstate__(b"\x01"),
            raises(*TRUNCATED),
        ),
        ("bytes-expected", lambda: dz.deserialization(bytearray(base)), TYPE_ERROR),
        ("str-given", lambda: dz.deserialization("abc"), TYPE_ERROR),
        ("None-given", lambda: dz.deserialization(None), TYPE_ERROR),
    ]
    # Every proper prefix of a valid form is truncated.
    table += [
        (f"prefix-{n}", lambda n=n: dz.deserialization(base[:n]), raises(*TRUNCATED))
        for n in range(len(base))
    ]
    # Random corruption: whatever comes back must be a sound graph.
    for seed in range(1500):
        data = mutate(base, random.Random(seed))
        table.append((f"mutated-{seed}", lambda d=data: read_back(d), CLEAR))
    return table


TABLES = {
    "WaveCache": table_wave_cache,
    "shape-constructors": table_shapes,
    "operators": table_operators,
    "mix": table_mix,
    "decode-window": table_decode_window,
    "Custom": table_custom,
    "align": table_align,
    "split": table_split,
    "deserialization": table_deserialization,
}


# ---------------------------------------------------------------- child process


def case_ids(entry_point):
    return [case_id for case_id, _, _ in TABLES[entry_point]()]


def child_main(entry_point, wanted_file):
    with open(wanted_file) as f:
        wanted = set(f.read().split("\n"))
    for case_id, call, outcome in TABLES[entry_point]():
        if case_id not in wanted:
            continue
        print(f"START {case_id}", flush=True)
        try:
            problem = outcome.judge(call)
        except Exception:  # noqa: BLE001 - a broken check is a failure too
            problem = traceback.format_exc()
        print(
            f"FAIL {case_id}: {problem}" if problem else f"PASS {case_id}", flush=True
        )
    print("DONE", flush=True)


def run_cases(entry_point, wanted, tmp_dir):
    """Runs the wanted cases of one table in child processes; returns the
    problem of every case (None when it passed). A crash fails the case that
    was running, and the cases after it run in a fresh child."""
    results = {}
    remaining = list(wanted)
    while remaining:
        wanted_file = tmp_dir / f"{entry_point}.cases"
        wanted_file.write_text("\n".join(remaining))
        proc = run_child(__file__, entry_point, wanted_file)
        running = None
        for line in proc.stdout.splitlines():
            if line.startswith("START "):
                running = line[len("START ") :]
            elif line.startswith("PASS "):
                results[line[len("PASS ") :]] = None
                running = None
            elif line.startswith("FAIL "):
                case_id, _, problem = line[len("FAIL ") :].partition(": ")
                results[case_id] = problem
                running = None
        finished = proc.stdout.splitlines()[-1:] == ["DONE"] and proc.returncode == 0
        if not finished:
            crashed = running or remaining[0]
            results[crashed] = (
                f"CRASHED (exit status {proc.returncode}):\n{clipped(proc.stderr)}"
            )
        remaining = [c for c in remaining if c not in results]
        if finished:
            for case_id in remaining:
                results[case_id] = "never ran"
            break
    return results


@pytest.fixture(scope="module")
def hostile_outcome(request, tmp_path_factory):
    """The problem of one case, running each table's selected cases together."""
    selected = {}
    for item in request.session.items:
        callspec = getattr(item, "callspec", None)
        if item.originalname == "test_hostile_input" and callspec is not None:
            selected.setdefault(callspec.params["entry_point"], []).append(
                callspec.params["case_id"]
            )
    results = {}

    def outcome(entry_point, case_id):
        if entry_point not in results:
            results[entry_point] = run_cases(
                entry_point,
                selected.get(entry_point, [case_id]),
                tmp_path_factory.mktemp("hostile"),
            )
        if case_id not in results[entry_point]:
            results[entry_point].update(
                run_cases(entry_point, [case_id], tmp_path_factory.mktemp("hostile"))
            )
        return results[entry_point][case_id]

    return outcome


@pytest.mark.parametrize(
    "entry_point, case_id",
    [
        pytest.param(entry_point, case_id, id=f"{entry_point}:{case_id}")
        for entry_point in TABLES
        for case_id in case_ids(entry_point)
    ],
)
def test_hostile_input(entry_point, case_id, hostile_outcome):
    problem = hostile_outcome(entry_point, case_id)
    assert problem is None, problem


if __name__ == "__main__":
    child_main(sys.argv[1], sys.argv[2])
