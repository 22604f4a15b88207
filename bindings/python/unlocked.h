// Running core work without the interpreter lock, so that other threads run meanwhile.
//
// An implementation converts its arguments while it holds the lock, runs the core through
// unlocked(work_bytes, work), then builds its result with the lock back:
//
//   [](const Args& a) {
//     return to_py(unlocked(a.str(0).size(), [&] { return redact_secrets(a.str(0)); }));
//   }
//
// `work` must not touch any Python object: it reads converted arguments (views into
// immutable objects that the caller holds for the whole call, or private copies) and
// returns C++ values. Anything the core shares between calls is safe from several threads.
//
// Work on fewer than kUnlockedWorkBytes bytes keeps the lock. Releasing it costs well under
// a microsecond on its own, but when another thread is busy running Python code, getting
// the lock back waits for that thread's switch interval (5 ms), which would multiply the
// time of a short call; work above the threshold takes long enough that the wait matters
// little and other threads gain a real share of the time.
//
// A C++ exception leaves with the lock held again, like a result.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <cstddef>
#include <type_traits>

namespace vardex::py {

inline constexpr std::size_t kUnlockedWorkBytes = std::size_t{64} << 10;

template <class Work>
auto unlocked(std::size_t work_bytes, Work&& work) -> decltype(work()) {
  using R = decltype(work());
  static_assert(!std::is_reference_v<R>, "unlocked work returns a value");
  if (work_bytes < kUnlockedWorkBytes) return work();
  PyThreadState* saved = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      PyEval_RestoreThread(saved);
    } else {
      R result = work();
      PyEval_RestoreThread(saved);
      return result;
    }
  } catch (const abi::__forced_unwind&) {
    // An interpreter that is shutting down ends threads that ask for the lock back.
    throw;
  } catch (...) {
    PyEval_RestoreThread(saved);
    throw;
  }
}

}  // namespace vardex::py
