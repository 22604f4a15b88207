#include "hidden_text.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "error.h"
#include "text.h"
#include "unicode_data.h"

namespace vardex {
namespace {

constexpr std::array<std::string_view, 5> kTechniqueNames = {
    "tag_characters", "variation_selectors", "invisible_bits", "bidi_reordering", "deletion_characters"};

constexpr char32_t kBackspace = 0x08;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;

bool is_tag(char32_t c) noexcept { return c >= 0xE0000 && c <= 0xE007F; }
bool is_selector(char32_t c) noexcept { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }
// Invisible characters that bit encodings use: zero-width space, non-joiner and joiner, the
// word joiner and invisible operators, the byte order mark, the Mongolian vowel separator.
bool is_bit_character(char32_t c) noexcept {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E;
}
bool is_bidi_control(char32_t c) noexcept {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
// Controls after which an embedding, override or isolate no longer reaches further text.
bool closes_bidi(char32_t c) noexcept { return c == 0x202C || c == 0x2069 || c == 0x200E || c == 0x200F || c == 0x061C; }
bool is_deletion(char32_t c) noexcept { return c == kBackspace || c == kDelete; }
// Paragraph separators of the bidirectional algorithm (class B).
bool ends_paragraph(char32_t c) noexcept {
  return c == '\n' || c == '\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}
bool is_examined(char32_t c) noexcept {
  return is_deletion(c) || is_tag(c) || is_selector(c) || is_bit_character(c) || is_bidi_control(c);
}

// Lead bytes of every examined character, and the two ASCII ones. Lead bytes are never
// continuation bytes, so any hit starts a character.
constexpr unsigned char kExaminedBytes[] = {0x08, 0x7F, 0xD8, 0xE1, 0xE2, 0xEF, 0xF3};

using Block = unsigned char __attribute__((vector_size(16)));

// The first byte at or after `from` that is one of kExaminedBytes, or text.size().
std::size_t next_examined_byte(std::string_view text, std::size_t from) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
    Block b;
    std::memcpy(&b, p + i, sizeof b);
    Block hit = b == static_cast<unsigned char>(kExaminedBytes[0]);
    for (std::size_t k = 1; k < std::size(kExaminedBytes); ++k) hit |= b == static_cast<unsigned char>(kExaminedBytes[k]);
    std::uint64_t lo, hi;
    std::memcpy(&lo, &hit, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&hit) + 8, 8);
    if ((lo | hi) != 0) break;
  }
  for (; i < n; ++i) {
    if (std::find(std::begin(kExaminedBytes), std::end(kExaminedBytes), p[i]) != std::end(kExaminedBytes)) return i;
  }
  return n;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD7C0 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// `bytes` as text, each ill-formed sequence replaced by U+FFFD.
std::string lenient_utf8(std::string_view bytes) {
  std::string out;
  while (const auto fault = first_utf8_fault(bytes)) {
    out.append(bytes.substr(0, fault->index));
    append_utf8(out, 0xFFFD);
    if (fault->length == 0) return out;
    bytes.remove_prefix(fault->index + fault->length);
  }
  out.append(bytes);
  return out;
}

// How much a decoding reads like text: printable ASCII counts most, controls and
// replacement characters count against it.
long readability(std::string_view text) {
  long score = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x20 && c < 0x7F) {
      score += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ? 3 : 2;
    } else if (c == '\n' || c == '\t') {
      score += 1;
    } else if (c < 0x20 || c == 0x7F || c == 0xFFFD || (c >= 0x80 && c < 0xA0)) {
      score -= 5;
    } else {
      score += 1;
    }
  }
  return score;
}

