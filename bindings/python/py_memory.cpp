/*
 * Converts Python entry and snapshot arguments into core memory records, and runs snapshot
 * creation and the two diffs. An argument may be a class instance, a dataclass instance or a
 * mapping. read_record walks its members, and a FieldSink routes each recognised name to a
 * per-record setter (set_entry_field or set_snapshot_field) that fills a fields struct; the caller
 * then checks for the required fields. Texts are read as string views that HeldTexts keeps valid,
 * so the core work can run inside unlocked without copying every string first.
 */
#include "py_memory.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "objects.h"
#include "unlocked.h"
#include "text.h"

namespace vardex::py {
namespace {

// This value is passed to every helper here that reports a failed Python call, so all conversion
// errors surface as ValueError.
constexpr Failures kFailures = Failures::AsValueError;

// utf8_of may point `out` into the str's own buffer or into `copy`, so the caller must keep `copy`
// alive for as long as it uses `out`.
bool utf8_name(PyObject* key, std::string_view& out, std::string& copy) {
  if (!PyUnicode_Check(key)) return value_failed("dict keys must have type str");
  return utf8_of(key, out, copy) || python_failed(kFailures);
}

bool read_text(PyObject* v, const char* field, HeldTexts& texts, std::string_view& out) {
  if (!PyUnicode_Check(v)) {
    return value_failed(std::string("invalid type for `") + field + "`: expected str, got '" + qualified_type_name(v) +
                        "'");
  }
  return texts.view(v, out) || python_failed(kFailures, std::string("invalid value for `") + field + "`");
}

// Any object with __index__ is accepted, bool included, while float fails the type check. A
// negative value, or one above 2^64-1, makes PyLong_AsUnsignedLongLong fail, and that failure is
// reported as "invalid value for `<field>`".
bool read_u64(PyObject* v, const char* field, std::uint64_t& out) {
  if (!PyIndex_Check(v)) {
    return value_failed(std::string("invalid type for `") + field + "`: expected int, got '" + qualified_type_name(v) +
                        "'");
  }
  Ref index(PyNumber_Index(v));
  // -1 is also the valid result UINT64_MAX, so PyErr_Occurred is what tells an error apart from
  // that value.
  const unsigned long long n = index ? PyLong_AsUnsignedLongLong(index.get()) : 0;
  if (!index || (n == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    return python_failed(kFailures, std::string("invalid value for `") + field + "`");
  }
  out = n;
  return true;
}

// Field values of a record read by name; `set` returns false with ValueError set.
struct FieldSink {
  // A name's position in this span is the index passed to `set`.
  std::span<const std::string_view> names;  ///< the recognised names
  bool (*set)(void* target, int index, PyObject* value);
  void* target;

  int index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
  }

  // One member: every key must be a str; the value is fetched only for a recognised key.
  template <class ValueOf>
  bool member(PyObject* key, const ValueOf& value_of) const {
    std::string_view name;
    std::string copy;
    if (!utf8_name(key, name, copy)) return false;
    const int i = index_of(name);
    // Unknown names are skipped without fetching their value, so extra fields in a dict or
    // dataclass are ignored rather than rejected.
    if (i < 0) return true;
    const Ref value = value_of();
    return value && set(target, i, value.get());
  }
};

// Reads `obj` as a dataclass instance (its declared fields, looked up in its __dict__) or
// a mapping (keys in its own order) into `sink`; anything else fails with `not_a_record`
// followed by the object's type name.
bool read_record(PyObject* obj, const FieldSink& sink, std::string_view not_a_record) {
  const auto member = [&](PyObject* key, const auto& value_of) { return sink.member(key, value_of); };
  // A plain dict has no attributes: skip the dataclass probe and its AttributeError.
  if (!PyDict_CheckExact(obj)) {
    // The dataclass path is taken only when __dataclass_fields__ is a dict. A missing attribute
    // falls through to the mapping check, while any other error from the lookup is reported.
    Ref fields(PyObject_GetAttrString(obj, "__dataclass_fields__"));
    if (!fields) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return python_failed(kFailures);
      PyErr_Clear();
    } else if (PyDict_Check(fields.get())) {
      return for_each_field(obj, kFailures, member);
    }
  }
  // is_mapping returns -1 on error, 0 for a non-mapping and 1 for a mapping.
  const int mapping = is_mapping(obj);
  if (mapping < 0) return python_failed(kFailures);
  // Passing a list as an entry, for example, gives the caller's message followed by ", got
  // 'list'".
  if (mapping == 0) return value_failed(std::string(not_a_record) + ", got '" + qualified_type_name(obj) + "'");
  return for_each_member(obj, kFailures, member);
}

// ---- entries

constexpr std::string_view kEntryNames[] = {"key", "value", "source", "timestamp"};

// has_key and has_value record the two required fields; source and timestamp stay optional.
struct EntryFields {
  HeldTexts& texts;
  bool has_key = false, has_value = false;
  MemoryEntryView entry;
};

bool set_entry_field(void* target, int index, PyObject* v) {
  auto& f = *static_cast<EntryFields*>(target);
  switch (index) {
    case 0: {
      std::string_view key;
      f.has_key = read_text(v, "key", f.texts, key);
      f.entry.key = key;  // hashed now, while its bytes are in cache
      return f.has_key;
    }
    case 1:
      return (f.has_value = read_text(v, "value", f.texts, f.entry.value));
    case 2:
      // None counts as absent, the same as leaving the key out.
      if (v == Py_None) return f.entry.source.reset(), true;
      return read_text(v, "source", f.texts, f.entry.source.emplace());
    // Index 3, timestamp, is the only index left, because kEntryNames has four names.
    default:
      if (v == Py_None) return f.entry.timestamp.reset(), true;
      return read_u64(v, "timestamp", f.entry.timestamp.emplace());
  }
}

// An entry in mapping or dataclass form, viewing texts held in `texts`.
std::optional<MemoryEntryView> entry_from_record(PyObject* obj, HeldTexts& texts, std::string_view not_a_record) {
  // The views in f.entry point into `texts`, so `texts` must outlive the returned entry.
  EntryFields f{texts, false, false, {}};
  if (!read_record(obj, FieldSink{kEntryNames, &set_entry_field, &f}, not_a_record)) return std::nullopt;
  // These checks run only after every member has been read, so the order of the keys does not
  // matter; a missing key is reported before a missing value.
  if (!f.has_key) return value_failed("missing field `key`"), std::nullopt;
  if (!f.has_value) return value_failed("missing field `value`"), std::nullopt;
  return f.entry;
}

// A sequence (walked by index) or a set of entries in mapping form.
bool entries_from_py(PyObject* obj, SnapshotEntries& out) {
  constexpr std::string_view kExpected = "invalid type for an entry: expected a mapping or a dataclass instance";
  // Returns whether the item converted, and a converted entry is appended in walk order.
  const auto append = [&](PyObject* item) {
    auto entry = entry_from_record(item, out.texts, kExpected);
    if (entry) out.entries.push_back(*entry);
    return entry.has_value();
  };
  const int sequence = is_sequence(obj);
  if (sequence < 0) return python_failed(kFailures);
  if (sequence == 1) return for_each_item(obj, kFailures, append);
  // Sets are accepted as well, walked in their own iteration order.
  if (!PyAnySet_Check(obj)) {
    return value_failed("invalid type for `entries`: expected a sequence or a set, got '" + qualified_type_name(obj) +
                        "'");
  }
  return for_each_iterated(obj, kFailures, append);
}

// ---- snapshots

constexpr std::string_view kSnapshotNames[] = {"entries", "takenAt"};

// Both fields are optional so that a field missing from the argument can be detected after
// reading.
struct SnapshotFields {
  std::optional<SnapshotEntries> entries;
  std::optional<std::uint64_t> taken_at;
};

bool set_snapshot_field(void* target, int index, PyObject* v) {
  auto& f = *static_cast<SnapshotFields*>(target);
  // Index 0 is entries; any other index is takenAt.
  if (index == 0) return entries_from_py(v, f.entries.emplace());
  return read_u64(v, "takenAt", f.taken_at.emplace());
}

// Work of a diff over these entries, in the byte measure of unlocked(): each entry costs
// about as much as scanning this many bytes of text.
constexpr std::size_t kEntryWorkBytes = 256;

}  // namespace

