#include "text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "cpu.h"
#include "error.h"

namespace vardex {

bool is_ascii(std::string_view text) noexcept { return ascii_prefix_length(text) == text.size(); }

bool is_valid_utf8(std::string_view text) noexcept { return !first_utf8_fault(text).has_value(); }

void ascii_lower_in_place(std::string& text) noexcept {
  for (char& c : text) c = ascii_lower(c);
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The width of the sequence and the range of its second byte, which excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Fault{i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, 0};
      const unsigned char b = s[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, next)))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, pos)))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view strip_leading(std::string_view text, std::string_view prefix) noexcept {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

namespace {

// Whether the lower-case mapping of the characters around an ASCII byte is independent of
// what lies beyond it: the byte is neither cased (a letter) nor case-ignorable (' . : ^ `),
// so the final-sigma context, the only context the root locale uses, stops there.
constexpr bool is_case_context_break(char c) noexcept {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return static_cast<unsigned char>(c) < 0x80 && !letter && c != '\'' && c != '.' && c != ':' && c != '^' &&
         c != '`';
}

// ICU's lower-casing of one piece of at most kInt32Max bytes, appended to `out`.
void append_lower(UCaseMap* map, std::string_view piece, std::string& out) {
  const std::size_t start = out.size();
  // Lower-casing grows UTF-8 by at most 3/2 (İ: 2 bytes -> 3 bytes); start there and retry once.
  std::size_t room = piece.size() + piece.size() / 2 + 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(std::min(room, kInt32Max)),
                                           piece.data(), static_cast<int32_t>(piece.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      room = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(status)) throw InternalFault("lower-casing failed");
    out.resize(start + static_cast<std::size_t>(n));
    return;
  }
}

}  // namespace

std::string to_lower(std::string_view text, std::size_t max_piece) {
  if (is_ascii(text)) {
    std::string out(text);
    ascii_lower_in_place(out);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) throw std::bad_alloc();
  max_piece = std::min(max_piece, kInt32Max * 2 / 3);  // the output of a piece also fits ICU's lengths
  std::string out;
  while (text.size() > max_piece) {
    // Cut after the last context break within the piece, so that no piece's mapping
    // depends on the text of another.
    std::size_t cut = max_piece;
    while (cut > 0 && !is_case_context_break(text[cut - 1])) --cut;
    if (cut == 0) throw LengthLimit("lower-casing a run without spaces, digits or punctuation", text.size(), max_piece);
    append_lower(map.get(), text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  append_lower(map.get(), text, out);
  return out;
}

namespace {

// Writes one code point as UTF-8 at `p`; null for a surrogate or a value above U+10FFFF.
char* put_utf8(char32_t c, char* p) noexcept {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0x10000 && c <= 0x10FFFF) {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return nullptr;
  }
  return p;
}

// Encodes cp[i, to) at `p` (room for four bytes a unit, and 32 more). Prose is mostly
// ASCII: a block of units is narrowed at once; where it holds a wider unit, the ASCII units
// before it are kept and the unit is encoded alone. Each block is clamped to 0xFF first, so
// that the packs keep ASCII exactly and turn every wider unit into a byte of 0x80 or more.
// Returns the end of the bytes written, or null with nothing appended for a bad unit.
#if defined(__x86_64__)
VARDEX_AVX2 char* encode_avx2(const char32_t* cp, std::size_t i, std::size_t to, char* p) noexcept {
  const __m256i ceiling = _mm256_set1_epi32(0xFF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);  // the packs interleave the lanes
  while (i < to) {
    if (i + 32 <= to) {
      const auto* in = reinterpret_cast<const __m256i*>(cp + i);
      const __m256i a = _mm256_min_epu32(_mm256_loadu_si256(in), ceiling);
      const __m256i b = _mm256_min_epu32(_mm256_loadu_si256(in + 1), ceiling);
      const __m256i c = _mm256_min_epu32(_mm256_loadu_si256(in + 2), ceiling);
      const __m256i d = _mm256_min_epu32(_mm256_loadu_si256(in + 3), ceiling);
      const __m256i bytes =
          _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
      const auto wide = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
      if (wide == 0) {
        p += 32;
        i += 32;
        continue;
      }
      const int ascii = std::countr_zero(wide);
      p += ascii;
      i += static_cast<std::size_t>(ascii);
    }
    p = put_utf8(cp[i++], p);
    if (p == nullptr) return nullptr;
  }
  return p;
}
#endif

char* encode_baseline(const char32_t* cp, std::size_t i, std::size_t to, char* p) noexcept {
  while (i < to) {
#if defined(__SSE2__)
    if (i + 16 <= to) {
      // SSE2 has no unsigned minimum: a block goes at once only when it is all ASCII.
      const auto* in = reinterpret_cast<const __m128i*>(cp + i);
      const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
      const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
      const __m128i high = _mm_srli_epi32(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), 7);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
        p += 16;
        i += 16;
        continue;
      }
    }
#endif
    p = put_utf8(cp[i++], p);
    if (p == nullptr) return nullptr;
  }
  return p;
}

}  // namespace

