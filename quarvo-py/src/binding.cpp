/*
 * Bridges C++ code and the CPython interpreter: Python errors are raised as C++ throws, argument
 * values are converted with messages that name the argument, call arguments are bound to
 * signatures, and heap types are built from class descriptions. Each conversion that fails ends in
 * `argument_error`, which leaves the Python error indicator set and throws PythonError; `guard`
 * then catches it and `translate_current_exception` keeps that indicator. Any other exception is
 * turned into a Python exception there, and `panic_exception` supplies the one shared class for
 * broken invariants. `make_type` rewrites the description it is given, so each build needs a fresh
 * description that stays alive as long as the type does.
 */
#include "binding.hpp"

#include <cstring>
#include <exception>

namespace quarvo::py {

// Sets the indicator before throwing, so the catch for PythonError in
// `translate_current_exception` finds an error already pending and keeps it.
void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PythonError{};
}

// When creating the class fails this returns nullptr with the error set, and the next call tries
// again because `type` is still null.
PyObject* panic_exception() {
  // Created once and kept for the life of the process, so that every module
  // object and every call reports the same class.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("quarvo.PanicException", stub_doc("PanicException", ""), PyExc_BaseException,
                                     nullptr);
  }
  return type;
}

// Rethrows with a bare `throw`, so it may only be called inside a catch handler, as `guard` does;
// outside one, std::terminate is called.
void translate_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    // A PythonError thrown with no indicator set still needs an exception, or the slot's nullptr
    // or -1 result would reach the interpreter unexplained.
    if (!PyErr_Occurred()) PyErr_SetString(panic_exception(), "error reported without an exception");
  } catch (const quarvo::Error& error) {
    // Only the outermost message: the causes underneath stay out of Python.
    PyErr_SetString(PyExc_ValueError, error.message.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    // If the panic class could not be created, SystemError reports the failure instead.
    PyObject* panic = panic_exception();
    PyErr_SetString(panic != nullptr ? panic : PyExc_SystemError, failure.what());
  } catch (...) {
    PyObject* panic = panic_exception();
    PyErr_SetString(panic != nullptr ? panic : PyExc_SystemError, "unknown C++ exception");
  }
}

// ---------------------------------------------------------------------------

Ref to_python(double value) { return check(PyFloat_FromDouble(value)); }
// PyBool_FromLong returns a new reference to Py_True or Py_False.
Ref to_python(bool value) { return check(PyBool_FromLong(value ? 1 : 0)); }
Ref to_python(std::int32_t value) { return check(PyLong_FromLong(value)); }
Ref to_python(std::int64_t value) { return check(PyLong_FromLongLong(value)); }
Ref to_python(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }
Ref to_python(std::string_view text) {
  // Texts from decks may hold bytes that are not UTF-8: they are shown
  // replaced rather than failing the read.
  return check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Re-raises a pending TypeError or OverflowError as the same kind of error
// about the argument `name`, with the original error as its cause; other
// errors pass unchanged.
[[noreturn]] static void argument_error(const char* name) {
  // Only TypeError and OverflowError are rewrapped; for example a pending TypeError from `to_i32`
  // for argument "count" becomes a TypeError whose text is "argument 'count': " and then the
  // original text, with the original as `__cause__`.
  PyObject* kind = PyErr_ExceptionMatches(PyExc_TypeError)       ? PyExc_TypeError
                   : PyErr_ExceptionMatches(PyExc_OverflowError) ? PyExc_OverflowError
                                                                 : nullptr;
  if (kind != nullptr) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing turns `value` into an exception instance, which both PyObject_Str and
    // PyException_SetCause need.
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref original = Ref::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    Ref text = Ref::steal(original ? PyObject_Str(original.get()) : nullptr);
    // If str() of the original fails, its own error is pending and is reported as it is.
    if (!text) throw PythonError{};
    Ref message = check(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    Ref error = check(PyObject_CallFunctionObjArgs(kind, message.get(), nullptr));
    // PyException_SetCause steals the reference, hence the release.
    PyException_SetCause(error.get(), original.release());
    PyErr_SetObject(kind, error.get());
  }
  throw PythonError{};
}

// Sets a fresh error and passes it through `argument_error` so that the message gets the
// argument's name; both callers pass TypeError or OverflowError, the kinds that get the prefix.
[[noreturn]] static void refuse(PyObject* kind, const char* name, const std::string& message) {
  PyErr_SetString(kind, message.c_str());
  argument_error(name);
}

std::string type_name(PyObject* object) {
  Ref name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  Ref bytes = check(PyUnicode_AsUTF8String(name.get()));
  return PyBytes_AsString(bytes.get());
}

// -1.0 is also a valid result, so only a pending error marks a failure.
double to_f64(PyObject* object, const char* name) {
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) argument_error(name);
  return value;
}

