"""Instrument output: DAC codes and programs of unique waveforms plus a playlist.

Every figure is printed with the ratio it is judged by, measured within one run
(the two sides of a ratio alternate, so that a change of the machine's load
meets both):

  train      100,000 GaussianDRAG pulses (FWHM 5, coef 0.4) 40 apart with
             random complex amplitudes (virtual Z gates), grid 0.5
  to_dac     the train's decoded output (complex64) as 16-bit codes written
             into an int16 array already mapped, against np.copyto of the
             output into mapped memory, and against the numpy expression
             np.round(np.stack([w.real, w.imag], -1) * s).astype(np.int16)
  compile    compile_program of the train at granularity 16 (padded pulses
             do not touch): time per pulse, waveforms, rows and memory,
             against a plain decode of the train
  mixed      the same for the mixed sequence of bench.py: 10,000 pulses of
             five shapes at off-grid times, summed, mixed with a tone

Times are medians of the CPU time of the timed thread by default (every call
here computes in the calling thread, page faults included), which other jobs on
a shared machine barely disturb; --clock wall for elapsed time.

Usage: program.py [--quick] [--clock cpu|wall]
"""

from __future__ import annotations

import argparse
import gc
import statistics
import time

import divudezid_udi as dz
import numpy as np
from bench import mixed_envelope
from targets import print_verdicts, verdict

RES = 0.5
SPACING = 40.0
W, COEF = 5.0, 0.4
GRANULARITY = 16
SEED = 20261216


CLOCK = {"now": time.thread_time}


def timed(fn):
    gc.collect()
    gc.disable()
    try:
        t0 = CLOCK["now"]()
        result = fn()
        t1 = CLOCK["now"]()
    finally:
        gc.enable()
    del result
    return t1 - t0


def interleaved(measures, repeats):
    """Median time of each callable, the callables taking turns."""
    times = {name: [] for name in measures}
    for _ in range(repeats):
        for name, fn in measures.items():
            times[name].append(timed(fn))
    return {name: statistics.median(t) for name, t in times.items()}


def drag_train(n, rng):
    pulse = dz.GaussianDRAG(3 * W, W, 1.0, COEF, 0.0, 0.0)
    amps = (0.5 * np.exp(2j * np.pi * rng.random(n))).astype(np.complex64)
    return dz.align(pulse, SPACING * np.arange(n), amps)


def measure_dac(wave, repeats):
    parts = np.stack([wave.real, wave.imag], -1)
    full_scale = float(np.abs(parts).max())
    s = 32767 / full_scale
    out = np.empty(parts.shape, np.int16)
    copy = np.empty_like(wave)
    np.copyto(copy, wave)
    dz.to_dac(wave, full_scale, out=out)
    expected = np.round(parts * s).astype(np.int16)
    # The numpy expression rounds x * s, to_dac x / full_scale * 32767: a code
    # may differ by one where the two land on either side of a half.
    mismatch = int(np.count_nonzero(out != expected))
    assert np.abs(out.astype(np.int32) - expected).max() <= 1
    med = interleaved(
        {
            "dac": lambda: dz.to_dac(wave, full_scale, out=out),
            "copy": lambda: np.copyto(copy, wave),
            "numpy": lambda: np.round(np.stack([wave.real, wave.imag], -1) * s).astype(
                np.int16
            ),
        },
        repeats,
    )
    return dict(med, samples=wave.size, mismatch=mismatch)


