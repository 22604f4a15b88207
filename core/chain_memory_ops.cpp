/*
 * Checks the arguments of the ledger's memory operations and builds their argument records. Each
 * validate function checks a single field and returns a ChainSchema error whose message names the
 * limit and, where one is given, the offending value. The two builders run these checks in a fixed
 * order and stop at the first failure, so an input with several faults reports only the first one
 * checked.
 */
#include "chain_memory_ops.h"

#include <string>
#include <utility>

#include "hex.h"
#include "text.h"

namespace vardex {

Result<std::string_view> agent_pubkey_digits(std::string_view pubkey_hex) {
  std::string_view digits = trim(pubkey_hex);
  // One prefix at most: any other "x" is not a digit and fails below.
  const bool prefixed = digits.starts_with("0x") || digits.starts_with("0X");
  // The prefix is removed only when exactly 66 characters follow it. For example, "0x" followed by
  // 64 digits is 66 characters long, so it keeps its "x" and fails the digit test.
  if (prefixed && digits.size() == kAgentPubkeyHexLen + 2) digits.remove_prefix(2);
  const bool all_hex = digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (digits.size() != kAgentPubkeyHexLen || !all_hex) {
    return VardexError::chain_schema("agent pubkey must be " + std::to_string(kAgentPubkeyHexLen) +
                                     " hex chars (33-byte compressed secp256k1)");
  }
  return digits;
}

Result<Bytes> validate_agent_pubkey_hex(std::string_view pubkey_hex) {
  VARDEX_ASSIGN_OR_RETURN(const std::string_view digits, agent_pubkey_digits(pubkey_hex));
  // At this point the text is exactly 66 checked hex digits, so it decodes to 33 bytes.
  return hex_decode(digits);
}

Result<std::string_view> validate_file_path(std::string_view file_path) {
  const std::string_view trimmed = trim(file_path);
  // The limit counts bytes after trimming, so surrounding white space does not count: 512 bytes
  // pass and 513 fail.
  if (trimmed.size() > kMaxFilePathSize) {
    return VardexError::chain_schema("file_path too long (" + std::to_string(trimmed.size()) + " > " +
                                     std::to_string(kMaxFilePathSize) + " bytes)");
  }
  return trimmed;
}

Status validate_score(std::int64_t score) {
  // Both ends are inclusive: 1 and 10 pass, while 0 and 11 fail.
  if (score >= kScoreMin && score <= kScoreMax) return {};
  return VardexError::chain_schema("score must be an integer in [" + std::to_string(kScoreMin) + ", " +
                                   std::to_string(kScoreMax) + "], got " + std::to_string(score));
}

Status validate_memory_nonce(std::span<const std::uint8_t> nonce) {
  if (nonce.size() == kMemoryNonceLen) return {};
  return VardexError::chain_schema("memory nonce must be " + std::to_string(kMemoryNonceLen) + " bytes, got " +
                                   std::to_string(nonce.size()));
}

Status validate_memory_id(std::int64_t id) {
  // Zero and every negative id fail.
  if (id >= 1) return {};
  return VardexError::chain_schema("memory id must be a positive integer, got " + std::to_string(id));
}

Status validate_rollback_reason(std::string_view reason) {
  // Only the check trims; the stored reason keeps its white space.
  if (!trim(reason).empty()) return {};
  return VardexError::chain_schema("rollback reason is required");
}

Result<AddAgentMemoryArgs> build_add_agent_memory_args(std::string_view agent_pubkey_hex,
                                                       std::span<const std::uint8_t> content_cipher,
                                                       std::span<const std::uint8_t> nonce, std::int64_t score,
                                                       std::string_view file_path) {
  VARDEX_ASSIGN_OR_RETURN(Bytes agent_pubkey, validate_agent_pubkey_hex(agent_pubkey_hex));
  VARDEX_RETURN_IF_ERROR(validate_score(score));
  VARDEX_RETURN_IF_ERROR(validate_memory_nonce(nonce));
  // Only emptiness is checked here; the content bytes themselves are not inspected.
  if (content_cipher.empty()) return VardexError::chain_schema("content_cipher must not be empty");
  VARDEX_ASSIGN_OR_RETURN(const std::string_view path, validate_file_path(file_path));
  // The spans are copied into owned Bytes, so the record does not depend on the caller's buffers
  // after it returns.
  return AddAgentMemoryArgs{std::move(agent_pubkey), Bytes(content_cipher.begin(), content_cipher.end()),
                            Bytes(nonce.begin(), nonce.end()), score, std::string(path)};
}

Result<RollbackAgentMemoryArgs> build_rollback_agent_memory_args(std::string_view agent_pubkey_hex,
                                                                 std::int64_t to_id, std::string_view reason) {
  VARDEX_ASSIGN_OR_RETURN(Bytes agent_pubkey, validate_agent_pubkey_hex(agent_pubkey_hex));
  VARDEX_RETURN_IF_ERROR(validate_memory_id(to_id));
  VARDEX_RETURN_IF_ERROR(validate_rollback_reason(reason));
  return RollbackAgentMemoryArgs{std::move(agent_pubkey), to_id, std::string(reason)};
}

}  // namespace vardex
