"""Render a realistic pulse sequence, summarise it and plot it.

The sequence: a randomized-benchmarking-like train of a few thousand DRAG
gates (one shape placed with ``align``, each gate's rotation carried by a
complex amplitude with virtual Z phases), mixed to a drive frequency offset
with ``mix``; then a measured flux trace (``Custom``); then a flat-top readout
pulse mixed to its own intermediate frequency. Everything is decoded to one
complex64 array on a 2 GS/s grid.

Run it with ``make demo`` or ``python examples/demo.py [OUTPUT.png]``.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import divudezid_udi as dz
import numpy as np
from custom_waveform import TRACE_DT, measured_trace
from rb_sequence import RESOLUTION, SLOT, cached_shapes, gate_train, random_gates

DRIVE_IF = 0.1  # GHz, frequency offset of the drive
READOUT_IF = 0.025  # GHz, frequency offset of the readout tone
DEFAULT_OUTPUT = Path(__file__).resolve().parent.parent / "out" / "demo.png"


def build(n_gates: int, seed: int = 2026) -> tuple[dz.AbstractEnvelope, dict[str, int]]:
    """The sequence and how many times each kind of shape is placed in it."""
    amplitudes = random_gates(n_gates, np.random.default_rng(seed))
    # dynamical=True: one drive oscillation in absolute time under all gates,
    # as a local oscillator would give it.
    drive = dz.mix(gate_train(amplitudes), DRIVE_IF, 0.0, True)

    gates_end = SLOT * n_gates
    flux = dz.Custom(gates_end + 20.0, TRACE_DT, measured_trace())
    readout_start = flux.end() + 20.0
    readout = dz.Flattop(readout_start + 60.0, 1000.0, 20.0, 20.0, 0.4)
    tone = dz.mix(readout, READOUT_IF, 0.0, True)

    sequence = drive + flux * 0.3 + tone
    placements = {
        "GaussianDRAG": n_gates,
        "MixExp": n_gates + 1,  # one oscillation table lookup per mixed pulse
        repr(flux): 1,
        "Flattop": 1,
    }
    return sequence, placements


def magnitude_columns(
    t_first: float, wave: np.ndarray, columns: int
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(times, min, max) of |wave| over the samples behind each pixel column."""
    per = max(1, -(-wave.size // columns))
    magnitude = np.abs(wave)
    padded = np.pad(magnitude, (0, -magnitude.size % per), mode="edge")
    blocks = padded.reshape(-1, per)
    times = t_first + RESOLUTION * per * np.arange(blocks.shape[0])
    return times, blocks.min(axis=1), blocks.max(axis=1)


def plot(
    sequence: dz.AbstractEnvelope,
    wc: dz.WaveCache,
    t_first: float,
    wave: np.ndarray,
    path: Path,
    zoom: float = 300.0,
) -> None:
    """The magnitude over the whole sequence, then I and Q of its first gates
    and of its end, each window decoded and drawn by dz.plot."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    width, dpi = 10, 100
    fig = Figure(figsize=(width, 7.5), layout="constrained")
    FigureCanvasAgg(fig)
    whole, first, last = fig.subplots(3, 1)
    times, low, high = magnitude_columns(t_first, wave, width * dpi)
    whole.fill_between(times, low, high, step="post", lw=0, color="C0")
    whole.set_title(f"whole sequence: |amplitude|, {wave.size} samples")
    whole.set_ylabel("|amplitude|")

    # Windows on the grid: a whole number of samples from the first one.
    t_end = t_first + RESOLUTION * wave.size
    zoom_samples = int(zoom / RESOLUTION)
    windows = (
        (
            first,
            t_first,
            t_first + RESOLUTION * zoom_samples,
            f"first {zoom:g} ns: DRAG gates",
        ),
        (
            last,
            t_end - RESOLUTION * 5 * zoom_samples,
            t_end,
            "end: flux trace, then readout",
        ),
    )
    for ax, start, end, title in windows:
        dz.plot(sequence, wc, ax=ax, start=max(start, t_first), end=end)
        for line in ax.get_lines():
            line.set_linewidth(0.6)
        ax.set_xlabel("time (ns)")
        ax.set_title(title)
        ax.legend(loc="upper right", ncols=2)
    fig.savefig(path, dpi=dpi, metadata={"Software": None})


def main(n_gates: int = 3000, output: Path = DEFAULT_OUTPUT) -> dict[str, object]:
    sequence, placements = build(n_gates)

    wc = dz.WaveCache(RESOLUTION)
    tic = time.perf_counter()
    t_first, wave = dz.decode_envelope(sequence, wc)
    cold = time.perf_counter() - tic
    warm = float("inf")
    for _ in range(3):  # every shape is cached now: only placing and adding
        tic = time.perf_counter()
        dz.decode_envelope(sequence, wc)
        warm = min(warm, time.perf_counter() - tic)

    computed = cached_shapes(wc)
    total_computed = sum(computed.values())
    total_placed = sum(placements.values())

    output.parent.mkdir(parents=True, exist_ok=True)
    plot(sequence, wc, t_first, wave, output)

    print(f"samples:      {wave.size} ({wave.dtype}), {wave.size * RESOLUTION:g} ns")
    print(f"first sample: t = {t_first} ns")
    print(
        f"shapes:       {total_computed} computed for {total_placed} placements, "
        f"{total_placed - total_computed} served from the cache"
    )
    for name, placed in placements.items():
        print(
            f"  {name[:20]:<20} {computed.get(name, 0):>3} computed, {placed:>5} placed"
        )
    print(f"cache:        {len(wc)} sample vectors, {wc.nbytes / 1024:.1f} KiB")
    print(f"decode:       {cold * 1e3:.1f} ms (cold cache), {warm * 1e3:.1f} ms (warm)")
    print(f"plot:         {output}")
    return {
        "t_first": t_first,
        "wave": wave,
        "computed": computed,
        "placements": placements,
        "decode_seconds": cold,
        "plot": output,
    }


if __name__ == "__main__":
    main(output=Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT)
