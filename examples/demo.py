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


def plot(t_first: float, wave: np.ndarray, path: Path, zoom: float = 300.0) -> None:
    """Real and imaginary parts: the whole sequence, its first gates, its end."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    times = t_first + RESOLUTION * np.arange(wave.size)
    fig = Figure(figsize=(10, 7.5), layout="constrained")
    FigureCanvasAgg(fig)
    whole, first, last = fig.subplots(3, 1)
    panels = (
        (whole, slice(None), f"whole sequence, {wave.size} samples"),
        (first, times < times[0] + zoom, f"first {zoom:g} ns: DRAG gates"),
        (last, times > times[-1] - 5 * zoom, "end: flux trace, then readout"),
    )
    for ax, keep, title in panels:
        ax.plot(times[keep], wave.real[keep], lw=0.6, label="real (I)")
        ax.plot(times[keep], wave.imag[keep], lw=0.6, label="imaginary (Q)")
        ax.set_ylabel("amplitude")
        ax.set_title(title)
        ax.legend(loc="upper right", ncols=2)
    last.set_xlabel("time (ns)")
    fig.savefig(path, dpi=100, metadata={"Software": None})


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
    plot(t_first, wave, output)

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
