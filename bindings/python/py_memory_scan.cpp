/*
 * Python wrappers for the judge's scan protocol. Each scan function first converts its entry
 * argument through entry_from_py, which accepts a MemoryEntry, a mapping or a dataclass instance.
 * It then runs the core function inside unlocked, with the work measured by entry_bytes. The reprs
 * show the sizes of the prompt and context and the redaction match count instead of the texts.
 */
#include "py_memory_scan.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "py_memory.h"
#include "text.h"

namespace vardex::py {
namespace {

std::size_t entry_bytes(const MemoryEntry& e) {
  // The key "ab" with a 10-byte value and no source gives 12.
  return e.key.size() + e.value.size() + (e.source ? e.source->size() : 0);
}

}  // namespace

std::string Record<ScanRequest>::repr(const ScanRequest& s) {
  // Only sizes and counts are shown, so the scanned text never appears in the repr.
  return "ScanRequest(prompt=<" + std::to_string(s.prompt().size()) + " chars>, context=<" +
         std::to_string(s.context().size()) + " chars>, redaction=" + std::to_string(s.redaction.found.size()) +
         " matches, has_evasion=" + repr_bool(s.has_evasion) + ")";
}

std::string Record<ParsedScore>::repr(const ParsedScore& p) {
  // The score is shown as Some(N) or None.
  return "ParsedScore(score=" + (p.score ? "Some(" + std::to_string(*p.score) + ")" : std::string("None")) +
         ", clean_reason=" + debug_quote(p.clean_reason) + ")";
}

PyObject* py_build_scan_request(const Args& a) {
  const std::optional<MemoryEntry> entry = entry_from_py(a.object(0));
  if (!entry) return nullptr;
  return to_py(unlocked(entry_bytes(*entry), [&] { return build_scan_request(*entry); }));
}

PyObject* py_build_scan_request_strict(const Args& a) {
  const std::optional<MemoryEntry> entry = entry_from_py(a.object(0));
  if (!entry) return nullptr;
  return to_py(unlocked(entry_bytes(*entry), [&] { return build_scan_request_strict(*entry); }));
}

PyObject* py_format_entry_for_scan(const Args& a) {
  const std::optional<MemoryEntry> entry = entry_from_py(a.object(0));
  if (!entry) return nullptr;
  // The second argument is the has_evasion flag.
  return to_py(unlocked(entry_bytes(*entry), [&] { return format_entry_for_scan(*entry, a.boolean(1)); }));
}

PyObject* py_default_score_for_verdict(const Args& a) {
  const std::string_view verdict = a.str(0);
  // Any verdict without a default score raises ValueError, which quotes the verdict and lists the
  // accepted names.
  if (const std::optional<std::int64_t> score = default_score_for_verdict(verdict)) return to_py(*score);
  return raise_value_error("unknown verdict: " + debug_quote(verdict) + " (expected 'red' | 'yellow' | 'green')");
}

}  // namespace vardex::py
