// Secret redaction: the passes of a rule set over a text (one pass per rule, in order, each
// over the text the previous passes left), detection, and where each replaced secret lies
// in the input; with decoding, encoded runs that hide a secret are replaced first. The
// specified redact_secrets and contains_secret are the built-in "spec" set.
//
// One Vectorscan scan finds the candidates of all rules at once; each rule's own pattern
// then confirms them, so every pass gives exactly the matches of its pattern searched over
// the whole working text. Candidates follow the replacements of each pass: those that a
// replacement cut are dropped, and the text around each new marker is scanned again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "regex.h"
#include "ruleset.h"

namespace vardex {

struct SecretMatch {
  std::string kind;      ///< the kind of the pattern that matched
  std::uint64_t length;  ///< length of the replaced text in UTF-16 code units
};

struct RedactResult {
  std::string redacted;            ///< the text after all replacements
  std::vector<SecretMatch> found;  ///< one per replacement: by pattern order, then by position
};

// One replacement.
struct Finding {
  std::size_t rule;        ///< the rule that found the secret (in a decoded run: in its decoded text)
  std::uint64_t length;    ///< length of the replaced text in UTF-16 code units
  std::size_t begin, end;  ///< bytes of the input that the replacement covers
};

// A part of the redacted text: input bytes [in_begin, in_end) copied, or replaced by a marker.
struct Piece {
  std::size_t out_begin;
  std::size_t in_begin, in_end;
  bool marker;
};

struct Redaction {
  std::string redacted;
  std::vector<Finding> found;  ///< by pass (decoded runs first, then rule order), then by position
};

// A search the engine gave up (its step budget ran out).
struct SearchAborted {
  std::size_t rule;
  std::string message;
};

// `text` (valid UTF-8) redacted with `rules`; with `decode`, encoded runs (nesting depth 2)
// that hide a secret become "[REDACTED:kind]" first. The input and the report may reveal
// secrets.
Result<Redaction, SearchAborted> redact(const RuleSet& rules, std::string_view text, bool decode);

struct SecretFinding {
  std::string kind;
  std::uint64_t start, end;  ///< the replaced text's place in the input, in code points
  std::string rule;          ///< the id of the rule that found it
};

// Where redact() replaces something, in the order of its report.
Result<std::vector<SecretFinding>, SearchAborted> find_secrets(const RuleSet& rules, std::string_view text, bool decode);

// Whether some rule finds a secret in `text` (valid UTF-8) as it is given (not in a redacted
// form), or, with `decode`, in the decoded text of an encoded run. A search the engine gives
// up counts as a secret: a text that could not be checked is not declared clean.
bool contains(const RuleSet& rules, std::string_view text, bool decode);

// The redaction of the part of `text` from `begin` on, where `text` may go on past its end
// unless `at_end`, and text[0, begin) is context already dealt with (look-behinds see it,
// nothing in it is replaced). Offsets are those of `text`.
struct PartialRedaction {
  Redaction redaction;         ///< the redacted text of text[begin, end) as far as computed
  std::vector<Piece> pieces;   ///< how redaction.redacted is made of text[begin, end)
  std::size_t decided;         ///< the redaction of text[begin, decided) is final
  std::vector<Span> matches;   ///< every match of every pass, and every encoded run, in input bytes
};
Result<PartialRedaction, SearchAborted> redact_prefix(const RuleSet& rules, std::string_view text, std::size_t begin,
                                                      bool at_end, bool decode);

// `text` (valid UTF-8) with each pattern's matches replaced in turn by "[REDACTED:kind]"
// (for a group_only pattern, the first occurrence of group 1 within the match), and the
// replacements made. Cannot fail: a search the engine aborts throws InternalFault. The
// input and the report's lengths may reveal secrets. Each pattern makes one pass, so text
// that no pass matched (a key glued to a preceding letter, say) stays as it was.
RedactResult redact_secrets(std::string_view text);

// Whether any pattern matches `text` (valid UTF-8), stopping at the first that does. A
// search the engine aborts counts as a match: a text that could not be checked is not
// declared free of secrets.
bool contains_secret(std::string_view text);

}  // namespace vardex