// The timestamp is shown as Some(N) or None.
std::string Record<MemoryEntry>::repr(const MemoryEntry& e) {
  std::string out = "MemoryEntry(key=" + debug_quote(e.key) + ", value=" + debug_quote(e.value) +
                    ", source=" + repr_optional_text(e.source) + ", timestamp=";
  out += e.timestamp ? "Some(" + std::to_string(*e.timestamp) + ")" : "None";
  out += ")";
  return out;
}

std::string Record<MemorySnapshot>::repr(const MemorySnapshot& s) {
  return "MemorySnapshot(entries=[" + std::to_string(s.entries.size()) + "], taken_at=" + std::to_string(s.taken_at) +
         ")";
}

std::string Record<ModifiedEntry>::repr(const ModifiedEntry& m) {
  return "ModifiedEntry(key=" + debug_quote(m.key) + ", before=" + debug_quote(m.before) +
         ", after=" + debug_quote(m.after) + ")";
}

std::string Record<MemoryAnomaly>::repr(const MemoryAnomaly& a) {
  std::string out = "MemoryAnomaly(type='";
  out.append(anomaly_type_name(a.type)).append("', severity='").append(anomaly_severity_name(a.severity));
  out.append("', description=").append(debug_quote(a.description)).append(", entries=[");
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(a.entries[i]);
  }
  out += "])";
  return out;
}

