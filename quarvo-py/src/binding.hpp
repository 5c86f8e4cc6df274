#pragma once
// The small layer between the CPython stable ABI and the model: an owning
// reference, the guard that keeps C++ exceptions out of the interpreter, class
// descriptions from which heap types are built, argument binding and value
// conversions, and the hand-over of number buffers to NumPy.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvo/error.hpp"

namespace quarvo::py {

// ---------------------------------------------------------------------------
// Owning reference

// Owns one strong reference; releases it when it goes out of scope.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* object) { return Ref(object); }
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (a return value or a stealing API).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// ---------------------------------------------------------------------------
// Errors

// Thrown inside a guarded call when the Python error indicator is already set.
struct PythonError {};

// The result of a C-API call that returns a new reference; throws PythonError on NULL.
inline Ref check(PyObject* new_reference) {
  if (new_reference == nullptr) throw PythonError{};
  return Ref::steal(new_reference);
}
// A C-API status (0 success, -1 failure with the indicator set).
inline void check_status(int status) {
  if (status < 0) throw PythonError{};
}
// Sets `type` with `message` and throws PythonError.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The exception for broken invariants. It derives from BaseException so that
// `except Exception` does not swallow it. One class per process.
PyObject* panic_exception();

// Translates the exception in flight into a Python exception (the catch
// clauses of `guard`).
void translate_current_exception() noexcept;

// Runs `body` and returns its result; any exception becomes a Python
// exception and `on_error` is returned: PythonError keeps the indicator as
// set, a quarvo::Error becomes ValueError with its outermost message,
// std::bad_alloc MemoryError, and everything else (InternalFailure first of
// all) PanicException with its message. No C++ exception crosses into the
// interpreter.
template <class R, class F>
R guard(R on_error, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    translate_current_exception();
  }
  return on_error;
}

// The value of a Result, or its error thrown for the guard to report.
template <class T>
T value_or_raise(quarvo::Result<T>&& result) {
  if (!result) throw std::move(result).error();
  return std::move(result).value();
}

// ---------------------------------------------------------------------------
// Conversions

Ref to_python(double value);
Ref to_python(bool value);
Ref to_python(std::int32_t value);
Ref to_python(std::int64_t value);
Ref to_python(std::uint64_t value);
Ref to_python(std::string_view text);
inline Ref to_python(Ref&& object) { return std::move(object); }

// Conversions of an argument or attribute value `name`. A refusal is a
// TypeError (wrong type) or an OverflowError (out of range) whose message
// names `name`. None of them keeps a reference to the object.

// Python's float conversion (float, int, bool, __float__, __index__); an int
// too large for a double is an OverflowError.
double to_f64(PyObject* object, const char* name);
// An int (or an object with __index__) from 0 to `max`.
std::uint64_t to_unsigned(PyObject* object, const char* name, std::uint64_t max);
template <class T>
T to_unsigned(PyObject* object, const char* name) {
  return static_cast<T>(to_unsigned(object, name, std::numeric_limits<T>::max()));
}
// An int (or an object with __index__) within the 32-bit signed range.
std::int32_t to_i32(PyObject* object, const char* name);
// True or False, or NumPy's boolean scalar; 0 and 1 are refused.
bool to_bool(PyObject* object, const char* name);
// A str, as UTF-8.
std::string to_text(PyObject* object, const char* name);
// The items of any sequence but str, in order.
std::vector<Ref> sequence_items(PyObject* object, const char* name);
// A sequence of values each converted by to_f64.
std::vector<double> to_f64_list(PyObject* object, const char* name);
// A file-system path from a str or an object whose __fspath__ gives a str;
// bytes paths are refused.
std::filesystem::path to_path(PyObject* object, const char* name);
// The name of an object's type, for messages.
std::string type_name(PyObject* object);
// Whether `object` is NumPy's boolean scalar (NumPy is not imported for a
// Python bool).
bool is_numpy_bool(PyObject* object);
// A new tuple of str.
Ref tuple_of_names(std::span<const char* const> names);

