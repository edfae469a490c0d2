"""A randomized-benchmarking-like gate train: one DRAG shape, many placements.

Every gate is the same GaussianDRAG pulse put into its own time slot with
``align``. Which rotation a gate performs is carried by its complex amplitude
alone: the modulus picks an identity, a pi/2 or a pi rotation, the argument
picks the axis (X, Y, -X, -Y) plus the frame accumulated by virtual Z gates.
Neither amplitude nor phase enters the wave cache, so the whole train renders
from one cached shape per distinct sub-sample offset of the slots.

Run it with ``python examples/rb_sequence.py``.
"""

from __future__ import annotations

import divudezid_udi as dz
import numpy as np
import numpy.typing as npt

RESOLUTION = 0.5  # ns per sample: a 2 GS/s converter
WIDTH = 4.0  # ns, full width at half maximum; a Gaussian spans 6 * WIDTH
DRAG_COEF = 0.3  # ns, weight of the derivative in the quadrature
SLOT = 24.25  # ns between gate starts: every second slot starts half a sample late


def random_gates(n_gates: int, rng: np.random.Generator) -> npt.NDArray[np.complex64]:
    """Complex amplitudes of a random gate sequence with virtual Z gates."""
    rotation = rng.choice([0.0, 0.5, 1.0], size=n_gates)  # identity, pi/2, pi
    axis = rng.integers(0, 4, size=n_gates) * (np.pi / 2)  # X, Y, -X, -Y
    virtual_z = rng.integers(-1, 2, size=n_gates) * (np.pi / 2)  # frame changes
    frame = np.cumsum(virtual_z)
    return (rotation * np.exp(1j * (axis + frame))).astype(np.complex64)


def gate_train(amplitudes: npt.NDArray[np.complex64], start: float = 0.0) -> dz.EnvSum:
    """One DRAG pulse per amplitude, gate k starting at ``start + k * SLOT``."""
    # The prototype starts at t = 0: its centre sits three widths later.
    pulse = dz.GaussianDRAG(
        t0=3 * WIDTH, w=WIDTH, amp=1.0, coef=DRAG_COEF, df=0.0, phase=0.0
    )
    slots = start + SLOT * np.arange(len(amplitudes))
    # complex64 amplitudes select the complex overload of align.
    return dz.align(pulse, slots, amplitudes)


def cached_shapes(wc: dz.WaveCache) -> dict[str, int]:
    """Number of computed sample vectors per kind name, from wc.entries()."""
    counts: dict[str, int] = {}
    for name, _offset, _features, _dtype, _length in wc.entries():
        counts[name] = counts.get(name, 0) + 1
    return counts


def main(n_gates: int = 400, seed: int = 7) -> dict[str, object]:
    rng = np.random.default_rng(seed)
    amplitudes = random_gates(n_gates, rng)
    train = gate_train(amplitudes)

    wc = dz.WaveCache(RESOLUTION)
    t_first, wave = dz.decode_envelope(train, wc)
    computed = cached_shapes(wc)

    print(f"{n_gates} gates -> {wave.size} {wave.dtype} samples from t = {t_first}")
    print(f"GaussianDRAG shapes computed: {computed.get('GaussianDRAG', 0)}")
    return {
        "amplitudes": amplitudes,
        "t_first": t_first,
        "wave": wave,
        "cached_shapes": computed,
    }


if __name__ == "__main__":
    main()
