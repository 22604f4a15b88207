// Bindings of the ledger's memory records: the result classes of the memory operation
// arguments, the memory queries and the returned rows.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "chain_memory_ops.h"
#include "chain_memory_parse.h"
#include "chain_memory_queries.h"
#include "classes.h"
#include "frame.h"
#include "json_convert.h"

namespace vardex::py {

// The five queries that take a key and an optional path (agent_pubkey_hex, file_path=None).
PyObject* py_pubkey_and_path_query(const Args& a);

// Converts the one argument `value` into a JSON value and parses it with `Parse`.
template <auto Parse>
PyObject* parse_value(const Args& a) {
  // When the argument cannot be converted, nullptr is returned at once, so Parse only ever sees a
  // complete value.
  const std::optional<json::Value> value = to_json(a.object(0));
  if (!value) return nullptr;
  return ret(Parse(*value));
}

// Each Record specialization gives the Python class name, the attributes as (name, member) pairs
// built by field<>, and a repr defined in the .cpp file.
template <>
struct Record<AddAgentMemoryArgs> {
  static constexpr const char* name = "AddAgentMemoryArgs";
  // The byte fields are exposed whole as attributes, while repr shows only their sizes.
  static constexpr Field fields[] = {
      field<&AddAgentMemoryArgs::agent_pubkey>("agent_pubkey"),
      field<&AddAgentMemoryArgs::content_cipher>("content_cipher"),
      field<&AddAgentMemoryArgs::nonce>("nonce"),
      field<&AddAgentMemoryArgs::score>("score"),
      field<&AddAgentMemoryArgs::file_path>("file_path"),
  };
  static std::string repr(const AddAgentMemoryArgs& r);
};

template <>
struct Record<RollbackAgentMemoryArgs> {
  static constexpr const char* name = "RollbackAgentMemoryArgs";
  static constexpr Field fields[] = {
      field<&RollbackAgentMemoryArgs::agent_pubkey>("agent_pubkey"),
      field<&RollbackAgentMemoryArgs::to_id>("to_id"),
      field<&RollbackAgentMemoryArgs::reason>("reason"),
  };
  static std::string repr(const RollbackAgentMemoryArgs& r);
};

template <>
struct Record<AgentPubkeyOnlyQuery> {
  static constexpr const char* name = "AgentPubkeyOnlyQuery";
  static constexpr Field fields[] = {
      field<&AgentPubkeyOnlyQuery::agent_pubkey_hex>("agent_pubkey_hex"),
      field<&AgentPubkeyOnlyQuery::file_path>("file_path"),
  };
  static std::string repr(const AgentPubkeyOnlyQuery& r);
};

template <>
struct Record<MemoryByIdQuery> {
  static constexpr const char* name = "MemoryByIdQuery";
  static constexpr Field fields[] = {
      field<&MemoryByIdQuery::agent_pubkey_hex>("agent_pubkey_hex"),
      field<&MemoryByIdQuery::id>("id"),
  };
  static std::string repr(const MemoryByIdQuery& r);
};

template <>
struct Record<RawMemoryRow> {
  static constexpr const char* name = "RawMemoryRow";
  // content_cipher and nonce are readable here even though the repr omits them.
  static constexpr Field fields[] = {
      field<&RawMemoryRow::id>("id"),
      field<&RawMemoryRow::file_path>("file_path"),
      field<&RawMemoryRow::content_cipher>("content_cipher"),
      field<&RawMemoryRow::nonce>("nonce"),
      field<&RawMemoryRow::score>("score"),
      field<&RawMemoryRow::is_active>("is_active"),
      field<&RawMemoryRow::created_at>("created_at"),
      field<&RawMemoryRow::updated_at>("updated_at"),
  };
  static std::string repr(const RawMemoryRow& r);
};

template <>
struct Record<RawRollbackRow> {
  static constexpr const char* name = "RawRollbackRow";
  // signer is readable as an attribute but is not shown by the repr.
  static constexpr Field fields[] = {
      field<&RawRollbackRow::from_id>("from_id"),
      field<&RawRollbackRow::to_id>("to_id"),
      field<&RawRollbackRow::file_path>("file_path"),
      field<&RawRollbackRow::reason>("reason"),
      field<&RawRollbackRow::signer>("signer"),
      field<&RawRollbackRow::created_at>("created_at"),
  };
  static std::string repr(const RawRollbackRow& r);
};

}  // namespace vardex::py
