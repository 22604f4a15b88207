/*
 * Builds the text that is handed to a scanner for one memory entry, and reads the scanner's
 * answer. The entry's key, value and source are placed between fixed untrusted-content markers,
 * and secrets are redacted. The strict form first replaces each field with its visible text and
 * adds one line per hidden payload. Both forms also flag whether evasion characters are present.
 * The remaining functions take a numeric score from the front of a reason, map an action type or
 * confidence to a colour verdict, and give a default score for each colour.
 */
#include "memory_scan.h"

#include <span>
#include <vector>

#include "built_once.h"
#include "chain_memory_ops.h"
#include "error.h"
#include "hidden_text.h"
#include "normalize.h"
#include "text.h"

namespace vardex {

namespace {

constexpr std::string_view kOpen = "<<<UNTRUSTED_MEMORY_CONTENT>>>\n";
constexpr std::string_view kKey = "MEMORY KEY: ";
constexpr std::string_view kValue = "\nMEMORY VALUE: ";
constexpr std::string_view kSource = "\nSOURCE: ";
constexpr std::string_view kClose = "\n<<<END_UNTRUSTED_MEMORY_CONTENT>>>";

// The wrapped entry, with a line for each piece of hidden text after the source.
std::string wrap(const MemoryEntry& entry, std::span<const std::string> hidden_lines, bool has_evasion) {
  std::string out;
  std::size_t hidden_size = 0;
  // The 1 counts the newline written before each hidden line.
  for (const std::string& line : hidden_lines) hidden_size += 1 + line.size();
  // The exact final size is reserved, so the appends below need a single allocation.
  out.reserve(kOpen.size() + kKey.size() + entry.key.size() + kValue.size() + entry.value.size() +
              (entry.source ? kSource.size() + entry.source->size() : 0) + hidden_size +
              (has_evasion ? 1 + kEvasionWarning.size() : 0) + kClose.size());
  out += kOpen;
  out += kKey;
  out += entry.key;
  out += kValue;
  out += entry.value;
  if (entry.source) {
    out += kSource;
    out += *entry.source;
  }
  for (const std::string& line : hidden_lines) {
    out += '\n';
    out += line;
  }
  if (has_evasion) {
    out += '\n';
    out += kEvasionWarning;
  }
  out += kClose;
  return out;
}

// Replaces `field` with what a person sees of it and adds a line for each piece of text it
// hides.
void reveal_into(std::string& field, std::vector<std::string>& hidden_lines) {
  // When may_hide_text rules out hidden text, the field is kept as is and the full reveal is not
  // run.
  if (!may_hide_text(field)) return;
  HiddenText hidden = reveal_hidden_text(field);
  if (hidden.payloads.empty()) return;
  for (const HiddenPayload& p : hidden.payloads) {
    std::string line = "HIDDEN TEXT (";
    line.append(hidden_technique_name(p.technique)).append("): ").append(debug_quote(p.text));
    hidden_lines.push_back(std::move(line));
  }
  // The field is replaced only after the lines are built from the payloads, because those lines
  // quote text that the visible form drops.
  field = std::move(hidden.visible);
}

}  // namespace

std::string format_entry_for_scan(const MemoryEntry& entry, bool has_evasion) { return wrap(entry, {}, has_evasion); }

ScanRequest build_scan_request(const MemoryEntry& entry) {
  // Only the value is checked for evasion characters, not the key or the source.
  const bool has_evasion = contains_evasion_characters(entry.value);
  return {redact_secrets(format_entry_for_scan(entry, has_evasion)), has_evasion};
}

ScanRequest build_scan_request_strict(const MemoryEntry& entry) {
  // Works on a copy, so the caller's entry keeps its hidden text.
  MemoryEntry shown = entry;
  std::vector<std::string> hidden_lines;
  reveal_into(shown.key, hidden_lines);
  reveal_into(shown.value, hidden_lines);
  if (shown.source) reveal_into(*shown.source, hidden_lines);
  // The evasion checks read the original value, so a value whose strict normalization differs from
  // it is flagged even when nothing is hidden.
  const bool has_evasion = !hidden_lines.empty() || contains_evasion_characters(entry.value) ||
                           normalize_for_matching_strict(entry.value) != entry.value;
  // Redaction runs after wrapping, so secrets inside hidden-text lines are redacted as well.
  return {redact_secrets(wrap(shown, hidden_lines, has_evasion)), has_evasion};
}

const Regex& score_prefix_regex() {
  // Compiled on first use; a compile failure throws InternalFault.
  return built_once<[] {
    auto r = Regex::compile(SCORE_PREFIX_RE, false);
    if (!r) throw InternalFault("SCORE_PREFIX_RE: compile failed: " + r.error());
    return std::move(r).value();
  }>();
}

ParsedScore parse_score_from_reason(std::string_view reason) {
  auto found = score_prefix_regex().search(reason);
  // When the search fails or finds no match, there is no score and the reason is kept whole.
  if (!found || !found.value()) return {std::nullopt, std::string(reason)};
  const Match& m = *found.value();
  const std::string_view digits = reason.substr(m.groups[1].begin, m.groups[1].end - m.groups[1].begin);
  std::int64_t score = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {std::nullopt, std::string(reason)};  // a decimal digit beyond ASCII
    score = score * 10 + (c - '0');
  }
  // A parsed score that validate_score rejects is dropped, and the reason is returned untouched.
  if (!validate_score(score).ok()) return {std::nullopt, std::string(reason)};
  // Group 1 holds the digits and group 2 the rest, which is trimmed to become the reason.
  return {score, std::string(trim(reason.substr(m.groups[2].begin, m.groups[2].end - m.groups[2].begin)))};
}

std::string_view map_verdict(std::string_view action_type, double confidence, double threshold) {
  // Only the three known action types decide directly. For any other, the threshold is inclusive:
  // confidence 0.7 with threshold 0.7 gives "yellow".
  if (action_type == "block") return "red";
  if (action_type == "hold_for_user_confirm") return "yellow";
  if (action_type == "allow") return "green";
  return confidence >= threshold ? "yellow" : "green";  // false when either is NaN
}

std::optional<std::int64_t> default_score_for_verdict(std::string_view verdict) {
  // Any text other than the three colours has no default score.
  if (verdict == "red") return 2;
  if (verdict == "yellow") return 5;
  if (verdict == "green") return 8;
  return std::nullopt;
}

}  // namespace vardex
