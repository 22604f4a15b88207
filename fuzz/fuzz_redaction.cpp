// Redaction and detection on arbitrary valid UTF-8, for every built-in rule set and for a
// rules document that reaches the engine's other ways of finding candidates. The passes give
// exactly the text and the report of the plain rules (each pattern searched over the whole
// working text, every match judged), lengths in UTF-16 code units; detection answers whether
// some rule finds a secret in the input as given. A stream fed the input in pieces (cut where
// the input's first byte says) gives the same text and the same replacements, with decoding
// too. For the shipped table's set, the passes before the first pattern that matches the
// input change nothing, so detection answers whether redaction found anything; and a
// replacement only ever destroys occurrences of a reported secret, and markers cannot join
// with the text around them into one unless the secret holds a bracket; so a secret without
// brackets that was reported r times occurs at least r times fewer in the redacted text than
// in the input.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "error.h"
#include "redaction.h"
#include "redaction_plain.h"
#include "streamed.h"
#include "text.h"

namespace {

constexpr std::string_view kDocument = R"json({"version": 1, "include": "spec",
 "amend": {"generic_token": {"entropy": 3.0, "allow": [{"pattern": "-----BEGIN CERTIFICATE-----[\\s\\S]*?-----END CERTIFICATE-----", "target": "region"}]},
           "base64": {"allow": [{"pattern": "^--", "target": "line"}]}},
 "rules": [
  {"id": "ticket", "kind": "ticket", "pattern": "\\b[A-Z]{2}[0-9]{2}-TCK-[0-9]{8}\\b"},
  {"id": "labelled", "kind": "label", "pattern": "(?i)\\b(?:pin|code)\\s*[:=]\\s*([A-Za-z0-9]{6,})", "secret_group": 1,
   "keywords": ["pin", "code"], "entropy": 2.0, "allow": ["^0+$", {"pattern": "test", "target": "match"}]},
  {"id": "card", "kind": "card", "pattern": "\\b[0-9]{4}(?:[ -]?[0-9]{4}){3}\\b"},
  {"id": "doubled", "kind": "doubled", "pattern": "\\b([a-z])\\1{7}\\b"},
  {"id": "after_label", "kind": "after", "pattern": "(?<=token:)[A-Za-z0-9]{10}"},
  {"id": "folded", "kind": "folded", "pattern": "secretword-[0-9]{4}", "flags": "i"},
  {"id": "far_keyword", "kind": "far", "pattern": "[0-9a-f]{20,40}[ ]{0,8}is the key", "flags": "i"}
 ]})json";

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::shared_ptr<const vardex::RuleSet>> sets() {
  std::vector<std::shared_ptr<const vardex::RuleSet>> out{vardex::RuleSet::builtin("spec")};
  if (auto extended = vardex::RuleSet::builtin("extended")) out.push_back(extended);
  out.push_back(vardex::RuleSet::compile(kDocument).value());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vardex::is_valid_utf8(text)) return 0;
  static const std::vector<std::shared_ptr<const vardex::RuleSet>> all = sets();
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
  for (const auto& set : all) {
    const vardex::plain::Redaction plain = vardex::plain::redact(*set, text);
    if (plain.aborted) continue;
    auto fast = vardex::redact(*set, text, false);
    FUZZ_CHECK(fast.ok());
    const vardex::Redaction& r = fast.value();
    FUZZ_CHECK(r.redacted == plain.redacted);
    FUZZ_CHECK(r.found.size() == plain.found.size());
    std::vector<std::pair<std::string, std::uint64_t>> reported;
    for (std::size_t i = 0; i < r.found.size(); ++i) {
      FUZZ_CHECK(set->rules()[r.found[i].rule].kind == plain.found[i].kind);
      FUZZ_CHECK(r.found[i].length == vardex::utf16_length(plain.found[i].secret));
      reported.emplace_back(plain.found[i].kind, r.found[i].length);
    }
    FUZZ_CHECK(vardex::contains(*set, text, false) == plain.contains);

    auto [out, found] = fuzz::streamed(set, text, piece, false);
    FUZZ_CHECK(out == r.redacted);
    std::vector<std::pair<std::string, std::uint64_t>> stream_reported;
    for (const vardex::SecretMatch& m : found) stream_reported.emplace_back(m.kind, m.length);
    std::sort(reported.begin(), reported.end());
    std::sort(stream_reported.begin(), stream_reported.end());
    FUZZ_CHECK(reported == stream_reported);
  }

  // Decoding: the encoded runs of any text are decoded within bounds, a stream gives what the
  // whole text gives, and detection answers whether redaction found anything.
  auto decoded = vardex::redact(*all.front(), text, true);
  FUZZ_CHECK(decoded.ok());
  auto [decoded_out, decoded_found] = fuzz::streamed(all.front(), text, piece, true);
  FUZZ_CHECK(decoded_out == decoded.value().redacted);
  FUZZ_CHECK(decoded_found.size() == decoded.value().found.size());
  FUZZ_CHECK(vardex::contains(*all.front(), text, true) == !decoded.value().found.empty());

  // redact_secrets and contains_secret, which apply the shipped table's set.
  const vardex::plain::Redaction plain = vardex::plain::redact(*all.front(), text);
  if (plain.aborted) return 0;
  const vardex::RedactResult spec = vardex::redact_secrets(text);
  FUZZ_CHECK(spec.redacted == plain.redacted);
  FUZZ_CHECK(vardex::contains_secret(text) == plain.contains);
  FUZZ_CHECK(plain.contains == !plain.found.empty());
  std::map<std::string, std::size_t> reports;
  for (const vardex::plain::Replacement& m : plain.found) ++reports[m.secret];
  for (const auto& [secret, count] : reports) {
    if (secret.find_first_of("[]") != std::string::npos) continue;
    FUZZ_CHECK(occurrences(spec.redacted, secret) + count <= occurrences(text, secret));
  }
  return 0;
}