// ---------------------------------------------------------------------------
// Argument binding

// A Python signature: `names` in order, the first `positional` of them
// positional-or-keyword and the rest keyword-only; the first `required` must
// be given.
struct Signature {
  const char* function;  // for messages: "LongLivedMixingRatios()"
  std::span<const char* const> names;
  std::size_t positional;
  std::size_t required;
};

// Binds `args` and `kwargs` to the parameters of `sig`; `out[i]` receives a
// borrowed reference to the argument of parameter i, or nullptr when it was
// not given. Missing, surplus, duplicate and unknown arguments raise TypeError.
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

// The argument of a function with the one required parameter `parameter`,
// given positionally or by name (borrowed).
PyObject* single_argument(const char* function, const char* parameter, PyObject* args, PyObject* kwargs);

// ---------------------------------------------------------------------------
// Classes

// A Python object that holds one C++ value of type T by value.
template <class T>
struct Instance {
  PyObject_HEAD T value;
};

template <class T>
T& value_of(PyObject* self) {
  return reinterpret_cast<Instance<T>*>(self)->value;
}

// What the getter and setter slots of an attribute receive as their closure:
// the attribute's name (for the messages of a refused value) and the closure
// the description gave (for instance a field index).
struct AttributeClosure {
  const char* name;
  void* data;
};

// What a class looks like from Python. Descriptions live in static storage:
// the interpreter keeps pointers into the name, the getset and method tables
// and the texts. The descriptions of the class, its attributes and methods
// are not written here: `make_type` takes them from the type stubs
// (`stub_doc`), after the text signature where there is one.
struct ClassDescription {
  std::string qualified_name;       // "quarvo.Name"; Python name after the last dot
  const char* signature = nullptr;  // the constructor's "Name(a, b=1)", or nullptr for none
  int basicsize = 0;
  destructor dealloc = nullptr;
  newfunc construct = nullptr;  // nullptr: calling the class raises TypeError
  // Entries made by `attribute`; without the terminating entry.
  std::vector<PyGetSetDef> getset;
  // Each ml_doc is the method's text signature "name($self, a)" or nullptr;
  // without the terminating entry.
  std::vector<PyMethodDef> methods;
  reprfunc repr = nullptr;
  lenfunc length = nullptr;
  // Filled by make_type: the composed docstrings and the attributes' closures
  // (a deque, so that the interpreter's pointers into them stay valid).
  std::deque<std::string> texts{};
  std::deque<AttributeClosure> closures{};
};

// Builds the heap type of a description (docstrings composed, closures
// wrapped, tables terminated, slots filled). Returns a new reference, or
// nullptr with the error set.
PyTypeObject* make_type(ClassDescription& description);

// The description that the type stubs give `member` of the class `cls` ("" for
// the class itself, "__new__" for its constructor), or nullptr when they give none.
const char* stub_doc(std::string_view cls, std::string_view member);

template <class T>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  value_of<T>(self).~T();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// The fields of a description that follow from T itself.
template <class T>
ClassDescription describe(std::string python_name) {
  ClassDescription d;
  d.qualified_name = "quarvo." + std::move(python_name);
  d.basicsize = static_cast<int>(sizeof(Instance<T>));
  d.dealloc = &dealloc_instance<T>;
  return d;
}

// The type of binding class T, built from `T::description()` on first use and
// kept for the life of the process. Throws PythonError when it cannot be built;
// the next use starts again from a fresh description (make_type changes the
// one it builds from).
template <class T>
PyTypeObject* type_of() {
  static ClassDescription description;
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    description = T::description();
    type = make_type(description);
    if (type == nullptr) throw PythonError{};
  }
  return type;
}

