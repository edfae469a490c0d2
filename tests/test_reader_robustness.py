"""The reader under hostile input.

Every input is fed to deserialization in a child process, so that a crash (a
segfault or an abort) fails the test that sent it instead of ending the test run.
Each input must end in RuntimeError, ValueError or MemoryError, or give an
envelope that prints, serializes, copies, and decodes or refuses to decode
cleanly.
"""

import json
import pickle
import random
import struct
import textwrap

import divudezid_udi as dz
import numpy as np
import pytest
from support import (
    FREE_BYTES,
    KIND_BYTE,
    SHAPE_FIELDS,
    every_kind,
    graph_bytes,
    in_child,
    record,
    run_child,
)

CHILD = textwrap.dedent(
    r"""
    import json, os, pickle, resource, sys

    import numpy as np
    import divudezid_udi as dz

    # Allocations well beyond what a sane decode needs fail fast as MemoryError.
    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    limit = in_use + (1 << 30)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    CLEAN = (RuntimeError, ValueError, MemoryError)
    R = 0.5
    MAX_DECODED = 20000

    def emit(i, outcome, exc=None, note=""):
        name = type(exc).__name__ if exc is not None else ""
        text = str(exc) if exc is not None else note
        sys.stdout.write(json.dumps([i, outcome, name, text]) + "\n")
        sys.stdout.flush()

    def exercise(env, wc):
        text = repr(env)
        assert isinstance(text, str) and text
        data = dz.serialization(env)
        again = dz.deserialization(data)
        assert type(again) is type(env), (type(again), type(env))
        assert dz.serialization(again) == data, "writer output does not read back identically"
        assert dz.serialization(env.copy()) is not None
        assert env.is_complex() in (True, False)
        try:
            span = env.end() - env.start()
        except CLEAN:
            span = 0.0
        if span == span and abs(span) / R > MAX_DECODED:
            return "large"
        try:
            t, wave = dz.decode_envelope(env, wc)
        except CLEAN as exc:
            return "decode-refused:" + type(exc).__name__
        assert wave.ndim == 1
        assert wave.dtype == (np.complex64 if env.is_complex() else np.float32)
        return "decoded"

    with open(sys.argv[1], "rb") as f:
        inputs = pickle.load(f)
    wc = dz.WaveCache(R)
    emit(-1, "started")
    for i, data in enumerate(inputs):
        try:
            env = dz.deserialization(data)
        except CLEAN as exc:
            emit(i, "refused", exc)
            continue
        except BaseException as exc:
            emit(i, "bad", exc)
            continue
        try:
            note = exercise(env, wc)
        except BaseException as exc:
            emit(i, "bad", exc)
            continue
        emit(i, "ok", note=type(env).__name__ + " " + note)
    """
)


def run_batch(tmp_path, inputs):
    """Runs the inputs through the child; returns one (outcome, type, message) per input."""
    script = tmp_path / "reader_child.py"
    script.write_text(CHILD)
    batch = tmp_path / "inputs.pkl"
    batch.write_bytes(pickle.dumps(list(inputs)))
    proc = run_child(script, batch, timeout=300)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert lines and lines[0][:2] == [-1, "started"], proc.stderr[-2000:]
    results = {i: (outcome, name, text) for i, outcome, name, text in lines[1:]}
    if proc.returncode != 0:
        crashed = len(results)
        pytest.fail(
            f"reader child died (status {proc.returncode}) on input {crashed}: "
            f"{inputs[crashed].hex() if crashed < len(inputs) else '?'}\n{proc.stderr[-2000:]}"
        )
    assert len(results) == len(inputs)
    bad = [(i, r, inputs[i].hex()) for i, r in results.items() if r[0] == "bad"]
    assert not bad, bad[:5]
    return [results[i] for i in range(len(inputs))]


# ---------------------------------------------------------------------------
# Valid forms to start from


form = graph_bytes


def every_kind_sum():
    """A sum holding one envelope of every kind, complex Custom data and a
    shared shape."""
    g = dz.Gaussian(10.0, 4.0, 0.75)
    env = sum(every_kind().values(), g)
    env = env + dz.Custom(-2.0, 0.3, np.array([1 + 2j, -0.5j]))
    return env + (g >> 1.5) * (0.5 - 1j) + dz.mix(g * 2.0, 0.05, 0.3, False) + g


