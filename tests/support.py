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

# Every kind the module reads and writes, as it reports them: a new kind joins
# every table built from these by existing.
KINDS = dz._core._kinds()

# The kind byte of every record.
KIND_BYTE = {k["name"]: k["byte"] for k in KINDS}

# The bytes no kind uses: a record tagged with one of them is damaged.
FREE_BYTES = sorted(set(range(256)) - set(KIND_BYTE.values()))

# The shapes made from a field list, and each one's fields in constructor order.
SHAPE_FIELDS = {k["name"]: k["fields"] for k in KINDS if k["fields"]}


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


# Constructor arguments of every shape in order, with the example value each
# field declares.
VALID_ARGUMENTS = {
    name: {f["name"]: f["example"] for f in fields}
    for name, fields in SHAPE_FIELDS.items()
}


def shape_record(name, values):
    """A shape's record from its constructor arguments in order, packed as
    its field list says (float32 fields overflow to infinity, as the binding's
    conversion does)."""
    out = bytes([KIND_BYTE[name]])
    for field, v in zip(SHAPE_FIELDS[name], values):
        if field["format"] == "f":
            with np.errstate(over="ignore"):
                out += np.array([v], np.float32).tobytes()
        else:
            out += struct.pack("<" + field["format"], v)
    return out


def every_kind():
    """One small envelope of every kind, by class name (the two products
    under their Python class names)."""
    g = dz.Gaussian(3.0, 1.0, 0.5)
    mixed = dz.mix(g, 0.1, 0.2, True)
    shapes = {name: getattr(dz, name)(**args) for name, args in VALID_ARGUMENTS.items()}
    return {
        **shapes,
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
