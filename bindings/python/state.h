// Per-module state. Every Python object the binding keeps beyond one call (the result
// classes, the internal-fault exception, the imported abstract types) lives in the state of
// one module object, so each interpreter and each fresh import has its own and none holds
// another's objects.
//
// Code finds the state of the module it serves through a per-thread scope: the frame opens
// one from the called function's module, the type slots from their type's module. Scopes
// nest (a hook of the caller may call into another interpreter's module and back), and the
// state pointer stays valid while the lock is released, because the call holds its module.
//
// A class of the module is created in the exec step from a PyType_Spec that lives for the
// process, with PyType_FromModuleAndSpec, and kept in the slot that class_slot<Tag>()
// numbers for its C++ tag type:
//
//   PyObject* redactor_type() { return module_class(class_slot<Redactor>(), &kRedactorSpec); }
//
// Its methods and slots open a scope from their type (TypeScope) before they build results.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vardex::py {

inline constexpr std::size_t kMaxClasses = 64;

struct ModuleState {
  PyObject* module;            ///< the module that owns this state (borrowed: it owns us)
  PyObject* internal_fault;    ///< the internal-fault exception type
  PyObject* sequence_abc;      ///< collections.abc.Sequence, imported on first use
  PyObject* mapping_abc;       ///< collections.abc.Mapping, imported on first use
  PyObject* dataclass_fields;  ///< dataclasses.fields, imported on first use
  PyObject* restore;           ///< the module's _restore function, which unpickles result instances
  PyObject* types[kMaxClasses];  ///< the module's classes by class slot
};

// The state of `module` (a module object of this extension).
ModuleState* state_of_module(PyObject* module) noexcept;

// The state of the module that defined `type`; null with an exception set if it has none.
ModuleState* state_of_type(PyTypeObject* type) noexcept;

// The state of the module whose code runs on this thread, or null outside every scope.
ModuleState* current_state() noexcept;

// Makes `state` current on this thread until the end of the scope.
class StateScope {
 public:
  explicit StateScope(ModuleState* state) noexcept;
  ~StateScope();
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  ModuleState* saved_;
};

// A scope for the module that defined `type`, for methods and slots of the module's classes.
class TypeScope : public StateScope {
 public:
  explicit TypeScope(PyTypeObject* type) noexcept : StateScope(state_of_type(type)) {}
};

// A process-wide number for a class, the same in every interpreter; numbers run out past
// kMaxClasses (an InternalFault: the table of classes outgrew the state).
std::size_t allocate_class_slot();

template <class Tag>
std::size_t class_slot() {
  static const std::size_t slot = allocate_class_slot();
  return slot;
}

// The class in `slot` of the current module, created from `spec` on first use (normally
// in the exec step). Null with an exception set on failure. `spec` must live for the
// process: the type keeps pointers into it.
PyObject* module_class(std::size_t slot, PyType_Spec* spec);

// `module`.`name`, imported into `cache` (a field of the current state) on first use;
// null with an exception set on failure. Returns a borrowed reference.
PyObject* cached_import(PyObject* ModuleState::*cache, const char* module, const char* name);

// Module definition hooks: the exec step's first move, and the collector's view.
int init_state(PyObject* module);
int traverse_state(PyObject* module, visitproc visit, void* arg);
int clear_state(PyObject* module);
void free_state(void* module);

}  // namespace vardex::py
