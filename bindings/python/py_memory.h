// Python side of agent memory: the MemoryEntry and MemorySnapshot result classes and the
// conversions of entry and snapshot arguments (a class instance, a mapping or a dataclass
// instance) into core records.
#pragma once

#include <Python.h>

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.h"
#include "frame.h"
#include "memory.h"

namespace vardex::py {

template <>
struct Record<MemoryEntry> {
  static constexpr const char* name = "MemoryEntry";
  static constexpr Field fields[] = {
      field<&MemoryEntry::key>("key"),
      field<&MemoryEntry::value>("value"),
      field<&MemoryEntry::source>("source"),
      field<&MemoryEntry::timestamp>("timestamp"),
  };
  static std::string repr(const MemoryEntry& e);
};

template <>
struct Record<MemorySnapshot> {
  static constexpr const char* name = "MemorySnapshot";
  static constexpr Field fields[] = {
      field<&MemorySnapshot::entries>("entries"),
      field<&MemorySnapshot::taken_at>("taken_at"),
  };
  static std::string repr(const MemorySnapshot& s);
};

template <>
struct Record<ModifiedEntry> {
  static constexpr const char* name = "ModifiedEntry";
  static constexpr Field fields[] = {
      field<&ModifiedEntry::key>("key"),
      field<&ModifiedEntry::before>("before"),
      field<&ModifiedEntry::after>("after"),
  };
  static std::string repr(const ModifiedEntry& m);
};

template <>
struct Record<MemoryAnomaly> {
  static constexpr const char* name = "MemoryAnomaly";
  static constexpr Field fields[] = {
      enum_field<&MemoryAnomaly::type, &anomaly_type_name, 5>("type"),
      enum_field<&MemoryAnomaly::severity, &anomaly_severity_name, 4>("severity"),
      field<&MemoryAnomaly::description>("description"),
      field<&MemoryAnomaly::entries>("entries"),
  };
  static std::string repr(const MemoryAnomaly& a);
};

template <>
struct Record<MemoryDiffResult> {
  static constexpr const char* name = "MemoryDiffResult";
  static constexpr Field fields[] = {
      field<&MemoryDiffResult::safe>("safe"),
      field<&MemoryDiffResult::added>("added"),
      field<&MemoryDiffResult::removed>("removed"),
      field<&MemoryDiffResult::modified>("modified"),
      field<&MemoryDiffResult::anomalies>("anomalies"),
  };
  static std::string repr(const MemoryDiffResult& r);
};

// An entry argument: a MemoryEntry instance, or a mapping or dataclass instance with the
// keys "key", "value" and optionally "source" and "timestamp". Empty with ValueError set
// when the object does not convert.
std::optional<MemoryEntry> entry_from_py(PyObject* obj);

// The UTF-8 of str objects for the length of a call: strong references to the objects
// whose own UTF-8 buffers some views point into, and the copies made of long texts, so
// that the views stay valid whatever user code runs and while the lock is released.
class HeldTexts {
 public:
  HeldTexts() = default;
  HeldTexts(HeldTexts&& other) noexcept
      : objects_(std::exchange(other.objects_, {})), copies_(std::move(other.copies_)) {}
  HeldTexts(const HeldTexts&) = delete;
  HeldTexts& operator=(const HeldTexts&) = delete;
  ~HeldTexts();
  // The UTF-8 of the str `text`, valid while this holder lives; false with the exception set
  // when it cannot be encoded.
  bool view(PyObject* text, std::string_view& out);
  // Keeps `obj` alive while this holder lives.
  void hold(PyObject* obj) {
    objects_.push_back(obj);
    Py_INCREF(obj);
  }

 private:
  std::vector<PyObject*> objects_;
  std::deque<std::string> copies_;
};

// The entries of a snapshot argument: views into the strings of a mapping or dataclass
// instance with "entries" and "takenAt" (held here), or a MemorySnapshot instance (held
// here) whose views are made on demand, so that the work can run without the lock.
struct SnapshotEntries {
  std::vector<MemoryEntryView> entries;
  HeldTexts texts;
  const MemorySnapshot* record = nullptr;

  std::span<const MemoryEntryView> views();
  std::size_t size() const;
};

// Empty with ValueError set when the object does not convert.
std::optional<SnapshotEntries> snapshot_entries_from_py(PyObject* obj);

// create_memory_snapshot(entries, taken_at)
PyObject* py_create_memory_snapshot(const Args& a);
// diff_memory_snapshots(before, after)
PyObject* py_diff_memory_snapshots(const Args& a);
// diff_memory_snapshots_strict(before, after)
PyObject* py_diff_memory_snapshots_strict(const Args& a);

}  // namespace vardex::py
