/*
 * Encodes bytes as lower-case hex and decodes hex of either case, reporting the first bad
 * character with its byte position. Both decoders check lengths first and then share one pair
 * loop.
 */
#include "hex.h"

#include "text.h"

namespace vardex {
namespace {

// Indexed by a nibble from 0 to 15, so the byte 0xAB encodes as "ab".
constexpr char kDigits[] = "0123456789abcdef";

// The input byte taken as a code point (Latin-1 for bytes 0x80 and up), quoted as a char.
VardexError invalid_character(unsigned char c, std::size_t position) {
  return VardexError::hex_decode("Invalid character " + debug_quote_char(c) + " at position " +
                                 std::to_string(position));
}

// Requires an even-length text and room for size/2 bytes at out, because text[i+1] is read without
// a bound check; both callers check the length first.
Status decode_pairs(std::string_view text, std::uint8_t* out) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit_value(text[i]);
    // The high digit is checked first, so "g0" reports position 0 and "0g" reports position 1.
    if (hi < 0) return invalid_character(static_cast<unsigned char>(text[i]), i);
    const int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) return invalid_character(static_cast<unsigned char>(text[i + 1]), i + 1);
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

}  // namespace

bool is_hex_digits(std::string_view text) noexcept {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::string hex_encode(std::span<const std::uint8_t> data) {
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

Result<Bytes> hex_decode(std::string_view text) {
  // Parity is checked before any character, so "abc" reports an odd number of digits even though
  // every character is valid.
  if (text.size() % 2 != 0) return VardexError::hex_decode("Odd number of digits");
  Bytes out(text.size() / 2);
  VARDEX_RETURN_IF_ERROR(decode_pairs(text, out.data()));
  return out;
}

Status hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return VardexError::hex_decode("Odd number of digits");
  // So "zz" decoded into a 2-byte span reports the length, not the characters, and out is left
  // untouched on either length error.
  if (text.size() / 2 != out.size()) return VardexError::hex_decode("Invalid string length");
  return decode_pairs(text, out.data());
}

}  // namespace vardex
