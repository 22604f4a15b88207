// Encoded runs for redaction with decoding: stretches of text that may hide a secret in an
// encoding (base64 and base64url, hex, percent-encoding, "\u" and "\x" escapes), and their
// decoded texts, which the redaction scans again.
//
// The runs, in order of precedence (a run never overlaps one chosen before it):
//   escapes: a maximal run of characters other than white space and quotes that holds at
//            least one "\uXXXX" or "\xXX";
//   percent: a maximal run of URL characters (RFC 3986 unreserved, sub-delimiters, ":@/?#[]"
//            and "%") that holds at least one "%XX";
//   hex:     a maximal run of [0-9A-Fa-f] of even length;
//   base64:  a maximal run of [A-Za-z0-9+/_-] (not mixing "+/" with "_-") and up to two "=",
//            of a length that is not 1 modulo 4;
// each at least kMinEncodedRun and at most kMaxEncodedRun bytes long. A run is decoded only
// when its decoded bytes are UTF-8 text without control characters other than tab and line
// breaks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardex {

inline constexpr std::size_t kMinEncodedRun = 16;
inline constexpr std::size_t kMaxEncodedRun = 64 * 1024;

enum class Encoding : std::uint8_t { Escapes, Percent, Hex, Base64 };

struct EncodedRun {
  std::size_t begin, end;  ///< byte offsets
  Encoding encoding;
};

// The encoded runs that start at or after `from`, in order. When `at_end` is false the text
// may go on: a run that reaches its end is not listed, and `undecided` (otherwise
// text.size()) tells where the first such run begins.
std::vector<EncodedRun> find_encoded_runs(std::string_view text, std::size_t from, bool at_end,
                                          std::size_t& undecided);

// The text that `run` (of `text`) encodes, or nothing when it does not decode to text.
std::optional<std::string> decode_run(std::string_view text, const EncodedRun& run);

}  // namespace vardex
