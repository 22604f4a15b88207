// The result classes: read-only heap types named "builtins.<Name>", each holding a copy of
// one C++ record, with getters that build fresh Python objects, and the conversion of
// every result value (text, bytes, numbers, optionals, lists, records) into Python.
//
// A result class is declared by specialising Record<T> beside its area's binding code:
//
//   template <> struct Record<RedactResult> {
//     static constexpr const char* name = "RedactResult";
//     static constexpr Field fields[] = {field<&RedactResult::redacted>("redacted"), ...};
//     static std::string repr(const RedactResult& r);
//     // optional: static constexpr const char* doc = "...";
//     // optional: static PyObject* richcompare(const RedactResult& a, PyObject* other, int op);
//   };
//
// Instances pickle and copy: __reduce__ gives the module's `_restore` function, the class
// name and the values of the fields that hold state, and `_restore` rebuilds the record from
// them with each field's setter (field<&T::member> makes both; a field derived from others
// has no setter and is not part of the state).
//
// Each module object has class objects of its own (module state): type_object<T>() is the
// class of the module being called, created by the exec step, and to_py(record) makes an
// instance of it. Implementations and getters call to_py freely: the frame and the slots
// open the module's scope (state.h).
#pragma once

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "errors.h"
#include "objects.h"
#include "state.h"
#include "unlocked.h"

