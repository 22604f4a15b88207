// Redaction of a text that arrives in pieces (stdin, log lines, server-sent events): for
// every way of cutting the text into chunks, the concatenated output equals the redaction
// of the whole text, and a secret split across chunks is caught like any other.
//
// The stream holds back the text whose redaction may still change with what follows, and
// gives out the rest. It cuts only where no match of any pass and no encoded run crosses,
// and where the text just before the cut is unchanged (the look-behinds after the cut see
// the same text as in one pass over the whole). Memory stays bounded: when what it holds
// back grows past kMaxHeld bytes (an armour begin line whose end line is further away, a
// single run of token characters longer than that, a rule without an upper bound waiting
// for its keyword), it commits the older half as it stands; only then can the output
// differ from the redaction of the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redaction.h"

namespace vardex {

class RedactStream {
 public:
  static constexpr std::size_t kMaxHeld = std::size_t{1} << 20;

  RedactStream(std::shared_ptr<const RuleSet> rules, bool decode);

  // Takes the next chunk (valid UTF-8 that ends at a character boundary) and returns the
  // redacted text that is now final, possibly empty.
  Result<std::string, SearchAborted> feed(std::string_view chunk);

  // Ends the text and returns the rest of the redacted text.
  Result<std::string, SearchAborted> finish();

  // The replacements given out so far: in output order of the parts the stream committed,
  // within a part by pass, then by position. The stream keeps 16 bytes for each.
  std::vector<SecretMatch> found() const;
  std::size_t found_count() const { return found_.size(); }

  // Bytes of input held back now (for the benchmark's memory figure).
  std::size_t held() const { return buffer_.size() - context_; }

 private:
  std::shared_ptr<const RuleSet> rules_;
  bool decode_;
  std::string buffer_;       ///< context, then the input not yet given out
  std::size_t context_ = 0;  ///< bytes of buffer_ that are context only
  std::size_t added_ = 0;    ///< bytes added since the last run of the passes
  std::size_t held_after_run_ = 0;
  struct Given {
    std::uint32_t rule;  ///< index in the rule set
    std::size_t length;  ///< UTF-16 code units replaced
  };
  std::vector<Given> found_;

  Result<std::string, SearchAborted> run(bool at_end);
};

}  // namespace vardex
