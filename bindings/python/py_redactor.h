// Python side of rule sets: the Redactor class (built from a built-in set name, a rules
// document or a list of rule mappings; redact, contains, find, stream), the RedactStream
// class its stream() gives, and the SecretFinding result class.
#pragma once

#include <Python.h>

#include <string>

#include "classes.h"
#include "redaction.h"

namespace vardex::py {

template <>
struct Record<SecretFinding> {
  static constexpr const char* name = "SecretFinding";
  static constexpr Field fields[] = {
      field<&SecretFinding::kind>("kind"),
      field<&SecretFinding::start>("start"),
      field<&SecretFinding::end>("end"),
      field<&SecretFinding::rule>("rule"),
  };
  static std::string repr(const SecretFinding& f);
};

// The Redactor and RedactStream classes of the current module, created on first use (the
// exec step); null with an exception set on failure.
PyObject* redactor_type();
PyObject* redact_stream_type();

}  // namespace vardex::py
