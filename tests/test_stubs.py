"""The type stubs describe the module as built, and __version__ is the package's.

The stubs are the package's __init__.pyi, installed with py.typed: type
checkers find them without being pointed at them.

stubtest catches names present on one side only. The binding layer's callables
carry no introspectable signature, so argument names, argument types, overload
counts and docstrings are compared here with the signature lines the binding
layer writes into every docstring.
"""

import ast
import importlib.metadata
import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import divudezid_udi as dz
import pytest

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "python" / "divudezid_udi" / "__init__.pyi"
ALLOWLIST = ROOT / "tests" / "stubtest-allowlist.txt"

# How the binding layer prints an accepted Python type, and how the stubs spell it.
STUB_TYPE = {
    "typing.SupportsFloat | typing.SupportsIndex": "float",
    "typing.SupportsInt | typing.SupportsIndex": "int",
    "typing.SupportsIndex": "int",
    "complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex": (
        "complex"
    ),
    "complex | numpy.number": "_Scalar",
    "bool": "bool",
    "bytes": "bytes",
    "float": "float",
    "str": "str",
    "None": "None",
    "numpy.ndarray": "npt.NDArray[Any]",
    "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]": "npt.ArrayLike",
    "numpy.ndarray[numpy.float32]": "_RealAmplitudes",
    "typing.Annotated[numpy.typing.ArrayLike, numpy.complex64]": "_ComplexAmplitudes",
    "tuple[float, numpy.ndarray]": "tuple[float, _Wave]",
    "list[divudezid_udi.AbstractEnvelope]": "list[AbstractEnvelope]",
    "numpy.typing.ArrayLike": "npt.ArrayLike",
    "collections.abc.Iterator": "Iterator[AbstractEnvelope]",
    "list": "list[_CacheEntry]",
    "int": "int",
    "numpy.ndarray | None": "_Wave | None",
    "typing.SupportsFloat | typing.SupportsIndex | None": "float | None",
    "typing.SupportsInt | typing.SupportsIndex | None": "int | None",
    "collections.abc.Iterable[divudezid_udi.AbstractEnvelope]": "Iterable[AbstractEnvelope]",
    "collections.abc.Iterable[tuple[typing.SupportsFloat | typing.SupportsIndex, "
    "typing.SupportsFloat | typing.SupportsIndex] | None] | None": (
        "Iterable[tuple[float, float] | None] | None"
    ),
    "collections.abc.Iterable[numpy.ndarray | None] | None": "Iterable[_Wave | None] | None",
    "list[tuple[float, numpy.ndarray]]": "list[tuple[float, _Wave]]",
    "tuple[float, int]": "tuple[float, int]",
    "tuple[float, float]": "tuple[float, float]",
    "numpy.typing.NDArray[numpy.int16]": "npt.NDArray[np.int16]",
    "numpy.typing.NDArray[numpy.int16] | None": "npt.NDArray[np.int16] | None",
}
ENVELOPE_CLASSES = {
    name
    for name, obj in vars(dz).items()
    if isinstance(obj, type) and issubclass(obj, dz.AbstractEnvelope)
}


