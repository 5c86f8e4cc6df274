// The module `_quarvo`: its definition for multi-phase initialisation and the
// exec step that adds the name tuples and the classes.

#include "binding.hpp"
#include "names.hpp"
#include "values.hpp"

#include <stdexcept>

namespace quarvo::py {
namespace {

// The classes in the order the module registers them.
using TypeGetter = PyTypeObject* (*)();
constexpr TypeGetter kClasses[] = {
    &type_of<PyImplicitSpecies>,
    &type_of<PyLongLivedMixingRatios>,
    &type_of<PyJValues>,
};

// Sets `name` on the module and appends it to `__all__` (made at the first call).
void add_public(PyObject* module, const char* name, Ref value) {
  check_status(PyObject_SetAttrString(module, name, value.get()));
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  check_status(PyList_Append(all.get(), to_python(std::string_view(name)).get()));
}

int exec_module(PyObject* module) {
  return guard<int>(-1, [&] {
    add_public(module, "IMPLICIT_SPECIES_NAMES", tuple_of_names(IMPLICIT_SPECIES_NAMES));
    add_public(module, "LONG_LIVED_NAMES", tuple_of_names(LONG_LIVED_NAMES));
    add_public(module, "JVALUE_NAMES", tuple_of_names(JVALUE_NAMES));
    for (TypeGetter type : kClasses) {
      PyObject* object = reinterpret_cast<PyObject*>(type());
      Ref name = check(PyObject_GetAttrString(object, "__name__"));
      Ref name_bytes = check(PyUnicode_AsUTF8String(name.get()));
      add_public(module, PyBytes_AsString(name_bytes.get()), Ref::borrow(object));
    }
    // Reachable for callers who want to catch it, but not part of `__all__`.
    PyObject* panic = panic_exception();
    if (panic == nullptr) throw PythonError{};
    check_status(PyObject_SetAttrString(module, "PanicException", panic));
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Private hooks for the tests: they reach paths that no public call can
// trigger on demand.

// _force_failure(kind, message): a failure inside a guarded call. kind
// "internal" is a broken invariant, "error" an error value over a cause,
// "exception" any other C++ exception.
PyObject* force_failure(PyObject*, PyObject* args) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* kind = nullptr;
    const char* message = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &kind, &message)) throw PythonError{};
    const std::string_view k(kind);
    if (k == "internal") internal_failure(message);
    if (k == "error") (void)value_or_raise(Result<int>(fail(Error(message, Error("the cause underneath")))));
    throw std::runtime_error(message);
  });
}

// _warn_rafday(texts): the warning step of a run, for a list of str.
PyObject* warn_rafday_hook(PyObject*, PyObject* texts) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    std::vector<std::string> warnings;
    const Py_ssize_t n = PyList_Size(texts);
    if (n < 0) throw PythonError{};
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref bytes = check(PyUnicode_AsUTF8String(PyList_GetItem(texts, i)));
      warnings.emplace_back(PyBytes_AsString(bytes.get()));
    }
    warn_rafday(warnings);
    Py_RETURN_NONE;
  });
}

// _resolve_name(kind, name): the name resolution of the name-taking methods;
// kind is "jvalue", "implicit" or "long_lived".
PyObject* resolve_name_hook(PyObject*, PyObject* args) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* kind = nullptr;
    PyObject* name = nullptr;
    if (!PyArg_ParseTuple(args, "sO", &kind, &name)) throw PythonError{};
    const std::string_view k(kind);
    const Vocabulary& vocabulary = k == "jvalue"     ? kJValueVocabulary
                                   : k == "implicit" ? kImplicitVocabulary
                                                     : kLongLivedVocabulary;
    return to_python(std::string_view(resolve_name(vocabulary, name, "name"))).release();
  });
}

// _test_array(kind, n): a new array of n numbers 0, 1, ... handed over as the
// output classes hand theirs: kind "f64", "i32" or "grid" (2 x n float64).
PyObject* test_array_hook(PyObject*, PyObject* args) {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    const char* kind = nullptr;
    Py_ssize_t n = 0;
    if (!PyArg_ParseTuple(args, "sn", &kind, &n)) throw PythonError{};
    const auto count = static_cast<std::size_t>(n);
    const std::string_view k(kind);
    if (k == "i32") {
      std::vector<std::int32_t> values(count);
      for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::int32_t>(i);
      return int32_array(std::move(values)).release();
    }
    const std::size_t rows = k == "grid" ? 2 : 1;
    std::vector<double> values(rows * count);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    return (k == "grid" ? float64_array(std::move(values), rows, count) : float64_array(std::move(values))).release();
  });
}

PyMethodDef kHooks[] = {
    {"_force_failure", &force_failure, METH_VARARGS, nullptr},
    {"_warn_rafday", &warn_rafday_hook, METH_O, nullptr},
    {"_resolve_name", &resolve_name_hook, METH_VARARGS, nullptr},
    {"_test_array", &test_array_hook, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_quarvo",
    "",
    0,
    kHooks,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quarvo::py

PyMODINIT_FUNC PyInit__quarvo(void) { return PyModuleDef_Init(&quarvo::py::kModule); }
