/*
 * Implements the organisation envelope. encrypt_for_org parses the compressed public key and makes
 * a fresh ephemeral key. It derives the AES key by HKDF from the shared x coordinate, salted with
 * the ephemeral public key bytes and using the domain tag as info. It then seals under "tag|aad"
 * into version, ephemeral key, nonce, ciphertext and tag. decrypt_for_org reads the same offsets
 * and repeats the derivation with the private key, checking length, version, ephemeral key,
 * private key, tag and UTF-8 in that order. EciesDomain values index kDomains directly.
 */
#include "crypto_ecies.h"

#include <simdjson.h>

#include <array>

#include "hex.h"
#include "text.h"

namespace vardex {
namespace {

struct DomainInfo {
  std::string_view name;
  std::string_view tag;
};

// Row order must match the EciesDomain enumerators, since ecies_domain_named casts a row index to
// the enum and domain_tag indexes by its value.
constexpr std::array<DomainInfo, 5> kDomains = {{
    {"toolcall", "vardex:chain-encryption:v1:toolcall"},
    {"verdict", "vardex:chain-encryption:v1:verdict"},
    {"note", "vardex:chain-encryption:v1:note"},
    {"policy", "vardex:chain-encryption:v1:policy"},
    {"raw", "vardex:chain-encryption:v1:raw"},
}};

// The layout is the version at byte 0, ephemeral key at bytes 1 to 33, nonce at 34 to 45, and
// ciphertext plus tag from 46.
constexpr std::size_t kKeyOffset = 1;
constexpr std::size_t kNonceOffset = kKeyOffset + 33;
constexpr std::size_t kSealedOffset = kNonceOffset + kGcmNonceSize;

}  // namespace

// Exact, case-sensitive comparison; any other name yields nullopt.
std::optional<EciesDomain> ecies_domain_named(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kDomains.size(); ++i) {
    if (kDomains[i].name == name) return static_cast<EciesDomain>(i);
  }
  return std::nullopt;
}

std::string_view domain_tag(EciesDomain domain) noexcept { return kDomains[static_cast<std::size_t>(domain)].tag; }

Secret<32> shared_x(const CurveContext& ctx, const SecretKey& scalar, const secp256k1_pubkey& point) {
  // tweak_mul works in place, so the point is copied first to leave the caller's point unchanged.
  secp256k1_pubkey product = point;
  // Both inputs are valid, so the product is never the point at infinity.
  if (secp256k1_ec_pubkey_tweak_mul(ctx.get(), &product, scalar.data()) != 1) {
    throw InternalFault("shared_x: point multiplication refused a valid scalar");
  }
  // The compressed encoding is a prefix byte then the 32-byte x, so copying from offset 1 keeps x
  // alone; the guard wipes this copy of the shared secret.
  std::array<std::uint8_t, 33> encoded;
  const WipeOnExit wipe_encoded(encoded);
  std::size_t size = encoded.size();
  secp256k1_ec_pubkey_serialize(ctx.get(), encoded.data(), &size, &product, SECP256K1_EC_COMPRESSED);
  // The product is the shared point itself and is not a Secret, so it is wiped by hand.
  wipe(&product, sizeof product);
  Secret<32> x;
  std::copy(encoded.begin() + 1, encoded.end(), x.data());
  return x;
}

Secret<32> derive_key(const Secret<32>& ikm, std::span<const std::uint8_t, 33> salt, EciesDomain domain) {
  Secret<32> key;
  // The salt is the ephemeral key exactly as it is stored in the envelope, so encryption and
  // decryption derive the same key from the same bytes.
  hkdf_sha256(ikm.span(), salt, as_bytes(domain_tag(domain)), key.span());
  return key;
}

Bytes aad_bytes(EciesDomain domain, std::string_view aad) {
  const std::string_view tag = domain_tag(domain);
  Bytes out;
  out.reserve(tag.size() + 1 + aad.size());
  out.insert(out.end(), tag.begin(), tag.end());
  out.push_back('|');
  out.insert(out.end(), aad.begin(), aad.end());
  return out;
}

Result<Bytes> encrypt_for_org(std::span<const std::uint8_t> plaintext, std::string_view org_pub_key_hex,
                              std::string_view aad, EciesDomain domain) {
  auto decoded = hex_decode(org_key_text(org_pub_key_hex));
  if (!decoded.ok()) return VardexError::ecies("org public key hex decode: " + decoded.error().payload());
  const Bytes& org_key = decoded.value();
  // Only the 33-byte compressed form is accepted; a 65-byte uncompressed key is rejected here,
  // before parsing.
  if (org_key.size() != 33) {
    return VardexError::ecies("invalid org public key: expected 33 bytes (compressed secp256k1), got " +
                              std::to_string(org_key.size()));
  }
  const CurveContext ctx;
  secp256k1_pubkey org_point;
  if (secp256k1_ec_pubkey_parse(ctx.get(), &org_point, org_key.data(), org_key.size()) != 1) {
    return VardexError::ecies("org public key: malformed public key");
  }
  // Checked before the envelope is allocated.
  if (plaintext.size() > kGcmMaxPlaintext) return VardexError::ecies("aes-gcm encrypt: aead::Error");

  // The envelope is 62 bytes longer than the plaintext: a 10-byte plaintext gives 72 bytes.
  Bytes envelope(plaintext.size() + kEnvelopeOverhead);
  std::span<std::uint8_t> out(envelope);
  out[0] = kEciesFormatVersion;
  const auto ephemeral_key = out.subspan<kKeyOffset, 33>();
  const auto nonce = out.subspan<kNonceOffset, kGcmNonceSize>();
  {
    const SecretKey ephemeral = SecretKey::generate(ctx);
    const CompressedPublicKey ephemeral_public = public_key_of(ctx, ephemeral);
    std::copy(ephemeral_public.begin(), ephemeral_public.end(), ephemeral_key.begin());
    const Secret<32> key = derive_key(shared_x(ctx, ephemeral, org_point), ephemeral_key, domain);
    // Both the key and the nonce are new for every message.
    random_bytes(nonce);
    // The sealed subspan holds exactly plaintext.size() + 16 bytes, as aes256gcm_encrypt requires.
    aes256gcm_encrypt(key.span(), nonce, aad_bytes(domain, aad), plaintext, out.subspan(kSealedOffset));
  }
  return envelope;
}

