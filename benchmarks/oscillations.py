"""Fresh oscillations: readouts mixed with a tone, and detuned DRAG pulses,
rendered through caches that hold nothing yet.

  readout     a 4 us Flattop (t0 100, edges of FWHM 20, grid 0.5) mixed at
              25 MHz (dynamical): fresh (a new cache per decode) and warm (the
              cache already holds the shape and the tone), per sample, and
              their ratio; the plain Flattop fresh, per sample
  sweep       a resonator spectroscopy sweep: the readout at 200 frequencies
              through one cache, per readout and per sample, one thread,
              decode_many on 2 threads and on its default (every usable core)
  detuned     GaussianDRAG (FWHM 5, coef 0.4) at 200 detunings, each through
              a new cache, per pulse, against the same count undetuned (the
              amplitude varied instead, so that nothing is shared); and a
              train of 2,000 pulses of one detuned DRAG against an undetuned
              one, fresh cache, per pulse
  shapes      one pulse of each shape family whose samples come from exp,
              erf, sine and cosine, each through a new cache: per render and
              per sample

Times are the best of N wall-clock runs (the machine is shared; the least
disturbed run is the figure). Usage: oscillations.py [--quick]
"""

from __future__ import annotations

import argparse
import gc
import os
import time

import divudezid_udi as dz
import numpy as np
from targets import verdict

RES = 0.5
T0, TLEN, EDGE, AMP = 100.0, 4000.0, 20.0, 0.8
DF = 0.025
SWEEP = 200
W, COEF = 5.0, 0.4
TRAIN = 2_000


def dz_cores():
    """The threads decode_many takes by default: the cores this process may
    run on."""
    return len(os.sched_getaffinity(0))


def best_time(fn, repeats):
    """Least wall time of fn() over repeats runs (results released untimed),
    after one untimed run: the first runs in a process also pay for the
    memory the process takes from the system."""
    fn()
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(repeats):
            t0 = time.perf_counter()
            result = fn()
            t1 = time.perf_counter()
            del result
            times.append(t1 - t0)
    finally:
        gc.enable()
    return min(times)


def readout(df=DF):
    return dz.mix(dz.Flattop(T0, TLEN, EDGE, EDGE, AMP), df, 0.0, True)


def measure_readout(repeats):
    shape = dz.Flattop(T0, TLEN, EDGE, EDGE, AMP)
    mixed = readout()
    _, wave = dz.decode_envelope(mixed, dz.WaveCache(RES))
    n = wave.size
    warm_cache = dz.WaveCache(RES)
    dz.decode_envelope(mixed, warm_cache)

    def mixed_on_shape():
        # The shape cached already, the tone not.
        wc = dz.WaveCache(RES)
        dz.decode_envelope(shape, wc)
        t0 = time.perf_counter()
        dz.decode_envelope(mixed, wc)
        return time.perf_counter() - t0

    return {
        "samples": n,
        "plain": best_time(
            lambda: dz.decode_envelope(shape, dz.WaveCache(RES)), repeats
        )
        / n,
        "fresh": best_time(
            lambda: dz.decode_envelope(mixed, dz.WaveCache(RES)), repeats
        )
        / n,
        "warm": best_time(lambda: dz.decode_envelope(mixed, warm_cache), repeats) / n,
        "tone": min(mixed_on_shape() for _ in range(repeats)) / n,
    }


def measure_sweep(repeats):
    freqs = DF + 1e-4 * np.arange(SWEEP)
    readouts = [readout(float(f)) for f in freqs]
    _, wave = dz.decode_envelope(readouts[0], dz.WaveCache(RES))

    def one_thread():
        wc = dz.WaveCache(RES)
        for env in readouts:
            dz.decode_envelope(env, wc)

    single = best_time(one_thread, repeats)
    pool = best_time(
        lambda: dz.decode_many(readouts, dz.WaveCache(RES), threads=2), repeats
    )
    every = best_time(lambda: dz.decode_many(readouts, dz.WaveCache(RES)), repeats)
    return {
        "samples": wave.size,
        "single": single / SWEEP,
        "pool": pool / SWEEP,
        "every": every / SWEEP,
    }


def measure_detuned(repeats):
    detunings = 0.01 + 1e-4 * np.arange(SWEEP)
    detuned = [dz.GaussianDRAG(3 * W, W, 1.0, COEF, float(df), 0.0) for df in detunings]
    amps = 1.0 - 1e-3 * np.arange(SWEEP)
    plain = [dz.GaussianDRAG(3 * W, W, float(a), COEF, 0.0, 0.0) for a in amps]

    def fresh_each(pulses):
        def run():
            for p in pulses:
                dz.decode_envelope(p, dz.WaveCache(RES))

        return best_time(run, repeats) / len(pulses)

    shifts = 30.0 * np.arange(TRAIN)

    def fresh_train(df):
        train = dz.align(dz.GaussianDRAG(3 * W, W, 1.0, COEF, df, 0.0), shifts)
        return (
            best_time(lambda: dz.decode_envelope(train, dz.WaveCache(RES)), repeats)
            / TRAIN
        )

    return {
        "detuned": fresh_each(detuned),
        "plain": fresh_each(plain),
        "train_detuned": fresh_train(0.013),
        "train_plain": fresh_train(0.0),
    }


