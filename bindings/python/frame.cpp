/*
 * Turns a Python call into the typed arguments that a Function implementation reads. Both call
 * forms end in the vectorcall one. It opens the module's state scope, binds positional and keyword
 * arguments to the parameter table with the interpreter's usual TypeError messages, and converts
 * each bound argument by its Kind into an Args value. That value is a view into the argument where
 * the argument cannot change, and an owned copy otherwise. Omitted parameters take their value
 * from their default text, and after the implementation returns the owned copies are handed to
 * discard.
 */
#include "frame.h"

#include <string>
#include <type_traits>

#include "objects.h"
#include "state.h"

namespace vardex::py {

bool type_mismatch(PyObject* obj, const char* expected) {
  std::string message = "'";
  // Gives, for example, "'None' is not an instance of 'str'", or the qualified type name followed
  // by "object is not an instance of 'str'".
  message += obj == Py_None ? "None'" : qualified_type_name(obj) + "' object";
  message += " is not an instance of '";
  message += expected;
  message += "'";
  raise(PyExc_TypeError, message);
  return false;
}

namespace {

// A str argument as UTF-8: a view into the object, or a private copy for a long text.
bool convert_str(PyObject* obj, Args::Value& out) {
  if (!PyUnicode_Check(obj)) return type_mismatch(obj, "str");
  std::string_view view;
  std::string copy;
  if (!utf8_of(obj, view, copy)) return false;
  // A view that points into the copy must take the copy with it, or it would dangle once copy
  // dies. A view into the object stays valid because the caller holds the argument for the whole
  // call.
  if (!copy.empty() && view.data() == copy.data()) {
    out = std::move(copy);
  } else {
    out = view;
  }
  return true;
}

// Whether `obj` is a NumPy boolean (its type's module is "numpy", its name "bool_" or
// "bool"): 1, 0, or -1 with an interrupt pending. Reading the module name may run a
// metaclass's code; its ordinary errors just mean "no".
int is_numpy_bool(PyObject* obj) {
  Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
  if (!module) return clear_ordinary_error() ? 0 : -1;
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return 0;
  Ref name(PyType_GetName(Py_TYPE(obj)));
  if (!name) return clear_ordinary_error() ? 0 : -1;
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// The check shared by the sequence kinds: a str is refused with its own message, and so is
// anything that is no sequence. False with the exception set.
bool check_sequence(PyObject* obj) {
  // A str is itself a sequence, so it must be refused before is_sequence can accept it.
  if (PyUnicode_Check(obj)) return raise(PyExc_TypeError, "Can't extract `str` to `Vec`"), false;
  const int r = is_sequence(obj);
  if (r < 0) return false;
  return r == 1 || type_mismatch(obj, "Sequence");
}

// The bytes of a bytes object: a view, since bytes cannot change and the caller holds it.
std::span<const std::uint8_t> bytes_view(PyObject* obj) {
  // No error check here: every caller has already passed PyBytes_Check.
  return {reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(obj)), static_cast<std::size_t>(PyBytes_Size(obj))};
}

bool convert_byte_seq(PyObject* obj, Args::Value& out) {
  // PyBytes_Check also accepts bytes subclasses, which are immutable too, so a view is enough.
  if (PyBytes_Check(obj)) {
    out = bytes_view(obj);
    return true;
  }
  if (PyByteArray_Check(obj)) {
    // Copied with the lock held: another thread may change a bytearray at any moment.
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(obj));
    out = Bytes(data, data + PyByteArray_Size(obj));
    return true;
  }
  if (!check_sequence(obj)) return false;
  Bytes bytes;
  const bool ok = for_each_item(obj, Failures::Keep, [&](PyObject* item) {
    const long v = PyLong_AsLong(item);
    if (v == -1 && PyErr_Occurred()) return false;
    // -1 passes the error test above because no error is set, then fails here, so [3, -1] and
    // [256] both raise OverflowError.
    if (v < 0 || v > 255) return raise(PyExc_OverflowError, "out of range integral type conversion attempted"), false;
    bytes.push_back(static_cast<std::uint8_t>(v));
    return true;
  });
  // out is written only on success, so a failure partway through drops the partial bytes and
  // leaves out unset.
  if (ok) out = std::move(bytes);
  return ok;
}

bool convert_str_list(PyObject* obj, Args::Value& out) {
  // None leaves out in its empty state, which the accessors treat as absent.
  if (obj == Py_None) return true;
  if (!check_sequence(obj)) return false;
  std::vector<std::string> texts;
  const bool ok = for_each_item(obj, Failures::Keep, [&](PyObject* item) {
    if (!PyUnicode_Check(item)) return type_mismatch(item, "str");
    std::string_view view;
    std::string copy;
    if (!utf8_of(item, view, copy)) return false;
    if (!copy.empty() && view.data() == copy.data()) {
      texts.push_back(std::move(copy));
    } else {
      texts.emplace_back(view);
    }
    return true;
  });
  if (ok) out = std::move(texts);
  return ok;
}

bool convert(Kind kind, PyObject* obj, Args::Value& out) {
  switch (kind) {
    case Kind::OptStr:
      // None leaves out empty, so Args::opt_str later yields nullopt.
      if (obj == Py_None) return true;
      [[fallthrough]];
    case Kind::Str:
      return convert_str(obj, out);
    case Kind::Bytes: {
      // Unlike ByteSeq, only bytes and its subclasses are taken here, never a bytearray or a list.
      if (!PyBytes_Check(obj)) return type_mismatch(obj, "bytes");
      out = bytes_view(obj);
      return true;
    }
    case Kind::ByteSeq:
      return convert_byte_seq(obj, out);
    case Kind::Int:
    case Kind::UInt: {
      // PyNumber_Index takes an int or any object with __index__, so True gives 1 and a float
      // raises TypeError.
      Ref index(PyNumber_Index(obj));
      if (!index) return false;
      if (kind == Kind::Int) {
        const long long v = PyLong_AsLongLong(index.get());
        if (v == -1 && PyErr_Occurred()) return false;
        out = static_cast<std::int64_t>(v);
      } else {
        const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
        // A negative value raises OverflowError. The all-ones error return is also a valid value,
        // which is why a pending error is checked as well.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        out = static_cast<std::uint64_t>(v);
      }
      return true;
    }
    case Kind::Float: {
      const double v = PyFloat_AsDouble(obj);
      if (v == -1.0 && PyErr_Occurred()) return false;
      out = v;
      return true;
    }
    case Kind::Bool:
      // Compares by identity with the singletons, so other truthy objects such as 1 are refused
      // unless they are NumPy booleans.
      if (obj == Py_True || obj == Py_False) {
        out = obj == Py_True;
        return true;
      }
      if (const int numpy = is_numpy_bool(obj); numpy != 0) {
        if (numpy < 0) return false;
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth == 1;
        return true;
      }
      return type_mismatch(obj, "bool");
    case Kind::OptStrList:
      return convert_str_list(obj, out);
    case Kind::Object:
      // Borrowed: it stays valid while the caller holds the argument, which covers the whole call.
      out = obj;
      return true;
  }
  return false;
}

}  // namespace

