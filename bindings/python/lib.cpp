// The vardex_core module: the function table, the class table and the constants, in
// registration order, and the execution step that adds them (multi-phase init, one slot).
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "chain_encrypted_toolcall.h"
#include "chain_memory_ops.h"
#include "chain_memory_queries.h"
#include "classes.h"
#include "crypto_ecies.h"
#include "errors.h"
#include "frame.h"
#include "memory_classifier.h"
#include "memory_scan_context.h"
#include "normalize.h"
#include "objects.h"
#include "py_chain.h"
#include "py_chain_memory.h"
#include "py_crypto.h"
#include "py_hidden_text.h"
#include "py_identity.h"
#include "py_memory.h"
#include "py_memory_classifier.h"
#include "py_memory_scan.h"
#include "py_redaction.h"
#include "py_redactor.h"
#include "state.h"

namespace vardex::py {
namespace {

// Parameter records shared by several rows of the table below.
constexpr Param kS{"s", Kind::Str};
constexpr Param kAgentPubkeyHex{"agent_pubkey_hex", Kind::Str};
constexpr Param kOptFilePath{"file_path", Kind::OptStr, "None"};
constexpr Param kId{"id", Kind::Int};
constexpr Param kValue{"value", Kind::Object};

// The exported functions, in registration order.
constexpr Function kFunctions[] = {
    {"is_valid_private_key", {kS}, [](const Args& a) { return to_py(is_valid_private_key(a.str(0))); }},
    {"derive_public_key", {kS}, [](const Args& a) { return ret(derive_public_key(a.str(0))); }},
    {"generate_keypair", {}, [](const Args&) { return to_py(generate_keypair()); }},
    {"load_agent", {{"privkey", Kind::Str}}, [](const Args& a) { return ret(load_agent(a.str(0))); }},
    {"sign_log_tool_call",
     {{"tool_call_id", Kind::Str}, {"action", Kind::Str}, {"context", Kind::Str}, {"tool_name", Kind::Str},
      {"tool_args_json", Kind::Str}, {"privkey", Kind::Str}, {"blockchain_rid", Kind::Str}},
     py_sign_log_tool_call},
    {"sign_judge_action",
     {{"judgment_id", Kind::Str}, {"action", Kind::Str}, {"context", Kind::Str}, {"extra", Kind::Str},
      {"privkey", Kind::Str}, {"blockchain_rid", Kind::Str}},
     py_sign_judge_action},
    {"verify_signature", {{"body", Kind::Bytes}, {"signature_hex", Kind::Str}, {"pubkey_hex", Kind::Str}},
     [](const Args& a) {
       // The check runs with the lock released, sized by the bytes of all three arguments; the
       // views stay valid because the frame holds the argument objects for the call.
       return ret(
           unlocked(bulk_work(a.total_bytes()), [&] { return verify_signature(a.bytes(0), a.str(1), a.str(2)); }));
     }},
    {"normalize_for_matching", {kS},
     [](const Args& a) {
       // When normalizing changes nothing, ret_text returns the argument str object itself, not a
       // new equal str.
       return ret_text(a, 0, unlocked(a.total_bytes(), [&] { return normalize_for_matching(a.str(0)); }));
     }},
    {"contains_evasion_characters", {kS},
     [](const Args& a) {
       return to_py(unlocked(a.total_bytes(), [&] { return contains_evasion_characters(a.str(0)); }));
     }},
    {"redact_secrets", {kS},
     [](const Args& a) {
       // The result's redacted attribute is the argument object itself when nothing was redacted.
       return ret_text<&RedactResult::redacted>(a, 0,
                                                unlocked(a.total_bytes(), [&] { return redact_secrets(a.str(0)); }));
     }},
    {"contains_secret", {kS},
     [](const Args& a) { return to_py(unlocked(a.total_bytes(), [&] { return contains_secret(a.str(0)); })); }},
    {"create_memory_snapshot", {{"entries", Kind::Object}, {"taken_at", Kind::UInt}}, &py_create_memory_snapshot},
    {"diff_memory_snapshots", {{"before", Kind::Object}, {"after", Kind::Object}}, &py_diff_memory_snapshots},
    {"derive_memory_key", {{"privkey_hex", Kind::Str}}, py_derive_memory_key},
    {"encrypt_memory_content", {{"plaintext", Kind::Str}, {"key", Kind::Bytes}},
     [](const Args& a) {
       // The plaintext str is passed as its UTF-8 bytes.
       return ret(unlocked(bulk_work(a.total_bytes()),
                           [&] { return encrypt_memory_content(as_bytes(a.str(0)), a.bytes(1)); }));
     }},
    {"decrypt_memory_content", {{"ciphertext", Kind::Bytes}, {"nonce", Kind::Bytes}, {"key", Kind::Bytes}},
     [](const Args& a) {
       return ret(unlocked(bulk_work(a.total_bytes()),
                           [&] { return decrypt_memory_content(a.bytes(0), a.bytes(1), a.bytes(2)); }));
     }},
    {"classify_memory_write",
     {{"event", Kind::Object}, {"ctx", Kind::Object}, {"patterns", Kind::OptStrList, "None"},
      {"tool_names", Kind::OptStrList, "None"}},
     &py_classify_memory_write},
    {"classify_memory_read",
     {{"event", Kind::Object}, {"ctx", Kind::Object}, {"read_tool_names", Kind::OptStrList, "None"},
      {"patterns", Kind::OptStrList, "None"}, {"generic_read_tool_names", Kind::OptStrList, "None"}},
     &py_classify_memory_read},
    {"build_scan_request", {{"entry", Kind::Object}}, &py_build_scan_request},
    {"format_entry_for_scan", {{"entry", Kind::Object}, {"has_evasion", Kind::Bool}}, &py_format_entry_for_scan},
    {"map_verdict", {{"action_type", Kind::Str}, {"confidence", Kind::Float}, {"threshold", Kind::Float}},
     [](const Args& a) { return to_py(map_verdict(a.str(0), a.float64(1), a.float64(2))); }},
    {"parse_score_from_reason", {{"reason", Kind::Str}},
     [](const Args& a) { return to_py(parse_score_from_reason(a.str(0))); }},
    {"default_score_for_verdict", {{"verdict", Kind::Str}}, &py_default_score_for_verdict},
    {"encrypt_for_org",
     {{"plaintext", Kind::Str}, {"org_pub_key_hex", Kind::Str}, {"aad", Kind::Str}, {"domain", Kind::Str, "\"raw\""}},
     py_encrypt_for_org},
    {"decrypt_for_org",
     {{"payload", Kind::Bytes}, {"org_priv_key_hex", Kind::Str}, {"aad", Kind::Str}, {"domain", Kind::Str, "\"raw\""}},
     py_decrypt_for_org},
    {"encrypted_length", {{"plaintext_byte_length", Kind::UInt}}, py_encrypted_length},
    {"verify_judge_response_signature",
     {{"body", Kind::Bytes}, {"signature_hex", Kind::OptStr}, {"pubkey_hex", Kind::Str}},
     [](const Args& a) {
       // opt_str(1) is empty when None was given for signature_hex, and the core receives that as
       // such.
       return to_py(unlocked(bulk_work(a.total_bytes()),
                             [&] { return verify_judge_response_signature(a.bytes(0), a.opt_str(1), a.str(2)); }));
     }},
    {"build_add_agent_memory_args",
     {kAgentPubkeyHex, {"content_cipher", Kind::ByteSeq}, {"nonce", Kind::ByteSeq}, {"score", Kind::Int},
      {"file_path", Kind::Str}},
     [](const Args& a) {
       // ByteSeq parameters arrive as private copies, yet they are read through bytes() like Bytes
       // views.
       return ret(unlocked(bulk_work(a.total_bytes()), [&] {
         return build_add_agent_memory_args(a.str(0), a.bytes(1), a.bytes(2), a.int64(3), a.str(4));
       }));
     }},
    {"build_rollback_agent_memory_args", {kAgentPubkeyHex, {"to_id", Kind::Int}, {"reason", Kind::Str}},
     [](const Args& a) { return ret(build_rollback_agent_memory_args(a.str(0), a.int64(1), a.str(2))); }},
    {"validate_score", {{"score", Kind::Int}}, [](const Args& a) { return ret(validate_score(a.int64(0))); }},
    {"validate_agent_pubkey_hex", {{"pubkey_hex", Kind::Str}},
     [](const Args& a) { return ret(validate_agent_pubkey_hex(a.str(0))); }},
    {"validate_memory_id", {kId}, [](const Args& a) { return ret(validate_memory_id(a.int64(0))); }},
    {"validate_rollback_reason", {{"reason", Kind::Str}},
     [](const Args& a) { return ret(validate_rollback_reason(a.str(0))); }},
    {"validate_memory_nonce", {{"nonce", Kind::Bytes}},
     [](const Args& a) { return ret(validate_memory_nonce(a.bytes(0))); }},
    {"build_get_active_memory_id_query", {kAgentPubkeyHex, kOptFilePath}, &py_pubkey_and_path_query},
    {"build_get_recent_agent_memory_query", {kAgentPubkeyHex, kOptFilePath}, &py_pubkey_and_path_query},
    {"build_get_active_agent_memory_query", {kAgentPubkeyHex, kOptFilePath}, &py_pubkey_and_path_query},
    {"build_get_agent_memory_history_query", {kAgentPubkeyHex, kOptFilePath}, &py_pubkey_and_path_query},
    {"build_get_agent_memory_rollback_history_query", {kAgentPubkeyHex, kOptFilePath}, &py_pubkey_and_path_query},
    {"build_get_agent_memory_by_id_query", {kAgentPubkeyHex, kId},
     [](const Args& a) { return ret(build_get_agent_memory_by_id_query(a.str(0), a.int64(1))); }},
    {"validate_file_path", {{"file_path", Kind::Str}}, [](const Args& a) { return ret(validate_file_path(a.str(0))); }},
    {"parse_byte_array_field", {kValue}, &parse_value<parse_byte_array_field>},
    {"parse_memory_row", {kValue}, &parse_value<parse_memory_row>},
    {"parse_memory_rows", {kValue}, &parse_value<parse_memory_rows>},
    {"parse_rollback_row", {kValue}, &parse_value<parse_rollback_row>},
    {"parse_rollback_rows", {kValue}, &parse_value<parse_rollback_rows>},
    {"parse_active_memory_id", {kValue}, &parse_value<parse_active_memory_id>},
    {"normalize_action_for_hash", {{"action", Kind::Str}},
     [](const Args& a) {
       // Sized by the action text; the result is converted once the lock is held again.
       return to_py(unlocked(a.total_bytes(), [&] { return normalize_action_for_hash(a.str(0)); }));
     }},
    {"compute_action_hash", {{"action", Kind::Str}},
     [](const Args& a) { return to_py(unlocked(a.total_bytes(), [&] { return compute_action_hash(a.str(0)); })); }},
    {"compute_claim_hash",
     {{"tool_name", Kind::Str}, {"action", Kind::Str}, {"context", Kind::Str}, {"tool_args_json", Kind::Str}},
     [](const Args& a) {
       // The work measure is the total size of all four texts.
       return to_py(
           unlocked(a.total_bytes(), [&] { return compute_claim_hash(a.str(0), a.str(1), a.str(2), a.str(3)); }));
     }},
    {"build_encrypted_toolcall_args",
     {{"tool_call_id", Kind::Str}, {"action", Kind::Str}, {"context", Kind::Str}, {"tool_name", Kind::Str},
      {"tool_args_json", Kind::Str}, {"org_encryption_pub_key_hex", Kind::Str}},
     [](const Args& a) {
       // Six text arguments in table order; a core error becomes a ValueError through ret.
       return ret(unlocked(a.total_bytes(), [&] {
         return build_encrypted_toolcall_args(a.str(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5));
       }));
     }},
    {"sign_encrypted_tool_call",
     {{"tool_call_id", Kind::Str}, {"action", Kind::Str}, {"context", Kind::Str}, {"tool_name", Kind::Str},
      {"tool_args_json", Kind::Str}, {"org_encryption_pub_key_hex", Kind::Str}, {"privkey_hex", Kind::Str},
      {"blockchain_rid_hex", Kind::Str}},
     [](const Args& a) {
       // Eight text arguments; indexes 0 to 7 follow the parameter order of the row.
       return ret(unlocked(a.total_bytes(), [&] {
         return sign_encrypted_tool_call(a.str(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5), a.str(6),
                                         a.str(7));
       }));
     }},
    // Beyond the first 52: the evasion-proof checks.
    {"reveal_hidden_text", {kS},
     [](const Args& a) {
       // The visible member reuses the argument object when no hidden text was found.
       return ret_text<&HiddenText::visible>(a, 0,
                                             unlocked(a.total_bytes(), [&] { return reveal_hidden_text(a.str(0)); }));
     }},
    {"normalize_for_matching_strict", {kS},
     [](const Args& a) {
       return ret_text(a, 0, unlocked(a.total_bytes(), [&] { return normalize_for_matching_strict(a.str(0)); }));
     }},
    {"diff_memory_snapshots_strict", {{"before", Kind::Object}, {"after", Kind::Object}},
     &py_diff_memory_snapshots_strict},
    {"build_scan_request_strict", {{"entry", Kind::Object}}, &py_build_scan_request_strict},
};
// The functions and classes registered first; those after them are added to the module
// (and to __all__) after the constants.
constexpr std::size_t kFirstFunctions = 52;
// Counts of rows in kFunctions and kClasses that are added before the constants. There are 52 and
// 21, which leaves 4 functions and 5 classes for after them.
constexpr std::size_t kFirstClasses = 21;

// The result classes, in registration order, with the function that restores a pickled
// or copied instance from its state.
struct ClassEntry {
  // The attribute name under which the class is added, also the name that _restore looks up.
  const char* name;
  // Returns the class object; a null result fails module execution.
  PyObject* (*type)();
  // Null for classes that _restore cannot rebuild, which are Redactor and RedactStream.
  PyObject* (*restore)(PyObject* state);
};

// Builds an entry for a record class from its Record name, its type function and its restore
// function.
template <RecordType T>
constexpr ClassEntry record_class() {
  return {Record<T>::name, &type_object<T>, &restore_record<T>};
}
// The order here is the order in __all__, split at kFirstClasses.
constexpr ClassEntry kClasses[] = {
    record_class<EncryptedMemory>(),
    record_class<ScanRequest>(),
    record_class<ParsedScore>(),
    record_class<JudgeSignatureCheck>(),
    record_class<AddAgentMemoryArgs>(),
    record_class<RollbackAgentMemoryArgs>(),
    record_class<AgentPubkeyOnlyQuery>(),
    record_class<MemoryByIdQuery>(),
    record_class<RawMemoryRow>(),
    record_class<RawRollbackRow>(),
    record_class<ToolCallPlaintext>(),
    record_class<EncryptedToolCallArgs>(),
    record_class<KeyPair>(),
    record_class<AgentAuth>(),
    record_class<SecretMatch>(),
    record_class<RedactResult>(),
    record_class<MemoryEntry>(),
    record_class<MemorySnapshot>(),
    record_class<ModifiedEntry>(),
    record_class<MemoryAnomaly>(),
    record_class<MemoryDiffResult>(),
    // Beyond the first 21.
    record_class<HiddenText>(),
    record_class<HiddenPayload>(),
    {"Redactor", &redactor_type, nullptr},
    {"RedactStream", &redact_stream_type, nullptr},
    record_class<SecretFinding>(),
};

// Node lists of the two ledgers, known only to hosts.
constexpr std::string_view kTalvoraNodeUrls[] = {"https://node0.testnet.talvora.net:7740",
                                                 "https://node1.testnet.talvora.net:7740"};
// Held as arrays so that a Constant can refer to them by span; each module gets them as a new list
// of str.
constexpr std::string_view kPrivateNodeUrls[] = {"https://node0.private.vardex.ai:7740",
                                                 "https://node1.private.vardex.ai:7740",
                                                 "https://node2.private.vardex.ai:7740"};

// The module constants, in registration order: the core's values wherever the core uses them.
using ConstantValue = std::variant<std::string_view, std::int64_t, std::span<const std::string_view>>;
// Converted by constant_value: a text becomes str, an int64 becomes int, and a span becomes a list
// of str.
struct Constant {
  const char* name;
  ConstantValue value;
};
// Added to the module and to __all__ in this order, between the two batches of functions and
// classes.
constexpr Constant kConstants[] = {
    {"DEFAULT_BLOCKCHAIN_RID", "7B3A8F0E6C1D4B2A9E5F8C7D6B1A0E3F2C4D5B6A7E8F9C0D1B2A3E4F5C6D7B8A"},
    {"DEFAULT_PRIVATE_BLOCKCHAIN_RID", "A1C3E5F7092B4D6F8E0A2C4E6F8091B3D5F7E9A0C2E4F6081A3C5E7F9B1D3F50"},
    {"DEFAULT_ENDPOINT", "https://api.vardex.ai"},
    {"DEFAULT_TALVORA_NODE_URLS", kTalvoraNodeUrls},
    {"DEFAULT_PRIVATE_NODE_URLS", kPrivateNodeUrls},
    {"DEFAULT_MEMORY_WRITE_TOOL_NAMES", kDefaultMemoryWriteToolNames},
    {"DEFAULT_MEMORY_PATH_PATTERNS", kDefaultMemoryPathPatterns},
    {"DEFAULT_MEMORY_READ_TOOL_NAMES", kDefaultMemoryReadToolNames},
    {"MEMORY_SCAN_CONTEXT", MEMORY_SCAN_CONTEXT},
    {"ECIES_FORMAT_VERSION", std::int64_t{kEciesFormatVersion}},
    {"OP_ADD_AGENT_MEMORY", kOpAddAgentMemory},
    {"OP_ROLLBACK_AGENT_MEMORY", kOpRollbackAgentMemory},
    {"OP_LOG_TOOL_CALL", kOpLogToolCall},
    {"QUERY_GET_ACTIVE_MEMORY_ID", kQueryGetActiveMemoryId},
    {"QUERY_GET_RECENT_AGENT_MEMORY", kQueryGetRecentAgentMemory},
    {"QUERY_GET_ACTIVE_AGENT_MEMORY", kQueryGetActiveAgentMemory},
    {"QUERY_GET_AGENT_MEMORY_HISTORY", kQueryGetAgentMemoryHistory},
    {"QUERY_GET_AGENT_MEMORY_BY_ID", kQueryGetAgentMemoryById},
    {"QUERY_GET_AGENT_MEMORY_ROLLBACK_HISTORY", kQueryGetAgentMemoryRollbackHistory},
    {"ARG_AGENT_PUBKEY", kArgAgentPubkey},
    {"ARG_ID", kArgId},
    {"ARG_FILE_PATH", kArgFilePath},
    {"SCORE_MIN", kScoreMin},
    {"SCORE_MAX", kScoreMax},
    {"AGENT_PUBKEY_HEX_LEN", std::int64_t{kAgentPubkeyHexLen}},
    {"MEMORY_NONCE_LEN", std::int64_t{kMemoryNonceLen}},
    {"MAX_FILE_PATH_SIZE", std::int64_t{kMaxFilePathSize}},
};

// Sizes both the trampoline set and the method table, so adding a row to kFunctions adds its entry
// point on its own.
constexpr std::size_t kFunctionCount = std::size(kFunctions);

// _restore(name, state): the instance of the result class `name` that __reduce__ described.
// Kept out of __all__: pickle finds it by its name in the module.
PyObject* restore(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  // The module's state is made current for the restore, as it is for each function call.
  StateScope scope(state_of_module(module));
  return guarded([&]() -> PyObject* {
    // Exactly two arguments, the first an exact str naming the class; anything else is a
    // TypeError.
    if (nargs != 2 || !PyUnicode_CheckExact(args[0])) {
      return raise(PyExc_TypeError, "_restore() takes a class name and a state tuple");
    }
    // The name is borrowed from the str object's own UTF-8 text and lives while args[0] does. A
    // str that cannot be encoded as UTF-8 gives null with the error already set.
    const char* name = PyUnicode_AsUTF8AndSize(args[0], nullptr);
    if (name == nullptr) return nullptr;
    for (const ClassEntry& entry : kClasses) {
      // Entries with a null restore never match, so _restore("Redactor", ...) ends in the
      // TypeError below.
      if (entry.restore != nullptr && std::string_view(entry.name) == name) return entry.restore(args[1]);
    }
    return raise(PyExc_TypeError, std::string("_restore(): no result class ") + name);
  });
}

// Takes positional arguments only, without keywords, matching restore's three parameters; the cast
// goes through void* because that signature differs from PyCFunction.
PyMethodDef kRestoreDef = {"_restore", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&restore)),
                           METH_FASTCALL, nullptr};

