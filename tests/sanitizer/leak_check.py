"""Exercises every entry point once more in a plain, single-threaded process
whose exit runs LeakSanitizer (make sanitize): anything the module allocates
and never releases is reported against the module's own frames."""

import copy
import pickle
import random
import struct
import warnings

import divudezid_udi as dz
import numpy as np


def shapes():
    return [
        dz.Gaussian(1.0, 2.0, 0.5),
        dz.GaussianDRAG(2.0, 1.0, 1.0, 0.5, 0.01, 0.3),
        dz.CosineDRAG(2.0, 4.0, 1.0, 0.5, 0.01, 0.3),
        dz.Triangle(0.0, 3.0, 1.0, True),
        dz.Rect(0.3, 4.0, 1.0),
        dz.Flattop(1.0, 6.0, 1.0, 2.0, 1.0),
        dz.RippleRect(0.0, 8.0, 1.0, 1.0, 0.1, 0.05, 0.02, 0.01),
        dz.PowerSineCosine(0.0, 5.0, 1.0, 2, 1, 1.0, 0.2),
        dz.GaussianXPower(1.0, 2.0, 1.0, 2),
        dz.Custom(0.1, 0.25, np.linspace(0.0, 1.0, 17)),
        dz.Custom(0.1, 0.25, np.exp(1j * np.linspace(0.0, 1.0, 9))),
    ]


def errors(call, *args):
    try:
        call(*args)
    except (RuntimeError, ValueError, TypeError, MemoryError, ZeroDivisionError):
        pass


def main():
    rng = random.Random(5)
    for _ in range(3):
        parts = shapes()
        seq = sum(
            dz.align(p, np.arange(5) * 20.0, np.linspace(0.1, 1.0, 5)) for p in parts
        )
        seq = seq + dz.align(parts[1], [1.5, 40.25], np.array([1j, 0.5 + 0.5j]))
        seq = dz.mix(seq, 0.02, 0.1, True) + dz.mix(parts[0] >> 3.0, 0.01, 0.0, False)
        # A chirped sum is rendered whole, in a frame of its own.
        seq = (
            seq
            + dz.chirp(seq + parts[1], 0.01, 0.05, 0.2)
            + dz.chirp(parts[2], 0.0, 0.1, 0.0)
        )
        for env in [seq, *parts]:
            wc = dz.WaveCache(0.5)
            dz.decode_envelope(env, wc)
            dz.decode_envelope(env, wc, env.start() - 3.0, env.end() + 2.0)
            repr(wc)
            repr(env)
            data = dz.serialization(env)
            dz.deserialization(data)
            pickle.loads(pickle.dumps(env, protocol=2))
            copy.deepcopy(env)
            env.copy()
            for _ in range(20):
                mutated = bytearray(data)
                mutated[rng.randrange(len(mutated))] = rng.randrange(256)
                errors(dz.deserialization, bytes(mutated))
        blocks = dz.split(seq, [-100.0, 150.0], [150.0, 1000.0])
        for block in blocks:
            errors(dz.decode_envelope, block, dz.WaveCache(1.0))
        errors(dz.decode_envelope, parts[0], dz.WaveCache(0.5), 50.0, 60.0)
        errors(dz.align, parts[0], [1.0, 2.0], [1.0])
        errors(dz.Custom, 0.0, -1.0, np.ones(3))
        errors(dz.Gaussian, 0.0, 1e300, 1.0)
        errors(dz.decode_envelope, dz.Rect(0.0, 9e13, 1.0), dz.WaveCache(0.5))
        errors(dz.mix, parts[0], float("nan"), 0.0, True)
        errors(dz.chirp, parts[0], 0.0, float("inf"), 0.0)
        errors(dz.chirp, dz.Rect(0.0, 0.0, 1.0), 0.1, 0.2, 0.0)
        errors(parts[0].__mul__, 1e39)
        errors(dz.deserialization, struct.pack("<QBddf", 1, 4, 0.0, -1.0, 1.0))
        cycle = struct.pack("<QBdI", 1, 12, 1.0, 0)
        errors(dz.deserialization, cycle)
        errors(dz.WaveCache.resolution, dz.WaveCache.__new__(dz.WaveCache))
        read_back(seq, parts)
        instrument(seq, parts)


def read_back(seq, parts):
    """Properties, composite parts, the derived operators and cache statistics."""
    for p in parts:
        for name in ("t0", "w", "amp", "tlen", "coef", "df", "phase", "m", "n", "k"):
            getattr(p, name, None)
        getattr(p, "data", None)
    for term in seq:
        for name in ("env", "factor", "shift", "df", "phase", "dynamical", "f0", "f1"):
            getattr(term, name, None)
    seq[-1], len(seq), seq.duration()
    for x in (2, 0.5, 1j, np.complex64(2j), np.float32(3.0), np.array(2.0)):
        seq / x
    for x in (0, 0j, "x", None):
        errors(lambda x=x: seq / x)
        errors(lambda x=x: seq - x)
    (-seq) - parts[0]
    wc = dz.WaveCache(0.5)
    dz.decode_envelope(seq - parts[1], wc)
    wc.entries(), wc.nbytes, len(wc)
    wc.clear()
    dz.Custom(0.0, 1.0, [1.0, 2.0])
    dz.Custom(0.0, 1.0, (1j, 2.0))
    errors(dz.Custom, 0.0, 1.0, [[1.0], [2.0, 3.0]])


def instrument(seq, parts):
    """DAC codes, padded windows and programs, with their refusals."""
    wc = dz.WaveCache(0.5)
    _, wave = dz.decode_envelope(seq, wc)
    dz.to_dac(wave, 10.0, 12)
    dz.to_dac(wave.real.astype(np.float64), 10.0, out=np.empty(wave.size, np.int16))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dz.to_dac(wave, 1e-3, clip="saturate")
    errors(dz.to_dac, wave, 1e-3)
    errors(dz.to_dac, np.array([np.nan], np.float32), 1.0)
    errors(dz.to_dac, wave, 1.0, 1)
    dz.padded_window(seq, wc, 16, 100)
    first = dz.compile_program(seq, wc, 16, 32, 4)
    program = dz.compile_program(seq >> 40.0, wc, 16, 32, library=first)
    program.render()
    program.render(0.0, 100.0, out=np.empty(200, np.complex64))
    program.to_dac(100.0)
    errors(program.to_dac, 1e-6)
    copy_ = pickle.loads(pickle.dumps(program))
    assert copy_ == program
    state = copy_.__getstate__()
    errors(copy_.__setstate__, {**state, "waveforms": ()})
    real = dz.compile_program(parts[0] + parts[3], wc, 4)
    errors(dz.compile_program, parts[0], wc, 0)
    errors(dz.compile_program, parts[0], wc, 16, 1, 0, first)
    len(real.waveforms), real.playlist, real.nbytes, repr(real)


if __name__ == "__main__":
    main()
