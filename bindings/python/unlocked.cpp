#include "unlocked.h"

#include <chrono>

namespace vardex::py {

namespace detail {

Discarded& discarded() noexcept {
  thread_local Discarded d;
  return d;
}

}  // namespace detail

void pace() {
  using Clock = std::chrono::steady_clock;
  // The clock is read every kItems calls: it costs about as much as reading a small item.
  constexpr unsigned kItems = 64;
  constexpr auto kInterval = std::chrono::milliseconds(1);
  thread_local unsigned count = 0;
  thread_local Clock::time_point last{};
  if (++count % kItems != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last < kInterval) return;
  last = now;
  PyEval_RestoreThread(PyEval_SaveThread());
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
