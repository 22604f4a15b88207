// The one way to build a process-wide value: on first use, once, safe from any number of
// threads at once.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>

namespace vardex {

// The value that `Build` returns, built on the first call and kept for the process. A
// builder that throws leaves it unbuilt: the exception reaches the caller and the next call
// tries again.
template <auto Build>
const auto& built_once() {
  using T = std::remove_cvref_t<decltype(Build())>;
  static std::once_flag once;
  static std::optional<T> value;
  std::call_once(once, [] { value.emplace(Build()); });
  return *value;
}

}  // namespace vardex
