#include "regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "built_once.h"
#include "text.h"

namespace vardex {
namespace {

// Word characters of \b: letters, marks, decimal digits, connector punctuation. PCRE2's own
// \w is letters, all numbers and "_", so \b is spelt out with look-arounds.
constexpr std::string_view kWord = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
constexpr std::string_view kSpace = "\\p{White_Space}";
constexpr std::string_view kNotSpace = "\\P{White_Space}";
constexpr std::uint32_t kMatchLimit = 1'000'000;

bool is_ascii_word(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the quantifier starting at `pos` (if any) allows zero repetitions.
bool optional_quantifier_at(std::string_view p, std::size_t pos) noexcept {
  if (pos >= p.size()) return false;
  if (p[pos] == '?' || p[pos] == '*') return true;
  return p[pos] == '{' && pos + 1 < p.size() && (p[pos + 1] == '0' || p[pos + 1] == ',');
}

// Length of the quantifier at `pos` ("*", "+", "?" or "{n}", "{n,}", "{n,m}", with an
// optional lazy "?" or possessive "+"), or 0 when there is none. A "?" or "*" right after
// "(" is group or verb syntax, and "{" not followed by a count is a literal.
std::size_t quantifier_length(std::string_view p, std::size_t pos, bool after_group_open) noexcept {
  if (pos >= p.size()) return 0;
  std::size_t end = pos;
  const char c = p[pos];
  if (c == '+' || ((c == '*' || c == '?') && !after_group_open)) {
    end = pos + 1;
  } else if (c == '{') {
    std::size_t j = pos + 1;
    const std::size_t digits_start = j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    if (j == digits_start) return 0;
    if (j < p.size() && p[j] == ',') {
      ++j;
      while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    }
    if (j >= p.size() || p[j] != '}') return 0;
    end = j + 1;
  } else {
    return 0;
  }
  if (end < p.size() && (p[end] == '?' || p[end] == '+')) ++end;
  return end - pos;
}

// Whether the character class whose body is p[begin, end) holds only ASCII word characters
// (letters, digits, "_" and ranges between them).
bool class_is_word_only(std::string_view body) noexcept {
  if (body.empty() || body.front() == '^') return false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (is_ascii_word(body[i])) continue;
    const bool range_dash = body[i] == '-' && i > 0 && i + 1 < body.size() && is_ascii_word(body[i - 1]) &&
                            is_ascii_word(body[i + 1]);
    if (!range_dash) return false;
  }
  return true;
}

// Length from `pos` through the first `close` at or after `from`, or to the end of the
// pattern when there is none.
std::size_t length_through(std::string_view p, std::size_t pos, std::size_t from, std::string_view close) noexcept {
  const std::size_t end = p.find(close, from);
  return (end == std::string_view::npos ? p.size() : end + close.size()) - pos;
}

// Length of the escape at `pos`: "\" and what it takes ("\x41", "\x{41}", "\p{L}", "\pL",
// "\cA", "\g{1}", "\k<name>", octal digits and back-references, or one character).
std::size_t escape_length(std::string_view p, std::size_t pos) noexcept {
  const std::size_t rest = p.size() - pos;
  if (rest < 3) return rest;
  const char e = p[pos + 1];
  const char next = p[pos + 2];
  auto through = [&](char close) { return length_through(p, pos, pos + 3, std::string_view(&close, 1)); };
  // "\" and e, then at most `most` characters from `chars`.
  auto with = [&](std::string_view chars, std::size_t most) {
    std::size_t n = 2;
    while (n < rest && n - 2 < most && chars.find(p[pos + n]) != std::string_view::npos) ++n;
    return n;
  };
  if (next == '{' && std::string_view("xopPNgk").find(e) != std::string_view::npos) return through('}');
  if ((e == 'g' || e == 'k') && (next == '<' || next == '\'')) return through(next == '<' ? '>' : '\'');
  if (e == 'p' || e == 'P' || e == 'c') return 3;
  if (e == 'x') return with("0123456789abcdefABCDEF", 2);
  if (e == 'g') return with("+-0123456789", rest);
  if (e == '0') return with("01234567", 2);
  if (e >= '1' && e <= '9') return with("0123456789", rest);
  return 2;
}

// Length of the "\Q...\E" quote at `pos` (through its "\E", or to the end of the pattern),
// or 0 when none starts there: quoted characters are literals, never syntax.
std::size_t quote_length(std::string_view p, std::size_t pos) noexcept {
  return p.substr(pos, 2) == "\\Q" ? length_through(p, pos, pos + 2, "\\E") : 0;
}

// Length of the "(?#...)" comment at `pos` (through its first ")"), or 0 when none starts there.
std::size_t comment_length(std::string_view p, std::size_t pos) noexcept {
  return p.substr(pos, 3) == "(?#" ? length_through(p, pos, pos + 3, ")") : 0;
}

// Length of one item of a character class body at `pos`: an escape, a quote, a POSIX name
// such as [:alpha:], or one character.
std::size_t class_item_length(std::string_view p, std::size_t pos) noexcept {
  if (const std::size_t q = quote_length(p, pos)) return q;
  if (p[pos] == '\\') return escape_length(p, pos);
  if (p.substr(pos, 2) == "[:") return length_through(p, pos, pos + 2, ":]");
  return 1;
}

// Where the body of the class opening at `open` begins: after "[", an optional "^" and a
// leading "]", which is a literal.
std::size_t class_body_begin(std::string_view p, std::size_t open) noexcept {
  std::size_t j = open + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  return j;
}

// The position of the "]" that closes the class opening at `open` (p.size() when none does).
std::size_t class_close(std::string_view p, std::size_t open) noexcept {
  std::size_t j = class_body_begin(p, open);
  while (j < p.size() && p[j] != ']') j += class_item_length(p, j);
  return std::min(j, p.size());
}

// Whether the group opening at `open` matches as its alternatives do: a capturing,
// non-capturing, atomic or named group (not a look-around, an option setting or a condition).
bool plain_group_at(std::string_view p, std::size_t open) noexcept {
  const std::string_view g = p.substr(open);
  if (g.size() < 2 || g[1] == '*') return false;  // a verb such as (*UTF)
  if (g[1] != '?') return true;
  if (g.size() < 3) return false;
  if (g[2] == ':' || g[2] == '>' || g[2] == '\'') return true;
  if (g[2] == 'P') return g.size() > 3 && g[3] == '<';
  return g[2] == '<' && g.size() > 3 && (is_ascii_word(g[3]) && !(g[3] >= '0' && g[3] <= '9'));
}

// Where the content of the plain group opening at `open` begins.
std::size_t group_content_begin(std::string_view p, std::size_t open) noexcept {
  if (open + 1 >= p.size() || p[open + 1] != '?') return open + 1;
  if (p[open + 2] == ':' || p[open + 2] == '>') return open + 3;
  const char close = p[open + 2] == '\'' ? '\'' : '>';
  const std::size_t end = p.find(close, open + 3);
  return end == std::string_view::npos ? p.size() : end + 1;
}

// Nesting deeper than this is not looked into: such a group counts as not known to begin
// with a word character.
constexpr int kWordLookDepth = 16;

// Whether the atom at `pos` surely begins with a word character and cannot be skipped: an
// ASCII word character, \d, a class of word characters only, or a plain group each of
// whose alternatives begins so; none with a quantifier that allows zero repetitions.
bool starts_with_word(std::string_view p, std::size_t pos, int depth = 0) noexcept {
  if (pos >= p.size()) return false;
  if (is_ascii_word(p[pos])) return !optional_quantifier_at(p, pos + 1);
  if (p[pos] == '\\') return pos + 1 < p.size() && p[pos + 1] == 'd' && !optional_quantifier_at(p, pos + 2);
  if (p[pos] == '[') {
    const std::size_t close = class_close(p, pos);
    return close < p.size() && class_is_word_only(p.substr(pos + 1, close - pos - 1)) &&
           !optional_quantifier_at(p, close + 1);
  }
  if (p[pos] != '(' || depth >= kWordLookDepth || !plain_group_at(p, pos)) return false;
  // Each alternative at this group's level must begin with a word character.
  std::size_t j = group_content_begin(p, pos);
  if (!starts_with_word(p, j, depth + 1)) return false;
  int level = 0;
  while (j < p.size()) {
    if (const std::size_t n = quote_length(p, j) + comment_length(p, j)) {
      j += n;
    } else if (p[j] == '\\') {
      j += escape_length(p, j);
    } else if (p[j] == '[') {
      j = class_close(p, j) + 1;
    } else if (p[j] == '(') {
      ++level, ++j;
    } else if (p[j] == ')') {
      if (level-- == 0) return !optional_quantifier_at(p, j + 1);
      ++j;
    } else if (p[j] == '|' && level == 0) {
      if (!starts_with_word(p, ++j, depth + 1)) return false;
    } else {
      ++j;
    }
  }
  return false;  // never closed
}

// The engine's source for a pattern of the dialect: \b, \B, \s and \S rewritten into their
// Unicode meanings (where the atom on one side of a \b surely is a word character, only the
// other side needs a look-around), and a callout "(?C)" inserted after every quantifier, which
// charges the search's step budget. Quotes and comments are copied as they stand.
std::string rewrite_with_step_callouts(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 32);
  bool prev_word = false;  // the last atom, with its quantifier, surely ends in a word character
  bool after_group_open = false;  // the previous character opened a group: "?" there is syntax
  // The open groups: whether each matches as its alternatives do, whether its alternatives
  // so far all end in a word character, and whether the atom before it did.
  struct Group {
    bool plain, ends_word, before;
  };
  std::vector<Group> groups;
  // After an atom that is a word character or not, whose quantifier starts at `next`: an
  // optional atom leaves the one before it as a possible end.
  auto after_atom = [&](bool word, std::size_t next) {
    prev_word = word && (prev_word || !optional_quantifier_at(p, next));
  };
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (const std::size_t n = quote_length(p, i)) {
      out.append(p.substr(i, n));
      i += n;
      after_group_open = false;
      prev_word = false;
      continue;
    }
    if (const std::size_t n = comment_length(p, i)) {  // matches nothing: the last atom stays
      out.append(p.substr(i, n));
      i += n;
      continue;
    }
    if (c == '[') {
      // Copy the class, rewriting \s and \S inside it.
      const std::size_t close = class_close(p, i);
      const std::size_t body = class_body_begin(p, i);
      out.append(p.substr(i, body - i));
      for (std::size_t j = body; j < close;) {
        const std::size_t n = class_item_length(p, j);
        const std::string_view item = p.substr(j, n);
        out += item == "\\s" ? kSpace : item == "\\S" ? kNotSpace : item;
        j += n;
      }
      const bool word = class_is_word_only(p.substr(i + 1, close - i - 1));
      if (close < p.size()) out.push_back(']');
      i = std::min(close + 1, p.size());
      after_group_open = false;
      after_atom(word, i);
      continue;
    }
    if (c == '\\') {
      const std::size_t n = escape_length(p, i);
      const char e = n == 2 ? p[i + 1] : '\0';
      i += n;
      after_group_open = false;
      if (e == 'b' || e == 'B') {
        const bool next_word = starts_with_word(p, i);
        const std::string w(kWord);
        if (e == 'b') {
          if (prev_word && next_word) {
            out += "(?!)";
          } else if (prev_word) {
            out += "(?!" + w + ")";
          } else if (next_word) {
            out += "(?<!" + w + ")";
          } else {
            out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
          }
        } else {
          out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
        }
        // A zero-width assertion leaves the previous atom as it was.
        continue;
      }
      if (e == 's') {
        out += kSpace;
      } else if (e == 'S') {
        out += kNotSpace;
      } else {
        out.append(p.substr(i - n, n));
      }
      after_atom(e == 'd', i);
      continue;
    }
    if (const std::size_t q = quantifier_length(p, i, after_group_open)) {
      // The atom already accounted for a quantifier that allows zero repetitions. Each
      // repetition count the engine tries passes the callout, which charges the search's
      // step budget.
      out.append(p.substr(i, q));
      out += "(?C)";
      i += q;
      after_group_open = false;
      continue;
    }
    out.push_back(c);
    ++i;
    after_group_open = c == '(';
    if (c == '(') {
      groups.push_back({plain_group_at(p, i - 1), true, prev_word});
      prev_word = false;
    } else if (c == '|') {
      if (!groups.empty()) groups.back().ends_word = groups.back().ends_word && prev_word;
      prev_word = false;
    } else if (c == ')' && !groups.empty()) {
      const Group g = groups.back();
      groups.pop_back();
      const bool ends_word = g.plain && g.ends_word && prev_word;
      prev_word = g.before;
      after_atom(ends_word, i);
    } else {
      after_atom(is_ascii_word(c), i);
    }
  }
  return out;
}

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), n);
}

