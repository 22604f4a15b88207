/*
 * Turns JSON rule documents into a shared RuleSet and decides whether a regex match is a finding.
 * RuleSet::compile checks UTF-8 and JSON. compile_document then reads the top level, copies any
 * included built-in rules, applies amendments, reads and compiles the document's own rules,
 * appends document-wide allow entries and runs samples. RuleSetBuilder::finish then chooses each
 * rule's strategy and prefilter windows and builds the candidate databases and the allow gates. At
 * match time judge filters a match by secret group, keywords, entropy and allow entries.
 * RegionCache keeps per-text state so that "region" and "line" entries are searched once per text.
 * The two built-in sets are each built once on first use.
 */
#include "ruleset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <tuple>
#include <utility>

#include "built_once.h"
#include "embedded.h"
#include "shipped.h"
#include "text.h"

namespace vardex {
namespace {

// A table over bytes from one over ASCII, with `other` for every byte beyond it.
std::array<bool, 256> byte_table(const std::array<bool, 128>& ascii, bool other) {
  std::array<bool, 256> table{};
  // The first 128 entries come straight from the ASCII table.
  std::copy(ascii.begin(), ascii.end(), table.begin());
  // Bytes 128–255 are UTF-8 lead and continuation bytes and all get the one value `other`, so a
  // table built with other=true accepts any non-ASCII character.
  std::fill(table.begin() + 128, table.end(), other);
  return table;
}

// Adds no escaping: a key that holds a quote shows as is. Used only to build error messages.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

// An id allows lowercase letters, digits and "_", from 1 to 64 characters: "aws_key_2" passes;
// "AWS" and an empty string fail.
bool is_id(std::string_view s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A kind is wider than an id: it also allows uppercase letters, "." and "-", so "Api.Key-v2"
// passes where it would fail is_id.
bool is_kind(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '-';
         });
}

// Lowers only the bytes A–Z by adding 32. Bytes of multibyte UTF-8 sequences are never in that
// range and pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The needle must already be lowercase: only the text is lowered, one byte at a time as it is
// compared. Example: text "X-Api-Key" with needle "api" matches at i=2. An empty needle always
// returns true.
bool contains_caseless(std::string_view text, std::string_view lower_needle) {
  // Also guards the loop bound below: with a longer needle, i + size would exceed the text size at
  // once.
  if (lower_needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < lower_needle.size()) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != lower_needle[j]) break;
      ++j;
    }
    if (j == lower_needle.size()) return true;
  }
  return false;
}

// Gives Shannon entropy in bits per code point, not per byte. Example: "aabb" has two code points
// each with p=0.5, giving 1.0; "abcd" gives 2.0. Empty text has no counts and gives 0.
double shannon_entropy(std::string_view text) {
  std::unordered_map<char32_t, std::size_t> counts;
  std::size_t n = 0;
  // next_code_point advances pos by one whole character, and n counts the characters, so every
  // probability below uses the character count as its denominator.
  for (std::size_t pos = 0; pos < text.size(); ++n) ++counts[next_code_point(text, pos)];
  double h = 0;
  for (const auto& [cp, count] : counts) {
    const double p = static_cast<double>(count) / static_cast<double>(n);
    h -= p * std::log2(p);
  }
  return h;
}

// Skips UTF-8 continuation bytes (bit pattern 10xxxxxx) forward to the next character start. A pos
// at or past the end is returned unchanged.
std::size_t char_start_at_or_after(std::string_view t, std::size_t pos) {
  while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}
// Steps back over continuation bytes to the start of the character that contains pos. pos equal to
// t.size() is already a boundary and is left alone.
std::size_t char_start_at_or_before(std::string_view t, std::size_t pos) {
  while (pos > 0 && pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

// ---------------------------------------------------------------------------------------
// Reading documents

// A rule as a document gives it, before compiling.
struct AllowSource {
  // Regex text of the entry, compiled later by compile_allow. Empty patterns are rejected while
  // reading.
  std::string pattern;
  // Secret is the default both for a bare string entry and for an object without "target".
  AllowTarget target = AllowTarget::Secret;
};

// All fields as read and checked by read_rule. The regex itself is compiled later by compile_rule.
struct RuleSource {
  std::string id, kind, pattern;
  bool caseless = false;
  std::vector<std::string> keywords;
  // Index into the match's groups that holds the secret. compile_rule rejects it when it exceeds
  // the pattern's capture count.
  std::size_t secret_group = 0;
  std::vector<AllowSource> allow;
  // Unset means no entropy floor. When set, judge ignores matches whose secret falls below it.
  std::optional<double> entropy;
  std::string comment;
  RuleSamples samples;
};

// What "amend" may add to an included rule. entropy and comment are optional because they replace
// the rule's values only when given, while allow, keywords and samples are appended.
struct Amendment {
  std::vector<AllowSource> allow;
  std::optional<double> entropy;
  std::vector<std::string> keywords;
  std::optional<std::string> comment;
  RuleSamples samples;
};

// Validates JSON values and builds errors prefixed with where_, a path such as `rule "x": allow
// 2`, so every message names the spot in the document.
class Reader {
 public:
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // Every error from reading a document goes through here as a rule_document error.
  [[nodiscard]] VardexError fault(std::string_view what) const { return VardexError::rule_document(where_ + ": " + std::string(what)); }

  // Dereferences as_object() unchecked, so callers check that the value is an object first. The
  // first key not in `allowed` fails; key order follows the object.
  Status keys(const json::Value& v, std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, value] : *v.as_object()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return fault("unknown key " + quoted(key));
    }
    return {};
  }

  // Returns a copy of the string. A number, list or other value fails with a message naming the
  // key.
  Result<std::string> text(const json::Value& v, std::string_view key) const {
    const std::string* s = v.as_string();
    if (s == nullptr) return fault(quoted(key) + " must be a string");
    return *s;
  }

  // With non_empty, an empty string anywhere in the list fails the whole list. An empty list is
  // accepted either way.
  Result<std::vector<std::string>> texts(const json::Value& v, std::string_view key, bool non_empty) const {
    const std::string what = quoted(key) + " must be a list of " + (non_empty ? "non-empty " : "") + "strings";
    const json::Array* a = v.as_array();
    if (a == nullptr) return fault(what);
    std::vector<std::string> out;
    for (const json::Value& item : *a) {
      const std::string* s = item.as_string();
      if (s == nullptr || (non_empty && s->empty())) return fault(what);
      out.push_back(*s);
    }
    return out;
  }

  // Parses the number's source text with stod. Text that stod rejects or cannot represent (it
  // throws on overflow such as 1e400) clears n and so fails, as do non-finite and negative values.
  // 0 is accepted.
  Result<double> number(const json::Value& v, std::string_view key) const {
    const json::Number* n = v.as_number();
    double d = 0;
    if (n != nullptr) {
      try {
        d = std::stod(n->text);
      } catch (...) {
        n = nullptr;
      }
    }
    if (n == nullptr || !std::isfinite(d) || d < 0) return fault(quoted(key) + " must be a number of at least 0");
    return d;
  }

  // Each item is either a bare pattern string or an object with "pattern", optional "target" and
  // optional "comment". A per-item Reader makes errors name the item's index.
  Result<std::vector<AllowSource>> allow(const json::Value& v) const {
    const json::Array* a = v.as_array();
    if (a == nullptr) return fault("\"allow\" must be a list");
    std::vector<AllowSource> out;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const json::Value& item = (*a)[i];
      const Reader entry(where_ + ": allow " + std::to_string(i));
      AllowSource src;
      if (const std::string* s = item.as_string()) {
        src.pattern = *s;
      } else if (item.as_object() != nullptr) {
        VARDEX_RETURN_IF_ERROR(entry.keys(item, {"pattern", "target", "comment"}));
        const json::Value* pattern = item.find("pattern");
        if (pattern == nullptr) return entry.fault("missing \"pattern\"");
        VARDEX_ASSIGN_OR_RETURN(src.pattern, entry.text(*pattern, "pattern"));
        if (const json::Value* target = item.find("target")) {
          VARDEX_ASSIGN_OR_RETURN(const std::string t, entry.text(*target, "target"));
          if (t == "secret") {
            src.target = AllowTarget::Secret;
          } else if (t == "match") {
            src.target = AllowTarget::Match;
          } else if (t == "line") {
            src.target = AllowTarget::Line;
          } else if (t == "region") {
            src.target = AllowTarget::Region;
          } else {
            return entry.fault("\"target\" must be \"secret\", \"match\", \"line\" or \"region\"");
          }
        }
        // The comment is only checked to be a string; it is not kept.
        if (const json::Value* comment = item.find("comment")) VARDEX_RETURN_IF_ERROR(entry.text(*comment, "comment"));
      } else {
        return entry.fault("must be a pattern or an object");
      }
      // Applies to both forms, so "" and {"pattern": ""} fail alike.
      if (src.pattern.empty()) return entry.fault("the pattern is empty");
      out.push_back(std::move(src));
    }
    return out;
  }

  // Both lists are optional. Samples may be empty strings, since texts is called with non_empty
  // false.
  Result<RuleSamples> samples(const json::Value& v) const {
    if (v.as_object() == nullptr) return fault("\"samples\" must be an object");
    VARDEX_RETURN_IF_ERROR(keys(v, {"match", "no_match"}));
    RuleSamples out;
    if (const json::Value* m = v.find("match")) {
      VARDEX_ASSIGN_OR_RETURN(out.match, texts(*m, "match", false));
    }
    if (const json::Value* m = v.find("no_match")) {
      VARDEX_ASSIGN_OR_RETURN(out.no_match, texts(*m, "no_match", false));
    }
    return out;
  }

  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// Reads the id before anything else, so that once it is valid every later error is reported as