def measure_compile(env, repeats, window=None):
    wc = dz.WaveCache(RES)
    args = () if window is None else window
    t_first, wave = dz.decode_envelope(env, wc, *args)
    program = dz.compile_program(env, wc, GRANULARITY)
    t_program, rendered = program.render(*args)
    assert t_program == t_first
    error = float(np.abs(rendered - wave).max() / np.abs(wave).max())
    assert error <= 2.0**-20, error
    med = interleaved(
        {
            "compile": lambda: dz.compile_program(env, wc, GRANULARITY),
            "decode": lambda: dz.decode_envelope(env, wc, *args),
        },
        repeats,
    )
    return dict(
        med,
        pulses=None,
        waveforms=len(program.waveforms),
        rows=len(program),
        waveform_bytes=program.nbytes,
        playlist_bytes=program.playlist.nbytes,
        output_bytes=wave.nbytes,
        error=error,
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    parser.add_argument("--clock", choices=["cpu", "wall"], default="cpu")
    args = parser.parse_args(argv)
    CLOCK["now"] = time.thread_time if args.clock == "cpu" else time.perf_counter
    repeats = 3 if args.quick else 11
    rng = np.random.default_rng(SEED)

    n = 100_000
    train = drag_train(n, rng)
    _, wave = dz.decode_envelope(train, dz.WaveCache(RES))
    dac = measure_dac(wave, repeats)
    drag = measure_compile(train, repeats)
    drag["pulses"] = n
    mixed_n = 10_000
    mixed_env = mixed_envelope(mixed_n, rng)
    start = np.floor(mixed_env.start() / RES) * RES - 10 * RES
    end = np.ceil(mixed_env.end() / RES) * RES + 10 * RES
    mixed = measure_compile(mixed_env, repeats, (start, end))
    mixed["pulses"] = mixed_n

    per_sample = 1e9 / dac["samples"]
    print(
        f"to_dac of the train's output: {dac['samples']:,} complex64 samples, 16 bits"
    )
    print(
        f"  to_dac {dac['dac'] * 1e3:.2f} ms ({dac['dac'] * per_sample:.2f} ns/sample), "
        f"np.copyto {dac['copy'] * 1e3:.2f} ms ({dac['copy'] * per_sample:.2f} ns/sample), "
        f"numpy round/stack/astype {dac['numpy'] * 1e3:.2f} ms "
        f"({dac['numpy'] * per_sample:.2f} ns/sample)"
    )
    print(
        f"  codes that differ from the numpy expression by one (x * s against "
        f"x / full_scale * 32767): {dac['mismatch']:,}"
    )
    print()
    header = (
        f"  {'sequence':<28} {'pulses':>8} {'compile ms':>10} {'ns/pulse':>8} "
        f"{'decode ms':>9} {'compile/decode':>14} {'waveforms':>9} {'rows':>7} "
        f"{'waveform KiB':>12} {'playlist KiB':>12} {'output MiB':>10} "
        f"{'waveforms/output':>16}"
    )
    print(f"compile_program at granularity {GRANULARITY}, against a plain decode")
    print(header)
    print("  " + "-" * (len(header) - 2))
    for name, m in (("DRAG train, 40 apart", drag), ("mixed (bench.py)", mixed)):
        print(
            f"  {name:<28} {m['pulses']:>8,} {m['compile'] * 1e3:>10.2f} "
            f"{m['compile'] / m['pulses'] * 1e9:>8.1f} {m['decode'] * 1e3:>9.2f} "
            f"{m['compile'] / m['decode']:>14.2f} {m['waveforms']:>9,} {m['rows']:>7,} "
            f"{m['waveform_bytes'] / 1024:>12.1f} {m['playlist_bytes'] / 1024:>12.1f} "
            f"{m['output_bytes'] / 2**20:>10.1f} "
            f"{m['waveform_bytes'] / m['output_bytes']:>16.2g}"
        )
    print(
        "  the mixed sequence's pulses lie 25 apart and span up to 24, off the grid: "
        "padded, many overlap a neighbour,\n  and each merged pair or run (random "
        "amplitudes) is a waveform of its own"
    )
    print(
        f"  render() against the decode: largest difference "
        f"{max(drag['error'], mixed['error']):.1e} of the largest sample"
    )

    rows = [
        (
            "to_dac / np.copyto of the output",
            f"{dac['dac'] / dac['copy']:.2f}",
            "<= 1.5",
            verdict(dac["dac"] / dac["copy"], 1.5),
        ),
        (
            "numpy expression / to_dac",
            f"{dac['numpy'] / dac['dac']:.1f}x faster",
            ">= 3x",
            verdict(dac["numpy"] / dac["dac"], 3, higher_is_better=True),
        ),
        (
            "compile_program of the DRAG train, per pulse",
            f"{drag['compile'] / n * 1e9:.1f} ns",
            "<= 50 ns",
            verdict(drag["compile"] / n * 1e9, 50),
        ),
        (
            "its waveform memory / the rendered output's",
            f"1/{drag['output_bytes'] / drag['waveform_bytes']:,.0f}",
            "<= 1/1000",
            verdict(drag["waveform_bytes"] / drag["output_bytes"], 1 / 1000),
        ),
    ]
    print_verdicts(rows)
    return rows


if __name__ == "__main__":
    main()
