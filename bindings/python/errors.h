// Where core errors and C++ exceptions become Python exceptions: VardexError and binding
// validation failures as ValueError, LengthLimit as OverflowError, an allocation failure as
// MemoryError, InternalFault as the module's internal-fault type (derived from
// BaseException).
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <string_view>

#include "error.h"

namespace vardex::py {

// Raise ValueError(message) for a core error; returns null for the caller to return.
PyObject* raise_error(const VardexError& error);

// Raise ValueError(message) for a validation failure of the binding itself.
PyObject* raise_value_error(std::string_view message);

// Raise `type(message)`; returns null.
PyObject* raise(PyObject* type, std::string_view message);

// Translate the C++ exception being handled (call only inside a catch block); returns null.
PyObject* raise_current_exception() noexcept;

// Runs `body` (a function or slot body returning a new reference or null) so that no C++
// exception reaches the interpreter. A thread that the interpreter ends while it asks for
// the lock back (at shutdown) unwinds on through.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vardex::py
