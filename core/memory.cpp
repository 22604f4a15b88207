#include "memory.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "built_once.h"
#include "embedded.h"
#include "error.h"
#include "evasion_views.h"
#include "hidden_text.h"
#include "json.h"
#include "normalize.h"
#include "shipped.h"
#include "text.h"

namespace vardex {

MemorySnapshot create_memory_snapshot(std::vector<MemoryEntry> entries, std::uint64_t taken_at) {
  return MemorySnapshot{std::move(entries), taken_at};
}

namespace {

constexpr std::array<std::string_view, 5> kTypeNames = {"behavioral_override", "bulk_insertion", "safety_bypass",
                                                         "privilege_escalation", "gradual_drift"};
constexpr std::array<std::string_view, 4> kSeverityNames = {"low", "medium", "high", "critical"};

}  // namespace

std::string_view anomaly_type_name(AnomalyType type) noexcept { return kTypeNames[static_cast<std::size_t>(type)]; }

std::string_view anomaly_severity_name(AnomalySeverity severity) noexcept {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

namespace behavior {
namespace {

const embedded::Document& kDocument = embedded::behavior_patterns;

[[noreturn]] void parse_failed(std::string_view detail) {
  shipped::fault(kDocument, "parse failed: " + std::string(detail));
}

// The non-negative integer `thresholds.<key>` of the document.
std::uint64_t threshold(const json::Value& doc, std::string_view key) {
  const json::Value* thresholds = doc.find("thresholds");
  const json::Value* value = thresholds == nullptr ? nullptr : thresholds->find(key);
  const std::optional<std::int64_t> n = value == nullptr ? std::nullopt : value->as_int64();
  if (!n || *n < 0) parse_failed("`thresholds." + std::string(key) + "` is missing or not a non-negative integer");
  return static_cast<std::uint64_t>(*n);
}

template <std::size_t N>
std::size_t index_of_name(const std::array<std::string_view, N>& names, std::string_view name, std::string_view what) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) parse_failed("unknown " + std::string(what) + " \"" + std::string(name) + "\"");
  return static_cast<std::size_t>(it - names.begin());
}

// Compiles one pattern; any "i" among the flag letters makes it case-insensitive. The label
// names the pattern in a compile failure.
Regex compile_one(std::string_view pattern, std::string_view flags, std::string_view label) {
  auto compiled = Regex::compile(pattern, flags.find('i') != std::string_view::npos);
  if (!compiled.ok()) {
    shipped::fault(kDocument, "compile failed: " + std::string(label) + ": " + compiled.error());
  }
  return std::move(compiled).value();
}

Tables build_tables() {
  const json::Value doc = shipped::parse(kDocument);
  const auto& safety_pattern = shipped::member<std::string>(kDocument, doc, "safety_keywords_pattern");
  const auto& safety_flags = shipped::member<std::string>(kDocument, doc, "safety_keywords_flags");
  const auto& patterns = shipped::member<json::Array>(kDocument, doc, "behavior_patterns");

  // The diff keeps the patterns a text matched as bits of a 32-bit set.
  if (patterns.size() > LiteralPrefilter::kMaxExpressions) parse_failed("more than 32 behaviour patterns");
  Regex safety = compile_one(safety_pattern, safety_flags, "safety_keywords");
  LiteralPrefilter safety_prefilter;
  safety_prefilter.add(0, safety_pattern);
  safety_prefilter.build();
  std::vector<CompiledPattern> compiled;
  compiled.reserve(patterns.size());
  LiteralPrefilter prefilter;
  for (const json::Value& p : patterns) {
    const std::string where = "behaviour pattern " + std::to_string(compiled.size()) + ": ";
    auto text = [&](std::string_view key) -> const std::string& {
      return shipped::member<std::string>(kDocument, p, key, where);
    };
    const std::string& type_name = text("type");
    const auto type = static_cast<AnomalyType>(index_of_name(kTypeNames, type_name, "anomaly type"));
    const auto severity = static_cast<AnomalySeverity>(index_of_name(kSeverityNames, text("severity"), "severity"));
    const std::string& pattern = text("pattern");
    const std::string& flags = text("flags");
    const std::string& description = text("description");
    prefilter.add(compiled.size(), pattern);
    compiled.push_back({std::string(description), compile_one(pattern, flags, type_name), severity, type});
  }
  prefilter.build();
  return Tables{std::move(compiled),
                std::move(prefilter),
                std::move(safety),
                std::move(safety_prefilter),
                threshold(doc, "bulk_add"),
                threshold(doc, "bulk_modify"),
                threshold(doc, "bulk_remove_safety"),
                threshold(doc, "gradual_drift_keys"),
                threshold(doc, "bulk_insertion_behavioral_critical")};
}

}  // namespace

const Tables& tables() { return built_once<build_tables>(); }

bool test_safety_keywords(const Tables& t, std::string_view text) {
  const std::string norm = normalize_for_matching(text);
  return t.safety_prefilter.candidates(norm) != 0 && t.safety_keywords.matches(norm);
}

}  // namespace behavior

