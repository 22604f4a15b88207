// The memory operations of the ledger: their names, limits and argument checks, and the builders of their checked arguments. The
// memory queries apply the same key and path checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto.h"
#include "error.h"

namespace vardex {

inline constexpr std::string_view kOpAddAgentMemory = "add_agent_memory";
inline constexpr std::string_view kOpRollbackAgentMemory = "rollback_agent_memory";

inline constexpr std::size_t kAgentPubkeyHexLen = 66;         ///< hex digits of a compressed public key
inline constexpr std::size_t kMaxFilePathSize = 512;          ///< UTF-8 bytes of a trimmed file path
inline constexpr std::int64_t kScoreMin = 1;                  ///< lowest memory score
inline constexpr std::int64_t kScoreMax = 10;                 ///< highest memory score
inline constexpr std::size_t kMemoryNonceLen = kGcmNonceSize;  ///< the nonce of an encrypted memory

// Arguments of kOpAddAgentMemory.
struct AddAgentMemoryArgs {
  Bytes agent_pubkey;    ///< 33-byte compressed key
  Bytes content_cipher;  ///< never empty
  Bytes nonce;           ///< kMemoryNonceLen bytes
  std::int64_t score;
  std::string file_path;  ///< trimmed
};

// Arguments of kOpRollbackAgentMemory.
struct RollbackAgentMemoryArgs {
  Bytes agent_pubkey;
  std::int64_t to_id;
  std::string reason;  ///< as given, untrimmed
};

// The 66 hex digits of an agent public key text: surrounding Unicode white space and one
// "0x" or "0X" removed. The digits are checked, not decoded; neither the leading byte nor
// the point is checked. Errors: ChainSchema.
Result<std::string_view> agent_pubkey_digits(std::string_view pubkey_hex);

// The 33 bytes of an agent public key text (the form of agent_pubkey_digits). Errors: ChainSchema.
Result<Bytes> validate_agent_pubkey_hex(std::string_view pubkey_hex);

// The path without surrounding Unicode white space, at most kMaxFilePathSize bytes; the
// empty path passes. Errors: ChainSchema.
Result<std::string_view> validate_file_path(std::string_view file_path);

// Passes when kScoreMin <= score <= kScoreMax. Errors: ChainSchema.
Status validate_score(std::int64_t score);

// Passes when `nonce` is exactly kMemoryNonceLen bytes. Errors: ChainSchema.
Status validate_memory_nonce(std::span<const std::uint8_t> nonce);

// Passes when id >= 1. Errors: ChainSchema.
Status validate_memory_id(std::int64_t id);

// Passes when `reason` holds a character other than Unicode white space. Errors: ChainSchema.
Status validate_rollback_reason(std::string_view reason);

// Checks, in order: key, score, nonce, non-empty content, path. Errors: ChainSchema.
Result<AddAgentMemoryArgs> build_add_agent_memory_args(std::string_view agent_pubkey_hex,
                                                       std::span<const std::uint8_t> content_cipher,
                                                       std::span<const std::uint8_t> nonce, std::int64_t score,
                                                       std::string_view file_path);

// Checks, in order: key, id, reason. Errors: ChainSchema.
Result<RollbackAgentMemoryArgs> build_rollback_agent_memory_args(std::string_view agent_pubkey_hex,
                                                                 std::int64_t to_id, std::string_view reason);

}  // namespace vardex
