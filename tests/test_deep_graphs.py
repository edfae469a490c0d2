"""Envelope graphs far deeper than any pulse sequence needs.

Every walk over a graph uses an explicit stack and a chain of nodes is freed in
a loop, so the depth of a graph is bounded by memory alone: a graph a million
levels deep builds, copies, prints, pickles, unpickles and frees, and one a
hundred thousand levels deep (sums kept whole by chirps at every level too)
also renders and splits, all in a thread with a
64 KiB stack (the smallest Python allows is 32 KiB; musl gives 128 KiB).
The oscillation tables, chirp sweeps and edge samples a render builds keep
their scratch off such a stack too: they are built on 40 KiB (64 KiB under the
sanitizers, whose frames are larger).
Every case runs in a child process, so that a stack overflow fails the case
instead of ending the test run.
"""

import copy
import gc
import math
import os
import pickle
import sys
import threading
import traceback

import divudezid_udi as dz
import numpy as np
import pytest
from support import graph_bytes, in_child, record

THREAD_STACK = 64 * 1024
TABLE_STACK = (64 if "ASAN_OPTIONS" in os.environ else 40) * 1024
RES = 0.5
# The pulse at the bottom of every graph: 4 samples of 1, then 2 of 0, on a
# 0.5 grid (the rendered span is one interval longer than the rounded length).
T0, TLEN = 0.0, 2.0
DF = 0.001
BUILT_LEVELS = 1_000_000
RENDERED_LEVELS = 100_000


def step(name):
    """Names the operation about to run: the last one printed is the one that
    crashed, if the process dies."""
    print(f"step: {name}", flush=True)


def built_chain(levels):
    """mix, * and >> in a loop: levels times an EnvMix over an EnvShift, with
    one product on top (products fold)."""
    env = dz.Rect(T0, TLEN, 1.0)
    for _ in range(levels):
        env = dz.mix(env >> 1.0, DF, 0.0, True) * -1.0
    return env


def built_chirped_sums(levels):
    """chirp and + in a loop: each level chirps a sum of the level below and a
    silent Rect over the same span. A chirp keeps its sum whole, so a render
    renders every level's sum before the one above it."""
    env = dz.Rect(T0, TLEN, 1.0)
    for _ in range(levels):
        env = dz.chirp(env + dz.Rect(T0, TLEN, 0.0), 0.0, 0.0, 0.0)
    return env


def built_repr(levels):
    return "EnvProd(" + "EnvMix(EnvShift(" * levels + "Rect" + ")" * (2 * levels + 1)


def built_samples(levels):
    """The chain's samples: the Rect moved by `levels`, times (-1)**levels and
    the oscillations of every level, which run in absolute time."""
    start = T0 + levels
    n = math.floor(TLEN / RES + 0.5) + 2
    t = start + RES * np.arange(n)
    inside = (t >= start) & (t < start + TLEN)
    return start, inside * (-1.0) ** levels * np.exp(-2j * np.pi * DF * levels * t)


