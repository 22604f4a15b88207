#include "errors.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "state.h"

namespace vardex::py {
namespace {

// The internal-fault type of the module being called; outside any module (which no entry
// point allows) a SystemError stands in.
PyObject* internal_fault_type() noexcept {
  const ModuleState* state = current_state();
  return state != nullptr && state->internal_fault != nullptr ? state->internal_fault : PyExc_SystemError;
}

}  // namespace

PyObject* raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

PyObject* raise_value_error(std::string_view message) { return raise(PyExc_ValueError, message); }

PyObject* raise_error(const VardexError& error) { return raise_value_error(error.message()); }

PyObject* raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const LengthLimit& e) {
    return raise(PyExc_OverflowError, e.what());
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: an allocation that cannot succeed.
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise(internal_fault_type(), e.what());
  } catch (...) {
    PyErr_SetString(internal_fault_type(), "unknown internal fault");
    return nullptr;
  }
}

}  // namespace vardex::py