// `rule "id"` instead of `rules[n]`.
Result<RuleSource> read_rule(const json::Value& v, std::size_t index) {
  Reader r("rules[" + std::to_string(index) + "]");
  if (v.as_object() == nullptr) return r.fault("must be an object");
  RuleSource src;
  if (const json::Value* id = v.find("id")) {
    VARDEX_ASSIGN_OR_RETURN(src.id, r.text(*id, "id"));
    if (!is_id(src.id)) return r.fault("\"id\" must be 1 to 64 of the characters a-z, 0-9 and \"_\"");
    // The index-based Reader is replaced once the id is known. An invalid id is still reported by
    // index.
    r = Reader("rule " + quoted(src.id));
  } else {
    return r.fault("missing \"id\"");
  }
  // Checked after the id, so an unknown key is reported under the rule's name.
  VARDEX_RETURN_IF_ERROR(r.keys(v, {"id", "kind", "pattern", "flags", "keywords", "secret_group", "allow", "entropy",
                                    "comment", "samples"}));
  const json::Value* kind = v.find("kind");
  if (kind == nullptr) return r.fault("missing \"kind\"");
  VARDEX_ASSIGN_OR_RETURN(src.kind, r.text(*kind, "kind"));
  if (!is_kind(src.kind)) return r.fault("\"kind\" must be 1 to 64 of the characters A-Z, a-z, 0-9, \"_\", \".\" and \"-\"");
  const json::Value* pattern = v.find("pattern");
  if (pattern == nullptr) return r.fault("missing \"pattern\"");
  VARDEX_ASSIGN_OR_RETURN(src.pattern, r.text(*pattern, "pattern"));
  if (src.pattern.empty()) return r.fault("the pattern is empty");
  if (const json::Value* flags = v.find("flags")) {
    VARDEX_ASSIGN_OR_RETURN(const std::string f, r.text(*flags, "flags"));
    // Only the empty string and "i" are allowed; "i" makes the rule's pattern caseless.
    if (f != "" && f != "i") return r.fault("\"flags\" must be \"\" or \"i\"");
    src.caseless = f == "i";
  }
  if (const json::Value* keywords = v.find("keywords")) {
    VARDEX_ASSIGN_OR_RETURN(src.keywords, r.texts(*keywords, "keywords", true));
  }
  if (const json::Value* group = v.find("secret_group")) {
    const auto g = group->as_int64();
    // as_int64 is empty for non-integers such as 1.5 or "1", and those fail together with values
    // outside 0–99.
    if (!g || *g < 0 || *g > 99) return r.fault("\"secret_group\" must be a whole number from 0 to 99");
    src.secret_group = static_cast<std::size_t>(*g);
  }
  if (const json::Value* allow = v.find("allow")) {
    VARDEX_ASSIGN_OR_RETURN(src.allow, r.allow(*allow));
  }
  if (const json::Value* entropy = v.find("entropy")) {
    VARDEX_ASSIGN_OR_RETURN(src.entropy, r.number(*entropy, "entropy"));
  }
  if (const json::Value* comment = v.find("comment")) {
    VARDEX_ASSIGN_OR_RETURN(src.comment, r.text(*comment, "comment"));
  }
  if (const json::Value* samples = v.find("samples")) {
    VARDEX_ASSIGN_OR_RETURN(src.samples, r.samples(*samples));
  }
  return src;
}

// Same checks as read_rule for the keys the two share. Identity and matching keys (id, kind,
// pattern, flags, secret_group) cannot be amended and count as unknown keys.
Result<Amendment> read_amendment(const json::Value& v, const std::string& id) {
  const Reader r("amend " + quoted(id));
  if (v.as_object() == nullptr) return r.fault("must be an object");
  VARDEX_RETURN_IF_ERROR(r.keys(v, {"allow", "entropy", "keywords", "comment", "samples"}));
  Amendment a;
  if (const json::Value* allow = v.find("allow")) {
    VARDEX_ASSIGN_OR_RETURN(a.allow, r.allow(*allow));
  }
  if (const json::Value* entropy = v.find("entropy")) {
    VARDEX_ASSIGN_OR_RETURN(a.entropy, r.number(*entropy, "entropy"));
  }
  if (const json::Value* keywords = v.find("keywords")) {
    VARDEX_ASSIGN_OR_RETURN(a.keywords, r.texts(*keywords, "keywords", true));
  }
  if (const json::Value* comment = v.find("comment")) {
    VARDEX_ASSIGN_OR_RETURN(a.comment, r.text(*comment, "comment"));
  }
  if (const json::Value* samples = v.find("samples")) {
    VARDEX_ASSIGN_OR_RETURN(a.samples, r.samples(*samples));
  }
  return a;
}

// ---------------------------------------------------------------------------------------
// Compiling

