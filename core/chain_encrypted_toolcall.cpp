/*
 * Builds the hashes and the encrypted columns of a tool-call record, and signs those columns as a
 * transaction. normalize_action_for_hash feeds both compute_action_hash and compute_claim_hash.
 * build_encrypted_toolcall_args passes each column it encrypts through encrypt_column, which binds
 * the column to its tool-call id and column name, and it puts the claim hash over the plaintext
 * into the action envelope's second label. sign_encrypted_tool_call parses the signer, builds
 * those columns and signs them as five operation arguments.
 */
#include "chain_encrypted_toolcall.h"

#include <array>

#include "crypto.h"
#include "crypto_ecies.h"
#include "crypto_envelope.h"
#include "hex.h"
#include "identity.h"
#include "json.h"
#include "signing.h"
#include "text.h"

namespace vardex {
namespace {

// Keys whose values differ from call to call for the same action.
constexpr std::array<std::string_view, 5> kIdentifierKeys = {"session_id", "task_id", "tool_call_id", "turn_id",
                                                              "api_request_id"};

// The envelope text of one column: encrypted for the organisation in the tool-call domain
// with the associated data "<tool_call_id>:<column>", then packed with the two labels.
Result<std::string> encrypt_column(std::string_view plaintext, std::string_view org_key, std::string_view tool_call_id,
                                   std::string_view column, std::string_view fingerprint,
                                   std::string_view second_label) {
  // The associated data binds each envelope to one call and one column. For example, the context
  // of call "c1" uses "c1:context" and its arguments use "c1:tool_args".
  std::string aad;
  aad.reserve(tool_call_id.size() + 1 + column.size());
  aad.append(tool_call_id).append(":").append(column);
  VARDEX_ASSIGN_OR_RETURN(const Bytes envelope, encrypt_for_org(as_bytes(plaintext), org_key, aad, EciesDomain::Toolcall));
  return pack_envelope(envelope, fingerprint, second_label);
}

}  // namespace

std::string normalize_action_for_hash(std::string_view action) {
  const std::string_view text = trim(action);
  auto parsed = json::parse(text);
  // Text that does not parse as JSON is hashed as the trimmed text, as is JSON without "args" or
  // without any identifier key.
  if (!parsed.ok()) return std::string(text);
  const json::Value& value = parsed.value();
  const json::Value* args = value.find("args");
  if (args == nullptr) return std::string(text);
  bool has_identifier = false;
  // Any one of the five keys is enough to switch to the rewritten form.
  for (std::string_view key : kIdentifierKeys) has_identifier = has_identifier || value.find(key) != nullptr;
  if (!has_identifier) return std::string(text);

  // Only tool_name and args survive, in this fixed order, and every other key is dropped. For
  // example, {"args":{"q":1},"turn_id":"7","tool_name":"x","note":2} becomes
  // {"tool_name":"x","args":{"q":1}}. An absent tool_name writes a default json::Value in its
  // place.
  std::string out = "{\"tool_name\":";
  const json::Value* tool_name = value.find("tool_name");
  json::write_compact(tool_name != nullptr ? *tool_name : json::Value(), out);
  out.append(",\"args\":");
  json::write_compact(*args, out);
  out.push_back('}');
  return out;
}

std::string compute_action_hash(std::string_view action) {
  return hex_encode(sha256(as_bytes(normalize_action_for_hash(action))));
}

std::string compute_claim_hash(std::string_view tool_name, std::string_view action, std::string_view context,
                               std::string_view tool_args_json) {
  const std::string normalized = normalize_action_for_hash(action);
  // Each field goes in as a JSON string, even when the normalised action is itself JSON, so field
  // boundaries cannot blur: ("a,b","c") and ("a","b,c") give different claims.
  std::string claim = "[";
  json::write_string(trim(tool_name), claim);
  claim.push_back(',');
  json::write_string(normalized, claim);
  claim.push_back(',');
  json::write_string(trim(context), claim);
  claim.push_back(',');
  json::write_string(trim(tool_args_json), claim);
  claim.push_back(']');
  return hex_encode(sha256(as_bytes(claim)));
}

Result<EncryptedToolCallArgs> build_encrypted_toolcall_args(std::string_view tool_call_id, std::string_view action,
                                                            std::string_view context, std::string_view tool_name,
                                                            std::string_view tool_args_json,
                                                            std::string_view org_encryption_pub_key_hex) {
  // The id forms the associated data of every column, so an empty id is refused before any
  // encryption.
  if (tool_call_id.empty()) return VardexError::chain_schema("tool_call_id must not be empty");
  // One fingerprint serves as the first label of all three envelopes.
  const std::string fp = org_key_fingerprint(org_encryption_pub_key_hex);
  const std::string_view key = org_encryption_pub_key_hex;
  EncryptedToolCallArgs out;
  // The action is encrypted even when empty; the other two columns only when they hold text.
  VARDEX_ASSIGN_OR_RETURN(out.action_text,
                          encrypt_column(action, key, tool_call_id, "action", fp,
                                         compute_claim_hash(tool_name, action, context, tool_args_json)));
  // A skipped column stays an empty string in the result, with no envelope.
  if (!context.empty()) {
    VARDEX_ASSIGN_OR_RETURN(out.action_context, encrypt_column(context, key, tool_call_id, "context", fp, ""));
  }
  if (!tool_args_json.empty()) {
    VARDEX_ASSIGN_OR_RETURN(out.tool_args_json, encrypt_column(tool_args_json, key, tool_call_id, "tool_args", fp, ""));
  }
  out.tool_call_id = tool_call_id;
  out.tool_name = tool_name;
  return out;
}

Result<std::string> sign_encrypted_tool_call(std::string_view tool_call_id, std::string_view action,
                                             std::string_view context, std::string_view tool_name,
                                             std::string_view tool_args_json,
                                             std::string_view org_encryption_pub_key_hex, std::string_view privkey_hex,
                                             std::string_view blockchain_rid_hex) {
  // Parsing the signer first means a bad key or RID fails before any encryption work is done.
  VARDEX_ASSIGN_OR_RETURN(const OperationSigner signer, parse_operation_signer(privkey_hex, blockchain_rid_hex));
  VARDEX_ASSIGN_OR_RETURN(EncryptedToolCallArgs c,
                          build_encrypted_toolcall_args(tool_call_id, action, context, tool_name, tool_args_json,
                                                        org_encryption_pub_key_hex));
  // The argument order is tool_call_id, action, context, tool_name, tool_args. Empty context or
  // arguments are sent as empty strings.
  return sign_transaction_hex(signer.rid, kOpLogToolCall,
                              {std::move(c.tool_call_id), std::move(c.action_text), std::move(c.action_context),
                               std::move(c.tool_name), std::move(c.tool_args_json)},
                              signer.key);
}

}  // namespace vardex