void add_param_note(const char* name) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising turns a lazily set exception into an instance, since only an instance has
  // add_note.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    const std::string note = std::string("while processing '") + name + "'";
    // Attaches a note such as "while processing 'text'". If add_note fails, that error is dropped,
    // so the original exception is the one restored.
    PyObject* r = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (r == nullptr) {
      PyErr_Clear();
    } else {
      Py_DECREF(r);
    }
  }
  PyErr_Restore(type, value, traceback);
}

namespace {

// Quotes each name: one name gives 'a', two give 'a' and 'b', and three give 'a', 'b', and 'c'.
void join_names(std::string& out, const std::vector<const char*>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
}

PyObject* too_many_positional(const Function& f, Py_ssize_t given) {
  const std::size_t positional = f.positional();
  std::size_t required = 0;
  // Counts the positional parameters that have no default. With one required of three, passing
  // four reads "f() takes from 1 to 3 positional arguments but 4 were given".
  for (std::size_t i = 0; i < positional; ++i) required += f.params[i].default_text == nullptr;
  std::string message = std::string(f.name) + "() takes ";
  if (required != positional) {
    message += "from " + std::to_string(required) + " to " + std::to_string(positional);
  } else {
    message += std::to_string(positional);
  }
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  return raise(PyExc_TypeError, message);
}

// Fills `bound` (borrowed references) from positional and keyword arguments.
bool bind(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::array<PyObject*, kMaxParams>& bound) {
  if (nargs > static_cast<Py_ssize_t>(f.positional())) return too_many_positional(f, nargs), false;
  // Positional arguments are placed first, so a keyword that names one of them hits the duplicate
  // check below.
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[static_cast<std::size_t>(i)] = args[i];
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    std::size_t j = 0;
    while (j < f.nparams && PyUnicode_CompareWithASCIIString(key, f.params[j].name) != 0) ++j;
    if (j == f.nparams) {
      Py_ssize_t size = 0;
      // The key is encoded only for the message; if that fails, its error is what gets returned.
      const char* key_text = PyUnicode_AsUTF8AndSize(key, &size);
      if (key_text == nullptr) return false;
      raise(PyExc_TypeError, std::string(f.name) + "() got an unexpected keyword argument '" +
                                 std::string(key_text, static_cast<std::size_t>(size)) + "'");
      return false;
    }
    if (bound[j] != nullptr) {
      raise(PyExc_TypeError, std::string(f.name) + "() got multiple values for argument '" + f.params[j].name + "'");
      return false;
    }
    // In the vectorcall layout the keyword values follow the nargs positional ones, in the order
    // of kwnames.
    bound[j] = args[nargs + k];
  }
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < f.nparams; ++i) {
    if (bound[i] == nullptr && f.params[i].default_text == nullptr) missing.push_back(f.params[i].name);
  }
  if (!missing.empty()) {
    std::string message = std::string(f.name) + "() missing " + std::to_string(missing.size()) +
                          " required positional argument" + (missing.size() == 1 ? "" : "s") + ": ";
    join_names(message, missing);
    raise(PyExc_TypeError, message);
    return false;
  }
  return true;
}