// A new instance of `type` holding `value`.
template <class T>
Ref wrap_as(PyTypeObject* type, T&& value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref object = check(alloc(type, 0));
  new (&value_of<std::remove_cvref_t<T>>(object.get())) std::remove_cvref_t<T>(std::forward<T>(value));
  return object;
}

// A new Python object of binding class T holding `value`.
template <class T>
Ref wrap(T value) {
  return wrap_as<T>(type_of<T>(), std::move(value));
}

// Trampolines: C-callable slots around C++ functions, each inside the guard.
// A getter F(T&, void* data) and a method F(T&, PyObject* args, PyObject* kwargs)
// return anything `to_python` accepts; `data` is the closure the attribute's
// description gave.
template <class T, auto F>
PyObject* getter_slot(PyObject* self, void* closure) {
  return guard<PyObject*>(nullptr, [&] {
    return to_python(F(value_of<T>(self), static_cast<AttributeClosure*>(closure)->data)).release();
  });
}
template <class T, auto F>
PyObject* method_slot(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] { return to_python(F(value_of<T>(self), args, kwargs)).release(); });
}
template <class T, auto F>
PyObject* noargs_slot(PyObject* self, PyObject*) {
  return guard<PyObject*>(nullptr, [&] { return to_python(F(value_of<T>(self))).release(); });
}
template <class T, auto F>
PyObject* repr_slot(PyObject* self) {
  return guard<PyObject*>(nullptr, [&] { return to_python(std::string_view(F(value_of<T>(self)))).release(); });
}
template <class T, auto F>
Py_ssize_t length_slot(PyObject* self) {
  return guard<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(F(value_of<T>(self))); });
}
// A setter F(T&, PyObject* value, const char* name, void* data), given the
// attribute's name for the messages of its conversions; deleting the
// attribute raises AttributeError and changes nothing.
template <class T, auto F>
int setter_slot(PyObject* self, PyObject* value, void* closure) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "property has no deleter");
    return -1;
  }
  const auto* attribute = static_cast<AttributeClosure*>(closure);
  return guard<int>(-1, [&] {
    F(value_of<T>(self), value, attribute->name, attribute->data);
    return 0;
  });
}
// A constructor F(PyObject* args, PyObject* kwargs) returning the T to hold.
template <class T, auto F>
PyObject* construct_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard<PyObject*>(nullptr, [&] { return wrap_as<T>(type, F(args, kwargs)).release(); });
}

// Table entries of a description, one line per attribute or method.
// attribute<T, Get>: read-only; attribute<T, Get, Set>: read/write. `data`
// reaches the getter and setter unchanged (for instance a field index).
template <class T, auto Get, auto Set = nullptr>
PyGetSetDef attribute(const char* name, void* data = nullptr) {
  setter set = nullptr;
  if constexpr (Set != nullptr) set = &setter_slot<T, Set>;
  return PyGetSetDef{name, &getter_slot<T, Get>, set, nullptr, data};
}
// A method F(T&) without arguments; `signature` is its text signature "name($self)".
template <class T, auto F>
PyMethodDef method_noargs(const char* name, const char* signature) {
  return PyMethodDef{name, &noargs_slot<T, F>, METH_NOARGS, signature};
}
// A method F(T&, args, kwargs) that binds its own arguments (bind_arguments).
template <class T, auto F>
PyMethodDef method_with_arguments(const char* name, const char* signature) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_slot<T, F>)),
                     METH_VARARGS | METH_KEYWORDS, signature};
}

// ---------------------------------------------------------------------------
// NumPy

// Hands a buffer to NumPy without copying: a new writable, C-ordered array
// whose base object owns the buffer. NumPy's C API is fetched and checked on
// first use; an unusable NumPy is an internal failure.
Ref float64_array(std::vector<double> values);
Ref float64_array(std::vector<double> values, std::size_t rows, std::size_t columns);
Ref int32_array(std::vector<std::int32_t> values);

}  // namespace quarvo::py
