// A text fed to a redaction stream in pieces, for the fuzz targets that compare a stream with
// the redaction of the whole text.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "redaction_stream.h"

namespace fuzz {

// The redacted text and the replacements of `text` fed in pieces of `piece` bytes, each cut
// moved forward to a character boundary.
inline std::pair<std::string, std::vector<vardex::SecretMatch>> streamed(
    const std::shared_ptr<const vardex::RuleSet>& set, std::string_view text, std::size_t piece, bool decode) {
  vardex::RedactStream stream(set, decode);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t to = std::min(text.size(), at + piece);
    while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
    auto fed = stream.feed(text.substr(at, to - at));
    FUZZ_CHECK(fed.ok());
    out += fed.value();
    at = to;
  }
  auto rest = stream.finish();
  FUZZ_CHECK(rest.ok());
  out += rest.value();
  return {std::move(out), stream.found()};
}

}  // namespace fuzz
