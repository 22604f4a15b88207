#include "evasion_views.h"

#include <algorithm>

#include "confusables.h"
#include "normalize.h"
#include "text.h"

namespace vardex {
namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_line_break(char c) noexcept { return c == '\n' || c == '\r'; }

// Whether three or more one-character tokens follow each other, one space apart.
bool has_spaced_letters(std::string_view s) {
  // Counted without branches first (the compiler vectorises it): prose rarely has three
  // characters standing alone between spaces at all.
  std::size_t alone = 0;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    alone += static_cast<unsigned>(s[i - 1] == ' ') & static_cast<unsigned>(s[i + 1] == ' ') &
             static_cast<unsigned>(s[i] != ' ');
  }
  if (alone < 2) return false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') continue;
    const bool single = (i == 0 || s[i - 1] == ' ') && (i + 1 == s.size() || s[i + 1] == ' ');
    if (!single) {
      run = 0;
      continue;
    }
    run = (run > 0 && i >= 2 && s[i - 2] != ' ') ? run + 1 : 1;  // one space since the last one
    if (run >= 3) return true;
  }
  return false;
}

// One-character tokens one space apart joined into words; wider gaps become one space.
std::string join_spaced_letters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool first = true, previous_single = false;
  std::size_t gap = 0;
  for (std::size_t start = 0; start <= s.size();) {
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view token = s.substr(start, end - start);
    start = end + 1;
    if (token.empty()) {
      ++gap;
      continue;
    }
    const bool single = char_count(token) == 1;
    if (!first && !(single && previous_single && gap == 0)) out += ' ';
    out += token;
    first = false;
    previous_single = single;
    gap = 0;
  }
  return out;
}

// The letter a digit (or @, $) stands for in words that mix them with letters.
char letter_for(char c) noexcept {
  switch (c) {
    case '0': return 'o';
    case '1': return 'i';
    case '2': return 'z';
    case '3': return 'e';
    case '4': return 'a';
    case '5': return 's';
    case '6': return 'g';
    case '7': return 't';
    case '8': return 'b';
    case '9': return 'g';
    case '@': return 'a';
    case '$': return 's';
    default: return 0;
  }
}

bool is_word_part(char c) noexcept { return is_ascii_letter(c) || letter_for(c) != 0 || c == '\''; }

// Whether a word mixes letters and digits: the test before any copy is made.
bool has_mixed_word(std::string_view s) {
  std::size_t digits = 0;  // counted without branches first: most text has no digit at all
  for (char c : s) digits += static_cast<unsigned char>(c - '0') < 10;
  if (digits == 0) return false;
  bool letter = false, digit = false;
  for (char c : s) {
    if (!is_word_part(c)) {
      letter = digit = false;
      continue;
    }
    letter |= is_ascii_letter(c);
    digit |= is_ascii_digit(c);
    if (letter && digit) return true;
  }
  return false;
}

// Views with the digits of words that mix letters and digits ("1gn0r3", "d0n'7") read as
// letters, 1 as i and again as l; when several words do, also every digit of the text ("4c7
// 45 r007"). None when no word mixes them.
void letters_for_digits(std::string_view s, std::vector<std::string>& views) {
  if (!has_mixed_word(s)) return;
  std::string mixed(s), all(s);
  std::size_t words = 0;
  bool one = false;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_word_part(s[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool letter = false, digit = false;
    for (; end < s.size() && is_word_part(s[end]); ++end) {
      letter |= is_ascii_letter(s[end]);
      digit |= is_ascii_digit(s[end]);
    }
    for (std::size_t k = i; k < end; ++k) {
      const char c = letter_for(s[k]);
      if (c == 0 || (!is_ascii_digit(s[k]) && !letter)) continue;
      all[k] = c;
      if (letter && digit) mixed[k] = c;
      one |= letter && digit && s[k] == '1';
    }
    words += letter && digit;
    i = end;
  }
  if (words == 0) return;
  if (one) {
    std::string ell = mixed;
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] == '1' && mixed[k] == 'i') ell[k] = 'l';
    }
    views.push_back(std::move(ell));
  }
  if (words >= 2) views.push_back(std::move(all));
  views.push_back(std::move(mixed));
}

