// The matching form of a text: NFKC, then removal of invisible characters and folding of
// look-alike letters by a table built once from the embedded normalize_data.json; and its
// evasion-proof variant, which also decodes tag characters, removes every default-ignorable
// character and combining mark, and folds every single-character look-alike of an ASCII
// letter or digit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

namespace vardex {

// The matching form of valid UTF-8 `text`. A broken embedded table throws InternalFault; a
// normalisation segment (a character and the combining characters joined to it) longer
// than `max_segment` bytes, which ICU cannot take, throws LengthLimit.
std::string normalize_for_matching(std::string_view text, std::size_t max_segment = kInt32Max);

// Whether the matching form of `text` differs from `text` in any byte.
bool contains_evasion_characters(std::string_view text);

// The evasion-proof matching form of valid UTF-8 `text`, character by character: tag
// characters U+E0020..U+E007E become the ASCII they encode; default-ignorable characters
// (the other tag characters, variation selectors, zero-width and bidirectional controls)
// and the matching form's invisible characters are removed; a character that the matching
// form's table replaces or that fold_look_alike folds becomes that letter; anything else is
// taken in its compatibility decomposition (NFKD) without combining marks, each character
// folded the same way. Hangul syllables stay composed. Text of ASCII only comes back unchanged. Cannot fail; a broken
// embedded table throws InternalFault.
std::string normalize_for_matching_strict(std::string_view text);

}  // namespace vardex