// The int behind `object` through the index protocol: floats and str are refused.
static Ref index_value(PyObject* object, const char* name) {
  // PyNumber_Index returns a new reference, which the Ref takes over.
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) argument_error(name);
  return Ref::steal(index);
}

std::uint64_t to_unsigned(PyObject* object, const char* name, std::uint64_t max) {
  Ref index = index_value(object, name);
  // A negative int makes PyLong_AsUnsignedLongLong raise OverflowError, which is then renamed for
  // the argument.
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) argument_error(name);
  // For example `to_unsigned<std::uint8_t>` given 300 refuses it: 300 is above 255, giving
  // "argument 'x': 300 is greater than the largest value 255".
  if (value > max) {
    refuse(PyExc_OverflowError, name,
           std::to_string(value) + " is greater than the largest value " + std::to_string(max));
  }
  return value;
}

std::int32_t to_i32(PyObject* object, const char* name) {
  Ref index = index_value(object, name);
  // Ints beyond long long already fail here; the check below narrows to 32 bits, so 3000000000 is
  // refused there.
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) argument_error(name);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    refuse(PyExc_OverflowError, name, std::to_string(value) + " does not fit a signed 32-bit integer");
  }
  return static_cast<std::int32_t>(value);
}

bool to_bool(PyObject* object, const char* name) {
  // Identity against Py_True: the ints 0 and 1 are not bool instances and fall through to the
  // refusal.
  if (PyBool_Check(object)) return object == Py_True;
  if (is_numpy_bool(object)) {
    // PyObject_IsTrue returns -1 on error, 0 or 1 otherwise.
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) argument_error(name);
    return truth == 1;
  }
  refuse(PyExc_TypeError, name, "expected bool, got " + type_name(object));
}

std::string to_text(PyObject* object, const char* name) {
  if (!PyUnicode_Check(object)) refuse(PyExc_TypeError, name, "expected str, got " + type_name(object));
  Ref bytes = Ref::steal(PyUnicode_AsUTF8String(object));
  // Encoding can fail, for example on lone surrogates; that error is neither TypeError nor
  // OverflowError and passes unchanged.
  if (!bytes) argument_error(name);
  // The length comes from PyBytes_Size, so embedded NUL characters are kept.
  return std::string(PyBytes_AsString(bytes.get()), static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

std::vector<Ref> sequence_items(PyObject* object, const char* name) {
  // A str is a sequence of characters to Python, never a list of values here.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    refuse(PyExc_TypeError, name, "expected a sequence, got " + type_name(object));
  }
  const Py_ssize_t n = PySequence_Size(object);
  if (n < 0) argument_error(name);
  std::vector<Ref> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference; a failing `__getitem__` becomes this argument's
    // error.
    PyObject* item = PySequence_GetItem(object, i);
    if (item == nullptr) argument_error(name);
    items.push_back(Ref::steal(item));
  }
  return items;
}

std::filesystem::path to_path(PyObject* object, const char* name) {
  PyObject* path = PyOS_FSPath(object);
  if (path == nullptr) argument_error(name);
  Ref text = Ref::steal(path);
  // PyOS_FSPath may also give bytes; only str is accepted.
  if (!PyUnicode_Check(text.get())) {
    refuse(PyExc_TypeError, name, "expected str or os.PathLike returning str, got " + type_name(object));
  }
  // The file-system encoding, so that undecodable names passed through as
  // surrogate escapes come back as the same bytes.
  Ref bytes = Ref::steal(PyUnicode_EncodeFSDefault(text.get()));
  if (!bytes) argument_error(name);
  return std::filesystem::path(
      std::string(PyBytes_AsString(bytes.get()), static_cast<std::size_t>(PyBytes_Size(bytes.get()))));
}

std::vector<double> to_f64_list(PyObject* object, const char* name) {
  std::vector<double> values;
  // Every item is converted under the same name, so an error does not say which position failed.
  for (const Ref& item : sequence_items(object, name)) values.push_back(to_f64(item.get(), name));
  return values;
}

Ref tuple_of_names(std::span<const char* const> names) {
  // If a later item fails, the tuple Ref releases the partly filled tuple.
  Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // PyTuple_SetItem steals the reference, also on failure.
    check_status(
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), to_python(std::string_view(names[i])).release()));
  }
  return tuple;
}

// ---------------------------------------------------------------------------

