"""Memory held by envelopes, caches and decoded arrays is released, and only then.

The measurements run in a fresh child process, where the resident size of the
process reflects nothing but the loop under test.
"""

import gc
import math
import os
import pickle
import sys

import divudezid_udi as dz
import numpy as np
import pytest
import support
from support import graph_bytes, record

RES = 0.5
ROUNDS = 200_000
WARM_UP = 40_000
# The samples of the Rect decoded in every round: 402 float32 values.
WAVE_LEN = 200.0
WAVE_BYTES = (math.floor(WAVE_LEN / RES + 0.5) + 2) * 4

pytestmark = pytest.mark.skipif(
    not os.path.exists("/proc/self/statm"), reason="resident size is read from /proc"
)


def resident_bytes():
    gc.collect()
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def cycle_bytes():
    """Two shifts referring to each other: refused by the reader."""
    shift = record("EnvShift", "d", 1.0)
    return graph_bytes([shift, shift], [1, 0])


# ---------------------------------------------------------------- the loop


def one_round(i, data, cycle):
    """Builds, renders, pickles, copies and drops envelopes and a cache."""
    wc = dz.WaveCache(RES)
    rect = dz.Rect(float(i % 7), WAVE_LEN, 1.0)
    drag = dz.GaussianDRAG(20.0, 4.0, 0.5, 0.2, 0.01, 0.3)
    custom = dz.Custom(3.0, RES, data * (i % 5))
    env = dz.mix(rect * 2.0 + (custom >> 2.0), 0.02, 0.1, i % 2 == 0) + drag
    _, wave = dz.decode_envelope(env, wc)
    assert wave.size > 0
    dz.decode_envelope(rect, wc, -10.0, 300.0)
    again = pickle.loads(pickle.dumps(env))
    twin = again.copy()
    dz.decode_envelope(twin, wc)
    blocks = dz.split(
        dz.align(rect, [0.0, 1000.0], [1.0, -1.0]), [-1.0, 900.0], [900.0, 2000.0]
    )
    dz.decode_envelope(blocks[1], wc)
    # A failure part-way must release what was built before it.
    try:
        (
            lambda: dz.deserialization(cycle),
            lambda: dz.decode_envelope(env, wc, 1e6, 2e6),
            lambda: dz.split(env, [0.0, 100.0], [100.0, 2000.0]),
        )[i % 3]()
    except RuntimeError:
        pass
    else:
        raise AssertionError("the call above must fail")


def leak_loop():
    data = np.linspace(0.0, 1.0, 64)
    cycle = cycle_bytes()
    for i in range(WARM_UP):
        one_round(i, data, cycle)
    before = resident_bytes()
    for i in range(WARM_UP, ROUNDS):
        one_round(i, data, cycle)
    after = resident_bytes()
    # One leaked sample vector per round would add this much.
    one_vector_per_round = (ROUNDS - WARM_UP) * WAVE_BYTES
    growth = after - before
    assert growth < one_vector_per_round / 40, (growth, one_vector_per_round)


# ---------------------------------------------------------------- decoded arrays


def expected_rect(t0, tlen, start, n):
    t = start + RES * np.arange(n)
    return ((t >= t0) & (t < t0 + tlen)).astype(np.float32)


def array_lifetime():
    # Large enough (64 MiB) for the allocator to hand each vector back to the
    # system as soon as it is freed.
    tlen = 8.0e6
    wc = dz.WaveCache(RES)
    plain = dz.Rect(0.0, tlen, 1.0)
    pair = dz.Rect(0.0, tlen / 2, 1.0) + dz.Rect(tlen / 2 + 100.0, tlen / 2, 1.0)
    baseline = resident_bytes()
    arrays = {
        "evaluated": dz.decode_envelope(plain, wc),
        "summed": dz.decode_envelope(pair, wc),
        "windowed": dz.decode_envelope(plain, wc, -50.0, tlen + 50.0),
    }
    del plain, pair, wc
    gc.collect()

    # The samples outlive the envelopes and the cache, and are intact.
    n = math.floor(tlen / RES + 0.5) + 2
    # The second half starts 100 later: its samples end that far behind.
    n_sum = int((tlen / 2 + 100.0) / RES) + math.floor(tlen / 2 / RES + 0.5) + 2
    expected = {
        "evaluated": (0.0, expected_rect(0.0, tlen, 0.0, n)),
        "summed": (
            0.0,
            expected_rect(0.0, tlen / 2, 0.0, n_sum)
            + expected_rect(tlen / 2 + 100.0, tlen / 2, 0.0, n_sum),
        ),
        "windowed": (-50.0, expected_rect(0.0, tlen, -50.0, int((tlen + 100.0) / RES))),
    }
    for name, (start, samples) in expected.items():
        assert arrays[name][0] == start, name
        np.testing.assert_array_equal(arrays[name][1], samples, err_msg=name)
    del expected, samples
    held = sum(wave.nbytes for _, wave in arrays.values())
    alive = resident_bytes()
    assert alive - baseline > 0.9 * held

    # Each array releases its samples when it goes.
    for name in list(arrays):
        nbytes = arrays[name][1].nbytes
        level = resident_bytes()
        del arrays[name]
        assert level - resident_bytes() > 0.9 * nbytes, name


# ---------------------------------------------------------------- child process


def in_child(case):
    # Freed blocks are kept in quarantine on purpose under AddressSanitizer; a
    # small quarantine lets the resident size settle.
    support.in_child(
        __file__,
        case,
        extra_asan_options="quarantine_size_mb=16:thread_local_quarantine_size_kb=256",
        timeout=3600,
    )


def test_repeated_work_does_not_grow_memory():
    in_child("loop")


def test_decoded_arrays_own_their_samples():
    in_child("arrays")


if __name__ == "__main__":
    {"loop": leak_loop, "arrays": array_lifetime}[sys.argv[1]]()
    print("ok")
