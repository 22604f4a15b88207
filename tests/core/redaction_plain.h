// The rules of a rule set applied the plain way: each rule's pattern searched over the whole
// working text with no prefilter and no hand-written strategy, every match judged in turn,
// and detection as a search of the input with each rule in turn. The reference of the
// differential tests of the redaction passes (redaction_probe and the redaction fuzz target).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruleset.h"

namespace vardex::plain {

struct Replacement {
  std::string kind;
  std::string secret;  ///< the replaced text
};

struct Redaction {
  std::optional<std::string> aborted;  ///< the id of the rule whose search the engine gave up
  std::string redacted;
  std::vector<Replacement> found;
  bool contains = false;  ///< some rule finds a secret in the input
};

inline Redaction redact(const RuleSet& set, std::string_view input) {
  Redaction out;
  for (const Rule& rule : set.rules()) {
    auto found = plain_findings(rule, input);
    if (!found) return {rule.id, {}, {}, false};
    if (!found.value().empty()) {
      out.contains = true;
      break;
    }
  }
  std::string text(input);
  for (const Rule& rule : set.rules()) {
    auto found = plain_findings(rule, text);
    if (!found) return {rule.id, {}, {}, false};
    std::string next;
    std::size_t pos = 0;
    for (const RuleFinding& f : found.value()) {
      next += text.substr(pos, f.secret.begin - pos) + rule.marker;
      out.found.push_back({rule.kind, text.substr(f.secret.begin, f.secret.end - f.secret.begin)});
      pos = f.secret.end;
    }
    text = next + text.substr(pos);
  }
  out.redacted = std::move(text);
  return out;
}

}  // namespace vardex::plain