FRESH_SHAPES = [
    ("Gaussian (FWHM 100)", lambda: dz.Gaussian(300.0, 100.0, 1.0)),
    ("GaussianSquare (4 us)", lambda: dz.GaussianSquare(100.0, 4000.0, 20.0, 1.0)),
    (
        "GaussianDRAG (FWHM 40)",
        lambda: dz.GaussianDRAG(120.0, 40.0, 1.0, COEF, 0.0, 0.0),
    ),
    ("CosineDRAG (200 ns)", lambda: dz.CosineDRAG(100.0, 200.0, 1.0, COEF, 0.0, 0.0)),
    ("CosineSquare (1 us)", lambda: dz.CosineSquare(50.0, 1000.0, 20.0, 1.0)),
    ("Sech (FWHM 50)", lambda: dz.Sech(300.0, 50.0, 1.0)),
    ("GaussianXPower (m 2)", lambda: dz.GaussianXPower(120.0, 40.0, 1.0, 2)),
    (
        "PowerSineCosine (2, 2)",
        lambda: dz.PowerSineCosine(0.0, 200.0, 1.0, 2, 2, 1.0, 0.0),
    ),
    ("Flattop (4 us)", lambda: dz.Flattop(T0, TLEN, EDGE, EDGE, AMP)),
]


def measure_shapes(repeats):
    out = []
    for name, make in FRESH_SHAPES:
        shape = make()
        _, wave = dz.decode_envelope(shape, dz.WaveCache(RES))
        t = best_time(lambda s=shape: dz.decode_envelope(s, dz.WaveCache(RES)), repeats)
        out.append((name, wave.size, t))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    args = parser.parse_args(argv)
    repeats = 3 if args.quick else 25
    r = measure_readout(repeats * 4)
    # A sweep's figure follows the memory its cache takes: more runs, so that
    # the best of them is not one that met the allocator at a bad moment.
    s = measure_sweep(max(3, repeats // 2))
    d = measure_detuned(max(2, repeats // 5))
    shapes = measure_shapes(repeats * 4)

    ns = 1e9
    print(f"Fresh oscillations (best of runs; readout of {r['samples']:,} samples)")
    print(f"  fresh Flattop              {r['plain'] * ns:8.3f} ns/sample")
    print(f"  fresh mixed readout        {r['fresh'] * ns:8.3f} ns/sample")
    print(f"  warm mixed readout         {r['warm'] * ns:8.3f} ns/sample")
    print(f"  mixed, shape cached        {r['tone'] * ns:8.3f} ns/sample")
    print(
        f"  sweep, one thread          {s['single'] * 1e6:8.2f} us/readout"
        f"  {s['single'] / s['samples'] * ns:6.3f} ns/sample"
    )
    print(
        f"  sweep, decode_many x2      {s['pool'] * 1e6:8.2f} us/readout"
        f"  {s['pool'] / s['samples'] * ns:6.3f} ns/sample"
    )
    print(
        f"  sweep, decode_many, all    {s['every'] * 1e6:8.2f} us/readout"
        f"  {s['every'] / s['samples'] * ns:6.3f} ns/sample ({dz_cores()} threads)"
    )
    print(f"  DRAG fresh, detuned        {d['detuned'] * ns:8.0f} ns/pulse")
    print(f"  DRAG fresh, undetuned      {d['plain'] * ns:8.0f} ns/pulse")
    print(f"  DRAG train, detuned        {d['train_detuned'] * ns:8.1f} ns/pulse")
    print(f"  DRAG train, undetuned      {d['train_plain'] * ns:8.1f} ns/pulse")
    print()
    print("Fresh shapes (a new cache per render, best of runs)")
    for name, n, t in shapes:
        print(
            f"  {name:<24} {n:>6,} samples {t * 1e6:8.2f} us {t / n * ns:7.3f} ns/sample"
        )
    print()

    rows = [
        ("fresh mixed readout, ns/sample", r["fresh"] * ns, 0.85, "{:.3f}"),
        ("fresh / warm mixed readout", r["fresh"] / r["warm"], 1.5, "{:.2f}x"),
        ("fresh Flattop, ns/sample", r["plain"] * ns, 0.6, "{:.3f}"),
        ("detuned / undetuned DRAG, fresh", d["detuned"] / d["plain"], 1.0, "{:.2f}x"),
        (
            "detuned / undetuned DRAG train, fresh",
            d["train_detuned"] / d["train_plain"],
            1.0,
            "{:.2f}x",
        ),
    ]
    width = max(len(name) for name, *_ in rows)
    print(f"{'targets':<{width}}  {'value':>9}  {'limit':>7}  status")
    print(f"{'-' * width}  {'-' * 9}  {'-' * 7}  ------")
    for name, value, limit, fmt in rows:
        print(
            f"{name:<{width}}  {fmt.format(value):>9}  {limit:>7g}  "
            f"{verdict(value, limit)}"
        )


if __name__ == "__main__":
    main()
