// Look-alike folding: the ASCII letter or digit that a single character is made to look like,
// from Unicode's security data (UTS #39, through the table generated at build time from
// ICU's spoof checker) and from letters printed upside down, which no data source lists.
#pragma once

#include <string>
#include <string_view>

namespace vardex {

// The ASCII letter or digit that `c` looks like on its own, or 0. Multi-letter look-alikes
// ("rn" for "m") are never folded: they would break ordinary words. A letter turned upside
// down folds to the letter it shows upright only when that is not itself a letter in use
// (ɐ is a, but n stays n).
char fold_look_alike(char32_t c) noexcept;

// Whether `c` is a letter that only text printed upside down uses (ɐ, ǝ, ɥ, ʇ, ∀, ...).
bool is_upside_down_letter(char32_t c) noexcept;

// Valid UTF-8 `text` turned the right way up: each line read backwards, every character
// turned (ɐ to a, and the ASCII letters that turn into each other: b and q, d and p, n and
// u, M and W, 6 and 9). Cannot fail.
std::string turn_right_side_up(std::string_view text);

}  // namespace vardex
