// Runs of token characters: every value that the built-in hand-written strategies look for
// (a token, a key, a labelled value) lies inside one maximal run of the characters
// [A-Za-z0-9_+/=.-] and of the two non-ASCII letters that fold to ASCII ones under
// case-insensitive matching ("ſ" and the Kelvin sign), a run of at least kMinRun bytes. Most
// words of prose are shorter, so the runs are few. One scan lists these runs; the
// strategies look for matches only at and around them, and the runs follow the replacements
// of each pass without a rescan.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vardex {

inline constexpr std::size_t kMinRun = 12;

struct Run {
  std::size_t begin, end;  ///< byte offsets
};

// Appends the maximal runs of at least kMinRun bytes within [begin, end), in order, where
// `begin` is 0 or follows a byte that cannot be part of a run character, and `end` is the end
// of the text or such a byte.
void find_runs(std::string_view text, std::size_t begin, std::size_t end, std::vector<Run>& runs);

// Whether byte `b` can be part of a run character.
bool can_be_in_run(unsigned char b) noexcept;

// The runs of a text, and among them those of at least kLong bytes, all that most rows need.
struct Runs {
  static constexpr std::size_t kLong = 20;
  std::vector<Run> all, long_ones;

  void select_long() {
    long_ones.clear();
    for (const Run& r : all) {
      if (r.end - r.begin >= kLong) long_ones.push_back(r);
    }
  }
  // A list holding every run of at least `n` bytes.
  const std::vector<Run>& at_least(std::size_t n) const { return n >= kLong ? long_ones : all; }
};

// A replaced span of the working text and the marker that takes its place.
struct Edit {
  std::size_t begin, end;
  std::string_view marker;
  const std::vector<Run>* marker_runs;  ///< the runs inside the marker, offsets within it
  std::size_t tag = 0;                  ///< the caller's own (which rule's marker it is)
};

// The runs of the text after each of `edits` (in order, disjoint) was replaced by its
// marker: runs away from the edits shift, a run cut by edits keeps its pieces outside them,
// and the markers' own runs appear. Nothing is rescanned: a marker begins and ends with
// characters that end any run.
// `out` is cleared first; its storage is reused.
void runs_after_edits(const std::vector<Run>& runs, const std::vector<Edit>& edits, std::vector<Run>& out);

}  // namespace vardex
