/*
 * Wraps the memory write and read classifiers. The event and the context are each converted to a
 * JSON value, returning nullptr as soon as either fails, and the optional string lists fill the
 * option structs in argument order.
 */
#include "py_memory_classifier.h"

#include "json_convert.h"
#include "memory_classifier.h"
#include "py_memory.h"

namespace vardex::py {

PyObject* py_classify_memory_write(const Args& a) {
  const auto event = to_json(a.object(0));
  if (!event) return nullptr;
  const auto ctx = to_json(a.object(1));
  if (!ctx) return nullptr;
  return to_py(classify_memory_write(*event, *ctx, MemoryWriteOptions{a.opt_str_list(2), a.opt_str_list(3)}));
}

PyObject* py_classify_memory_read(const Args& a) {
  const auto event = to_json(a.object(0));
  if (!event) return nullptr;
  const auto ctx = to_json(a.object(1));
  if (!ctx) return nullptr;
  return to_py(
      classify_memory_read(*event, *ctx, MemoryReadOptions{a.opt_str_list(2), a.opt_str_list(3), a.opt_str_list(4)}));
}

}  // namespace vardex::py
