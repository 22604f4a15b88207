/*
 * Derives a 32-byte memory key from a private key with HKDF-SHA-256, then seals or opens memory
 * content with AES-256-GCM under that key. Encryption draws a fresh random nonce on each call and
 * returns it beside a ciphertext that has the tag appended. Decryption needs that same nonce and
 * key. It rejects bad lengths before it tries authentication, and it then requires the opened
 * bytes to be valid UTF-8.
 */
#include "crypto_memory.h"

#include "crypto_ecies.h"
#include "identity.h"

namespace vardex {
namespace {

// HKDF info string that ties the derived key to this use, so a derivation from the same private
// key with different info gives an unrelated key.
constexpr std::string_view kMemoryKeyInfo = "vardex:memory-encryption";

}  // namespace

Result<Secret<32>> derive_memory_key(std::string_view privkey_hex) {
  const auto ikm = parse_private_key_hex(memory_private_key_text(privkey_hex));
  // Any parse failure maps to this one fixed message, and the parser's own error text is dropped.
  if (!ikm.ok()) return VardexError::memory_crypto("deriveMemoryKey: privkey must be 32 bytes (64 hex chars)");
  Secret<32> key;
  // No salt is passed, and the output length comes from key.span(), which is 32 bytes.
  hkdf_sha256(ikm.value().span(), std::nullopt, as_bytes(kMemoryKeyInfo), key.span());
  return key;
}

Result<EncryptedMemory> encrypt_memory_content(std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> key) {
  if (key.size() != kAesKeySize) return VardexError::memory_crypto("encryptMemoryContent: key must be 32 bytes");
  if (plaintext.size() > kGcmMaxPlaintext) return VardexError::memory_crypto("aes-gcm encrypt: aead::Error");
  // A 5-byte plaintext gets a 21-byte ciphertext buffer: the data followed by the 16-byte tag.
  EncryptedMemory out{Bytes(plaintext.size() + kGcmTagSize), Bytes(kGcmNonceSize)};
  random_bytes(out.nonce);
  // Additional data is empty, so the tag covers only the ciphertext under this key and nonce.
  aes256gcm_encrypt(key.first<kAesKeySize>(), std::span(out.nonce).first<kGcmNonceSize>(), {}, plaintext,
                    out.ciphertext);
  return out;
}

Result<std::string> decrypt_memory_content(std::span<const std::uint8_t> ciphertext,
                                           std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> key) {
  if (key.size() != kAesKeySize) return VardexError::memory_crypto("decryptMemoryContent: key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) {
    return VardexError::memory_crypto("decryptMemoryContent: nonce must be 12 bytes");
  }
  if (ciphertext.size() < kGcmTagSize) {
    return VardexError::memory_crypto("decryptMemoryContent: ciphertext too short to contain auth tag");
  }
  // A 21-byte ciphertext opens to 5 bytes of text, and a ciphertext exactly the size of the tag
  // opens to an empty string.
  std::string plaintext(ciphertext.size() - kGcmTagSize, '\0');
  if (!aes256gcm_decrypt(key.first<kAesKeySize>(), nonce.first<kGcmNonceSize>(), {}, ciphertext,
                         {reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size()})) {
    return VardexError::memory_crypto("aes-gcm decrypt: aead::Error");
  }
  // Text is returned only after both authentication and the UTF-8 check pass.
  if (auto error = decrypted_utf8_error(plaintext)) return VardexError::memory_crypto(std::move(*error));
  return plaintext;
}

}  // namespace vardex
