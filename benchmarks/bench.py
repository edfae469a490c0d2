"""Render-path benchmark of divudezid_udi.

Prints tables of medians and, above all, ratios measured within one run:
absolute times differ between machines, the ratios are what we track.

Workloads
  rb       N GaussianDRAG pulses 25 time units apart, one random complex
           amplitude each, built with align and decoded to complex64 through
           WaveCache(0.5); build time per pulse, decode cold and warm.
  mixed    10,000 pulses of five shapes at off-grid times, summed, mixed with
           a frequency offset and decoded through a window; cold and warm;
           and the rb train mixed as a whole: mix() per pulse, warm decode.
  split    the rb train (N = 10,000) cut into 100 blocks, each decoded with
           its window.
  persist  pickling and unpickling the rb graph (N = 10,000), per node.

Baselines measured in the same run
  numpy per-pulse    each pulse's samples computed with numpy, added into
                     the output one pulse at a time;
  numpy shape-once   the shape computed once per sub-grid offset and reused,
                     each pulse scaled and added one at a time;
  numpy vectorized   (for reference) shape once, then one numpy pass per
                     shape sample over all placements, no loop over pulses;
  floor warm/fresh   floor.cpp, compiled here with g++ -O2: zero-fill a
                     complex64 output and one accumulate pass of a cached shape
                     times a precomputed scale per placement, into a buffer
                     reused across repeats (warm) or into new memory with
                     huge-page advice every time (fresh).

Peak memory of a decode is the resident high-water mark (VmHWM, reset just
before the decode) of a fresh child process, against output + cache bytes.

Times are CPU time of the timed thread by default (--clock wall for elapsed
time); the measurements of one table alternate over three rounds so that
load from other jobs spreads over all of them.

Usage: bench.py [--quick] [--repeats N] [--clock cpu|wall]
"""

from __future__ import annotations

import argparse
import gc
import hashlib
import json
import math
import os
import pickle
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import divudezid_udi as dz
import numpy as np

ROOT = Path(__file__).resolve().parent.parent
FLOOR_SRC = Path(__file__).resolve().parent / "floor.cpp"
BUILD_DIR = ROOT / "build" / "bench"
FLOOR_FLAGS = ["-O2", "-std=c++17", "-ffp-contract=off"]

RES = 0.5  # grid interval of every cache
QUANTUM = 1e-5  # time quantum of positions
Q = round(RES / QUANTUM)  # grid interval in quanta

# rb pulse: GaussianDRAG(t0, w, amp, coef, df, phase); pulse i spans
# [0.5 + 25 i, 24.5 + 25 i], so 100 windows of 2500 never cut a pulse.
W, COEF, DF, PHASE, AMP = 4.0, 0.5, 0.01, 0.0, 1.0
T0 = 3 * W + 0.5
SPACING = 25.0

MIX_DF, MIX_PHASE = 0.013, 0.3
SEED = 20261216


# ---------------------------------------------------------------- helpers


# Clock of every timing: "cpu" is the CPU time of the calling thread (kernel
# time of its page faults included), which other jobs on a shared machine
# barely disturb; "wall" is elapsed time. Set from the command line.
CLOCK = {"name": "cpu"}


def clock():
    return time.thread_time() if CLOCK["name"] == "cpu" else time.perf_counter()


def timer(fn, count, setup=None):
    """A measurement: `count` times of fn() (or fn(setup())) per call.

    The setup and the release of fn's result are not timed; the garbage
    collector is off while timing.
    """

    def measure():
        times = []
        gc_was_enabled = gc.isenabled()
        gc.collect()
        gc.disable()
        try:
            for _ in range(count):
                arg = setup() if setup is not None else None
                t0 = clock()
                result = fn() if setup is None else fn(arg)
                t1 = clock()
                del arg, result
                times.append(t1 - t0)
        finally:
            if gc_was_enabled:
                gc.enable()
        return times

    return measure


def interleaved(measures, rounds):
    """Medians of several measurements taken in alternating rounds.

    The machine is shared, so load comes and goes; alternating the
    measurements spreads it over all of them and keeps their ratios honest.
    Returns (name -> median seconds, name -> number of timed repeats).
    """
    times = {name: [] for name in measures}
    for _ in range(rounds):
        for name, measure in measures.items():
            times[name].extend(measure())
    return (
        {name: statistics.median(t) for name, t in times.items()},
        {name: len(t) for name, t in times.items()},
    )


