#include "normalize.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "built_once.h"
#include "confusables.h"
#include "embedded.h"
#include "error.h"
#include "json.h"
#include "shipped.h"
#include "text.h"

namespace vardex {
namespace {

struct Tables {
  std::unordered_set<char32_t> invisible;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> invisible_ranges;
  std::unordered_map<char32_t, char32_t> confusables;
  struct Shift {
    std::uint32_t from_start, from_end, to_start;
  };
  std::vector<Shift> fullwidth_ranges;

  // What the table does with a character, by the lookups above in their order: kKeep,
  // kRemove, or the replacement character.
  static constexpr char32_t kKeep = 0xFFFFFFFF;
  static constexpr char32_t kRemove = 0xFFFFFFFE;
  char32_t action(char32_t c) const;
  bool ascii_untouched = true;  ///< no ASCII character is removed or replaced

  // The walk's plan for each character of the Basic Multilingual Plane, so that NFKC and
  // the table run in one pass with one array read per character:
  //  kPass     the character starts a normalisation segment and comes out unchanged;
  //  kContext  NFKC may join it with the characters before it (a combining mark, say):
  //            its segment goes through ICU;
  //  otherwise the character starts a segment and its final UTF-8 (NFKC, then the table)
  //            is `pool.substr(plan >> 8, plan & 0xFF)`.
  static constexpr std::uint32_t kPass = 0xFFFFFFFF;
  static constexpr std::uint32_t kContext = 0xFFFFFFFE;
  std::vector<std::uint32_t> bmp_plan;
  std::string pool;
  // kPass as one bit per character: 8 KiB that stay in the first-level cache.
  std::vector<std::uint64_t> bmp_pass;
  bool passes(char32_t c) const noexcept { return (bmp_pass[c >> 6] >> (c & 63)) & 1; }
  void precompute();
};

[[noreturn]] void fault(std::string_view what) { shipped::fault(embedded::normalize_data, what); }

bool is_scalar(std::uint32_t cp) noexcept { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// An unsigned 32-bit hexadecimal number: an optional "+", then one or more hex digits.
std::uint32_t parse_codepoint(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) fault("invalid hex codepoint: cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      fault("invalid hex codepoint: invalid digit found in string");
    }
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) fault("invalid hex codepoint: number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t codepoint_of(const json::Value& v) {
  const std::string* s = v.as_string();
  if (s == nullptr) fault("parse failed: expected a code point string");
  return parse_codepoint(*s);
}

Tables build_tables() {
  const embedded::Document& document = embedded::normalize_data;
  const json::Value doc = shipped::parse(document);
  // A code point written as a string member of `entry`.
  auto codepoint_member = [&](const json::Value& entry, std::string_view key, std::string_view where) {
    return parse_codepoint(shipped::member<std::string>(document, entry, key, where));
  };
  Tables t;
  for (const json::Value& e : shipped::member<json::Array>(document, doc, "invisible_singletons")) {
    const std::uint32_t cp = codepoint_of(e);
    if (!is_scalar(cp)) fault("invalid singleton codepoint");
    t.invisible.insert(cp);
  }
  for (const json::Value& e : shipped::member<json::Array>(document, doc, "invisible_ranges")) {
    const json::Array* pair = e.as_array();
    if (pair == nullptr || pair->size() != 2) fault("parse failed: a range is a pair [start, end]");
    t.invisible_ranges.emplace_back(codepoint_of((*pair)[0]), codepoint_of((*pair)[1]));
  }
  for (const json::Value& e : shipped::member<json::Array>(document, doc, "confusables")) {
    const std::uint32_t from = codepoint_member(e, "from", "confusable: ");
    if (!is_scalar(from)) fault("bad confusable.from");
    const std::string& to = shipped::member<std::string>(document, e, "to", "confusable: ");
    const std::size_t chars = char_count(to);
    if (chars != 1) {
      fault("confusable.to must be a single char (got \"" + to + "\"): found " + std::to_string(chars) +
            " chars, expected 1");
    }
    std::size_t pos = 0;
    t.confusables.insert_or_assign(from, next_code_point(to, pos));
  }
  for (const json::Value& e : shipped::member<json::Array>(document, doc, "fullwidth_ranges")) {
    t.fullwidth_ranges.push_back({codepoint_member(e, "from_start", "fullwidth range: "),
                                  codepoint_member(e, "from_end", "fullwidth range: "),
                                  codepoint_member(e, "to_start", "fullwidth range: ")});
  }
  t.precompute();
  return t;
}

const Tables& tables() { return built_once<build_tables>(); }

const icu::Normalizer2& nfkc() {
  return *built_once<[] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) throw InternalFault(std::string("NFKC data unavailable: ") + u_errorName(status));
    return n;
  }>();
}

