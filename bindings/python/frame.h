// The one function frame: every exported function is a row of the function table (name,
// parameters with their conversion kind and default, implementation). The frame opens the
// scope of the function's module (state.h), binds positional and keyword arguments,
// converts each parameter in order (attaching the note "while processing 'x'" to a
// conversion failure), calls the implementation and turns any C++ exception into a Python
// one. Implementations get converted values, run long core work through unlocked()
// (unlocked.h) and return ret(result).
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "classes.h"
#include "error.h"
#include "errors.h"
#include "unlocked.h"

namespace vardex::py {

enum class Kind : std::uint8_t {
  Str,         ///< str (or subclass), delivered as UTF-8 (long texts transcoded unlocked)
  OptStr,      ///< None or str
  Bytes,       ///< bytes (or subclass) only
  ByteSeq,     ///< bytes, bytearray or a sequence of ints 0..255, copied
  Int,         ///< int or __index__, signed 64-bit
  UInt,        ///< int or __index__, unsigned 64-bit
  Float,       ///< anything float() accepts
  Bool,        ///< True or False only (or a NumPy boolean)
  OptStrList,  ///< None or a non-str sequence of str
  Object,      ///< passed through; the implementation converts it
};

struct Param {
  const char* name;
  Kind kind;
  // The default as written in the signature ("None", "False", "True" or a quoted text such
  // as "\"raw\""); null for a required parameter. An omitted Object parameter reaches the
  // implementation as null, which applies the default it declares.
  const char* default_text = nullptr;
  // Given only by keyword; keyword-only parameters come after all the others.
  bool keyword_only = false;
};

inline constexpr std::size_t kMaxParams = 8;

// The converted arguments of one call, valid for the duration of the call. Texts and byte
// strings are views into the argument objects, which the caller holds for the whole call
// and which cannot change (str, bytes), or private copies; none may be read after the
// call, and none is a Python object except the Object kind's, which needs the lock.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string_view, std::string, std::span<const std::uint8_t>, Bytes,
                             std::int64_t, std::uint64_t, double, bool, std::vector<std::string>, PyObject*>;

  std::string_view str(std::size_t i) const;
  std::optional<std::string_view> opt_str(std::size_t i) const;
  std::span<const std::uint8_t> bytes(std::size_t i) const;  // Bytes and ByteSeq
  std::int64_t int64(std::size_t i) const { return std::get<std::int64_t>(values_[i]); }
  std::uint64_t uint64(std::size_t i) const { return std::get<std::uint64_t>(values_[i]); }
  double float64(std::size_t i) const { return std::get<double>(values_[i]); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_[i]); }
  // The list, or null when None was given or the parameter was omitted.
  const std::vector<std::string>* opt_str_list(std::size_t i) const {
    return std::get_if<std::vector<std::string>>(&values_[i]);
  }
  // The object, or null when the parameter was omitted.
  PyObject* object(std::size_t i) const {
    const auto* obj = std::get_if<PyObject*>(&values_[i]);
    return obj == nullptr ? nullptr : *obj;
  }
  // The size of every text and byte string among the arguments: the work measure that
  // most implementations hand to unlocked().
  std::size_t total_bytes() const;
  // The object given for text parameter i if it is an exact str whose text is `text`, else
  // null (borrowed: the caller holds it for the call). A result that equals its argument is
  // then that object, as str methods return an unchanged str, instead of a new copy.
  PyObject* same_str(std::size_t i, std::string_view text) const;

  Value& operator[](std::size_t i) { return values_[i]; }
  void set_given(std::size_t i, PyObject* obj) { given_[i] = obj; }
  // Frees the copies made for the call (without the lock when large).
  void release_copies();

 private:
  std::array<Value, kMaxParams> values_;
  std::array<PyObject*, kMaxParams> given_{};
};

using Impl = PyObject* (*)(const Args&);

struct Function {
  const char* name;
  std::array<Param, kMaxParams> params{};
  std::size_t nparams = 0;
  Impl impl = nullptr;

  constexpr Function(const char* n, std::initializer_list<Param> ps, Impl f) : name(n), impl(f) {
    for (const Param& p : ps) params[nparams++] = p;
  }

  // How many parameters may be given by position.
  constexpr std::size_t positional() const {
    std::size_t n = 0;
    while (n < nparams && !params[n].keyword_only) ++n;
    return n;
  }
};

// Raises the frame's TypeError for an argument of the wrong type and returns false:
// "'int' object is not an instance of 'str'"; for None "'None' is not an instance of 'str'".
bool type_mismatch(PyObject* obj, const char* expected);

// "name(a, b=None)\n--\n\n": the stored doc that gives the text signature and no docstring.
std::string text_signature(const Function& f);

// Attaches the note "while processing 'name'" to the pending exception, as the frame does
// for a parameter whose conversion failed; for implementations whose own reading of a
// parameter fails.
void add_param_note(const char* name);

// Runs the frame for one call of `f` (METH_FASTCALL | METH_KEYWORDS) bound to `module`.
PyObject* call(const Function& f, PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The same for a call that comes as a tuple and a dict of keywords (a class's tp_new).
PyObject* call(const Function& f, PyObject* module, PyObject* args, PyObject* kwargs);

// The result of an implementation: the converted value, or ValueError for a core error.
template <class T>
PyObject* ret(Result<T> result) {
  if (!result.ok()) return raise_error(result.error());
  return to_py(std::move(result).value());
}
// A text result of text parameter `param`: the argument itself when the text is unchanged.
inline PyObject* ret_text(const Args& a, std::size_t param, std::string&& text) {
  if (PyObject* same = a.same_str(param, text)) return Py_NewRef(same);
  return to_py(std::move(text));
}
// A record result whose text member `Member` comes from text parameter `param`: its
// attribute is the argument itself when the text is unchanged.
template <auto Member, RecordType T>
PyObject* ret_text(const Args& a, std::size_t param, T record) {
  PyObject* same = a.same_str(param, record.*Member);
  return to_py(std::move(record), field_index<Member>(), same);
}
inline PyObject* ret(Status result) {
  if (!result.ok()) return raise_error(result.error());
  Py_RETURN_NONE;
}

}  // namespace vardex::py