namespace vardex::py {

template <class T>
struct Record;

template <class T>
concept RecordType = requires { Record<T>::name; };

// One read-only attribute: its name, how to build its value from the record, how to set it
// from such a value when an instance is restored (null for an attribute derived from the
// others, which is not part of the state), and (for a data member) the bytes it holds, so
// that a large record is freed without the lock.
struct Field {
  const char* name;
  PyObject* (*get)(const void* record);
  bool (*set)(void* record, PyObject* value) = nullptr;
  std::size_t (*size)(const void* record) = nullptr;
};

// Conversions of result values into new Python objects (null with an exception set on
// failure). Long texts are prepared and long byte strings copied with the lock released.
PyObject* to_py(std::string_view text);  // valid UTF-8
PyObject* to_py(const char* text);
PyObject* to_py(const Bytes& bytes);
// The same for values that die with the conversion (discarded, see unlocked.h).
PyObject* to_py(std::string&& text);
PyObject* to_py(Bytes&& bytes);
PyObject* to_py(bool value);
PyObject* to_py(std::int64_t value);
PyObject* to_py(std::uint64_t value);
inline PyObject* to_py(std::int32_t value) { return to_py(static_cast<std::int64_t>(value)); }
inline PyObject* to_py(std::uint32_t value) { return to_py(static_cast<std::uint64_t>(value)); }
template <class T>
PyObject* to_py(const std::optional<T>& value);
template <class T>
PyObject* to_py(const std::vector<T>& items);
template <RecordType T>
PyObject* to_py(T record);
template <RecordType T>
PyObject* to_py(T record, std::size_t field, PyObject* known);

template <class T>
PyObject* to_py(const std::optional<T>& value) {
  if (!value) Py_RETURN_NONE;
  return to_py(*value);
}

template <class T>
PyObject* to_py(const std::vector<T>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_py(items[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Conversions back from the values that the getters make, for restoring records: only those
// exact built-in types (and the module's own instances) are accepted, so that no Python code
// runs while a record is rebuilt. False with TypeError or OverflowError set otherwise.
bool from_py(PyObject* value, std::string& out);
bool from_py(PyObject* value, Bytes& out);
bool from_py(PyObject* value, bool& out);
bool from_py(PyObject* value, std::int64_t& out);
bool from_py(PyObject* value, std::uint64_t& out);
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> && !std::same_as<I, std::uint64_t>)
bool from_py(PyObject* value, I& out);
template <class T>
bool from_py(PyObject* value, std::optional<T>& out);
template <class T>
bool from_py(PyObject* value, std::vector<T>& out);
template <RecordType T>
bool from_py(PyObject* value, T& out);

// Raises TypeError("expected <expected>, not <type of value>"); returns false.
bool wrong_type(PyObject* value, const char* expected);

// An enumeration from the name that `name_of` gives one of its `count` values.
template <class E>
bool enum_from_py(PyObject* value, E& out, std::string_view (*name_of)(E) noexcept, int count) {
  std::string name;
  if (!from_py(value, name)) return false;
  for (int i = 0; i < count; ++i) {
    if (name_of(static_cast<E>(i)) == name) {
      out = static_cast<E>(i);
      return true;
    }
  }
  PyErr_Format(PyExc_ValueError, "unknown name %R", value);
  return false;
}

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> && !std::same_as<I, std::uint64_t>)
bool from_py(PyObject* value, I& out) {
  std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t> wide = 0;
  if (!from_py(value, wide)) return false;
  if (!std::in_range<I>(wide)) {
    PyErr_SetString(PyExc_OverflowError, "value out of range");
    return false;
  }
  out = static_cast<I>(wide);
  return true;
}

template <class T>
bool from_py(PyObject* value, std::optional<T>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  T item{};
  if (!from_py(value, item)) return false;
  out.emplace(std::move(item));
  return true;
}

template <class T>
bool from_py(PyObject* value, std::vector<T>& out) {
  if (!PyList_CheckExact(value)) return wrong_type(value, "a list");
  const Py_ssize_t n = PyList_Size(value);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    T item{};
    if (!from_py(PyList_GetItem(value, i), item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

namespace detail {

// The bytes a value holds beyond its own size, counted until kDiscardBytes is reached:
// records that hold that much are freed without the lock when their instance dies.
inline std::size_t byte_size(const std::string& s) { return s.capacity(); }
inline std::size_t byte_size(const Bytes& b) { return b.capacity(); }
template <class T>
std::size_t byte_size(const T&) {
  return 0;
}
template <RecordType T>
std::size_t byte_size(const T& record);
template <class T>
std::size_t byte_size(const std::optional<T>& value);
template <class T>
std::size_t byte_size(const std::vector<T>& items);

template <class T>
std::size_t byte_size(const std::optional<T>& value) {
  return value ? byte_size(*value) : 0;
}

template <class T>
std::size_t byte_size(const std::vector<T>& items) {
  std::size_t total = items.capacity() * sizeof(T);
  for (const T& item : items) {
    if (total >= kDiscardBytes) break;
    total += byte_size(item);
  }
  return total;
}

template <RecordType T>
std::size_t byte_size(const T& record) {
  std::size_t total = 0;
  for (const Field& f : Record<T>::fields) {
    if (f.size != nullptr) total += f.size(&record);
  }
  return total;
}

struct Instance {
  PyObject_HEAD
  void* record;
  // An existing object equal to the value of one field (the caller's own text, unchanged),
  // which that field's getter returns instead of building a copy; owned, or null.
  PyObject* known;
  const Field* known_field;
};

template <auto Member>
struct MemberOf;
template <class C, class M, M C::*P>
struct MemberOf<P> {
  using Class = C;
};

template <auto Member>
PyObject* get_member(const void* record) {
  using C = typename MemberOf<Member>::Class;
  return to_py(static_cast<const C*>(record)->*Member);
}

template <auto Member>
bool set_member(void* record, PyObject* value) {
  using C = typename MemberOf<Member>::Class;
  return from_py(value, static_cast<C*>(record)->*Member);
}

template <auto Member>
std::size_t member_size(const void* record) {
  using C = typename MemberOf<Member>::Class;
  return byte_size(static_cast<const C*>(record)->*Member);
}

template <auto Member, auto NameOf>
PyObject* get_enum(const void* record) {
  using C = typename MemberOf<Member>::Class;
  return to_py(NameOf(static_cast<const C*>(record)->*Member));
}

template <auto Member, auto NameOf, int Count>
bool set_enum(void* record, PyObject* value) {
  using C = typename MemberOf<Member>::Class;
  return enum_from_py(value, static_cast<C*>(record)->*Member, NameOf, Count);
}

template <RecordType T>
const T& record_of(PyObject* self) {
  return *static_cast<const T*>(reinterpret_cast<Instance*>(self)->record);
}

template <RecordType T>
PyObject* repr_slot(PyObject* self) {
  TypeScope scope(Py_TYPE(self));
  PyObject* repr = guarded([&] { return to_py(Record<T>::repr(record_of<T>(self))); });
  free_discarded();
  return repr;
}

template <RecordType T>
void dealloc_slot(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  T* record = static_cast<T*>(reinterpret_cast<Instance*>(self)->record);
  const std::size_t bytes = record != nullptr ? byte_size(*record) : 0;
  if (bytes >= kDiscardBytes) {
    unlocked(bulk_work(bytes), [&] { delete record; });
  } else {
    delete record;
  }
  Py_XDECREF(reinterpret_cast<Instance*>(self)->known);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

template <RecordType T>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
  TypeScope scope(Py_TYPE(self));
  return guarded([&] { return Record<T>::richcompare(record_of<T>(self), other, op); });
}

template <class T>
constexpr const char* doc_of() {
  if constexpr (requires { Record<T>::doc; }) {
    return Record<T>::doc;
  } else {
    return nullptr;
  }
}

// __reduce__ of every result class: (the module's _restore, (class name, state)).
PyObject* reduce_record(PyObject* self, std::string_view name, std::span<const Field> fields, const void* record);

template <RecordType T>
PyObject* reduce_slot(PyObject* self, PyObject*) {
  TypeScope scope(Py_TYPE(self));
  return guarded([&] { return reduce_record(self, Record<T>::name, Record<T>::fields, &record_of<T>(self)); });
}

// Sets each stateful field of `record` from the tuple `state`; false with an exception set.
bool restore_fields(std::string_view name, std::span<const Field> fields, void* record, PyObject* state);

// The PyType_Spec of a result class, built once for the process: the class objects of every
// module keep pointers into it. The field table must live for the process too.
PyType_Spec* record_spec(const char* name, std::span<const Field> fields, reprfunc repr, destructor dealloc,
                         richcmpfunc richcompare, PyCFunction reduce, const char* doc);

template <RecordType T>
PyType_Spec* spec_of() {
  static PyType_Spec* const spec = [] {
    richcmpfunc compare = nullptr;
    if constexpr (requires { &Record<T>::richcompare; }) compare = &richcompare_slot<T>;
    return record_spec(Record<T>::name, Record<T>::fields, &repr_slot<T>, &dealloc_slot<T>, compare,
                       &reduce_slot<T>, doc_of<T>());
  }();
  return spec;
}

}  // namespace detail

// The attribute `name` backed by the data member `Member`.
template <auto Member>
constexpr Field field(const char* name) {
  return {name, &detail::get_member<Member>, &detail::set_member<Member>, &detail::member_size<Member>};
}

// The attribute `name` backed by the enumeration member `Member` (of `Count` values), shown
// by the names that `NameOf` gives.
template <auto Member, auto NameOf, int Count>
constexpr Field enum_field(const char* name) {
  return {name, &detail::get_enum<Member, NameOf>, &detail::set_enum<Member, NameOf, Count>};
}

// The index of the field backed by the data member `Member`; a member without a field does
// not compile.
template <auto Member>
consteval std::size_t field_index() {
  using C = typename detail::MemberOf<Member>::Class;
  for (std::size_t i = 0; i < std::size(Record<C>::fields); ++i) {
    if (Record<C>::fields[i].get == &detail::get_member<Member>) return i;
  }
  throw "no field for this member";
}

// The class of T in the module being called, created on first use (the exec step); null
// with an exception set if creation fails (it is tried again on the next use).
template <RecordType T>
PyObject* type_object() {
  return module_class(class_slot<T>(), detail::spec_of<T>());
}

// The record held by `obj` if it is an instance of T's class, made by any import of the
// module (the classes of one record type share their deallocator); else null.
template <RecordType T>
const T* record_if(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  if ((PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) == 0 ||
      PyType_GetSlot(type, Py_tp_dealloc) != reinterpret_cast<void*>(&detail::dealloc_slot<T>)) {
    return nullptr;
  }
  return &detail::record_of<T>(obj);
}

template <RecordType T>
bool from_py(PyObject* value, T& out) {
  const T* record = record_if<T>(value);
  if (record == nullptr) return wrong_type(value, Record<T>::name);
  out = *record;
  return true;
}

// A new instance of T from the state its __reduce__ gave; null with an exception set.
template <RecordType T>
PyObject* restore_record(PyObject* state) {
  T record{};
  if (!detail::restore_fields(Record<T>::name, Record<T>::fields, &record, state)) return nullptr;
  return to_py(std::move(record));
}

template <RecordType T>
PyObject* to_py(T record) {
  return to_py(std::move(record), 0, nullptr);
}

// The same, with `known` (borrowed, may be null) an existing object that equals the value
// of field `field`: that field's getter returns it.
template <RecordType T>
PyObject* to_py(T record, std::size_t field, PyObject* known) {
  PyObject* type = type_object<T>();
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  Ref self(alloc(tp, 0));
  if (!self) return nullptr;
  // The allocator zero-fills the instance: if the copy fails, the deallocator deletes a null.
  auto* instance = reinterpret_cast<detail::Instance*>(self.get());
  instance->record = new T(std::move(record));
  if (known != nullptr) {
    instance->known = Py_NewRef(known);
    instance->known_field = &Record<T>::fields[field];
  }
  return self.release();
}

// Pieces of the fixed repr formats.
inline const char* repr_bool(bool value) { return value ? "true" : "false"; }
// "None", or "Some(" + the text in debug quoting + ")".
std::string repr_optional_text(const std::optional<std::string>& text);

}  // namespace vardex::py
