"""How the cost of building, cutting and rendering grows with the input.

For each operation, the time at n terms and at 4n terms (n = 25,000) and
their ratio: a cost linear in n gives 4, n log n a little more, a quadratic
one 16. Each measurement runs in a child process of its own with a time
limit, so that an operation that grows too fast is reported, not waited for.

Usage: scaling.py [--n N] [--limit SECONDS]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys

OPERATIONS = ["sum()", "+=", "split", "align", "decode", "copy", "serialization"]
BOUND = 5.0  # largest acceptable ratio for a fourfold input

CHILD = r"""
import gc, json, statistics, sys, time
import numpy as np
import divudezid_udi as dz

op, n = sys.argv[1], int(sys.argv[2])
g = dz.GaussianDRAG(15.0, 5.0, 1.0, 0.4, 0.0, 0.0)
shifts = 30.0 * np.arange(n)
amps = (0.5 * np.exp(2j * np.pi * np.random.default_rng(1).random(n))).astype(np.complex64)
train = dz.align(g, shifts, amps)
terms = [g >> float(s) for s in shifts]


def add_in_place():
    s = terms[0] + terms[1]
    for term in terms[2:]:
        s += term
    return s


# Pulses span [30 i, 30 i + 30]; windows of ten pulses meet at pulse edges.
blocks = max(n // 10, 2)
edges = 30.0 * np.round(np.arange(blocks + 1) * (n / blocks))
starts, ends = edges[:-1].copy(), edges[1:].copy()
starts[0], ends[-1] = -1.0, 30.0 * n + 1.0
wc = dz.WaveCache(0.5)
dz.decode_envelope(train, wc)
calls = {
    "sum()": lambda: sum(terms),
    "+=": add_in_place,
    "split": lambda: dz.split(train, starts, ends),
    "align": lambda: dz.align(g, shifts, amps),
    "decode": lambda: dz.decode_envelope(train, wc),
    "copy": lambda: train.copy(),
    "serialization": lambda: dz.serialization(train),
}
fn = calls[op]
times = []
gc.disable()
for _ in range(3):
    t0 = time.perf_counter()
    result = fn()
    times.append(time.perf_counter() - t0)
    del result
print(json.dumps(statistics.median(times)))
"""


def measure(op, n, limit):
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, op, str(n)],
            capture_output=True,
            text=True,
            timeout=limit,
            check=False,
        )
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise RuntimeError(f"{op} at n = {n} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=25_000)
    parser.add_argument("--limit", type=float, default=60.0, help="seconds per run")
    args = parser.parse_args(argv)
    n = args.n
    rows = []
    for op in OPERATIONS:
        small = measure(op, n, args.limit)
        large = measure(op, 4 * n, args.limit) if small is not None else None
        rows.append((op, small, large))

    def fmt(t):
        return f"> {args.limit:.0f} s" if t is None else f"{t * 1e3:.2f} ms"

    print(
        f"Scaling: time at n = {n:,} and 4n = {4 * n:,} terms (linear is 4, bound {BOUND:g})"
    )
    print(f"  {'operation':<14} {'n':>12} {'4n':>12} {'ratio':>8}  verdict")
    for op, small, large in rows:
        if small is None or large is None:
            ratio, ok = "-", "missed"
        else:
            r = large / small
            ratio, ok = f"{r:.2f}", "met" if r <= BOUND else "missed"
        print(f"  {op:<14} {fmt(small):>12} {fmt(large):>12} {ratio:>8}  {ok}")
    return rows


if __name__ == "__main__":
    main()
