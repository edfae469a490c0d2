"""Cutting a long sequence into blocks with ``split`` and rendering each block.

``split(env, starts, ends)`` hands every window the terms of ``env`` that lie
wholly inside it, as a sum; it never cuts a pulse, so a window edge must fall
between pulses. A window that receives nothing gets a silent placeholder, and
when the sequence is complex every block is made complex, so all blocks decode
to the same dtype. Decoding each block with its own window gives exactly
``(end - start) / resolution`` samples per block, ready to be streamed one
after another.

Run it with ``python examples/split_blocks.py``.
"""

from __future__ import annotations

from typing import cast

import divudezid_udi as dz
import numpy as np
from rb_sequence import RESOLUTION, SLOT, gate_train, random_gates

READOUT_EDGE = 20.0  # ns, FWHM of the readout's edge kernels
READOUT_LENGTH = 400.0  # ns
PAUSE = 30.0  # ns of silence between the last gate and the readout


def main(n_gates: int = 40, gates_per_block: int = 10) -> dict[str, object]:
    rng = np.random.default_rng(11)
    train = gate_train(random_gates(n_gates, rng))

    # Gate k occupies [k * SLOT, k * SLOT + 24]; block edges on slot starts
    # therefore fall between pulses (touching a pulse's start is allowed).
    edges = SLOT * np.arange(0, n_gates + 1, gates_per_block)
    pause_start = float(edges[-1])
    readout_start = pause_start + PAUSE
    readout = dz.Flattop(
        t0=readout_start + 3 * READOUT_EDGE,
        tlen=READOUT_LENGTH,
        w_left=READOUT_EDGE,
        w_right=READOUT_EDGE,
        amp=0.4,
    )
    sequence = train + readout

    # Gate blocks, then the pause (an empty window), then the readout window.
    starts = np.concatenate([edges[:-1], [pause_start, readout_start]])
    ends = np.concatenate([edges[1:], [readout_start, readout.end()]])
    blocks = dz.split(sequence, starts, ends)

    wc = dz.WaveCache(RESOLUTION)
    pieces = [
        dz.decode_envelope(block, wc, start, end)[1]
        for block, start, end in zip(blocks, starts, ends)
    ]
    # The same span rendered in one go, for comparison.
    t_whole, whole = dz.decode_envelope(sequence, wc, float(starts[0]), float(ends[-1]))
    joined = np.concatenate(pieces)

    print(f"{len(blocks)} blocks: " + ", ".join(f"{p.size}" for p in pieces))
    print(f"all blocks {joined.dtype}; largest difference to the one-go rendering:")
    print(f"{np.max(np.abs(joined - whole)):.3g}")
    return {
        "starts": starts,
        "ends": ends,
        "blocks": blocks,
        "pieces": pieces,
        "whole": whole,
        "t_whole": t_whole,
    }


def plot(result: dict[str, object], path: str) -> None:
    """Each block's samples in its own colour over its window."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    starts = np.asarray(result["starts"])
    ends = np.asarray(result["ends"])
    pieces = cast("list[np.ndarray]", result["pieces"])
    fig = Figure(figsize=(9, 3.6), layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.subplots()
    for i, (start, end, piece) in enumerate(zip(starts, ends, pieces)):
        colour = f"C{i % 10}"
        times = start + RESOLUTION * np.arange(piece.size)
        ax.axvspan(start, end, color=colour, alpha=0.08)
        ax.plot(times, piece.real, color=colour, lw=0.8)
        ax.text((start + end) / 2, 1.06, str(i), ha="center", fontsize=8)
    ax.set_ylim(-1.2, 1.2)
    ax.set_xlabel("time (ns)")
    ax.set_ylabel("real part")
    ax.set_title("split into blocks 0-5: gates, an empty pause, the readout")
    fig.savefig(path, dpi=110, metadata={"Software": None})


if __name__ == "__main__":
    main()