bool append_utf8(std::string& out, std::span<const char32_t> code_points) {
  // A chunk at a time into a buffer that stays in the cache, then appended: `out` is never
  // zeroed ahead of its bytes.
  constexpr std::size_t kChunk = 1024;
  char buffer[4 * kChunk + 32];
  const std::size_t start = out.size();
  const char32_t* cp = code_points.data();
  for (std::size_t from = 0; from < code_points.size(); from += kChunk) {
    const std::size_t to = std::min(code_points.size(), from + kChunk);
#if defined(__x86_64__)
    char* end = kHasAvx2 ? encode_avx2(cp, from, to, buffer) : encode_baseline(cp, from, to, buffer);
#else
    char* end = encode_baseline(cp, from, to, buffer);
#endif
    if (end == nullptr) {
      out.resize(start);
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(end - buffer));
  }
  return true;
}

CodeRange code_range(std::string_view text) noexcept {
  // Lead bytes tell the width: C2-C3 start U+0080-U+00FF, C4-EF the rest of the Basic
  // Multilingual Plane, F0-F4 the planes beyond; continuation bytes stay below C0.
  unsigned char high = 0;
  for (const char c : text) high = std::max(high, static_cast<unsigned char>(c));
  if (high < 0x80) return CodeRange::Ascii;
  if (high < 0xC4) return CodeRange::Latin1;
  return high < 0xF0 ? CodeRange::Bmp : CodeRange::All;
}

std::size_t utf8_to_latin1(std::string_view text, char* out) noexcept {
  std::size_t at = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t run = ascii_prefix_length(text.substr(pos));
    std::memcpy(out + at, text.data() + pos, run);
    at += run;
    pos += run;
    if (pos == text.size()) break;
    out[at++] = static_cast<char>(((text[pos] & 0x1F) << 6) | (text[pos + 1] & 0x3F));
    pos += 2;
  }
  return at;
}

std::size_t utf8_to_utf16(std::string_view text, char16_t* out) noexcept {
  std::size_t at = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t run = ascii_prefix_length(text.substr(pos));
    for (std::size_t i = 0; i < run; ++i) out[at + i] = static_cast<unsigned char>(text[pos + i]);
    at += run;
    pos += run;
    if (pos == text.size()) break;
    const char32_t cp = next_code_point(text, pos);
    if (cp < 0x10000) {
      out[at++] = static_cast<char16_t>(cp);
    } else {
      out[at++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[at++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return at;
}

namespace {

bool needs_unicode_escape(char32_t cp) noexcept {
  const auto c = static_cast<UChar32>(cp);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != U' ';
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case U'\\': out += "\\\\"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (cp >= 0x20 && cp < 0x7F) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (needs_unicode_escape(cp)) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
      buf[n++] = kHex[cp & 0xF];
      cp >>= 4;
    } while (cp != 0);
    out += "\\u{";
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('}');
    return;
  }
  append_utf8(out, cp);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) append_escaped(out, next_code_point(text, pos), '"');
  out.push_back('"');
  return out;
}

std::string debug_quote_char(char32_t cp) {
  std::string out = "'";
  append_escaped(out, cp, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace vardex
