// The matching form of a text: NFKC, then removal of invisible characters and folding of
// look-alike letters by a table built once from the embedded normalize_data.json.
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

}  // namespace vardex
