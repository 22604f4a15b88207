/*
 * Exposes compiled redaction rule sets to Python as two heap classes, Redactor and RedactStream,
 * each made per module through module_class. A Redactor resolves its rules argument once at
 * construction into a shared, immutable RuleSet and keeps it with its decode flag. redact,
 * contains and find run the core on a string view, releasing the interpreter lock for large
 * inputs, and turn a SearchAborted into a ValueError naming the rule. stream() makes a
 * RedactStream that shares the same RuleSet, so the rules live as long as either object. Methods
 * reach their implementations through the frame's call(), with self prepended as the first
 * argument.
 */
#include "py_redactor.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"
#include "json_convert.h"
#include "objects.h"
#include "py_redaction.h"
#include "redaction_stream.h"
#include "ruleset.h"
#include "state.h"
#include "text.h"

namespace vardex::py {

// Builds the text from the four fields; for kind "k", start 3, end 9 and rule "r" it gives
// SecretFinding(kind='k', start=3, end=9, rule='r').
std::string Record<SecretFinding>::repr(const SecretFinding& f) {
  return "SecretFinding(kind='" + f.kind + "', start=" + std::to_string(f.start) + ", end=" + std::to_string(f.end) +
         ", rule='" + f.rule + "')";
}

namespace {

// What a Redactor holds: its compiled rules (shared with its streams and, for a built-in
// set, with every other user of the set), never changed after construction.
struct RedactorState {
  // Shared rather than owned, so a RedactStream made from this Redactor keeps the rules alive
  // after the Redactor is gone.
  std::shared_ptr<const RuleSet> rules;
  // Passed unchanged to every core call and to each stream made from this Redactor.
  bool decode = false;
  // Empty marks rules compiled from a document or list; redactor_repr then shows a rule count
  // instead of a name.
  std::string name;  ///< a built-in set's name, or empty
};

// Instance layout: state is a heap pointer, null until set after allocation and deleted by
// dealloc.
struct RedactorObject {
  PyObject_HEAD
  RedactorState* state;
};

// A stream is used by one call at a time: `busy` is set and cleared with the lock held.
struct StreamState {
  RedactStream stream;
  // Kept beside the stream so that an aborted search can be reported by the id of its rule.
  std::shared_ptr<const RuleSet> rules;
  // Stops a second call from entering while the lock is released during feed or finish;
  // with_stream and the found getter check it.
  bool busy = false;
  // Set by finish, and by a feed whose search aborts; with_stream then refuses every further feed
  // or finish.
  bool finished = false;
};

struct StreamObject {
  PyObject_HEAD
  StreamState* state;
};

// Callers must pass an instance of the matching class whose state has been set.
RedactorState& redactor_of(PyObject* self) { return *reinterpret_cast<RedactorObject*>(self)->state; }
StreamState& stream_of(PyObject* self) { return *reinterpret_cast<StreamObject*>(self)->state; }

// Compiling a rule set takes milliseconds at least: always without the lock.
constexpr std::size_t kCompileWork = kUnlockedWorkBytes;

// a.rule indexes the set's rules, giving the id of the rule whose search gave up; the core's
// message follows after a colon.
PyObject* raise_aborted(const RuleSet& rules, const SearchAborted& a) {
  return raise_value_error("search aborted for rule '" + rules.rules()[a.rule].id + "': " + a.message);
}

// Replaces each finding's rule index with that rule's kind, keeping its length and the order the
// core reported.
RedactResult to_result(const RuleSet& rules, Redaction r) {
  RedactResult out;
  out.redacted = std::move(r.redacted);
  out.found.reserve(r.found.size());
  for (const Finding& f : r.found) out.found.push_back({rules.rules()[f.rule].kind, f.length});
  return out;
}

// ---------------------------------------------------------------------------------------
// Redactor

constexpr Param kSelf{"self", Kind::Object};
constexpr Param kS{"s", Kind::Str};

// Argument 0 is self and argument 1 the text; a text shorter than kUnlockedWorkBytes is redacted
// with the lock held, a longer one without it.
PyObject* redactor_redact(const Args& a) {
  const RedactorState& r = redactor_of(a.object(0));
  const std::string_view s = a.str(1);
  auto result = unlocked(s.size(), [&] { return redact(*r.rules, s, r.decode); });
  if (!result) return raise_aborted(*r.rules, result.error());
  return ret_text<&RedactResult::redacted>(a, 1, to_result(*r.rules, std::move(result).value()));
}

PyObject* redactor_contains(const Args& a) {
  const RedactorState& r = redactor_of(a.object(0));
  const std::string_view s = a.str(1);
  // The core's answer is converted directly, with no aborted-search branch.
  return to_py(unlocked(s.size(), [&] { return contains(*r.rules, s, r.decode); }));
}

// Same shape as redact, but returns the positions of the findings rather than the rewritten text.
PyObject* redactor_find(const Args& a) {
  const RedactorState& r = redactor_of(a.object(0));
  const std::string_view s = a.str(1);
  auto result = unlocked(s.size(), [&] { return find_secrets(*r.rules, s, r.decode); });
  if (!result) return raise_aborted(*r.rules, result.error());
  return to_py(result.value());
}

// Allocates through the tp_alloc slot because RedactStream has no tp_new; the stream copies the
// rules pointer and the decode flag, not the Redactor.
PyObject* redactor_stream(const Args& a) {
  const RedactorState& r = redactor_of(a.object(0));
  PyObject* type = redact_stream_type();
  // Null means the class could not be made or no module state is current; the exception is already
  // set.
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  Ref self(alloc(tp, 0));
  if (!self) return nullptr;
  // The allocator zero-fills the instance: if this throws, the deallocator deletes a null.
  reinterpret_cast<StreamObject*>(self.get())->state = new StreamState{RedactStream(r.rules, r.decode), r.rules};
  return self.release();
}

// Order matters: kRedactorMethodDefs refers to these entries by index 0 to 3.
const Function kRedactorMethods[] = {
    {"redact", {kSelf, kS}, &redactor_redact},
    {"contains", {kSelf, kS}, &redactor_contains},
    {"find", {kSelf, kS}, &redactor_find},
    {"stream", {kSelf}, &redactor_stream},
};

// The frame serves methods too: `self` comes first among the arguments, as in a Python
// method, so the binding messages count it the same way.
template <const Function* F>
PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Keyword values follow the positional ones in args, so copying nargs + nkw pointers after
    // self keeps that layout; r.redact(s="x") gives nargs 0, nkw 1, all = [self, "x"], and call
    // sees one positional argument with kwnames ("s",).
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    std::vector<PyObject*> all(static_cast<std::size_t>(1 + nargs + nkw));
    all[0] = self;
    for (Py_ssize_t i = 0; i < nargs + nkw; ++i) all[static_cast<std::size_t>(1 + i)] = args[i];
    // The module comes from self's type, so each interpreter's instances use their own module
    // state.
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    if (module == nullptr) return nullptr;
    return call(*F, module, all.data(), nargs + 1, kwnames);
  });
}

