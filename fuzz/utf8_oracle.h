// UTF-8 faults found without the validator's byte ranges: every well-formed sequence is
// listed by encoding each Unicode scalar value with UTF-8's bit layout, and the
// maximal-subpart rule is applied as Unicode words it. At the first position that starts
// no well-formed sequence, the fault spans the longest run of bytes that begins some
// well-formed sequence (one byte if none does); when the input ends inside such a run, the
// sequence is incomplete instead. From the fault follows the error text of decryption.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {
namespace utf8 {

// UTF-8 of `cp` by its bit layout: 7 bits in one byte; otherwise a lead byte whose leading
// ones count the bytes, then six bits in each continuation byte 10xxxxxx.
inline std::string encode(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  const std::size_t tail = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
  std::string out(tail + 1, '\0');
  for (std::size_t k = tail; k >= 1; --k) {
    out[k] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = static_cast<char>(((0xFF00u >> (tail + 1)) & 0xFF) | cp);
  return out;
}

// Byte runs packed big-endian into an integer, one sorted list per run length (1 to 4).
struct Runs {
  std::array<std::vector<std::uint32_t>, 5> whole;   ///< well-formed sequences
  std::array<std::vector<std::uint32_t>, 5> starts;  ///< runs that begin a well-formed sequence
};

inline const Runs& runs() {
  static const Runs table = [] {
    Runs t;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are not scalar values
      const std::string bytes = encode(cp);
      std::uint32_t packed = 0;
      for (std::size_t n = 1; n <= bytes.size(); ++n) {
        packed = packed << 8 | static_cast<std::uint8_t>(bytes[n - 1]);
        t.starts[n].push_back(packed);
      }
      t.whole[bytes.size()].push_back(packed);
    }
    for (auto* lists : {&t.whole, &t.starts}) {
      for (auto& list : *lists) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
      }
    }
    return t;
  }();
  return table;
}

}  // namespace utf8

// The first ill-formed sequence: where it starts and how many bytes it spans, 0 for an
// incomplete sequence at the end.
struct Utf8Fault {
  std::size_t index;
  std::size_t length;
};

inline std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  const utf8::Runs& t = utf8::runs();
  // Whether the `n` bytes at `i` are in `lists[n]`.
  const auto listed = [&](const std::array<std::vector<std::uint32_t>, 5>& lists, std::size_t i, std::size_t n) {
    std::uint32_t packed = 0;
    for (std::size_t k = 0; k < n; ++k) packed = packed << 8 | static_cast<std::uint8_t>(bytes[i + k]);
    return std::binary_search(lists[n].begin(), lists[n].end(), packed);
  };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t whole = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size() && whole == 0; ++n) {
      if (listed(t.whole, i, n)) whole = n;
    }
    if (whole != 0) {
      i += whole;
      continue;
    }
    std::size_t run = 0;
    while (run < 4 && i + run < bytes.size() && listed(t.starts, i, run + 1)) ++run;
    if (run > 0 && i + run == bytes.size()) return Utf8Fault{i, 0};
    return Utf8Fault{i, std::max<std::size_t>(run, 1)};
  }
  return std::nullopt;
}

inline bool is_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

inline std::optional<std::string> utf8_error_text(std::string_view bytes) {
  const auto fault = first_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->length == 0) {
    return "decrypted bytes not utf-8: incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  }
  return "decrypted bytes not utf-8: invalid utf-8 sequence of " + std::to_string(fault->length) +
         " bytes from index " + std::to_string(fault->index);
}

}  // namespace fuzz