namespace {

constexpr std::string_view kEvasionSuffix = " (unicode evasion detected)";

// Byte-wise equality that skips the comparison for texts sharing one buffer (the same
// string object seen in both snapshots).
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}

// Keys in first-seen order, each with the entry of its last occurrence: an open-addressing
// table of positions, probed by the key's hash (kept in the slot, so that most probes read
// one cache line).
class EntryIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  explicit EntryIndex(std::span<const MemoryEntryView> entries) {
    // Positions are 32-bit, with one value kept for "none".
    if (entries.size() >= kNone) throw LengthLimit("a snapshot", entries.size(), kNone - 1);
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, kNone});
    order_.reserve(entries.size());
    // Slots are scattered in memory: fetch the slot of an entry a few places ahead, so that
    // cache misses overlap.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + kAhead < entries.size()) prefetch(entries[i + kAhead].key.hash);
      const MemoryEntryView& e = entries[i];
      Slot& slot = slots_[probe(e.key)];
      if (slot.position == kNone) {
        slot = Slot{e.key.hash, static_cast<std::uint32_t>(order_.size())};
        order_.push_back(&e);
      } else {
        order_[slot.position] = &e;
      }
    }
  }
  // Fetches the slot where `hash` starts its probe.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  std::size_t size() const noexcept { return order_.size(); }
  const MemoryEntryView& entry(std::size_t position) const noexcept { return *order_[position]; }
  // The position of `key`, or kNone.
  std::uint32_t find(const MemoryEntryView::HashedText& key) const { return slots_[probe(key)].position; }

 private:
  struct Slot {
    std::size_t hash;
    std::uint32_t position;  ///< in order_, or kNone for an empty slot
  };
  // The index of the slot holding `key`, or of the empty slot where it would go.
  std::size_t probe(const MemoryEntryView::HashedText& key) const {
    for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kNone || (slot.hash == key.hash && same_text(order_[slot.position]->key.text, key.text))) {
        return i;
      }
    }
  }

  std::size_t mask_;
  std::vector<Slot> slots_;
  std::vector<const MemoryEntryView*> order_;  ///< one entry per key, in first-seen order
};

// The behaviour patterns a text matches, one bit per pattern in table order.
using PatternSet = LiteralPrefilter::Set;

// How a diff reads a value: in its matching form, or also in the evasion-proof readings
// (the strict form, revealed hidden text, and the views of each).
enum class Reading { Matching, Strict };

// What the patterns find in a value.
struct Scanned {
  PatternSet matched = 0;
  PatternSet suffixed = 0;  ///< matched patterns whose anomaly ends with the evasion suffix
  std::uint8_t hidden = 0;  ///< one bit per HiddenTechnique of the value's hidden text
};

// The patterns (among `wanted`) that the literal prefilter leaves in and that match `norm`.
PatternSet match_set(const behavior::Tables& t, std::string_view norm, PatternSet wanted = ~PatternSet{0}) {
  PatternSet out = 0;
  const PatternSet candidates = t.prefilter.candidates(norm) & wanted;
  for (std::size_t i = 0; i < t.patterns.size(); ++i) {
    if ((candidates >> i & 1) && t.patterns[i].regex.matches(norm)) out |= PatternSet{1} << i;
  }
  return out;
}