def run_mypy_tool(args, tmp_path):
    """Runs a mypy entry point away from the work tree, on the installed package."""
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    return subprocess.run(
        [sys.executable, "-m", *args],
        check=False,
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_stubtest_finds_no_drift(tmp_path):
    result = run_mypy_tool(
        ["mypy.stubtest", "divudezid_udi", "--allowlist", str(ALLOWLIST)], tmp_path
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_type_check_against_the_stubs(tmp_path):
    # Real usage: keyword names, array arguments, tuple unpacking of decode results.
    scripts = sorted(str(p) for p in (ROOT / "examples").glob("*.py"))
    result = run_mypy_tool(
        ["mypy", "--no-incremental", "--disallow-untyped-defs", *scripts], tmp_path
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_installed_stub_is_the_source_stub():
    # Through the installed distribution's file list, whichever build of the
    # module this interpreter imported.
    files = importlib.metadata.files("divudezid_udi") or []
    stubs = [f for f in files if f.name == STUB.name]
    assert len(stubs) == 1, "the stub is not installed in the package"
    assert Path(stubs[0].locate()).read_text() == STUB.read_text()
    marker = [f for f in files if f.name == "py.typed"]
    assert len(marker) == 1 and marker[0].parent == stubs[0].parent


def test_version_comes_from_the_package_metadata():
    pyproject = (ROOT / "pyproject.toml").read_text()
    declared = re.search(r'^version = "([^"]+)"', pyproject, re.MULTILINE).group(1)
    assert dz.__version__ == importlib.metadata.version("divudezid_udi") == declared


# ---------------------------------------------------------------- signatures


def split_top_level(text):
    """Splits "a: x[1, 2], b: y" at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def strip_blank_edges(lines):
    while lines and not lines[0].strip():
        lines = lines[1:]
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return lines


def runtime_overloads(name, obj):
    """[(params, return type, docstring lines)] from a binding's docstring.

    params are (name, type, default) triples without self, default the
    text of the default value or None; "/" marks are dropped.
    """
    lines = obj.__doc__.splitlines()
    if lines[1:2] == ["Overloaded function."]:
        head = re.compile(rf"^\d+\. {re.escape(name)}\(")
        starts = [i for i, line in enumerate(lines) if head.match(line)]
        blocks = [
            (lines[i].split(". ", 1)[1], lines[i + 1 : j])
            for i, j in zip(starts, starts[1:] + [len(lines)])
        ]
    else:
        blocks = [(lines[0], lines[1:])]
    result = []
    for signature, doc in blocks:
        match = re.fullmatch(rf"{re.escape(name)}\((.*)\) -> (.+)", signature)
        assert match, signature
        params = []
        for part in split_top_level(match.group(1)):
            if part in ("/", "*"):
                continue
            pname, ptype = part.split(": ", 1)
            ptype, _, default = ptype.partition(" = ")
            if pname != "self":
                params.append((pname, ptype, default or None))
        result.append((params, match.group(2), strip_blank_edges(doc)))
    return result


def stub_tree():
    """{qualified name: [FunctionDef, ...]} and {qualified name: docstring}."""
    module = ast.parse(STUB.read_text())
    functions, docs = {}, {"": ast.get_docstring(module)}

    def collect(body, prefix):
        for node in body:
            if isinstance(node, ast.FunctionDef):
                functions.setdefault(prefix + node.name, []).append(node)
            elif isinstance(node, ast.ClassDef):
                docs[prefix + node.name] = ast.get_docstring(node)
                collect(node.body, prefix + node.name + ".")

    collect(module.body, "")
    return functions, docs


def runtime_callables():
    """(qualified name, simple name, object) of every function the module binds."""
    for name, obj in sorted(vars(dz).items()):
        if name.startswith("_"):
            continue
        if isinstance(obj, type):
            for member, value in sorted(vars(obj).items()):
                if type(value).__name__ == "instancemethod" and not member.startswith(
                    "_pybind11"
                ):
                    yield f"{name}.{member}", member, value
        elif type(obj).__name__ == "builtin_function_or_method":
            yield name, name, obj


STUB_FUNCTIONS, STUB_DOCS = stub_tree()
CALLABLES = list(runtime_callables())


def assert_docstring_matches(runtime_lines, stub_doc):
    if not runtime_lines:
        assert stub_doc is None
        return
    assert stub_doc is not None, f"missing docstring, runtime: {runtime_lines[0]!r}"
    # The stub repeats the binding's docstring and may go on with the units.
    stub_lines = stub_doc.splitlines()
    assert stub_lines[: len(runtime_lines)] == runtime_lines


@pytest.mark.parametrize(
    ("qualname", "name", "obj"), CALLABLES, ids=[c[0] for c in CALLABLES]
)
def test_stub_signatures_follow_the_bindings(qualname, name, obj):
    stubs = STUB_FUNCTIONS.get(qualname)
    assert stubs, f"{qualname} is not in the stubs"
    runtime = runtime_overloads(name, obj)
    assert len(stubs) == len(runtime), "overload count"
    for stub, (params, returns, doc) in zip(stubs, runtime):
        positional_only = [a.arg for a in stub.args.posonlyargs]
        stub_params = [
            a
            for a in stub.args.posonlyargs + stub.args.args + stub.args.kwonlyargs
            if a.arg != "self"
        ]
        assert len(stub_params) == len(params), ast.unparse(stub.args)
        positional = stub.args.posonlyargs + stub.args.args
        defaults = dict(
            zip(
                [
                    a.arg
                    for a in positional[len(positional) - len(stub.args.defaults) :]
                ],
                stub.args.defaults,
            )
        )
        defaults.update(
            (a.arg, d)
            for a, d in zip(stub.args.kwonlyargs, stub.args.kw_defaults)
            if d is not None
        )
        for arg, (pname, ptype, default) in zip(stub_params, params):
            stub_default = defaults.get(arg.arg)
            assert (None if stub_default is None else ast.unparse(stub_default)) == (
                default
            ), f"default of {pname}"
            if re.fullmatch(r"arg\d+", pname):
                assert arg.arg in positional_only, f"{arg.arg} is positional at runtime"
            else:
                assert arg.arg == pname
            if ptype.startswith("divudezid_udi."):
                expected = ptype.removeprefix("divudezid_udi.")
            else:
                expected = STUB_TYPE[ptype]
            assert ast.unparse(arg.annotation) == expected, pname
        stub_returns = ast.unparse(stub.returns)
        if returns == "divudezid_udi.AbstractEnvelope":
            # The runtime returns the most derived class: narrower stubs are right.
            assert stub_returns in ENVELOPE_CLASSES | {"Self"}
        elif returns.startswith("divudezid_udi."):
            assert stub_returns == returns.removeprefix("divudezid_udi.")
        elif returns == "dict":
            # params(): the stub names the value types of the class's fields.
            assert stub_returns.startswith("dict[str, ")
        else:
            assert stub_returns == STUB_TYPE[returns]
        assert_docstring_matches(doc, ast.get_docstring(stub))


CLASSES = sorted(n for n, o in vars(dz).items() if isinstance(o, type))


@pytest.mark.parametrize("name", ["", *CLASSES], ids=["module", *CLASSES])
def test_stub_docstrings_follow_the_bindings(name):
    runtime = (getattr(dz, name) if name else dz).__doc__
    # Docstrings written in Python keep their indentation until cleaned.
    runtime = inspect.cleandoc(runtime) if runtime else runtime
    assert name in STUB_DOCS, f"{name} is not in the stubs"
    assert_docstring_matches(
        strip_blank_edges((runtime or "").splitlines()), STUB_DOCS[name]
    )
