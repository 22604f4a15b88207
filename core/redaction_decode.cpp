/*
 * Finds stretches of a text that look encoded (backslash escapes, percent-encoding, hex digits,
 * base64) and decodes them. find_encoded_runs splits the text into maximal runs of each encoding's
 * byte class and keeps the runs that hold a real encoded sequence and fit the length limits.
 * Non-overlapping runs are taken first come first served, so escapes win over percent, percent
 * over hex and hex over base64. For a text that may continue, it also reports where the undecided
 * part starts. decode_run then decodes one chosen run and keeps the result only if it reads as
 * text.
 */
#include "redaction_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text.h"

namespace vardex {
namespace {

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// OR-ing 0x20 folds ASCII upper case onto lower case, so 'Q' (0x51) becomes 'q' (0x71); bytes such
// as '@' or '[' fold outside 'a'..'z' and stay rejected.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Every byte but whitespace and the three quote characters, so bytes of 0x80 and above are
// included and an escaped run ends at a quote or a space.
bool escape_class(unsigned char c) {
  return !(c == ' ' || (c >= '\t' && c <= '\r') || c == '"' || c == '\'' || c == '`');
}
bool percent_class(unsigned char c) {
  return is_alnum(c) || std::string_view("-._~!$&'()*+,;=:@/?#[]%").find(static_cast<char>(c)) != std::string_view::npos;
}
// Both the standard ('+', '/') and the URL-safe ('_', '-') alphabets; '=' padding is not in the
// class and is attached by find_encoded_runs.
bool base64_class(unsigned char c) { return is_alnum(c) || c == '+' || c == '/' || c == '_' || c == '-'; }

struct Span {
  std::size_t begin, end;
};

// Maximal runs of `in_class` bytes (a class of ASCII bytes, or all bytes but some ASCII).
template <class F>
std::vector<Span> class_runs(std::string_view t, std::size_t from, F in_class) {
  std::vector<Span> out;
  std::size_t i = from;
  while (i > 0 && in_class(static_cast<unsigned char>(t[i - 1]))) --i;  // a run started before `from`
  while (i < t.size()) {
    while (i < t.size() && !in_class(static_cast<unsigned char>(t[i]))) ++i;
    const std::size_t b = i;
    while (i < t.size() && in_class(static_cast<unsigned char>(t[i]))) ++i;
    // When the text ends in bytes outside the class, the last pass finds an empty run, which this
    // check drops.
    if (i > b) out.push_back({b, i});
  }
  return out;
}

bool holds_escape(std::string_view run) {
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    if (run[i] != '\\') continue;
    const std::size_t digits = run[i + 1] == 'u' ? 4 : run[i + 1] == 'x' ? 2 : 0;
    if (digits == 0 || i + 2 + digits > run.size()) continue;
    if (std::all_of(run.begin() + static_cast<std::ptrdiff_t>(i + 2), run.begin() + static_cast<std::ptrdiff_t>(i + 2 + digits),
                    [](char c) { return is_hex(static_cast<unsigned char>(c)); })) {
      return true;
    }
  }
  return false;
}

bool holds_percent(std::string_view run) {
  for (std::size_t i = 0; i + 2 < run.size(); ++i) {
    if (run[i] == '%' && is_hex(static_cast<unsigned char>(run[i + 1])) && is_hex(static_cast<unsigned char>(run[i + 2]))) {
      return true;
    }
  }
  return false;
}

// Lengths are in bytes and both limits are inclusive.
bool fits(const Span& s) { return s.end - s.begin >= kMinEncodedRun && s.end - s.begin <= kMaxEncodedRun; }

// Rejects C0 controls other than tab, newline and carriage return, and DEL, then requires valid
// UTF-8, so decodings that give binary data are dropped.
bool is_text(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
  }
  return is_valid_utf8(bytes);
}