Result<std::string> decrypt_for_org(std::span<const std::uint8_t> payload, std::string_view org_priv_key_hex,
                                    std::string_view aad, EciesDomain domain) {
  // This makes every fixed offset below in range; exactly 62 bytes is an empty plaintext.
  if (payload.size() < kEnvelopeOverhead) return VardexError::ecies("malformed encrypted payload: too short");
  if (payload[0] != kEciesFormatVersion) {
    return VardexError::ecies("unsupported encrypted payload version: " + std::to_string(payload[0]) +
                              " (expected 1)");
  }
  const CurveContext ctx;
  const auto ephemeral_key = payload.subspan<kKeyOffset, 33>();
  secp256k1_pubkey ephemeral_point;
  if (secp256k1_ec_pubkey_parse(ctx.get(), &ephemeral_point, ephemeral_key.data(), ephemeral_key.size()) != 1) {
    return VardexError::ecies("ephemeral pubkey: malformed public key");
  }

  // SecretString wipes this copy of the key text when it is destroyed.
  const SecretString priv_hex = org_key_text(org_priv_key_hex);
  // Decoded into a buffer of our own, so that even the bytes decoded before an invalid
  // character are wiped.
  Bytes priv_bytes(priv_hex.size() / 2);
  const WipeOnExit wipe_priv_bytes(priv_bytes);
  if (const Status decoded = hex_decode_into(priv_hex, priv_bytes); !decoded.ok()) {
    return VardexError::ecies("privkey hex decode: " + decoded.error().payload());
  }
  // 64 hex characters give the 32 bytes needed; 66 give 33 and are rejected here.
  if (priv_bytes.size() != PrivateKeyBytes::size()) {
    return VardexError::ecies("invalid privkey: expected 32 bytes, got " + std::to_string(priv_bytes.size()));
  }
  PrivateKeyBytes org_bytes;
  std::copy(priv_bytes.begin(), priv_bytes.end(), org_bytes.data());
  // Bytes that are not a valid secret key are reported with secp256k1's error text.
  const auto org_key = SecretKey::from_bytes(ctx, org_bytes);
  if (!org_key.ok()) return VardexError::ecies(std::string("privkey: ") + secp256k1_error_text(org_key.error()));

  const Secret<32> key = derive_key(shared_x(ctx, org_key.value(), ephemeral_point), ephemeral_key, domain);
  const auto sealed = payload.subspan(kSealedOffset);
  // The length check guarantees at least 16 sealed bytes, so the subtraction cannot wrap.
  std::string plaintext(sealed.size() - kGcmTagSize, '\0');
  // On a tag mismatch the output is wiped, so no unauthenticated plaintext is kept.
  if (!aes256gcm_decrypt(key.span(), payload.subspan<kNonceOffset, kGcmNonceSize>(), aad_bytes(domain, aad), sealed,
                         {reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size()})) {
    return VardexError::ecies("aes-gcm decrypt: aead::Error");
  }
  // UTF-8 is checked only after authentication succeeds, so errors describe genuinely decrypted
  // bytes.
  if (auto error = decrypted_utf8_error(plaintext)) return VardexError::ecies(std::move(*error));
  return plaintext;
}

// The fast validator handles the valid case; the detailed scan runs only to locate a fault, and if
// it finds none the two checks disagree, which is an InternalFault.
std::optional<std::string> decrypted_utf8_error(std::string_view plaintext) {
  // simdjson's vectorised check keeps the common, valid case at memory speed.
  if (simdjson::validate_utf8(plaintext.data(), plaintext.size())) return std::nullopt;
  const std::optional<Utf8Fault> fault = first_utf8_fault(plaintext);
  if (!fault) throw InternalFault("decrypted_utf8_error: the UTF-8 checks disagree");
  // A zero length means a sequence is cut off at the end of the text; otherwise the length counts
  // the bytes of the invalid sequence.
  if (fault->length == 0) {
    return "decrypted bytes not utf-8: incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  }
  return "decrypted bytes not utf-8: invalid utf-8 sequence of " + std::to_string(fault->length) +
         " bytes from index " + std::to_string(fault->index);
}

}  // namespace vardex
