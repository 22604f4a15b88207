#include "regex_shape.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "text.h"

namespace vardex {
namespace {

// Repeats and alternatives longer than this (in characters) are not put into a prefilter:
// large bounded repeats make Vectorscan slow to compile and add little.
constexpr std::size_t kMaxPrefilterChars = 96;
// A prefilter spans at most this many characters.
constexpr std::size_t kMaxStretchChars = 160;
// Literal characters enough for a prefilter at a bounded distance to be chosen over one
// with more after an unbounded part.
constexpr std::size_t kEnoughLiteral = 4;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kLongS = 0x17F;   // folds to "s" under case-insensitive matching
constexpr char32_t kKelvin = 0x212A;  // folds to "k"

std::size_t add_sat(std::size_t a, std::size_t b) { return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b; }
std::size_t mul_sat(std::size_t a, std::size_t n) {
  if (a == 0 || n == 0) return 0;
  if (a == kUnbounded || n == kUnbounded || a > kUnbounded / n) return kUnbounded;
  return a * n;
}

std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// A set of code points: ASCII exactly, the rest as ranges.
struct CharSet {
  std::bitset<128> ascii;
  std::vector<std::pair<char32_t, char32_t>> other;  ///< ranges of non-ASCII code points

  void add(char32_t lo, char32_t hi) {
    for (char32_t c = lo; c <= hi && c < 0x80; ++c) ascii.set(c);
    if (hi >= 0x80) other.emplace_back(std::max<char32_t>(lo, 0x80), hi);
  }
  void add_ascii(std::string_view chars) {
    for (char c : chars) ascii.set(static_cast<unsigned char>(c));
  }
  void any_other() { other.assign(1, {0x80, kMaxCodePoint}); }
  bool has_other(char32_t cp) const {
    return std::any_of(other.begin(), other.end(), [cp](const auto& r) { return r.first <= cp && cp <= r.second; });
  }
  // Every code point that is not in the set, widened: all non-ASCII code points stay in.
  void complement() {
    ascii.flip();
    any_other();
  }
  void merge(const CharSet& o) {
    ascii |= o.ascii;
    other.insert(other.end(), o.other.begin(), o.other.end());
  }
  // Adds what case-insensitive matching also accepts: the other case of each ASCII letter,
  // the two non-ASCII letters that fold to ASCII ones, and for any other non-ASCII member
  // every non-ASCII code point (its partners are not tracked).
  void fold_case() {
    const bool s = ascii['s'] || ascii['S'] || has_other(kLongS);
    const bool k = ascii['k'] || ascii['K'] || has_other(kKelvin);
    for (int c = 'a'; c <= 'z'; ++c) {
      if (ascii[c] || ascii[c - 32]) ascii.set(c).set(c - 32);
    }
    if (s) ascii.set('s').set('S');
    if (k) ascii.set('k').set('K');
    if (!other.empty()) {
      any_other();
    } else {
      if (s) other.emplace_back(kLongS, kLongS);
      if (k) other.emplace_back(kKelvin, kKelvin);
    }
  }
  bool empty() const { return ascii.none() && other.empty(); }
  std::size_t max_bytes() const {
    std::size_t n = ascii.any() ? 1 : 0;
    for (const auto& r : other) n = std::max(n, utf8_length(r.second));
    return n;
  }
  // A literal-like class: at most five members, counting the cases of a letter (and the
  // non-ASCII letter that folds to it) as one.
  bool small() const {
    std::size_t distinct = 0;
    for (int c = 0; c < 128; ++c) {
      if (!ascii[c]) continue;
      if (c >= 'A' && c <= 'Z' && ascii[c + 32]) continue;
      ++distinct;
    }
    for (const auto& r : other) {
      const bool folded = r.first == r.second && ((r.first == kLongS && ascii['s']) || (r.first == kKelvin && ascii['k']));
      if (!folded) return false;
    }
    return distinct <= 5;
  }

