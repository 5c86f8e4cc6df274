# The type stubs shipped with the package against the module itself: the same
# public names both ways, the same parameters, a docstring on every public
# member. A member added to the module without its stub, or a stub left behind
# by a removed or renamed member, fails here.
import ast
import importlib.metadata
import inspect
import pathlib

import pytest

import quarvo
from quarvo import _quarvo

PACKAGE = pathlib.Path(quarvo.__file__).resolve().parent
# Protocol methods a type checker needs to know about; the rest of the
# interpreter's dunders (__new__ of classes without a constructor, __repr__) are not typed.
TYPED_DUNDERS = {"__len__", "__iter__", "__getitem__", "__contains__", "__call__", "__eq__", "__hash__"}


def parse_stub(name):
    return ast.parse((PACKAGE / name).read_text(encoding="utf-8"))


def has_docstring(body, i):
    """Whether statement i of a body is documented: a function or class by its
    first statement, an annotated attribute by the string that follows it."""
    node = body[i]
    if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
        return ast.get_docstring(node) is not None
    following = body[i + 1] if i + 1 < len(body) else None
    return isinstance(following, ast.Expr) and isinstance(getattr(following, "value", None), ast.Constant) \
        and isinstance(following.value.value, str)


def declared(body):
    """{name: (node, documented)} of the classes, functions and annotated names of a body."""
    out = {}
    for i, node in enumerate(body):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            out[node.name] = (node, has_docstring(body, i))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out[node.target.id] = (node, has_docstring(body, i))
    return out


STUB = parse_stub("_quarvo.pyi")
STUB_NAMES = declared(STUB.body)
CLASSES = [n for n in _quarvo.__all__ if isinstance(getattr(_quarvo, n), type)] + ["PanicException"]


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_all(tree):
    (values,) = [n.value for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "__all__"]
    return [ast.literal_eval(v) for v in values.elts]


def test_the_stubs_are_shipped_next_to_the_module():
    assert sorted(p.name for p in PACKAGE.iterdir() if p.suffix in (".pyi", ".typed")) == [
        "__init__.pyi", "_quarvo.pyi", "py.typed"]


def test_module_and_stub_name_the_same_public_members():
    assert stub_all(STUB) == list(_quarvo.__all__)
    assert public(STUB_NAMES) == public(dir(_quarvo))
    assert public(dir(quarvo)) == set(_quarvo.__all__) | {"PanicException"}
    package = declared(parse_stub("__init__.pyi").body)
    assert "__version__" in package and isinstance(quarvo.__version__, str)


def runtime_members(cls):
    return public(dir(cls)) - public(dir(cls.__base__)) | (TYPED_DUNDERS & set(vars(cls)))


def stub_members(cls_name):
    node, _ = STUB_NAMES[cls_name]
    return public(declared(node.body)) | (TYPED_DUNDERS & set(declared(node.body)))


@pytest.mark.parametrize("name", CLASSES)
def test_each_class_has_the_members_of_its_stub(name):
    assert stub_members(name) == runtime_members(getattr(_quarvo, name))


def parameters(function):
    """Parameter names of a stub function, without self or cls."""
    args = function.args
    names = [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs]
    return [n for n in names if n not in ("self", "cls")]


def runtime_parameters(obj):
    return [p for p in inspect.signature(obj).parameters if p != "self"]


@pytest.mark.parametrize("name", CLASSES)
def test_constructors_and_methods_take_the_parameters_of_their_stubs(name):
    cls = getattr(_quarvo, name)
    members = declared(STUB_NAMES[name][0].body)
    constructible = getattr(cls, "__text_signature__", None) is not None
    assert ("__new__" in members) == constructible
    if constructible:
        assert parameters(members["__new__"][0]) == runtime_parameters(cls)
    for member, (node, _) in members.items():
        if member == "__new__":
            continue
        runtime = inspect.getattr_static(cls, member, None)
        if isinstance(node, ast.FunctionDef) and getattr(runtime, "__text_signature__", None):
            assert parameters(node) == runtime_parameters(getattr(cls, member)), member


def test_every_public_name_of_the_stubs_has_a_docstring():
    undocumented = [n for n, (_, doc) in STUB_NAMES.items() if not n.startswith("_") and not doc]
    for cls in CLASSES:
        undocumented += [f"{cls}.{n}" for n, (_, doc) in declared(STUB_NAMES[cls][0].body).items()
                         if not n.startswith("_") and not doc]
    assert undocumented == []


def test_version_is_the_installed_package_version():
    try:
        dist = importlib.metadata.distribution("quarvo")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("the package is not installed (development build)")
    if pathlib.Path(dist.locate_file("quarvo/__init__.py")).resolve() != PACKAGE / "__init__.py":
        pytest.skip("an installed quarvo is not the one imported")
    assert quarvo.__version__ == dist.version