// The method table entry of F: its name, called through method<F>.
template <const Function* F>
PyMethodDef method_def(const char* doc) {
  // The cast through void* fits the fastcall-with-keywords signature into the PyCFunction field,
  // as METH_FASTCALL | METH_KEYWORDS requires.
  return {F->name, reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&method<F>)), METH_FASTCALL | METH_KEYWORDS,
          doc};
}

// The rules argument: a built-in set's name, a rules document, or a list of rule mappings.
std::shared_ptr<const RuleSet> rules_from(PyObject* rules, std::string& name) {
  // A str is either a built-in set name or JSON text; anything else must be a sequence of rule
  // mappings other than bytes.
  if (PyUnicode_Check(rules)) {
    std::string_view text;
    std::string copy;
    if (!utf8_of(rules, text, copy)) return nullptr;
    // A document is a JSON object: its first character after JSON white space is "{".
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    // An empty or all-space string also takes the name path. For "  {...}" first is 2 and the text
    // is compiled as a document; for "spec" first is 0, 's' is not '{', so it is looked up by
    // name.
    if (first == std::string_view::npos || text[first] != '{') {
      auto set = unlocked(kCompileWork, [&] { return RuleSet::builtin(text); });
      if (set == nullptr) {
        raise_value_error("unknown rule set " + debug_quote(text) +
                          ": give \"spec\", \"extended\", a rules document (JSON) or a list of rule mappings");
        return nullptr;
      }
      // Recorded only for built-in sets so repr can show it; copied because the view may point
      // into the local copy.
      name = std::string(text);
      return set;
    }
    auto compiled = unlocked(kCompileWork, [&] { return RuleSet::compile(text); });
    if (!compiled) {
      raise_error(compiled.error());
      return nullptr;
    }
    return compiled.value();
  }
  // bytes and bytearray are turned away before the sequence test, so they reach the TypeError
  // instead of being read as rule lists; a negative result means the test itself raised.
  const int sequence = PyBytes_Check(rules) || PyByteArray_Check(rules) ? 0 : is_sequence(rules);
  if (sequence < 0) return nullptr;
  if (sequence == 0) {
    raise(PyExc_TypeError, std::string("'").append(qualified_type_name(rules)).append(
                               "' object is not a rule set name, a rules document or a list of rule mappings"));
    return nullptr;
  }
  // The list becomes the rules member of a version 1 document, so a list and JSON text go through
  // the same compiler.
  std::optional<json::Value> list = to_json(rules);
  if (!list) return nullptr;
  json::Object document;
  json::set_member(document, "version", json::Number{"1"});
  json::set_member(document, "rules", std::move(*list));
  const json::Value value(std::move(document));
  auto compiled = unlocked(kCompileWork, [&] { return RuleSet::compile_value(value); });
  if (!compiled) {
    raise_error(compiled.error());
    return nullptr;
  }
  return compiled.value();
}

