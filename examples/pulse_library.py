"""The flat tops and single peaks of the pulse library, and a frequency chirp.

``GaussianSquare`` and ``Flattop`` both put smooth edges on a rectangle, but not
in the same place: ``GaussianSquare`` keeps its full height from ``t0`` to
``t0 + tlen`` and adds Gaussian halves outside, while ``Flattop`` convolves the
rectangle, so its edges pass half height at ``t0`` and ``t0 + tlen``.
``CosineSquare`` ramps with sin² and cos² over a finite ``w`` (no tails), and
``Sech`` is a single hyperbolic-secant peak. ``chirp`` sweeps a pulse's
frequency linearly from ``f0`` at its start to ``f1`` at its end.

Run it with ``python examples/pulse_library.py``.
"""

from __future__ import annotations

from typing import Any

import divudezid_udi as dz
import numpy as np

RESOLUTION = 0.5  # ns per sample
T0 = 40.0  # ns, start of the flat tops
TLEN = 100.0  # ns, length of the flat tops
EDGE = 10.0  # ns: FWHM of the Gaussian edges and kernels, length of the cos² ramps
SECH_T0 = 90.0  # ns, centre of the secant peak
SECH_W = 20.0  # ns, its full width at half maximum
AMP = 0.5
F0, F1 = -0.05, 0.05  # GHz: the chirp sweeps from -50 MHz to +50 MHz
WINDOW = (0.0, 200.0)


def main() -> dict[str, Any]:
    wc = dz.WaveCache(RESOLUTION)
    pulses = {
        "GaussianSquare": dz.GaussianSquare(t0=T0, tlen=TLEN, w=EDGE, amp=AMP),
        "Flattop": dz.Flattop(t0=T0, tlen=TLEN, w_left=EDGE, w_right=EDGE, amp=AMP),
        "CosineSquare": dz.CosineSquare(t0=T0, tlen=TLEN, w=EDGE, amp=AMP),
        "Sech": dz.Sech(t0=SECH_T0, w=SECH_W, amp=AMP),
    }
    waves = {}
    for name, env in pulses.items():
        t_first, waves[name] = dz.decode_envelope(env, wc, *WINDOW)
    times = t_first + RESOLUTION * np.arange(waves["Flattop"].size)
    # The sweep runs over the pulse's own span: f0 at its start, f1 at its end.
    chirped = dz.chirp(pulses["GaussianSquare"], F0, F1, 0.0)
    _, waves["chirp"] = dz.decode_envelope(chirped, wc, *WINDOW)

    at_t0 = int(round((T0 - WINDOW[0]) / RESOLUTION))
    for name, env in pulses.items():
        level = (
            "" if name == "Sech" else f", {waves[name][at_t0] / AMP:.2f} of amp at t0"
        )
        print(
            f"{name:15s} spans [{env.start():6.1f}, {env.end():6.1f}) ns, "
            f"area {waves[name].sum() * RESOLUTION:6.2f} ns·amp{level}"
        )
    return {"times": times, "waves": waves, "pulses": pulses, "chirped": chirped}


def plot(result: dict[str, Any], path: str) -> None:
    """The three flat tops and the secant; the chirp's quadratures below."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    times = np.asarray(result["times"])
    waves = result["waves"]
    rows = 2
    fig = Figure(figsize=(8, 2.6 + 2.2 * rows), layout="constrained")
    FigureCanvasAgg(fig)
    axes = np.atleast_1d(fig.subplots(rows, 1, sharex=True))
    top = axes[0]
    for name in ("GaussianSquare", "Flattop", "CosineSquare", "Sech"):
        top.plot(times, waves[name], label=name)
    top.axvline(T0, color="0.7", lw=0.8, ls=":")
    top.axvline(T0 + TLEN, color="0.7", lw=0.8, ls=":")
    top.set_ylabel("amplitude")
    top.set_title(f"t0 = {T0:g}, tlen = {TLEN:g}, edges w = {EDGE:g} ns", fontsize=9)
    top.legend(loc="upper right", fontsize=8)
    bottom = axes[1]
    chirp = np.asarray(waves["chirp"])
    bottom.plot(times, chirp.real, lw=0.8, label="I (real)")
    bottom.plot(times, chirp.imag, lw=0.8, label="Q (imag)")
    bottom.set_ylabel("amplitude")
    bottom.set_title(
        f"chirp(GaussianSquare, {F0 * 1e3:g} MHz → {F1 * 1e3:g} MHz)", fontsize=9
    )
    bottom.legend(loc="upper right", ncols=2, fontsize=8)
    axes[-1].set_xlabel("time (ns)")
    fig.suptitle("Pulse library")
    fig.savefig(path, dpi=110, metadata={"Software": None})


if __name__ == "__main__":
    main()
