/*
 * Turns an arbitrary Python object into the core's JSON value by walking it recursively with one
 * Converter. Types are tested in a fixed order: exact built-ins first, then None, bool, int,
 * list/tuple, dict, str, bytes, float, sets, Sequence, Mapping and dataclass fields. Containers go
 * to from_items or from_members at depth + 1. Integers become exact decimal number texts up to 128
 * bits, finite floats their shortest round-trip text, and non-finite floats null. Object members
 * end up sorted by key, and a later duplicate key wins. Each step returns false on failure, and
 * every caller returns false at once, so the first problem met is the one reported.
 */
#include "json_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "errors.h"
#include "objects.h"

namespace vardex::py {
namespace {

// Used for any int outside both the signed and the unsigned 128-bit ranges.
constexpr std::string_view kIntTooLarge = "OverflowError: Python int too large to convert to C long";

// Writes digits right to left into the tail of buf, and the do-while emits "0" for zero. Example:
// 120 with negative set gives "-120". 48 chars hold the 39 digits of 2^128 - 1 plus a sign.
std::string decimal(unsigned __int128 magnitude, bool negative) {
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return std::string(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

// The shortest text that reads back as `v`, in the interpreter's repr layout (positional
// notation for exponents -4 to 15, else d.ddde±XX), always with a point or an exponent.
std::string float_text(double v) {
  // Scientific to_chars gives the shortest digits that read back exactly, for example 1234.5 as
  // "1.2345e+03".
  char sci[32];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const std::size_t e_pos = text.find('e');
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped: "e+03" reads 3 and "e-05" reads -5.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // Exponents below -4 or from 16 up keep the scientific text as it is, for example 1e16 as
  // "1e+16".
  if (exponent < -4 || exponent >= 16) return std::string(text);
  const bool negative = text.front() == '-';
  std::string digits;
  // Keeps only the mantissa digits, dropping the sign and the point: "-1.2345" gives "12345".
  for (char c : text.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::string out = negative ? "-" : "";
  // Example: 0.00123 is "1.23e-03", which becomes "0." plus two zeros plus "123", giving
  // "0.00123".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent) + 1);
  }
  return out;
}

// Members in ascending key order, each key once (a later duplicate replaces an earlier one).
void sort_members(json::Object& members) {
  // Already strictly ascending, meaning no neighbours with an equal or falling key, means sorted
  // with no duplicates, so the common case costs one pass and no moves.
  const auto not_ascending = [](const auto& a, const auto& b) { return !(a.first < b.first); };
  if (std::adjacent_find(members.begin(), members.end(), not_ascending) == members.end()) return;
  // The stable sort keeps equal keys in arrival order, so the compaction below keeps the last one.
  // Example: [b:1, a:2, b:3] becomes [a:2, b:1, b:3], then [a:2, b:3].
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // kept is the length of the finished prefix; an equal key overwrites that prefix's last value
    // instead of adding a member.
    if (kept > 0 && members[kept - 1].first == members[i].first) {
      members[kept - 1].second = std::move(members[i].second);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.resize(kept);
}

// One conversion. Every failure is final when a step returns false: a ValueError with the
// message of the first problem met, or an interrupt passing through unchanged.
class Converter {
 public:
  // depth counts the containers around obj, and the top call passes 0.
  bool convert(PyObject* obj, json::Value& out, std::size_t depth);

 private:
  static constexpr Failures kFailures = Failures::AsValueError;
  static bool python_failed() { return py::python_failed(kFailures); }
  // Depths 0 to kMaxJsonDepth - 1 are allowed, that is 1000 levels. The check runs before any item
  // is read, so deep nesting never recurses further.
  static bool enter(std::size_t depth) {
    return depth < kMaxJsonDepth ||
           value_failed("value nested too deeply: more than " + std::to_string(kMaxJsonDepth) +
                        " levels of containers");
  }

  bool from_int(PyObject* obj, json::Value& out);
  bool from_big_int(PyObject* obj, json::Value& out);
  bool from_str(PyObject* obj, std::string& out);
  bool from_items(PyObject* obj, json::Value& out, std::size_t depth, bool iterate);
  bool from_members(PyObject* obj, json::Value& out, std::size_t depth, bool dataclass);
};

bool Converter::convert(PyObject* obj, json::Value& out, std::size_t depth) {
  // Exact built-in types first: the cases that real data consists of.
  if (PyUnicode_CheckExact(obj)) {
    std::string text;
    if (!from_str(obj, text)) return false;
    out = std::move(text);
    return true;
  }
  if (PyLong_CheckExact(obj)) return from_int(obj, out);
  if (PyDict_CheckExact(obj)) return from_members(obj, out, depth, false);
  if (PyList_CheckExact(obj)) return from_items(obj, out, depth, false);

  // The full order of tests; the first that applies decides.
  if (obj == Py_None) {
    out = nullptr;
    return true;
  }
  // bool is an int subclass, so it must be tested before PyLong_Check, or True would become the
  // number 1.
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (PyLong_Check(obj)) return from_int(obj, out);
  // Tuples become arrays just as lists do.
  if (PyList_Check(obj) || PyTuple_Check(obj)) return from_items(obj, out, depth, false);
  if (PyDict_Check(obj)) return from_members(obj, out, depth, false);
  if (PyUnicode_Check(obj)) {
    std::string text;
    if (!from_str(obj, text)) return false;
    out = std::move(text);
    return true;
  }
  // bytes and bytearray are refused here, before the Sequence test below, which would otherwise
  // read them as arrays of ints.
  if (PyBytes_Check(obj)) return value_failed("invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj)) {
    return value_failed("unexpected type: '" + qualified_type_name(obj) + "' object is not an instance of 'bytes'");
  }
  // Covers float subclasses as well; NaN and the infinities become null, not a number.
  if (PyFloat_Check(obj)) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return python_failed();
    out = std::isfinite(v) ? json::Value(json::Number{float_text(v)}) : json::Value();
    return true;
  }
  // Sets have no index, so their items are taken in iteration order.
  if (PyAnySet_Check(obj)) return from_items(obj, out, depth, true);
  // A positive result means the test applies, zero that it does not, and a negative one that the
  // test itself raised.
  int r = is_sequence_abc(obj);
  if (r != 0) return r > 0 ? from_items(obj, out, depth, false) : python_failed();
  r = is_mapping_abc(obj);
  if (r != 0) return r > 0 ? from_members(obj, out, depth, false) : python_failed();
  // An object counts as a dataclass instance when it has __dataclass_fields__, which must then be
  // a dict.
  Ref fields(PyObject_GetAttrString(obj, "__dataclass_fields__"));
  if (fields) {
    if (!PyDict_Check(fields.get())) {
      return value_failed("unexpected type: '" + qualified_type_name(fields.get()) +
                          "' object is not an instance of 'dict'");
    }
    return from_members(obj, out, depth, true);
  }
  // Only a missing attribute means the object is not a dataclass; any other error from the lookup,
  // such as one from __getattr__, is passed on.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return python_failed();
  PyErr_Clear();
  return value_failed("unsupported type " + qualified_type_name(obj));
}

bool Converter::from_str(PyObject* obj, std::string& out) {
  std::string_view view;
  // utf8_of either points view at text it already holds or fills out, so the view is copied only
  // when it does not already refer to out.
  if (!utf8_of(obj, view, out)) return python_failed();
  if (view.data() != out.data()) out.assign(view);
  return true;
}

bool Converter::from_int(PyObject* obj, json::Value& out) {
  int overflow = 0;
  // 24 chars hold the longest long long text, "-9223372036854775808", which is 20 chars.
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return python_failed();
  if (overflow != 0) return from_big_int(obj, out);
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out = json::Number{std::string(buf, end)};
  return true;
}

// Integers beyond 64 bits: exact when within unsigned or signed 128 bits, else refused.
bool Converter::from_big_int(PyObject* obj, json::Value& out) {
  // The overflow path works on an exact int, so the shifts and masks below see the plain value.
  Ref exact(PyNumber_Index(obj));  // an exact int, whatever the subclass overrides
  Ref sixty_four(PyLong_FromLong(64));
  if (!exact || !sixty_four) return python_failed();
  // The mask gives the low 64 bits in two's complement. Example: -2^64 - 1 gives all ones here,
  // and the shift below gives high = -2.
  const unsigned long long low = PyLong_AsUnsignedLongLongMask(exact.get());
  if (low == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return python_failed();
  // Python's >> rounds toward negative infinity, so high is the arithmetic upper half; (-2 << 64)
  // | (2^64 - 1) restores -2^64 - 1.
  Ref high_obj(PyNumber_Rshift(exact.get(), sixty_four.get()));
  if (!high_obj) return python_failed();
  int overflow = 0;
  const long long high = PyLong_AsLongLongAndOverflow(high_obj.get(), &overflow);
  if (high == -1 && PyErr_Occurred()) return python_failed();
  // high below -2^63 means the value is below -2^127.
  if (overflow < 0) return value_failed(kIntTooLarge);
  // high from 2^63 up fits only unsigned 128 bits, and high from 2^64 up fails; that OverflowError
  // is cleared and replaced by the ValueError.
  if (overflow > 0) {
    const unsigned long long uhigh = PyLong_AsUnsignedLongLong(high_obj.get());
    if (uhigh == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return value_failed(kIntTooLarge);
    }
    out = json::Number{decimal((static_cast<unsigned __int128>(uhigh) << 64) | low, false)};
    return true;
  }
  // Reassembles the 128-bit two's complement value from the two halves.
  const auto value = static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low);
  // Negating in unsigned arithmetic keeps -2^127 exact, which has no positive signed counterpart.
  const auto magnitude = value < 0 ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  out = json::Number{decimal(magnitude, value < 0)};
  return true;
}

// Lists, tuples and sequences by index; sets by iteration. The array grows as items arrive.
bool Converter::from_items(PyObject* obj, json::Value& out, std::size_t depth, bool iterate) {
  if (!enter(depth)) return false;
  json::Array items;
  // Each item's slot is added before its conversion; on failure the partial array is dropped with
  // items.
  const auto visit = [&](PyObject* item) { return convert(item, items.emplace_back(), depth + 1); };
  if (!(iterate ? for_each_iterated(obj, kFailures, visit) : for_each_item(obj, kFailures, visit))) return false;
  out = std::move(items);
  return true;
}

// Dicts and other mappings by their keys; dataclass instances by their fields.
bool Converter::from_members(PyObject* obj, json::Value& out, std::size_t depth, bool dataclass) {
  if (!enter(depth)) return false;
  json::Object members;
  const auto visit = [&](PyObject* key, const auto& value_of) {
    // Only str keys are accepted, str subclasses included. value_of runs only after the key
    // passes, so a rejected key never runs user code for its value.
    if (!PyUnicode_Check(key)) return value_failed("dict keys must have type str");
    auto& [name, converted] = members.emplace_back();
    if (!from_str(key, name)) return false;
    const Ref value = value_of();
    return value && convert(value.get(), converted, depth + 1);
  };
  if (!(dataclass ? for_each_field(obj, kFailures, visit) : for_each_member(obj, kFailures, visit))) return false;
  // Sorting happens after all members are read, so the insertion order of dicts does not reach the
  // result.
  sort_members(members);
  out = std::move(members);
  return true;
}

}  // namespace

// A fresh Converter per call; on failure the error stays set for the caller.
std::optional<json::Value> to_json(PyObject* obj) {
  json::Value value;
  if (!Converter().convert(obj, value, 0)) return std::nullopt;
  return value;
}

}  // namespace vardex::py