// The analysis of a text that holds examined characters, on its code points.
class Analysis {
 public:
  explicit Analysis(std::string_view text) {
    cps_.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) cps_ += next_code_point(text, pos);
    removed_.assign(cps_.size(), false);
  }

  void run() {
    tags();
    selectors();
    bits();
    deletions();
    bidi();
    std::stable_sort(payloads_.begin(), payloads_.end(),
                     [](const HiddenPayload& a, const HiddenPayload& b) { return a.start < b.start; });
  }

  HiddenText result(std::string_view text) && {
    HiddenText out;
    if (payloads_.empty()) {
      out.visible = std::string(text);
      return out;
    }
    out.visible.reserve(text.size());
    std::size_t span = 0;  // next reordered span
    for (std::size_t i = 0; i < cps_.size(); ++i) {
      if (span < reordered_.size() && reordered_[span].start == i) {
        out.visible += reordered_[span].displayed;
        i = reordered_[span++].end - 1;
        continue;
      }
      if (!removed_[i]) append_utf8(out.visible, cps_[i]);
    }
    out.payloads = std::move(payloads_);
    return out;
  }

 private:
  struct Reordered {
    std::size_t start, end;
    std::string displayed;
  };

  void add(HiddenTechnique technique, std::size_t start, std::size_t end, std::string text) {
    payloads_.push_back({technique, start, end, std::move(text)});
  }

  // The kept character before index `i`, or 0.
  char32_t base_before(std::size_t i) const { return i > 0 && !removed_[i - 1] ? cps_[i - 1] : 0; }

  // Tag characters: a run ends with a cancel tag or with the first other character. A run
  // of three to seven tag digits and lower-case tag letters closed by a cancel tag after a
  // black flag is a subdivision flag (England, Scotland, Wales, ...).
  void tags() {
    for (std::size_t i = 0; i < cps_.size();) {
      if (!is_tag(cps_[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < cps_.size() && is_tag(cps_[end]) && cps_[end] != kCancelTag) ++end;
      if (end < cps_.size() && cps_[end] == kCancelTag) ++end;
      if (!is_subdivision_flag(i, end)) {
        std::string decoded;
        for (std::size_t k = i; k < end; ++k) {
          if (cps_[k] != kCancelTag && cps_[k] != 0xE0001) decoded += static_cast<char>(cps_[k] - 0xE0000);
          removed_[k] = true;
        }
        add(HiddenTechnique::TagCharacters, i, end, std::move(decoded));
      }
      i = end;
    }
  }

  bool is_subdivision_flag(std::size_t start, std::size_t end) const {
    if (base_before(start) != kBlackFlag || cps_[end - 1] != kCancelTag) return false;
    const std::size_t letters = end - 1 - start;
    if (letters < 3 || letters > 7) return false;
    for (std::size_t k = start; k + 1 < end; ++k) {
      const char c = static_cast<char>(cps_[k] - 0xE0000);
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
  }

  static bool is_variation_sequence(char32_t base, char32_t selector) {
    if (selector >= 0xE0100) return u_hasBinaryProperty(static_cast<UChar32>(base), UCHAR_UNIFIED_IDEOGRAPH);
    const auto table = unicode_data::variation_sequences();
    const unicode_data::VariationSequence key{base, selector};
    return std::binary_search(table.begin(), table.end(), key, [](const auto& a, const auto& b) {
      return a.base != b.base ? a.base < b.base : a.selector < b.selector;
    });
  }

  // Variation selectors: one selector that Unicode defines for the character before it is
  // a variation sequence; every other selector carries a byte.
  void selectors() {
    for (std::size_t i = 0; i < cps_.size();) {
      if (!is_selector(cps_[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < cps_.size() && is_selector(cps_[end])) ++end;
      std::size_t start = i;
      if (is_variation_sequence(base_before(i), cps_[i])) ++start;
      if (start < end) {
        std::string bytes;
        for (std::size_t k = start; k < end; ++k) {
          const char32_t c = cps_[k];
          bytes += static_cast<char>(c <= 0xFE0F ? c - 0xFE00 : c - 0xE0100 + 16);
          removed_[k] = true;
        }
        add(HiddenTechnique::VariationSelectors, start, end, lenient_utf8(bytes));
      }
      i = end;
    }
  }

  // Runs of at least eight invisible characters of two to four kinds: bits (two kinds),
  // bits with a separator (three kinds), or base-4 digits (four kinds). The decoding that
  // reads most like text wins; any such run is a payload, decodable or not.
  void bits() {
    constexpr std::size_t kMinRun = 8;
    for (std::size_t i = 0; i < cps_.size();) {
      if (removed_[i] || !is_bit_character(cps_[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < cps_.size() && !removed_[end] && is_bit_character(cps_[end])) ++end;
      if (end - i >= kMinRun) {
        const std::u32string_view run(cps_.data() + i, end - i);
        std::u32string kinds;
        for (char32_t c : run) {
          if (kinds.find(c) == std::u32string::npos) kinds += c;
        }
        if (kinds.size() >= 2) {
          std::fill(removed_.begin() + static_cast<std::ptrdiff_t>(i), removed_.begin() + static_cast<std::ptrdiff_t>(end),
                    true);
          add(HiddenTechnique::InvisibleBits, i, end, decode_bits(run, kinds));
        }
      }
      i = end;
    }
  }

  // Bytes from symbols worth `digit(c)`, `width` bits each, most significant first.
  template <class Digit>
  static std::string bytes_of(std::u32string_view run, unsigned width, Digit digit) {
    std::string bytes;
    unsigned value = 0, filled = 0;
    for (char32_t c : run) {
      const int d = digit(c);
      if (d < 0) continue;
      value = value << width | static_cast<unsigned>(d);
      filled += width;
      if (filled == 8) {
        bytes += static_cast<char>(value);
        value = filled = 0;
      }
    }
    return bytes;
  }

  // One way of reading a run: which kind is the separator (or none), which is a one bit,
  // or the digit value of each kind for base 4.
  struct Scheme {
    int separator = -1;
    int one = 0;
    bool grouped = false;  ///< each group between separators is one code point
    std::array<int, 4> digits{};
  };

  static std::string decode_with(std::u32string_view run, const std::u32string& kinds, const Scheme& s) {
    const auto index_of = [&](char32_t c) { return static_cast<int>(kinds.find(c)); };
    if (kinds.size() == 4) {
      return lenient_utf8(bytes_of(run, 2, [&](char32_t c) { return s.digits[static_cast<std::size_t>(index_of(c))]; }));
    }
    const auto bit = [&](char32_t c) { return index_of(c) == s.separator ? -1 : index_of(c) == s.one ? 1 : 0; };
    if (s.grouped) return code_points_between(run, kinds[static_cast<std::size_t>(s.separator)], bit);
    return lenient_utf8(bytes_of(run, 1, bit));  // a separator, if any, as padding
  }

  // The reading of the run that reads most like text, chosen on its first symbols (so that
  // a long run costs one decoding per scheme only there) and then applied to all of it.
  static std::string decode_bits(std::u32string_view run, const std::u32string& kinds) {
    std::vector<Scheme> schemes;
    if (kinds.size() == 2) {
      for (int one = 0; one < 2; ++one) schemes.push_back({-1, one, false, {}});
    } else if (kinds.size() == 3) {
      for (int separator = 0; separator < 3; ++separator) {
        for (int one = 0; one < 3; ++one) {
          if (one == separator) continue;
          schemes.push_back({separator, one, false, {}});
          schemes.push_back({separator, one, true, {}});
        }
      }
    } else if (kinds.size() == 4) {
      std::array<int, 4> digits = {0, 1, 2, 3};
      do {
        schemes.push_back({-1, 0, false, digits});
      } while (std::next_permutation(digits.begin(), digits.end()));
    }
    if (schemes.empty()) return {};
    constexpr std::size_t kSample = 1024;
    const std::u32string_view sample = run.substr(0, kSample);
    const Scheme* best = &schemes.front();
    long best_score = LONG_MIN;
    for (const Scheme& scheme : schemes) {
      const long score = readability(decode_with(sample, kinds, scheme));
      if (score > best_score) {
        best_score = score;
        best = &scheme;
      }
    }
    return decode_with(run, kinds, *best);
  }

  // Each group of bits between separators as one code point.
  template <class Bit>
  static std::string code_points_between(std::u32string_view run, char32_t separator, Bit bit) {
    std::string out;
    std::uint32_t value = 0;
    bool any = false;
    const auto flush = [&] {
      if (any) append_utf8(out, value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF) ? value : 0xFFFD);
      value = 0;
      any = false;
    };
    for (char32_t c : run) {
      if (c == separator) {
        flush();
        continue;
      }
      if (value <= 0x10FFFF) value = value << 1 | static_cast<std::uint32_t>(bit(c));
      any = true;
    }
    flush();
    return out;
  }

  // Backspace and delete erase the character before them on their line. A line with any
  // of them is reported whole, as it is displayed.
  void deletions() {
    for (std::size_t line = 0; line < cps_.size();) {
      std::size_t end = line;
      bool any = false;
      while (end < cps_.size() && cps_[end] != '\n') any |= is_deletion(cps_[end++]);
      if (any) {
        std::vector<std::size_t> shown;
        for (std::size_t k = line; k < end; ++k) {
          if (removed_[k]) continue;
          if (is_deletion(cps_[k])) {
            removed_[k] = true;
            if (!shown.empty()) {
              removed_[shown.back()] = true;
              shown.pop_back();
            }
          } else {
            shown.push_back(k);
          }
        }
        std::string displayed;
        for (std::size_t k : shown) append_utf8(displayed, cps_[k]);
        add(HiddenTechnique::DeletionCharacters, line, end, std::move(displayed));
      }
      line = end + 1;
    }
  }

  // Bidirectional controls: a paragraph hides text when, as displayed, two letters or digits
  // stored one after the other read against their own direction (a Latin word shown
  // backwards under a right-to-left override, Hebrew shown left to right). Marks and
  // embeddings that only move whole runs, as translations use them, leave every word
  // readable and hide nothing. The span from the first control to the last closing one (or
  // to the end of the paragraph) is reported as displayed.
  void bidi() {
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> engine(ubidi_open(), &ubidi_close);
    if (!engine) throw std::bad_alloc();
    for (std::size_t start = 0; start < cps_.size();) {
      std::size_t end = start;
      bool any = false;
      for (; end < cps_.size() && !ends_paragraph(cps_[end]); ++end) any |= !removed_[end] && is_bidi_control(cps_[end]);
      if (any) paragraph(engine.get(), start, end);
      start = end + 1;
    }
  }

  // The kept characters of [start, end) in display order; empty when the engine fails or
  // the paragraph is beyond its length limit.
  std::vector<std::size_t> display_order(UBiDi* engine, std::size_t start, std::size_t end) const {
    std::u16string units;
    std::vector<std::size_t> owner;  // the character of each code unit
    for (std::size_t k = start; k < end; ++k) {
      if (removed_[k]) continue;
      const std::size_t before = units.size();
      append_utf16(units, cps_[k]);
      owner.insert(owner.end(), units.size() - before, k);
    }
    std::vector<std::size_t> order;
    if (units.empty() || units.size() > static_cast<std::size_t>(INT32_MAX)) return order;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(engine, units.data(), static_cast<int32_t>(units.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    std::vector<int32_t> map(units.size());
    ubidi_getVisualMap(engine, map.data(), &status);
    if (U_FAILURE(status)) return order;
    order.reserve(owner.size());
    for (int32_t logical : map) {
      if (logical < 0) continue;
      const std::size_t k = owner[static_cast<std::size_t>(logical)];
      if (order.empty() || order.back() != k) order.push_back(k);  // the two units of one character
    }
    return order;
  }

  // +1 for characters that read left to right (Latin letters, digits), -1 for right to left
  // (Hebrew, Arabic letters), 0 for the rest.
  static int reading_direction(char32_t c) {
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_LEFT_TO_RIGHT:
      case U_EUROPEAN_NUMBER:
      case U_ARABIC_NUMBER:
        return 1;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return -1;
      default:
        return 0;
    }
  }

  bool reads_backwards(const std::vector<std::size_t>& order, std::size_t start, std::size_t end) const {
    std::vector<std::size_t> rank(end - start);
    for (std::size_t v = 0; v < order.size(); ++v) rank[order[v] - start] = v;
    std::size_t previous = end;  // the last letter or digit, while nothing else came between
    for (std::size_t k = start; k < end; ++k) {
      if (removed_[k] || is_bidi_control(cps_[k])) continue;
      const int direction = reading_direction(cps_[k]);
      if (direction != 0 && previous != end && reading_direction(cps_[previous]) == direction) {
        const bool forward = rank[k - start] > rank[previous - start];
        if (forward != (direction > 0)) return true;
      }
      previous = direction != 0 ? k : end;
    }
    return false;
  }

  void paragraph(UBiDi* engine, std::size_t start, std::size_t end) {
    const auto order = display_order(engine, start, end);
    // A paragraph the engine cannot take is reported as stored, so that it never passes
    // unseen.
    if (!order.empty() && !reads_backwards(order, start, end)) return;
    std::size_t first = end, last = start;
    for (std::size_t k = start; k < end; ++k) {
      if (removed_[k] || !is_bidi_control(cps_[k])) continue;
      first = std::min(first, k);
      last = k;
    }
    const std::size_t span_end = closes_bidi(cps_[last]) ? last + 1 : end;
    std::vector<std::size_t> shown;
    for (std::size_t k : order) {
      if (k >= first && k < span_end && !is_bidi_control(cps_[k])) shown.push_back(k);
    }
    if (order.empty()) {
      for (std::size_t k = first; k < span_end; ++k) {
        if (!removed_[k] && !is_bidi_control(cps_[k])) shown.push_back(k);
      }
    }
    std::string displayed;
    for (std::size_t k : shown) append_utf8(displayed, cps_[k]);
    reordered_.push_back({first, span_end, displayed});
    add(HiddenTechnique::BidiReordering, first, span_end, std::move(displayed));
  }

  std::u32string cps_;
  std::vector<bool> removed_;
  std::vector<HiddenPayload> payloads_;
  std::vector<Reordered> reordered_;  ///< in text order: paragraphs are visited in order
};

}  // namespace

std::string_view hidden_technique_name(HiddenTechnique technique) noexcept {
  return kTechniqueNames[static_cast<std::size_t>(technique)];
}

bool may_hide_text(std::string_view text) noexcept {
  for (std::size_t i = next_examined_byte(text, 0); i < text.size(); i = next_examined_byte(text, i + 1)) {
    std::size_t pos = i;
    if (is_examined(next_code_point(text, pos))) return true;
  }
  return false;
}

HiddenText reveal_hidden_text(std::string_view text) {
  if (!may_hide_text(text)) return {std::string(text), {}};
  Analysis analysis(text);
  analysis.run();
  return std::move(analysis).result(text);
}

}  // namespace vardex