  // Letters and digits are written as themselves, other ASCII characters escaped: Vectorscan
  // compiles literals written that way many times faster than hexadecimal escapes.
  std::string expression() const {
    auto code = [](char32_t cp, bool in_class) {
      const bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
      if (alnum) return std::string(1, static_cast<char>(cp));
      if (cp > 0x20 && cp < 0x7F && (cp != ' ')) {
        // Punctuation is a literal after a backslash, in and out of classes.
        (void)in_class;
        return std::string{'\\', static_cast<char>(cp)};
      }
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string h;
      do {
        h.insert(h.begin(), kDigits[cp & 15]);
        cp >>= 4;
      } while (cp != 0);
      return "\\x{" + h + "}";
    };
    std::size_t count = ascii.count();
    if (count == 1 && other.empty()) {
      for (char32_t c = 0; c < 128; ++c) {
        if (ascii[c]) return code(c, false);
      }
    }
    std::string out = "[";
    for (char32_t c = 0; c < 128;) {
      if (!ascii[c]) {
        ++c;
        continue;
      }
      char32_t e = c;
      while (e + 1 < 128 && ascii[e + 1]) ++e;
      out += code(c, true);
      if (e > c) out.append("-").append(code(e, true));
      c = e + 1;
    }
    for (const auto& [lo, hi] : other) {
      out += code(lo, true);
      if (hi > lo) out.append("-").append(code(hi, true));
    }
    return out + "]";
  }
};

struct Node {
  enum class Type : std::uint8_t { Set, Seq, Alt, Repeat, Assert };
  Type type = Type::Seq;
  CharSet set;              ///< Set
  std::vector<Node> kids;   ///< Seq, Alt: the parts; Repeat: the one repeated node
  std::size_t min = 1, max = 1;  ///< Repeat: counts, max may be kUnbounded
};

Node set_node(CharSet s) {
  Node n;
  n.type = Node::Type::Set;
  n.set = std::move(s);
  return n;
}
Node assert_node() {
  Node n;
  n.type = Node::Type::Assert;
  return n;
}

struct Unsupported {};

// Recursive descent over the dialect's syntax. Only patterns that compiled are read, so
// malformed syntax is not diagnosed; whatever is not understood throws Unsupported.
class Parser {
 public:
  Parser(std::string_view p, bool caseless) : p_(p), caseless_(caseless) {}

  Node parse() {
    Node n = alternation();
    if (pos_ != p_.size()) throw Unsupported{};
    return n;
  }

 private:
  std::string_view p_;
  std::size_t pos_ = 0;
  bool caseless_;
  bool dotall_ = false;