// Per-thread match context with the backtracking limit and a JIT stack of its own.
pcre2_match_context* match_context() {
  struct Holder {
    pcre2_match_context* ctx = nullptr;
    pcre2_jit_stack* stack = nullptr;
    Holder() {
      ctx = pcre2_match_context_create(nullptr);
      stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (ctx == nullptr || stack == nullptr) throw std::bad_alloc();
      pcre2_set_match_limit(ctx, kMatchLimit);
      pcre2_jit_stack_assign(ctx, nullptr, stack);
    }
    ~Holder() {
      pcre2_jit_stack_free(stack);
      pcre2_match_context_free(ctx);
    }
  };
  thread_local Holder holder;
  return holder.ctx;
}

// Match data of this thread with room for at least `pairs` offset pairs, reused by every
// search (a search copies its match out before the next one starts).
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  if (holder.pairs < pairs) {
    pcre2_match_data_free(holder.data);
    holder.data = pcre2_match_data_create(pairs, nullptr);
    holder.pairs = holder.data == nullptr ? 0 : pairs;
    if (holder.data == nullptr) throw std::bad_alloc();
  }
  return holder.data;
}

// A compiled pattern, and whether its machine code for the matching mode was made.
struct Compiled {
  pcre2_code* code = nullptr;
  bool jit = false;
};

}  // namespace