// Redactor(rules="extended", *, decode=False); Redactor cannot be subclassed, so the
// instance is always of the module's class.
PyObject* redactor_create(const Args& a) {
  // object(0) is null when rules was not passed, which selects the default branch below.
  PyObject* rules = a.object(0);
  auto state = std::make_unique<RedactorState>();
  state->decode = a.boolean(1);
  if (rules != nullptr) {
    state->rules = rules_from(rules, state->name);
    if (state->rules == nullptr) {
      add_param_note("rules");
      return nullptr;
    }
  } else {
    // Set so that repr reads 'extended', just as for an explicit rules="extended".
    state->name = "extended";
    state->rules = unlocked(kCompileWork, [] { return RuleSet::builtin("extended"); });
    if (state->rules == nullptr) return raise_value_error("the built-in rule set \"extended\" is not available");
  }
  auto* type = reinterpret_cast<PyTypeObject*>(redactor_type());
  if (type == nullptr) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  // The state passes to the instance only after allocation succeeds; on every earlier return the
  // unique_ptr frees it.
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  reinterpret_cast<RedactorObject*>(self)->state = state.release();
  return self;
}

const Function kRedactorNew{
    "Redactor", {{"rules", Kind::Object, "\"extended\""}, {"decode", Kind::Bool, "False", true}}, &redactor_create};

// Forwards to the frame with the module of the class being instantiated, which parses rules and
// the keyword-only decode.
PyObject* redactor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* module = PyType_GetModule(type);
  return module == nullptr ? nullptr : call(kRedactorNew, module, args, kwargs);
}

// For a built-in set it gives Redactor(rules='extended', decode=False); for a compiled set of 3
// rules, Redactor(rules=<3 rules>, decode=True).
PyObject* redactor_repr(PyObject* self) {
  // Slots are not entered through the frame, so the module state is made current here before any
  // result object is built.
  TypeScope scope(Py_TYPE(self));
  return guarded([&] {
    const RedactorState& r = redactor_of(self);
    const std::string rules = r.name.empty()
                                  ? std::string("<").append(std::to_string(r.rules->rules().size())).append(" rules>")
                                  : std::string("'").append(r.name).append("'");
    return to_py(std::string_view("Redactor(rules=" + rules + ", decode=" + (r.decode ? "True" : "False") + ")"));
  });
}