  bool at_end() const { return pos_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  bool consume(std::string_view s) {
    if (p_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  char32_t next_char() {
    if (at_end()) throw Unsupported{};
    return next_code_point(p_, pos_);
  }

  Node alternation() {
    std::vector<Node> branches;
    branches.push_back(sequence());
    while (peek() == '|') {
      ++pos_;
      branches.push_back(sequence());
    }
    if (branches.size() == 1) return std::move(branches.front());
    Node n;
    n.type = Node::Type::Alt;
    n.kids = std::move(branches);
    return n;
  }

  Node sequence() {
    Node seq;
    while (!at_end() && peek() != '|' && peek() != ')') {
      std::optional<Node> atom_node = atom();
      if (!atom_node) continue;  // an option setting or a comment
      seq.kids.push_back(quantified(std::move(*atom_node)));
    }
    return seq;
  }

  Node quantified(Node atom_node) {
    std::size_t min = 0, max = 0;
    const char c = peek();
    if (c == '*') {
      min = 0, max = kUnbounded, ++pos_;
    } else if (c == '+') {
      min = 1, max = kUnbounded, ++pos_;
    } else if (c == '?') {
      min = 0, max = 1, ++pos_;
    } else if (c == '{' && counted(min, max)) {
    } else {
      return atom_node;
    }
    if (peek() == '?' || peek() == '+') ++pos_;  // lazy and possessive repeats accept no more
    Node n;
    n.type = Node::Type::Repeat;
    n.min = min;
    n.max = max;
    n.kids.push_back(std::move(atom_node));
    return n;
  }

  // "{n}", "{n,}" or "{n,m}" at pos_; anything else leaves "{" a literal.
  bool counted(std::size_t& min, std::size_t& max) {
    std::size_t j = pos_ + 1;
    auto number = [&](std::size_t& out) {
      const std::size_t start = j;
      out = 0;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && j - start < 6) out = out * 10 + (p_[j++] - '0');
      return j > start;
    };
    if (!number(min)) return false;
    max = min;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      if (!number(max)) max = kUnbounded;
    }
    if (j >= p_.size() || p_[j] != '}') return false;
    pos_ = j + 1;
    return true;
  }

  // Applies "(?i)", "(?-s)", ...: letters i, s, m and n, optionally after "-" or "^".
  bool options(std::string_view letters) {
    bool on = true;
    for (char c : letters) {
      if (c == '-') {
        on = false;
      } else if (c == '^') {
        caseless_ = dotall_ = false;
      } else if (c == 'i') {
        caseless_ = on;
      } else if (c == 's') {
        dotall_ = on;
      } else if (c != 'm' && c != 'n') {
        return false;
      }
    }
    return true;
  }

  Node group_body() {
    Node n = alternation();
    if (!consume(")")) throw Unsupported{};
    return n;
  }

  std::optional<Node> group() {
    // Options set inside a group end with it.
    const bool saved_caseless = caseless_, saved_dotall = dotall_;
    struct Restore {
      Parser& p;
      bool c, d;
      ~Restore() { p.caseless_ = c, p.dotall_ = d; }
    };
    if (consume("(?#")) {
      const std::size_t close = p_.find(')', pos_);
      if (close == std::string_view::npos) throw Unsupported{};
      pos_ = close + 1;
      return std::nullopt;
    }
    if (consume("(?=") || consume("(?!") || consume("(?<=") || consume("(?<!")) {
      Restore r{*this, saved_caseless, saved_dotall};
      group_body();
      return assert_node();
    }
    if (consume("(?C")) {
      const std::size_t close = p_.find(')', pos_);
      if (close == std::string_view::npos) throw Unsupported{};
      pos_ = close + 1;
      return assert_node();
    }
    if (consume("(?:") || consume("(?>") || consume("(?|")) {
      Restore r{*this, saved_caseless, saved_dotall};
      return group_body();
    }
    if (consume("(?P<") || consume("(?<") || consume("(?'")) {
      const std::size_t close = p_.find_first_of(">'", pos_);
      if (close == std::string_view::npos) throw Unsupported{};
      pos_ = close + 1;
      Restore r{*this, saved_caseless, saved_dotall};
      return group_body();
    }
    if (consume("(?")) {
      // Options: "(?i)" holds to the end of the enclosing group, "(?i:...)" inside its own.
      const std::size_t stop = p_.find_first_of(":)", pos_);
      if (stop == std::string_view::npos || !options(p_.substr(pos_, stop - pos_))) throw Unsupported{};
      pos_ = stop + 1;
      if (p_[stop] == ')') return std::nullopt;  // applies to the rest of the enclosing group
      Restore r{*this, saved_caseless, saved_dotall};
      return group_body();
    }
    if (peek(1) == '*') throw Unsupported{};  // verbs
    ++pos_;
    Restore r{*this, saved_caseless, saved_dotall};
    return group_body();
  }

  std::optional<Node> atom() {
    const char c = peek();
    if (c == '(') return group();
    if (c == '[') return set_node(folded(char_class()));
    if (c == '^' || c == '$') {
      ++pos_;
      return assert_node();
    }
    if (c == '.') {
      ++pos_;
      CharSet s;
      s.add(0, kMaxCodePoint);
      if (!dotall_) s.ascii.reset('\n');
      return set_node(std::move(s));
    }
    if (c == '*' || c == '+' || c == '?') throw Unsupported{};
    if (c == '\\') return escape_atom();
    CharSet s;
    const char32_t cp = next_char();
    s.add(cp, cp);
    return set_node(folded(std::move(s)));
  }

  CharSet folded(CharSet s) const {
    if (caseless_) s.fold_case();
    return s;
  }

  std::optional<Node> escape_atom() {
    ++pos_;  // the backslash
    const char e = peek();
    if (e == 'b' || e == 'B' || e == 'A' || e == 'z' || e == 'Z' || e == 'G') {
      ++pos_;
      return assert_node();
    }
    if (e == 'Q') {
      ++pos_;
      const std::size_t end = std::min(p_.find("\\E", pos_), p_.size());
      Node seq;
      while (pos_ < end) {
        CharSet s;
        const char32_t cp = next_char();
        s.add(cp, cp);
        seq.kids.push_back(set_node(folded(std::move(s))));
      }
      if (end < p_.size()) pos_ = end + 2;
      return seq;
    }
    if (e == 'E') {
      ++pos_;
      return std::nullopt;
    }
    CharSet s;
    if (!escape_into(s, false)) throw Unsupported{};
    return set_node(folded(std::move(s)));
  }

  // The class of "\d", "\w", "\s", "\h" or "\v", widened to every non-ASCII code point.
  static CharSet class_escape(char e) {
    CharSet base;
    if (e == 'd' || e == 'w') base.add('0', '9');
    if (e == 'w') base.add('A', 'Z'), base.add('a', 'z'), base.add('_', '_');
    if (e == 's' || e == 'h') base.add('\t', '\t'), base.add(' ', ' ');
    if (e == 's' || e == 'v') base.add('\n', '\r');
    base.any_other();
    return base;
  }

  static CharSet property(std::string name, bool negate) {
    if (!name.empty() && name.front() == '^') {
      negate = !negate;
      name.erase(0, 1);
    }
    CharSet base;
    base.any_other();
    if (name == "L" || name == "L&" || name == "Lu" || name == "Ll" || name == "Lt") {
      base.add('A', 'Z'), base.add('a', 'z');
    } else if (name == "N" || name == "Nd") {
      base.add('0', '9');
    } else if (name == "Pc") {
      base.add('_', '_');
    } else if (name == "White_Space") {
      base.add('\t', '\r'), base.add(' ', ' ');
    } else if (name != "M" && name != "Mn" && name != "Mc" && name != "Me" && name != "Lm" && name != "Lo") {
      base.add(0, 0x7F);  // a property not read here: any character
    }
    if (negate) base.complement();
    return base;
  }

  // Reads the escape after a backslash (pos_ at the letter) into `s`: a class escape or one
  // character. Inside a class "\b" is a backspace.
  bool escape_into(CharSet& s, bool in_class) {
    if (at_end()) return false;
    const char e = p_[pos_++];
    auto single = [&](char32_t cp) {
      s.add(cp, cp);
      return true;
    };
    switch (e) {
      case 'd': case 'w': case 's': case 'h': case 'v':
        s.merge(class_escape(e));
        return true;
      case 'D': case 'W': case 'S': case 'H': case 'V': {
        CharSet c = class_escape(static_cast<char>(e + 32));
        c.complement();
        s.merge(c);
        return true;
      }
      case 'N': {
        if (peek() == '{') return false;
        CharSet c;
        c.add(0, kMaxCodePoint);
        c.ascii.reset('\n');
        s.merge(c);
        return true;
      }
      case 'p': case 'P': {
        std::string name;
        if (peek() == '{') {
          const std::size_t close = p_.find('}', pos_);
          if (close == std::string_view::npos) return false;
          name = std::string(p_.substr(pos_ + 1, close - pos_ - 1));
          pos_ = close + 1;
        } else {
          if (at_end()) return false;
          name = std::string(1, p_[pos_++]);
        }
        s.merge(property(std::move(name), e == 'P'));
        return true;
      }
      case 'n': return single('\n');
      case 't': return single('\t');
      case 'r': return single('\r');
      case 'f': return single('\f');
      case 'e': return single(0x1B);
      case 'a': return single(0x07);
      case 'b': return in_class && single(0x08);
      case 'x': {
        char32_t cp = 0;
        if (peek() == '{') {
          const std::size_t close = p_.find('}', pos_);
          if (close == std::string_view::npos || close == pos_ + 1 || close - pos_ > 9) return false;
          for (std::size_t j = pos_ + 1; j < close; ++j) {
            const int d = hex_digit(p_[j]);
            if (d < 0) return false;
            cp = cp * 16 + static_cast<char32_t>(d);
          }
          pos_ = close + 1;
        } else {
          for (int n = 0; n < 2 && hex_digit(peek()) >= 0; ++n) cp = cp * 16 + static_cast<char32_t>(hex_digit(p_[pos_++]));
        }
        return cp <= kMaxCodePoint && single(cp);
      }
      case '0': {
        char32_t cp = 0;
        for (int n = 0; n < 2 && peek() >= '0' && peek() <= '7'; ++n) cp = cp * 8 + static_cast<char32_t>(p_[pos_++] - '0');
        return single(cp);
      }
      default:
        // Other letters and digits are back-references or escapes not read here; any other
        // ASCII character stands for itself.
        if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) return false;
        if (static_cast<unsigned char>(e) >= 0x80) return false;
        return single(static_cast<unsigned char>(e));
    }
  }

