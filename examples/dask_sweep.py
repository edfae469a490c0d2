"""A detuning sweep rendered on a Dask cluster.

Every envelope pickles to the compact binary form of its graph, so rendering
scales out on an existing distributed engine without any code of the
module's own: build the sequences where they are designed, ship them to the
workers, render each with a WaveCache of the worker's own, and gather the
samples. They are the same, bit for bit, as a local rendering.

Here the cluster is a ``LocalCluster`` of worker processes on this machine.
On a real cluster, connect the client to its scheduler instead
(``Client("tcp://scheduler:8786")``) and install the same version of
divudezid_udi on every worker; nothing else changes.

Run it with ``python examples/dask_sweep.py``.
"""

from __future__ import annotations

import sys
import time

import cloudpickle  # type: ignore[import-untyped]
import divudezid_udi as dz
import numpy as np
import numpy.typing as npt

RESOLUTION = 0.5  # ns
SLOT = 25.0  # ns between gates
GATE = {"t0": 12.0, "w": 4.0, "amp": 0.5, "coef": 0.3, "df": 0.0, "phase": 0.0}

# Workers cannot import this script by name: ship its functions by value.
if __name__ != "__main__":
    cloudpickle.register_pickle_by_value(sys.modules[__name__])


def build_sweep(
    n_sequences: int, n_pulses: int, seed: int = 7
) -> tuple[npt.NDArray[np.float64], list[dz.AbstractEnvelope]]:
    """One gate train with random virtual-Z phases, mixed with each detuning."""
    rng = np.random.default_rng(seed)
    phases = rng.integers(0, 4, n_pulses) * (np.pi / 2)
    amplitudes = np.exp(1j * phases).astype(np.complex64)
    train = dz.align(dz.GaussianDRAG(**GATE), SLOT * np.arange(n_pulses), amplitudes)
    detunings = np.linspace(-0.02, 0.02, n_sequences)
    return detunings, [dz.mix(train, df, 0.0, True) for df in detunings]


def render(envelope: dz.AbstractEnvelope) -> tuple[float, npt.NDArray[np.complex64]]:
    """One rendering job: a cache of its own, the samples and their start."""
    t_first, wave = dz.decode_envelope(envelope, dz.WaveCache(RESOLUTION))
    return t_first, wave.astype(np.complex64, copy=False)


def main(
    n_sequences: int = 32, n_pulses: int = 10_000, workers: int = 2
) -> dict[str, object]:
    from dask.distributed import Client, LocalCluster

    detunings, sequences = build_sweep(n_sequences, n_pulses)
    started = time.perf_counter()
    with (
        LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
        ) as cluster,
        Client(cluster) as client,
    ):
        futures = client.map(render, sequences, pure=False)
        remote = client.gather(futures)
        worker_count = len(client.scheduler_info()["workers"])
    elapsed = time.perf_counter() - started

    local = [render(seq) for seq in sequences]
    identical = [
        t_remote == t_local and np.array_equal(w_remote, w_local)
        for (t_remote, w_remote), (t_local, w_local) in zip(remote, local)
    ]
    samples = sum(w.size for _, w in remote)
    print(
        f"{n_sequences} sequences of {n_pulses} pulses, detunings "
        f"{detunings[0]:+.3f} .. {detunings[-1]:+.3f} GHz"
    )
    print(
        f"rendered on {worker_count} Dask workers: {samples:,} samples "
        f"in {elapsed:.2f} s (cluster start-up included)"
    )
    print(f"identical to the local rendering: {all(identical)}")
    return {
        "detunings": detunings,
        "sequences": sequences,
        "remote": remote,
        "local": local,
        "identical": identical,
        "workers": worker_count,
    }


if __name__ == "__main__":
    main()
