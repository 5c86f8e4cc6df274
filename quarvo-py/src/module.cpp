// The module `_quarvo`: its definition for multi-phase initialisation and the
// exec step that adds the name tuples and the classes.

#include "classes.hpp"
#include "test_hooks.hpp"

namespace quarvo::py {
namespace {

// The classes in the order the module registers them.
using TypeGetter = PyTypeObject* (*)();
constexpr TypeGetter kClasses[] = {
    &type_of<PyQuarvoModel>,
    &type_of<PyDiurnConfig>,
    &type_of<PyCtmConfig>,
    &type_of<PyDiurnBoxSpec>,
    &type_of<PyCtmBoxSpec>,
    &type_of<PyCustomAtmosphereProfile>,
    &type_of<PyNo2ConstrainedDiurnConfig>,
    &type_of<PyNo2ConstrainedDiurnOutput>,
    &type_of<PyDiurnOutput>,
    &type_of<PyCtmOutput>,
    &type_of<PyBoxSnapshot>,
    &type_of<PyDiurnBoxTimeSeries>,
    &type_of<PyDiurnTimeStep>,
    &type_of<PyImplicitSpecies>,
    &type_of<PyLongLivedMixingRatios>,
    &type_of<PyJValues>,
    &type_of<PyDiagnostics>,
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

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_quarvo", "", 0, kTestHooks, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quarvo::py

PyMODINIT_FUNC PyInit__quarvo(void) { return PyModuleDef_Init(&quarvo::py::kModule); }