  // The one code point of `s`, if it has exactly one.
  static std::optional<char32_t> only_member(const CharSet& s) {
    if (s.other.empty() && s.ascii.count() == 1) {
      for (char32_t c = 0; c < 128; ++c) {
        if (s.ascii[c]) return c;
      }
    }
    if (s.ascii.none() && s.other.size() == 1 && s.other[0].first == s.other[0].second) return s.other[0].first;
    return std::nullopt;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A character class at pos_ ("["), case folding not yet applied.
  CharSet char_class() {
    ++pos_;
    const bool negate = consume("^");
    CharSet s;
    bool first = true;
    // The last single character, a possible range start; kNone after anything else.
    constexpr char32_t kNone = 0x110000;
    char32_t last = kNone;
    while (true) {
      if (at_end()) throw Unsupported{};
      const char c = peek();
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
        if (peek(1) != ':') throw Unsupported{};
        const std::size_t close = p_.find(":]", pos_ + 2);
        if (close == std::string_view::npos) throw Unsupported{};
        std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
        pos_ = close + 2;
        const bool neg = !name.empty() && name.front() == '^';
        if (neg) name.remove_prefix(1);
        CharSet posix = posix_class(name);
        if (neg) posix.complement();
        s.merge(posix);
        last = kNone;
        continue;
      }
      if (c == '-' && last != kNone && peek(1) != ']') {
        ++pos_;
        char32_t hi = 0;
        if (peek() == '\\') {
          ++pos_;
          CharSet one;
          if (!escape_into(one, true)) throw Unsupported{};
          const std::optional<char32_t> member = only_member(one);
          if (!member) throw Unsupported{};
          hi = *member;
        } else {
          hi = next_char();
        }
        if (hi < last) throw Unsupported{};
        s.add(last, hi);
        last = kNone;
        continue;
      }
      if (c == '\\') {
        ++pos_;
        if (peek() == 'Q' || peek() == 'E') throw Unsupported{};
        CharSet one;
        if (!escape_into(one, true)) throw Unsupported{};
        last = only_member(one).value_or(kNone);
        s.merge(one);
        continue;
      }
      const char32_t cp = next_char();
      s.add(cp, cp);
      last = cp;
    }
    // The caller folds cases afterwards: folding before the complement would narrow the
    // class, complementing the plain members and folding afterwards only widens it.
    if (negate) s.complement();
    return s;
  }

