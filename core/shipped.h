// The JSON documents built into the library (core/*.json, embedded by CMake): the one way
// to read one and to report one that is broken. A shipped document is part of the build, so
// a fault in it is our own broken invariant and throws InternalFault naming the document;
// it is never reported as bad input.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "embedded.h"
#include "error.h"
#include "json.h"

namespace vardex::shipped {

// Throws InternalFault "<document name>: <what>". `what` starts with "parse failed: " for a
// document whose form its reader refuses, "compile failed: " for content that does not build.
[[noreturn]] void fault(const embedded::Document& document, std::string_view what);

// The root value of `document`. A document that is not JSON, or whose root is not an object,
// throws InternalFault "<document name>: parse failed: <reason>".
json::Value parse(const embedded::Document& document);

// The member `key` of `object` as T (std::string, bool, json::Array or json::Object). A
// missing member or one of another type throws InternalFault "<document name>: parse
// failed: <where>`key` is missing or not a <type>"; `where` names the enclosing record
// ("pattern 3: ") or is empty.
template <class T>
const T& member(const embedded::Document& document, const json::Value& object, std::string_view key,
                std::string_view where = {}) {
  const json::Value* value = object.find(key);
  const T* typed = nullptr;
  std::string_view type;
  if constexpr (std::is_same_v<T, std::string>) {
    typed = value == nullptr ? nullptr : value->as_string();
    type = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    typed = value == nullptr ? nullptr : value->as_bool();
    type = "boolean";
  } else if constexpr (std::is_same_v<T, json::Array>) {
    typed = value == nullptr ? nullptr : value->as_array();
    type = "array";
  } else {
    static_assert(std::is_same_v<T, json::Object>, "a shipped document holds strings, booleans, arrays and objects");
    typed = value == nullptr ? nullptr : value->as_object();
    type = "object";
  }
  if (typed == nullptr) {
    fault(document, "parse failed: " + std::string(where) + "`" + std::string(key) + "` is missing or not a " +
                        std::string(type));
  }
  return *typed;
}

}  // namespace vardex::shipped
