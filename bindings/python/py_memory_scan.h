// Python side of the judge's scan protocol: the ScanRequest and ParsedScore result classes,
// the scan request functions and the default score of a verdict.
#pragma once

#include <Python.h>

#include <string>

#include "classes.h"
#include "frame.h"
#include "memory_scan.h"
#include "py_redaction.h"

namespace vardex::py {

template <>
struct Record<ScanRequest> {
  static constexpr const char* name = "ScanRequest";
  static constexpr Field fields[] = {
      {"prompt", [](const void* r) { return to_py(static_cast<const ScanRequest*>(r)->prompt()); }},
      {"context", [](const void* r) { return to_py(static_cast<const ScanRequest*>(r)->context()); }},
      field<&ScanRequest::redaction>("redaction"),
      field<&ScanRequest::has_evasion>("has_evasion"),
  };
  static std::string repr(const ScanRequest& s);
};

template <>
struct Record<ParsedScore> {
  static constexpr const char* name = "ParsedScore";
  static constexpr Field fields[] = {
      field<&ParsedScore::score>("score"),
      field<&ParsedScore::clean_reason>("clean_reason"),
  };
  static std::string repr(const ParsedScore& p);
};

// build_scan_request(entry), build_scan_request_strict(entry) and
// format_entry_for_scan(entry, has_evasion).
PyObject* py_build_scan_request(const Args& a);
PyObject* py_build_scan_request_strict(const Args& a);
PyObject* py_format_entry_for_scan(const Args& a);

// default_score_for_verdict(verdict): 2, 5 or 8 for "red", "yellow" or "green"; ValueError
// for anything else.
PyObject* py_default_score_for_verdict(const Args& a);

}  // namespace vardex::py