Result<std::vector<AllowEntry>> compile_allow(const std::vector<AllowSource>& sources, const std::string& where) {
  // Compiles the entries in order. The first bad pattern fails the whole list, and the error names
  // its index under `where`.
  std::vector<AllowEntry> out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Allow patterns are always compiled case-sensitively, whatever the rule's own flags.
    auto regex = Regex::compile(sources[i].pattern, false);
    if (!regex) {
      return VardexError::rule_document(where + ": allow " + std::to_string(i) + ": bad pattern: " + regex.error());
    }
    // The gate starts null. RuleSetBuilder::finish sets it later for "line" and "region" entries
    // only.
    out.push_back({std::move(regex).value(), sources[i].target, sources[i].pattern, nullptr});
    // Required bytes are kept only for targets judged against a short text, the secret or the
    // match. judge_allow skips the regex when the text holds none of these bytes.
    if (sources[i].target == AllowTarget::Secret || sources[i].target == AllowTarget::Match) {
      const RegexShape shape = regex_shape(sources[i].pattern, false);
      AllowEntry& a = out.back();
      // When the shape is not understood, has_required stays false, so the entry is always
      // searched.
      a.has_required = shape.understood && shape.has_required;
      a.required = byte_table(shape.required, false);
    }
  }
  return out;
}

// The gate of a "region" entry (its expressions at a bounded distance from the match start)
// or of a "line" entry (anywhere in the match, and as few as two literal characters: the
// alternative is a search of the whole line), when its pattern has a prefilter selective
// enough.
std::shared_ptr<const RegionGate> allow_gate(const std::string& pattern, AllowTarget target) {
  // Returns null, meaning "search without a gate", when the pattern has no prefilters.
  const RegexShape shape = regex_shape(pattern, false);
  if (shape.prefilters.empty()) return nullptr;
  const bool region = target == AllowTarget::Region;
  auto gate = std::make_shared<RegionGate>();
  std::vector<std::string> expressions;
  std::vector<std::uint32_t> ids;
  for (const Prefilter& pf : shape.prefilters) {
    // A region needs at least 3 literal characters and a bounded offset to place the match start.
    // A line needs 2. If any one prefilter falls short, the whole entry gets no gate.
    if (pf.literal_chars < (region ? 3U : 2U) || (region && pf.offset_max == kUnbounded)) return nullptr;
    // Ids are positions in the gate's own list, so a hit's expression indexes reach directly.
    ids.push_back(static_cast<std::uint32_t>(expressions.size()));
    expressions.push_back(pf.expression);
    // The width and offset bounds of each expression, used later to turn a hit's end into the
    // range of starts the entry's match can have.
    gate->reach.push_back({pf.width_min, pf.width_max, pf.offset_min, pf.offset_max});
    gate->expressions.push_back(pf.expression);
    gate->width_min = std::min(gate->width_min, pf.width_min);
    gate->width_max = std::max(gate->width_max, pf.width_max);
  }
  std::vector<std::size_t> refused;
  gate->candidates = Candidates::build(expressions, ids, refused);
  // A refused expression or an empty database also means no gate.
  if (!refused.empty() || gate->candidates.empty()) return nullptr;
  return gate;
}

// The gates of the "region" entries in `gates` as one database; null when there are none
// or they do not compile together (each is then scanned on its own).
std::unique_ptr<const RegionGates> combined_region_gates(
    const std::vector<std::tuple<AllowTarget, std::string, std::shared_ptr<const RegionGate>>>& gates) {
  // owners maps each expression of the combined database back to its gate and to that expression's
  // index within the gate.
  auto out = std::make_unique<RegionGates>();
  std::vector<std::string> expressions;
  std::vector<std::uint32_t> ids;
  for (const auto& [target, pattern, gate] : gates) {
    // "line" gates are skipped: may_match scans each of them itself, line by line.
    if (target != AllowTarget::Region || gate == nullptr) continue;
    for (std::size_t i = 0; i < gate->expressions.size(); ++i) {
      ids.push_back(static_cast<std::uint32_t>(expressions.size()));
      expressions.push_back(gate->expressions[i]);
      out->owners.emplace_back(gate.get(), static_cast<std::uint32_t>(i));
    }
  }
  if (expressions.empty()) return nullptr;
  std::vector<std::size_t> refused;
  out->candidates = Candidates::build(expressions, ids, refused);
  // Any refusal drops the combined database. gate_hits then scans each region gate on its own.
  if (!refused.empty() || out->candidates.empty()) return nullptr;
  return out;
}

// An ASCII letter as a class of both cases, any other character escaped.
std::string keyword_expression(const std::vector<std::string>& keywords) {
  // Keywords are joined as alternatives. Example: "ab1-" becomes "[aA][bB]1\x{2d}"; a second
  // keyword adds "|" and its own expression.
  std::string out;
  for (const std::string& k : keywords) {
    if (!out.empty()) out += "|";
    for (std::size_t pos = 0; pos < k.size();) {
      const char32_t cp = next_code_point(k, pos);
      if (cp >= 'a' && cp <= 'z') {
        out += "[";
        out += static_cast<char>(cp);
        // cp - 32 is the uppercase form of an ASCII lowercase letter. Keywords reach this point
        // already lowered by ascii_lower, so other letters only come through the escape branch.
        out += static_cast<char>(cp - 32);
        out += "]";
      } else if (cp >= '0' && cp <= '9') {
        out += static_cast<char>(cp);  // written plainly: Vectorscan compiles escapes slowly
      } else {
        char buf[16];
        // 16 bytes holds the longest form, "\x{10ffff}" plus its terminator.
        std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
        out += buf;
      }
    }
  }
  return out;
}

// Compiles the pattern, checks it against secret_group and the allow entries, then moves the
// source fields into the Rule. Any check that fails returns a rule_document error naming the rule.
Result<Rule> compile_rule(RuleSource src) {
  const std::string where = "rule " + quoted(src.id);
  Rule rule;
  auto regex = Regex::compile(src.pattern, src.caseless);
  if (!regex) return VardexError::rule_document(where + ": bad pattern: " + regex.error());
  rule.regex = std::move(regex).value();
  // A pattern with minimum length 0 could match at every position, so it is refused.
  if (rule.regex.min_length() == 0) return VardexError::rule_document(where + ": the pattern can match empty text");
  // The group may equal capture_count because groups are counted from 1. Example: a pattern with
  // two groups accepts 0, 1 and 2 and rejects 3.
  if (src.secret_group > rule.regex.capture_count()) {
    return VardexError::rule_document(where + ": \"secret_group\" is " + std::to_string(src.secret_group) +
                                      " but the pattern has " + std::to_string(rule.regex.capture_count()) +
                                      " capturing groups");
  }
  VARDEX_ASSIGN_OR_RETURN(rule.allow, compile_allow(src.allow, where));
  rule.id = std::move(src.id);
  rule.kind = std::move(src.kind);
  rule.pattern = std::move(src.pattern);
  rule.caseless = src.caseless;
  // Lowered because contains_caseless in judge expects lowercase needles.
  for (const std::string& k : src.keywords) rule.keywords.push_back(ascii_lower(k));
  rule.secret_group = src.secret_group;
  rule.entropy = src.entropy;
  rule.comment = std::move(src.comment);
  rule.samples = std::move(src.samples);
  // Example: kind "jwt" gives the marker "[REDACTED:jwt]". Its prefilter hits are computed at the
  // end of finish.
  rule.marker = "[REDACTED:" + rule.kind + "]";
  return rule;
}

}  // namespace

