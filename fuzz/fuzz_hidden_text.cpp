// Hidden text and the strict matching form: valid UTF-8 out everywhere; payload spans inside
// the text, ordered and apart; a text with nothing examined comes back as it is; the strict
// form holds no ignorable character or mark and is a fixed point; the views are valid text.
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "evasion_views.h"
#include "hidden_text.h"
#include "normalize.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vardex::is_valid_utf8(text)) return 0;
  const std::size_t length = vardex::char_count(text);

  const vardex::HiddenText hidden = vardex::reveal_hidden_text(text);
  FUZZ_CHECK(vardex::is_valid_utf8(hidden.visible));
  if (!vardex::may_hide_text(text)) FUZZ_CHECK(hidden.visible == text && hidden.payloads.empty());
  if (hidden.payloads.empty()) FUZZ_CHECK(hidden.visible == text);
  std::uint64_t previous_start = 0;
  for (const vardex::HiddenPayload& p : hidden.payloads) {
    FUZZ_CHECK(p.start < p.end && p.end <= length && p.start >= previous_start);
    FUZZ_CHECK(vardex::is_valid_utf8(p.text));
    previous_start = p.start;
  }

  const std::string strict = vardex::normalize_for_matching_strict(text);
  FUZZ_CHECK(vardex::is_valid_utf8(strict));
  FUZZ_CHECK(vardex::normalize_for_matching_strict(strict) == strict);
  for (std::size_t pos = 0; pos < strict.size();) {
    const char32_t c = vardex::next_code_point(strict, pos);
    FUZZ_CHECK(!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT));
    FUZZ_CHECK((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0);
  }
  if (vardex::is_ascii(text)) FUZZ_CHECK(strict == text);
  for (const std::string& view : vardex::evasion_views(strict, text)) FUZZ_CHECK(vardex::is_valid_utf8(view));
  return 0;
}
