// The hand-over of number buffers to NumPy. NumPy's C-API table is taken from
// the `_ARRAY_API` capsule at run time, so the module links against nothing
// of NumPy and loads even where NumPy is absent until an array is asked for.

#include "binding.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL quarvo_numpy_api
#define NO_IMPORT_ARRAY
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <variant>

void** quarvo_numpy_api = nullptr;

namespace quarvo::py {
namespace {

// Owns the buffer behind one array; set as the array's base object, so the
// buffer lives exactly as long as the array and its views.
struct PySliceContainer {
  std::variant<std::vector<double>, std::vector<std::int32_t>> buffer;

  void* data() {
    return std::visit([](auto& v) { return static_cast<void*>(v.data()); }, buffer);
  }

  static ClassDescription description() { return describe<PySliceContainer>("PySliceContainer"); }
};

// The message of the pending Python error, which is cleared.
std::string take_error_text() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  Ref type_ref = Ref::steal(type), value_ref = Ref::steal(value), traceback_ref = Ref::steal(traceback);
  if (!value_ref) return "unknown error";
  Ref text = Ref::steal(PyObject_Str(value_ref.get()));
  Ref bytes = Ref::steal(text ? PyUnicode_AsUTF8String(text.get()) : nullptr);
  if (!bytes) {
    PyErr_Clear();
    return "unknown error";
  }
  return PyBytes_AsString(bytes.get());
}

Ref import_multiarray() {
  // NumPy 2 moved the module under numpy._core; NumPy 1 has it under numpy.core.
  for (const char* name : {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}) {
    if (PyObject* module = PyImport_ImportModule(name)) return Ref::steal(module);
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) break;
    PyErr_Clear();
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "numpy not found");
  internal_failure("NumPy cannot be imported: " + take_error_text());
}

// Fetches NumPy's C-API table once per process and checks that it matches the
// headers this module was built with.
void load_numpy_api() {
  if (quarvo_numpy_api != nullptr) return;
  Ref module = import_multiarray();
  Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
  if (!capsule || !PyCapsule_CheckExact(capsule.get())) {
    PyErr_Clear();
    internal_failure("NumPy's _ARRAY_API is not a capsule");
  }
  void** api = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
  if (api == nullptr) internal_failure("NumPy's C API: " + take_error_text());

  quarvo_numpy_api = api;
  const auto abi = PyArray_GetNDArrayCVersion();
  const auto feature = PyArray_GetNDArrayCFeatureVersion();
  const auto byte_order = PyArray_GetEndianness();
  if (abi != NPY_VERSION || feature < NPY_FEATURE_VERSION || byte_order != NPY_CPU_LITTLE) {
    quarvo_numpy_api = nullptr;
    internal_failure("NumPy's C API does not match: ABI version " + std::to_string(abi) + ", feature version " +
                     std::to_string(feature) + ", byte order " + std::to_string(byte_order));
  }
  // The table lives in the NumPy module, which stays imported from here on.
  (void)capsule.release();
}

template <class T>
Ref hand_over(std::vector<T> values, int type_number, int dimensions, const npy_intp* shape) {
  load_numpy_api();
  // NumPy allocates its own memory for a null data pointer; an empty buffer
  // still gets one so that the array always uses ours.
  if (values.capacity() == 0) values.reserve(1);
  Ref container = [&] {
    try {
      return wrap(PySliceContainer{std::move(values)});
    } catch (const PythonError&) {
      internal_failure("cannot create the array's buffer owner: " + take_error_text());
    }
  }();
  void* data = value_of<PySliceContainer>(container.get()).data();

  npy_intp strides[2] = {static_cast<npy_intp>(sizeof(T)), static_cast<npy_intp>(sizeof(T))};
  if (dimensions == 2) strides[0] = shape[1] * static_cast<npy_intp>(sizeof(T));
  PyArray_Descr* descr = PyArray_DescrFromType(type_number);  // stolen by the call below
  if (descr == nullptr) throw PythonError{};
  Ref array = check(PyArray_NewFromDescr(&PyArray_Type, descr, dimensions, const_cast<npy_intp*>(shape), strides, data,
                                         NPY_ARRAY_WRITEABLE, nullptr));
  // Steals the container's reference, also on failure.
  check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), container.release()));
  return array;
}

}  // namespace

bool is_numpy_bool(PyObject* object) {
  // Only NumPy's own types can be its boolean scalar: a foreign object never
  // makes the module load NumPy.
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__"));
  if (!module || !PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    PyErr_Clear();
    return false;
  }
  load_numpy_api();
  return PyObject_TypeCheck(object, &PyBoolArrType_Type) != 0;
}

Ref float64_array(std::vector<double> values) {
  const npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
  return hand_over(std::move(values), NPY_FLOAT64, 1, shape);
}

Ref float64_array(std::vector<double> values, std::size_t rows, std::size_t columns) {
  if (values.size() != rows * columns) internal_failure("grid buffer does not match its shape");
  const npy_intp shape[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns)};
  return hand_over(std::move(values), NPY_FLOAT64, 2, shape);
}

Ref int32_array(std::vector<std::int32_t> values) {
  const npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
  return hand_over(std::move(values), NPY_INT32, 1, shape);
}

}  // namespace quarvo::py