// Builds a set from compiled rules: chooses each rule's strategy and windows and compiles
// the prefilter of the whole set.
class RuleSetBuilder {
 public:
  // Rules are taken by value and changed in place: plans, strategy and window sizes are filled in
  // here, then the rules move into the set.
  static std::shared_ptr<const RuleSet> finish(std::vector<Rule> rules) {
    auto set = std::make_shared<RuleSet>();
    std::vector<std::string> expressions;
    std::vector<std::pair<std::size_t, std::size_t>> owners;  // expression -> (rule, plan)
    std::vector<bool> brackets;                               // expression -> may hold "[" or "]"
    std::vector<bool> in_runs;                                // expression -> its rule matches within runs
    std::vector<std::vector<std::string>> literal_sets;       // expression -> as caseless literals
    for (std::size_t r = 0; r < rules.size(); ++r) {
      Rule& rule = rules[r];
      // Rules copied from a built-in set already carry plans, so they are rebuilt from nothing.
      rule.plans.clear();
      rule.strategy = hand_strategy(rule.pattern, rule.caseless);
      // Lookbehind is counted in characters, and a UTF-8 character takes up to 4 bytes. Example: a
      // lookbehind of 2 characters needs (2+1)*4 = 12 bytes of context.
      const std::size_t lookbehind = (rule.regex.max_lookbehind() + 1) * 4;
      set->context_bytes_ = std::max(set->context_bytes_, lookbehind);
      for (const AllowEntry& a : rule.allow) {
        // Line entries look up to kLineReach bytes around a match; the 4 extra bytes cover one
        // more whole character.
        if (a.target == AllowTarget::Line) set->context_bytes_ = std::max(set->context_bytes_, kLineReach + 4);
        if (a.target == AllowTarget::Region) {
          set->context_bytes_ = std::max(set->context_bytes_, (a.regex.max_lookbehind() + 1) * 4);
        }
      }
      // Rules with a hand-written strategy get no prefilter plans. run_rules_end_ ends up one past
      // the last such rule.
      if (rule.strategy != Strategy::Windows) {
        set->uses_runs_ = true;
        set->run_rules_end_ = r + 1;
        continue;
      }
      const RegexShape shape = regex_shape(rule.pattern, rule.caseless);
      // kUnbounded stands in for every size when the shape is not understood, so windows derived
      // from it stay unbounded.
      rule.max_bytes = shape.understood ? shape.max_bytes : kUnbounded;
      rule.max_chars = shape.understood ? shape.max_chars : kUnbounded;
      std::size_t least_literal = kUnbounded, least_width = kUnbounded;
      for (const Prefilter& pf : shape.prefilters) {
        least_literal = std::min(least_literal, pf.literal_chars);
        least_width = std::min(least_width, pf.width_min);
      }
      struct Plan {
        std::string expression;
        WindowPlan window;
        bool brackets;
        std::vector<std::string> literals;  ///< the expression as caseless literals, if it is that
      };
      std::vector<Plan> plans;
      // strong means there are prefilters and each has at least 2 literal characters. Without
      // that, a rule with no keywords may still use its prefilters if each is at least 6 bytes
      // wide. Otherwise keywords are used, and with neither the rule has no plans.
      const bool strong = !shape.prefilters.empty() && least_literal >= 2;
      if (strong || (rule.keywords.empty() && !shape.prefilters.empty() && least_width >= 6)) {
        for (const Prefilter& pf : shape.prefilters) {
          // One window per prefilter, carrying its width and offset bounds in bytes and characters
          // and its lead and follow byte tables.
          WindowPlan window{pf.width_min, pf.width_max, pf.offset_min, pf.offset_max, pf.width_max_chars, pf.offset_max_chars};
          window.lead = byte_table(pf.lead_ascii, pf.lead_other);
          window.follow_required = pf.follow_required;
          window.follow = byte_table(pf.follow_ascii, pf.follow_other);
          plans.push_back({pf.expression, window, pf.brackets, pf.caseless_literals});
        }
      } else if (!rule.keywords.empty()) {
        std::size_t shortest = kUnbounded, longest = 0, longest_chars = 0;
        bool brackets = false;
        for (const std::string& k : rule.keywords) {
          shortest = std::min(shortest, k.size());
          longest = std::max(longest, k.size());
          longest_chars = std::max(longest_chars, char_count(k));
          brackets = brackets || k.find_first_of("[]") != std::string::npos;
        }
        // Subtracts without going below zero and keeps kUnbounded unbounded.
        auto less = [](std::size_t total, std::size_t part) {
          return total == kUnbounded ? kUnbounded : total - std::min(total, part);
        };
        // The keyword may lie anywhere in the match. Example: max_bytes 40 with a shortest keyword
        // of 5 bytes gives widths 5..longest and offsets 0..35. The character offset is max_chars
        // less one.
        WindowPlan window{shortest, longest, 0, less(rule.max_bytes, shortest), longest_chars, less(rule.max_chars, 1)};
        window.lead.fill(true);  // a keyword may stand anywhere in the match
        plans.push_back({keyword_expression(rule.keywords), window, brackets, rule.keywords});
      }
      // A rule counts as lying within runs only when its shape says so and it is at least kMinRun
      // characters long.
      const bool within_runs = shape.understood && shape.within_runs && shape.min_chars >= kMinRun;
      for (std::size_t i = 0; i < plans.size(); ++i) {
        // The widest window of any plan, kept on the set.
        set->max_prefilter_bytes_ = std::max(set->max_prefilter_bytes_, plans[i].window.width_max);
        expressions.push_back(std::move(plans[i].expression));
        owners.emplace_back(r, i);
        brackets.push_back(plans[i].brackets);
        in_runs.push_back(within_runs);
        literal_sets.push_back(std::move(plans[i].literals));
        rule.plans.push_back(plans[i].window);
      }
    }
    // Where a set lists runs anyway, the rules whose matches lie within runs are scanned
    // for only there; that pays for a second scan once they are many.
    constexpr std::size_t kWorthASecondScan = 32;
    // Counts expressions, not rules. Example: 40 run-bound expressions with uses_runs_ set send
    // those 40 to the run database; 31 keep everything in one text database.
    const bool split = set->uses_runs_ && static_cast<std::size_t>(std::count(in_runs.begin(), in_runs.end(), true)) >= kWorthASecondScan;
    // Vectorscan compiles a literal without regard to case as an expression in about a
    // millisecond and as a literal in microseconds: where they are many, they go that way.
    constexpr std::size_t kManyCaselessLiterals = 64;
    // Literal mode is all or nothing: once 64 expressions are literal sets, every expression that
    // has literals goes to the literal database, and none of them to the text or run database.
    const bool literals = static_cast<std::size_t>(std::count_if(literal_sets.begin(), literal_sets.end(), [](const auto& l) {
                            return !l.empty();
                          })) >= kManyCaselessLiterals;
    std::vector<std::string> literal_strings;
    std::vector<std::uint32_t> literal_ids;
    std::vector<std::string> text_exprs, run_exprs;
    std::vector<std::uint32_t> text_ids, run_ids;
    // Ids are global expression indexes in every database, so any hit maps back through owners and
    // expression_rule_.
    for (std::size_t e = 0; e < expressions.size(); ++e) {
      if (literals && !literal_sets[e].empty()) {
        for (const std::string& l : literal_sets[e]) {
          literal_strings.push_back(l);
          literal_ids.push_back(static_cast<std::uint32_t>(e));
        }
        continue;
      }
      // Without split, every expression not in the literal database goes to the text database.
      const bool runs = split && in_runs[e];
      (runs ? run_exprs : text_exprs).push_back(expressions[e]);
      (runs ? run_ids : text_ids).push_back(static_cast<std::uint32_t>(e));
    }
    std::vector<std::size_t> refused;
    set->text_candidates_ = Candidates::build(text_exprs, text_ids, refused);
    // refused holds positions in text_exprs. text_ids turns each into an expression and owners
    // turns that into its rule, and the whole rule loses its plans.
    for (std::size_t i : refused) rules[owners[text_ids[i]].first].plans.clear();  // searched everywhere instead
    set->run_candidates_ = Candidates::build(run_exprs, run_ids, refused);
    for (std::size_t i : refused) rules[owners[run_ids[i]].first].plans.clear();
    set->literal_candidates_ = Candidates::build_caseless_literals(literal_strings, literal_ids);
    set->expression_rule_.resize(expressions.size());
    set->expression_plan_.resize(expressions.size());
    // Expressions of rules whose plans were cleared map to kNoRule, so hits on them lead nowhere.
    for (std::size_t e = 0; e < expressions.size(); ++e) {
      const auto [r, plan] = owners[e];
      const bool kept = !rules[r].plans.empty();
      set->expression_rule_[e] = kept ? static_cast<std::uint32_t>(r) : RuleSet::kNoRule;
      set->expression_plan_[e] = static_cast<std::uint32_t>(plan);
    }
    // The expressions that can match across a marker's edge, and the hits inside each
    // marker: together they give the candidates that a replacement creates.
    std::vector<std::string> edge;
    std::vector<std::uint32_t> edge_ids;
    for (std::size_t e = 0; e < expressions.size(); ++e) {
      // Only expressions whose text may hold "[" or "]" and whose rule kept its plans can match
      // across a marker edge.
      if (brackets[e] && set->expression_rule_[e] != RuleSet::kNoRule) {
        edge.push_back(expressions[e]);
        edge_ids.push_back(static_cast<std::uint32_t>(e));
      }
    }
    set->edge_candidates_ = Candidates::build(edge, edge_ids, refused);
    if (!refused.empty()) {
      // Each of these compiled on its own above; together they must.
      throw InternalFault("prefilter: the expressions that match across markers do not compile together");
    }
    // "region" and "line" entries: one gate per target and pattern text, shared by the rules
    // that have it.
    std::vector<std::tuple<AllowTarget, std::string, std::shared_ptr<const RegionGate>>> gates;
    // Document-wide allow entries are copied into every rule, so the same pattern often repeats.
    // The linear search gives each target and pattern one shared gate.
    for (Rule& rule : rules) {
      for (AllowEntry& a : rule.allow) {
        if (a.target != AllowTarget::Region && a.target != AllowTarget::Line) continue;
        auto known = std::find_if(gates.begin(), gates.end(),
                                  [&](const auto& g) { return std::get<0>(g) == a.target && std::get<1>(g) == a.pattern; });
        if (known == gates.end()) {
          // allow_gate may return null, and the null is shared too, so those entries are always
          // searched.
          gates.emplace_back(a.target, a.pattern, allow_gate(a.pattern, a.target));
          known = std::prev(gates.end());
        }
        a.gate = std::get<2>(*known);
      }
    }
    // Built once every rule's gates are known. Only "region" gates are combined.
    set->region_gates_ = combined_region_gates(gates);
    set->rules_ = std::move(rules);
    // One hit list per rule, holding what the set's databases find inside that rule's marker text.
    // It is filled only after rules_ has received the rules.
    set->marker_hits_.resize(set->rules_.size());
    for (std::size_t r = 0; r < set->rules_.size(); ++r) {
      const std::string& marker = set->rules_[r].marker;
      set->text_candidates_.scan(marker, 0, marker.size(), set->marker_hits_[r]);
      set->run_candidates_.scan(marker, 0, marker.size(), set->marker_hits_[r]);
      set->literal_candidates_.scan(marker, 0, marker.size(), set->marker_hits_[r]);
    }
    return set;
  }
};