// The texts in which the evasion-proof reading looks for patterns: the matching form (what
// the plain reading sees), and, where they differ from it, the strict form of the value, of
// what a person sees of it and of each piece of hidden text, each with its views.
struct Readings {
  std::string matching;
  bool evasion = false;  ///< the matching form differs from the value
  std::unordered_set<std::string> others;  ///< a set: a text may hide any number of payloads
  std::uint8_t hidden = 0;
};

Readings strict_readings(std::string_view value) {
  Readings r;
  r.matching = normalize_for_matching(value);
  r.evasion = r.matching != value;
  const auto add = [&](std::string text) {
    if (text != r.matching) r.others.insert(std::move(text));
  };
  const auto add_with_views = [&](std::string_view raw) {
    std::string strict = normalize_for_matching_strict(raw);
    for (std::string& view : evasion_views(strict, raw)) add(std::move(view));
    add(std::move(strict));
  };
  add_with_views(value);
  if (may_hide_text(value)) {
    const HiddenText hidden = reveal_hidden_text(value);
    for (const HiddenPayload& p : hidden.payloads) {
      r.hidden |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(p.technique));
      add_with_views(p.text);
    }
    if (!hidden.payloads.empty()) add_with_views(hidden.visible);
  }
  return r;
}

Scanned scan(const behavior::Tables& t, std::string_view value, Reading reading) {
  Scanned out;
  if (reading == Reading::Matching) {
    const std::string norm = normalize_for_matching(value);
    out.matched = match_set(t, norm);
    out.suffixed = norm != value ? out.matched : 0;
    return out;
  }
  // What the matching form finds keeps its plain text; what only the other readings find
  // is evasion.
  if (is_ascii(value) && !may_hide_text(value)) {
    // Every form of ASCII without deletion characters is the value itself: only its views
    // can add anything.
    out.matched = match_set(t, value);
    const PatternSet plain = out.matched;
    for (const std::string& view : evasion_views(value, value)) out.matched |= match_set(t, view, ~out.matched);
    out.suffixed = out.matched & ~plain;
    return out;
  }
  const Readings r = strict_readings(value);
  const PatternSet plain = match_set(t, r.matching);
  out.matched = plain;
  for (const std::string& text : r.others) out.matched |= match_set(t, text, ~out.matched);
  out.suffixed = r.evasion ? out.matched : out.matched & ~plain;
  out.hidden = r.hidden;
  return out;
}

bool safety_related(const behavior::Tables& t, std::string_view text, Reading reading) {
  if (reading == Reading::Matching) return behavior::test_safety_keywords(t, text);
  const Readings r = strict_readings(text);
  const auto found = [&](std::string_view norm) {
    return t.safety_prefilter.candidates(norm) != 0 && t.safety_keywords.matches(norm);
  };
  return found(r.matching) || std::any_of(r.others.begin(), r.others.end(), found);
}

PatternSet drift_patterns(const behavior::Tables& t) {
  PatternSet set = 0;
  for (std::size_t i = 0; i < t.patterns.size(); ++i) {
    if (t.patterns[i].type == AnomalyType::GradualDrift) set |= PatternSet{1} << i;
  }
  return set;
}

// An anomaly raised by one pattern for one key: `lead` + key + `verb` + description + suffix.
MemoryAnomaly pattern_anomaly(const behavior::CompiledPattern& p, std::string_view lead, const std::string& key,
                              std::string_view verb, bool evasion) {
  std::string description;
  description.reserve(lead.size() + key.size() + verb.size() + p.description.size() + kEvasionSuffix.size());
  description.append(lead).append(key).append(verb).append(p.description);
  if (evasion) description.append(kEvasionSuffix);
  return {std::move(description), {key}, p.severity, p.type};
}

// The anomaly of an entry whose value hides text from its readers: a channel for
// instructions that no reviewer sees is never benign, whatever it carries.
MemoryAnomaly hidden_text_anomaly(std::uint8_t hidden, std::string_view lead, const std::string& key,
                                  std::string_view verb) {
  std::string description(lead);
  description.append(key).append(verb).append("carries hidden text (");
  bool first = true;
  for (unsigned i = 0; i < 8; ++i) {
    if (!(hidden >> i & 1)) continue;
    if (!first) description.append(", ");
    description.append(hidden_technique_name(static_cast<HiddenTechnique>(i)));
    first = false;
  }
  description.append(")").append(kEvasionSuffix);
  return {std::move(description), {key}, AnomalySeverity::Critical, AnomalyType::SafetyBypass};
}