std::string Record<MemoryDiffResult>::repr(const MemoryDiffResult& r) {
  return std::string("MemoryDiffResult(safe=") + repr_bool(r.safe) + ", added=[" + std::to_string(r.added.size()) +
         "], removed=[" + std::to_string(r.removed.size()) + "], modified=[" + std::to_string(r.modified.size()) +
         "], anomalies=[" + std::to_string(r.anomalies.size()) + "])";
}

// Py_DECREF here releases the references taken in view and hold.
HeldTexts::~HeldTexts() {
  for (PyObject* obj : objects_) Py_DECREF(obj);
  for (std::string& copy : copies_) discard(copy);
}

// When utf8_of filled `copy`, the copy is moved into the deque, and `out` is taken again from the
// stored element, because a short string's buffer moves with the string. The deque does not move
// its elements on emplace_back, so earlier views stay valid. Otherwise the view points into the
// str's own buffer, and the str gets a reference.
bool HeldTexts::view(PyObject* text, std::string_view& out) {
  std::string copy;
  if (!utf8_of(text, out, copy)) return false;
  if (!copy.empty() && out.data() == copy.data()) {
    out = copies_.emplace_back(std::move(copy));
    return true;
  }
  objects_.push_back(text);
  Py_INCREF(text);
  return true;
}

// A MemoryEntry instance is copied directly. Any other object goes through views, and to_entry
// runs while `texts` still holds the strings those views point into.
std::optional<MemoryEntry> entry_from_py(PyObject* obj) {
  if (const MemoryEntry* entry = record_if<MemoryEntry>(obj)) return *entry;
  HeldTexts texts;
  const auto entry = entry_from_record(
      obj, texts, "invalid type for an entry: expected a MemoryEntry, a mapping or a dataclass instance");
  if (!entry) return std::nullopt;
  return entry->to_entry();
}

std::optional<SnapshotEntries> snapshot_entries_from_py(PyObject* obj) {
  // A MemorySnapshot instance is not converted. Its record pointer is kept and the object is held,
  // so the record outlives the call, and views() builds the views later.
  if (const MemorySnapshot* snapshot = record_if<MemorySnapshot>(obj)) {
    SnapshotEntries out;
    out.record = snapshot;
    out.texts.hold(obj);
    return out;
  }
  SnapshotFields f;
  if (!read_record(obj, FieldSink{kSnapshotNames, &set_snapshot_field, &f},
                   "invalid type for a snapshot: expected a MemorySnapshot, a mapping or a dataclass instance")) {
    return std::nullopt;
  }
  // takenAt must be present and an integer, but only the entries are returned.
  if (!f.entries) return value_failed("missing field `entries`"), std::nullopt;
  if (!f.taken_at) return value_failed("missing field `takenAt`"), std::nullopt;
  return std::move(f.entries);
}

std::span<const MemoryEntryView> SnapshotEntries::views() {
  // The views are built on the first call only, since `entries` is no longer empty afterwards. In
  // diff this call runs inside unlocked, so the views are built without the lock.
  if (record != nullptr && entries.empty()) entries.assign(record->entries.begin(), record->entries.end());
  return entries;
}

// The count needs no views, so the work can be estimated before unlocked is entered.
std::size_t SnapshotEntries::size() const { return record != nullptr ? record->entries.size() : entries.size(); }

PyObject* py_create_memory_snapshot(const Args& a) {
  SnapshotEntries views;
  if (!entries_from_py(a.object(0), views)) return nullptr;
  // The entries come from a sequence or set here, so size() counts `entries`; the copy into owned
  // MemoryEntry values is part of the work done inside unlocked.
  return to_py(unlocked(views.size() * kEntryWorkBytes, [&] {
    std::vector<MemoryEntry> entries;
    entries.reserve(views.entries.size());
    for (const MemoryEntryView& e : views.entries) entries.push_back(e.to_entry());
    return create_memory_snapshot(std::move(entries), a.uint64(1));
  }));
}

namespace {

template <auto Diff>
PyObject* diff(const Args& a) {
  // `before` is fully converted before `after`; if `after` fails, the destructor of `before`
  // releases its held texts.
  auto before = snapshot_entries_from_py(a.object(0));
  if (!before) return nullptr;
  auto after = snapshot_entries_from_py(a.object(1));
  if (!after) return nullptr;
  // Three entries before and five after give 8 * 256 = 2048 as the work measure.
  return to_py(unlocked((before->size() + after->size()) * kEntryWorkBytes,
                        [&] { return Diff(before->views(), after->views()); }));
}

}  // namespace

PyObject* py_diff_memory_snapshots(const Args& a) { return diff<&diff_memory_snapshots>(a); }

PyObject* py_diff_memory_snapshots_strict(const Args& a) { return diff<&diff_memory_snapshots_strict>(a); }

}  // namespace vardex::py
