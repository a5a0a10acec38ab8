// python/module/text.h: Text, the UTF-8 string of the C++ layer as a Python str. Bytes
// that are not UTF-8 travel as surrogate escapes (U+DC80..U+DCFF, Python's
// "surrogateescape"), the same code points the runtime uses for them, so a name survives
// Python and back byte for byte. Conversions need the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace ondrel::python {

struct Text {
  std::string bytes;
};

inline Text MakeText(std::string bytes) { return Text{std::move(bytes)}; }

}  // namespace ondrel::python

namespace pybind11::detail {

template <>
struct type_caster<ondrel::python::Text> {
  PYBIND11_TYPE_CASTER(ondrel::python::Text, const_name("str"));

  bool load(handle source, bool) {
    if (!PyUnicode_Check(source.ptr())) return false;
    // Most strings are valid UTF-8 already cached by the interpreter: no copy of ours.
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size)) {
      value.bytes.assign(utf8, static_cast<std::size_t>(size));
      return true;
    }
    PyErr_Clear();
    PyObject* encoded = PyUnicode_AsEncodedString(source.ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) {
      PyErr_Clear();  // a surrogate that stands for no byte: not a text we can pass on
      return false;
    }
    value.bytes.assign(PyBytes_AS_STRING(encoded),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
  }

  static handle cast(const ondrel::python::Text& source, return_value_policy, handle) {
    PyObject* text = PyUnicode_DecodeUTF8(
        source.bytes.data(), static_cast<Py_ssize_t>(source.bytes.size()), "surrogateescape");
    if (text == nullptr) throw error_already_set();
    return text;
  }
};

}  // namespace pybind11::detail
