#include "unlocked.h"

#include <chrono>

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

}  // namespace

void pace() {
  using Clock = std::chrono::steady_clock;
  // The clock is read every kItems calls: it costs about as much as reading a small item.
  constexpr unsigned kItems = 64;
  thread_local unsigned count = 0;
  thread_local Clock::time_point last{};
  thread_local std::chrono::microseconds period{0};
  if (++count % kItems != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last < period) return;
  PyEval_RestoreThread(PyEval_SaveThread());
  // Every release wakes a waiting thread, which then starts its switch interval again if it
  // finds the lock taken back; so the lock is let go a little less often than that
  // interval, or the waiting thread would never reach the end of it and ask.
  period = switch_interval() + std::chrono::milliseconds(1);
  last = Clock::now();
}

void free_discarded() {
  detail::Discarded& d = detail::discarded();
  if (d.total == 0) return;
  unlocked(bulk_work(d.total), [&] {
    d.texts.clear();
    d.units.clear();
    d.bytes.clear();
  });
  d.total = 0;
}

}  // namespace vardex::py