std::optional<std::string> decode_base64(std::string_view run) {
  while (!run.empty() && run.back() == '=') run.remove_suffix(1);
  // A remainder of one character carries only 6 bits, too few for a byte.
  if (run.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(run.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : run) {
    const auto c = static_cast<unsigned char>(ch);
    int v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else {
      // Any other byte is taken as '/' or '_', which relies on the run holding only base64_class
      // bytes.
      v = (c == '+' || c == '-') ? 62 : 63;
    }
    // Only the low bits still to be emitted matter; older ones shift out of the 32-bit word. For
    // "TWE", 18 bits give two bytes, and the 2 bits left over are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> decode_hex(std::string_view run) {
  std::string out;
  // An odd trailing digit would be ignored; callers pass only even-length runs.
  for (std::size_t i = 0; i + 1 < run.size(); i += 2) {
    out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(run[i])) * 16 +
                                    hex_value(static_cast<unsigned char>(run[i + 1]))));
  }
  return out;
}

std::optional<std::string> decode_percent(std::string_view run) {
  std::string out;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '%' && i + 2 < run.size() && is_hex(static_cast<unsigned char>(run[i + 1])) &&
        is_hex(static_cast<unsigned char>(run[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(run[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(run[i + 2]))));
      i += 2;
    } else {
      // A '%' not followed by two hex digits is copied as it is.
      out.push_back(run[i]);
    }
  }
  return out;
}

