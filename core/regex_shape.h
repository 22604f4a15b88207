// What a pattern of the regex dialect tells about its matches before it runs: how long a
// match can be, and for each top-level alternative a Vectorscan expression that every match
// contains at a known distance from its start. Those expressions let one Vectorscan scan
// find the candidates of many patterns at once; the pattern itself then confirms each
// candidate. Every expression accepts at least what the pattern's part does (case folding,
// Unicode classes and look-arounds are widened or dropped, never narrowed).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardex {

inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

struct Prefilter {
  std::string expression;     ///< Vectorscan syntax for HS_FLAG_UTF8 without HS_FLAG_UCP
  std::size_t width_min = 0;  ///< bytes spanned by a match of the expression
  std::size_t width_max = 0;
  std::size_t offset_min = 0;  ///< bytes from a pattern match's start to where the expression's match starts
  std::size_t offset_max = 0;  ///< kUnbounded when a part of unbounded length comes before
  std::size_t literal_chars = 0;  ///< characters it requires from small classes (a literal's letters)
  // The same widths counted in characters: the byte widths of a text without non-ASCII
  // characters in the span.
  std::size_t width_max_chars = 0;
  std::size_t offset_max_chars = 0;
  bool brackets = false;  ///< a match of the expression may hold "[" or "]"
  // The characters that can stand between a pattern match's start and the expression's
  // match: ASCII ones by code, and whether any non-ASCII one can.
  std::array<bool, 128> lead_ascii{};
  bool lead_other = false;
  // When a pattern match always goes on after the expression's match: the characters that
  // can come next, ASCII ones by code, and whether any non-ASCII one can.
  bool follow_required = false;
  std::array<bool, 128> follow_ascii{};
  bool follow_other = false;
  // When the expression is a set of literals without regard to ASCII case: those, in lower
  // case, with the non-ASCII letters that fold to "s" and "k" spelt out in their places.
  std::vector<std::string> caseless_literals;
};

struct RegexShape {
  bool understood = false;              ///< every construct was read; otherwise the rest is empty
  std::size_t max_bytes = kUnbounded;   ///< the longest match in bytes
  std::size_t max_chars = kUnbounded;   ///< and in characters
  std::size_t min_chars = 0;            ///< the shortest match in characters
  // Every character a match can hold is one of the run characters: [A-Za-z0-9_+/=.-] and
  // the two non-ASCII letters that fold to "s" and "k".
  bool within_runs = false;
  std::vector<Prefilter> prefilters;    ///< one per top-level alternative, or none at all
  // When known: every match holds at least one of these ASCII characters (a few, from a
  // part that each top-level alternative cannot do without).
  bool has_required = false;
  std::array<bool, 128> required{};
};

// The shape of `pattern` (one that compiles in the dialect), matched case-insensitively
// when `caseless`. Constructs outside the reading (back-references, recursion, "\K", verbs,
// extended mode, ...) give a shape that is not understood.
RegexShape regex_shape(std::string_view pattern, bool caseless);

}  // namespace vardex