// On the first call, scans the combined region database once over [begin_, end) and files each hit
// under its owning gate, with the hit's expression renumbered to the gate's own index. Later calls
// only look up buckets.
const std::vector<Candidates::Hit>& RegionCache::gate_hits(const RegionGate& gate) {
  auto bucket = [&](const RegionGate* g) {
    return std::find_if(gate_hits_.begin(), gate_hits_.end(), [&](const auto& b) { return b.first == g; });
  };
  if (gates_ != nullptr && !gates_scanned_) {
    gates_scanned_ = true;
    for (const auto& [owner, id] : gates_->owners) {
      // Every owner gets a bucket even with no hits, so a gate in the combined database is never
      // scanned again on its own.
      if (bucket(owner) == gate_hits_.end()) gate_hits_.emplace_back(owner, std::vector<Candidates::Hit>{});
    }
    std::vector<Candidates::Hit> hits;
    gates_->candidates.scan(text_, begin_, text_.size(), hits);
    for (const Candidates::Hit& h : hits) {
      const auto& [owner, id] = gates_->owners[h.expression];
      bucket(owner)->second.push_back({id, h.end});
    }
  }
  auto it = bucket(&gate);
  // Such a gate is scanned alone once, and its hits are cached like the rest.
  if (it == gate_hits_.end()) {  // a gate that the set's database does not hold
    gate_hits_.emplace_back(&gate, std::vector<Candidates::Hit>{});
    it = std::prev(gate_hits_.end());
    gate.candidates.scan(text_, begin_, text_.size(), it->second);
  }
  return it->second;
}

