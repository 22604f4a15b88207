// The one way to build a process-wide value: on first use, once, safe from any number of
// threads at once.
#pragma once

namespace vardex {

// The value that `Build` returns, built on the first call and kept for the process. A
// builder that throws leaves it unbuilt: the exception reaches the caller and the next call
// tries again. Other threads wait for the build; later calls cost one load (a function-local
// static, which the language initialises this way).
template <auto Build>
const auto& built_once() {
  static const auto value = Build();
  return value;
}

}  // namespace vardex