// The value of an omitted parameter: absent for None and for Object parameters, a bool
// for False and True, otherwise the quoted text.
void apply_default(const Param& p, Args::Value& out) {
  const std::string_view text = p.default_text;
  if (text == "None" || p.kind == Kind::Object) return;
  if (p.kind == Kind::Bool) {
    out = text == "True";
    return;
  }
  // A default of any other kind is quoted: "'utf-8'" loses its first and last character and is
  // stored as a view of utf-8 into the default text.
  out = text.substr(1, text.size() - 2);
}

}  // namespace


std::string_view Args::str(std::size_t i) const {
  // An owned copy made during conversion wins; otherwise the value is a view into the argument.
  // Any other alternative makes std::get throw, which guarded reports as an internal fault.
  if (const auto* copy = std::get_if<std::string>(&values_[i])) return *copy;
  return std::get<std::string_view>(values_[i]);
}

std::optional<std::string_view> Args::opt_str(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(values_[i])) return std::nullopt;
  return str(i);
}

std::span<const std::uint8_t> Args::bytes(std::size_t i) const {
  if (const auto* owned = std::get_if<Bytes>(&values_[i])) return *owned;
  return std::get<std::span<const std::uint8_t>>(values_[i]);
}

PyObject* Args::same_str(std::size_t i, std::string_view text) const {
  PyObject* obj = given_[i];
  // Returns the caller's own str, borrowed, when it is an exact str with the same text. A subclass
  // is refused so that a getter never hands one back. Null means a new object must be built.
  if (obj == nullptr || !PyUnicode_CheckExact(obj)) return nullptr;
  return str(i) == text ? obj : nullptr;
}

