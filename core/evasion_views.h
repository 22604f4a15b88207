// Extra readings of a text for pattern matching: the words that letter-spacing ("i g n o r
// e"), digits in place of letters ("1gn0r3"), a line break inside a sentence or printing
// upside down would keep a pattern from seeing. A view is made only when the text shows the
// trick, and it is matched beside the text, never in its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vardex {

// The views of `strict`, a text in the strict matching form, whose original is `raw`
// (valid UTF-8; upside-down letters are read from it). Cannot fail.
std::vector<std::string> evasion_views(std::string_view strict, std::string_view raw);

}  // namespace vardex