def table(title, header, rows, note=None, left=0):
    """Prints rows (lists of strings) under header; the first `left` columns
    are left-aligned, the others right-aligned."""
    widths = [len(h) for h in header]
    for row in rows:
        widths = [max(w, len(c)) for w, c in zip(widths, row)]

    def line(cells):
        return "  ".join(
            c.ljust(w) if i < left else c.rjust(w)
            for i, (c, w) in enumerate(zip(cells, widths))
        ).rstrip()

    print()
    print(title)
    print(line(header))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))
    if note:
        print(note)


def ms(seconds):
    return f"{seconds * 1e3:.3f}"


def ratio(x):
    return f"{x:.2f}x"


def cache_entries(wc):
    """Number of cached sample vectors."""
    return len(wc)


# ------------------------------------------------------------ floor program


def native_env():
    """Environment for the compiler and the floor program: without preloaded
    libraries (a sanitizer run preloads its runtimes into every child), which
    belong to the module under test, not to these tools."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def floor_binary():
    """Compiles floor.cpp once per source and flag set; returns its path."""
    source = FLOOR_SRC.read_bytes()
    tag = hashlib.sha256(source + " ".join(FLOOR_FLAGS).encode()).hexdigest()[:12]
    binary = BUILD_DIR / f"floor-{tag}"
    if binary.exists():
        return binary
    BUILD_DIR.mkdir(parents=True, exist_ok=True)
    # Compile to a private name first so that concurrent runs never see a
    # half-written binary.
    fd, tmp = tempfile.mkstemp(prefix=".tmp-floor-", dir=BUILD_DIR)
    os.close(fd)
    try:
        subprocess.run(
            ["g++", *FLOOR_FLAGS, "-o", tmp, str(FLOOR_SRC)],
            env=native_env(),
            check=True,
            capture_output=True,
            text=True,
        )
        os.replace(tmp, binary)
        for stale in BUILD_DIR.glob("floor-*"):
            if stale != binary:
                stale.unlink(missing_ok=True)  # built from an older floor.cpp
    except FileNotFoundError:
        sys.exit("bench: g++ is needed to build the floor program")
    except subprocess.CalledProcessError as err:
        sys.exit(f"bench: compiling {FLOOR_SRC} failed:\n{err.stderr}")
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return binary


def run_floor(binary, mode, n_out, n_place, stride, length, repeats):
    out = subprocess.run(
        [str(binary), mode, str(n_out), str(n_place), str(stride), str(length)]
        + [str(repeats), CLOCK["name"]],
        env=native_env(),
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(out.stdout)["times"]


# -------------------------------------------------------------- rb workload


def rb_inputs(n, rng):
    dt = np.arange(n, dtype=np.float64) * SPACING
    phi = rng.uniform(0.0, 2.0 * np.pi, n)
    amp = np.exp(1j * phi).astype(np.complex64)
    return dt, amp


def rb_pulse():
    return dz.GaussianDRAG(T0, W, AMP, COEF, DF, PHASE)


def llround(x):
    """C's llround: nearest integer, halves away from zero."""
    return (np.sign(x) * np.floor(np.abs(x) + 0.5)).astype(np.int64)


