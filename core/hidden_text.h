// What a text hides from the person reading it, and what that person sees: text smuggled in
// tag characters, in variation selectors read as bytes or in runs of invisible characters
// read as bits; text whose displayed order bidirectional controls change; characters that
// backspace and delete erase. Legitimate uses (emoji presentation and standardized
// variation sequences, subdivision flags, bidirectional marks that leave the display as it
// would be anyway) are not hidden text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardex {

enum class HiddenTechnique : std::uint8_t {
  TagCharacters,       ///< U+E0000..U+E007F outside a subdivision flag, decoded to ASCII
  VariationSelectors,  ///< VS1..VS256 read as bytes (VS1..VS16 are 0..15, VS17..VS256 16..255), as UTF-8
  InvisibleBits,       ///< a run of invisible characters carrying binary
  BidiReordering,      ///< controls that display the text in another order than it is stored
  DeletionCharacters,  ///< backspace or delete erasing the character before them
};

// "tag_characters", "variation_selectors", "invisible_bits", "bidi_reordering",
// "deletion_characters".
std::string_view hidden_technique_name(HiddenTechnique technique) noexcept;

struct HiddenPayload {
  HiddenTechnique technique;
  std::uint64_t start;  ///< the span in the text, in code points: first character
  std::uint64_t end;    ///< one past the last character
  std::string text;     ///< the decoded hidden text; for bidi and deletion, what is displayed
};

struct HiddenText {
  std::string visible;                  ///< the text as a person sees it
  std::vector<HiddenPayload> payloads;  ///< ordered by start
};

// The hidden text of valid UTF-8 `text`. In `visible`, characters that carry a payload are
// gone, a span reordered by bidirectional controls reads in its displayed order without
// them, and erased characters are gone with the characters that erased them; everything
// else is as it was. Undecodable bytes or bits become U+FFFD. Cannot fail.
HiddenText reveal_hidden_text(std::string_view text);

// Whether `text` holds any character that reveal_hidden_text examines: when false it finds
// nothing and `visible` is the text itself. One fast scan.
bool may_hide_text(std::string_view text) noexcept;

}  // namespace vardex
