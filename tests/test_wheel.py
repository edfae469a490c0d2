"""The self-contained wheel: it installs into a fresh virtual environment,
imports there without any library beyond the C and C++ runtime, and type
checkers find its stubs without being told where they are.

`make wheel` builds it in a build directory of its own. Set DIVU_WHEEL to the
path of a wheel already built to check that one instead.
"""

import glob
import os
import re
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# Libraries every Linux wheel may take from the system.
RUNTIME = (
    "linux-vdso",
    "ld-linux",
    "libc.so",
    "libm.so",
    "libstdc++.so",
    "libgcc_s.so",
)
RUNTIME += ("libpthread.so", "libdl.so", "librt.so")

TYPE_ERRORS = textwrap.dedent(
    """
    import divudezid_udi as dz

    g = dz.Gaussian(t0=1.0, w=2.0, amp="loud")
    wc = dz.WaveCache(0.5)
    t, wave = dz.decode_envelope(g, wc)
    reveal_type(g.w)
    s: str = g.t0
    n: int = len(dz.align(g, [0.0, 1.0]))
    first = dz.align(g, [0.0, 1.0])[0]
    first.t0
    q: complex = (g * 1j / 2 - g).duration()
    """
)


SMOKE = """
import pickle
import divudezid_udi as dz
g = dz.Gaussian(t0=1, w=2, amp=1)
assert type(pickle.loads(pickle.dumps(g))) is dz.Gaussian
assert dz.Gaussian.__module__ == "divudezid_udi"
print(dz.decode_envelope(g, dz.WaveCache(0.5))[1].size)
print(dz._core.__file__)
"""


# Nothing of this interpreter's set-up reaches the fresh environment: no
# module path, and none of the sanitizer runtimes that make sanitize preloads.
CLEAN_ENV = {
    k: v
    for k, v in os.environ.items()
    if k not in ("PYTHONPATH", "MYPYPATH", "LD_PRELOAD", "PYTHONMALLOC")
    and not k.endswith("SAN_OPTIONS")
}


def run(args, **kwargs):
    kwargs.setdefault("env", CLEAN_ENV)
    return subprocess.run(
        args, capture_output=True, text=True, check=False, timeout=1200, **kwargs
    )


@pytest.fixture(scope="session")
def wheel(tmp_path_factory):
    given = os.environ.get("DIVU_WHEEL")
    if given:
        return Path(given)
    dist = tmp_path_factory.mktemp("dist")
    made = run(["make", "-C", str(ROOT), "wheel", f"WHEEL_DIST={dist}"])
    assert made.returncode == 0, made.stdout[-4000:] + made.stderr[-4000:]
    (found,) = glob.glob(str(dist / "divudezid_udi-*.whl"))
    return Path(found)


def test_wheel_installs_alone_and_types_are_found(wheel, tmp_path):
    venv = tmp_path / "venv"
    assert run([sys.executable, "-m", "venv", str(venv)]).returncode == 0
    py = str(venv / "bin" / "python")
    pip = run(
        [
            py,
            "-m",
            "pip",
            "install",
            "-q",
            "--disable-pip-version-check",
            str(wheel),
            "mypy",
        ]
    )
    assert pip.returncode == 0, pip.stdout + pip.stderr

    # Imports and renders in the fresh environment, from there, under its name.
    check = run(
        [
            py,
            "-c",
            SMOKE,
        ],
        cwd=tmp_path,
    )
    assert check.returncode == 0, check.stderr
    size, module_file = check.stdout.split()
    assert size == str(int(12 / 0.5 + 0.5) + 2)
    assert module_file.startswith(str(venv))

    # Every library the module loads is the C/C++ runtime or ships in the wheel.
    ldd = run(["ldd", module_file])
    assert ldd.returncode == 0, ldd.stderr
    site_packages = str(Path(module_file).parent.parent)
    for line in ldd.stdout.splitlines():
        name = Path(line.split()[0]).name
        if name.startswith(RUNTIME):
            continue
        assert "=>" in line and line.split("=>")[1].strip().startswith(site_packages), (
            line
        )
    assert "libcerf" in ldd.stdout  # bundled, found inside the package
    show = run([sys.executable, "-m", "auditwheel", "show", str(wheel)])
    assert show.returncode == 0, show.stdout + show.stderr
    assert "libcerf" not in show.stdout.split("system-provided shared libraries")[-1]

    # mypy reads the installed stubs on its own: no MYPYPATH, no stub copy.
    script = tmp_path / "uses.py"
    script.write_text(TYPE_ERRORS)
    mypy = run([py, "-m", "mypy", "--no-incremental", str(script)], cwd=tmp_path)
    out = mypy.stdout
    assert mypy.returncode == 1, out + mypy.stderr
    assert 'Argument "amp" to "Gaussian" has incompatible type "str"' in out
    assert re.search(r'Revealed type is "(builtins\.)?float"', out), out
    assert (
        'Incompatible types in assignment (expression has type "float", variable has type "str")'
        in out
    )
    assert '"AbstractEnvelope" has no attribute "t0"' in out
    assert "Cannot find implementation or library stub" not in out
    assert out.count("error:") == 3, out


@pytest.mark.parametrize("name", ["LICENSE", "LICENSE-libcerf"])
def test_wheel_carries_the_licences_of_the_package_and_of_libcerf(wheel, name):
    # Labs read both before they install anything: the package's MIT text and
    # that of the libcerf the wheel bundles.
    text = (ROOT / name).read_text()
    assert "Permission is hereby granted, free of charge" in text
    with zipfile.ZipFile(wheel) as archive:
        (found,) = [
            n
            for n in archive.namelist()
            if re.fullmatch(rf"[^/]+\.dist-info/licenses/{name}", n)
        ]
        assert archive.read(found).decode() == text
        assert any(
            n.startswith("divudezid_udi.libs/libcerf") for n in archive.namelist()
        )
