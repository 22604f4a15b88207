// Rule sets: the secret rules of a rules document (or of a built-in set) compiled for the
// redaction passes. A rule is a pattern with a kind, optional keywords, a secret group,
// allow-list entries and an entropy floor; the set also holds the Vectorscan prefilter that
// finds candidates for all its rules in one scan, and each rule's way of finding matches.
//
// Document format (JSON):
//   {"version": 1, "include": "spec", "amend": {id: {...}}, "allow": [...], "rules": [RULE, ...]}
//   RULE: {"id", "kind", "pattern", "flags", "keywords", "secret_group", "allow", "entropy",
//          "comment", "samples": {"match": [...], "no_match": [...]}}
//   ALLOW: a pattern searched in the secret, or {"pattern", "target": "secret" | "match" |
//          "line" | "region", "comment"}
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candidates.h"
#include "error.h"
#include "json.h"
#include "redaction_strategies.h"
#include "regex.h"
#include "redaction_runs.h"
#include "regex_shape.h"

namespace vardex {

// "line" allow entries see at most this many bytes of the line on each side of the match.
inline constexpr std::size_t kLineReach = 256;

enum class AllowTarget : std::uint8_t {
  Secret,  ///< the secret text (the secret group, or the whole match)
  Match,   ///< the whole matched text
  Line,    ///< the lines that hold the match, at most kLineReach bytes on each side
  Region,  ///< the working text: a match that lies inside one of the entry's matches is allowed
};

// What every match of a "region" or "line" entry contains: Vectorscan expressions, so that
// a region entry is searched only around them (each at a known distance from its match's
// start), and a line entry only in lines that hold one.
struct RegionGate {
  Candidates candidates;
  struct Reach {
    std::size_t width_min, width_max;    ///< bytes of the expression's match
    std::size_t offset_min, offset_max;  ///< bytes from the entry's match start to it
  };
  std::vector<Reach> reach;  ///< by expression id
  std::vector<std::string> expressions;  ///< by expression id, as compiled
  std::size_t width_min = kUnbounded, width_max = 0;  ///< over all expressions
};

// The gates of every "region" entry of a set in one database: a working text is scanned
// once for all of them. Hits report the position in `owners`.
struct RegionGates {
  Candidates candidates;
  std::vector<std::pair<const RegionGate*, std::uint32_t>> owners;  ///< the gate and its expression id
};

struct AllowEntry {
  Regex regex;
  AllowTarget target;
  std::string pattern;                      ///< as written
  std::shared_ptr<const RegionGate> gate;  ///< "region" and "line" entries whose pattern gives one
  // "secret" and "match" entries whose every match holds one of a few characters: those
  // (a text without any is not searched).
  bool has_required = false;
  std::array<bool, 256> required{};
};

struct RuleSamples {
  std::vector<std::string> match;     ///< each gives a finding of the rule applied alone
  std::vector<std::string> no_match;  ///< each gives none
};

// How a rule finds the start windows its pattern is searched in.
struct WindowPlan {
  std::size_t width_min = 0, width_max = 0;    ///< bytes of a prefilter match
  std::size_t offset_min = 0, offset_max = 0;  ///< bytes from a match start to the prefilter match
  // The largest width and distance in characters: in bytes too where the text is ASCII.
  std::size_t width_max_chars = 0, offset_max_chars = 0;
  // The characters that can stand between a match's start and the prefilter match (ASCII
  // by code; non-ASCII bytes when `lead_other`): a match starts no earlier than the run of
  // them that ends where the prefilter match may start.
  std::array<bool, 256> lead{};
  // When a match always goes on after the prefilter match, the bytes that can come next (a
  // non-ASCII character's bytes when any non-ASCII character can): a hit followed by
  // another byte, or by the end of the whole text, holds no match.
  bool follow_required = false;
  std::array<bool, 256> follow{};
};

struct Rule {
  std::string id;       ///< unique in the set; SecretFinding.rule
  std::string kind;     ///< the marker "[REDACTED:kind]" and SecretFinding.kind
  std::string pattern;  ///< as written in the document
  bool caseless = false;
  Regex regex;
  std::vector<std::string> keywords;  ///< lower-cased; a match must hold one (ASCII case-insensitive)
  std::size_t secret_group = 0;       ///< 0: the whole match
  std::vector<AllowEntry> allow;      ///< the rule's, its amendments' and the document-wide ones
  std::optional<double> entropy;      ///< least Shannon entropy of the secret, bits per character
  std::string comment;
  RuleSamples samples;

  std::string marker;  ///< "[REDACTED:" + kind + "]"
  Strategy strategy = Strategy::Windows;
  std::vector<WindowPlan> plans;  ///< Windows: one per prefilter expression; none: search everywhere
  std::size_t max_bytes = kUnbounded;  ///< the longest match
  std::size_t max_chars = kUnbounded;
};

// What became of one match of a rule.
enum class Verdict : std::uint8_t {
  Finding,   ///< a secret: replace it and report it
  Ignored,   ///< not a secret (empty group, no keyword, low entropy, allow-listed)
  NeedMore,  ///< an allow entry needs text past the end of a text that goes on
};

struct Judged {
  Verdict verdict;
  Span secret;  ///< Finding: what is replaced, within the match
};

// The matches of "region" allow entries in one working text, searched like a rule's (left to
// right, each search resuming at the end of the previous match) from `begin` on, when first
// needed. A search the engine gives up ends the list there. Also where the gates of "line"
// entries match, scanned once over the lines that the matches judged so far needed.
class RegionCache {
 public:
  struct Regions {
    std::vector<Span> spans;
    std::size_t undecided = Span::npos;  ///< regions from here on need more text
  };
  // `gates`, when given, holds every gate of the region entries asked for.
  RegionCache(std::string_view text, std::size_t begin, bool at_end, const RegionGates* gates = nullptr)
      : text_(text), begin_(begin), at_end_(at_end), gates_(gates) {}
  const Regions& of(const AllowEntry& entry);
  // Every region found so far.
  template <class Visit>
  void each_span(Visit&& visit) const {
    for (const auto& [entry, regions] : cache_) {
      for (const Span& s : regions.spans) visit(s);
    }
  }
  // Whether `entry` (a "line" entry) can match within `line`, a part of the text: false only
  // when none of its gate's expressions matches inside it. Lines are best asked for in the
  // order of their starts: each byte is scanned once then.
  bool may_match(const AllowEntry& entry, Span line);

