"""A measured waveform as an envelope: ``Custom``.

Any 1-D numeric numpy array becomes an envelope with ``Custom(start, dt,
data)``: sample k sits at ``start + k * dt`` and the envelope is linear in
between. Decoding resamples it onto the cache's grid, so a trace recorded at
1 GS/s plays on a 2 GS/s grid. The cache knows a Custom waveform by the
SHA-256 digest of its interval, sample type and samples (``repr`` shows it),
never by its start: placing the same trace again, scaled or shifted, reuses
the resampled samples.

Run it with ``python examples/custom_waveform.py``.
"""

from __future__ import annotations

import divudezid_udi as dz
import numpy as np
import numpy.typing as npt

RESOLUTION = 0.5  # ns per sample of the output grid
TRACE_DT = 1.0  # ns between the recorded samples (1 GS/s)


def measured_trace(n: int = 120, seed: int = 3) -> npt.NDArray[np.float64]:
    """A made-up flux pulse as an oscilloscope would record it.

    A step with a decaying overshoot, smoothed edges and a little noise.
    """
    t = TRACE_DT * np.arange(n)
    rise = 0.5 * (1 + np.tanh((t - 10.0) / 2.0))
    fall = 0.5 * (1 - np.tanh((t - (n - 20.0)) / 2.0))
    overshoot = 1.0 + 0.08 * np.exp(-np.clip(t - 10.0, 0.0, None) / 15.0)
    noise = np.random.default_rng(seed).normal(0.0, 0.003, n)
    return rise * fall * overshoot + noise


def main(n: int = 120) -> dict[str, object]:
    data = measured_trace(n)
    start = 20.0
    trace = dz.Custom(start, TRACE_DT, data)  # float64 is stored as float32
    # The same trace again, at half amplitude, 200 ns later: same cache entry.
    echo = (trace * 0.5) >> 200.0
    sequence = trace + echo

    wc = dz.WaveCache(RESOLUTION)
    t_first, wave = dz.decode_envelope(sequence, wc)
    print(f"{data.size} recorded samples at {TRACE_DT} ns -> {wave.size} samples")
    print(f"at {RESOLUTION} ns, first at t = {t_first}; cache key {trace!r}")
    return {
        "data": data,
        "start": start,
        "t_first": t_first,
        "wave": wave,
        "envelope": trace,
        "cache": wc,
    }


if __name__ == "__main__":
    main()
