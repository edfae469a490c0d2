"""Rendering many sequences in parallel worker processes.

Every envelope pickles: its pickle state is a compact binary form of the
whole envelope graph, with shared sub-envelopes stored once. So a batch of
sequences can be built in the main process and rendered in a
``ProcessPoolExecutor``, each worker with its own ``WaveCache``; the samples
are the same, bit for bit, as those rendered locally.

Run it with ``python examples/parallel_render.py``.
"""

from __future__ import annotations

import multiprocessing
import os
import pickle
from concurrent.futures import ProcessPoolExecutor

import divudezid_udi as dz
import numpy as np
import numpy.typing as npt
from rb_sequence import RESOLUTION, gate_train, random_gates

READOUT_IF = 0.025  # GHz


def build_sequence(n_gates: int, seed: int) -> dz.AbstractEnvelope:
    """A random gate train followed by a mixed flat-top readout."""
    train = gate_train(random_gates(n_gates, np.random.default_rng(seed)))
    readout = dz.Flattop(train.end() + 60.0, 400.0, 20.0, 20.0, 0.4)
    return train + dz.mix(readout, READOUT_IF, 0.0, True)


def render(pickled: bytes) -> tuple[float, npt.NDArray[np.complex64], int]:
    """Worker: unpickle one envelope, decode it, report who did the work."""
    envelope = pickle.loads(pickled)
    t_first, wave = dz.decode_envelope(envelope, dz.WaveCache(RESOLUTION))
    return t_first, wave.astype(np.complex64, copy=False), os.getpid()


def main(
    n_sequences: int = 8, n_gates: int = 200, workers: int = 2
) -> dict[str, object]:
    sequences = [build_sequence(n_gates, seed) for seed in range(n_sequences)]
    payloads = [pickle.dumps(seq) for seq in sequences]

    # "spawn" starts clean interpreters on every platform; the workers import
    # this file, which is why the script body sits under the __main__ guard.
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
        remote = list(pool.map(render, payloads))

    local_cache = dz.WaveCache(RESOLUTION)
    local = [dz.decode_envelope(seq, local_cache) for seq in sequences]
    identical = [
        t_remote == t_local and np.array_equal(w_remote, w_local)
        for (t_remote, w_remote, _), (t_local, w_local) in zip(remote, local)
    ]
    worker_pids = sorted({pid for _, _, pid in remote})

    size = sum(len(p) for p in payloads) / len(payloads)
    print(f"{n_sequences} sequences, {size:.0f} pickled bytes each on average")
    print(f"rendered by worker processes {worker_pids}")
    print(f"identical to the local rendering: {all(identical)}")
    return {
        "sequences": sequences,
        "remote": remote,
        "local": local,
        "identical": identical,
        "worker_pids": worker_pids,
    }


if __name__ == "__main__":
    main()
