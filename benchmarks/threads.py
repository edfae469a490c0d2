"""Threads: builders beside readers, rendering into the caller's memory, two
threads with a cache each or one shared, and decode_many.

  builders   sum() of 50 shapes, 200 times, while another thread decodes a
             train of 200,000 pulses in a loop, against the same alone
  out        decode of a train of 100,000 pulses into a preallocated array,
             against np.copyto of that output into memory already mapped
  two out    two threads, a train of 100,000 each into its own array (a cache
             each), against one thread rendering both; printed against the
             speed-up two threads get from np.copyto of the same outputs
  shared     the same with the two threads sharing one cache
  batch      decode_many of 16 sequences of 10,000 pulses, threads=2 against
             threads=1 (best of interleaved runs)

Ratios of medians (best for the batch) measured in one run; usage:
threads.py [--quick]
"""

from __future__ import annotations

import argparse
import gc
import statistics
import threading
import time

import divudezid_udi as dz
import numpy as np

RES = 0.5
SPACING = 30.0
W, COEF = 5.0, 0.4
SEED = 20261217


def pulse():
    return dz.GaussianDRAG(3 * W, W, 1.0, COEF, 0.0, 0.0)


def train(n, rng, offset=0.0):
    amps = (0.5 * np.exp(2j * np.pi * rng.random(n))).astype(np.complex64)
    return dz.align(pulse(), SPACING * np.arange(n) + offset, amps)


def timed(fn):
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def in_threads(*works):
    threads = [threading.Thread(target=w) for w in works]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def measure_builders(repeats, rng):
    shapes = [dz.Gaussian(10.0 * k, 2.0, 1.0) for k in range(50)]
    long_train = train(200_000, rng)
    wc = dz.WaveCache(RES)
    out = np.empty(dz.layout(long_train, wc)[1], np.complex64)

    def build():
        for _ in range(200):
            sum(shapes)

    alone, beside = [], []
    for _ in range(repeats):
        alone.append(timed(build))
        stop = threading.Event()

        def decoder(stop=stop):
            while not stop.is_set():
                dz.decode_envelope(long_train, wc, out=out)

        t = threading.Thread(target=decoder)
        t.start()
        time.sleep(0.01)
        beside.append(timed(build))
        stop.set()
        t.join()
    return statistics.median(beside) / statistics.median(alone)


def measure_renders(repeats, rng):
    n = 100_000
    trains = [train(n, rng), train(n, rng, 0.25)]
    caches = [dz.WaveCache(RES), dz.WaveCache(RES)]
    shared = dz.WaveCache(RES)
    outs = [np.empty(dz.layout(t, caches[0])[1], np.complex64) for t in trains]
    for t, wc, out in zip(trains, caches, outs, strict=True):
        dz.decode_envelope(t, wc, out=out)
        dz.decode_envelope(t, shared, out=out)
    sources = [np.ones_like(o) for o in outs]

    def one_copy():
        np.copyto(outs[0], sources[0])

    def copies_one_thread():
        for src, dst in zip(sources, outs, strict=True):
            np.copyto(dst, src)

    def copies_two_threads():
        in_threads(
            *(
                lambda s=s, d=d: np.copyto(d, s)
                for s, d in zip(sources, outs, strict=True)
            )
        )

    def one_render():
        dz.decode_envelope(trains[0], caches[0], out=outs[0])

    def renders_one_thread(cache_of):
        for k in range(2):
            dz.decode_envelope(trains[k], cache_of(k), out=outs[k])

    def renders_two_threads(cache_of):
        in_threads(
            *(
                lambda k=k: dz.decode_envelope(trains[k], cache_of(k), out=outs[k])
                for k in range(2)
            )
        )

    own = caches.__getitem__
    one = lambda k: shared  # noqa: E731
    runs = {
        key: []
        for key in (
            "copy",
            "render",
            "copy1",
            "copy2",
            "own1",
            "own2",
            "shared1",
            "shared2",
        )
    }
    for _ in range(repeats):
        runs["copy"].append(timed(one_copy))
        runs["render"].append(timed(one_render))
        runs["copy1"].append(timed(copies_one_thread))
        runs["copy2"].append(timed(copies_two_threads))
        runs["own1"].append(timed(lambda: renders_one_thread(own)))
        runs["own2"].append(timed(lambda: renders_two_threads(own)))
        runs["shared1"].append(timed(lambda: renders_one_thread(one)))
        runs["shared2"].append(timed(lambda: renders_two_threads(one)))
    m = {key: statistics.median(v) for key, v in runs.items()}
    return {
        "out_vs_copy": m["render"] / m["copy"],
        "copy_speedup": m["copy1"] / m["copy2"],
        "own_speedup": m["own1"] / m["own2"],
        "shared_speedup": m["shared1"] / m["shared2"],
        "copy_ms": m["copy"] * 1e3,
        "render_ms": m["render"] * 1e3,
    }


def measure_batch(repeats, rng):
    sequences = [train(10_000, rng, 0.125 * (k % 4)) for k in range(16)]
    dz.decode_many(sequences, dz.WaveCache(RES), threads=2)  # warms the allocator
    one, two = [], []
    for _ in range(repeats):
        one.append(
            timed(lambda: dz.decode_many(sequences, dz.WaveCache(RES), threads=1))
        )
        two.append(
            timed(lambda: dz.decode_many(sequences, dz.WaveCache(RES), threads=2))
        )
    return min(one) / min(two)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    args = parser.parse_args(argv)
    repeats = 3 if args.quick else 9
    rng = np.random.default_rng(SEED)
    builders = measure_builders(repeats, rng)
    renders = measure_renders(repeats, rng)
    batch = measure_batch(repeats, rng)

    own_limit = 0.85 * renders["copy_speedup"]
    shared_limit = 0.8 * renders["copy_speedup"]
    rows = [
        (
            "building sums while another thread decodes / alone",
            builders,
            "<= 1.3",
            builders <= 1.3,
        ),
        (
            "decode into a preallocated out / np.copyto, N = 100,000",
            renders["out_vs_copy"],
            "<= 1.3",
            renders["out_vs_copy"] <= 1.3,
        ),
        (
            "two threads, a cache each, out / one thread (speed-up)",
            renders["own_speedup"],
            f">= {own_limit:.2f}",
            renders["own_speedup"] >= own_limit,
        ),
        (
            "two threads, one shared cache, out / one thread (speed-up)",
            renders["shared_speedup"],
            f">= {shared_limit:.2f}",
            renders["shared_speedup"] >= shared_limit,
        ),
        (
            "decode_many of 16 x 10,000 pulses, threads=2 / threads=1",
            batch,
            ">= 1.7",
            batch >= 1.7,
        ),
    ]
    print("Threads (ratios of one run)")
    print(
        f"  np.copyto of a 100,000-pulse output {renders['copy_ms']:.2f} ms, decode into out "
        f"{renders['render_ms']:.2f} ms; two threads copying two such outputs: "
        f"{renders['copy_speedup']:.2f}x one thread (what the machine's memory gives two threads)"
    )
    width = max(len(r[0]) for r in rows)
    print()
    print(f"  {'measure':<{width}}  {'now':>7}  {'target':>8}  verdict")
    for name, value, target, ok in rows:
        print(
            f"  {name:<{width}}  {value:>6.2f}x  {target:>8}  {'met' if ok else 'missed'}"
        )
    return rows


if __name__ == "__main__":
    main()