// NFKC of `text` into `out` (replacing its content, keeping its buffer). ICU takes the text
// in one piece with an int32_t length, and a segment cannot be cut: longer ones throw
// LengthLimit.
void nfkc_into(std::string_view text, std::string& out, std::size_t max_bytes = kInt32Max) {
  max_bytes = std::min(max_bytes, kInt32Max);
  if (text.size() > max_bytes) {
    throw LengthLimit("a normalisation segment (a character and the characters joined to it)", text.size(), max_bytes);
  }
  out.clear();
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfkc().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) throw InternalFault(std::string("NFKC failed: ") + u_errorName(status));
}

char32_t Tables::action(char32_t c) const {
  if (invisible.contains(c)) return kRemove;
  for (const auto& [start, end] : invisible_ranges) {
    if (start <= c && c <= end) return kRemove;
  }
  if (const auto it = confusables.find(c); it != confusables.end()) return it->second;
  for (const auto& r : fullwidth_ranges) {
    if (r.from_start <= c && c <= r.from_end) {
      const std::uint64_t shifted = std::uint64_t{c} - r.from_start + r.to_start;
      if (shifted <= 0xFFFFFFFFu && is_scalar(static_cast<std::uint32_t>(shifted))) return static_cast<char32_t>(shifted);
      return kKeep;
    }
  }
  return kKeep;
}

// Appends the characters of `text` (already in NFKC) to `out` with the table applied.
void append_with_tables(const Tables& t, std::string_view text, std::string& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    const char32_t a = t.action(c);
    if (a == Tables::kKeep) {
      append_utf8(out, c);
    } else if (a != Tables::kRemove) {
      append_utf8(out, a);
    }
  }
}

// The final form of `text`: NFKC, then the table. `scratch` holds the NFKC text.
std::string final_form_of(const Tables& t, std::string_view text, std::string& scratch) {
  nfkc_into(text, scratch);
  std::string out;
  append_with_tables(t, scratch, out);
  return out;
}

void Tables::precompute() {
  for (char32_t c = 0; c < 0x80; ++c) ascii_untouched = ascii_untouched && action(c) == kKeep;
  bmp_plan.assign(0x10000, kContext);
  bmp_pass.assign(0x10000 / 64, 0);
  const icu::Normalizer2& n = nfkc();
  std::string scratch;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || !n.hasBoundaryBefore(static_cast<UChar32>(c))) continue;
    std::string own;
    append_utf8(own, c);
    const std::string final_form = final_form_of(*this, own, scratch);
    if (final_form == own) {
      bmp_plan[c] = kPass;
      bmp_pass[c >> 6] |= std::uint64_t{1} << (c & 63);
    } else {
      // A plan packs the form's offset into 24 bits and its length into 8.
      if (pool.size() >= (std::size_t{1} << 24) || final_form.size() > 0xFF) fault("a planned form does not fit");
      bmp_plan[c] = static_cast<std::uint32_t>(pool.size() << 8 | final_form.size());
      pool += final_form;
    }
  }
}

// Whether `c` starts a normalisation segment: nothing before it can join with it.
bool has_boundary_before(const Tables& t, char32_t c) {
  if (c < 0x10000) return t.bmp_plan[c] != Tables::kContext;
  return nfkc().hasBoundaryBefore(static_cast<UChar32>(c));
}

enum class Step { Pass, Replace, Context };