// Memoised per entry address, so each entry is searched at most once per RegionCache. Spans come
// out in ascending order of start, which judge_allow relies on for upper_bound.
const RegionCache::Regions& RegionCache::of(const AllowEntry& entry) {
  for (const auto& [e, regions] : cache_) {
    if (e == &entry) return regions;
  }
  Regions regions;
  // The starts a match can have: everywhere, or with a gate around its expressions' hits.
  std::vector<Span> windows;
  std::size_t unseen = text_.size();  // starts from here on may belong to hits not yet seen
  if (entry.gate) {
    // Each hit bounds the start of a match holding it. Example: a hit ending at 100 with width
    // 3..5 and offset 0..10 allows starts from 85 to 97, giving the window {85, 98}.
    for (const Candidates::Hit& h : gate_hits(*entry.gate)) {
      const RegionGate::Reach& r = entry.gate->reach[h.expression];
      // A hit too near the text start for even its shortest width and offset leaves no start.
      if (h.end < r.width_min + r.offset_min) continue;
      const std::size_t hi = h.end - r.width_min - r.offset_min;
      const std::size_t far = r.width_max + r.offset_max;
      const std::size_t lo = std::max(begin_, h.end < far ? begin_ : h.end - far);
      if (hi >= lo) windows.push_back({lo, hi + 1});
    }
    std::sort(windows.begin(), windows.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    // Before the end of input, a hit may still lie beyond the text. Example: a text of 1000 bytes
    // and a reach of 15 makes starts from 985 on undecided.
    if (!at_end_) {
      for (const RegionGate::Reach& r : entry.gate->reach) {
        const std::size_t far = r.width_max + r.offset_max;
        unseen = std::min(unseen, std::max(begin_, text_.size() - std::min(text_.size(), far)));
      }
    }
  } else {
    // Without a gate, every start from begin_ to the text end, inclusive, is tried.
    windows.push_back({begin_, text_.size() + 1});
  }
  std::size_t pos = begin_;
  bool aborted = false;  // a search the engine gave up ends the list
  for (const Span& window : windows) {
    // Starts at or past unseen are left undecided, not searched.
    const std::size_t last = std::min(window.end - 1, unseen);  // the last start tried
    // Stops at an engine failure, at an undecided position, or when pos passes the window. pos
    // carries over between windows, so overlapping windows never search the same start twice.
    while (!aborted && std::max(pos, window.begin) <= last && pos <= text_.size() && regions.undecided == Span::npos) {
      // The search must begin on a character boundary.
      const std::size_t from = char_start_at_or_after(text_, std::max(pos, window.begin));
      if (from > last) break;
      std::optional<Match> m;
      if (at_end_) {
        auto r = entry.regex.search(text_, from, last);
        if (!r) aborted = true;
        if (!r) break;
        m = std::move(r).value();
      } else {
        auto r = entry.regex.search_partial(text_, from, last);
        if (!r) aborted = true;
        if (!r) break;
        // Partial search reports where a match could not be decided without more text. That
        // becomes the first undecided start, and searching stops.
        if (r.value().needs_more != Span::npos) {
          regions.undecided = r.value().needs_more;
          break;
        }
        m = std::move(r.value().match);
      }
      if (!m) break;
      const Span w = m->whole();
      regions.spans.push_back(w);
      // An empty match moves on to the next character start, so the loop cannot stall on it.
      pos = w.end > w.begin ? w.end : char_start_at_or_after(text_, w.end + 1);
    }
    if (aborted || regions.undecided != Span::npos) break;
  }
  // Before the end of input, nothing at or past unseen is decided, whatever the search reached.
  if (!at_end_) regions.undecided = std::min(regions.undecided, unseen);
  cache_.emplace_back(&entry, std::move(regions));
  return cache_.back().second;
}

// Tells whether a "line" entry's regex can match within `line`. Without a gate it must always be
// searched. Otherwise the answer comes from gate hit ends kept for the scanned range [from, to),
// which grows as lines arrive in order.
bool RegionCache::may_match(const AllowEntry& entry, Span line) {
  const RegionGate* gate = entry.gate.get();
  if (gate == nullptr) return true;
  auto it = std::find_if(scanned_.begin(), scanned_.end(), [&](const auto& s) { return s.first == gate; });
  if (it == scanned_.end()) {
    scanned_.emplace_back(gate, Scanned{line.begin, line.begin, {}});
    it = std::prev(scanned_.end());
  }
  Scanned& s = it->second;
  // A line before the scanned range is not tracked, so its entry is searched in full.
  if (line.begin < s.from) return true;  // out of order: searched whole
  // A line past the scanned range starts a fresh range at its own start.
  if (line.begin >= s.to) s = Scanned{line.begin, line.begin, {}};
  const std::size_t width_min = gate->width_min, width_max = gate->width_max;
  if (line.end > s.to) {
    // From far enough back that no match across the end of the part scanned is missed;
    // those that end inside it are known already. The scan goes on some way past the line:
    // the lines of the next candidates lie there, and one scan costs less than many.
    constexpr std::size_t kAhead = 16 * 1024;
    const std::size_t to = std::min(text_.size(), std::max(line.end, s.to + kAhead));
    std::vector<Candidates::Hit> hits;
    // Starts width_max bytes before the old end so that matches crossing it are found. Only ends
    // past the old end are kept, since earlier ones are already listed.
    gate->candidates.scan(text_, std::max(s.from, s.to - std::min(s.to, width_max)), to, hits);
    for (const Candidates::Hit& h : hits) {
      if (h.end > s.to) s.ends.push_back(h.end);
    }
    s.to = to;
  }
  // A match of the entry inside the line holds a match of an expression inside it.
  const auto end = std::lower_bound(s.ends.begin(), s.ends.end(), line.begin + width_min);
  return end != s.ends.end() && *end <= line.end;
}

// Whether an allow entry of `target` allows the match (Ignored), or needs more text.
std::optional<Verdict> judge_allow(const Rule& rule, std::string_view text, Span whole, std::string_view secret_text,
                                   std::string_view match_text, AllowTarget kind, bool at_end,
                                   RegionCache& region_cache) {
  // For regions, each region entry's spans are searched over the whole text once, through the
  // cache, and the match is allowed when it lies wholly within one span.
  if (kind == AllowTarget::Region) {
    for (const AllowEntry& a : rule.allow) {
      if (a.target != kind) continue;
      const RegionCache::Regions& regions = region_cache.of(a);
      // Finds the last span starting at or before the match start. The match lies in it when that
      // span reaches the match end.
      const auto it = std::upper_bound(regions.spans.begin(), regions.spans.end(), whole.begin,
                                       [](std::size_t pos, const Span& s) { return pos < s.begin; });
      if (it != regions.spans.begin() && std::prev(it)->end >= whole.end) return Verdict::Ignored;
      // A start at or before the match start is still undecided, so a region holding the match may
      // yet appear.
      if (regions.undecided <= whole.begin) return Verdict::NeedMore;
    }
    return std::nullopt;
  }
  // Skips the line search and the target setup when the rule has no entry of this kind.
  if (std::none_of(rule.allow.begin(), rule.allow.end(), [&](const AllowEntry& a) { return a.target == kind; })) {
    return std::nullopt;
  }
  std::string_view target = kind == AllowTarget::Secret ? secret_text : match_text;
  if (kind == AllowTarget::Line) {
    // From after the last line feed within reach before the match to the first after it.
    const std::size_t reach_begin = whole.begin > kLineReach ? whole.begin - kLineReach : 0;
    const std::string_view before = text.substr(reach_begin, whole.begin - reach_begin);
    // memrchr looks at many bytes at a time; a line entry is judged for every candidate.
    const auto* newline_before = static_cast<const char*>(memrchr(before.data(), '\n', before.size()));
    // The line starts just after that line feed, or at the reach limit when there is none.
    std::size_t begin = newline_before == nullptr ? reach_begin : static_cast<std::size_t>(newline_before - text.data()) + 1;
    const std::size_t reach_end = std::min(text.size(), whole.end + kLineReach);
    const std::size_t newline_after = text.substr(0, reach_end).find('\n', whole.end);
    // No line feed within reach, reach runs past the text, and more text may follow: the line's
    // end is not known yet.
    if (newline_after == std::string_view::npos && !at_end && whole.end + kLineReach > text.size()) {
      return Verdict::NeedMore;
    }
    std::size_t end = newline_after == std::string_view::npos ? reach_end : newline_after;
    // Both ends are snapped to character boundaries so the line holds whole UTF-8 characters.
    begin = char_start_at_or_after(text, begin);
    end = char_start_at_or_before(text, end);
    target = text.substr(begin, end - begin);
  }
  Span line;
  // The line's offsets in the full text, as may_match needs them.
  if (kind == AllowTarget::Line) line = Span{static_cast<std::size_t>(target.data() - text.data()),
                                             static_cast<std::size_t>(target.data() - text.data()) + target.size()};
  for (const AllowEntry& a : rule.allow) {
    if (a.target != kind || (kind == AllowTarget::Line && !region_cache.may_match(a, line))) continue;
    // A text with none of the entry's required bytes cannot match, so the regex is skipped.
    if (a.has_required && std::none_of(target.begin(), target.end(),
                                       [&](char c) { return a.required[static_cast<unsigned char>(c)]; })) {
      continue;
    }
    // matches is given only the target text: the secret, the match, or the line.
    if (a.regex.matches(target)) return Verdict::Ignored;
  }
  return std::nullopt;
}

// Checks run in order: empty or unmatched secret, then keywords, then entropy, then allow entries
// by target. The first that applies decides, and only a match that passes all of them is a
// Finding.
Judged judge(const Rule& rule, std::string_view text, const Match& m, bool at_end, RegionCache& region_cache) {
  const Span whole = m.whole();
  const Span secret = rule.secret_group < m.groups.size() ? m.groups[rule.secret_group] : Span{};
  // A secret group that did not take part in the match, or matched empty text, counts as Ignored.
  if (!secret.matched() || secret.end == secret.begin) return {Verdict::Ignored, {}};
  const std::string_view match_text = text.substr(whole.begin, whole.end - whole.begin);
  const std::string_view secret_text = text.substr(secret.begin, secret.end - secret.begin);
  // At least one keyword must appear in the whole match, ignoring ASCII case.
  if (!rule.keywords.empty() &&
      std::none_of(rule.keywords.begin(), rule.keywords.end(),
                   [&](const std::string& k) { return contains_caseless(match_text, k); })) {
    return {Verdict::Ignored, {}};
  }
  if (rule.entropy && shannon_entropy(secret_text) < *rule.entropy) return {Verdict::Ignored, {}};
  // Any entry that matches allows the match, so the entries go cheapest first: those on the
  // secret or the match, then the lines, then the regions.
  for (const AllowTarget target : {AllowTarget::Secret, AllowTarget::Match, AllowTarget::Line, AllowTarget::Region}) {
    if (auto v = judge_allow(rule, text, whole, secret_text, match_text, target, at_end, region_cache)) return {*v, {}};
  }
  // The finding's span is placed at the first occurrence of the secret's text within the match.
  const std::size_t first = match_text.find(secret_text);
  return {Verdict::Finding, Span{whole.begin + first, whole.begin + first + secret_text.size()}};
}

// Judges a whole text at once, with at_end true, so NeedMore never arises. Matches judged Ignored
// are dropped, and an engine failure comes back as the MatchError.
Result<std::vector<RuleFinding>, MatchError> plain_findings(const Rule& rule, std::string_view text) {
  auto all = rule.regex.find_all(text);
  if (!all) return std::move(all).error();
  std::vector<RuleFinding> out;
  RegionCache regions(text, 0, true);
  for (Match& m : all.value()) {
    const Judged j = judge(rule, text, m, true, regions);
    if (j.verdict == Verdict::Finding) out.push_back({std::move(m), j.secret});
  }
  return out;
}

namespace {

// Each "match" sample must give at least one finding and each "no_match" sample none. The first
// sample that fails, or is not valid UTF-8, fails the document.
Status check_samples(const Rule& rule) {
  const std::string where = "rule " + quoted(rule.id);
  for (const auto& [samples, should] : {std::pair{&rule.samples.match, true}, std::pair{&rule.samples.no_match, false}}) {
    for (const std::string& sample : *samples) {
      if (!is_valid_utf8(sample)) return VardexError::rule_document(where + ": a sample is not valid UTF-8");
      auto found = plain_findings(rule, sample);
      if (!found) return VardexError::rule_document(where + ": the search gave up on sample " + debug_quote(sample));
      if (found.value().empty() == should) {
        return VardexError::rule_document(where + ": sample " + debug_quote(sample) +
                                          (should ? " should match but gives no finding" : " should not match but gives a finding"));
      }
    }
  }
  return {};
}

// The rules of the built-in set `name`, or null for an unknown name.
const std::vector<Rule>* builtin_rules(std::string_view name);

// `check`: run the samples of the document's own and amended rules (not for built-in sets,
// whose samples the test suite runs).
Result<std::shared_ptr<const RuleSet>> compile_document(const json::Value& doc, bool check_samples_too = true) {
  // The top-level keys are checked first. Then come include, amend, the document's own rules and
  // document-wide allow, in that order, then samples, then finish.
  const Reader top("rules document");
  if (doc.as_object() == nullptr) return top.fault("must be a JSON object");
  VARDEX_RETURN_IF_ERROR(top.keys(doc, {"version", "include", "amend", "allow", "rules", "comment"}));
  const json::Value* version = doc.find("version");
  if (version == nullptr) return top.fault("missing \"version\"");
  // Only the integer 1 is accepted: 1.0, "1" and other numbers fail.
  if (version->as_int64() != std::optional<std::int64_t>{1}) return top.fault("\"version\" must be 1");
  if (const json::Value* comment = doc.find("comment")) VARDEX_RETURN_IF_ERROR(top.text(*comment, "comment"));

  std::vector<Rule> rules;
  std::vector<bool> check;  // per rule: its samples are checked
  if (const json::Value* include = doc.find("include")) {
    VARDEX_ASSIGN_OR_RETURN(const std::string name, top.text(*include, "include"));
    const std::vector<Rule>* base = builtin_rules(name);
    if (base == nullptr) return top.fault("\"include\" names no built-in rule set: " + quoted(name));
    // Copies of the built-in rules. Their samples are not checked unless they are amended or given
    // document-wide allow entries.
    rules = *base;
    check.assign(rules.size(), false);
  }
  const json::Value* list = doc.find("rules");
  // "rules" may be omitted only when "include" is present.
  if (list == nullptr && doc.find("include") == nullptr) return top.fault("missing \"rules\"");
  if (list != nullptr && list->as_array() == nullptr) return top.fault("\"rules\" must be a list");

  if (const json::Value* amend = doc.find("amend")) {
    const json::Object* members = amend->as_object();
    if (members == nullptr) return top.fault("\"amend\" must be an object");
    for (const auto& member : *members) {
      const std::string& id = member.first;
      const json::Value& value = member.second;
      // Amendments are applied before the document's own rules are added, so only included rules
      // can be amended.
      const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == id; });
      if (it == rules.end()) return top.fault("\"amend\" names " + quoted(id) + ", which is not an included rule");
      VARDEX_ASSIGN_OR_RETURN(Amendment a, read_amendment(value, id));
      VARDEX_ASSIGN_OR_RETURN(std::vector<AllowEntry> allow, compile_allow(a.allow, "amend " + quoted(id)));
      // An amendment's allow entries come after the rule's existing ones.
      it->allow.insert(it->allow.end(), allow.begin(), allow.end());
      if (a.entropy) it->entropy = a.entropy;
      for (const std::string& k : a.keywords) it->keywords.push_back(ascii_lower(k));
      if (a.comment) it->comment = *a.comment;
      it->samples.match.insert(it->samples.match.end(), a.samples.match.begin(), a.samples.match.end());
      it->samples.no_match.insert(it->samples.no_match.end(), a.samples.no_match.begin(), a.samples.no_match.end());
      // Amended rules have their samples checked, including the samples the built-in rule brought
      // along.
      check[static_cast<std::size_t>(it - rules.begin())] = true;
    }
  }

  if (list != nullptr) {
    const json::Array& items = *list->as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      VARDEX_ASSIGN_OR_RETURN(RuleSource src, read_rule(items[i], i));
      // The id is checked against included rules and against earlier rules of this document.
      if (std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == src.id; })) {
        return VardexError::rule_document("rule " + quoted(src.id) + ": the id is used twice");
      }
      VARDEX_ASSIGN_OR_RETURN(Rule rule, compile_rule(std::move(src)));
      rules.push_back(std::move(rule));
      check.push_back(true);
    }
  }

  // Appended to every rule, included ones too. Each rule is then marked for sample checks, but
  // only when the list is not empty.
  if (const json::Value* allow = doc.find("allow")) {
    VARDEX_ASSIGN_OR_RETURN(const std::vector<AllowSource> sources, top.allow(*allow));
    VARDEX_ASSIGN_OR_RETURN(const std::vector<AllowEntry> entries, compile_allow(sources, "rules document"));
    for (std::size_t r = 0; r < rules.size(); ++r) {
      rules[r].allow.insert(rules[r].allow.end(), entries.begin(), entries.end());
      if (!entries.empty()) check[r] = true;
    }
  }
  // Samples run through plain_findings before finish, so they do not depend on plans or
  // prefilters.
  for (std::size_t r = 0; r < rules.size() && check_samples_too; ++r) {
    if (check[r]) VARDEX_RETURN_IF_ERROR(check_samples(rules[r]));
  }
  return RuleSetBuilder::finish(std::move(rules));
}