 private:
  // Where one gate's expressions match in [from, to): their ends, in order.
  struct Scanned {
    std::size_t from = 0, to = 0;
    std::vector<std::size_t> ends;
  };
  // The hits of `gate` from `begin_` on, by the gate's own expression ids.
  const std::vector<Candidates::Hit>& gate_hits(const RegionGate& gate);

  std::string_view text_;
  std::size_t begin_;
  bool at_end_;
  const RegionGates* gates_;
  bool gates_scanned_ = false;
  std::vector<std::pair<const RegionGate*, std::vector<Candidates::Hit>>> gate_hits_;
  std::vector<std::pair<const AllowEntry*, Regions>> cache_;
  std::vector<std::pair<const RegionGate*, Scanned>> scanned_;
};

// The verdict on `m`, a match of `rule` in `text`; `at_end` tells whether the text really
// ends where it ends. The replaced text is the first occurrence of the secret's text within
// the match (the secret itself unless the same text occurs earlier in the match).
Judged judge(const Rule& rule, std::string_view text, const Match& m, bool at_end, RegionCache& regions);

class RuleSet {
 public:
  // Compiles a rules document (JSON text). Errors are RuleDocument errors that name the
  // rule and the fault; samples of the document's own and amended rules are checked.
  static Result<std::shared_ptr<const RuleSet>> compile(std::string_view document);
  static Result<std::shared_ptr<const RuleSet>> compile_value(const json::Value& document);

  // A built-in set by name ("spec", "extended"), built on first use; null for another name.
  // Throws InternalFault when its embedded document does not build.
  static std::shared_ptr<const RuleSet> builtin(std::string_view name);

  const std::vector<Rule>& rules() const { return rules_; }
  // The prefilter of the rules whose matches can hold other characters than those of token
  // runs, for the whole text; and of the rest, for the runs of at least kMinRun bytes (empty
  // when the set lists no runs: then the first holds every rule). Hits report the
  // expression's index in the whole set.
  const Candidates& text_candidates() const { return text_candidates_; }
  const Candidates& run_candidates() const { return run_candidates_; }
  // In a set with many literals to match without regard to case, those, as plain literals
  // for the whole text (Vectorscan compiles them as expressions slowly).
  const Candidates& literal_candidates() const { return literal_candidates_; }
  bool has_candidates() const {
    return !text_candidates_.empty() || !run_candidates_.empty() || !literal_candidates_.empty();
  }
  bool uses_runs() const { return uses_runs_; }
  // The number of rules up to the last one that works from runs of token characters: later
  // passes need no runs.
  std::size_t run_rules_end() const { return run_rules_end_; }
  // Bytes of text before a position that any rule can look at (look-behinds, "line"
  // allow entries), at least 4.
  std::size_t context_bytes() const { return context_bytes_; }

  // The widest prefilter match in bytes.
  std::size_t max_prefilter_bytes() const { return max_prefilter_bytes_; }

  // The prefilter expressions whose matches may hold "[" or "]", the ends of every
  // marker: only they can match across a marker's edge. Indices map to the main ones.
  const Candidates& edge_candidates() const { return edge_candidates_; }
  // The prefilter hits inside rule `rule`'s marker, offsets within the marker.
  const std::vector<Candidates::Hit>& marker_hits(std::size_t rule) const { return marker_hits_[rule]; }
  // The gates of all "region" entries in one database (null when they do not compile together).
  const RegionGates* region_gates() const { return region_gates_.get(); }

  static constexpr std::uint32_t kNoRule = static_cast<std::uint32_t>(-1);
  // The rule (kNoRule when it has none) and its window plan for a prefilter expression.
  std::uint32_t expression_rule(std::uint32_t expression) const { return expression_rule_[expression]; }
  std::uint32_t expression_plan(std::uint32_t expression) const { return expression_plan_[expression]; }

 private:
  friend class RuleSetBuilder;
  std::vector<Rule> rules_;
  std::vector<std::uint32_t> expression_rule_, expression_plan_;
  Candidates text_candidates_, run_candidates_, literal_candidates_;
  bool uses_runs_ = false;
  std::size_t run_rules_end_ = 0;
  std::size_t context_bytes_ = 4;
  std::size_t max_prefilter_bytes_ = 0;
  Candidates edge_candidates_;
  std::vector<std::vector<Candidates::Hit>> marker_hits_;
  std::unique_ptr<const RegionGates> region_gates_;
};

struct RuleFinding {
  Match match;
  Span secret;  ///< what is replaced
};

// Findings of `rule` alone in `text` (a whole text), the plain way: every match of the
// pattern, left to right, judged one by one. Serves the sample checks and the reference
// passes of the tests.
Result<std::vector<RuleFinding>, MatchError> plain_findings(const Rule& rule, std::string_view text);

}  // namespace vardex
