// How one rule finds its matches in a working text: the search of candidate windows with the
// rule's own pattern, and the hand-written strategies that decide a few built-in patterns
// over runs of token characters where the pattern's look-aheads or back-offs would cost
// quadratic time. A hand-written strategy serves a rule only when the rule's pattern text
// and flags are exactly the ones it implements, so the rule document stays the one source of
// truth: a pattern that differs in any character is searched the ordinary way.
//
// Every strategy yields exactly the successive non-overlapping matches that the pattern,
// searched left to right over the whole text, would give. A text that may go on past its
// end (a stream) is handled too: then a strategy stops at the first start whose outcome
// depends on what follows, and reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "error.h"
#include "redaction_runs.h"
#include "regex.h"

namespace vardex {

enum class Strategy : std::uint8_t {
  Windows,        ///< the pattern searched in candidate windows of start positions
  GenericToken,   ///< decided per token run without the engine
  Base64,         ///< decided per base64 run without the engine
  ContextSecret,  ///< a run that ends before a delimiter, after a ":" or "=" near a keyword
  Bearer,         ///< decided per run after white space without the engine
  PrivateKey,     ///< armour begin line, the shortest body, armour end line
  Jwt,            ///< "eyJ" starts; a failed start fails for the rest of its token run
};

// The hand-written strategy that implements `pattern` (with `caseless`) exactly, or
// Strategy::Windows when there is none.
Strategy hand_strategy(std::string_view pattern, bool caseless);

// Whether `strategy` works from the runs of token characters.
inline bool uses_runs(Strategy strategy) { return strategy != Strategy::Windows; }

// Facts about one working text that are costly to find and shared by its candidates (and by
// the chunks of a detection), found when first needed.
struct TextFacts {
  std::size_t hex_tail = Span::npos;  ///< start of the trailing hex digits; npos until known
  std::size_t end_line = Span::npos;  ///< the last armour end line found, and its end
  std::size_t end_line_end = Span::npos;
  std::size_t end_scanned = 0;        ///< no end line starts in [end_line + 1, end_scanned)
};

// Successive non-overlapping matches of one rule, collected from left to right.
struct Matches {
  std::size_t resume = 0;  ///< no match may start before this offset (end of the last match)
  std::vector<Match> found;
  // Called with each match as it is found; returning true ends the search (detection).
  std::function<bool(const Match&)> enough;
  bool done = false;

  void add(Match m) {
    resume = m.whole().end;
    found.push_back(std::move(m));
    if (enough && enough(found.back())) done = true;
  }
  void add(std::size_t begin, std::size_t end) { add(Match{{Span{begin, end}}}); }
};

struct Pass {
  const Regex& regex;
  std::string_view text;  ///< the working text as far as it is known
  bool at_end;            ///< the text really ends at text.size(); else more may follow
  const Runs& runs;       ///< runs of the whole working text (strategies that use them)
  TextFacts& facts;
  Matches& out;
  std::size_t undecided = Span::npos;  ///< the first start whose outcome needs more text

  // Records that starts from `pos` on need more text; the search stops there.
  void needs_more(std::size_t pos) { undecided = std::min(undecided, pos); }
  bool stopped() const { return out.done || undecided != Span::npos; }
};

using SearchStatus = Result<void, MatchError>;

// Searches windows of start positions [begin, limit], in order; overlapping windows merge.
struct Windows {
  std::vector<Run> spans;  ///< begin = first start (a character boundary), end = last start
  void add(std::size_t begin, std::size_t limit) {
    if (!spans.empty() && begin <= spans.back().end) {
      spans.back().end = std::max(spans.back().end, limit);
    } else {
      spans.push_back({begin, limit});
    }
  }
};

// The matches of the pass's pattern that start inside the windows, which must hold every
// start the pattern can match at.
SearchStatus search_windows(Pass& p, const Windows& windows);

// The matches found by a hand-written strategy.
SearchStatus run_hand_strategy(Strategy strategy, Pass& p);

}  // namespace vardex