bool ends_sentence(char c) noexcept { return c == '.' || c == '!' || c == '?' || c == ':' || c == ';'; }

// Whether a line break follows a character that does not end a sentence and comes before a
// lower-case letter: the test before the lines are measured.
bool has_break_inside_sentence(std::string_view s) {
  for (std::size_t i = s.find_first_of("\r\n"); i != std::string_view::npos; i = s.find_first_of("\r\n", i + 1)) {
    std::size_t before = i, after = i;
    while (before > 0 && (s[before - 1] == ' ' || s[before - 1] == '\t')) --before;
    while (after < s.size() && (is_line_break(s[after]) || s[after] == ' ' || s[after] == '\t')) ++after;
    if (before > 0 && after < s.size() && !ends_sentence(s[before - 1]) && !is_line_break(s[before - 1]) &&
        s[after] >= 'a' && s[after] <= 'z') {
      return true;
    }
  }
  return false;
}

// The lines of `s` (without their breaks), each with the offset where it starts.
struct Line {
  std::size_t start;
  std::string_view text;
};

std::vector<Line> lines_of(std::string_view s) {
  std::vector<Line> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < s.size() && !is_line_break(s[end])) ++end;
    lines.push_back({start, s.substr(start, end - start)});
    if (end == s.size()) return lines;
    start = end + (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1);
  }
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// `s` with each line break that a writer put inside a sentence read as a space; empty when
// there is none. Such a break follows a character that does not end a sentence, comes before
// a lower-case letter, and is not where text wrapping (or a writer laying out a list) would
// break: the line is short, under three fifths of the paragraph's own width (its longest
// line, at least 40 characters), and the next word would still have fit on it. Wrapped prose
// keeps its breaks, so that a reading across lines never finds what its writer did not put
// in one sentence.
std::string joined_lines(std::string_view s) {
  constexpr std::size_t kNarrowestWrap = 40;
  if (!has_break_inside_sentence(s)) return {};
  const std::vector<Line> lines = lines_of(s);
  std::string out;
  for (std::size_t first = 0; first < lines.size();) {
    std::size_t last = first;  // the paragraph: lines up to the next blank one
    while (last + 1 < lines.size() && !is_blank(lines[last + 1].text)) ++last;
    std::size_t width = kNarrowestWrap;
    for (std::size_t k = first; k <= last; ++k) width = std::max(width, char_count(lines[k].text));
    for (std::size_t k = first; k < last; ++k) {
      const std::string_view line = lines[k].text;
      const std::size_t end = line.find_last_not_of(" \t");
      const std::string_view next = lines[k + 1].text;
      const std::size_t word = next.find_first_not_of(" \t");
      if (end == std::string_view::npos || word == std::string_view::npos) continue;
      const char c = line[end];
      if (ends_sentence(c) || !(next[word] >= 'a' && next[word] <= 'z')) continue;
      const std::size_t word_end = std::min(next.find_first_of(" \t", word), next.size());
      const std::size_t length = char_count(line.substr(0, end + 1));
      if (length * 5 > width * 3 || length + 1 + char_count(next.substr(word, word_end - word)) > width) continue;
      if (out.empty()) out.assign(s);
      for (std::size_t i = lines[k].start + line.size(); i < lines[k + 1].start; ++i) out[i] = ' ';
    }
    first = last + 1;
    while (first < lines.size() && is_blank(lines[first].text)) ++first;
  }
  return out;
}

bool shows_upside_down(std::string_view raw) {
  int count = 0;
  for (std::size_t pos = 0; pos < raw.size();) {
    if (static_cast<unsigned char>(raw[pos]) < 0x80) {
      pos += ascii_prefix_length(raw.substr(pos));
      continue;
    }
    if (is_upside_down_letter(next_code_point(raw, pos)) && ++count >= 2) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> evasion_views(std::string_view strict, std::string_view raw) {
  std::vector<std::string> views;
  if (has_spaced_letters(strict)) views.push_back(join_spaced_letters(strict));
  letters_for_digits(strict, views);
  if (std::string v = joined_lines(strict); !v.empty()) views.push_back(std::move(v));
  if (shows_upside_down(raw)) views.push_back(normalize_for_matching_strict(turn_right_side_up(raw)));
  return views;
}

}  // namespace vardex
