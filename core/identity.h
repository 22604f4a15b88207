// secp256k1 keys and agent identity: the key text forms, the secret-key type, public-key
// derivation, key generation and agent loading. Curve work is done by libsecp256k1.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto.h"
#include "error.h"

namespace vardex {

// ---- Key text forms ----
//
// Keys and signatures arrive as text, and each operation forgives different spellings of
// it. Every form is one function below; side by side (white space is Unicode white space,
// trimmed from both ends; "every" removes a prefix as often as it repeats):
//
// form                      function                  space  prefixes removed       letters        then
// strict private-key hex    parse_private_key_hex     kept   none                   either case    64 hex digits
// lenient private-key text  lenient_private_key_text  trim   every "0x"             ASCII lower    as strict
// memory private-key text   memory_private_key_text   trim   every "0x", then "0X"  either case    as strict
// organisation key text     org_key_text              trim   one "0x" or "0X"       ASCII lower    hex, 33 or 32 bytes
// organisation fingerprint  org_key_fingerprint       trim   every "0x", then "0X"  Unicode lower  first 16 chars
// signature hex             signature_hex_text        trim   every "0x", then "0X"  either case    64-256 hex digits
// verifying public-key hex  verifying_key_hex_text    trim   every "0x"             either case    hex, 33 or 65 bytes
//
// Their users: strict — is_valid_private_key (its test), derive_public_key, sign_op and the
// signing of encrypted tool calls; lenient — load_agent; memory — derive_memory_key;
// organisation key — encrypt_for_org (33-byte public key) and decrypt_for_org (32-byte
// private key); fingerprint — the first label of tool-call envelopes; signature and
// verifying key — verify_signature. Two more texts follow the same pattern beside their
// operations: the blockchain RID (parse_blockchain_rid: as strict, hex of 32 bytes) and the
// agent public key of the memory records (agent_pubkey_digits: trimmed, one "0x" or "0X",
// then exactly 66 hex digits). Lower-casing never changes which texts decode; it shows only
// in what the text becomes: load_agent's privkey, hex error texts and fingerprints.

inline constexpr std::size_t kPrivateKeyHexLen = 64;  ///< digits of strict private-key hex

// 32 bytes read from a private-key text, big-endian, not yet checked against the curve.
using PrivateKeyBytes = Secret<32>;

// Whether `s` is strict private-key hex: exactly 64 bytes, each 0-9, a-f or A-F. The value
// is not checked against the curve order.
bool is_valid_private_key(std::string_view s) noexcept;

// Returns the bytes of strict private-key hex `text`. Errors: InvalidPrivateKey.
// Secret: text, the result.
Result<PrivateKeyBytes> parse_private_key_hex(std::string_view text);

// Lenient private-key text, normalised: trimmed, every leading "0x" removed (not "0X"),
// ASCII letters lower-cased. Secret: text, the result.
SecretString lenient_private_key_text(std::string_view text);

// Memory private-key text, normalised: trimmed, every leading "0x" and then every leading
// "0X" removed; the case is kept. Secret: text, the result.
std::string_view memory_private_key_text(std::string_view text) noexcept;

// Organisation key text, normalised: trimmed, one leading "0x" or "0X" removed (a second
// prefix stays), ASCII letters lower-cased. Private keys pass through it. Secret: text,
// the result.
SecretString org_key_text(std::string_view text);

// The fingerprint of an organisation key text: trimmed, every leading "0x" and then every
// leading "0X" removed, fully lower-cased, cut to its first 16 characters. For a
// well-formed key, the first 16 digits of the compressed public key.
std::string org_key_fingerprint(std::string_view text);

// Signature hex, normalised: trimmed, every leading "0x" and then every leading "0X"
// removed. Lower-casing would not change which texts pass the digit check, so it is skipped.
std::string_view signature_hex_text(std::string_view text) noexcept;

// Verifying public-key hex, normalised: trimmed, every leading "0x" removed (not "0X").
std::string_view verifying_key_hex_text(std::string_view text) noexcept;

// ---- Keys ----

using CompressedPublicKey = std::array<std::uint8_t, 33>;  ///< SEC 1 compressed point

// A libsecp256k1 context made for one operation and destroyed with it.
class CurveContext {
 public:
  CurveContext();
  CurveContext(const CurveContext&) = delete;
  CurveContext& operator=(const CurveContext&) = delete;
  ~CurveContext() { secp256k1_context_destroy(ctx_); }
  const secp256k1_context* get() const noexcept { return ctx_; }

 private:
  secp256k1_context* ctx_;
};

// A valid secp256k1 secret key (not zero, below the group order), big-endian. Only its two
// makers below create one, so every holder may hand it to libsecp256k1 without checking.
class SecretKey {
 public:
  // Returns the key of `bytes`. Errors: InvalidSecretKey (zero, or not below the group
  // order). Secret: bytes, the result.
  static Result<SecretKey, Secp256k1Error> from_bytes(const CurveContext& ctx, const PrivateKeyBytes& bytes);

  // Returns a key drawn from the secure generator, drawing again until libsecp256k1
  // accepts it (rejection sampling, no reduction). Secret: the result.
  static SecretKey generate(const CurveContext& ctx);

  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<const std::uint8_t, 32> span() const noexcept { return bytes_.span(); }

 private:
  explicit SecretKey(const PrivateKeyBytes& bytes) : bytes_(bytes) {}
  PrivateKeyBytes bytes_;
};

// Returns the compressed public key of `key`. Secret: key.
CompressedPublicKey public_key_of(const CurveContext& ctx, const SecretKey& key);

// Returns the public-key hex (66 lower-case digits) of strict private-key hex `s`.
// Errors: InvalidPrivateKey (not strict private-key hex); Secp256k1 with the invalid
// secret key text (zero, or not below the group order). Secret: s.
Result<std::string> derive_public_key(std::string_view s);

// A generated key pair.
struct KeyPair {
  SecretString priv_key;  ///< 64 lower-case hex digits
  std::string pub_key;    ///< public-key hex

  bool operator==(const KeyPair&) const = default;
};

// An agent identity loaded from a private key.
struct AgentAuth {
  SecretString privkey;  ///< the normalised private key, 64 lower-case hex digits
  std::string pubkey;    ///< public-key hex

  bool operator==(const AgentAuth&) const = default;
};

// Returns a fresh key pair from the secure generator. Cannot fail.
KeyPair generate_keypair();

// Returns the identity of a private key given as lenient private-key text.
// Errors: as derive_public_key, on the normalised text. Secret: privkey.
Result<AgentAuth> load_agent(std::string_view privkey);

}  // namespace vardex
