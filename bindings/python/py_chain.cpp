/*
 * Gives three ledger records their Python repr and binds two operation-signing calls. Each repr
 * quotes short identifiers with debug_quote but shows bulk text only as its length through chars,
 * so the repr stays short whatever the payload holds. Each signing call copies its text arguments
 * into the operation's fields and runs sign_op inside unlocked, sized by bulk_work over the
 * arguments' total bytes, then hands the result to ret.
 */
#include "py_chain.h"

#include "text.h"

namespace vardex::py {
namespace {

// chars(12) gives "<12 chars>"; the count is the string's size(), not a count of code points.
std::string chars(std::size_t n) { return std::string("<").append(std::to_string(n)).append(" chars>"); }

}  // namespace

std::string Record<JudgeSignatureCheck>::repr(const JudgeSignatureCheck& c) {
  return std::string("JudgeSignatureCheck(ok=") + repr_bool(c.ok) + ", reason=" + repr_optional_text(c.reason) + ")";
}

std::string Record<ToolCallPlaintext>::repr(const ToolCallPlaintext& p) {
  return "ToolCallPlaintext(tool_name=" + debug_quote(p.tool_name) + ", action=" + debug_quote(p.action) +
         ", context=" + chars(p.context.size()) + ", tool_args_json=" + chars(p.tool_args_json.size()) + ")";
}

std::string Record<EncryptedToolCallArgs>::repr(const EncryptedToolCallArgs& a) {
  return "EncryptedToolCallArgs(tool_call_id=" + debug_quote(a.tool_call_id) + ", tool_name=" +
         debug_quote(a.tool_name) + ", action_text=" + chars(a.action_text.size()) +
         ", action_context=" + chars(a.action_context.size()) + ", tool_args_json=" +
         chars(a.tool_args_json.size()) + ")";
}

PyObject* py_sign_log_tool_call(const Args& a) {
  return ret(unlocked(bulk_work(a.total_bytes()), [&] {
    // Arguments 0 to 4 become the operation's fields in call order; 5 and 6 go to sign_op
    // separately, as the private key and blockchain rid named in the header.
    return sign_op(kOpLogToolCall,
                   {std::string(a.str(0)), std::string(a.str(1)), std::string(a.str(2)), std::string(a.str(3)),
                    std::string(a.str(4))},
                   a.str(5), a.str(6));
  }));
}

PyObject* py_sign_judge_action(const Args& a) {
  return ret(unlocked(bulk_work(a.total_bytes()), [&] {
    // The same layout with four fields, so here 4 and 5 are the key and the rid.
    return sign_op(kOpJudgeAction,
                   {std::string(a.str(0)), std::string(a.str(1)), std::string(a.str(2)), std::string(a.str(3))},
                   a.str(4), a.str(5));
  }));
}

}  // namespace vardex::py
