#include "unlocked.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace vardex::py {

namespace detail {

Discarded& discarded() noexcept {
  thread_local Discarded d;
  return d;
}

}  // namespace detail

namespace {

// The interpreter's switch interval (sys.getswitchinterval()), or its default when it
// cannot be read.
std::chrono::microseconds switch_interval() {
  constexpr std::chrono::microseconds kDefault{5000};
  PyObject* get = PySys_GetObject("getswitchinterval");
  if (get == nullptr) return kDefault;
  PyObject* seconds = PyObject_CallNoArgs(get);
  const double value = seconds == nullptr ? -1.0 : PyFloat_AsDouble(seconds);
  Py_XDECREF(seconds);
  if (!(value > 0.0 && value < 1.0)) {
    PyErr_Clear();
    return kDefault;
  }
  return std::chrono::microseconds(static_cast<long long>(value * 1e6));
}

// Whether the process has a thread besides this one, read without running Python code
// (the links of /proc/self/task are its threads and two); false where that cannot be told.
bool other_threads() {
#ifdef __linux__
  struct stat info {};
  return ::stat("/proc/self/task", &info) == 0 && info.st_nlink > 3;
#else
  return false;
#endif
}

}  // namespace

void pace() {
  using Clock = std::chrono::steady_clock;
  // The clock is read every kItems calls: it costs about as much as reading a small item.
  constexpr unsigned kItems = 64;
  thread_local unsigned count = 0;
  thread_local Clock::time_point last{};
  thread_local std::chrono::microseconds period{0};
  constexpr std::chrono::microseconds kHandOver{50};
  if (++count % kItems != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last < period) return;
  // A release wakes a waiting thread, which starts its switch interval again if it finds
  // the lock taken back. Where the process has other threads, this thread pauses long
  // enough for a woken one to take the lock, every half interval; elsewhere it only lets go
  // of the lock a little less often than the interval, so that a thread started after this
  // check still reaches the end of its interval and asks.
  const bool others = other_threads();
  PyThreadState* saved = PyEval_SaveThread();
  if (others) std::this_thread::sleep_for(kHandOver);
  PyEval_RestoreThread(saved);
  // At least a millisecond apart: a host may set a switch interval of microseconds.
  constexpr std::chrono::microseconds kLeast{1000};
  period = others ? std::max(switch_interval() / 2, kLeast) : switch_interval() + kLeast;
  last = Clock::now();
}

void free_discarded() {
  detail::Discarded& d = detail::discarded();
  if (d.total == 0) return;
  unlocked(bulk_work(d.total), [&] {
    d.texts.clear();
    d.bytes.clear();
  });
  d.total = 0;
}

void* Staging::take(std::size_t bytes) {
  bytes_ = std::max<std::size_t>(bytes, 1);
  if (bytes_ < kMappedStaging) {
    owned_ = std::make_unique_for_overwrite<std::byte[]>(bytes_);
    return owned_.get();
  }
  void* data = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  mapped_ = data;
  return data;
}

Staging::~Staging() {
  if (bytes_ < kDiscardBytes) return;
  unlocked(bulk_work(bytes_), [this] {
    owned_.reset();
    if (mapped_ != nullptr) ::munmap(mapped_, bytes_);
  });
}

}  // namespace vardex::py