// ---------------------------------------------------------------------------------------
// Built-in sets

// The hand-written strategies that the rows of the shipped redaction table must keep: a row
// whose pattern no longer matches its strategy's text is a broken table.
constexpr std::pair<std::string_view, Strategy> kSpecStrategies[] = {
    {"jwt", Strategy::Jwt},           {"private_key_pem", Strategy::PrivateKey}, {"generic_token", Strategy::GenericToken},
    {"base64", Strategy::Base64},     {"context_secret", Strategy::ContextSecret}, {"bearer", Strategy::Bearer},
};

// Builds rules from the embedded redaction table, one per row, with the id equal to the kind.
// These rules skip compile_rule, so they get no keywords, allow entries or entropy floor.
std::vector<Rule> build_spec_rules() {
  const embedded::Document& document = embedded::redaction_patterns;
  const json::Value parsed = shipped::parse(document);
  std::vector<Rule> rules;
  std::size_t index = 0;
  for (const json::Value& record : shipped::member<json::Array>(document, parsed, "patterns")) {
    const std::string where = "pattern " + std::to_string(index) + ": ";
    auto text = [&](std::string_view key) -> const std::string& {
      return shipped::member<std::string>(document, record, key, where);
    };
    RuleSource src;
    src.kind = text("kind");
    src.id = src.kind;
    src.pattern = text("pattern");
    // Any "i" in the row's flags makes the pattern caseless.
    src.caseless = text("flags").find('i') != std::string::npos;
    // "group_only" makes capture group 1 the secret; otherwise group 0 is used.
    src.secret_group = shipped::member<bool>(document, record, "group_only", where) ? 1 : 0;
    if (const json::Value* comment = record.find("comment"); comment != nullptr && comment->as_string() != nullptr) {
      src.comment = *comment->as_string();
    }
    if (const json::Value* samples = record.find("samples")) {
      auto read = Reader("pattern " + std::to_string(index)).samples(*samples);
      if (!read) shipped::fault(document, "parse failed: " + read.error().payload());
      src.samples = std::move(read).value();
    }
    auto regex = Regex::compile(src.pattern, src.caseless);
    if (!regex) {
      shipped::fault(document, "compile failed: " + VardexError::redaction_pattern(src.kind, regex.error()).message());
    }
    Rule rule;
    rule.regex = std::move(regex).value();
    rule.id = src.id;
    rule.kind = src.kind;
    rule.pattern = src.pattern;
    rule.caseless = src.caseless;
    rule.secret_group = src.secret_group;
    rule.comment = src.comment;
    rule.samples = src.samples;
    rule.marker = "[REDACTED:" + rule.kind + "]";
    rules.push_back(std::move(rule));
    ++index;
  }
  // Every listed kind must be present, and its pattern must still select the same hand-written
  // strategy. Otherwise the table fails.
  for (const auto& expected : kSpecStrategies) {
    const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.kind == expected.first; });
    if (it == rules.end() || hand_strategy(it->pattern, it->caseless) != expected.second) {
      shipped::fault(document, "row " + std::string(expected.first) +
                                   " no longer has the pattern its hand-written strategy implements");
    }
  }
  return rules;
}