  static CharSet posix_class(std::string_view name) {
    CharSet s;
    s.any_other();
    if (name == "alpha") {
      s.add('A', 'Z'), s.add('a', 'z');
    } else if (name == "digit") {
      s.add('0', '9');
    } else if (name == "alnum") {
      s.add('A', 'Z'), s.add('a', 'z'), s.add('0', '9');
    } else if (name == "upper") {
      s.add('A', 'Z');
    } else if (name == "lower") {
      s.add('a', 'z');
    } else if (name == "word") {
      s.add('A', 'Z'), s.add('a', 'z'), s.add('0', '9'), s.add('_', '_');
    } else if (name == "xdigit") {
      s.add('A', 'F'), s.add('a', 'f'), s.add('0', '9');
    } else if (name == "space") {
      s.add('\t', '\r'), s.add(' ', ' ');
    } else if (name == "blank") {
      s.add('\t', '\t'), s.add(' ', ' ');
    } else {
      s.add(0, 0x7F);
    }
    return s;
  }
};

// ---------------------------------------------------------------------------------------
// Reading the tree

struct Width {
  std::size_t min_chars = 0, max_chars = 0, max_bytes = 0;
};

Width width(const Node& n) {
  switch (n.type) {
    case Node::Type::Set: return {1, 1, n.set.max_bytes()};
    case Node::Type::Assert: return {};
    case Node::Type::Seq: {
      Width w;
      for (const Node& k : n.kids) {
        const Width kw = width(k);
        w.min_chars += kw.min_chars;
        w.max_chars = add_sat(w.max_chars, kw.max_chars);
        w.max_bytes = add_sat(w.max_bytes, kw.max_bytes);
      }
      return w;
    }
    case Node::Type::Alt: {
      Width w{kUnbounded, 0, 0};
      for (const Node& k : n.kids) {
        const Width kw = width(k);
        w.min_chars = std::min(w.min_chars, kw.min_chars);
        w.max_chars = std::max(w.max_chars, kw.max_chars);
        w.max_bytes = std::max(w.max_bytes, kw.max_bytes);
      }
      return w;
    }
    case Node::Type::Repeat: {
      const Width kw = width(n.kids.front());
      return {mul_sat(kw.min_chars, n.min), mul_sat(kw.max_chars, n.max), mul_sat(kw.max_bytes, n.max)};
    }
  }
  return {};
}

// Characters from small classes that every match of `n` holds.
std::size_t literal_chars(const Node& n) {
  switch (n.type) {
    case Node::Type::Set: return n.set.small() ? 1 : 0;
    case Node::Type::Assert: return 0;
    case Node::Type::Seq: {
      std::size_t sum = 0;
      for (const Node& k : n.kids) sum += literal_chars(k);
      return sum;
    }
    case Node::Type::Alt: {
      std::size_t least = kUnbounded;
      for (const Node& k : n.kids) least = std::min(least, literal_chars(k));
      return least;
    }
    case Node::Type::Repeat: return mul_sat(literal_chars(n.kids.front()), n.min);
  }
  return 0;
}

bool sets_within_runs(const Node& n) {
  if (n.type == Node::Type::Set) {
    for (int c = 0; c < 128; ++c) {
      const bool run_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("_+/=.-").find(static_cast<char>(c)) != std::string_view::npos;
      if (n.set.ascii[c] && !run_char) return false;
    }
    return std::all_of(n.set.other.begin(), n.set.other.end(), [](const auto& r) {
      return r.first == r.second && (r.first == kLongS || r.first == kKelvin);
    });
  }
  return std::all_of(n.kids.begin(), n.kids.end(), sets_within_runs);
}

bool has_bracket(const Node& n) {
  if (n.type == Node::Type::Set) return n.set.ascii['['] || n.set.ascii[']'];
  return std::any_of(n.kids.begin(), n.kids.end(), has_bracket);
}

bool has_empty_set(const Node& n) {
  if (n.type == Node::Type::Set) return n.set.empty();
  return std::any_of(n.kids.begin(), n.kids.end(), has_empty_set);
}

std::string expression(const Node& n);

std::string atom_expression(const Node& n) {
  if (n.type == Node::Type::Set) return expression(n);
  return "(?:" + expression(n) + ")";
}

std::string expression(const Node& n) {
  switch (n.type) {
    case Node::Type::Set: return n.set.expression();
    case Node::Type::Assert: return "";
    case Node::Type::Seq: {
      std::string out;
      for (const Node& k : n.kids) out += k.type == Node::Type::Alt ? atom_expression(k) : expression(k);
      return out;
    }
    case Node::Type::Alt: {
      std::string out;
      for (std::size_t i = 0; i < n.kids.size(); ++i) {
        if (i > 0) out += '|';
        out += expression(n.kids[i]);
      }
      return out;
    }
    case Node::Type::Repeat: {
      const Node& k = n.kids.front();
      if (width(k).max_chars == 0 || n.max == 0) return "";
      std::string out = atom_expression(k);
      out.append("{").append(std::to_string(n.min));
      if (n.max != n.min) out += ',';
      if (n.max != kUnbounded && n.max != n.min) out += std::to_string(n.max);
      out += '}';
      return out;
    }
  }
  return "";
}

// The parts of a sequence with nested sequences, single-alternative groups and single
// repeats spliced in, and assertions dropped (they take no width).
void flatten(const Node& n, std::vector<const Node*>& out) {
  if (n.type == Node::Type::Seq) {
    for (const Node& k : n.kids) flatten(k, out);
  } else if (n.type == Node::Type::Repeat && n.min == 1 && n.max == 1) {
    flatten(n.kids.front(), out);
  } else if (n.type != Node::Type::Assert) {
    out.push_back(&n);
  }
}

bool is_empty(const Node& n) { return n.type == Node::Type::Seq && n.kids.empty(); }

// The strings `n` matches, ASCII case aside, when they are few (at most kMaxLiterals) and
// every set is one character or one letter in both cases (with "ſ" or the Kelvin sign for
// "s" and "k", spelt out as variants); nullopt otherwise.
constexpr std::size_t kMaxLiterals = 64;
std::optional<std::vector<std::string>> caseless_strings(const Node& n) {
  switch (n.type) {
    case Node::Type::Assert: return std::vector<std::string>{""};
    case Node::Type::Set: {
      const CharSet& set = n.set;
      std::vector<std::string> out;
      int members = 0, letter = -1;
      for (int c = 0; c < 128; ++c) {
        if (!set.ascii[c]) continue;
        ++members;
        if (c >= 'a' && c <= 'z') letter = c;
      }
      if (letter >= 0 && members == 2 && set.ascii[letter - 32]) {
        out.push_back(std::string(1, static_cast<char>(letter)));
        const char32_t folded = letter == 's' ? kLongS : letter == 'k' ? kKelvin : 0;
        if (!set.other.empty()) {
          if (folded == 0 || set.other.size() != 1 || set.other[0].first != folded || set.other[0].second != folded) return std::nullopt;
          std::string variant;
          append_utf8(variant, folded);
          out.push_back(variant);
        }
        return out;
      }
      if (members != 1 || !set.other.empty()) return std::nullopt;
      for (int c = 0; c < 128; ++c) {
        if (set.ascii[c] && (c < 'A' || c > 'Z') && (c < 'a' || c > 'z')) return std::vector<std::string>{std::string(1, static_cast<char>(c))};
      }
      return std::nullopt;  // one letter in one case only: not caseless
    }
    case Node::Type::Seq: {
      std::vector<std::string> out{""};
      for (const Node& k : n.kids) {
        auto part = caseless_strings(k);
        if (!part || out.size() * part->size() > kMaxLiterals) return std::nullopt;
        std::vector<std::string> next;
        for (const std::string& a : out) {
          for (const std::string& b : *part) next.push_back(a + b);
        }
        out = std::move(next);
      }
      return out;
    }
    case Node::Type::Alt: {
      std::vector<std::string> out;
      for (const Node& k : n.kids) {
        auto part = caseless_strings(k);
        if (!part || out.size() + part->size() > kMaxLiterals) return std::nullopt;
        out.insert(out.end(), part->begin(), part->end());
      }
      return out;
    }
    case Node::Type::Repeat: {
      if (n.min != n.max || n.min > 8) return std::nullopt;
      Node seq;
      for (std::size_t i = 0; i < n.min; ++i) seq.kids.push_back(n.kids.front());
      return caseless_strings(seq);
    }
  }
  return std::nullopt;
}

// Adds every character that `n` can match to `into`.
void collect_sets(const Node& n, CharSet& into) {
  if (n.type == Node::Type::Set) {
    into.merge(n.set);
    return;
  }
  for (const Node& k : n.kids) collect_sets(k, into);
}

// Adds the characters that can begin a match of `n` to `into`; returns whether `n` can match
// the empty text.
bool first_chars(const Node& n, CharSet& into) {
  switch (n.type) {
    case Node::Type::Set:
      into.merge(n.set);
      return false;
    case Node::Type::Assert: return true;
    case Node::Type::Seq:
      for (const Node& k : n.kids) {
        if (!first_chars(k, into)) return false;
      }
      return true;
    case Node::Type::Alt: {
      bool empty = n.kids.empty();
      for (const Node& k : n.kids) empty = first_chars(k, into) || empty;
      return empty;
    }
    case Node::Type::Repeat:
      if (n.max == 0) return true;
      return first_chars(n.kids.front(), into) || n.min == 0;
  }
  return true;
}

// `n` without the parts at its start that may match nothing and hold no literal character;
// `stripped` gets the widest width left out (over the alternatives of an alternation).
Node strip_optional_start(const Node& n, Width& stripped, CharSet& lead) {
  if (n.type == Node::Type::Seq && !n.kids.empty()) {
    Node out;
    Width cut;
    std::size_t k = 0;
    for (; k + 1 < n.kids.size() && width(n.kids[k]).min_chars == 0 && literal_chars(n.kids[k]) == 0; ++k) {
      const Width w = width(n.kids[k]);
      cut.max_chars = add_sat(cut.max_chars, w.max_chars);
      cut.max_bytes = add_sat(cut.max_bytes, w.max_bytes);
      collect_sets(n.kids[k], lead);
    }
    Width inner;
    out.kids.push_back(strip_optional_start(n.kids[k], inner, lead));
    out.kids.insert(out.kids.end(), n.kids.begin() + static_cast<std::ptrdiff_t>(k + 1), n.kids.end());
    stripped.max_chars = add_sat(cut.max_chars, inner.max_chars);
    stripped.max_bytes = add_sat(cut.max_bytes, inner.max_bytes);
    return out;
  }
  if (n.type == Node::Type::Alt) {
    Node out;
    out.type = Node::Type::Alt;
    for (const Node& branch : n.kids) {
      Width w;
      out.kids.push_back(strip_optional_start(branch, w, lead));
      stripped.max_chars = std::max(stripped.max_chars, w.max_chars);
      stripped.max_bytes = std::max(stripped.max_bytes, w.max_bytes);
    }
    return out;
  }
  return n;
}

// A node of bounded width that matches a beginning of every match of `n`, at most `room`
// characters wide; an empty sequence when nothing can be said.
Node prefix_of(const Node& n, std::size_t room) {
  const Width w = width(n);
  if (w.max_chars <= std::min(room, kMaxPrefilterChars)) return n;
  switch (n.type) {
    case Node::Type::Seq: {
      Node out;
      for (const Node& k : n.kids) {
        const std::size_t used = width(out).max_chars;
        Node p = prefix_of(k, room - used);
        const bool whole = width(p).max_chars == width(k).max_chars && width(k).max_chars != kUnbounded &&
                           width(p).min_chars == width(k).min_chars;
        if (!is_empty(p)) out.kids.push_back(std::move(p));
        if (!whole) break;
      }
      return out;
    }
    case Node::Type::Alt: {
      Node out;
      out.type = Node::Type::Alt;
      for (const Node& k : n.kids) {
        Node p = prefix_of(k, room);
        if (is_empty(p)) return Node{};  // this alternative says nothing about the beginning
        out.kids.push_back(std::move(p));
      }
      return out;
    }
    case Node::Type::Repeat: {
      const Node& k = n.kids.front();
      const Width kw = width(k);
      if (n.min == 0) return Node{};
      if (kw.max_chars != kUnbounded && mul_sat(kw.max_chars, n.min) <= room) {
        Node t = n;
        t.max = n.min;
        return t;
      }
      return prefix_of(k, room);
    }
    case Node::Type::Set:
    case Node::Type::Assert:
      break;
  }
  return Node{};
}

// The best prefilter for one top-level alternative: a stretch of consecutive parts of
// bounded width, possibly ending in a beginning of the part that follows (the least
// repetition of an unbounded repeat, say), chosen for the most literal characters. Parts
// without literal characters at the stretch's start only widen the distance to the match
// start and are left out; those after the literal ones stay, so that a common word needs
// the rest of the stretch too before it becomes a candidate.
std::optional<Prefilter> best_prefilter(const Node& branch, bool split_at_repeats) {
  std::vector<const Node*> parts;
  flatten(branch, parts);
  struct Part {
    Width w;
    std::size_t literal;
    bool bounded;
  };
  std::vector<Part> info;
  bool any_literal = false;
  for (const Node* n : parts) {
    const Width w = width(*n);
    info.push_back({w, literal_chars(*n), w.max_chars <= kMaxPrefilterChars});
    any_literal = any_literal || info.back().literal > 0;
  }
  // Vectorscan scans for literals fast and for repeats of classes slowly, even short ones:
  // when `split_at_repeats` and the branch has literal characters, a part without any that
  // can span more than one character ends the stretch as an unbounded part does.
  if (any_literal && split_at_repeats) {
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (info[k].literal == 0 && parts[k]->type != Node::Type::Set) info[k].bounded = false;
    }
  }
  std::optional<Prefilter> best;
  std::size_t offset_min = 0, offset_max = 0, offset_max_chars = 0;  // of part i
  for (std::size_t i = 0; i < parts.size();) {
    if (!info[i].bounded) {
      offset_min += info[i].w.min_chars;
      offset_max = add_sat(offset_max, info[i].w.max_bytes);
      offset_max_chars = add_sat(offset_max_chars, info[i].w.max_chars);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < parts.size() && info[j].bounded) ++j;
    // From the first part with literal characters to the last; without any (then the whole
    // branch has none), the whole stretch and a beginning of the part after it.
    std::size_t first = i, last = j, lead_min = 0, lead_max = 0, lead_max_chars = 0;
    while (first < j && info[first].literal == 0) ++first;
    const bool literal = first < j;
    if (literal) {
      while (last > first && info[last - 1].literal == 0) --last;
      for (std::size_t k = i; k < first; ++k) {
        lead_min += info[k].w.min_chars;
        lead_max = add_sat(lead_max, info[k].w.max_bytes);
        lead_max_chars = add_sat(lead_max_chars, info[k].w.max_chars);
      }
    } else {
      first = i;
    }
    Node seq;
    CharSet lead;  // what stands before the stretch
    for (std::size_t m = 0; m < first; ++m) collect_sets(*parts[m], lead);
    std::size_t chars = 0;
    std::size_t k = first;
    for (; k < last && chars + info[k].w.max_chars <= kMaxStretchChars; ++k) {
      if (k == first && literal) {
        // Optional parts at the start of the first part (an optional run of a class before
        // an alternative's literal) only widen the distance to the match start.
        Width stripped;
        seq.kids.push_back(strip_optional_start(*parts[k], stripped, lead));
        lead_max = add_sat(lead_max, stripped.max_bytes);
        lead_max_chars = add_sat(lead_max_chars, stripped.max_chars);
      } else {
        seq.kids.push_back(*parts[k]);
      }
      chars += info[k].w.max_chars;
    }
    bool tail_added = false;
    if (!literal && k == j && j < parts.size() && chars < kMaxStretchChars) {
      Node tail = prefix_of(*parts[j], kMaxStretchChars - chars);
      tail_added = !is_empty(tail);
      if (tail_added) seq.kids.push_back(std::move(tail));
    }
    // What a match holds right after the stretch: the beginning of the parts after it,
    // unless they can all match nothing.
    CharSet follow;
    bool follow_required = !tail_added;
    if (follow_required) {
      follow_required = false;
      for (std::size_t m = k; m < parts.size() && !follow_required; ++m) follow_required = !first_chars(*parts[m], follow);
    }
    const Width w = width(seq);
    if (w.min_chars > 0 && !has_empty_set(seq)) {
      Prefilter pf;
      pf.expression = expression(seq);
      pf.width_min = w.min_chars;
      pf.width_max = w.max_bytes;
      pf.offset_min = offset_min + lead_min;
      pf.offset_max = add_sat(offset_max, lead_max);
      pf.literal_chars = literal_chars(seq);
      pf.width_max_chars = w.max_chars;
      pf.offset_max_chars = add_sat(offset_max_chars, lead_max_chars);
      pf.brackets = has_bracket(seq);
      for (int c = 0; c < 128; ++c) pf.lead_ascii[c] = lead.ascii[c];
      pf.lead_other = !lead.other.empty();
      pf.follow_required = follow_required;
      for (int c = 0; c < 128; ++c) pf.follow_ascii[c] = follow.ascii[c];
      pf.follow_other = !follow.other.empty();
      if (auto strings = caseless_strings(seq); strings && std::none_of(strings->begin(), strings->end(),
                                                                        [](const std::string& t) { return t.empty(); })) {
        pf.caseless_literals = std::move(*strings);
      }
      // A stretch at a bounded distance from the match start, if it has a few literal
      // characters, beats one with more after an unbounded part: its candidates need
      // fewer starts tried, and a stream need not hold the text before them.
      auto rank = [](const Prefilter& f) {
        return std::make_tuple(f.offset_max != kUnbounded && f.literal_chars >= kEnoughLiteral, f.literal_chars, f.width_min);
      };
      const bool better = !best || rank(pf) > rank(*best);
      if (better) best = std::move(pf);
    }
    for (std::size_t m = i; m < j; ++m) {
      offset_min += info[m].w.min_chars;
      offset_max = add_sat(offset_max, info[m].w.max_bytes);
      offset_max_chars = add_sat(offset_max_chars, info[m].w.max_chars);
    }
    i = j;
  }
  return best;
}

// Characters of which every match of `branch` holds one: the smallest ASCII-only class that
// one of its parts must match at least once; none when no part gives a few.
std::optional<CharSet> required_chars(const Node& branch) {
  constexpr std::size_t kFew = 8;
  std::vector<const Node*> parts;
  flatten(branch, parts);
  std::optional<CharSet> best;
  for (const Node* n : parts) {
    if (n->type == Node::Type::Repeat && n->min >= 1) n = &n->kids.front();
    if (n->type != Node::Type::Set || !n->set.other.empty() || n->set.ascii.none()) continue;
    if (!best || n->set.ascii.count() < best->ascii.count()) best = n->set;
  }
  if (best && best->ascii.count() > kFew) return std::nullopt;
  return best;
}

}  // namespace

