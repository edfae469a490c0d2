"""The stubs' docstrings give each constructor parameter's meaning and unit."""

import ast
import re
from pathlib import Path

import pytest

STUB = Path(__file__).resolve().parent.parent / "src/python/divudezid_udi/__init__.pyi"
UNITS = re.compile(
    r"time units?|cycles per time unit|radians|dimensionless|an integer|True|False"
)


def constructors():
    tree = ast.parse(STUB.read_text())
    for cls in tree.body:
        if isinstance(cls, ast.ClassDef):
            for node in cls.body:
                if isinstance(node, ast.FunctionDef) and node.name == "__init__":
                    doc = ast.get_docstring(node) or ""
                    if "Args:" in doc:
                        yield cls.name, node, doc


CONSTRUCTORS = list(constructors())


def test_every_shape_has_documented_arguments():
    documented = {name for name, _, _ in CONSTRUCTORS}
    assert documented == {
        "Gaussian",
        "GaussianDRAG",
        "CosineDRAG",
        "Triangle",
        "Rect",
        "Flattop",
        "RippleRect",
        "PowerSineCosine",
        "GaussianXPower",
        "Custom",
    }


@pytest.mark.parametrize(
    ("cls", "node", "doc"), CONSTRUCTORS, ids=[c[0] for c in CONSTRUCTORS]
)
def test_each_parameter_has_meaning_and_unit(cls, node, doc):
    lines = dict(
        line.strip().split(": ", 1)
        for line in doc.split("Args:", 1)[1].splitlines()
        if ": " in line
    )
    params = [a.arg for a in node.args.args if a.arg != "self"]
    assert list(lines) == params
    for name, text in lines.items():
        assert UNITS.search(text), f"{cls}.{name}: {text!r} gives no unit"
