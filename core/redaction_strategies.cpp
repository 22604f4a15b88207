#include "redaction_strategies.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <span>
#include <utility>

#include "text.h"

namespace vardex {
namespace {

constexpr std::size_t npos = Span::npos;

// The exact pattern texts that the hand-written strategies implement.
struct HandWritten {
  std::string_view pattern;
  bool caseless;
  Strategy strategy;
};
constexpr HandWritten kHandWritten[] = {
    {R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})", false, Strategy::Jwt},
    {R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)", false, Strategy::PrivateKey},
    {R"(\b(?![0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)(?=[A-Za-z0-9_-]*[0-9])(?=[A-Za-z0-9_-]*[A-Za-z])(?![0-9a-fA-F]+$)[A-Za-z0-9_-]{32,}\b)",
     false, Strategy::GenericToken},
    {R"((?<![A-Za-z0-9+/])(?=[A-Za-z0-9+/]*[+/])(?=[A-Za-z0-9+/]*[0-9])(?=[A-Za-z0-9+/]*[A-Za-z])[A-Za-z0-9+/]{40,}={0,2}(?![A-Za-z0-9+/=]))",
     false, Strategy::Base64},
    {R"((?<![A-Za-z0-9_])(?:api[_-]?key|api[_-]?secret|access[_-]?token|refresh[_-]?token|auth[_-]?token|client[_-]?secret|password|passwd|pwd|secret|token|credential|private[_-]?key)["']?\s*[:=]\s*["']?([A-Za-z0-9+/=._-]{12,})(?=["'\s,;)\]}>]|$))",
     true, Strategy::ContextSecret},
    {R"((?<![A-Za-z0-9_])Bearer\s+([A-Za-z0-9._-]{20,})\b)", true, Strategy::Bearer},
};

// ---------------------------------------------------------------------------------------
// Character helpers

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) noexcept { return is_digit(c) || is_letter(c); }
// [A-Za-z0-9_-]: the characters of generic tokens and of JWT segments.
bool is_token(char c) noexcept { return is_alnum(c) || c == '_' || c == '-'; }
// [A-Za-z0-9+/]: the base64 alphabet.
bool is_base64(char c) noexcept { return is_alnum(c) || c == '+' || c == '/'; }

// The start of the character that ends at `pos` (> 0).
std::size_t char_start_before(std::string_view text, std::size_t pos) noexcept {
  do {
    --pos;
  } while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
  return pos;
}

// Whether a word character of \b ends at `pos` / starts at `pos`; the ends of the text are
// not word characters.
bool word_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = char_start_before(text, pos);
  return is_word_character(next_code_point(text, start));
}
bool word_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  return is_word_character(next_code_point(text, pos));
}

