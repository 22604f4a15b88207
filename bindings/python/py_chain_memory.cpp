/*
 * Implements the Python reprs of the memory-ledger argument, query and row classes, and the
 * wrapper for the pubkey-and-path queries. In each repr, byte fields show only their length
 * through bytes_size, texts are quoted with debug_quote and numbers are printed with
 * std::to_string, so key and cipher bytes never appear in a repr. Some reprs show fewer fields
 * than the class exposes as attributes.
 */
#include "py_chain_memory.h"

#include "text.h"

namespace vardex::py {
namespace {

// "<N bytes>": byte fields show only their size.
std::string bytes_size(const Bytes& bytes) {
  // The count is written first and the brackets added around it, so a 32-byte key gives "<32
  // bytes>".
  std::string out = std::to_string(bytes.size());
  out.insert(out.begin(), '<');
  out += " bytes>";
  return out;
}

}  // namespace

PyObject* py_pubkey_and_path_query(const Args& a) {
  // The first argument is required text and the second is optional, so one wrapper serves each
  // query of that shape.
  return ret(build_pubkey_and_path_query(a.str(0), a.opt_str(1)));
}

std::string Record<AddAgentMemoryArgs>::repr(const AddAgentMemoryArgs& r) {
  return "AddAgentMemoryArgs(agent_pubkey=" + bytes_size(r.agent_pubkey) +
         ", content_cipher=" + bytes_size(r.content_cipher) + ", nonce=" + bytes_size(r.nonce) +
         ", score=" + std::to_string(r.score) + ", file_path=" + debug_quote(r.file_path) + ")";
}

std::string Record<RollbackAgentMemoryArgs>::repr(const RollbackAgentMemoryArgs& r) {
  return "RollbackAgentMemoryArgs(agent_pubkey=" + bytes_size(r.agent_pubkey) + ", to_id=" + std::to_string(r.to_id) +
         ", reason=" + debug_quote(r.reason) + ")";
}

std::string Record<AgentPubkeyOnlyQuery>::repr(const AgentPubkeyOnlyQuery& r) {
  return "AgentPubkeyOnlyQuery(agent_pubkey_hex=" + debug_quote(r.agent_pubkey_hex) +
         ", file_path=" + repr_optional_text(r.file_path) + ")";
}

std::string Record<MemoryByIdQuery>::repr(const MemoryByIdQuery& r) {
  return "MemoryByIdQuery(agent_pubkey_hex=" + debug_quote(r.agent_pubkey_hex) + ", id=" + std::to_string(r.id) + ")";
}

// content_cipher and nonce are attributes of the row but are left out of this repr.
std::string Record<RawMemoryRow>::repr(const RawMemoryRow& r) {
  return "RawMemoryRow(id=" + std::to_string(r.id) + ", file_path=" + debug_quote(r.file_path) +
         ", score=" + std::to_string(r.score) + ", is_active=" + repr_bool(r.is_active) +
         ", created_at=" + std::to_string(r.created_at) + ", updated_at=" + std::to_string(r.updated_at) + ")";
}

// The signer attribute is left out of this repr.
std::string Record<RawRollbackRow>::repr(const RawRollbackRow& r) {
  return "RawRollbackRow(from_id=" + std::to_string(r.from_id) + ", to_id=" + std::to_string(r.to_id) +
         ", file_path=" + debug_quote(r.file_path) + ", reason=" + debug_quote(r.reason) +
         ", created_at=" + std::to_string(r.created_at) + ")";
}

}  // namespace vardex::py
