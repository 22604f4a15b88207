// Bindings of the ledger transaction area: operation signing, signature verification and
// encrypted tool-call claims, with their result classes.
#pragma once

#include <Python.h>

#include <string>

#include "chain_encrypted_toolcall.h"
#include "classes.h"
#include "frame.h"
#include "signing.h"

namespace vardex::py {

// Describes JudgeSignatureCheck to the record machinery: its Python class name, its members ok and
// reason bound through field<&member>, and a repr defined in py_chain.cpp.
template <>
struct Record<JudgeSignatureCheck> {
  static constexpr const char* name = "JudgeSignatureCheck";
  static constexpr Field fields[] = {field<&JudgeSignatureCheck::ok>("ok"),
                                     field<&JudgeSignatureCheck::reason>("reason")};
  // Defined in py_chain.cpp, where the optional reason is shown through repr_optional_text.
  static std::string repr(const JudgeSignatureCheck& c);
};

template <>
struct Record<ToolCallPlaintext> {
  static constexpr const char* name = "ToolCallPlaintext";
  // One Field per member, each bound by member pointer to the Python attribute name given as text.
  static constexpr Field fields[] = {
      field<&ToolCallPlaintext::tool_name>("tool_name"), field<&ToolCallPlaintext::action>("action"),
      field<&ToolCallPlaintext::context>("context"), field<&ToolCallPlaintext::tool_args_json>("tool_args_json")};
  static std::string repr(const ToolCallPlaintext& p);
};

template <>
struct Record<EncryptedToolCallArgs> {
  static constexpr const char* name = "EncryptedToolCallArgs";
  static constexpr const char* doc = "Columns of `log_tool_call` \u2014 `tool_name` stays readable for filtering.";
  // This array puts tool_name fourth while repr prints it second; the two lists are written
  // separately, so a new member has to be added to both.
  static constexpr Field fields[] = {field<&EncryptedToolCallArgs::tool_call_id>("tool_call_id"),
                                     field<&EncryptedToolCallArgs::action_text>("action_text"),
                                     field<&EncryptedToolCallArgs::action_context>("action_context"),
                                     field<&EncryptedToolCallArgs::tool_name>("tool_name"),
                                     field<&EncryptedToolCallArgs::tool_args_json>("tool_args_json")};
  // Shows tool_call_id and tool_name quoted, and the three bulk texts only as their lengths.
  static std::string repr(const EncryptedToolCallArgs& a);
};

// sign_log_tool_call(tool_call_id, action, context, tool_name, tool_args_json, privkey, blockchain_rid)
PyObject* py_sign_log_tool_call(const Args& a);
// sign_judge_action(judgment_id, action, context, extra, privkey, blockchain_rid)
PyObject* py_sign_judge_action(const Args& a);

}  // namespace vardex::py