RegexShape regex_shape(std::string_view pattern, bool caseless) {
  RegexShape shape;
  Node root;
  try {
    root = Parser(pattern, caseless).parse();
  } catch (const Unsupported&) {
    return shape;
  }
  shape.understood = true;
  shape.max_bytes = width(root).max_bytes;
  shape.max_chars = width(root).max_chars;
  shape.min_chars = width(root).min_chars;
  shape.within_runs = sets_within_runs(root);
  std::vector<const Node*> branches;
  if (root.type == Node::Type::Alt) {
    for (const Node& k : root.kids) branches.push_back(&k);
  } else {
    branches.push_back(&root);
  }
  CharSet required;
  shape.has_required = true;
  for (const Node* b : branches) {
    const std::optional<CharSet> chars = required_chars(*b);
    if (!chars) shape.has_required = false;
    if (chars) required.merge(*chars);
  }
  for (int c = 0; c < 128; ++c) shape.required[c] = shape.has_required && required.ascii[c];
  for (const Node* b : branches) {
    // Split at repeats unless that leaves too few literal characters to be selective.
    std::optional<Prefilter> pf = best_prefilter(*b, true);
    if (!pf || pf->literal_chars < 2) pf = best_prefilter(*b, false);
    if (!pf) {
      shape.prefilters.clear();
      break;
    }
    shape.prefilters.push_back(std::move(*pf));
  }
  return shape;
}

}  // namespace vardex
