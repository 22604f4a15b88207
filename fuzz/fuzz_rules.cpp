// Users' rules on arbitrary text. The input is an options byte, then a rule's pattern, a
// keyword, an allow pattern, the pattern of a second rule (none when empty) and the text,
// separated by NUL bytes. Rules that compile redact exactly as their patterns searched the
// plain way over the whole working text (every match judged, nothing skipped by the
// prefilters that the engine derives from the patterns, the second rule seeing the first
// one's markers), place each of the first rule's findings on its secret, detect what that
// finds, and a stream fed the text in pieces gives the same; rules that do not compile are
// refused with an error. With the options byte's high bit set, the rest is a whole rules
// document instead, which compiles or is refused, and whose set then redacts a fixed text
// without fault.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json.h"
#include "redaction.h"
#include "redaction_plain.h"
#include "streamed.h"
#include "text.h"
#include "text_oracle.h"

namespace {

enum Option : std::uint8_t {
  kCaseless = 1,
  kSecretGroup = 2,
  kKeyword = 4,
  kEntropy = 8,
  kAllow = 16,
  kAllowTargets = 32 | 64,  // which part of a match the allow pattern is tried on
  kDocument = 128,
};

// The input's parts between NUL bytes; missing parts are empty.
std::vector<std::string_view> parts(std::string_view rest, std::size_t count) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t nul = rest.find('\0');
    out.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  out.push_back(rest);
  return out;
}

// The fuzzed rule, and after it, unless `second` is empty, a plain rule with that pattern,
// whose pass sees the first rule's markers.
vardex::json::Value rule_document(std::uint8_t options, std::string_view pattern, std::string_view keyword,
                                  std::string_view allow, std::string_view second) {
  using vardex::json::Object;
  using vardex::json::Value;
  Object rule;
  vardex::json::set_member(rule, "id", Value(std::string("fuzzed")));
  vardex::json::set_member(rule, "kind", Value(std::string("fuzzed")));
  vardex::json::set_member(rule, "pattern", Value(std::string(pattern)));
  if (options & kCaseless) vardex::json::set_member(rule, "flags", Value(std::string("i")));
  if (options & kSecretGroup) vardex::json::set_member(rule, "secret_group", Value(vardex::json::Number{"1"}));
  if (options & kKeyword) {
    vardex::json::set_member(rule, "keywords", Value(vardex::json::Array{Value(std::string(keyword))}));
  }
  if (options & kEntropy) vardex::json::set_member(rule, "entropy", Value(vardex::json::Number{"2.5"}));
  if (options & kAllow) {
    static constexpr const char* kTargets[] = {"secret", "match", "line", "region"};
    Object entry;
    vardex::json::set_member(entry, "pattern", Value(std::string(allow)));
    vardex::json::set_member(entry, "target", Value(std::string(kTargets[(options & kAllowTargets) >> 5])));
    vardex::json::set_member(rule, "allow", Value(vardex::json::Array{Value(std::move(entry))}));
  }
  vardex::json::Array rules{Value(std::move(rule))};
  if (!second.empty()) {
    Object after;
    vardex::json::set_member(after, "id", Value(std::string("second")));
    vardex::json::set_member(after, "kind", Value(std::string("second")));
    vardex::json::set_member(after, "pattern", Value(std::string(second)));
    rules.emplace_back(std::move(after));
  }
  Object document;
  vardex::json::set_member(document, "version", Value(vardex::json::Number{"1"}));
  vardex::json::set_member(document, "rules", Value(std::move(rules)));
  return Value(std::move(document));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!vardex::is_valid_utf8(rest)) return 0;

  if (options & kDocument) {
    auto set = vardex::RuleSet::compile(rest);
    if (!set.ok()) return 0;
    constexpr std::string_view kText = "password=Zq8Lm2Xp9Rt4 token: ghp_0123456789abcdefABCDEF0123456789abcd\n";
    (void)vardex::redact(*set.value(), kText, true);
    (void)vardex::contains(*set.value(), kText, true);
    return 0;
  }

  const std::vector<std::string_view> p = parts(rest, 5);
  auto compiled = vardex::RuleSet::compile_value(rule_document(options, p[0], p[1], p[2], p[3]));
  if (!compiled.ok()) return 0;
  const auto& set = compiled.value();
  const std::string_view text = p[4];

  const vardex::plain::Redaction plain = vardex::plain::redact(*set, text);
  if (plain.aborted) return 0;
  auto fast = vardex::redact(*set, text, false);
  FUZZ_CHECK(fast.ok());
  FUZZ_CHECK(fast.value().redacted == plain.redacted);
  FUZZ_CHECK(fast.value().found.size() == plain.found.size());
  for (std::size_t i = 0; i < plain.found.size(); ++i) {
    FUZZ_CHECK(fast.value().found[i].length == vardex::utf16_length(plain.found[i].secret));
  }
  FUZZ_CHECK(vardex::contains(*set, text, false) == plain.contains);
  // The first rule's pass is over the input itself: each of its findings' places is its
  // secret's.
  auto places = vardex::find_secrets(*set, text, false);
  FUZZ_CHECK(places.ok() && places.value().size() == plain.found.size());
  const auto code_points = fuzz::code_points(text);
  auto byte_at = [&](std::uint64_t n) { return n < code_points.size() ? code_points[n].first : text.size(); };
  for (std::size_t i = 0; i < plain.found.size(); ++i) {
    const vardex::SecretFinding& f = places.value()[i];
    FUZZ_CHECK(f.start <= f.end && f.end <= code_points.size());
    if (f.rule == "fuzzed") {
      FUZZ_CHECK(text.substr(byte_at(f.start), byte_at(f.end) - byte_at(f.start)) == plain.found[i].secret);
    }
  }
  FUZZ_CHECK(fuzz::streamed(set, text, 1 + text.size() % 7, false).first == plain.redacted);
  return 0;
}
