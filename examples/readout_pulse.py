"""A readout pulse: a flat top with smoothed edges, then a ripple correction.

``Flattop`` is a rectangle whose rising and falling edges are smoothed by
Gaussian kernels of their own widths; ``t0`` and ``tlen`` name the half-height
points of the edges, so the pulse reaches out three kernel widths beyond them.
``RippleRect`` is the same kind of rectangle with a small harmonic ripple on
its flat part, handy for pre-compensating a resonator's response. The readout
tone itself is added with ``mix``: a frequency offset and a phase.

Run it with ``python examples/readout_pulse.py``.
"""

from __future__ import annotations

import divudezid_udi as dz
import numpy as np

RESOLUTION = 0.5  # ns per sample
START = 100.0  # ns, half-height point of the rising edge
LENGTH = 400.0  # ns between the half-height points
EDGE = 20.0  # ns, FWHM of the Gaussian kernel on each edge
AMP = 0.4
RIPPLE = 0.05  # cosine ripple with one half period over the pulse
IF_FREQ = 0.025  # GHz, intermediate frequency of the readout tone
IF_PHASE = 0.3  # rad


def main() -> dict[str, object]:
    wc = dz.WaveCache(RESOLUTION)
    flattop = dz.Flattop(t0=START, tlen=LENGTH, w_left=EDGE, w_right=EDGE, amp=AMP)
    # Same rectangle, same kernel; ripple1 lowers the ends by RIPPLE and keeps 1
    # in the middle.
    ripple = dz.RippleRect(
        t0=START,
        tlen=LENGTH,
        amp=AMP,
        w=EDGE,
        ripple0=0.0,
        ripple1=RIPPLE,
        ripple2=0.0,
        ripple3=0.0,
    )
    # dynamical=True: the tone runs in absolute time, IF_PHASE is its phase at t = 0.
    tone = dz.mix(flattop, IF_FREQ, IF_PHASE, True)

    # One common window so that the three waveforms line up sample by sample.
    window = (0.0, START + LENGTH + 100.0)
    t_flat, flat = dz.decode_envelope(flattop, wc, *window)
    _, rippled = dz.decode_envelope(ripple, wc, *window)
    _, mixed = dz.decode_envelope(tone, wc, *window)
    times = t_flat + RESOLUTION * np.arange(flat.size)

    print(f"Flattop spans [{flattop.start()}, {flattop.end()}] ns, {flat.size} samples")
    edge = int((START + 3 * EDGE) / RESOLUTION)  # three kernel widths inside
    print(f"level in the middle {flat[flat.size // 2]:.4f}")
    print(
        f"level near the rising edge {flat[edge]:.4f}, with ripple {rippled[edge]:.4f}"
    )
    return {
        "times": times,
        "flattop": flat,
        "ripple_rect": rippled,
        "mixed": mixed,
        "envelopes": (flattop, ripple, tone),
    }


def plot(result: dict[str, object], path: str) -> None:
    """The flat top, its rippled variant and the mixed tone's quadratures."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    times = np.asarray(result["times"])
    mixed = np.asarray(result["mixed"])
    fig = Figure(figsize=(8, 4.5), layout="constrained")
    FigureCanvasAgg(fig)
    top, bottom = fig.subplots(2, 1, sharex=True)
    top.plot(times, np.asarray(result["flattop"]), label="Flattop")
    top.plot(times, np.asarray(result["ripple_rect"]), label="RippleRect, ripple1=0.05")
    top.set_ylabel("amplitude")
    top.legend(loc="center")
    bottom.plot(times, mixed.real, lw=0.8, label="I (real)")
    bottom.plot(times, mixed.imag, lw=0.8, label="Q (imag)")
    bottom.set_xlabel("time (ns)")
    bottom.set_ylabel(f"mixed at {IF_FREQ * 1e3:g} MHz")
    bottom.set_ylim(-1.4 * AMP, 1.8 * AMP)
    bottom.legend(loc="upper right", ncols=2)
    fig.suptitle("Flat-top readout pulse")
    fig.savefig(path, dpi=110, metadata={"Software": None})


if __name__ == "__main__":
    main()
