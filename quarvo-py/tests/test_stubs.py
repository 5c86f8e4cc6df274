# The type stubs shipped with the package against the module itself: the same
# public names both ways, the same parameters and defaults, a docstring on
# every public member, and the same docstrings at run time. A member added to
# the module without its stub, a stub left behind by a removed or renamed
# member, or a default that the stub states wrongly, fails here.
import ast
import importlib.metadata
import inspect
import pathlib
import types

import pytest

import quarvo
from quarvo import _quarvo

PACKAGE = pathlib.Path(quarvo.__file__).resolve().parent
# Protocol methods a type checker needs to know about; the rest of the
# interpreter's dunders (__new__ of classes without a constructor, __repr__) are not typed.
TYPED_DUNDERS = {"__len__", "__iter__", "__getitem__", "__contains__", "__call__", "__eq__", "__hash__"}


def parse_stub(name):
    return ast.parse((PACKAGE / name).read_text(encoding="utf-8"))


def docstring(body, i):
    """The docstring of statement i of a body, without its indentation, or
    None: a function's or class's by its first statement, an annotated
    attribute's by the string that follows it."""
    node = body[i]
    if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
        return ast.get_docstring(node)
    following = body[i + 1] if i + 1 < len(body) else None
    if isinstance(following, ast.Expr) and isinstance(getattr(following, "value", None), ast.Constant) \
            and isinstance(following.value.value, str):
        return inspect.cleandoc(following.value.value)
    return None


def declared(body):
    """{name: (node, docstring or None)} of the classes, functions and annotated names of a body."""
    out = {}
    for i, node in enumerate(body):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            out[node.name] = (node, docstring(body, i))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out[node.target.id] = (node, docstring(body, i))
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
    # The package's submodules (quarvo.dataset once imported) are not names of its own.
    names = {n for n in public(dir(quarvo)) if not isinstance(getattr(quarvo, n), types.ModuleType)}
    assert names == set(_quarvo.__all__) | {"PanicException"} | set(LAYER)
    assert quarvo.__all__ == list(_quarvo.__all__) + LAYER
    package = declared(parse_stub("__init__.pyi").body)
    assert "__version__" in package and isinstance(quarvo.__version__, str)


# The functions of the layer above the module, defined in the package itself.
LAYER = ["to_dataset", "run_sweep"]


@pytest.mark.parametrize("name", LAYER)
def test_the_package_functions_take_the_parameters_and_docstrings_of_their_stubs(name):
    node, doc = declared(parse_stub("__init__.pyi").body)[name]
    function = getattr(quarvo, name)
    assert parameters(node) == runtime_parameters(function)
    assert stub_defaults(node) == {p.name: p.default for p in inspect.signature(function).parameters.values()
                                   if p.default is not p.empty}
    assert inspect.getdoc(function) == doc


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


def stub_defaults(function):
    """{parameter: default} of a stub function, the defaults read as literals."""
    args = function.args
    positional = args.posonlyargs + args.args
    pairs = list(zip(positional[len(positional) - len(args.defaults):], args.defaults))
    pairs += [(a, d) for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None]
    return {a.arg: ast.literal_eval(d) for a, d in pairs}


# Arguments for the required parameters of the constructors that have any.
REQUIRED = {
    "DiurnBoxSpec": (15,),
    "CtmBoxSpec": (10,),
    "CustomAtmosphereProfile": ([1000.0], [250.0], [1e-6]),
    "No2ConstrainedDiurnConfig": (_quarvo.DiurnConfig(), [1e9], 1200),
}
# Parameters whose None default stands for a rule of the constructor (the
# default boxes), so that the attribute reads back something else.
NONE_MEANS_A_RULE = {"boxes"}
CONSTRUCTIBLE = [n for n in CLASSES if "__new__" in declared(STUB_NAMES[n][0].body)]


@pytest.mark.parametrize("name", CONSTRUCTIBLE)
def test_constructor_defaults_of_the_stubs_are_the_module_defaults(name):
    cls = getattr(_quarvo, name)
    stated = stub_defaults(declared(STUB_NAMES[name][0].body)["__new__"][0])
    signature = {p.name: p.default for p in inspect.signature(cls).parameters.values() if p.default is not p.empty}
    assert stated.keys() == signature.keys()
    made = cls(*REQUIRED.get(name, ()))
    for parameter, value in stated.items():
        # The text signature shows some defaults as "..." (o3_kind).
        if signature[parameter] is not Ellipsis:
            assert (type(signature[parameter]), signature[parameter]) == (type(value), value), parameter
        if hasattr(made, parameter) and not (value is None and parameter in NONE_MEANS_A_RULE):
            read = getattr(made, parameter)
            assert (type(read), read) == (type(value), value), parameter


def runtime_doc(cls, member):
    """The docstring of a class member as help() shows it (without the text signature)."""
    if member == "":
        return cls.__doc__
    found = inspect.getattr_static(cls, member)
    return getattr(cls, member).__doc__ if callable(getattr(cls, member)) else found.__doc__


@pytest.mark.parametrize("name", CLASSES)
def test_the_module_documents_each_member_as_its_stub_does(name):
    cls = getattr(_quarvo, name)
    node = STUB_NAMES[name][0]
    members = declared(node.body)
    expected = {"": ast.get_docstring(node)}
    if members.get("__new__", (None, None))[1]:
        expected[""] += "\n\n" + members["__new__"][1]
    expected.update({n: doc for n, (_, doc) in members.items() if not n.startswith("_")})
    assert {m: runtime_doc(cls, m) for m in expected} == expected


def writable_attributes():
    """(class, attribute) of every attribute the stubs declare assignable (an
    annotated name; a property is read only)."""
    return [(cls, n) for cls in CONSTRUCTIBLE for n, (node, _) in declared(STUB_NAMES[cls][0].body).items()
            if isinstance(node, ast.AnnAssign) and not n.startswith("_")]


@pytest.mark.parametrize("cls, attribute", writable_attributes())
def test_a_refused_assignment_names_its_attribute_and_changes_nothing(cls, attribute):
    made = getattr(_quarvo, cls)(*REQUIRED.get(cls, ()))
    before = repr(getattr(made, attribute))
    with pytest.raises(TypeError, match=f"^argument '{attribute}': "):
        setattr(made, attribute, object())
    assert repr(getattr(made, attribute)) == before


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
