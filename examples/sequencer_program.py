"""A randomized-benchmarking sequence compiled for a sequencer-based instrument.

The gates are one GaussianDRAG pulse with virtual-Z phases, followed by a mixed
flat-top readout. compile_program turns the sequence into a few unique waveforms
and a playlist of (index, waveform, gain) rows: the instrument keeps the
waveforms in memory and plays each row with its gain register.

The gates are laid out for the instrument's granularity of 16 samples (8 ns at
2 GS/s): a pulse of FWHM 5 ns spans 30 ns (62 samples, padded to 64) and the
slots are 32 ns apart, a whole number of granules. Every gate then starts on a
granule edge and its padded span ends where the next begins, so the whole train
plays one waveform; its amplitudes and phases are the gains.

Run it with ``python examples/sequencer_program.py``; it writes
``out/sequencer_program.npz``.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

import divudezid_udi as dz
import numpy as np
import numpy.typing as npt

RESOLUTION = 0.5  # ns per sample: a 2 GS/s converter
GRANULARITY = 16  # samples: playback starts on 8 ns clock edges
WIDTH = 5.0  # ns, FWHM of the gates: they span 6 * WIDTH = 30 ns
DRAG_COEF = 0.4  # ns
SLOT = 32.0  # ns between gate starts: 64 samples, four granules
READOUT_DF = 0.05  # GHz: a 50 MHz intermediate frequency
FULL_SCALE = 1.0  # the DAC's full scale, in the units of the samples
OUTPUT = Path(__file__).resolve().parent.parent / "out" / "sequencer_program.npz"


def rb_amplitudes(n_gates: int, rng: np.random.Generator) -> npt.NDArray[np.complex64]:
    """pi/2 and pi rotations about X, Y, -X, -Y, in a frame turned by virtual Z
    gates: one complex amplitude per gate."""
    rotation = rng.choice([0.5, 1.0], size=n_gates)
    axis = rng.integers(0, 4, size=n_gates) * (np.pi / 2)
    frame = np.cumsum(rng.integers(-1, 2, size=n_gates) * (np.pi / 2))
    return (rotation * np.exp(1j * (axis + frame))).astype(np.complex64)


def sequence(amplitudes: npt.NDArray[np.complex64]) -> dz.AbstractEnvelope:
    """The gates from t = 0, one per slot, then the readout on the next granule
    edge after them."""
    gate = dz.GaussianDRAG(
        t0=3 * WIDTH, w=WIDTH, amp=0.8, coef=DRAG_COEF, df=0, phase=0
    )
    gates = dz.align(gate, SLOT * np.arange(len(amplitudes)), amplitudes)
    granule = GRANULARITY * RESOLUTION
    start = granule * np.ceil(gates.end() / granule)
    readout = dz.Flattop(t0=start + 15, tlen=400, w_left=5, w_right=5, amp=0.3)
    return gates + dz.mix(readout, READOUT_DF, 0.0, True)


def save(program: dz.Program, path: Path) -> None:
    """The waveforms (and their DAC codes) and the playlist, as arrays."""
    path.parent.mkdir(parents=True, exist_ok=True)
    codes = program.to_dac(FULL_SCALE)
    arrays: dict[str, Any] = {
        "playlist": np.asarray(program.playlist),
        "resolution": np.float64(program.resolution),
        "granularity": np.int64(program.granularity),
        "full_scale": np.float64(FULL_SCALE),
    }
    for i, (wave, code) in enumerate(zip(program.waveforms, codes)):
        arrays[f"waveform_{i}"] = np.asarray(wave)
        arrays[f"codes_{i}"] = code
    np.savez(path, **arrays)


def main(
    n_gates: int = 2000, seed: int = 11, output: Path | None = OUTPUT
) -> dict[str, Any]:
    rng = np.random.default_rng(seed)
    amplitudes = rb_amplitudes(n_gates, rng)
    env = sequence(amplitudes)
    wc = dz.WaveCache(RESOLUTION)
    program = dz.compile_program(env, wc, GRANULARITY)

    # The plays add up to the decoded sequence.
    t_first, wave = dz.decode_envelope(env, wc)
    t_program, rendered = program.render()
    error = float(np.abs(rendered - wave).max() / np.abs(wave).max())
    assert t_program == t_first and error <= 2.0**-20, error

    stored = program.nbytes + program.playlist.nbytes
    print(
        f"{n_gates} gates and a readout: {wave.size:,} samples ({wave.nbytes:,} bytes)"
    )
    print(f"waveforms: {len(program.waveforms)} ({program.nbytes:,} bytes)")
    print(f"playlist rows: {len(program)} ({program.playlist.nbytes:,} bytes)")
    print(
        f"memory: {stored:,} bytes instead of {wave.nbytes:,} ({wave.nbytes / stored:.1f}x less)"
    )
    print(f"render() against decode_envelope: {error:.1e} of the largest sample")
    if output is not None:
        save(program, output)
        print(f"wrote {output}")
    return {
        "amplitudes": amplitudes,
        "env": env,
        "program": program,
        "t_first": t_first,
        "wave": wave,
        "output": output,
    }


def plot(result: dict[str, Any], path: str) -> None:
    """The playlist on the time axis over the rendered sequence."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    program: dz.Program = result["program"]
    t_first, wave = program.render()
    times = t_first + RESOLUTION * np.arange(wave.size)
    fig = Figure(figsize=(8, 4.2), layout="constrained")
    FigureCanvasAgg(fig)
    ax_wave, ax_plays = fig.subplots(
        2, 1, sharex=True, gridspec_kw={"height_ratios": [3, 1]}
    )
    ax_wave.plot(times, wave.real, lw=0.8, label="I")
    ax_wave.plot(times, wave.imag, lw=0.8, label="Q")
    ax_wave.set_ylabel("amplitude")
    ax_wave.set_title(
        f"{len(program)} plays of {len(program.waveforms)} waveforms "
        f"(granularity {program.granularity} samples): the rendered sequence, "
        "and each play's span and gain",
        fontsize=9,
    )
    ax_wave.set_ylim(-1.0, 1.1)
    ax_wave.legend(loc="upper right", ncols=2, fontsize=8)
    colours = ["tab:blue", "tab:orange", "tab:green", "tab:red"]
    for index, w, gain in program.playlist.tolist():
        start = index * RESOLUTION
        length = program.waveforms[w].size * RESOLUTION
        # Each play from its first sample over its waveform's padded length,
        # as high as its gain's magnitude.
        ax_plays.bar(
            start,
            abs(gain),
            width=length,
            align="edge",
            color=colours[w % len(colours)],
            edgecolor="k",
            lw=0.6,
        )
        ax_plays.text(start + length / 2, 0.05, f"w{w}", ha="center", fontsize=7)
        ax_wave.axvline(start, color="0.6", lw=0.5, ls=":")
    ax_plays.set_ylabel("|gain|")
    ax_plays.set_xlabel("time (ns)")
    fig.savefig(path, dpi=110, metadata={"Software": None})


if __name__ == "__main__":
    main()
