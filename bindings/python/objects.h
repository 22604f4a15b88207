// The one reader of Python objects for the whole binding: the frame's argument kinds, the
// JSON conversion and the walk of memory entries all read items, members and texts here.
//
// The caller may be hostile: any call that can run Python code (len(), item lookup,
// keys(), iteration, __index__, properties, an abstract type's instance check) may mutate
// or free what is being read. So, here and in every user of these helpers:
// - no borrowed reference lives across such a call: items, keys and values are held by a
//   Ref for as long as they are used, and key lists are private copies;
// - a list is measured again on every round; other sequences are read by index up to their
//   len(), and a len() that lies shows as the item lookup's own error;
// - nothing is sized from a length an object declares: containers grow as items arrive;
// - every path out of a scope releases what it holds (Ref), so failures neither leak nor
//   release twice.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "unlocked.h"

namespace vardex::py {

// An owned reference, released on every path out of a scope.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes ownership of a new reference (or null).
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  // A new reference to an object borrowed from somewhere else.
  static Ref borrowed(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return Ref(obj);
  }
  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  // Hands the reference over (to an API that steals it, or to the caller).
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  void swap(Ref& other) noexcept { std::swap(obj_, other.obj_); }

 private:
  PyObject* obj_ = nullptr;
};

// The qualified name of a type ("int", "Outer.Inner"); "?" when it cannot be had.
std::string qualified_name(PyTypeObject* type);
inline std::string qualified_type_name(PyObject* obj) { return qualified_name(Py_TYPE(obj)); }

// 1 when `obj` is an instance of collections.abc.Sequence (or Mapping), 0 when not, -1
// with an exception set. The abstract types come from the current module's state.
int is_sequence_abc(PyObject* obj);
int is_mapping_abc(PyObject* obj);

// The sequences of the argument kinds and of entry lists: anything passing the sequence
// protocol check, or an abstract Sequence. 1, 0, or -1 with an exception set.
int is_sequence(PyObject* obj);
// A dict (or subclass) or an abstract Mapping. 1, 0, or -1 with an exception set.
int is_mapping(PyObject* obj);

// How a failure of Python code met while reading is reported.
enum class Failures {
  Keep,         ///< the exception stays as raised (argument conversion)
  AsValueError  ///< it becomes ValueError("TypeName: text") (value conversion)
};

// Takes the pending exception and returns it as "TypeName: text" ("<exception str()
// failed>" for the text when it cannot be had). Exceptions that are not Exception
// subclasses (KeyboardInterrupt, SystemExit) stay pending and nullopt is returned.
std::optional<std::string> take_exception_text();

// Clears the pending exception if it is an ordinary one (an Exception subclass) and
// returns true; an interrupt or exit stays pending and false is returned.
bool clear_ordinary_error();

// Settles the pending exception according to `failures` (with AsValueError, `context`
// followed by ": " leads the message when given) and returns false.
bool python_failed(Failures failures, std::string_view context = {});

// Raises ValueError(message) and returns false.
bool value_failed(std::string_view message);

// Calls visit(item) for each item of a list, tuple (read from their storage, subclasses
// too) or other sequence (by index up to its len()), with the item held during the visit.
// Stops with false when visit returns false (its error set) or a read fails.
template <class Visit>
bool for_each_item(PyObject* seq, Failures failures, Visit&& visit);

// Calls visit(item) for each item that iterating `iterable` yields.
template <class Visit>
bool for_each_iterated(PyObject* iterable, Failures failures, Visit&& visit);

// Calls visit(key, value) for each member of a mapping in its key order, with both held,
// where value() gives the member's value as a Ref (null after settling a failure). An
// exact dict gives its own entries; any other mapping gives the keys of a private copy of
// keys(), each value fetched by item lookup only when value() is called.
template <class Visit>
bool for_each_member(PyObject* mapping, Failures failures, Visit&& visit);