template <class State, class Object>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Object*>(self)->state;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Each entry binds one kRedactorMethods element by index; the all-null entry ends the table.
PyMethodDef kRedactorMethodDefs[] = {
    method_def<&kRedactorMethods[0]>(
        "redact($self, s)\n--\n\nThe text with every secret replaced by \"[REDACTED:kind]\", one pass per rule in "
        "order, and the replacements made (RedactResult)."),
    method_def<&kRedactorMethods[1]>(
        "contains($self, s)\n--\n\nWhether some rule finds a secret in the text as given. A search that gives up "
        "counts as a secret."),
    method_def<&kRedactorMethods[2]>(
        "find($self, s)\n--\n\nWhere redact() replaces something: a list of SecretFinding (kind, start, end as "
        "string indices, rule id), in the order of redact()'s report."),
    method_def<&kRedactorMethods[3]>(
        "stream($self)\n--\n\nA RedactStream over these rules: feed() chunks, then finish(); the output equals "
        "redact() of the whole text."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kRedactorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&redactor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<RedactorState, RedactorObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(&redactor_repr)},
    {Py_tp_methods, kRedactorMethodDefs},
    {Py_tp_doc, const_cast<char*>(
                    "Redactor(rules=\"extended\", *, decode=False)\n--\n\n"
                    "Secret redaction with a rule set: \"spec\" (the 21 patterns of redact_secrets), \"extended\" "
                    "(those and vendor formats, with allow-lists), a rules document (JSON text) or a list of rule "
                    "mappings. With decode=True, encoded runs (base64, hex, percent-encoding, escapes) that hide a "
                    "secret are replaced whole. A Redactor may be shared between threads.")},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE, so the class cannot be subclassed.
PyType_Spec kRedactorSpec = {"vardex_core.Redactor", sizeof(RedactorObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kRedactorSlots};

// ---------------------------------------------------------------------------------------
// RedactStream

// Runs `work` on the stream unless another call is using it or it has ended.
template <class Work>
PyObject* with_stream(PyObject* self, Work&& work) {
  StreamState& s = stream_of(self);
  // The checks come before busy is set, so a refused call leaves both flags as they were.
  if (s.busy) return raise_value_error("the RedactStream is in use by another call");
  if (s.finished) return raise_value_error("the RedactStream is finished");
  s.busy = true;
  // Clears busy when work returns or throws; finished stays as work left it.
  struct Release {
    StreamState& s;
    ~Release() { s.busy = false; }
  } release{s};
  return work(s);
}

PyObject* stream_feed(const Args& a) {
  // The chunk is read before with_stream is entered, so a conversion error leaves the flags
  // untouched.
  const std::string_view chunk = a.str(1);
  return with_stream(a.object(0), [&](StreamState& s) -> PyObject* {
    auto out = unlocked(chunk.size(), [&] { return s.stream.feed(chunk); });
    if (!out) {
      // An aborted search leaves the stream unusable, so later feed and finish calls are refused.
      s.finished = true;
      return raise_aborted(*s.rules, out.error());
    }
    return to_py(std::string_view(out.value()));
  });
}

PyObject* stream_finish(const Args& a) {
  return with_stream(a.object(0), [&](StreamState& s) -> PyObject* {
    // The work is measured by the text held back, so a small remainder is finished with the lock
    // kept.
    auto out = unlocked(s.stream.held(), [&] { return s.stream.finish(); });
    // Marked before the error check, so a finish that aborts also ends the stream.
    s.finished = true;
    if (!out) return raise_aborted(*s.rules, out.error());
    return to_py(std::string_view(out.value()));
  });
}

const Function kStreamMethods[] = {
    {"feed", {kSelf, {"chunk", Kind::Str}}, &stream_feed},
    {"finish", {kSelf}, &stream_finish},
};

PyObject* stream_found(PyObject* self, void*) {
  TypeScope scope(Py_TYPE(self));
  return guarded([&]() -> PyObject* {
    const StreamState& s = stream_of(self);
    // Refused while busy because a feed or finish may be updating the findings with the lock
    // released.
    if (s.busy) return raise_value_error("the RedactStream is in use by another call");
    return to_py(s.stream.found());
  });
}

PyObject* stream_repr(PyObject* self) {
  TypeScope scope(Py_TYPE(self));
  return guarded([&]() -> PyObject* {
    const StreamState& s = stream_of(self);
    // A busy stream shows no count, for the same reason found refuses to read.
    if (s.busy) return to_py(std::string_view("RedactStream(busy)"));
    return to_py(std::string_view("RedactStream(found=[" + std::to_string(s.stream.found_count()) + " matches], finished=" +
                                  (s.finished ? "True" : "False") + ")"));
  });
}

PyMethodDef kStreamMethodDefs[] = {
    method_def<&kStreamMethods[0]>(
        "feed($self, chunk)\n--\n\nTakes the next chunk of text and returns the redacted text that is now final "
        "(possibly empty)."),
    method_def<&kStreamMethods[1]>(
        "finish($self)\n--\n\nEnds the text and returns the rest of the redacted text."),
    {nullptr, nullptr, 0, nullptr},
};

// found has no setter, so it is read-only.
PyGetSetDef kStreamGetSet[] = {
    {"found", &stream_found, nullptr, "The replacements given out so far (list of SecretMatch).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kStreamSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<StreamState, StreamObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(&stream_repr)},
    {Py_tp_methods, kStreamMethodDefs},
    {Py_tp_getset, kStreamGetSet},
    {Py_tp_doc, const_cast<char*>(
                    "Redaction of a text that arrives in chunks, from Redactor.stream(): the output of feed() "
                    "calls and finish() put together equals Redactor.redact() of the whole text, however the "
                    "text is cut. It holds back only what may still change, at most about 1 MiB.")},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION stops RedactStream() from Python; Redactor.stream() makes the instances.
PyType_Spec kStreamSpec = {"vardex_core.RedactStream", sizeof(StreamObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                           kStreamSlots};

// Tag types serve only to give each class its own class_slot number.
struct RedactorTag;
struct StreamTag;

}  // namespace

// Each call returns the current module's class, created on first use; the reference is borrowed
// from the module state.
PyObject* redactor_type() { return module_class(class_slot<RedactorTag>(), &kRedactorSpec); }
PyObject* redact_stream_type() { return module_class(class_slot<StreamTag>(), &kStreamSpec); }

}  // namespace vardex::py