std::shared_ptr<const RuleSet> spec_set() {
  // Built at most once, on first use, and shared afterwards.
  return built_once<[] { return RuleSetBuilder::finish(build_spec_rules()); }>();
}

std::shared_ptr<const RuleSet> extended_set() {
  return built_once<[] {
    const embedded::Document& document = embedded::redaction_rules_extended;
    // Compiled with sample checks off.
    auto compiled = compile_document(shipped::parse(document), false);
    if (!compiled) shipped::fault(document, "compile failed: " + compiled.error().payload());
    return std::move(compiled).value();
  }>();
}

// Returns the address of the rules inside the shared built-in set, or null for an unknown name.
const std::vector<Rule>* builtin_rules(std::string_view name) {
  const std::shared_ptr<const RuleSet> set = RuleSet::builtin(name);
  return set == nullptr ? nullptr : &set->rules();
}

}  // namespace

// Skips the UTF-8 check that compile does on raw text, since the value is already parsed.
Result<std::shared_ptr<const RuleSet>> RuleSet::compile_value(const json::Value& document) { return compile_document(document); }

// Checks UTF-8 before parsing, so a bad byte is reported as an encoding error, not as a JSON
// error.
Result<std::shared_ptr<const RuleSet>> RuleSet::compile(std::string_view document) {
  if (!is_valid_utf8(document)) return VardexError::rule_document("rules document: not valid UTF-8");
  auto parsed = json::parse(document);
  if (!parsed) return VardexError::rule_document("rules document: not valid JSON: " + parsed.error());
  return compile_document(parsed.value());
}

// Only "spec" and "extended" are known. Any other name gives null, which compile_document reports
// as an unknown "include".
std::shared_ptr<const RuleSet> RuleSet::builtin(std::string_view name) {
  if (name == "spec") return spec_set();
  if (name == "extended") return extended_set();
  return nullptr;
}

}  // namespace vardex