def chain_bytes(kind, levels):
    """`levels` composites of one kind, each over the next, over one Rect.
    EnvMix chains share one MixExp, the last node."""
    records = {
        "shift": record("EnvShift", "d", RES),
        "real-prod": record("EnvProd", "Bf", 0, -1.0),
        "complex-prod": record("EnvProd", "Bff", 1, 0.0, 1.0),
        "sum": record("EnvSum", "Q", 1),
        "mix": record("EnvMix"),
    }
    if kind == "mix-over-sum":
        # Mixes over sums of one term, alternately: a mix needs the span of
        # the sums below it, which a copy must not walk again for every level.
        nodes = [records["mix"], records["sum"]] * (levels // 2)
        nodes.append(record("Rect", "ddf", T0, TLEN, 1.0))
        nodes.append(record("MixExp", "ddddB", T0, T0 + TLEN, 0.0, math.pi / 2, 1))
        references = []
        for i in range(0, levels, 2):
            references += [i + 1, levels + 1, i + 2]
        return graph_bytes(nodes, references)
    nodes = [records[kind]] * levels + [record("Rect", "ddf", T0, TLEN, 1.0)]
    references = list(range(1, levels + 1))
    if kind == "mix":
        # df 0 and phase pi/2: every level turns the samples by a quarter turn.
        nodes.append(record("MixExp", "ddddB", T0, T0 + TLEN, 0.0, math.pi / 2, 1))
        references = [r for i in references for r in (i, levels + 1)]
    return graph_bytes(nodes, references)


def read_expectation(kind, levels):
    """(repr prefix per level, start, factor) of a chain read from bytes."""
    return {
        "shift": ("EnvShift(", levels * RES, 1.0),
        "real-prod": ("EnvProd(", 0.0, (-1.0) ** levels),
        "complex-prod": ("EnvProd(", 0.0, 1j ** (levels % 4)),
        "sum": ("EnvSum(", 0.0, 1.0),
        "mix": ("EnvMix(", 0.0, 1j ** (levels % 4)),
        "mix-over-sum": ("EnvMix(EnvSum(", 0.0, 1j ** (levels // 2 % 4)),
    }[kind]


def rect_samples(start, factor):
    n = math.floor(TLEN / RES + 0.5) + 2
    t = start + RES * np.arange(n)
    return ((t >= start) & (t < start + TLEN)) * factor


def assert_wave(result, start, samples, tol):
    t0, wave = result
    assert t0 == start
    assert wave.shape == samples.shape
    np.testing.assert_allclose(wave, samples, rtol=0, atol=tol)


def check_render(env, start, samples, tol):
    """Decode, windowed decode and split of a deep graph."""
    wc = dz.WaveCache(RES)
    step("decode")
    assert_wave(dz.decode_envelope(env, wc), start, samples, tol)
    step("decode in a window")
    # A window one interval wider on each side pads a zero on each side.
    padded = np.concatenate([[0], samples[: int(TLEN / RES)], [0]])
    window = dz.decode_envelope(env, wc, start - RES, start + TLEN + RES)
    assert_wave(window, start - RES, padded, tol)
    step("split")
    end = start + TLEN
    assert dz.split(env, [start - 1], [end + 1])[0] is env
    blocks = dz.split(env, [start - 1, end + 1], [end + 1, end + 2])
    assert_wave(dz.decode_envelope(blocks[0], wc), start, samples, tol)


def check_structure(env, text):
    """repr, copies and the serialized form of a deep graph, then its release."""
    step("repr")
    assert repr(env) == text
    step("serialization")
    data = dz.serialization(env)
    step("copies")
    for make in (lambda: env.copy(), lambda: copy.deepcopy(env)):
        twin = make()
        assert type(twin) is type(env) and repr(twin) == text
        del twin
    step("pickling")
    twin = pickle.loads(pickle.dumps(env))
    assert type(twin) is type(env)
    assert dz.serialization(twin) == data
    step("release of the twin")
    del twin
    gc.collect()


def render_tables():
    """Every way of building a table, and edges that meet, each through a new
    cache, against numpy's phasors to float32 rounding."""
    readout = dz.Flattop(100.0, 400.0, 20.0, 20.0, 0.8)
    _, plain = dz.decode_envelope(readout, dz.WaveCache(RES))
    # A tone of quarter turns (the periodic path), any other tone (the
    # rotation), a short table (a DRAG pulse's) and a sweep.
    for df in (0.025, 0.0213):
        t0, wave = dz.decode_envelope(dz.mix(readout, df, 0.0, True), dz.WaveCache(RES))
        t = t0 + RES * np.arange(wave.size)
        assert np.allclose(wave, plain * np.exp(-2j * np.pi * df * t), atol=1e-6)
    dz.decode_envelope(
        dz.GaussianDRAG(15.0, 5.0, 1.0, 0.4, 0.013, 0.0), dz.WaveCache(RES)
    )
    dz.decode_envelope(dz.chirp(readout, 0.01, 0.05, 0.0), dz.WaveCache(RES))
    # Edges that overlap: both erf terms vary together.
    dz.decode_envelope(dz.Flattop(30.0, 5.0, 10.0, 10.0, 1.0), dz.WaveCache(RES))


def exercise(case):
    if case == "tables":
        step("tables")
        render_tables()
        return
    if case == "built":
        step("build")
        env = built_chain(BUILT_LEVELS)
        step("span")
        assert env.start() == T0 + BUILT_LEVELS
        assert env.end() == T0 + BUILT_LEVELS + TLEN
        assert env.is_complex()
        check_structure(env, built_repr(BUILT_LEVELS))
    elif case == "built-rendered":
        step("build")
        env = built_chain(RENDERED_LEVELS)
        start, samples = built_samples(RENDERED_LEVELS)
        # Every level multiplies by a single-precision oscillation table.
        check_render(env, start, samples, 5e-3)
        check_structure(env, built_repr(RENDERED_LEVELS))
    elif case == "built-chirped-sums":
        step("build")
        env = built_chirped_sums(RENDERED_LEVELS)
        assert env.start() == T0 and env.end() == T0 + TLEN
        # Sweeps of zero frequency and phase: unit phasors, the Rect's samples.
        check_render(env, T0, rect_samples(T0, 1.0), 0.0)
        text = (
            "EnvChirp(EnvSum(" * RENDERED_LEVELS + "Rect" + ", Rect))" * RENDERED_LEVELS
        )
        check_structure(env, text)
    else:
        kind = case[len("read-") :]
        step("read")
        env = dz.deserialization(chain_bytes(kind, RENDERED_LEVELS))
        prefix, start, factor = read_expectation(kind, RENDERED_LEVELS)
        assert env.start() == start and env.end() == start + TLEN
        # Quarter turns multiply in single precision: allow their rounding.
        tol = 1e-6 if isinstance(factor, complex) else 0.0
        check_render(env, start, rect_samples(start, factor), tol)
        repeats = RENDERED_LEVELS // prefix.count("(")
        check_structure(env, prefix * repeats + "Rect" + ")" * RENDERED_LEVELS)
    step("release")
    del env
    gc.collect()


def child_main(case):
    errors = []

    def run():
        try:
            exercise(case)
        except BaseException:  # noqa: BLE001 - reported by the parent process
            errors.append(traceback.format_exc())

    threading.stack_size(TABLE_STACK if case == "tables" else THREAD_STACK)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    if errors:
        print(errors[0], file=sys.stderr)
        sys.exit(1)
    print("ok")


CASES = ["tables", "built", "built-rendered", "built-chirped-sums"] + [
    f"read-{kind}"
    for kind in ("shift", "real-prod", "complex-prod", "sum", "mix", "mix-over-sum")
]


@pytest.mark.parametrize("case", CASES)
def test_deep_graph_on_a_small_stack(case):
    in_child(__file__, case)


if __name__ == "__main__":
    child_main(sys.argv[1])