// What the walk does with `c`, whose UTF-8 is `own`; a replacement is set in `replacement`
// (pointing into the pool, or into `scratch` for a supplementary character).
inline Step plan_step(const Tables& t, char32_t c, std::string_view own, std::string_view& replacement,
                      std::string& scratch, std::string& nfkc_scratch) {
  if (c < 0x10000) {
    if (t.passes(c)) return Step::Pass;
    const std::uint32_t plan = t.bmp_plan[c];
    if (plan == Tables::kContext) return Step::Context;
    replacement = std::string_view(t.pool).substr(plan >> 8, plan & 0xFF);
    return Step::Replace;
  }
  if (!nfkc().hasBoundaryBefore(static_cast<UChar32>(c))) return Step::Context;
  scratch = final_form_of(t, own, nfkc_scratch);
  if (scratch == own) return Step::Pass;
  replacement = scratch;
  return Step::Replace;
}

// NFKC and the table in one walk. Characters that start a segment are passed or replaced by
// their planned form; at a character that depends on its context, the output goes back to
// the start of its segment and the whole segment, up to the next boundary, goes through ICU.
std::string matching_form(const Tables& t, std::string_view text, std::size_t max_segment) {
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t run = 0;     // input [run, pos) holds passed characters not yet copied
  std::size_t seg_in = 0;  // input offset of the last segment start
  // Output length before that segment; kept only while the segment start lies before `run`
  // (a replaced character), otherwise it is out.size() + (seg_in - run).
  std::size_t seg_out = 0;
  std::size_t pos = 0;
  std::string scratch;       // the final form of a supplementary character
  std::string nfkc_scratch;  // NFKC of the segment at hand, its buffer reused
  while (pos < n) {
    if (t.ascii_untouched && static_cast<unsigned char>(text[pos]) < 0x80) {
      pos += ascii_prefix_length(text.substr(pos));
      seg_in = pos - 1;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    std::string_view replacement;
    const Step step = plan_step(t, c, text.substr(start, pos - start), replacement, scratch, nfkc_scratch);
    if (step == Step::Pass) {
      seg_in = start;
      continue;
    }
    if (seg_in >= run) seg_out = out.size() + (seg_in - run);
    out.append(text, run, start - run);
    if (step == Step::Replace) {
      seg_in = start;
      seg_out = out.size();
      out += replacement;
      run = pos;
      continue;
    }
    std::size_t end = pos;
    while (end < n) {
      std::size_t next = end;
      if (has_boundary_before(t, next_code_point(text, next))) break;
      end = next;
    }
    out.resize(seg_out);
    nfkc_into(text.substr(seg_in, end - seg_in), nfkc_scratch, max_segment);
    append_with_tables(t, nfkc_scratch, out);
    run = pos = seg_in = end;
    seg_out = out.size();
  }
  out.append(text, run, n - run);
  return out;
}

const icu::Normalizer2& nfkd() {
  return *built_once<[] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) throw InternalFault(std::string("NFKD data unavailable: ") + u_errorName(status));
    return n;
  }>();
}

bool is_hangul_syllable(char32_t c) noexcept { return c >= 0xAC00 && c <= 0xD7A3; }

