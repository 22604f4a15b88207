#include "unlocked.h"

namespace vardex::py {

namespace detail {

Discarded& discarded() noexcept {
  thread_local Discarded d;
  return d;
}

}  // namespace detail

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