def rb_placements(dt):
    """Grid placement of every rb pulse, as the cache lays it out.

    Returns (first-sample grid index, sub-grid offset in quanta, samples per
    pulse) for pulses starting at T0 - 3 W + dt.
    """
    start = (T0 - 3 * W) + dt
    q = llround(start / QUANTUM)
    index = np.sign(q) * (np.abs(q) // Q)  # division truncating toward zero
    offset = q - index * Q
    duration = (3 * W + T0) - (T0 - 3 * W)
    length = math.floor(duration / RES + 0.5) + 2
    return index, offset, length


def drag_shape(offset_quanta, length):
    """Unit-amplitude cached samples of the rb pulse at one sub-grid offset."""
    sigma = W / 2.3548200450309493
    t = np.arange(length) * RES
    x = t - (3 * W + offset_quanta * QUANTUM)
    g = np.exp(-(x * x) * 0.5 / (sigma * sigma))
    env = g * (1.0 - 1j * COEF * x / (sigma * sigma))
    return (env * np.exp(1j * (-2 * np.pi * DF) * t)).astype(np.complex64)


def numpy_per_pulse(dt, amp):
    """Every pulse's samples computed with numpy and added in, one by one."""
    index, offset, length = rb_placements(dt)
    first = index.min()
    out = np.zeros(int(index.max() - first) + length, dtype=np.complex64)
    sigma2 = (W / 2.3548200450309493) ** 2
    j = np.arange(length) * RES
    a = -2 * np.pi * DF
    for k, m, c in zip(
        (index - first).tolist(), offset.tolist(), amp.astype(np.complex128).tolist()
    ):
        t_first = (k + first) * RES
        x = j - (3 * W + m * QUANTUM)
        g = np.exp(-(x * x) * (0.5 / sigma2))
        samples = (AMP * c) * g * (1.0 - 1j * COEF / sigma2 * x)
        samples *= np.exp(1j * (a * (t_first + j) + PHASE))
        out[k : k + length] += samples
    return out


def rb_scales(index, amp):
    """Per-pulse complex scale: amplitude times the rotation at the first sample."""
    t_first = index * RES
    rot = np.exp(1j * ((-2 * np.pi * DF) * t_first + PHASE)).astype(np.complex64)
    return (np.complex64(AMP) * rot) * amp


def numpy_shape_once(dt, amp):
    """The shape computed once per sub-grid offset and reused for every pulse,
    which is scaled and added into the output one at a time."""
    index, offset, length = rb_placements(dt)
    first = index.min()
    out = np.zeros(int(index.max() - first) + length, dtype=np.complex64)
    scale = rb_scales(index, amp)
    shapes = {}
    for k, m, s in zip((index - first).tolist(), offset.tolist(), scale):
        shape = shapes.get(m)
        if shape is None:
            shape = shapes[m] = drag_shape(m, length)
        out[k : k + length] += s * shape
    return out


def numpy_vectorized(dt, amp):
    """Shape once per sub-grid offset, then one vectorized pass per shape
    sample over all placements: no Python loop over pulses at all."""
    index, offset, length = rb_placements(dt)
    first = index.min()
    out = np.zeros(int(index.max() - first) + length, dtype=np.complex64)
    scale = rb_scales(index, amp)
    for m in np.unique(offset):
        sel = offset == m
        shape = drag_shape(int(m), length)
        pos = index[sel] - first
        s = scale[sel]
        if np.unique(pos).size == pos.size:
            for j in range(length):
                out[pos + j] += s * shape[j]
        else:  # coinciding placements: unbuffered accumulation
            np.add.at(out, pos[:, None] + np.arange(length), s[:, None] * shape)
    return out


def rb_measure(n, cfg, floor, rng):
    """Medians of every rb measurement at one size, and the accuracy check."""
    dt, amp = rb_inputs(n, rng)
    g = rb_pulse()
    env = dz.align(g, dt, amp)
    wc = dz.WaveCache(RES)
    _, wave = dz.decode_envelope(env, wc)

    # The hand-written renderers must draw the same train.
    errors = [
        float(np.abs(ref - wave).max()) if ref.shape == wave.shape else math.inf
        for ref in (
            numpy_per_pulse(dt, amp),
            numpy_shape_once(dt, amp),
            numpy_vectorized(dt, amp),
        )
    ]
    error = max(errors) / float(np.abs(wave).max())

    index, _, length = rb_placements(dt)
    stride = int(index[1] - index[0]) if n > 1 else length
    shape = (wave.size, n, stride, length, cfg.floor_per_round)
    k = cfg.per_round
    medians, counts = interleaved(
        {
            "build": timer(lambda: dz.align(g, dt, amp), k),
            "cold": timer(
                lambda fresh: dz.decode_envelope(env, fresh),
                k,
                setup=lambda: dz.WaveCache(RES),
            ),
            "warm": timer(lambda: dz.decode_envelope(env, wc), k),
            "floor_warm": lambda: run_floor(floor, "warm", *shape),
            "floor_fresh": lambda: run_floor(floor, "fresh", *shape),
            "numpy_vec": timer(lambda: numpy_vectorized(dt, amp), k),
            "numpy_so": timer(lambda: numpy_shape_once(dt, amp), cfg.slow_per_round),
            "numpy_pp": timer(lambda: numpy_per_pulse(dt, amp), cfg.slow_per_round),
        },
        cfg.rounds,
    )
    return dict(medians, samples=wave.size, error=error), counts


def bench_rb(sizes, cfg, floor, rng):
    results = {}
    counts = {}
    for n in sizes:
        results[n], counts = rb_measure(n, cfg, floor, rng)
        gc.collect()

    rows = []
    for n, r in results.items():
        rows.append(
            [
                f"{n:,}",
                f"{r['samples']:,}",
                f"{r['build'] / n * 1e9:.0f}",
                ms(r["cold"]),
                ms(r["warm"]),
                f"{r['warm'] / n * 1e9:.0f}",
                ms(r["floor_warm"]),
                ms(r["floor_fresh"]),
                ms(r["numpy_pp"]),
                ms(r["numpy_so"]),
                ms(r["numpy_vec"]),
            ]
        )
    table(
        "rb: GaussianDRAG(w=4, coef=0.5, df=0.01) x N, 25 apart, align with complex "
        "amplitudes, WaveCache(0.5), complex64 (times in ms)",
        [
            "N",
            "samples",
            "build ns/pulse",
            "decode cold",
            "decode warm",
            "warm ns/pulse",
            "floor warm",
            "floor fresh",
            "numpy per-pulse",
            "numpy shape-once",
            "numpy vectorized",
        ],
        rows,
        note="repeats per median: "
        + ", ".join(f"{name} {c}" for name, c in counts.items())
        + "\ncheck: numpy renderers vs decode, max |diff| / peak: "
        + ", ".join(f"N={n:,}: {r['error']:.1e}" for n, r in results.items()),
    )
    rows = []
    for n, r in results.items():
        rows.append(
            [
                f"{n:,}",
                ratio(r["warm"] / r["floor_warm"]),
                ratio(r["warm"] / r["floor_fresh"]),
                ratio(r["cold"] / r["floor_warm"]),
                ratio(r["cold"] / r["floor_fresh"]),
                ratio(r["numpy_pp"] / r["warm"]),
                ratio(r["numpy_so"] / r["warm"]),
                ratio(r["numpy_vec"] / r["warm"]),
                ratio(r["cold"] / r["warm"]),
            ]
        )
    table(
        "rb ratios (same run)",
        [
            "N",
            "warm/floor warm",
            "warm/floor fresh",
            "cold/floor warm",
            "cold/floor fresh",
            "numpy per-pulse/warm",
            "numpy shape-once/warm",
            "numpy vectorized/warm",
            "cold/warm",
        ],
        rows,
    )
    return results


# ----------------------------------------------------------- mixed workload


def mixed_envelope(n, rng):
    """n pulses of five shapes at off-grid times, summed, then mixed."""
    data = np.sin(np.pi * (np.arange(40) + 0.5) / 40) ** 2
    shapes = {
        "Gaussian": dz.Gaussian(T0, W, 1.0),
        "GaussianDRAG": dz.GaussianDRAG(T0, W, 1.0, COEF, DF, 0.0),
        "Flattop": dz.Flattop(6.5, 10.0, 2.0, 2.0, 1.0),
        "Rect": dz.Rect(2.0, 10.0, 1.0),
        "Custom": dz.Custom(2.0, 0.25, data),
    }
    kinds = rng.integers(0, len(shapes), n)
    # Off-grid: every start lies 1/8 … 7/8 of an interval past a grid point.
    times = np.arange(n) * SPACING + rng.integers(1, 8, n) * (RES / 8)
    amps = rng.uniform(0.2, 1.0, n).astype(np.float32)
    total = None
    for k, shape in enumerate(shapes.values()):
        sel = kinds == k
        part = dz.align(shape, times[sel], amps[sel])
        total = part if total is None else total + part
    return dz.mix(total, MIX_DF, MIX_PHASE, True)


def bench_mixed(n, cfg, rng):
    env = mixed_envelope(n, rng)
    start = math.floor(env.start() / RES) * RES - 10 * RES
    end = math.ceil(env.end() / RES) * RES + 10 * RES
    rb_env = dz.align(rb_pulse(), *rb_inputs(n, rng))  # reference, same pulse count

    def decode(wc):
        return dz.decode_envelope(env, wc, start, end)

    wc = dz.WaveCache(RES)
    _, wave = decode(wc)
    entries = cache_entries(wc)
    rb_wc = dz.WaveCache(RES)
    dz.decode_envelope(rb_env, rb_wc)
    # The rb train mixed as a whole: mix keeps a train a train.
    rb_mixed = dz.mix(rb_env, MIX_DF, MIX_PHASE, True)
    dz.decode_envelope(rb_mixed, rb_wc)
    k = cfg.per_round
    med, counts = interleaved(
        {
            "cold": timer(decode, k, setup=lambda: dz.WaveCache(RES)),
            "warm": timer(lambda: decode(wc), k),
            "rb_warm": timer(lambda: dz.decode_envelope(rb_env, rb_wc), k),
            "train_mix": timer(lambda: dz.mix(rb_env, MIX_DF, MIX_PHASE, True), k),
            "train_warm": timer(lambda: dz.decode_envelope(rb_mixed, rb_wc), k),
        },
        cfg.rounds,
    )
    per_pulse_ratio = med["warm"] / med["rb_warm"]
    table(
        f"mixed: {n:,} pulses (Gaussian, GaussianDRAG, Flattop, Rect, Custom) at off-grid "
        f"times, summed, mix(df={MIX_DF}), windowed decode",
        [
            "pulses",
            "samples",
            "cache entries",
            "decode cold ms",
            "decode warm ms",
            "warm ns/pulse",
            "rb warm ns/pulse",
            "mixed/rb per pulse",
        ],
        [
            [
                f"{n:,}",
                f"{wave.size:,}",
                str(entries),
                ms(med["cold"]),
                ms(med["warm"]),
                f"{med['warm'] / n * 1e9:.0f}",
                f"{med['rb_warm'] / n * 1e9:.0f}",
                ratio(per_pulse_ratio),
            ]
        ],
        note=f"rb reference: the rb train with the same pulse count, decoded in the same "
        f"rounds; repeats per median: {counts['warm']}",
    )
    table(
        f"mixed train: the rb train (N = {n:,}) mixed as a whole, mix(df={MIX_DF})",
        ["pulses", "mix ns/pulse", "warm ns/pulse", "rb warm ns/pulse", "mixed/rb"],
        [
            [
                f"{n:,}",
                f"{med['train_mix'] / n * 1e9:.1f}",
                f"{med['train_warm'] / n * 1e9:.0f}",
                f"{med['rb_warm'] / n * 1e9:.0f}",
                ratio(med["train_warm"] / med["rb_warm"]),
            ]
        ],
    )
    return dict(med, per_pulse_ratio=per_pulse_ratio, n=n)


# ----------------------------------------------------------- split workload


def bench_split(n, blocks, cfg, rng):
    dt, amp = rb_inputs(n, rng)
    env = dz.align(rb_pulse(), dt, amp)
    width = n * SPACING / blocks
    starts = np.arange(blocks) * width
    ends = starts + width
    parts = dz.split(env, starts, ends)
    windows = list(zip(parts, starts.tolist(), ends.tolist()))

    def decode_all(wc):
        return [dz.decode_envelope(p, wc, s, e) for p, s, e in windows]

    wc = dz.WaveCache(RES)
    samples = sum(w.size for _, w in decode_all(wc))
    whole_wc = dz.WaveCache(RES)
    dz.decode_envelope(env, whole_wc)
    k = cfg.per_round
    med, counts = interleaved(
        {
            "split": timer(lambda: dz.split(env, starts, ends), k),
            "cold": timer(decode_all, k, setup=lambda: dz.WaveCache(RES)),
            "warm": timer(lambda: decode_all(wc), k),
            "whole": timer(lambda: dz.decode_envelope(env, whole_wc), k),
        },
        cfg.rounds,
    )
    table(
        f"split: rb train N={n:,} cut into {blocks} blocks, each decoded with its window",
        [
            "blocks",
            "samples",
            "split ms",
            "decode all cold ms",
            "decode all warm ms",
            "per block warm ms",
            "whole train warm ms",
            "blocks/whole warm",
        ],
        [
            [
                str(blocks),
                f"{samples:,}",
                ms(med["split"]),
                ms(med["cold"]),
                ms(med["warm"]),
                ms(med["warm"] / blocks),
                ms(med["whole"]),
                ratio(med["warm"] / med["whole"]),
            ]
        ],
        note=f"repeats per median: {counts['warm']}",
    )
    return med


# --------------------------------------------------------- persist workload


def bench_persist(n, cfg, rng):
    dt, amp = rb_inputs(n, rng)
    env = dz.align(rb_pulse(), dt, amp)
    nodes = 2 * n + 2  # the sum, n products, n shifts and the one shared pulse
    proto = pickle.HIGHEST_PROTOCOL
    blob = pickle.dumps(env, protocol=proto)
    if type(pickle.loads(blob)) is not type(env):
        raise RuntimeError("unpickled graph has another root class")
    k = cfg.per_round
    med, counts = interleaved(
        {
            "dumps": timer(lambda: pickle.dumps(env, protocol=proto), k),
            "loads": timer(lambda: pickle.loads(blob), k),
        },
        cfg.rounds,
    )
    table(
        f"persist: pickle of the rb graph, N={n:,} ({nodes:,} nodes, protocol {proto})",
        ["nodes", "bytes", "dumps ms", "loads ms", "dumps ns/node", "loads ns/node"],
        [
            [
                f"{nodes:,}",
                f"{len(blob):,}",
                ms(med["dumps"]),
                ms(med["loads"]),
                f"{med['dumps'] / nodes * 1e9:.0f}",
                f"{med['loads'] / nodes * 1e9:.0f}",
            ]
        ],
        note=f"repeats per median: {counts['dumps']}",
    )
    return med


# -------------------------------------------------------------- peak memory


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def peak_child(n):
    """Runs in a fresh process: resident peak of one cold rb decode."""
    rng = np.random.default_rng(SEED)
    dt, amp = rb_inputs(n, rng)
    env = dz.align(rb_pulse(), dt, amp)
    del dt, amp
    wc = dz.WaveCache(RES)
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # peak resident size := current resident size
        method = "VmHWM reset before decode"
    except OSError:
        method = "VmHWM since start (not resettable)"
    before = status_kib("VmRSS")
    _, wave = dz.decode_envelope(env, wc)
    hwm = status_kib("VmHWM")
    print(
        json.dumps(
            {
                "before": before * 1024,
                "peak": hwm * 1024,
                "output": wave.nbytes,
                "cache": wc.nbytes,
                "method": method,
            }
        )
    )


def bench_peak(sizes):
    rows = []
    results = {}
    for n in sizes:
        out = subprocess.run(
            [sys.executable, __file__, "--peak-child", str(n)],
            check=True,
            capture_output=True,
            text=True,
        )
        r = json.loads(out.stdout.strip().splitlines()[-1])
        expected = r["output"] + r["cache"]
        extra = r["peak"] - r["before"]
        results[n] = extra / expected
        rows.append(
            [
                f"{n:,}",
                f"{r['output'] / 2**20:.2f}",
                f"{r['cache']:,}",
                f"{extra / 2**20:.2f}",
                ratio(extra / expected),
                r["method"],
            ]
        )
    table(
        "peak memory of one cold rb decode, fresh child process (MiB)",
        ["N", "output", "cache bytes", "peak rise", "rise/(output+cache)", "method"],
        rows,
    )
    return results


# ------------------------------------------------------------------ targets


def print_targets(rb, mixed, peak, quick):
    def pick(sizes, n):
        return n if n in sizes else max(sizes)

    n10, n100 = pick(rb, 10_000), pick(rb, 100_000)
    p100 = pick(peak, 100_000)
    rows = []

    def target(what, value, limit, ok):
        rows.append([what, value, limit, "met" if ok else "MISSED"])

    r = rb[n10]
    x = r["warm"] / r["floor_warm"]
    target(f"rb warm decode / warm floor, N={n10:,}", ratio(x), "<= 2.50x", x <= 2.5)
    x = r["numpy_so"] / r["warm"]
    target(
        f"numpy shape-once / rb warm decode, N={n10:,}", ratio(x), ">= 10.00x", x >= 10
    )
    r = rb[n100]
    x = r["warm"] / r["floor_fresh"]
    target(f"rb warm decode / fresh floor, N={n100:,}", ratio(x), "<= 3.00x", x <= 3)
    x = r["build"] / n100 * 1e9
    target(f"align build per pulse, N={n100:,}", f"{x:.0f} ns", "<= 150 ns", x <= 150)
    x = mixed["per_pulse_ratio"]
    target(
        f"mixed warm / rb warm per pulse, N={mixed['n']:,}",
        ratio(x),
        "<= 2.00x",
        x <= 2,
    )
    x = peak[p100]
    target(
        f"decode peak rise / (output + cache), N={p100:,}",
        ratio(x),
        "<= 1.10x",
        x <= 1.1,
    )
    table(
        "targets" + (" (quick run: reduced sizes, not comparable)" if quick else ""),
        ["target", "measured", "limit", "status"],
        rows,
        left=1,
    )


# --------------------------------------------------------------------- main


class Config:
    """How many times each measurement is taken.

    A full run alternates the measurements of one table over three rounds; a
    quick run takes one round. Every median covers at least five repeats.
    """

    def __init__(self, quick, repeats=None):
        self.rounds = 1 if quick else 3
        total = max(5, repeats or (5 if quick else 15))
        self.per_round = -(-total // self.rounds)
        self.floor_per_round = max(self.per_round, 5 if quick else 7)
        self.slow_per_round = max(-(-5 // self.rounds), 1)


def machine_line():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            m = re.search(r"model name\s*:\s*(.*)", f.read())
            cpu = m.group(1).strip() if m else cpu
    except OSError:
        pass
    thp = "?"
    try:
        thp = Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text().strip()
    except OSError:
        pass
    return (
        f"machine: {cpu}, {os.cpu_count()} CPUs; Python {platform.python_version()}, "
        f"numpy {np.__version__}; transparent huge pages: {thp}"
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--quick", action="store_true", help="smoke run: small sizes, a few seconds"
    )
    parser.add_argument(
        "--repeats",
        type=int,
        default=None,
        help="timed repeats per measurement (at least 5)",
    )
    parser.add_argument(
        "--clock",
        choices=["cpu", "wall"],
        default="cpu",
        help="cpu: CPU time of the timed thread (default, steady on a shared "
        "machine); wall: elapsed time",
    )
    parser.add_argument("--peak-child", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    CLOCK["name"] = args.clock
    if args.peak_child is not None:
        peak_child(args.peak_child)
        return

    cfg = Config(args.quick, args.repeats)
    if args.quick:
        sizes, mixed_n, split_n, blocks, persist_n, peak_sizes = (
            [1000],
            1000,
            1000,
            10,
            1000,
            [1000],
        )
    else:
        sizes = [1000, 10_000, 100_000]
        mixed_n, split_n, blocks, persist_n = 10_000, 10_000, 100, 10_000
        peak_sizes = [10_000, 100_000]

    began = time.perf_counter()
    print(
        f"divudezid_udi render benchmark{' (quick)' if args.quick else ''}: medians over "
        f"{cfg.rounds} interleaved round(s), {cfg.per_round * cfg.rounds} repeats each "
        f"(floors {cfg.floor_per_round * cfg.rounds}, numpy per-pulse and shape-once "
        f"{cfg.slow_per_round * cfg.rounds}); clock: {CLOCK['name']}"
    )
    print(machine_line())
    floor = floor_binary()
    rng = np.random.default_rng(SEED)
    rb = bench_rb(sizes, cfg, floor, rng)
    mixed = bench_mixed(mixed_n, cfg, rng)
    bench_split(split_n, blocks, cfg, rng)
    bench_persist(persist_n, cfg, rng)
    peak = bench_peak(peak_sizes)
    print_targets(rb, mixed, peak, args.quick)
    print(f"\ntotal benchmark time: {time.perf_counter() - began:.1f} s")


if __name__ == "__main__":
    main()
