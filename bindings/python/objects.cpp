#include "objects.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "errors.h"
#include "state.h"
#include "text.h"
#include "unlocked.h"

namespace vardex::py {
namespace {

std::string utf8_or(PyObject* text, std::string_view fallback) {
  Py_ssize_t size = 0;
  const char* data = text == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::string(fallback);
  }
  return std::string(data, static_cast<std::size_t>(size));
}

int is_instance_of_cached(PyObject* obj, PyObject* ModuleState::*cache, const char* name) {
  PyObject* cls = cached_import(cache, "collections.abc", name);
  return cls == nullptr ? -1 : PyObject_IsInstance(obj, cls);
}

// Texts of at least this many characters that are not ASCII are transcoded in pieces with
// the lock released: the interpreter encodes about a million characters a millisecond,
// with the lock held. Shorter texts go through the interpreter's encoder, which keeps the
// UTF-8 in the str for the next call that reads it.
constexpr Py_ssize_t kLongTextChars = Py_ssize_t{1} << 20;
constexpr Py_ssize_t kPieceChars = Py_ssize_t{1} << 17;

// str.isascii(text), from the base type so that a subclass cannot answer for it.
int is_ascii_text(PyObject* text) {
  Ref answer(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "isascii", "O", text));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// The UTF-8 of a long text in `copy`: each piece is copied out as code points while the
// lock is held, then encoded without it. False with the exception set.
bool transcode_in_pieces(PyObject* text, Py_ssize_t length, std::string& copy) {
  const auto units = std::make_unique_for_overwrite<Py_UCS4[]>(static_cast<std::size_t>(std::min(length, kPieceChars)));
  copy.clear();
  // The UTF-8 takes at least a byte a character, and the first piece tells how many more it
  // takes here: room for the whole text at that rate, with a margin, keeps the string from
  // outgrowing its buffer and being copied again.
  auto make_room = [&copy](std::size_t bytes) {
    if (bytes + bytes / 16 > copy.capacity()) copy.reserve(bytes + bytes / 16);
  };
  make_room(static_cast<std::size_t>(length));
  for (Py_ssize_t start = 0; start < length; start += kPieceChars) {
    const Py_ssize_t n = std::min(kPieceChars, length - start);
    Ref piece(PyUnicode_Substring(text, start, start + n));
    if (!piece || PyUnicode_AsUCS4(piece.get(), units.get(), n, 0) == nullptr) return false;
    const std::span<const char32_t> code_points(reinterpret_cast<const char32_t*>(units.get()),
                                                static_cast<std::size_t>(n));
    const bool encoded = unlocked(code_points.size_bytes(), [&] { return append_utf8(copy, code_points); });
    if (!encoded) {
      // A lone surrogate: let the interpreter's encoder raise its own error for it.
      Py_ssize_t size = 0;
      if (PyUnicode_AsUTF8AndSize(text, &size) != nullptr) {
        PyErr_SetString(PyExc_SystemError, "vardex_core: a surrogate that the interpreter encodes");
      }
      return false;
    }
    if (start == 0) make_room(copy.size() * static_cast<std::size_t>((length + kPieceChars - 1) / kPieceChars));
  }
  return true;
}

}  // namespace

std::string qualified_name(PyTypeObject* type) {
  Ref name(PyType_GetQualName(type));
  if (!name) PyErr_Clear();
  return utf8_or(name.get(), "?");
}

int is_sequence_abc(PyObject* obj) { return is_instance_of_cached(obj, &ModuleState::sequence_abc, "Sequence"); }

int is_mapping_abc(PyObject* obj) { return is_instance_of_cached(obj, &ModuleState::mapping_abc, "Mapping"); }

int is_sequence(PyObject* obj) { return PySequence_Check(obj) ? 1 : is_sequence_abc(obj); }

int is_mapping(PyObject* obj) { return PyDict_Check(obj) ? 1 : is_mapping_abc(obj); }

std::optional<std::string> take_exception_text() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "SystemError: error return without exception set";
  PyErr_NormalizeException(&type, &value, &traceback);
  if (!PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
    PyErr_Restore(type, value, traceback);
    return std::nullopt;
  }
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string message = qualified_name(reinterpret_cast<PyTypeObject*>(type));
  message += ": ";
  Ref text(value == nullptr ? nullptr : PyObject_Str(value));
  if (!text) {
    // str() of the exception failed too: an interrupt raised there still passes through.
    auto inner = take_exception_text();
    if (!inner) return std::nullopt;
  }
  message += utf8_or(text.get(), "<exception str() failed>");
  return message;
}

bool clear_ordinary_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

bool python_failed(Failures failures, std::string_view context) {
  if (failures == Failures::Keep) return false;
  auto text = take_exception_text();
  if (!text) return false;
  std::string message(context);
  if (!message.empty()) message += ": ";
  return value_failed(message + *text);
}

bool value_failed(std::string_view message) {
  raise_value_error(message);
  return false;
}

bool utf8_of(PyObject* text, std::string_view& view, std::string& copy) {
  const Py_ssize_t length = PyUnicode_GetLength(text);
  if (length < 0) return false;
  if (length >= kLongTextChars) {
    const int ascii = is_ascii_text(text);
    if (ascii < 0) return false;
    if (ascii == 0) {
      if (!transcode_in_pieces(text, length, copy)) return false;
      view = copy;
      return true;
    }
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return false;
  view = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

namespace detail {

Ref private_keys(PyObject* mapping) {
  Ref keys(PyMapping_Keys(mapping));
  if (!keys) return keys;
  // keys() may return a list that the mapping keeps and changes while it is read.
  return Ref(PySequence_List(keys.get()));
}

Ref field_names(PyObject* instance) {
  PyObject* fields = cached_import(&ModuleState::dataclass_fields, "dataclasses", "fields");
  if (fields == nullptr) return Ref();
  Ref declared(PyObject_CallFunctionObjArgs(fields, instance, nullptr));
  Ref names(PyList_New(0));
  if (!declared || !names) return Ref();
  const bool ok = for_each_iterated(declared.get(), Failures::Keep, [&](PyObject* field) {
    Ref name(PyObject_GetAttrString(field, "name"));
    return name && PyList_Append(names.get(), name.get()) == 0;
  });
  return ok ? std::move(names) : Ref();
}

}  // namespace detail

}  // namespace vardex::py