struct Regex::Code {
  Compiled whole;
  std::uint32_t pairs = 1;  ///< offset pairs of a match: the whole match and each group
  // A copy compiled for searches that may stop at the end of the text, made on first use:
  // adding a JIT mode to `code` while other threads match with it is not safe.
  mutable std::once_flag partial_once;
  mutable Compiled partial;
  bool jit_allowed = true;
  ~Code() {
    pcre2_code_free(whole.code);
    pcre2_code_free(partial.code);
  }
  Compiled partial_code() const {
    std::call_once(partial_once, [this] {
      partial.code = pcre2_code_copy(whole.code);
      if (partial.code == nullptr) throw std::bad_alloc();
      partial.jit = jit_allowed && pcre2_jit_compile(partial.code, PCRE2_JIT_PARTIAL_HARD) == 0;
    });
    return partial;
  }
};

namespace {

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_USE_OFFSET_LIMIT;

pcre2_code* compile_source(std::string_view source, std::uint32_t options, int& err, PCRE2_SIZE& offset) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) throw std::bad_alloc();
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &err, &offset, cctx);
  pcre2_compile_context_free(cctx);
  return code;
}

}  // namespace

Result<Regex, std::string> Regex::compile(std::string_view pattern, bool case_insensitive) {
  std::string source = case_insensitive ? "(?i)" : "";
  source += rewrite_with_step_callouts(pattern);
  // PCRE2 10.42 gets atomic groups with an alternative that can match an empty string
  // wrong: it makes a repeat before such a group possessive ("b?(?>a?|c)[ab]" finds nothing
  // in "b"), and its machine code lets a later alternative match ("(?>a|k*| )[ab]" finds
  // " a" in "k a"). Patterns with atomic groups or verbs compile without that optimisation
  // and run in the interpreter, which matches them right.
  const bool atomic = pattern.find("(?>") != std::string_view::npos || pattern.find("(*") != std::string_view::npos;
  const std::uint32_t options = kCompileOptions | (atomic ? PCRE2_NO_AUTO_POSSESS : 0);
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = compile_source(source, options, err, offset);
  if (code == nullptr) {
    // Report the fault where it is in the pattern as written: the rewrite moves offsets.
    int raw_err = 0;
    PCRE2_SIZE raw_offset = 0;
    pcre2_code* raw = compile_source(pattern, options | (case_insensitive ? PCRE2_CASELESS : 0), raw_err, raw_offset);
    if (raw == nullptr) return error_text(raw_err) + " at offset " + std::to_string(raw_offset);
    pcre2_code_free(raw);
    return error_text(err);
  }
  auto holder = std::make_shared<Code>();
  holder->whole.code = code;
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  holder->pairs = groups + 1;
  // Without JIT the interpreter still matches correctly, only slower.
  holder->jit_allowed = !atomic;
  holder->whole.jit = holder->jit_allowed && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return Regex(std::move(holder));
}

