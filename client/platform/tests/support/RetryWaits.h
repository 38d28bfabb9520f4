#pragma once
// Lets the retry waits of the library's sends pass in tests whose library
// clock stands still.

#include <cstdint>

#include "client/platform/HttpRequest.h"
#include "client/platform/LibraryClock.h"

namespace zztest {

// Moves the clock to the earliest retry deadline still ahead and wakes the
// waits; false when no send waits for a deadline ahead.
inline bool PassNextRetryWait(zaruz::ruvodi::internal::ManualClock& clock) {
  using zaruz::ruvodi::internal::HttpRequest;
  int64_t deadline = 0;
  if (!HttpRequest::NextRetryDeadline(deadline) || deadline <= clock.MonotonicMillis()) return false;
  clock.Advance(deadline - clock.MonotonicMillis());
  HttpRequest::WakeRetryWaits();
  return true;
}

}  // namespace zztest
