/*
 * Builds the checked arguments of the memory queries from the same key and path checks the
 * operations use. Keys are lower-cased after the shared digit check, so "0xAB…" and "ab…" give the
 * same argument.
 */
#include "chain_memory_queries.h"

#include <utility>

#include "chain_memory_ops.h"
#include "text.h"

namespace vardex {

Result<std::string> normalize_and_validate_pubkey_hex(std::string_view agent_pubkey_hex) {
  VARDEX_ASSIGN_OR_RETURN(const std::string_view digits, agent_pubkey_digits(agent_pubkey_hex));
  // The digits view the caller's text, so they are copied before lower-casing.
  std::string out(digits);
  ascii_lower_in_place(out);
  return out;
}

Result<AgentPubkeyOnlyQuery> build_pubkey_and_path_query(std::string_view agent_pubkey_hex,
                                                         std::optional<std::string_view> file_path) {
  AgentPubkeyOnlyQuery query;
  // The path is checked before the key. An absent path stays absent, while a path of only white
  // space becomes an empty string.
  if (file_path) {
    VARDEX_ASSIGN_OR_RETURN(const std::string_view trimmed, validate_file_path(*file_path));
    query.file_path.emplace(trimmed);
  }
  VARDEX_ASSIGN_OR_RETURN(query.agent_pubkey_hex, normalize_and_validate_pubkey_hex(agent_pubkey_hex));
  return query;
}

Result<MemoryByIdQuery> build_get_agent_memory_by_id_query(std::string_view agent_pubkey_hex, std::int64_t id) {
  // The id is checked before the key, so input with both faults reports the id.
  VARDEX_RETURN_IF_ERROR(validate_memory_id(id));
  VARDEX_ASSIGN_OR_RETURN(std::string key, normalize_and_validate_pubkey_hex(agent_pubkey_hex));
  return MemoryByIdQuery{std::move(key), id};
}

}  // namespace vardex
