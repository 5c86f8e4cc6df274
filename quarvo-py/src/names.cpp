/*
 * Maps names passed from Python to indices into the core's name lists, and issues a run's warnings
 * through Python's warnings module. resolve_name checks that the argument is a str and normalises
 * it. It then looks the result up with index_of_name, or raises the ValueError that
 * unknown_field_error builds. warn_rafday and warn_pool_size both end in one helper that calls
 * warnings.warn.
 */
#include "names.hpp"

#include "quarvo/integration/worker_pool.hpp"
#include "quarvo/parse.hpp"

namespace quarvo::py {

std::optional<std::size_t> index_of_name(std::span<const char* const> names, std::string_view name) {
  // A linear, case-sensitive scan where the first equal entry wins: for {"o3", "no2"}, the name
  // "no2" gives 1 and "NO2" gives nothing.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (name == names[k]) return k;
  }
  return std::nullopt;
}

Ref unknown_field_error(const char* kind, PyObject* name, std::span<const char* const> names) {
  std::string valid;
  for (const char* n : names) {
    if (!valid.empty()) valid += ", ";
    valid += n;
  }
  Ref message = check(PyUnicode_FromFormat("Unknown %s: '%U'. Valid names: %s", kind, name, valid.c_str()));
  // Calls the class to make the exception object without raising it; resolve_name then raises that
  // object as the pending error.
  return check(PyObject_CallFunctionObjArgs(PyExc_ValueError, message.get(), nullptr));
}

std::size_t resolve_name(const Vocabulary& vocabulary, PyObject* argument, const char* parameter) {
  if (!PyUnicode_Check(argument)) {
    Ref type_name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(argument)), "__name__"));
    PyErr_Format(PyExc_TypeError, "argument '%s': must be str, not %U", parameter, type_name.get());
    throw PythonError{};
  }
  std::string normalised;
  if (Ref bytes = Ref::steal(PyUnicode_AsUTF8String(argument))) {
    normalised =
        trim(std::string_view(PyBytes_AsString(bytes.get()), static_cast<std::size_t>(PyBytes_Size(bytes.get()))));
    for (char& c : normalised) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    // Text with lone surrogates is no name.
    PyErr_Clear();
  }
  // When encoding failed, the normalised text was never filled, so the lookup below decides the
  // outcome and the caller sees the lookup's error rather than an encoding error.
  const auto k = index_of_name(vocabulary.names, normalised);
  if (!k) {
    Ref error = unknown_field_error(vocabulary.kind, argument, vocabulary.names);
    PyErr_SetObject(PyExc_ValueError, error.get());
    throw PythonError{};
  }
  return *k;
}

namespace {

// warnings.warn(text, category) naming the line that called the run: the run
// methods have no Python frame of their own, so that is level 1 (level 2
// would name its caller, "sys:1" at top level).
void warn(std::string_view text, PyObject* category) {
  Ref module = check(PyImport_ImportModule("warnings"));
  Ref warn_function = check(PyObject_GetAttrString(module.get(), "warn"));
  Ref message = to_python(text);
  Ref stack_level = check(PyLong_FromLong(1));
  check(PyObject_CallFunctionObjArgs(warn_function.get(), message.get(), category, stack_level.get(), nullptr));
}

}  // namespace

void warn_rafday(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string joined;
  for (const std::string& text : warnings) {
    // Compares addresses rather than text, so a line feed goes before every entry but the first
    // even when two texts are equal: {"a", "a"} gives "a\na".
    if (&text != &warnings.front()) joined += '\n';
    joined += text;
  }
  warn(joined, PyExc_RuntimeWarning);
}

void warn_pool_size() {
  const std::string note = WorkerPool::take_process_size_note();
  if (!note.empty()) warn(note, PyExc_UserWarning);
}

}  // namespace quarvo::py