std::size_t Args::total_bytes() const {
  std::size_t total = 0;
  for (const Value& v : values_) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::string_view> || std::is_same_v<X, std::string> ||
                        std::is_same_v<X, std::span<const std::uint8_t>> || std::is_same_v<X, Bytes>) {
            total += x.size();
          }
        },
        v);
  }
  return total;
}

void Args::release_copies() {
  for (Value& v : values_) {
    // Owned copies go to discard once the implementation has returned; views need no cleanup.
    if (auto* text = std::get_if<std::string>(&v)) discard(*text);
    if (auto* bytes = std::get_if<Bytes>(&v)) discard(*bytes);
  }
}

std::string text_signature(const Function& f) {
  std::string out = std::string(f.name) + "(";
  for (std::size_t i = 0; i < f.nparams; ++i) {
    if (i > 0) out += ", ";
    // The bare star is written once, before the first keyword-only parameter, as in f(a, *,
    // b=None).
    if (f.params[i].keyword_only && (i == 0 || !f.params[i - 1].keyword_only)) out += "*, ";
    out += f.params[i].name;
    if (f.params[i].default_text != nullptr) {
      out += "=";
      out += f.params[i].default_text;
    }
  }
  // The line of two dashes ends the signature that the interpreter reads from the start of a
  // docstring.
  out += ")\n--\n\n";
  return out;
}

PyObject* call(const Function& f, PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The scope covers binding, conversion and the implementation, so module classes and the
  // internal-fault type resolve to this module.
  StateScope scope(state_of_module(module));
  return guarded([&]() -> PyObject* {
    // The arguments are borrowed from the caller, which holds them until the call returns.
    std::array<PyObject*, kMaxParams> bound{};
    if (!bind(f, args, nargs, kwnames, bound)) return nullptr;
    Args converted;
    for (std::size_t i = 0; i < f.nparams; ++i) {
      if (bound[i] == nullptr) {
        apply_default(f.params[i], converted[i]);
      } else if (!convert(f.params[i].kind, bound[i], converted[i])) {
        // The failed conversion's exception gets a note naming the parameter before it propagates.
        add_param_note(f.params[i].name);
        return nullptr;
      } else {
        // Records the original object so that same_str can return it.
        converted.set_given(i, bound[i]);
      }
    }
    PyObject* result = f.impl(converted);
    // Copies are released only after impl returns, because its views may point into them.
    // free_discarded then runs while the scope is still open.
    converted.release_copies();
    free_discarded();
    return result;
  });
}

PyObject* call(const Function& f, PyObject* module, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // Strong references to every argument, in the vectorcall layout: positional ones, then
    // the keyword values in the order of their names.
    std::vector<Ref> held;
    const Py_ssize_t nargs = PyTuple_Size(args);
    if (nargs < 0) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) held.push_back(Ref::borrowed(PyTuple_GetItem(args, i)));
    Ref kwnames;
    // An empty or missing dict leaves kwnames null, as the vectorcall form expects when there are
    // no keywords.
    if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
      kwnames = Ref(PyTuple_New(PyDict_Size(kwargs)));
      if (!kwnames) return nullptr;
      Py_ssize_t pos = 0;
      Py_ssize_t k = 0;
      PyObject *key, *value;
      // Nothing here runs Python code, so the dict cannot change while it is walked.
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // PyTuple_SetItem steals a reference, so the key first gets one of its own.
        Py_INCREF(key);
        PyTuple_SetItem(kwnames.get(), k++, key);
        held.push_back(Ref::borrowed(value));
      }
    }
    std::vector<PyObject*> all;
    all.reserve(held.size());
    for (const Ref& r : held) all.push_back(r.get());
    // The inner call opens the module's state scope; this outer guarded only covers building the
    // arguments.
    return call(f, module, all.data(), nargs, kwnames.get());
  });
}

}  // namespace vardex::py
