"""Envelope graphs nested far deeper than any pulse sequence needs.

Graphs up to 1000 levels are built, rendered, printed, copied, serialized,
pickled and released; deeper ones are refused with a clear error, whether they
are built with the operators or read from bytes. Every case runs in a child
process, inside a Python thread whose stack is smaller than the main thread's,
so that a stack overflow fails the case instead of ending the test run.
"""

import copy
import gc
import math
import pickle
import struct
import subprocess
import sys
import threading
import traceback

import divudezid_udi as dz
import numpy as np
import pytest

MAX_DEPTH = 1000
TOO_DEEP = "Envelope graph is nested too deeply (more than 1000 levels)."
# Smaller than the 8 MiB of a main thread on Linux, as the threads of other
# platforms and interpreters are.
THREAD_STACK = 4 * 1024 * 1024
RES = 0.5
# The pulse at the bottom of every graph: 4 samples of 1, then 2 of 0, on a
# 0.5 grid (the rendered span is one interval longer than the rounded length).
T0, TLEN = 0.0, 2.0


# ---------------------------------------------------------------- serialized forms


def rect_record(t0=T0, tlen=TLEN, amp=1.0):
    return bytes([4]) + struct.pack("<ddf", t0, tlen, amp)


def chain_bytes(kind, depth):
    """`depth` composites of one kind, each over the next, over one Rect.

    Node i is the composite at level i from the top; the Rect is node `depth`.
    EnvMix chains share one MixExp, the last node.
    """
    if kind == "shift":
        record, refs = bytes([12]) + struct.pack("<d", RES), 1
    elif kind == "real-prod":
        record, refs = bytes([13, 0]) + struct.pack("<f", -1.0), 1
    elif kind == "complex-prod":
        record, refs = bytes([13, 1]) + struct.pack("<ff", 0.0, 1.0), 1
    elif kind == "sum":
        record, refs = bytes([14]) + struct.pack("<Q", 1), 1
    elif kind == "mix":
        record, refs = bytes([11]), 2
    else:
        raise ValueError(kind)
    nodes = [record] * depth + [rect_record()]
    mix_exp = depth + 1
    if kind == "mix":
        # df 0 and phase pi/2: every level turns the samples by a quarter turn.
        nodes.append(
            bytes([10])
            + struct.pack("<dddd", T0, T0 + TLEN, 0.0, math.pi / 2)
            + b"\x01"
        )
    references = []
    for i in range(depth):
        references.append(struct.pack("<I", i + 1))
        if refs == 2:
            references.append(struct.pack("<I", mix_exp))
    return struct.pack("<Q", len(nodes)) + b"".join(nodes) + b"".join(references)


def cycle_bytes(length):
    """`length` shifts, each over the next, the last one over the first."""
    nodes = [bytes([12]) + struct.pack("<d", RES)] * length
    references = [struct.pack("<I", (i + 1) % length) for i in range(length)]
    return struct.pack("<Q", length) + b"".join(nodes) + b"".join(references)


# ---------------------------------------------------------------- expected samples


def rect_samples(start):
    """The Rect at the bottom of every graph, moved to `start` (a grid time)."""
    n = math.floor(TLEN / RES + 0.5) + 2
    t = start + RES * np.arange(n)
    return start, ((t >= start) & (t < start + TLEN)).astype(np.float64)


def assert_wave(result, start, samples, tol=0.0):
    t0, wave = result
    assert t0 == start
    assert wave.shape == samples.shape
    np.testing.assert_allclose(wave, samples, rtol=0, atol=tol)


# ---------------------------------------------------------------- graphs at the bound


def build_mix_chain():
    """mix applied until refused: depth 1000 is the last one accepted."""
    env = dz.Rect(T0, TLEN, 1.0)
    for i in range(10 * MAX_DEPTH):
        try:
            env = dz.mix(env, 0.0, math.pi / 2, True)
        except RuntimeError as error:
            assert str(error) == TOO_DEEP
            assert i == MAX_DEPTH
            break
    else:
        raise AssertionError("mix never refused a graph deeper than the bound")
    return env, "EnvMix(", 0.0, 1.0


