/*
 * Keeps every long-lived Python object of the binding in the state of a module object, and lets
 * code find that state through a thread-local pointer that StateScope sets and restores. Classes
 * are looked up by a process-wide slot number and created lazily with PyType_FromModuleAndSpec;
 * imports are cached the same way. Both lazy paths check the slot again after running code that
 * may have filled it. The traverse and clear hooks walk one shared list of owned fields.
 */
#include "state.h"

#include <atomic>
#include <string>

#include "error.h"

namespace vardex::py {
namespace {

// Saved and restored by StateScope, so nested scopes unwind to the previous module.
thread_local ModuleState* current = nullptr;

// Every owned field of a state, for the collector and for clearing.
template <class Visit>
void for_each_owned(ModuleState& s, Visit&& visit) {
  // module is left out because the state does not own it.
  visit(s.internal_fault);
  visit(s.sequence_abc);
  visit(s.mapping_abc);
  visit(s.dataclass_fields);
  visit(s.restore);
  for (PyObject*& type : s.types) visit(type);
}

PyObject* missing_state() {
  PyErr_SetString(PyExc_SystemError, "vardex_core: called outside its module");
  return nullptr;
}

}  // namespace

ModuleState* state_of_module(PyObject* module) noexcept { return static_cast<ModuleState*>(PyModule_GetState(module)); }

ModuleState* state_of_type(PyTypeObject* type) noexcept {
  PyObject* module = PyType_GetModule(type);
  return module == nullptr ? nullptr : state_of_module(module);
}

ModuleState* current_state() noexcept { return current; }

StateScope::StateScope(ModuleState* state) noexcept : saved_(current) { current = state; }

StateScope::~StateScope() { current = saved_; }

std::size_t allocate_class_slot() {
  static std::atomic<std::size_t> next{0};
  const std::size_t slot = next.fetch_add(1);
  // The counter keeps rising past the limit, so every later call also throws; the 65th class tag
  // gets slot 64 and fails.
  if (slot >= kMaxClasses) throw InternalFault("more than " + std::to_string(kMaxClasses) + " classes");
  return slot;
}

PyObject* module_class(std::size_t slot, PyType_Spec* spec) {
  ModuleState* s = current;
  if (s == nullptr) return missing_state();
  if (s->types[slot] == nullptr) {
    // The type is tied to s->module, so PyType_GetModule on it later finds this state.
    PyObject* type = PyType_FromModuleAndSpec(s->module, spec, nullptr);
    if (type == nullptr) return nullptr;
    // Creating a type can run the collector, and with it arbitrary finalisers: keep the
    // first type stored in the meantime.
    if (s->types[slot] == nullptr) {
      s->types[slot] = type;
    } else {
      Py_DECREF(type);
    }
  }
  // The returned reference is borrowed from the state.
  return s->types[slot];
}

PyObject* cached_import(PyObject* ModuleState::*cache, const char* module, const char* name) {
  ModuleState* s = current;
  if (s == nullptr) return missing_state();
  if (s->*cache == nullptr) {
    PyObject* imported = PyImport_ImportModule(module);
    if (imported == nullptr) return nullptr;
    PyObject* value = PyObject_GetAttrString(imported, name);
    // The module is released once the attribute is taken; the state keeps only the attribute.
    Py_DECREF(imported);
    if (value == nullptr) return nullptr;
    // The import runs Python code, which may have filled the cache already.
    if (s->*cache == nullptr) {
      s->*cache = value;
    } else {
      Py_DECREF(value);
    }
  }
  return s->*cache;
}

int init_state(PyObject* module) {
  ModuleState* s = state_of_module(module);
  s->module = module;
  // An exception made by an earlier run of init_state is kept.
  if (s->internal_fault == nullptr) {
    s->internal_fault = PyErr_NewExceptionWithDoc(
        "vardex_core.InternalFault",
        "A broken invariant inside vardex_core (an embedded table that does not build, an aborted search). "
        "Derives from BaseException so that handlers for Exception do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return s->internal_fault == nullptr ? -1 : 0;
}

int traverse_state(PyObject* module, visitproc visit, void* arg) {
  ModuleState* s = state_of_module(module);
  if (s == nullptr) return 0;
  int r = 0;
  for_each_owned(*s, [&](PyObject* obj) {
    // Stops visiting at the first nonzero result and returns it, as the collector expects.
    if (r == 0 && obj != nullptr) r = visit(obj, arg);
  });
  return r;
}

int clear_state(PyObject* module) {
  ModuleState* s = state_of_module(module);
  // Py_CLEAR nulls each field, so a later clear or free_state finds nothing left to release.
  if (s != nullptr) for_each_owned(*s, [](PyObject*& obj) { Py_CLEAR(obj); });
  return 0;
}

void free_state(void* module) { clear_state(static_cast<PyObject*>(module)); }

}  // namespace vardex::py