def valid_forms():
    g = dz.Gaussian(10.0, 4.0, 1.0)
    mix_exp = struct.pack("<BddddB", 10, -2.0, 22.0, 0.1, 0.0, 1)
    return {
        "shared-child": dz.serialization(g + g * 2.0),
        "every-kind": dz.serialization(every_kind_sum()),
        "custom-complex": dz.serialization(
            dz.Custom(0.0, 0.5, np.arange(6) * (1 + 1j))
        ),
        "mix-exp": form([mix_exp]),
        "nested": dz.serialization(
            dz.mix((g >> 2.0) + dz.Rect(0.0, 3.0, 1.0), 0.2, 0.1, True) * 3.0
        ),
        "empty-sum": form([struct.pack("<BQ", 14, 0)]),
    }


def test_every_prefix_is_refused_as_truncated(tmp_path):
    inputs = [data[:n] for data in valid_forms().values() for n in range(len(data))]
    results = run_batch(tmp_path, inputs)
    truncated = ("refused", "RuntimeError", "Serialized envelope is truncated.")
    wrong = [(inputs[i].hex(), r) for i, r in enumerate(results) if r != truncated]
    assert not wrong, wrong[:5]


# Every kind byte, the first that no kind uses, and bytes far from them.
INTERESTING_BYTES = sorted({*KIND_BYTE.values(), FREE_BYTES[0], 0x7F, 0x80, 0xFE, 0xFF})
INTERESTING_WORDS = [
    0,
    1,
    2,
    3,
    2**31 - 1,
    2**31,
    2**32 - 1,
    2**32,
    2**40,
    2**63,
    2**64 - 1,
]


