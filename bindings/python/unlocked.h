// Running core work without the interpreter lock, so that other threads run meanwhile.
//
// An implementation converts its arguments while it holds the lock, runs the core through
// unlocked(work_bytes, work), then builds its result with the lock back:
//
//   [](const Args& a) {
//     return to_py(unlocked(a.total_bytes(), [&] { return redact_secrets(a.str(0)); }));
//   }
//
// `work` must not touch any Python object: it reads converted arguments (views into
// immutable objects that the caller holds for the whole call, or private copies) and
// returns C++ values. Anything the core shares between calls is safe from several threads.
//
// `work_bytes` measures the work in bytes scanned by the text passes (redaction,
// normalisation: about 1 to 3 ns a byte); work that only copies, hashes or encrypts runs
// about eight times as fast and is measured with bulk_work(). Work under kUnlockedWorkBytes
// keeps the lock. Releasing it costs about 0.1 us when no other thread wants it, but with
// another thread waiting, each hand-over and return costs tens of microseconds (measured:
// two threads encrypting 256 KB at a time ran slower than one), and getting it back from
// a thread that runs Python code can wait for its switch interval (5 ms). From the
// threshold on, the work takes half a millisecond or more: the hand-over costs little
// beside it, and no call keeps the lock for longer than that.
//
// A C++ exception leaves with the lock held again, like a result.
//
// Large buffers that die within a call (transcoded texts, results once converted) go to
// discard(): returning a block of megabytes to the system takes about 0.1 ms per megabyte,
// so the frame and the type slots free them all at once, without the lock when they are
// many megabytes, once their result is built (free_discarded()).
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.h"

namespace vardex::py {

inline constexpr std::size_t kUnlockedWorkBytes = std::size_t{256} << 10;

// The measure of work that copies, hashes or encrypts `bytes`.
constexpr std::size_t bulk_work(std::size_t bytes) { return bytes / 8; }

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

// Reading Python data (events, rows, snapshot entries given as lists and dicts) needs the
// lock throughout, and a hundred thousand entries take tens of milliseconds. The readers
// call pace() before each item; a little more often than once per switch interval
// (sys.getswitchinterval(), 5 ms by default) it lets go of the lock and takes it back. A
// thread that has waited its switch interval for the lock has asked for it by then, and
// the interpreter hands it over before this thread gets it back, so a long reading keeps
// others waiting about as long as running Python code would, instead of for its whole
// length. Between items nothing borrowed is held: the readers hold every container and
// item they are in, as they must anyway for items whose hooks run code.
void pace();

// Buffers from this size on are freed by free_discarded(); smaller ones at once.
inline constexpr std::size_t kDiscardBytes = std::size_t{1} << 20;

namespace detail {
struct Discarded {
  std::vector<std::string> texts;
  std::vector<Bytes> bytes;
  std::size_t total = 0;
};
Discarded& discarded() noexcept;
template <class Buffer>
std::vector<Buffer>& discarded_of(Discarded& d) {
  if constexpr (std::is_same_v<Buffer, std::string>) {
    return d.texts;
  } else {
    return d.bytes;
  }
}
}  // namespace detail

// Empties `buffer` (a std::string or Bytes); a large one is freed later by
// free_discarded().
template <class Buffer>
void discard(Buffer& buffer) {
  const std::size_t bytes = buffer.capacity() * sizeof(*buffer.data());
  if (bytes < kDiscardBytes) {
    Buffer().swap(buffer);
    return;
  }
  detail::Discarded& d = detail::discarded();
  detail::discarded_of<Buffer>(d).push_back(std::move(buffer));
  d.total += bytes;
  Buffer().swap(buffer);
}

// Frees what discard() kept on this thread, without the lock.
void free_discarded();

// Memory for staging a long result that the interpreter then copies into a new object. The
// interpreter makes that object with the lock held, where each page that the allocator has
// not touched before costs a fault (about 0.25 ms per megabyte here). From kMappedStaging
// bytes on, the memory is mapped from the kernel rather than taken from the allocator, so
// that the allocator's touched memory is left for the object; smaller stagings take the
// allocator's memory, which the next call reuses. Large memory is given back without the
// lock; a Staging is destroyed with the lock held.
class Staging {
 public:
  static constexpr std::size_t kMappedStaging = std::size_t{4} << 20;

  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();

  // Memory for `count` values, on the one call; callable without the lock. Throws
  // std::bad_alloc.
  template <class T>
  T* get(std::size_t count) {
    return static_cast<T*>(take(count * sizeof(T)));
  }

 private:
  void* take(std::size_t bytes);
  std::unique_ptr<std::byte[]> owned_;
  void* mapped_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace vardex::py