namespace {

// Charges one step of the search's budget; an exhausted budget abandons the search.
int charge_step(pcre2_callout_block*, void* budget) {
  auto* left = static_cast<std::uint32_t*>(budget);
  if (*left == 0) return PCRE2_ERROR_MATCHLIMIT;
  --*left;
  return 0;
}

// 1 for a match, 0 for none, PCRE2_ERROR_PARTIAL (with `options` holding PCRE2_PARTIAL_HARD)
// when the search reached the end of the text.
Result<int, MatchError> run(Compiled code, pcre2_match_data* md, std::string_view text,
                            std::size_t start, std::size_t start_limit = Span::npos, std::uint32_t options = 0) {
  // The engine's own limit restarts at every start position; this budget spans the whole
  // search, so no input makes one search do more than a bounded amount of work.
  std::uint32_t budget = kMatchLimit;
  pcre2_match_context* ctx = match_context();
  pcre2_set_callout(ctx, &charge_step, &budget);
  // The context is shared by every search of this thread: set the limit for this search only.
  if (start_limit != Span::npos) pcre2_set_offset_limit(ctx, start_limit);
  // Compiled code is entered directly, past the checks of pcre2_match that every search
  // here passes (the text is valid UTF-8, the options are the same); a start past the end
  // goes through pcre2_match, which refuses it.
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const int rc = code.jit && start <= text.size()
                     ? pcre2_jit_match(code.code, subject, text.size(), start, options, md, ctx)
                     : pcre2_match(code.code, subject, text.size(), start, PCRE2_NO_UTF_CHECK | options, md, ctx);
  if (start_limit != Span::npos) pcre2_set_offset_limit(ctx, PCRE2_UNSET);
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc == PCRE2_ERROR_PARTIAL) return rc;
  if (rc < 0) return MatchError{error_text(rc)};
  return 1;
}