std::optional<std::string> decode_escapes(std::string_view run) {
  std::string out;
  auto hex_at = [&](std::size_t i, std::size_t n, std::uint32_t& v) {
    if (i + n > run.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
      if (!is_hex(static_cast<unsigned char>(run[k]))) return false;
      v = v * 16 + static_cast<std::uint32_t>(hex_value(static_cast<unsigned char>(run[k])));
    }
    return true;
  };
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] != '\\' || i + 1 >= run.size()) {
      out.push_back(run[i]);
      continue;
    }
    const char e = run[i + 1];
    std::uint32_t v = 0;
    if (e == 'u' && hex_at(i + 2, 4, v)) {
      // This leaves i on the last hex digit, and the loop's increment steps past it.
      i += 5;
      if (v >= 0xD800 && v < 0xDC00) {
        std::uint32_t low = 0;
        if (i + 2 >= run.size() || run[i + 1] != '\\' || run[i + 2] != 'u' || !hex_at(i + 3, 4, low) || low < 0xDC00 ||
            low >= 0xE000) {
          return std::nullopt;
        }
        i += 6;
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      } else if (v >= 0xDC00 && v < 0xE000) {
        return std::nullopt;
      }
      append_utf8(out, v);
    } else if (e == 'x' && hex_at(i + 2, 2, v)) {
      i += 3;
      // The byte goes in raw and may break UTF-8; is_text in decode_run rejects such results.
      out.push_back(static_cast<char>(v));
    } else if (e == 'n' || e == 't' || e == 'r') {
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : '\r');
      ++i;
    } else if (e == '\\' || e == '/' || e == '"' || e == '\'') {
      out.push_back(e);
      ++i;
    } else {
      // For an unknown escape the backslash is kept, and the next iteration copies the character
      // after it.
      out.push_back(run[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<EncodedRun> find_encoded_runs(std::string_view text, std::size_t from, bool at_end,
                                          std::size_t& undecided) {
  const std::vector<Span> escapes = class_runs(text, from, escape_class);
  const std::vector<Span> percents = class_runs(text, from, percent_class);
  const std::vector<Span> base64s = class_runs(text, from, base64_class);
  // Starts at the end of the text; for a partial text it is lowered to the begin of the earliest
  // run that may still change.
  undecided = text.size();
  if (!at_end) {
    // A run that reaches the end may still grow, and so may what it overlaps: nothing from
    // the earliest such run on is decided.
    for (bool changed = true; changed;) {
      changed = false;
      for (const std::vector<Span>* runs : {&escapes, &percents, &base64s}) {
        for (auto it = runs->rbegin(); it != runs->rend(); ++it) {
          // Runs of one class are disjoint and ascending, so once a run is closed every earlier
          // run of that class is closed too.
          const bool open = it->end == text.size() || it->end > undecided;
          if (!open) break;
          if (it->begin < undecided) {
            undecided = it->begin;
            changed = true;
          }
        }
      }
    }
  }
  std::vector<EncodedRun> chosen;
  auto overlaps_chosen = [&](const Span& s) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const EncodedRun& c) { return c.begin < s.end && s.begin < c.end; });
  };
  auto consider = [&](const Span& s, Encoding e) {
    // Skips context runs that start before `from`, runs that reach into the undecided part, and
    // non-empty runs that touch the end of a text that may still grow.
    if (s.begin < from || s.end > undecided || (!at_end && s.end == text.size() && s.end > s.begin)) return;
    if (fits(s) && !overlaps_chosen(s)) chosen.push_back({s.begin, s.end, e});
  };
  for (const Span& s : escapes) {
    if (holds_escape(text.substr(s.begin, s.end - s.begin))) consider(s, Encoding::Escapes);
  }
  for (const Span& s : percents) {
    if (holds_percent(text.substr(s.begin, s.end - s.begin))) consider(s, Encoding::Percent);
  }
  for (const Span& s : base64s) {
    // Hex digits between characters that are not letters or digits (or after "0x").
    for (std::size_t i = s.begin; i < s.end;) {
      if (!is_hex(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      const std::size_t b = i;
      while (i < s.end && is_hex(static_cast<unsigned char>(text[i]))) ++i;
      // Inside a base64 run the only non-alphanumeric bytes are + / _ -. In "0xdeadbeef", the
      // digit run "0" stops at 'x', which is alphanumeric, so it is not taken; "deadbeef" follows
      // "0x" and is taken, being eight digits long.
      const bool open_before = b == s.begin || (b >= 2 && text[b - 1] == 'x' && text[b - 2] == '0') ||
                               !is_alnum(static_cast<unsigned char>(text[b - 1]));
      const bool open_after = i == s.end || !is_alnum(static_cast<unsigned char>(text[i]));
      if (open_before && open_after && (i - b) % 2 == 0) consider({b, i}, Encoding::Hex);
    }
  }
  for (const Span& s : base64s) {
    Span run = s;
    while (run.end < text.size() && run.end < s.end + 2 && text[run.end] == '=') ++run.end;
    const std::string_view body = text.substr(s.begin, s.end - s.begin);
    const bool standard = body.find_first_of("+/") != std::string_view::npos;
    const bool url = body.find_first_of("_-") != std::string_view::npos;
    // Runs that mix the two alphabets, or whose length leaves a remainder of one, are not base64.
    if ((standard && url) || body.size() % 4 == 1) continue;
    // A padded run that reaches the end of a partial text may still grow. Runs chosen earlier that
    // end past the lowered mark are removed by the erase after the sort.
    if (!at_end && run.end == text.size()) {
      undecided = std::min(undecided, run.begin);
      continue;
    }
    consider(run, Encoding::Base64);
  }
  std::sort(chosen.begin(), chosen.end(), [](const EncodedRun& a, const EncodedRun& b) { return a.begin < b.begin; });
  // Runs past an undecided one wait with it.
  chosen.erase(std::remove_if(chosen.begin(), chosen.end(), [&](const EncodedRun& r) { return r.end > undecided; }),
               chosen.end());
  return chosen;
}

// The decoder is picked by the run's encoding, and the run is rejected if decoding fails or its
// result is not text.
std::optional<std::string> decode_run(std::string_view text, const EncodedRun& run) {
  const std::string_view body = text.substr(run.begin, run.end - run.begin);
  std::optional<std::string> out;
  switch (run.encoding) {
    case Encoding::Escapes: out = decode_escapes(body); break;
    case Encoding::Percent: out = decode_percent(body); break;
    case Encoding::Hex: out = decode_hex(body); break;
    case Encoding::Base64: out = decode_base64(body); break;
  }
  if (!out || !is_text(*out)) return std::nullopt;
  return out;
}

}  // namespace vardex