void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  // Slots start empty so that "not given" can be told from given; `out` needs at least as many
  // entries as `sig.names`.
  for (auto& slot : out) slot = nullptr;
  const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
  if (given < 0) throw PythonError{};
  // For example with two positional parameters and three given, the message reads "takes at most 2
  // positional arguments (3 given)".
  if (static_cast<std::size_t>(given) > sig.positional) {
    if (sig.positional == 0) {
      raise(PyExc_TypeError, std::string(sig.function) + " takes no positional arguments");
    }
    raise(PyExc_TypeError, std::string(sig.function) + " takes at most " + std::to_string(sig.positional) +
                               " positional arguments (" + std::to_string(given) + " given)");
  }
  // Borrowed references, valid while `args` is alive during the call.
  for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) raise(PyExc_TypeError, std::string(sig.function) + " keywords must be strings");
      std::size_t k = 0;
      while (k < sig.names.size() && PyUnicode_CompareWithASCIIString(key, sig.names[k]) != 0) ++k;
      if (k == sig.names.size()) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", sig.function, key);
        throw PythonError{};
      }
      if (out[k] != nullptr) {
        raise(PyExc_TypeError, std::string(sig.function) + " got multiple values for argument '" + sig.names[k] + "'");
      }
      out[k] = value;
    }
  }
  // Only the first `required` parameters are checked, so required ones must come first in `names`.
  for (std::size_t k = 0; k < sig.required; ++k) {
    if (out[k] == nullptr) {
      raise(PyExc_TypeError, std::string(sig.function) + " missing required argument '" + sig.names[k] + "'");
    }
  }
}

PyObject* single_argument(const char* function, const char* parameter, PyObject* args, PyObject* kwargs) {
  const char* const names[] = {parameter};
  PyObject* out[1];
  // One parameter that is positional and required.
  bind_arguments(Signature{function, names, 1, 1}, args, kwargs, out);
  return out[0];
}

// ---------------------------------------------------------------------------

// The constructor of classes that Python may not instantiate.
static PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = reinterpret_cast<PyObject*>(type);
  Ref module = Ref::steal(PyObject_GetAttrString(self, "__module__"));
  Ref name = Ref::steal(PyObject_GetAttrString(self, "__qualname__"));
  if (!module || !name) return nullptr;
  // For a spec named "quarvo.Name" the message reads "cannot create 'quarvo.Name' instances".
  PyErr_Format(PyExc_TypeError, "cannot create '%U.%U' instances", module.get(), name.get());
  return nullptr;
}

// A docstring as the interpreter reads it: the text signature, a line "--"
// and an empty line before the description, so that `inspect.signature`
// finds the signature. Without a signature the description alone.
static const char* docstring(ClassDescription& d, const char* signature, const char* description) {
  if (signature == nullptr) return description;
  // For signature "Name(a, b=1)" and description "About" the text is "Name(a, b=1)\n--\n\nAbout".
  // A deque keeps earlier strings in place on push_back, so earlier `c_str` pointers stay valid.
  d.texts.push_back(std::string(signature) + "\n--\n\n" + (description != nullptr ? description : ""));
  return d.texts.back().c_str();
}

// The class's description in the stubs, followed by its constructor's.
static const char* class_description(ClassDescription& d, std::string_view python_name) {
  const char* about_class = stub_doc(python_name, "");
  const char* about_constructor = stub_doc(python_name, "__new__");
  // If either text is missing, the class text alone is used, which may be nullptr.
  if (about_class == nullptr || about_constructor == nullptr) return about_class;
  d.texts.push_back(std::string(about_class) + "\n\n" + about_constructor);
  return d.texts.back().c_str();
}

PyTypeObject* make_type(ClassDescription& d) {
  // rfind returns npos for a name without a dot, and npos + 1 wraps to 0, so the whole name is
  // kept; "quarvo.Name" gives "Name".
  const std::string_view python_name = std::string_view(d.qualified_name).substr(d.qualified_name.rfind('.') + 1);
  const char* doc = docstring(d, d.signature, class_description(d, python_name));
  for (PyGetSetDef& entry : d.getset) {
    entry.doc = stub_doc(python_name, entry.name);
    d.closures.push_back(AttributeClosure{entry.name, entry.closure});
    // The getter and setter slots cast their closure back to AttributeClosure, which carries the
    // name for messages and the original data.
    entry.closure = &d.closures.back();
  }
  for (PyMethodDef& entry : d.methods) entry.ml_doc = docstring(d, entry.ml_doc, stub_doc(python_name, entry.ml_name));
  // Null-named entries end each table; with them added, a size above 1 below means there are real
  // entries.
  d.getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  d.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(d.dealloc)});
  // Without a constructor, `refuse_construction` is installed, so calling the class raises
  // TypeError.
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(d.construct != nullptr ? d.construct : &refuse_construction)});
  if (d.getset.size() > 1) slots.push_back({Py_tp_getset, d.getset.data()});
  if (d.methods.size() > 1) slots.push_back({Py_tp_methods, d.methods.data()});
  if (doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  if (d.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(d.repr)});
  if (d.length != nullptr) slots.push_back({Py_sq_length, reinterpret_cast<void*>(d.length)});
  slots.push_back({0, nullptr});
  // The slots vector is read only during PyType_FromSpec, so a local vector is enough; the getset
  // and method tables are kept by pointer and live in the description.
  PyType_Spec spec{d.qualified_name.c_str(), d.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace quarvo::py
