"""What several test files share: the child-process runner, the builder of
serialized records, and the list of every envelope kind."""

import os
import struct
import subprocess
import sys

import divudezid_udi as dz
import numpy as np

# ---------------------------------------------------------------- child processes


def clipped(text, keep=3000):
    """Both ends of a long error output: what went wrong and where."""
    return text if len(text) <= 2 * keep else f"{text[:keep]}\n[...]\n{text[-keep:]}"


def run_child(script, *args, extra_asan_options="", timeout=1800):
    """Runs `script args...` in a fresh interpreter (a crash there fails the
    caller, not the test run) and returns the finished process."""
    env = dict(os.environ)
    if extra_asan_options and "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":" + extra_asan_options
    return subprocess.run(
        [sys.executable, str(script), *map(str, args)],
        check=False,
        capture_output=True,
        text=True,
        env=env,
        timeout=timeout,
    )


def in_child(script, *args, **kwargs):
    """Runs a child that prints "ok" last when all went well."""
    proc = run_child(script, *args, **kwargs)
    assert proc.returncode == 0 and proc.stdout.strip().endswith("ok"), (
        f"exit status {proc.returncode}\n{proc.stdout[-3000:]}\n{clipped(proc.stderr)}"
    )


# ---------------------------------------------------------------- serialized forms

# The kind byte of every record.
KIND_BYTE = {
    "Gaussian": 0,
    "GaussianDRAG": 1,
    "CosineDRAG": 2,
    "Triangle": 3,
    "Rect": 4,
    "Flattop": 5,
    "RippleRect": 6,
    "PowerSineCosine": 7,
    "GaussianXPower": 8,
    "Custom": 9,
    "MixExp": 10,
    "EnvMix": 11,
    "EnvShift": 12,
    "EnvProd": 13,
    "EnvSum": 14,
    "EnvChirp": 18,
}


def record(kind, fmt="", *values):
    """One record: the kind byte, then the fields packed little-endian."""
    return struct.pack("<B" + fmt, KIND_BYTE[kind], *values)


def graph_bytes(records, references=()):
    """Node count, the records in node order, then the child references."""
    return (
        struct.pack("<Q", len(records))
        + b"".join(records)
        + struct.pack(f"<{len(references)}I", *references)
    )


# ---------------------------------------------------------------- every kind


# Constructor arguments of every shape in order, with a valid value each.
VALID_ARGUMENTS = {
    "Gaussian": {"t0": 0.0, "w": 1.0, "amp": 1.0},
    "GaussianDRAG": {
        "t0": 0.0,
        "w": 1.0,
        "amp": 1.0,
        "coef": 0.5,
        "df": 0.1,
        "phase": 0.2,
    },
    "CosineDRAG": {
        "t0": 0.0,
        "w": 1.0,
        "amp": 1.0,
        "coef": 0.5,
        "df": 0.1,
        "phase": 0.2,
    },
    "Triangle": {"t0": 0.0, "tlen": 2.0, "amp": 1.0, "fall": True},
    "Rect": {"t0": 0.0, "tlen": 2.0, "amp": 1.0},
    "Flattop": {"t0": 0.0, "tlen": 2.0, "w_left": 0.5, "w_right": 0.5, "amp": 1.0},
    "RippleRect": {
        "t0": 0.0,
        "tlen": 2.0,
        "amp": 1.0,
        "w": 0.5,
        "ripple0": 0.1,
        "ripple1": 0.1,
        "ripple2": 0.1,
        "ripple3": 0.1,
    },
    "PowerSineCosine": {
        "t0": 0.0,
        "tlen": 2.0,
        "amp": 1.0,
        "m": 2,
        "n": 2,
        "k": 1.0,
        "phase": 0.0,
    },
    "GaussianXPower": {"t0": 0.0, "w": 1.0, "amp": 1.0, "m": 2},
}


def every_kind():
    """One small envelope of every kind, by class name (the two products
    under their Python class names)."""
    g = dz.Gaussian(3.0, 1.0, 0.5)
    mixed = dz.mix(g, 0.1, 0.2, True)
    return {
        "Gaussian": g,
        "GaussianDRAG": dz.GaussianDRAG(3.0, 1.0, 0.5, 0.3, 0.01, 0.2),
        "CosineDRAG": dz.CosineDRAG(3.0, 2.0, 0.5, 0.3, 0.01, 0.2),
        "Triangle": dz.Triangle(0.0, 2.0, 0.5, True),
        "Rect": dz.Rect(0.0, 2.0, 0.5),
        "Flattop": dz.Flattop(2.0, 4.0, 1.0, 0.5, 0.5),
        "RippleRect": dz.RippleRect(2.0, 4.0, 0.5, 1.0, 0.1, 0.05, 0.02, 0.01),
        "PowerSineCosine": dz.PowerSineCosine(0.0, 2.0, 0.5, 2, 1, 1.0, 0.0),
        "GaussianXPower": dz.GaussianXPower(3.0, 1.0, 0.5, 2),
        "Custom": dz.Custom(0.0, 0.5, np.array([0.0, 1.0, 0.5], np.float32)),
        "MixExp": dz.deserialization(
            graph_bytes([record("MixExp", "ddddB", 0.0, 2.0, 0.1, 0.0, 1)])
        ),
        "EnvMix": mixed,
        "EnvShift": g >> 1.0,
        "RealEnvProd": g * 2.0,
        "COMPLEXEnvProd": g * 1j,
        "EnvSum": g + (g >> 2.0),
        "EnvChirp": dz.chirp(g + (g >> 2.0), 0.05, 0.2, 0.3),
    }
