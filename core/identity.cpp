/*
 * Turns the key text forms into normalised strings or bytes, and runs the secp256k1 work on them
 * through libsecp256k1. Private-key text flows through parse_private_key_hex into PrivateKeyBytes,
 * then SecretKey::from_bytes checks it against the curve, and public_key_of serialises the
 * compressed point that derive_public_key hex-encodes. Each operation builds its own CurveContext,
 * which lives only for that call.
 */
#include "identity.h"

#include <new>

#include "hex.h"
#include "text.h"

namespace vardex {
namespace {

// The cut is counted in code points, not bytes.
constexpr std::size_t kFingerprintChars = 16;

// `text` trimmed, then without every leading "0x" and then every leading "0X".
std::string_view trim_both_prefixes(std::string_view text) noexcept {
  // The order matters: "0x0X12" loses "0x" and then "0X", giving "12", but "0X0x12" keeps "0x12",
  // because the "0x" pass runs first and finds nothing to remove.
  return strip_leading(strip_leading(trim(text), "0x"), "0X");
}

}  // namespace

bool is_valid_private_key(std::string_view s) noexcept { return s.size() == kPrivateKeyHexLen && is_hex_digits(s); }

Result<PrivateKeyBytes> parse_private_key_hex(std::string_view text) {
  PrivateKeyBytes key;
  // 64 characters decode into 32 bytes exactly when every one is a hex digit.
  if (text.size() != kPrivateKeyHexLen || !hex_decode_into(text, key.span()).ok()) {
    return VardexError::invalid_private_key();
  }
  return key;
}

SecretString lenient_private_key_text(std::string_view text) {
  SecretString out(strip_leading(trim(text), "0x"));
  ascii_lower_in_place(out);
  return out;
}

std::string_view memory_private_key_text(std::string_view text) noexcept { return trim_both_prefixes(text); }

SecretString org_key_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  SecretString out(text);
  ascii_lower_in_place(out);
  return out;
}

std::string org_key_fingerprint(std::string_view text) {
  const std::string lower = to_lower(trim_both_prefixes(text));
  std::size_t end = 0;
  // Each next_code_point call moves `end` past one whole code point, so a multibyte character is
  // never split. A text shorter than 16 characters comes back whole.
  for (std::size_t n = 0; n < kFingerprintChars && end < lower.size(); ++n) next_code_point(lower, end);
  return lower.substr(0, end);
}

std::string_view signature_hex_text(std::string_view text) noexcept { return trim_both_prefixes(text); }

std::string_view verifying_key_hex_text(std::string_view text) noexcept { return strip_leading(trim(text), "0x"); }

CurveContext::CurveContext() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
  // Throwing here keeps get() from ever handing libsecp256k1 a null context.
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Result<SecretKey, Secp256k1Error> SecretKey::from_bytes(const CurveContext& ctx, const PrivateKeyBytes& bytes) {
  if (secp256k1_ec_seckey_verify(ctx.get(), bytes.data()) != 1) return Secp256k1Error::InvalidSecretKey;
  return SecretKey(bytes);
}

SecretKey SecretKey::generate(const CurveContext& ctx) {
  PrivateKeyBytes bytes;
  // This rejects zero and values not below the group order, and draws again instead of reducing.
  do {
    random_secret_bytes(bytes.span());
  } while (secp256k1_ec_seckey_verify(ctx.get(), bytes.data()) != 1);
  return SecretKey(bytes);
}

CompressedPublicKey public_key_of(const CurveContext& ctx, const SecretKey& key) {
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_create(ctx.get(), &point, key.data()) != 1) {
    // Every SecretKey was verified when it was made, so a refusal here is an internal fault, not
    // bad input.
    throw InternalFault("public_key_of: secret key refused after validation");
  }
  CompressedPublicKey out;
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(ctx.get(), out.data(), &size, &point, SECP256K1_EC_COMPRESSED);
  return out;
}

Result<std::string> derive_public_key(std::string_view s) {
  VARDEX_ASSIGN_OR_RETURN(const PrivateKeyBytes bytes, parse_private_key_hex(s));
  const CurveContext ctx;
  const auto key = SecretKey::from_bytes(ctx, bytes);
  if (!key.ok()) return VardexError::secp256k1(key.error());
  return hex_encode(public_key_of(ctx, key.value()));
}

KeyPair generate_keypair() {
  const CurveContext ctx;
  const SecretKey key = SecretKey::generate(ctx);
  return KeyPair{hex_encode(key.span()), hex_encode(public_key_of(ctx, key))};
}

Result<AgentAuth> load_agent(std::string_view privkey) {
  // Normalising first makes the stored privkey lower-case. A leading "0X" survives it and then
  // fails the strict parse.
  SecretString normalized = lenient_private_key_text(privkey);
  VARDEX_ASSIGN_OR_RETURN(std::string pubkey, derive_public_key(normalized));
  return AgentAuth{std::move(normalized), std::move(pubkey)};
}

}  // namespace vardex
