"""The stubs document every shape as the module defines it: each constructor
parameter with its meaning and unit, in the order and with the types of the
shape's field list, a property per field, and the runtime docstrings."""

import ast
import re
from pathlib import Path

import divudezid_udi as dz
import pytest
from support import SHAPE_FIELDS

STUB = Path(__file__).resolve().parent.parent / "src/python/divudezid_udi/__init__.pyi"
UNITS = re.compile(
    r"time units?|cycles per time unit|radians|dimensionless|an integer|True|False"
)


def stub_classes():
    tree = ast.parse(STUB.read_text())
    return {cls.name: cls for cls in tree.body if isinstance(cls, ast.ClassDef)}


CLASSES = stub_classes()


def constructors():
    for name, cls in CLASSES.items():
        for node in cls.body:
            if isinstance(node, ast.FunctionDef) and node.name == "__init__":
                doc = ast.get_docstring(node) or ""
                if "Args:" in doc:
                    yield name, node, doc


CONSTRUCTORS = list(constructors())


def documented_args(doc):
    return dict(
        line.strip().split(": ", 1)
        for line in doc.split("Args:", 1)[1].splitlines()
        if ": " in line
    )


def test_every_shape_has_documented_arguments():
    documented = {name for name, _, _ in CONSTRUCTORS}
    assert documented == {*SHAPE_FIELDS, "Custom"}


@pytest.mark.parametrize(
    ("cls", "node", "doc"), CONSTRUCTORS, ids=[c[0] for c in CONSTRUCTORS]
)
def test_each_parameter_has_meaning_and_unit(cls, node, doc):
    lines = documented_args(doc)
    params = [a.arg for a in node.args.args if a.arg != "self"]
    assert list(lines) == params
    for name, text in lines.items():
        assert UNITS.search(text), f"{cls}.{name}: {text!r} gives no unit"


@pytest.mark.parametrize("name", sorted(SHAPE_FIELDS))
def test_stub_follows_the_field_list(name):
    fields = SHAPE_FIELDS[name]
    cls = CLASSES[name]
    init = next(n for n in cls.body if getattr(n, "name", None) == "__init__")
    args = [a for a in init.args.args if a.arg != "self"]
    assert [(a.arg, ast.unparse(a.annotation)) for a in args] == [
        (f["name"], f["type"]) for f in fields
    ]
    assert documented_args(ast.get_docstring(init)) == {
        f["name"]: f["meaning"] for f in fields
    }
    properties = {
        n.name: ast.unparse(n.returns)
        for n in cls.body
        if isinstance(n, ast.FunctionDef)
        and any(ast.unparse(d) == "property" for d in n.decorator_list)
    }
    assert properties == {f["name"]: f["type"] for f in fields}


@pytest.mark.parametrize("name", sorted(SHAPE_FIELDS))
def test_runtime_constructor_takes_the_fields_by_name(name):
    fields = SHAPE_FIELDS[name]
    cls = getattr(dz, name)
    # The runtime docstring is the signature, then the stub's text before Args.
    init = next(n for n in CLASSES[name].body if getattr(n, "name", None) == "__init__")
    before_args = ast.get_docstring(init).split("Args:", 1)[0]
    runtime = cls.__init__.__doc__.split("\n\n", 1)[1]
    assert " ".join(runtime.split()) == " ".join(before_args.split())
    env = cls(**{f["name"]: f["example"] for f in fields})
    assert [getattr(env, f["name"]) for f in fields] == [f["example"] for f in fields]