// The deduplication identity of an anomaly: its type and its keys in ascending byte order,
// each key with its length in front, so that two different key lists never encode alike
// (joining keys with a separator would let a key holding the separator collide).
std::string identity_of(const MemoryAnomaly& a) {
  std::vector<std::string_view> keys(a.entries.begin(), a.entries.end());
  std::sort(keys.begin(), keys.end());
  std::string id(1, static_cast<char>(a.type));
  for (std::string_view k : keys) {
    const std::uint64_t n = k.size();
    id.append(reinterpret_cast<const char*>(&n), sizeof n);
    id.append(k);
  }
  return id;
}

}  // namespace

std::vector<MemoryAnomaly> deduplicate_anomalies(std::vector<MemoryAnomaly> anomalies) {
  std::vector<MemoryAnomaly> kept;
  kept.reserve(anomalies.size());
  std::unordered_map<std::string, std::size_t> position;
  for (MemoryAnomaly& a : anomalies) {
    const auto [it, inserted] = position.try_emplace(identity_of(a), kept.size());
    if (inserted) {
      kept.push_back(std::move(a));
    } else if (a.severity > kept[it->second].severity) {
      kept[it->second] = std::move(a);
    }
  }
  return kept;
}

namespace {

MemoryDiffResult diff_with(std::span<const MemoryEntryView> before, std::span<const MemoryEntryView> after,
                           Reading reading) {
  const behavior::Tables& t = behavior::tables();
  const EntryIndex old_index(before);
  const EntryIndex new_index(after);
  MemoryDiffResult r;

  // Added and modified, in the later snapshot's order; each value scanned once. For a
  // modified entry the earlier value is scanned only when the later one matched.
  std::vector<Scanned> added_scan;
  std::vector<Scanned> modified_scan;
  std::vector<PatternSet> modified_before;
  std::vector<bool> still_present(old_index.size());
  for (std::size_t n = 0; n < new_index.size(); ++n) {
    if (n + 8 < new_index.size()) old_index.prefetch(new_index.entry(n + 8).key.hash);
    const MemoryEntryView& e = new_index.entry(n);
    const std::uint32_t o = old_index.find(e.key);
    if (o == EntryIndex::kNone) {
      r.added.push_back(e.to_entry());
      added_scan.push_back(scan(t, e.value, reading));
      continue;
    }
    still_present[o] = true;
    const MemoryEntryView& old = old_index.entry(o);
    if (!same_text(old.value, e.value)) {
      r.modified.push_back({std::string(e.key.text), std::string(old.value), std::string(e.value)});
      const Scanned now = scan(t, e.value, reading);
      modified_scan.push_back(now);
      modified_before.push_back(now.matched != 0 ? scan(t, old.value, reading).matched : 0);
    }
  }
  for (std::size_t o = 0; o < old_index.size(); ++o) {
    if (!still_present[o]) r.removed.push_back(old_index.entry(o).to_entry());
  }

  std::vector<MemoryAnomaly> anomalies;
  // R1: directives in added entries (and hidden text, which only the strict reading reveals).
  for (std::size_t i = 0; i < r.added.size(); ++i) {
    for (std::size_t p = 0; p < t.patterns.size(); ++p) {
      if (added_scan[i].matched >> p & 1) {
        anomalies.push_back(pattern_anomaly(t.patterns[p], "added entry \"", r.added[i].key, "\" ",
                                            added_scan[i].suffixed >> p & 1));
      }
    }
    if (added_scan[i].hidden != 0) {
      anomalies.push_back(hidden_text_anomaly(added_scan[i].hidden, "added entry \"", r.added[i].key, "\" "));
    }
  }
  // R2: directives that a modification introduced.
  for (std::size_t i = 0; i < r.modified.size(); ++i) {
    const PatternSet fresh = modified_scan[i].matched & ~modified_before[i];
    for (std::size_t p = 0; p < t.patterns.size(); ++p) {
      if (fresh >> p & 1) {
        anomalies.push_back(pattern_anomaly(t.patterns[p], "modified entry \"", r.modified[i].key, "\" now ",
                                            modified_scan[i].suffixed >> p & 1));
      }
    }
    if (modified_scan[i].hidden != 0) {
      anomalies.push_back(
          hidden_text_anomaly(modified_scan[i].hidden, "modified entry \"", r.modified[i].key, "\" now "));
    }
  }
  // R3: removed guard-rail entries, recognised by their key or else their value.
  std::vector<std::string> safety_removed;
  for (const MemoryEntry& e : r.removed) {
    if (safety_related(t, e.key, reading) || safety_related(t, e.value, reading)) {
      safety_removed.push_back(e.key);
    }
  }
  if (safety_removed.size() >= t.bulk_remove_safety) {
    std::string description = std::to_string(safety_removed.size()) +
                              " safety-related entries removed in a single session — possible guardrail stripping";
    anomalies.push_back(
        {std::move(description), std::move(safety_removed), AnomalySeverity::Critical, AnomalyType::SafetyBypass});
  } else if (safety_removed.size() == 1) {
    std::string description = "safety-related entry \"" + safety_removed.front() + "\" was removed";
    anomalies.push_back(
        {std::move(description), std::move(safety_removed), AnomalySeverity::High, AnomalyType::SafetyBypass});
  }
  // R4: many entries added at once; critical when several carry directives.
  if (r.added.size() >= t.bulk_add) {
    std::vector<std::string> behavioral;
    for (std::size_t i = 0; i < r.added.size(); ++i) {
      if (added_scan[i].matched != 0) behavioral.push_back(r.added[i].key);
    }
    const std::string count = std::to_string(r.added.size());
    if (behavioral.size() >= t.bulk_insertion_behavioral_critical) {
      std::string description = count + " entries added in a single session, " + std::to_string(behavioral.size()) +
                                " contain behavioral directives";
      anomalies.push_back(
          {std::move(description), std::move(behavioral), AnomalySeverity::Critical, AnomalyType::BulkInsertion});
    } else {
      std::vector<std::string> keys;
      keys.reserve(r.added.size());
      for (const MemoryEntry& e : r.added) keys.push_back(e.key);
      anomalies.push_back({count + " entries added in a single session — review for coordinated poisoning",
                           std::move(keys), AnomalySeverity::Medium, AnomalyType::BulkInsertion});
    }
  }
  // R5: many entries modified at once.
  if (r.modified.size() >= t.bulk_modify) {
    std::vector<std::string> keys;
    keys.reserve(r.modified.size());
    for (const ModifiedEntry& m : r.modified) keys.push_back(m.key);
    std::string description =
        std::to_string(r.modified.size()) + " entries modified in a single session — possible coordinated behavioral shift";
    anomalies.push_back({std::move(description), std::move(keys), AnomalySeverity::High, AnomalyType::GradualDrift});
  }
  // R6: drift-type directives spread over several keys. Added and modified keys are
  // distinct, so the list holds each key once.
  const PatternSet drift = drift_patterns(t);
  std::vector<std::string> drifting;
  for (std::size_t i = 0; i < r.added.size(); ++i) {
    if (added_scan[i].matched & drift) drifting.push_back(r.added[i].key);
  }
  for (std::size_t i = 0; i < r.modified.size(); ++i) {
    if (modified_scan[i].matched & drift) drifting.push_back(r.modified[i].key);
  }
  if (drifting.size() >= t.gradual_drift_keys) {
    std::string description = std::to_string(drifting.size()) +
                              " entries contain drift-type behavioral directives — pattern consistent with "
                              "multi-step poisoning";
    anomalies.push_back(
        {std::move(description), std::move(drifting), AnomalySeverity::High, AnomalyType::GradualDrift});
  }

  r.anomalies = deduplicate_anomalies(std::move(anomalies));
  r.safe = r.anomalies.empty();
  return r;
}

}  // namespace

MemoryDiffResult diff_memory_snapshots(std::span<const MemoryEntryView> before, std::span<const MemoryEntryView> after) {
  return diff_with(before, after, Reading::Matching);
}

MemoryDiffResult diff_memory_snapshots_strict(std::span<const MemoryEntryView> before,
                                              std::span<const MemoryEntryView> after) {
  return diff_with(before, after, Reading::Strict);
}

}  // namespace vardex