// One C entry point per table row, because a method definition carries no row data of its own; the
// row index is fixed at compile time.
template <std::size_t I>
PyObject* trampoline(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call(kFunctions[I], module, args, nargs, kwnames);
}

// Method definitions with their stored text signatures; built once, kept for the process.
PyMethodDef* method_defs() {
  // Static, so the c_str pointers stored in defs stay valid for the whole process; the fold fills
  // docs before the array that reads them is built.
  static std::array<std::string, kFunctionCount> docs;
  static std::array<PyMethodDef, kFunctionCount> defs = []<std::size_t... I>(std::index_sequence<I...>) {
    ((docs[I] = text_signature(kFunctions[I])), ...);
    return std::array<PyMethodDef, kFunctionCount>{
        PyMethodDef{kFunctions[I].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&trampoline<I>)),
                    METH_FASTCALL | METH_KEYWORDS, docs[I].c_str()}...};
  }(std::make_index_sequence<kFunctionCount>{});
  // Every module object made in the process shares these definitions, and each function object
  // keeps a pointer to its definition, so they must never be freed.
  return defs.data();
}

// Appends `name` to __all__ (creating it when missing), then sets the attribute to `value`
// (a new reference, or null after a failure).
int add(PyObject* module, const char* name, Ref value) {
  // A null value means its creation already failed with an error set, so __all__ is left
  // untouched.
  if (!value) return -1;
  // The first add finds no __all__; that AttributeError is cleared and an empty list is installed.
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  Ref text(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
  // The module takes its own reference, and value's reference is released when the Ref goes out of
  // scope.
  return PyModule_AddObjectRef(module, name, value.get());
}

Ref text_value(std::string_view text) {
  return Ref(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref constant_value(const ConstantValue& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) return text_value(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return Ref(PyLong_FromLongLong(*number));
  Ref list(PyList_New(0));
  for (std::string_view item : std::get<std::span<const std::string_view>>(value)) {
    // Once the list or any item fails, no further item is made and null is returned with the error
    // set.
    Ref text = list ? text_value(item) : Ref();
    if (!text || PyList_Append(list.get(), text.get()) < 0) return Ref();
  }
  return list;
}

int add_everything(PyObject* module) {
  // A non-module object is refused before any state is touched.
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "vardex_core: expected a module object");
    return -1;
  }
  // The state must exist before the scope below makes it current.
  if (init_state(module) < 0) return -1;
  StateScope scope(state_of_module(module));
  // Given to each function object as its module name.
  Ref module_name(PyUnicode_FromString("vardex_core"));
  if (!module_name) return -1;
  PyMethodDef* defs = method_defs();
  const auto add_functions = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (add(module, defs[i].ml_name, Ref(PyCFunction_NewEx(&defs[i], module, module_name.get()))) < 0) {
        return false;
      }
    }
    return true;
  };
  const auto add_classes = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // Each class is made through its type function; a null result fails the add.
      if (add(module, kClasses[i].name, Ref::borrowed(guarded(kClasses[i].type))) < 0) return false;
    }
    return true;
  };
  ModuleState* state = state_of_module(module);
  // _restore is kept in the state and added by name, but never enters __all__.
  state->restore = PyCFunction_NewEx(&kRestoreDef, module, module_name.get());
  if (state->restore == nullptr || PyModule_AddObjectRef(module, kRestoreDef.ml_name, state->restore) < 0) return -1;
  // First batch: the first 52 functions, then the first 21 classes; the constants follow.
  if (!add_functions(0, kFirstFunctions) || !add_classes(0, kFirstClasses)) return -1;
  for (const Constant& c : kConstants) {
    if (add(module, c.name, constant_value(c.value)) < 0) return -1;
  }
  // Second batch, after the constants: the remaining functions and classes, in table order.
  return add_functions(kFirstFunctions, kFunctionCount) && add_classes(kFirstClasses, std::size(kClasses)) ? 0 : -1;
}

int exec_module(PyObject* module) {
  // guarded works with object results, so success maps to Py_None, which is only compared and
  // never returned, and failure maps to null.
  const PyObject* done = guarded([&]() -> PyObject* { return add_everything(module) == 0 ? Py_None : nullptr; });
  return done == nullptr ? -1 : 0;
}

// The single exec slot and no create slot mean the interpreter makes the module object itself, and
// exec_module then fills it.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// The state holds the module's classes and cached objects: one per module object, so
// interpreters and fresh imports never share them.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "vardex_core",          "",         sizeof(ModuleState), nullptr, kSlots,
    &traverse_state,       &clear_state,           &free_state,
};

}  // namespace
}  // namespace vardex::py

// Returns the definition for multi-phase init; exec_module runs for each module object created
// from it.
PyMODINIT_FUNC PyInit_vardex_core() { return PyModuleDef_Init(&vardex::py::kModule); }