// The same over a dataclass instance: its declared fields (dataclasses.fields(), which
// leaves out ClassVar and InitVar pseudo-fields) in declaration order, each value looked
// up under the field's name in the instance's __dict__.
template <class Visit>
bool for_each_field(PyObject* instance, Failures failures, Visit&& visit);

// The UTF-8 of the str `text` (or subclass) in `view`: a view into the str's own UTF-8,
// valid while the str lives, or, for a long text beyond ASCII, into `copy`, which is
// transcoded piece by piece with the lock released for each piece, so that other threads
// run while a large text is read. False with the interpreter's UnicodeEncodeError set for
// a lone surrogate.
bool utf8_of(PyObject* text, std::string_view& view, std::string& copy);

// ---- implementation

namespace detail {
// A private list of the keys of a mapping; null with the exception set on failure.
Ref private_keys(PyObject* mapping);
// The names of a dataclass instance's fields in a private list; null on failure.
Ref field_names(PyObject* instance);
}  // namespace detail

template <class Visit>
bool for_each_item(PyObject* seq, Failures failures, Visit&& visit) {
  if (PyList_Check(seq)) {
    // Measured every round: a visit may run user code that shrinks the list.
    for (Py_ssize_t i = 0; i < PyList_Size(seq); ++i) {
      pace();
      Ref item = Ref::borrowed(PyList_GetItem(seq, i));
      if (!visit(item.get())) return false;
    }
    return true;
  }
  if (PyTuple_Check(seq)) {
    for (Py_ssize_t i = 0; i < PyTuple_Size(seq); ++i) {
      pace();
      Ref item = Ref::borrowed(PyTuple_GetItem(seq, i));
      if (!visit(item.get())) return false;
    }
    return true;
  }
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return python_failed(failures);
  for (Py_ssize_t i = 0; i < n; ++i) {
    pace();
    Ref item(PySequence_GetItem(seq, i));
    if (!item) return python_failed(failures);
    if (!visit(item.get())) return false;
  }
  return true;
}

template <class Visit>
bool for_each_iterated(PyObject* iterable, Failures failures, Visit&& visit) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) return python_failed(failures);
  while (true) {
    pace();
    Ref item(PyIter_Next(iterator.get()));
    if (!item) break;
    if (!visit(item.get())) return false;
  }
  return PyErr_Occurred() == nullptr || python_failed(failures);
}

template <class Visit>
bool for_each_member(PyObject* mapping, Failures failures, Visit&& visit) {
  if (PyDict_CheckExact(mapping)) {
    // PyDict_Next checks its position against the dict's current table every round, so a
    // visit that changes the dict cannot make it read out of bounds.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping, &pos, &k, &v)) {
      Ref key = Ref::borrowed(k), value = Ref::borrowed(v);
      if (!visit(key.get(), [&value] { return Ref::borrowed(value.get()); })) return false;
      pace();
    }
    return true;
  }
  Ref keys = detail::private_keys(mapping);
  if (!keys) return python_failed(failures);
  for (Py_ssize_t i = 0; i < PyList_Size(keys.get()); ++i) {
    pace();
    Ref key = Ref::borrowed(PyList_GetItem(keys.get(), i));
    const auto value = [&] {
      Ref found(PyObject_GetItem(mapping, key.get()));
      if (!found) python_failed(failures);
      return found;
    };
    if (!visit(key.get(), value)) return false;
  }
  return true;
}

template <class Visit>
bool for_each_field(PyObject* instance, Failures failures, Visit&& visit) {
  Ref dict(PyObject_GetAttrString(instance, "__dict__"));
  if (!dict) return python_failed(failures);
  Ref names = detail::field_names(instance);
  if (!names) return python_failed(failures);
  for (Py_ssize_t i = 0; i < PyList_Size(names.get()); ++i) {
    Ref name = Ref::borrowed(PyList_GetItem(names.get(), i));
    const auto value = [&] {
      Ref found(PyObject_GetItem(dict.get(), name.get()));
      if (!found) python_failed(failures);  // "KeyError: 'x'"
      return found;
    };
    if (!visit(name.get(), value)) return false;
  }
  return true;
}

}  // namespace vardex::py