def mutations(data, rng, count):
    out = []
    for _ in range(count):
        buf = bytearray(data)
        how = rng.randrange(7)
        pos = rng.randrange(len(buf))
        if how == 0:
            buf[pos] = rng.randrange(256)
        elif how == 1:
            buf[pos] = rng.choice(INTERESTING_BYTES)
        elif how == 2:
            for _ in range(rng.randrange(2, 9)):
                buf[rng.randrange(len(buf))] = rng.randrange(256)
        elif how == 3:
            width = rng.choice([4, 8])
            word = rng.choice(INTERESTING_WORDS) % (1 << (8 * width))
            buf[pos : pos + width] = word.to_bytes(width, "little")
        elif how == 4:
            del buf[pos : pos + rng.randrange(1, 9)]
        elif how == 5:
            buf[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
        else:
            end = min(len(buf), pos + rng.randrange(1, 24))
            buf[end:end] = buf[pos:end]
        out.append(bytes(buf))
    return out


def test_seeded_mutations(tmp_path):
    rng = random.Random(20261216)
    inputs = []
    for data in valid_forms().values():
        inputs += mutations(data, rng, 800)
    results = run_batch(tmp_path, inputs)
    outcomes = {r[0] for r in results}
    # the batch exercises both sides of the reader
    assert outcomes == {"refused", "ok"}


# Record sizes of the kinds whose records have a fixed size: every shape from
# its field list, and the composites'.
FIXED_RECORD = {
    **{
        KIND_BYTE[name]: 1 + struct.calcsize("<" + "".join(f["format"] for f in fields))
        for name, fields in SHAPE_FIELDS.items()
    },
    KIND_BYTE["MixExp"]: 34,
    KIND_BYTE["EnvMix"]: 1,
    KIND_BYTE["EnvShift"]: 9,
    KIND_BYTE["EnvChirp"]: 25,
}
FIXED_REFS = {11: 2, 12: 1, 13: 1, KIND_BYTE["EnvChirp"]: 1}


def walk(data):
    """Node count, offsets of the count fields and offsets of the references of a writer's output."""
    assert dz.serialization(dz.deserialization(data)) == data
    nodes = struct.unpack_from("<Q", data)[0]
    counts, refs, pos = [0], 0, 8
    for _ in range(nodes):
        kind = data[pos]
        if kind == 9:
            counts.append(pos + 18)
            flag, n = struct.unpack_from("<BQ", data, pos + 17)
            pos += 26 + n * (8 if flag else 4)
        elif kind == 13:
            pos += 10 if data[pos + 1] else 6
        elif kind == 14:
            counts.append(pos + 1)
            refs += struct.unpack_from("<Q", data, pos + 1)[0]
            pos += 9
        else:
            pos += FIXED_RECORD[kind]
        refs += FIXED_REFS.get(kind, 0)
    assert pos + 4 * refs == len(data)
    return nodes, counts, [pos + 4 * k for k in range(refs)]


def test_every_reference_rewired(tmp_path):
    """Every child reference pointed at every node and just past the last one."""
    inputs, expect_missing = [], []
    for name in ("every-kind", "nested", "shared-child"):
        data = valid_forms()[name]
        nodes, _, positions = walk(data)
        for pos in positions:
            for j in [*range(nodes), nodes, nodes + 7, 2**32 - 1]:
                buf = bytearray(data)
                buf[pos : pos + 4] = struct.pack("<I", j)
                inputs.append(bytes(buf))
                expect_missing.append(j >= nodes)
    results = run_batch(tmp_path, inputs)
    messages = {r[2] for r in results if r[0] == "refused"}
    unreached = "Serialized envelope has a node that its root does not reach."
    assert messages <= {
        "Serialized envelope references a missing node.",
        "Serialized envelope references form a cycle.",
        unreached,
        "Serialized EnvMix must reference a MixExp as its second child.",
        "Serialized EnvMix span does not match its envelope.",
    }
    for r, missing in zip(results, expect_missing):
        if missing:
            assert r[2] == "Serialized envelope references a missing node."
    # pointing a child at node 0 always closes a cycle through the root
    assert "Serialized envelope references form a cycle." in messages
    # pointing the only link to a node elsewhere leaves that node unreached
    assert unreached in messages


def test_oversized_counts_in_every_position(tmp_path):
    """Each count field of each valid form set to huge values."""
    inputs = []
    for data in valid_forms().values():
        for p in walk(data)[1]:
            for huge in (2**32, 2**40, 2**62, 2**63, 2**64 - 1):
                buf = bytearray(data)
                buf[p : p + 8] = struct.pack("<Q", huge)
                inputs.append(bytes(buf))
    results = run_batch(tmp_path, inputs)
    wrong = [
        (inputs[i].hex(), r)
        for i, r in enumerate(results)
        if r != ("refused", "RuntimeError", "Serialized envelope is truncated.")
    ]
    assert not wrong, wrong[:5]


# ---------------------------------------------------------------------------
# Graphs whose unfolded size is far beyond their length

# Every operation on a read graph, run in a child under a 1 GiB address-space
# limit: each either finishes or raises, and the child reports which.
UNFOLD_CHILD = textwrap.dedent(
    r"""
    import copy, json, os, pickle, resource, sys, time

    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    limit = in_use + (1 << 30)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    import numpy as np
    import divudezid_udi as dz

    with open(sys.argv[1], "rb") as f:
        payload = f.read()


    def pickled(state):
        # The pickle of a sum (protocol 3: no frames) with the payload as its state.
        g = dz.Gaussian(10.0, 4.0, 1.0)
        real = dz.serialization(g + g)
        stream = pickle.dumps(g + g, protocol=3)
        old = b"C" + bytes([len(real)]) + real
        assert stream.count(old) == 1
        return stream.replace(old, b"B" + len(state).to_bytes(4, "little") + state)


    def report(name, call):
        t0 = time.perf_counter()
        try:
            call()
            outcome, text = "finished", ""
        except Exception as exc:
            outcome, text = type(exc).__name__, str(exc)
        print(json.dumps([name, outcome, text, time.perf_counter() - t0]), flush=True)
        return outcome


    state = {}
    report("unpickle", lambda: pickle.loads(pickled(payload)))
    if report("deserialization", lambda: state.update(env=dz.deserialization(payload))) == "finished":
        env = state["env"]
        wc = dz.WaveCache(0.5)
        a, b = env.start(), env.end()
        operations = {
            "repr": lambda: repr(env),
            "copy": env.copy,
            "deepcopy": lambda: copy.deepcopy(env),
            "pickle": lambda: pickle.loads(pickle.dumps(env)),
            "decode": lambda: dz.decode_envelope(env, wc),
            "align": lambda: dz.align(env, np.array([0.0, 1.0])),
            "mix": lambda: dz.mix(env, 0.1, 0.2, True),
            "split": lambda: dz.split(env, np.array([a - 1.0, b + 1.0]), np.array([b + 1.0, b + 2.0])),
        }
        for name, call in operations.items():
            report(name, call)
    print("done", flush=True)
    """
)


def nested_sums(levels, width):
    """`levels` sums, each listing the next `width` times, over one Gaussian."""
    return (
        struct.pack("<Q", levels + 1)
        + (bytes([14]) + struct.pack("<Q", width)) * levels
        + bytes([0])
        + struct.pack("<ddf", 10.0, 4.0, 1.0)
        + b"".join(struct.pack("<I", i + 1) * width for i in range(levels))
    )


TOO_MANY_PATHS = "Serialized envelope reaches its shared parts along too many paths"
AFTER_END = "Serialized envelope has bytes after its end."


@pytest.mark.parametrize(
    "levels, width, padding, refused",
    [
        pytest.param(25, 2, 0, TOO_MANY_PATHS, id="25-levels-of-2"),
        pytest.param(25, 3, 0, TOO_MANY_PATHS, id="25-levels-of-3"),
        pytest.param(20, 4, 0, TOO_MANY_PATHS, id="20-levels-of-4"),
        pytest.param(40, 2, 0, TOO_MANY_PATHS, id="40-levels-of-2"),
        pytest.param(18, 2, 0, TOO_MANY_PATHS, id="18-levels-of-2"),
        pytest.param(12, 3, 0, TOO_MANY_PATHS, id="12-levels-of-3"),
        # padding once bought a budget that let mix take 10 GB
        pytest.param(25, 2, 2**20, AFTER_END, id="25-levels-of-2-padded-to-1MB"),
        pytest.param(10, 2, 0, None, id="10-levels-of-2-read"),
        pytest.param(6, 3, 0, None, id="6-levels-of-3-read"),
    ],
)
def test_unfolding_graphs_are_refused_or_handled(
    tmp_path, levels, width, padding, refused
):
    payload = nested_sums(levels, width) + bytes(padding)
    if (levels, width) == (25, 2):
        assert len(payload) == 454 + padding
    source = tmp_path / "payload.bin"
    source.write_bytes(payload)
    script = tmp_path / "unfold_child.py"
    script.write_text(UNFOLD_CHILD)
    proc = run_child(script, source, timeout=120)
    lines = proc.stdout.splitlines()
    assert proc.returncode == 0 and lines[-1:] == ["done"], proc.stderr[-2000:]
    results = {
        name: (outcome, text) for name, outcome, text, _ in map(json.loads, lines[:-1])
    }
    if refused:
        assert set(results) == {"unpickle", "deserialization"}
        for outcome, text in results.values():
            assert outcome == "RuntimeError" and text.startswith(refused), text
    else:
        assert len(results) == 10
        assert all(outcome == "finished" for outcome, _ in results.values()), results


# ---------------------------------------------------------------------------
# The costliest forms of up to 4 KB that the reader accepts

# Every operation on the graph read, one after the other, within 100 MB more
# address space than the child held before reading it.
BOUNDED_CHILD = textwrap.dedent(
    r"""
    import os, pickle, resource, sys

    import numpy as np
    import divudezid_udi as dz

    with open(sys.argv[1], "rb") as f:
        payload = f.read()
    wc = dz.WaveCache(0.5)
    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    limit = in_use + 100 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    env = dz.deserialization(payload)
    operations = {
        "repr": lambda: repr(env),
        "copy": env.copy,
        "mix": lambda: dz.mix(env, 0.1, 0.2, True),
        "align": lambda: dz.align(env, np.array([0.0, 1.0])),
        "pickle": lambda: pickle.dumps(env),
        "decode": lambda: dz.decode_envelope(env, wc),
    }
    for name, call in operations.items():
        call()
        print(name, flush=True)
    print("ok", flush=True)
    """
)

VISITS_PER_BYTE = 16
BETWEEN = {
    "product": record("EnvProd", "Bff", 1, 0.0, 1.0),
    "shift": record("EnvShift", "d", 0.0),
    "mix": record("EnvMix"),
}
BALLAST = record("RippleRect", "ddfddddd", 0.0, 10.0, 1.0, 1.0, 0.1, 0.05, 0.02, 0.01)


def costliest(levels, width, between=None, depth=1, top=None):
    """A root sum over `levels` sums that each list the next `width` times,
    through a chain of `depth` nodes `between` (products, zero shifts or
    mixes), a Gaussian at the bottom, and an optional `top` node over them
    all; the root also lists as many RippleRects as it takes for the form to
    stay within the budget. Returns the form, its visits, and the form with
    one RippleRect fewer (over the budget)."""
    mixes = "mix" in (between, top)

    def build(ballast):
        # [record, references], numbered so that every reference points on
        nodes = [[record("EnvSum", "Q", 1 + ballast), [1]]]
        if top:
            nodes.append([BETWEEN[top], [2]])
        for _ in range(levels):
            nodes.append([record("EnvSum", "Q", width), [len(nodes) + 1] * width])
            for _ in range(depth if between else 0):
                nodes.append([BETWEEN[between], [len(nodes) + 1]])
        nodes.append([record("Gaussian", "ddf", 10.0, 4.0, 1.0), []])
        if mixes:
            nodes.append([record("MixExp", "ddddB", -2.0, 22.0, 0.1, 0.0, 1), []])
            for rec, refs in nodes:
                if rec == BETWEEN["mix"]:
                    refs.append(len(nodes) - 1)
        nodes[0][1] += range(len(nodes), len(nodes) + ballast)
        nodes += [[BALLAST, []]] * ballast
        paths = [1] + [0] * (len(nodes) - 1)
        for k, (_, refs) in enumerate(nodes):
            for r in refs:
                paths[r] += paths[k]
        data = graph_bytes(
            [rec for rec, _ in nodes], [r for _, rs in nodes for r in rs]
        )
        return data, sum(paths)

    data, visits = build(0)
    over = visits - VISITS_PER_BYTE * len(data)
    assert over > 0
    # a RippleRect and its reference: 65 bytes, one visit
    ballast = -(-over // (VISITS_PER_BYTE * 65 - 1))
    return (*build(ballast), build(ballast - 1)[0])


COSTLIEST = {
    # nested sums fanning out to one pulse: mix makes an EnvMix per path
    "250-by-250-sums": (2, 250),
    "9-levels-of-3-through-products": (9, 3, "product"),
    "13-levels-of-2-through-mixes": (13, 2, "mix"),
    "9-levels-of-3-through-shifts-under-a-mix": (9, 3, "shift", 1, "mix"),
    "a-chain-of-150-products-400-times": (1, 400, "product", 150),
}


@pytest.mark.parametrize("shape", COSTLIEST.values(), ids=COSTLIEST.keys())
def test_costliest_accepted_forms_stay_bounded(tmp_path, shape):
    data, visits, over = costliest(*shape)
    # at the budget, within 4 KB
    assert len(data) <= 4096 and visits > (VISITS_PER_BYTE - 1) * len(data)
    with pytest.raises(RuntimeError, match=TOO_MANY_PATHS):
        dz.deserialization(over)
    source = tmp_path / "payload.bin"
    source.write_bytes(data)
    script = tmp_path / "bounded_child.py"
    script.write_text(BOUNDED_CHILD)
    in_child(script, source, timeout=60)


def wide_sum_forms():
    """Forms whose paths lead many times to one sum spanning 100,000 samples:
    listed directly, under shifts, and under shifts of a mix over it."""
    inner = [
        record("EnvSum", "Q", 2),
        record("Gaussian", "ddf", 0.0, 4.0, 1.0),
        record("Gaussian", "ddf", 50000.0, 4.0, 1.0),
    ]
    listed = graph_bytes([record("EnvSum", "Q", 1000), *inner], [1] * 1000 + [2, 3])
    copies = 200
    shifts = [record("EnvShift", "d", 0.5 * k) for k in range(copies)]
    shifted = graph_bytes(
        [record("EnvSum", "Q", copies), *shifts, *inner],
        list(range(1, copies + 1)) + [copies + 1] * copies + [copies + 2, copies + 3],
    )
    copies = 150
    shifts = [record("EnvShift", "d", 0.5 * k) for k in range(copies)]
    mixed = graph_bytes(
        [
            record("EnvSum", "Q", copies),
            *shifts,
            record("EnvMix"),
            *inner,
            record("MixExp", "ddddB", -12.0, 50012.0, 0.01, 0.0, 1),
        ],
        list(range(1, copies + 1))
        + [copies + 1] * copies
        + [copies + 2, copies + 5, copies + 3, copies + 4],
    )
    return {
        "listed-1000-times": listed,
        "under-200-shifts": shifted,
        "under-a-mix": mixed,
    }


@pytest.mark.parametrize("name", sorted(wide_sum_forms()))
def test_sums_nested_on_many_paths_render_within_the_bound(tmp_path, name):
    """A sum below another is rendered as terms of the outer sum, not into an
    array of its own per path to it."""
    data = wide_sum_forms()[name]
    assert len(data) <= 4096
    env = dz.deserialization(data)
    # The terms of the nested sum, each on its own, in order.
    inner = [dz.Gaussian(0.0, 4.0, 1.0), dz.Gaussian(50000.0, 4.0, 1.0)]
    flat = {
        "listed-1000-times": inner * 1000,
        "under-200-shifts": [g >> 0.5 * k for k in range(200) for g in inner],
        "under-a-mix": [
            dz.mix(g, 0.01, 0.0, True) >> 0.5 * k for k in range(150) for g in inner
        ],
    }[name]
    expected = dz.decode_envelope(sum(flat), dz.WaveCache(0.5))
    got = dz.decode_envelope(env, dz.WaveCache(0.5))
    assert got[0] == expected[0]
    np.testing.assert_allclose(got[1], expected[1], rtol=0, atol=1e-3)
    source = tmp_path / "payload.bin"
    source.write_bytes(data)
    script = tmp_path / "bounded_child.py"
    script.write_text(BOUNDED_CHILD)
    in_child(script, source, timeout=60)