bool is_space(char32_t cp) noexcept {
  return cp < 0x80 ? (cp == ' ' || (cp >= '\t' && cp <= '\r')) : u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// `pos` moved back over at most `count` characters.
std::size_t back_chars(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  while (count-- > 0 && pos > 0) pos = char_start_before(text, pos);
  return pos;
}

// Whether `text` holds `needle` (lower-case ASCII) in any mix of cases.
bool contains_ascii_caseless(std::string_view text, std::string_view needle) noexcept {
  if (text.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && (text[i + j] | 0x20) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// The runs of `list` that end after the pass's first possible start: the ones before it
// cannot hold a match (a strategy that goes on from an earlier place skips them at once).
std::span<const Run> runs_from(const Pass& p, const std::vector<Run>& list) {
  const auto it = std::upper_bound(list.begin(), list.end(), p.out.resume,
                                   [](std::size_t pos, const Run& r) { return pos < r.end; });
  return {it, list.end()};
}

// Where the stretch of run characters that a text going on past its end ends with begins:
// what lies there may still grow, so nothing that depends on it is decided yet. The end of
// the text when it really ends there. Always a character boundary.
std::size_t open_tail(const Pass& p) {
  const std::string_view t = p.text;
  if (p.at_end) return t.size();
  std::size_t i = t.size();
  while (i > 0 && can_be_in_run(static_cast<unsigned char>(t[i - 1]))) --i;
  while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The leftmost match starting at or after `start` and at or before `start_limit`; `found`
// tells whether there was one. A search that needs text past the end stops the pass.
SearchStatus search_from(Pass& p, std::size_t start, std::size_t start_limit, bool* found = nullptr) {
  if (found != nullptr) *found = false;
  if (p.at_end) {
    auto r = p.regex.search(p.text, start, start_limit);
    if (!r) return std::move(r).error();
    if (r.value()) {
      if (found != nullptr) *found = true;
      p.out.add(std::move(*r.value()));
    }
    return {};
  }
  auto r = p.regex.search_partial(p.text, start, start_limit);
  if (!r) return std::move(r).error();
  if (r.value().match) {
    if (found != nullptr) *found = true;
    p.out.add(std::move(*r.value().match));
  } else if (r.value().needs_more != npos) {
    p.needs_more(r.value().needs_more);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// JSON Web Tokens: every match starts with "eyJ" after a non-word character; each such
// occurrence inside a long enough run is one candidate start.

SearchStatus match_jwt(Pass& p) {
  constexpr std::string_view kAnchor = "eyJ";
  constexpr std::size_t kMin = 3 + 10 + 1 + 10 + 1 + 10;
  const std::size_t tail = open_tail(p);
  for (const Run& r : runs_from(p, p.runs.at_least(kMin))) {
    if (r.begin >= tail) break;
    if (r.end - r.begin < kMin || r.end <= p.out.resume) continue;
    const std::string_view run = p.text.substr(r.begin, r.end - r.begin);
    std::size_t skip_until = 0;
    for (std::size_t at = run.find(kAnchor); at != std::string_view::npos; at = run.find(kAnchor, at + 1)) {
      const std::size_t c = r.begin + at;
      if (c < p.out.resume || c < skip_until || word_before(p.text, c)) continue;
      bool found = false;
      if (auto s = search_from(p, c, c, &found); !s) return s;
      if (p.stopped()) return {};
      if (!found) {
        // The first segment of any later start in this token run ends where this one's
        // does, and the rest is the same: they fail alike.
        skip_until = c;
        while (skip_until < p.text.size() && is_token(p.text[skip_until])) ++skip_until;
      }
    }
  }
  if (!p.at_end) p.needs_more(std::max(p.out.resume, tail));
  return {};
}

// ---------------------------------------------------------------------------------------
// Key blocks: "-----BEGIN " + label + "-----", the shortest body, "-----END " + label +
// "-----", where each label is [A-Z ]* ending in "PRIVATE KEY". Decided without the engine:
// with the begin lines in order and the end lines found by one forward scan, a text of many
// begin lines and no end line costs one pass instead of one pass per begin line.

constexpr std::string_view kBeginHead = "-----BEGIN ";
constexpr std::string_view kEndHead = "-----END ";
constexpr std::string_view kLabelTail = "PRIVATE KEY";
constexpr std::string_view kDashes = "-----";

// The end of the armour line with `head` at `pos`: npos when there is none, and `kCut` when
// the known text ends before it could tell.
constexpr std::size_t kCut = npos - 1;
std::size_t armour_line_end(std::string_view text, std::size_t pos, std::string_view head, bool at_end) {
  auto cut_or_none = [&](std::size_t needed) { return !at_end && needed > text.size() ? kCut : npos; };
  if (text.substr(pos, head.size()) != head.substr(0, std::min(head.size(), text.size() - pos))) return npos;
  if (pos + head.size() > text.size()) return cut_or_none(pos + head.size());
  std::size_t j = pos + head.size();
  const std::size_t label = j;
  while (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || text[j] == ' ')) ++j;
  if (j == text.size() && !at_end) return kCut;
  if (j - label < kLabelTail.size() || text.substr(j - kLabelTail.size(), kLabelTail.size()) != kLabelTail) return npos;
  const std::string_view dashes = text.substr(j, kDashes.size());
  if (dashes != kDashes.substr(0, dashes.size())) return npos;
  if (dashes.size() < kDashes.size()) return cut_or_none(j + kDashes.size());
  return j + kDashes.size();
}

// The first armour end line at or after `from`: its start and end, or npos. One forward
// scan serves every begin line of a text, which come in increasing order. An end line cut by
// the end of a text that goes on is not an end line yet.
std::pair<std::size_t, std::size_t> first_end_line(std::string_view text, TextFacts& f, std::size_t from) {
  if (f.end_line != npos && f.end_line >= from) return {f.end_line, f.end_line_end};
  for (std::size_t q = text.find(kEndHead, std::max(from, f.end_scanned)); q != std::string_view::npos;
       q = text.find(kEndHead, q + 1)) {
    if (const std::size_t e = armour_line_end(text, q, kEndHead, true); e != npos) {
      f.end_line = q;
      f.end_line_end = e;
      f.end_scanned = q + 1;
      return {q, e};
    }
  }
  f.end_line = npos;
  f.end_scanned = text.size();
  return {npos, npos};
}

// The next kBeginHead at or after `from`. It ends a stretch of dashes with "BEGIN ", so each
// stretch is looked at once: a text of dashes costs no more than any other.
std::size_t find_begin_head(std::string_view t, std::size_t from) {
  constexpr std::size_t kDashes = 5;
  static_assert(kBeginHead.substr(0, kDashes) == "-----" && kBeginHead[kDashes] != '-');
  while ((from = t.find('-', from)) != std::string_view::npos) {
    std::size_t end = from;
    while (end < t.size() && t[end] == '-') ++end;
    if (end - from >= kDashes && t.substr(end, kBeginHead.size() - kDashes) == kBeginHead.substr(kDashes)) {
      return end - kDashes;
    }
    from = end;
  }
  return std::string_view::npos;
}

SearchStatus match_private_keys(Pass& p) {
  // Begin lines are looked for as such: "-----BEGIN" alone is a run shorter than kMinRun.
  // (One followed by its space always lies before the open tail of a text that goes on.)
  const std::size_t tail = open_tail(p);
  for (std::size_t c = find_begin_head(p.text, p.out.resume); c != std::string_view::npos;
       c = find_begin_head(p.text, c + 1)) {
    if (c < p.out.resume) continue;
    const std::size_t body = armour_line_end(p.text, c, kBeginHead, p.at_end);
    if (body == kCut) {
      p.needs_more(c);
      return {};
    }
    if (body == npos) continue;
    const auto [end_line, end] = first_end_line(p.text, p.facts, body);
    if (end_line == npos) {
      // No end line: no later begin line can match either, unless more text follows.
      if (!p.at_end) p.needs_more(c);
      return {};
    }
    p.out.add(c, end);
    if (p.out.done) return {};
  }
  if (!p.at_end) p.needs_more(std::max(p.out.resume, tail));
  return {};
}

// ---------------------------------------------------------------------------------------
// generic_token, decided per maximal run of [A-Za-z0-9_-]. Within one such run every start
// sees the same run end, so: the match is [start, B) where B is the last word boundary in
// the run (the greedy repetition backs off to it), and the start is the first position with
// a word boundary, a digit and a letter ahead in the run, at least 32 characters before B,
// not a UUID, and not followed by hexadecimal digits only up to the end of the text. At
// most one match per run; linear time where the pattern's look-aheads rescan the run from
// every start.
SearchStatus match_generic_tokens(Pass& p) {
  constexpr std::size_t kMin = 32;
  const std::string_view t = p.text;
  std::size_t& hex_tail = p.facts.hex_tail;
  if (hex_tail == npos) {
    hex_tail = t.size();
    while (hex_tail > 0 && is_hex(t[hex_tail - 1])) --hex_tail;
  }
  auto is_word_byte = [](char c) { return c != '-'; };  // within [A-Za-z0-9_-]
  auto uuid_at = [&](std::size_t q) {
    constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (q + kShape.size() > t.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      if (kShape[i] == '-' ? t[q + i] != '-' : !is_hex(t[q + i])) return false;
    }
    return !word_at(t, q + kShape.size());
  };
  const std::size_t tail = open_tail(p);
  for (const Run& r : runs_from(p, p.runs.at_least(kMin))) {
    if (r.begin >= tail) break;
    if (r.end - r.begin < kMin) continue;
    std::size_t i = r.begin;
    while (i < r.end) {
      while (i < r.end && !is_token(t[i])) ++i;
      const std::size_t begin = i;
      while (i < r.end && is_token(t[i])) ++i;
      const std::size_t end = i;
      if (end - begin < kMin || end <= p.out.resume) continue;
      std::size_t boundary = 0;
      if (is_word_byte(t[end - 1]) != word_at(t, end)) {
        boundary = end;
      } else {
        for (std::size_t j = end - 1; j > begin; --j) {
          if (is_word_byte(t[j - 1]) != is_word_byte(t[j])) {
            boundary = j;
            break;
          }
        }
      }
      if (boundary < begin + kMin) continue;
      std::size_t last_digit = npos, last_letter = npos;
      for (std::size_t j = end; j-- > begin && (last_digit == npos || last_letter == npos);) {
        if (last_digit == npos && is_digit(t[j])) last_digit = j;
        if (last_letter == npos && is_letter(t[j])) last_letter = j;
      }
      if (last_digit == npos || last_letter == npos) continue;
      const std::size_t last_start = std::min({boundary - kMin, last_digit, last_letter});
      for (std::size_t q = std::max(begin, p.out.resume); q <= last_start; ++q) {
        const bool word_boundary =
            q == begin ? word_before(t, q) != is_word_byte(t[q]) : is_word_byte(t[q - 1]) != is_word_byte(t[q]);
        if (!word_boundary || q >= hex_tail || uuid_at(q)) continue;
        p.out.add(q, boundary);
        if (p.out.done) return {};
        break;
      }
    }
  }
  if (!p.at_end) p.needs_more(std::max(p.out.resume, tail));
  return {};
}

// base64, decided per maximal run of [A-Za-z0-9+/]: only its first character passes the
// look-behind, the look-aheads ask for a "+" or "/", a digit and a letter in the run, and
// the greedy run with up to two "=" must not be followed by another base64 character or
// "=" (backing off cannot help: every shorter end is followed by one).
SearchStatus match_base64(Pass& p) {
  constexpr std::size_t kMin = 40;
  const std::string_view t = p.text;
  const std::size_t tail = open_tail(p);
  for (const Run& r : runs_from(p, p.runs.at_least(kMin))) {
    if (r.begin >= tail) break;
    if (r.end - r.begin < kMin) continue;
    std::size_t i = r.begin;
    while (i < r.end) {
      while (i < r.end && !is_base64(t[i])) ++i;
      const std::size_t begin = i;
      bool symbol = false, digit = false, letter = false;
      for (; i < r.end && is_base64(t[i]); ++i) {
        symbol |= t[i] == '+' || t[i] == '/';
        digit |= is_digit(t[i]);
        letter |= is_letter(t[i]);
      }
      const std::size_t end = i;
      if (end - begin < kMin || begin < p.out.resume || !(symbol && digit && letter)) continue;
      std::size_t stop = end;
      while (stop < end + 2 && stop < t.size() && t[stop] == '=') ++stop;
      if (stop < t.size() && (is_base64(t[stop]) || t[stop] == '=')) continue;
      p.out.add(begin, stop);
      if (p.out.done) return {};
    }
  }
  if (!p.at_end) p.needs_more(std::max(p.out.resume, tail));
  return {};
}

// The value is a whole run (its class is the run characters, and the delimiter after it is
// not one), so the run must end before a delimiter or at the end of the text. Before the
// value: a keyword of at most 13 characters, then quotes, white space and one ":" or "=".
bool is_delimiter_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  switch (text[pos]) {
    case '"': case '\'': case ',': case ';': case ')': case ']': case '}': case '>': return true;
    default: return is_space(next_code_point(text, pos));
  }
}

// The start of the separator (quotes, white space, ":" and "=") that ends at `pos`, and
// whether it holds a ":" or "=".
std::pair<std::size_t, bool> separator_before(std::string_view t, std::size_t pos) {
  bool assigns = false;
  while (pos > 0) {
    const std::size_t prev = char_start_before(t, pos);
    std::size_t at = prev;
    const char32_t cp = next_code_point(t, at);
    if (cp == ':' || cp == '=') {
      assigns = true;
    } else if (cp != '"' && cp != '\'' && !is_space(cp)) {
      break;
    }
    pos = prev;
  }
  return {pos, assigns};
}

SearchStatus match_context_secrets(Pass& p) {
  constexpr std::size_t kValue = 12, kKeyword = 13;
  const std::string_view t = p.text;
  const std::size_t tail = open_tail(p);
  // A value that has begun at the end, or that would begin right there, may come with a
  // keyword before it: starts from there on wait for more text.
  const std::size_t limit = p.at_end ? npos : back_chars(t, separator_before(t, tail).first, kKeyword);
  Windows windows;
  for (const Run& r : runs_from(p, p.runs.at_least(kValue))) {
    if (r.begin >= tail) break;
    if (r.end - r.begin < kValue || !is_delimiter_at(t, r.end)) continue;
    const auto [sep, assigns] = separator_before(t, r.begin);
    if (!assigns && t.substr(r.begin, r.end - kValue - r.begin).find('=') == std::string_view::npos) continue;
    const std::size_t begin = back_chars(t, sep, kKeyword);
    if (begin >= limit) break;
    windows.add(begin, std::min(r.end - kValue, limit - 1));
  }
  if (auto s = search_windows(p, windows); !s) return s;
  if (!p.at_end) p.needs_more(std::max(p.out.resume, limit));
  return {};
}

// bearer, decided without the engine: the value starts a run (white space comes before it),
// so a match is "Bearer" (any case) not preceded by [A-Za-z0-9_], white space, and the
// longest stretch of [A-Za-z0-9._-] from the run's start that ends at a word boundary and
// holds at least 20 characters. The greedy repetition backs off to that boundary, which the
// engine does one step at a time.
bool is_caseless_ascii_word(char32_t cp) {  // [A-Za-z0-9_] under case-insensitive matching
  return cp == 0x17F || cp == 0x212A || (cp < 0x80 && (is_alnum(static_cast<char>(cp)) || cp == '_'));
}

// The start of the white space that ends at `pos`.
std::size_t space_before(std::string_view t, std::size_t pos) {
  while (pos > 0) {
    const std::size_t prev = char_start_before(t, pos);
    std::size_t at = prev;
    if (!is_space(next_code_point(t, at))) break;
    pos = prev;
  }
  return pos;
}

SearchStatus match_bearer(Pass& p) {
  constexpr std::size_t kValue = 20;
  constexpr std::string_view kKeyword = "bearer";
  const std::string_view t = p.text;
  const std::size_t tail = open_tail(p);
  for (const Run& r : runs_from(p, p.runs.at_least(kValue))) {
    if (r.begin >= tail) break;
    if (r.end - r.begin < kValue) continue;
    const std::size_t space = space_before(t, r.begin);
    if (space == r.begin || space < kKeyword.size()) continue;
    const std::size_t c = space - kKeyword.size();
    if (c < p.out.resume || !contains_ascii_caseless(t.substr(c, kKeyword.size()), kKeyword)) continue;
    if (c > 0) {
      std::size_t before = char_start_before(t, c);
      if (is_caseless_ascii_word(next_code_point(t, before))) continue;
    }
    // The value's characters: [A-Za-z0-9._-], and "ſ" and the Kelvin sign, which fold to
    // its letters; all but "." and "-" are word characters.
    std::size_t boundary = npos, count = 0, pos = r.begin;
    bool prev_word = false;
    while (pos < r.end) {
      std::size_t next = pos;
      const char32_t cp = next_code_point(t, next);
      const bool word = cp >= 0x80 || is_alnum(static_cast<char>(cp)) || cp == '_';
      if (!word && cp != '.' && cp != '-') break;  // "+", "/" or "=" end the value
      if (count >= kValue && word != prev_word) boundary = pos;
      prev_word = word;
      ++count;
      pos = next;
    }
    if (count >= kValue && prev_word != word_at(t, pos)) boundary = pos;
    if (boundary == npos) continue;
    p.out.add(Match{{Span{c, boundary}, Span{r.begin, boundary}}});
    if (p.out.done) return {};
  }
  if (!p.at_end) {
    // A value that has begun at the end, or that would begin right there, after the keyword.
    const std::size_t space = space_before(t, tail);
    p.needs_more(std::max(p.out.resume, back_chars(t, space, kKeyword.size())));
  }
  return {};
}

}  // namespace

Strategy hand_strategy(std::string_view pattern, bool caseless) {
  for (const HandWritten& h : kHandWritten) {
    if (h.pattern == pattern && h.caseless == caseless) return h.strategy;
  }
  return Strategy::Windows;
}

SearchStatus search_windows(Pass& p, const Windows& windows) {
  for (const Run& w : windows.spans) {
    std::size_t start = std::max(w.begin, p.out.resume);
    while (start <= w.end && start <= p.text.size() && !p.stopped()) {
      bool found = false;
      if (auto s = search_from(p, start, w.end, &found); !s) return s;
      if (!found) break;
      const Span m = p.out.found.back().whole();
      start = m.end;
      if (m.end == m.begin) {  // an empty match: step over one character
        if (start >= p.text.size()) return {};
        start += 1;
        while (start < p.text.size() && (static_cast<unsigned char>(p.text[start]) & 0xC0) == 0x80) ++start;
      }
    }
    if (p.stopped()) return {};
  }
  return {};
}

SearchStatus run_hand_strategy(Strategy strategy, Pass& p) {
  switch (strategy) {
    case Strategy::Jwt: return match_jwt(p);
    case Strategy::PrivateKey: return match_private_keys(p);
    case Strategy::GenericToken: return match_generic_tokens(p);
    case Strategy::Base64: return match_base64(p);
    case Strategy::ContextSecret: return match_context_secrets(p);
    case Strategy::Bearer: return match_bearer(p);
    case Strategy::Windows: break;
  }
  return {};
}

}  // namespace vardex
