"""End-to-end rendering against the limit of the machine.

The limit is writing the output once: np.copyto of an array of the output's
size into memory that is already mapped. Every figure here is printed with
the ratio it is judged by, measured within one run:

  train            DRAG pulses (FWHM 5, coef 0.4) 30 apart, random complex
                   amplitudes of modulus 0.5, grid 0.5, built with align
  build+render     align + decode + free of the train / copyto of its output
  warm decode      decode through a cache that already holds the shapes /
                   copyto of its output (also printed against writing a
                   fresh array of that size once, page faults included)
  align, free      per pulse
  fresh Flattop    a 4 us Flattop (edges of FWHM 20) at a 0.5 grid, decoded
                   through a new cache: per sample; also mixed with 25 MHz,
                   and chirped from 10 to 50 MHz
  chirped train    warm decode of a train of 10,000 chirped whole / of the
                   train alone
  threads          two threads, each rendering a train of 100,000 through a
                   cache of its own, against one thread rendering both; also
                   np.copyto of two outputs that size in two threads against
                   one, the bound the machine's memory sets

Times are medians of wall-clock times. Usage: targets.py [--quick]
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
SEED = 20261216


def median_time(fn, repeats, setup=None):
    """Median wall time of fn(setup()) (setup and the result's release untimed)."""
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(repeats):
            arg = setup() if setup is not None else None
            t0 = time.perf_counter()
            result = fn(arg) if setup is not None else fn()
            t1 = time.perf_counter()
            del result, arg
            times.append(t1 - t0)
    finally:
        gc.enable()
    return statistics.median(times)


def train_inputs(n, rng):
    shifts = SPACING * np.arange(n)
    amps = (0.5 * np.exp(2j * np.pi * rng.random(n))).astype(np.complex64)
    return shifts, amps


def pulse():
    return dz.GaussianDRAG(3 * W, W, 1.0, COEF, 0.0, 0.0)


def copy_time(like, repeats):
    src = np.ones_like(like)
    dst = np.zeros_like(like)
    np.copyto(dst, src)
    return median_time(lambda: np.copyto(dst, src), repeats)


def fresh_fill_time(like, repeats):
    """Writing the output once into fresh memory (np.empty, then fill): what
    any new array of that size costs, page faults included."""

    def fill():
        out = np.empty_like(like)
        out.fill(1)
        return out

    return median_time(fill, repeats)


def measure_train(n, repeats, rng):
    shifts, amps = train_inputs(n, rng)
    g = pulse()
    wc = dz.WaveCache(RES)
    train = dz.align(g, shifts, amps)
    _, wave = dz.decode_envelope(train, wc)
    copy = copy_time(wave, repeats)
    fresh = fresh_fill_time(wave, repeats)

    def build_render_free():
        env = dz.align(g, shifts, amps)
        out = dz.decode_envelope(env, wc)
        del env
        return out

    full = median_time(build_render_free, repeats)
    warm = median_time(lambda: dz.decode_envelope(train, wc), repeats)
    build = median_time(lambda: dz.align(g, shifts, amps), repeats)

    # The time to drop the last reference to a train.
    def made():
        return [dz.align(g, shifts, amps)]

    release = median_time(lambda holder: holder.clear(), repeats, setup=made)
    return {
        "n": n,
        "samples": wave.size,
        "copy": copy,
        "fresh": fresh,
        "full": full,
        "warm": warm,
        "align_per_pulse": build / n,
        "free_per_pulse": release / n,
    }


def measure_flattop(repeats):
    shape = dz.Flattop(60.0, 4000.0, 20.0, 20.0, 0.8)
    mixed = dz.mix(shape, 0.025, 0.0, True)
    chirped = dz.chirp(shape, 0.01, 0.05, 0.0)
    _, wave = dz.decode_envelope(shape, dz.WaveCache(RES))
    plain = median_time(lambda: dz.decode_envelope(shape, dz.WaveCache(RES)), repeats)
    tone = median_time(lambda: dz.decode_envelope(mixed, dz.WaveCache(RES)), repeats)
    sweep = median_time(lambda: dz.decode_envelope(chirped, dz.WaveCache(RES)), repeats)
    return {
        "samples": wave.size,
        "plain": plain / wave.size,
        "mixed": tone / wave.size,
        "chirped": sweep / wave.size,
    }


def measure_chirped_train(n, repeats, rng):
    """A train chirped whole (rendered, then swept) against the train alone,
    both through warm caches."""
    train = dz.align(pulse(), *train_inputs(n, rng))
    chirped = dz.chirp(train, 0.01, 0.05, 0.0)
    times = {}
    for name, env in (("train", train), ("chirped", chirped)):
        wc = dz.WaveCache(RES)
        dz.decode_envelope(env, wc)
        times[name] = median_time(
            lambda env=env, wc=wc: dz.decode_envelope(env, wc), repeats
        )
    return times


def measure_threads(n, repeats, rng):
    g = pulse()
    trains = [dz.align(g, *train_inputs(n, rng)) for _ in range(2)]

    def one_thread():
        for train in trains:
            dz.decode_envelope(train, dz.WaveCache(RES))

    def two_threads():
        workers = [
            threading.Thread(target=dz.decode_envelope, args=(train, dz.WaveCache(RES)))
            for train in trains
        ]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    # The machine's own bound: np.copyto of outputs of the same size, both in
    # one thread against one copy in each of two threads (numpy releases the
    # interpreter lock while it copies).
    _, like = dz.decode_envelope(trains[0], dz.WaveCache(RES))
    sources = [np.ones_like(like) for _ in range(2)]
    targets = [np.zeros_like(like) for _ in range(2)]

    def copy_one_thread():
        for src, dst in zip(sources, targets, strict=True):
            np.copyto(dst, src)

    def copy_two_threads():
        workers = [
            threading.Thread(target=np.copyto, args=(dst, src))
            for src, dst in zip(sources, targets, strict=True)
        ]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    # Interleaved, so that a change of the machine's load meets both sides.
    runs = {"one": [], "two": [], "copy_one": [], "copy_two": []}
    for _ in range(repeats):
        runs["one"].append(median_time(one_thread, 1))
        runs["two"].append(median_time(two_threads, 1))
        runs["copy_one"].append(median_time(copy_one_thread, 1))
        runs["copy_two"].append(median_time(copy_two_threads, 1))
    return {key: statistics.median(times) for key, times in runs.items()}


def verdict(value, limit, higher_is_better=False):
    ok = value >= limit if higher_is_better else value <= limit
    return "met" if ok else "missed"


def print_verdicts(rows):
    """The (measure, now, target, verdict) rows as a table."""
    width = max(len(r[0]) for r in rows)
    print()
    print(f"  {'measure':<{width}}  {'now':>14}  {'target':>9}  verdict")
    for name, value, target, ok in rows:
        print(f"  {name:<{width}}  {value:>14}  {target:>9}  {ok}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    args = parser.parse_args(argv)
    repeats = 3 if args.quick else 9
    rng = np.random.default_rng(SEED)

    trains = [measure_train(n, repeats, rng) for n in (10_000, 100_000)]
    flattop = measure_flattop(repeats)
    chirped_train = measure_chirped_train(10_000, repeats, rng)
    threads = measure_threads(100_000, max(7, repeats), rng)

    def upper(name, value, limit, fmt="{:.2f}", unit=""):
        """A row whose value must stay at or below its limit."""
        return (
            name,
            fmt.format(value) + unit,
            f"<= {limit:g}{unit}",
            verdict(value, limit),
        )

    rows = []
    for t in trains:
        label = f"N = {t['n']:,}"
        rows.append(
            upper(f"align + decode + free / copyto, {label}", t["full"] / t["copy"], 3)
        )
        rows.append(upper(f"warm decode / copyto, {label}", t["warm"] / t["copy"], 1.5))
    for key, name, limit in [
        ("align_per_pulse", "align per pulse", 25),
        ("free_per_pulse", "freeing per pulse", 10),
    ]:
        for t in trains:
            ns = t[key] * 1e9
            rows.append(upper(f"{name}, N = {t['n']:,}", ns, limit, "{:.0f}", " ns"))
    per_sample = [
        (f"fresh Flattop per sample ({flattop['samples']:,} samples)", "plain", 2),
        ("fresh Flattop mixed with 25 MHz, per sample", "mixed", 10),
        ("fresh Flattop chirped from 10 to 50 MHz, per sample", "chirped", 10),
    ]
    for name, key, limit in per_sample:
        rows.append(upper(name, flattop[key] * 1e9, limit, "{:.1f}", " ns"))
    speedup = threads["one"] / threads["two"]
    rows.append(
        (
            "two threads / one thread rendering both trains of 100,000",
            f"{speedup:.2f}x faster",
            ">= 1.7x",
            verdict(speedup, 1.7, higher_is_better=True),
        )
    )

    print("Rendering against the machine's limit (np.copyto of the output)")
    for t in trains:
        print(
            f"  N = {t['n']:,}: {t['samples']:,} complex64 samples, copyto {t['copy'] * 1e3:.2f} ms, "
            f"align+decode+free {t['full'] * 1e3:.2f} ms, warm decode {t['warm'] * 1e3:.2f} ms"
        )
        print(
            f"    a fresh array of that size written once (np.empty + fill) {t['fresh'] * 1e3:.2f} ms: "
            f"warm decode / fresh fill {t['warm'] / t['fresh']:.2f}"
        )
    print(
        f"  two threads: decode {threads['one'] / threads['two']:.2f}x faster than one thread, "
        f"np.copyto of the same outputs {threads['copy_one'] / threads['copy_two']:.2f}x "
        "(what the machine's memory gives two threads)"
    )
    print(
        f"  chirped train of 10,000: warm decode {chirped_train['chirped'] * 1e3:.2f} ms, "
        f"the train alone {chirped_train['train'] * 1e3:.2f} ms: "
        f"{chirped_train['chirped'] / chirped_train['train']:.2f}x (a sum kept whole is "
        "rendered, then swept)"
    )
    print_verdicts(rows)
    return rows


if __name__ == "__main__":
    main()