// Appends the strict form of `x`, a character of a decomposition or a character without one:
// nothing for a mark or an ignorable character, else its table replacement or fold.
void append_folded(const Tables& t, char32_t x, std::string& out) {
  if ((U_GET_GC_MASK(x) & U_GC_M_MASK) != 0 || u_hasBinaryProperty(x, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return;
  const char32_t a = t.action(x);
  if (a == Tables::kRemove) return;
  if (a != Tables::kKeep) x = a;
  if (const char folded = fold_look_alike(x)) {
    out += folded;
  } else {
    append_utf8(out, x);
  }
}

// Appends one character of the strict form. A character that looks like an ASCII letter or
// digit folds to it before its decomposition is taken: the look is what a reader goes by
// (U+037A, a small iota below, decomposes to a space and a mark; U+0D02, a spacing mark,
// looks like "o").
void append_strict_form(const Tables& t, char32_t c, std::string& out) {
  if (c >= 0xE0020 && c <= 0xE007E) {
    out += static_cast<char>(c - 0xE0000);
    return;
  }
  if (is_hangul_syllable(c)) {
    append_utf8(out, c);  // its jamo are letters, not marks: keep the syllable whole
    return;
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
      t.action(c) == Tables::kRemove) {
    return;
  }
  if (const char folded = fold_look_alike(c); folded != 0 && t.action(c) == Tables::kKeep) {
    out += folded;
    return;
  }
  icu::UnicodeString decomposition;
  if (!nfkd().getDecomposition(static_cast<UChar32>(c), decomposition)) {
    append_folded(t, c, out);
    return;
  }
  for (int32_t i = 0; i < decomposition.length(); i = decomposition.moveIndex32(i, 1)) {
    append_folded(t, static_cast<char32_t>(decomposition.char32At(i)), out);
  }
}

// The strict form of every character of planes 0 and 1 (where letters, symbols and emoji
// live), planned once as the matching form's walk plans its own.
struct StrictPlan {
  static constexpr char32_t kLimit = 0x20000;
  std::vector<std::uint32_t> plan;  ///< offset << 8 | length in `pool`, for characters that change
  std::vector<std::uint64_t> pass;  ///< one bit per character that stays as it is
  std::string pool;
  bool passes(char32_t c) const noexcept { return (pass[c >> 6] >> (c & 63)) & 1; }
  std::string_view form(char32_t c) const noexcept {
    return std::string_view(pool).substr(plan[c] >> 8, plan[c] & 0xFF);
  }
};

StrictPlan build_strict_plan(const Tables& t) {
  StrictPlan p;
  p.plan.assign(StrictPlan::kLimit, 0);
  p.pass.assign(StrictPlan::kLimit / 64, 0);
  std::string own, form;
  for (char32_t c = 0; c < StrictPlan::kLimit; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    own.clear();
    append_utf8(own, c);
    form.clear();
    append_strict_form(t, c, form);
    if (form == own) {
      p.pass[c >> 6] |= std::uint64_t{1} << (c & 63);
    } else {
      // A plan packs the form's offset into 24 bits and its length into 8.
      if (p.pool.size() >= (std::size_t{1} << 24) || form.size() > 0xFF) fault("a planned strict form does not fit");
      p.plan[c] = static_cast<std::uint32_t>(p.pool.size() << 8 | form.size());
      p.pool += form;
    }
  }
  return p;
}

const StrictPlan& strict_plan() {
  return built_once<[] { return build_strict_plan(tables()); }>();
}

}  // namespace

std::string normalize_for_matching(std::string_view text, std::size_t max_segment) {
  const Tables& t = tables();
  // ASCII is already NFKC; with no ASCII entry in the table it comes back unchanged.
  if (t.ascii_untouched && is_ascii(text)) return std::string(text);
  return matching_form(t, text, max_segment);
}

bool contains_evasion_characters(std::string_view text) { return normalize_for_matching(text) != text; }

std::string normalize_for_matching_strict(std::string_view text) {
  // ASCII has no decomposition, mark, ignorable character or look-alike fold.
  if (is_ascii(text)) return std::string(text);
  const StrictPlan& p = strict_plan();
  const Tables& t = tables();
  const std::size_t n = text.size();
  // Written through a pointer: most characters of a text in Cyrillic or Greek change, and a
  // checked append per character would cost more than the lookup. kRoom bytes past the
  // write position are always there for one character's form (a planned form is at most
  // 255 bytes; a larger supplementary one grows the buffer itself).
  constexpr std::size_t kRoom = 256;
  std::string out(n + kRoom, '\0');
  std::size_t w = 0;
  const auto ensure = [&](std::size_t more) {
    if (w + more + kRoom > out.size()) out.resize(std::max(out.size() * 2, w + more + kRoom));
  };
  std::size_t run = 0;  // input [run, pos) holds characters that stay, not yet copied
  std::size_t pos = 0;
  const auto flush = [&](std::size_t end) {
    ensure(end - run);
    std::memcpy(out.data() + w, text.data() + run, end - run);
    w += end - run;
  };
  while (pos < n) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      pos += ascii_prefix_length(text.substr(pos));
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c < StrictPlan::kLimit) {
      if (p.passes(c)) continue;
      flush(start);
      const std::string_view form = p.form(c);
      std::memcpy(out.data() + w, form.data(), form.size());
      w += form.size();
    } else {
      flush(start);
      std::string form;
      append_strict_form(t, c, form);
      ensure(form.size());
      std::memcpy(out.data() + w, form.data(), form.size());
      w += form.size();
    }
    run = pos;
  }
  flush(n);
  out.resize(w);
  return out;
}

}  // namespace vardex