// The match in `md`, with `pairs` offset pairs (the whole match and each group).
Match to_match(pcre2_match_data* md, std::uint32_t pairs) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.groups.resize(pairs);
  for (std::uint32_t g = 0; g < pairs; ++g) {
    if (ov[2 * g] != PCRE2_UNSET) m.groups[g] = Span{ov[2 * g], ov[2 * g + 1]};
  }
  return m;
}

}  // namespace

Result<std::optional<Match>, MatchError> Regex::search(std::string_view text, std::size_t start,
                                                       std::size_t start_limit) const {
  pcre2_match_data* md = thread_match_data(code_->pairs);
  auto found = run(code_->whole, md, text, start, start_limit);
  if (!found) return std::move(found).error();
  if (found.value() == 0) return std::optional<Match>{};
  return std::optional<Match>{to_match(md, code_->pairs)};
}

Result<Regex::Outcome, MatchError> Regex::search_partial(std::string_view text, std::size_t start,
                                                         std::size_t start_limit) const {
  pcre2_match_data* md = thread_match_data(code_->pairs);
  auto found = run(code_->partial_code(), md, text, start, start_limit, PCRE2_PARTIAL_HARD);
  if (!found) return std::move(found).error();
  Outcome out;
  if (found.value() == PCRE2_ERROR_PARTIAL) {
    out.needs_more = pcre2_get_ovector_pointer(md)[0];
  } else if (found.value() == 1) {
    out.match = to_match(md, code_->pairs);
  }
  return out;
}

Result<std::vector<Match>, MatchError> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto found = search(text, start);
    if (!found) return std::move(found).error();
    if (!found.value()) break;
    const Span whole = found.value()->whole();
    out.push_back(std::move(*found.value()));
    if (whole.end > whole.begin) {
      start = whole.end;
    } else {
      if (whole.end >= text.size()) break;
      start = whole.end + 1;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
  }
  return out;
}

bool Regex::matches(std::string_view text) const {
  auto found = run(code_->whole, thread_match_data(code_->pairs), text, 0);
  return found.ok() && found.value() == 1;
}

std::size_t Regex::min_length() const {
  std::uint32_t length = 0;
  pcre2_pattern_info(code_->whole.code, PCRE2_INFO_MINLENGTH, &length);
  return length;
}

std::size_t Regex::max_lookbehind() const {
  std::uint32_t chars = 0;
  pcre2_pattern_info(code_->whole.code, PCRE2_INFO_MAXLOOKBEHIND, &chars);
  return chars;
}

std::size_t Regex::capture_count() const { return code_->pairs - 1; }

bool is_word_character(char32_t cp) {
  if (cp < 0x80) return is_ascii_word(static_cast<char>(cp));
  // The same class as the \b rewrite, so that code deciding boundaries by hand agrees with
  // the engine on every character.
  const Regex& word = built_once<[] {
    auto compiled = Regex::compile(std::string("^") + std::string(kWord), false);
    if (!compiled) throw InternalFault("word character class: " + compiled.error());
    return std::move(compiled).value();
  }>();
  std::string encoded;
  append_utf8(encoded, cp);
  return word.matches(encoded);
}

}  // namespace vardex