def build_mix_shift_chain():
    """Shifts and mixes alternating, 5000 of each, with the operators."""
    env = dz.Rect(T0, TLEN, 1.0)
    for _ in range(MAX_DEPTH // 2):
        env = dz.mix(env, 0.0, math.pi / 2, False) >> RES
    return env, "EnvShift(EnvMix(", (MAX_DEPTH // 2) * RES, 1.0


def build_from_bytes(kind):
    def build():
        env = dz.deserialization(chain_bytes(kind, MAX_DEPTH))
        prefix, start, factor = {
            "shift": ("EnvShift(", MAX_DEPTH * RES, 1.0),
            "real-prod": ("EnvProd(", 0.0, (-1.0) ** MAX_DEPTH),
            "complex-prod": ("EnvProd(", 0.0, 1j**MAX_DEPTH),
            "sum": ("EnvSum(", 0.0, 1.0),
            "mix": ("EnvMix(", 0.0, 1.0),
        }[kind]
        return env, prefix, start, factor

    return build


DEEP_GRAPHS = {
    "mix-chain": build_mix_chain,
    "mix-and-shift": build_mix_shift_chain,
    "read-shift-chain": build_from_bytes("shift"),
    "read-real-product-chain": build_from_bytes("real-prod"),
    "read-complex-product-chain": build_from_bytes("complex-prod"),
    "read-sum-chain": build_from_bytes("sum"),
    "read-mix-chain": build_from_bytes("mix"),
}


def step(name):
    """Names the operation about to run: the last one printed is the one that
    crashed, if the process dies."""
    print(f"step: {name}", flush=True)


def valid_or_too_deep(make, check):
    """An operation on a graph at the bound: a valid result or the depth error."""
    try:
        result = make()
    except RuntimeError as error:
        assert str(error) == TOO_DEEP
        return
    check(result)


def exercise_deep_graph(name):
    env, prefix, start, factor = DEEP_GRAPHS[name]()
    wc = dz.WaveCache(RES)
    # Quarter turns multiply in single precision: allow their rounding.
    tol = 1e-3 if isinstance(factor, complex) or "mix" in name else 0.0
    t0, unit = rect_samples(start)
    samples = unit * factor
    levels = prefix.count("(")

    step("start and end")
    assert env.start() == start and env.end() == start + TLEN
    assert env.is_complex() == (isinstance(factor, complex) or "mix" in name)
    step("decode")
    assert_wave(dz.decode_envelope(env, wc), t0, samples, tol)
    step("decode in a window")
    # A window one interval wider on each side pads a zero on each side.
    padded = np.concatenate([[0], samples[: int(TLEN / RES)], [0]])
    assert_wave(
        dz.decode_envelope(env, wc, start - RES, start + TLEN + RES),
        start - RES,
        padded,
        tol,
    )

    step("repr")
    text = repr(env)
    assert text == prefix * (MAX_DEPTH // levels) + "Rect" + ")" * MAX_DEPTH

    step("serialization")
    data = dz.serialization(env)
    step("copies")
    for twin in (
        env.copy(),
        env.__copy__(),
        copy.deepcopy(env),
        pickle.loads(pickle.dumps(env)),
    ):
        assert type(twin) is type(env)
        if name != "read-mix-chain":  # copies give every EnvMix a MixExp of its own
            assert dz.serialization(twin) == data
        assert_wave(dz.decode_envelope(twin, wc), t0, samples, tol)
        del twin
    step("reading")
    assert dz.serialization(dz.deserialization(data)) == data

    check_operators(env, start, samples, unit, tol)
    step("release")
    # The graph is released here, in this thread.
    del env
    gc.collect()


def check_operators(env, start, samples, unit, tol):
    """Operators on a graph at the bound build one level more at most."""
    wc = dz.WaveCache(RES)

    def renders(expected_start, expected):
        return lambda e: assert_wave(
            dz.decode_envelope(e, wc), expected_start, expected, tol
        )

    step("operators")
    g = dz.Rect(start, TLEN, 1.0)
    valid_or_too_deep(lambda: env >> 1.0, renders(start + 1.0, samples))
    valid_or_too_deep(lambda: env * 2.0, renders(start, 2 * samples))
    valid_or_too_deep(lambda: env * 1j, renders(start, 1j * samples))
    valid_or_too_deep(lambda: env + g, renders(start, samples + unit))
    valid_or_too_deep(lambda: dz.mix(env, 0.0, 0.0, True), renders(start, samples))
    twice = np.zeros(len(samples) + 2, dtype=samples.dtype)
    twice[:-2] += samples
    twice[2:] += samples
    valid_or_too_deep(lambda: dz.align(env, [0.0, 2 * RES]), renders(start, twice))
    assert dz.split(env, [start - 1], [start + TLEN + 1])[0] is env
    end = start + TLEN
    valid_or_too_deep(
        lambda: dz.split(env, [start - 1, end + 1], [end + 1, end + 2])[0],
        renders(start, samples),
    )


# ---------------------------------------------------------------- graphs past the bound


def read_too_deep(kind):
    data = (
        cycle_bytes(10 * MAX_DEPTH)
        if kind == "cycle"
        else chain_bytes(kind, 10 * MAX_DEPTH)
    )
    with pytest.raises(RuntimeError) as info:
        dz.deserialization(data)
    expected = (
        "Serialized envelope references form a cycle." if kind == "cycle" else TOO_DEEP
    )
    assert str(info.value) == expected
    # One level past the bound is refused too, also when unpickling.
    if kind != "cycle":
        with pytest.raises(RuntimeError, match=r"^Envelope graph is nested too deeply"):
            dz.deserialization(chain_bytes(kind, MAX_DEPTH + 1))
        pickled = chain_bytes(kind, MAX_DEPTH + 1)
        cls = type(dz.deserialization(chain_bytes(kind, 1)))
        with pytest.raises(RuntimeError, match=r"^Envelope graph is nested too deeply"):
            cls.__new__(cls).__setstate__(pickled)


# ---------------------------------------------------------------- child process


def clipped(text, keep=3000):
    """Both ends of a long error output: what went wrong and where."""
    return text if len(text) <= 2 * keep else f"{text[:keep]}\n[...]\n{text[-keep:]}"


def in_child(case, arg):
    """Runs one case in a fresh interpreter; a crash there fails the case."""
    proc = subprocess.run(
        [sys.executable, __file__, case, arg],
        check=False,
        capture_output=True,
        text=True,
        timeout=1800,
    )
    assert proc.returncode == 0 and proc.stdout.strip().endswith("ok"), (
        f"exit status {proc.returncode}\n{proc.stdout[-3000:]}\n{clipped(proc.stderr)}"
    )


def child_main(case, arg):
    errors = []

    def run():
        try:
            if case == "deep":
                exercise_deep_graph(arg)
            else:
                read_too_deep(arg)
        except BaseException:  # noqa: BLE001 - reported by the parent process
            errors.append(traceback.format_exc())

    threading.stack_size(THREAD_STACK)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    if errors:
        print(errors[0], file=sys.stderr)
        sys.exit(1)
    print("ok")


@pytest.mark.parametrize("graph", list(DEEP_GRAPHS))
def test_graph_at_the_depth_bound_works_everywhere(graph):
    in_child("deep", graph)


@pytest.mark.parametrize(
    "kind", ["shift", "real-prod", "complex-prod", "sum", "mix", "cycle"]
)
def test_reading_past_the_depth_bound_is_refused(kind):
    in_child("past", kind)


if __name__ == "__main__":
    child_main(sys.argv[1], sys.argv[2])
