/*
 * Converts result values between C++ and Python and supplies the runtime half of the result
 * classes. A text or byte string past the unlock threshold is prepared with the lock released. A
 * text is classified and, unless it is ASCII, transcoded into staging memory that the interpreter
 * decodes on its fast Latin-1 or UTF-16 path. A long byte string is copied into a fresh bytes
 * object. reduce_record and restore_fields walk the field table with the same skip rule, so the
 * pickled tuple and the restore agree on order, and record_spec builds the process-lifetime spec
 * whose getters read those fields.
 */
#include "classes.h"

#include <bit>
#include <cstring>
#include <string>

#include "text.h"
#include "unlocked.h"

namespace vardex::py {
namespace {

// Texts from the unlock threshold on are prepared without the lock in the narrowest form
// the interpreter decodes at memory speed: ASCII or Latin-1 bytes, else UTF-16. Its UTF-8
// decoder takes about a nanosecond per byte beyond ASCII, all of it with the lock held.
constexpr std::size_t kLongTextBytes = kUnlockedWorkBytes;

// `spent`, when given, holds `text` and is freed once the text is staged: the interpreter's
// string can then take the memory it leaves, already touched.
PyObject* long_text(std::string_view text, std::string* spent) {
  Staging staging;
  const char* staged = nullptr;
  std::size_t count = 0;
  // Runs with the lock released and returns the code range. For ASCII nothing is staged, because
  // the UTF-8 bytes are already valid input for the plain constructor below.
  const CodeRange range = unlocked(text.size(), [&] {
    const CodeRange r = code_range(text);
    if (r == CodeRange::Latin1) {
      // Sized in input bytes: a Latin-1 character takes one or two UTF-8 bytes and becomes one
      // byte, so the output never exceeds the input.
      char* latin1 = staging.get<char>(text.size());
      count = utf8_to_latin1(text, latin1);
      staged = latin1;
    } else if (r != CodeRange::Ascii) {
      // UTF-8 never needs more UTF-16 units than bytes: a four-byte sequence gives two units, and
      // "é" (two bytes) gives one. So text.size() units suffice.
      char16_t* units = staging.get<char16_t>(text.size());
      count = utf8_to_utf16(text, units);
      staged = reinterpret_cast<const char*>(units);
    }
    // The spent string is freed only once its contents are staged, because the ASCII path still
    // reads text.data() below. Swapping with an empty string releases the capacity, which clear()
    // would keep.
    if (r != CodeRange::Ascii && spent != nullptr) std::string().swap(*spent);
    return r;
  });
  if (range == CodeRange::Ascii) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
  if (range == CodeRange::Latin1) return PyUnicode_DecodeLatin1(staged, static_cast<Py_ssize_t>(count), nullptr);
  // With the byte order given explicitly, a leading U+FEFF is kept as a character instead of being
  // taken as a byte order mark.
  int byte_order = std::endian::native == std::endian::little ? -1 : 1;
  // The length is in bytes, two per staged unit.
  return PyUnicode_DecodeUTF16(staged, static_cast<Py_ssize_t>(count * sizeof(char16_t)), nullptr, &byte_order);
}

}  // namespace

PyObject* to_py(std::string_view text) {
  if (text.size() >= kLongTextBytes) return long_text(text, nullptr);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* to_py(std::string&& text) {
  // Passing &text lets long_text free the string before the interpreter allocates the result. The
  // string is handed to discard on both paths.
  PyObject* out = text.size() >= kLongTextBytes ? long_text(text, &text) : to_py(std::string_view(text));
  discard(text);
  return out;
}

PyObject* to_py(Bytes&& bytes) {
  PyObject* out = to_py(static_cast<const Bytes&>(bytes));
  discard(bytes);
  return out;
}

PyObject* to_py(const char* text) { return to_py(std::string_view(text)); }

PyObject* to_py(const Bytes& bytes) {
  // Below this amount of work, releasing and retaking the lock would cost more than the copy
  // itself.
  if (bulk_work(bytes.size()) < kUnlockedWorkBytes) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
  }
  // A new bytes object is private until returned: fill it without the lock.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes.size()));
  if (out == nullptr) return nullptr;
  char* data = PyBytes_AsString(out);
  unlocked(bulk_work(bytes.size()), [&] { std::memcpy(data, bytes.data(), bytes.size()); });
  return out;
}

PyObject* to_py(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* to_py(std::int64_t value) { return PyLong_FromLongLong(value); }

PyObject* to_py(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

bool wrong_type(PyObject* value, const char* expected) {
  Ref name(PyType_GetName(Py_TYPE(value)));
  // If the type name cannot be read, that error stays set instead, so the caller still gets false
  // with an exception.
  if (name) PyErr_Format(PyExc_TypeError, "expected %s, not %U", expected, name.get());
  return false;
}

bool from_py(PyObject* value, std::string& out) {
  // Exact str only, so subclasses are refused. A str holding lone surrogates cannot be encoded as
  // UTF-8, so the call below fails with that error set.
  if (!PyUnicode_CheckExact(value)) return wrong_type(value, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool from_py(PyObject* value, Bytes& out) {
  if (!PyBytes_CheckExact(value)) return wrong_type(value, "bytes");
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(value, &data, &size) < 0) return false;
  out.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size);
  return true;
}

bool from_py(PyObject* value, bool& out) {
  if (!PyBool_Check(value)) return wrong_type(value, "bool");
  out = value == Py_True;
  return true;
}

bool from_py(PyObject* value, std::int64_t& out) {
  // Exact int only, so True and False, which are int subclasses, are refused here too.
  if (!PyLong_CheckExact(value)) return wrong_type(value, "int");
  const long long number = PyLong_AsLongLong(value);
  if (number == -1 && PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

bool from_py(PyObject* value, std::uint64_t& out) {
  if (!PyLong_CheckExact(value)) return wrong_type(value, "int");
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // A negative or too large value sets OverflowError. The all-ones error return is also a valid
  // value, so only the pending error decides.
  if (PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

namespace detail {

PyObject* reduce_record(PyObject* self, std::string_view name, std::span<const Field> fields, const void* record) {
  ModuleState* state = current_state();
  if (state == nullptr || state->restore == nullptr) {
    return raise(PyExc_TypeError, "cannot pickle an instance of a module that is being torn down");
  }
  std::size_t stateful = 0;
  // Only fields with a setter are state: a record with three fields, one of them derived, gives a
  // two-item tuple.
  for (const Field& f : fields) stateful += f.set != nullptr;
  Ref values(PyTuple_New(static_cast<Py_ssize_t>(stateful)));
  if (!values) return nullptr;
  Py_ssize_t i = 0;
  for (const Field& f : fields) {
    if (f.set == nullptr) continue;
    PyObject* value = f.get(record);
    if (value == nullptr) return nullptr;
    // SetItem steals the new reference that get returned.
    PyTuple_SetItem(values.get(), i++, value);
  }
  (void)self;
  PyObject* class_name = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (class_name == nullptr) return nullptr;
  // N hands class_name to the result and O adds a reference to values, giving (restore, (name,
  // values)).
  return Py_BuildValue("(O(NO))", state->restore, class_name, values.get());
}

bool restore_fields(std::string_view name, std::span<const Field> fields, void* record, PyObject* state) {
  std::size_t stateful = 0;
  for (const Field& f : fields) stateful += f.set != nullptr;
  // Anything but an exact tuple of exactly the stateful count raises, for example "cannot restore
  // X: expected a tuple of 2 values".
  if (!PyTuple_CheckExact(state) || PyTuple_Size(state) != static_cast<Py_ssize_t>(stateful)) {
    raise(PyExc_TypeError, "cannot restore " + std::string(name) + ": expected a tuple of " +
                               std::to_string(stateful) + " values");
    return false;
  }
  Py_ssize_t i = 0;
  for (const Field& f : fields) {
    if (f.set == nullptr) continue;
    // Uses the same skip rule and order as reduce_record, so item i goes to the i-th field with a
    // setter. A failing setter stops the loop and leaves the earlier fields already set.
    if (!f.set(record, PyTuple_GetItem(state, i++))) return false;
  }
  return true;
}

PyType_Spec* record_spec(const char* name, std::span<const Field> fields, reprfunc repr, destructor dealloc,
                         richcmpfunc richcompare, PyCFunction reduce, const char* doc) {
  // Kept for the process: every class made from this PyType_Spec refers to its name and getters.
  auto* qualified = new std::string(std::string("builtins.") + name);
  // One more zero-initialised entry than there are fields ends the table.
  auto* getset = new PyGetSetDef[fields.size() + 1]{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    getset[i].name = fields[i].name;
    // The lambda captures nothing, so it converts to the plain getter pointer; the field arrives
    // through closure.
    getset[i].get = [](PyObject* self, void* closure) -> PyObject* {
      TypeScope scope(Py_TYPE(self));
      const auto* f = static_cast<const Field*>(closure);
      const auto* instance = reinterpret_cast<Instance*>(self);
      // The cached object stands for this field's value, so it is returned with a new reference
      // instead of converting the record again.
      if (instance->known != nullptr && instance->known_field == f) return Py_NewRef(instance->known);
      PyObject* value = guarded([&] { return f->get(instance->record); });
      free_discarded();
      return value;
    };
    getset[i].closure = const_cast<Field*>(&fields[i]);
  }
  auto* methods = new PyMethodDef[2]{{"__reduce__", reduce, METH_NOARGS, nullptr}, {}};
  // Room for at most six slots, two of them optional, plus the terminator.
  auto* slots = new PyType_Slot[7];
  int n = 0;
  slots[n++] = {Py_tp_getset, getset};
  slots[n++] = {Py_tp_methods, methods};
  slots[n++] = {Py_tp_repr, reinterpret_cast<void*>(repr)};
  slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)};
  if (richcompare != nullptr) slots[n++] = {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)};
  if (doc != nullptr) slots[n++] = {Py_tp_doc, const_cast<char*>(doc)};
  slots[n] = {0, nullptr};
  // DISALLOW_INSTANTIATION stops Python code from calling the class, so instances are made only by
  // to_py.
  return new PyType_Spec{qualified->c_str(), static_cast<int>(sizeof(Instance)), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};
}

}  // namespace detail

std::string repr_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

}  // namespace vardex::py
