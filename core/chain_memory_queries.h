// The ledger's memory queries: their names, the names of their arguments, and the arguments:
// the normalised agent public key with an optional file path or a memory id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vardex {

inline constexpr std::string_view kQueryGetActiveMemoryId = "get_active_memory_id";
inline constexpr std::string_view kQueryGetRecentAgentMemory = "get_recent_agent_memory";
inline constexpr std::string_view kQueryGetActiveAgentMemory = "get_active_agent_memory";
inline constexpr std::string_view kQueryGetAgentMemoryHistory = "get_agent_memory_history";
inline constexpr std::string_view kQueryGetAgentMemoryById = "get_agent_memory_by_id";
inline constexpr std::string_view kQueryGetAgentMemoryRollbackHistory = "get_agent_memory_rollback_history";

inline constexpr std::string_view kArgAgentPubkey = "agent_pubkey";
inline constexpr std::string_view kArgId = "id";
inline constexpr std::string_view kArgFilePath = "file_path";

struct AgentPubkeyOnlyQuery {
  std::string agent_pubkey_hex;          ///< 66 lower-case hex digits
  std::optional<std::string> file_path;  ///< trimmed; absent when none was given
};

struct MemoryByIdQuery {
  std::string agent_pubkey_hex;  ///< 66 lower-case hex digits
  std::int64_t id;
};

// The 66 hex digits of an agent public key text (see agent_pubkey_digits), lower-cased.
// Errors: ChainSchema.
Result<std::string> normalize_and_validate_pubkey_hex(std::string_view agent_pubkey_hex);

// The arguments of every query that takes a key and an optional path (the active memory id,
// the recent, active and historic memories, the rollback history): the path (when given)
// checked and trimmed first, then the key normalised. Errors: ChainSchema.
Result<AgentPubkeyOnlyQuery> build_pubkey_and_path_query(std::string_view agent_pubkey_hex,
                                                         std::optional<std::string_view> file_path);

// Checks, in order: id, key. Errors: ChainSchema.
Result<MemoryByIdQuery> build_get_agent_memory_by_id_query(std::string_view agent_pubkey_hex, std::int64_t id);

}  // namespace vardex
