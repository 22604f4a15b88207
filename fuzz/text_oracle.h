// Text readings for the fuzz targets' expectations, written apart from the core's: Unicode
// white space from the code points that Unicode's PropList.txt lists for White_Space (not
// ICU's property lookup), a plain decoder, trimming and prefix removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

// Unicode's White_Space property, as PropList.txt lists it.
inline bool is_white_space(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
      {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
  };
  for (const auto& [first, last] : kRanges) {
    if (cp >= first && cp <= last) return true;
  }
  return false;
}

// The code points of valid UTF-8, each with the offset of its first byte.
inline std::vector<std::pair<std::size_t, char32_t>> code_points(std::string_view text) {
  std::vector<std::pair<std::size_t, char32_t>> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    out.emplace_back(i, cp);
    i += length;
  }
  return out;
}

// Valid UTF-8 `text` without Unicode white space at either end.
inline std::string_view trim(std::string_view text) {
  const auto cps = code_points(text);
  std::size_t first = 0;
  while (first < cps.size() && is_white_space(cps[first].second)) ++first;
  std::size_t last = cps.size();
  while (last > first && is_white_space(cps[last - 1].second)) --last;
  const std::size_t begin = first < cps.size() ? cps[first].first : text.size();
  const std::size_t end = last < cps.size() ? cps[last].first : text.size();
  return text.substr(begin, end - begin);
}

// `text` without every leading copy of `prefix`.
inline std::string_view drop_prefixes(std::string_view text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace fuzz
