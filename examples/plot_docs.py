"""Regenerate the pictures of the README under docs/.

Run it with ``make docs`` or ``python examples/plot_docs.py [FOLDER]``.
"""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any

import divudezid_udi as dz
import numpy as np
import pulse_library
import readout_pulse
import sequencer_program
import split_blocks
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from rb_sequence import DRAG_COEF, RESOLUTION, WIDTH

DOCS = Path(__file__).resolve().parent.parent / "docs"


def _figure(height: float, rows: int = 1) -> tuple[Figure, Any]:
    fig = Figure(figsize=(8, height), layout="constrained")
    FigureCanvasAgg(fig)
    return fig, fig.subplots(rows, 1, sharex=True)


def _save(fig: Figure, path: Path) -> None:
    fig.savefig(path, dpi=110, metadata={"Software": None})


def drag_quadratures(path: Path) -> None:
    """One GaussianDRAG pulse: the Gaussian in I, coef times its slope in Q."""
    pulse = dz.GaussianDRAG(t0=0.0, w=WIDTH, amp=1.0, coef=DRAG_COEF, df=0.0, phase=0.0)
    wc = dz.WaveCache(RESOLUTION / 5)  # a fine grid for a smooth picture
    t_first, wave = dz.decode_envelope(pulse, wc)
    times = t_first + wc.resolution() * np.arange(wave.size)
    fig, ax = _figure(3.4)
    ax.plot(times, wave.real, label="real part (I): Gaussian")
    ax.plot(times, wave.imag, label=f"imaginary part (Q): {DRAG_COEF:g} x derivative")
    ax.axvspan(-WIDTH / 2, WIDTH / 2, color="0.9", label=f"FWHM w = {WIDTH:g} ns")
    ax.set_xlabel("time from the centre (ns)")
    ax.set_ylabel("amplitude")
    ax.set_title("GaussianDRAG(t0=0, w=4, amp=1, coef=0.3, df=0, phase=0)")
    ax.legend(loc="upper right", fontsize=8)
    _save(fig, path)


def mixed_sequence(path: Path) -> None:
    """mix applied before align: dynamical=True versus dynamical=False."""
    pulse = dz.GaussianDRAG(t0=3 * WIDTH, w=WIDTH, amp=1.0, coef=0.0, df=0.0, phase=0.0)
    shifts = np.array([0.0, 37.0, 80.5, 121.0])
    df = 0.1  # GHz
    wc = dz.WaveCache(RESOLUTION / 5)
    fig, axes = _figure(5.0, rows=2)
    for ax, dynamical in zip(axes, (True, False)):
        train = dz.align(dz.mix(pulse, df, 0.0, dynamical), shifts)
        t_first, wave = dz.decode_envelope(train, wc)
        times = t_first + wc.resolution() * np.arange(wave.size)
        ax.plot(times, wave.real, lw=0.9, label="real (I)")
        ax.plot(times, wave.imag, lw=0.9, label="imaginary (Q)")
        ax.plot(times, np.abs(wave), "k--", lw=0.6, label="magnitude")
        note = (
            "phase 0 at t = 0: copies see the running oscillation"
            if dynamical
            else "phase 0 at each copy's shift: all copies alike"
        )
        ax.set_title(
            f"align(mix(pulse, 0.1, 0, {dynamical}), shifts): {note}", fontsize=9
        )
        ax.set_ylabel("amplitude")
        ax.set_ylim(-1.15, 1.5)
        ax.legend(loc="upper right", ncols=3, fontsize=8)
    axes[-1].set_xlabel("time (ns)")
    _save(fig, path)


def main(folder: Path = DOCS) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    paths = {
        name: folder / f"{name}.png"
        for name in (
            "drag_quadratures",
            "flattop_readout",
            "mixed_sequence",
            "pulse_library",
            "split_blocks",
            "sequencer_program",
        )
    }
    drag_quadratures(paths["drag_quadratures"])
    readout_pulse.plot(readout_pulse.main(), str(paths["flattop_readout"]))
    mixed_sequence(paths["mixed_sequence"])
    pulse_library.plot(pulse_library.main(), str(paths["pulse_library"]))
    split_blocks.plot(split_blocks.main(), str(paths["split_blocks"]))
    # A short sequence, so that each play shows.
    sequencer_program.plot(
        sequencer_program.main(n_gates=8, output=None), str(paths["sequencer_program"])
    )
    for path in paths.values():
        print(f"wrote {path}")
    return list(paths.values())


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else DOCS)
