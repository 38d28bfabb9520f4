/*
 * Reads the system's clocks in milliseconds and hands out whichever clock is in use. Current loads
 * one atomic pointer at each call and falls back to the system clock while it is null. A reference
 * obtained before Install goes on naming the earlier clock.
 */
#include "client/platform/LibraryClock.h"

#include <time.h>

#include <atomic>

namespace zaruz::ruvodi::internal {

namespace {

class SystemClock : public LibraryClock {
 public:
  int64_t WallMillis() const override { return read(CLOCK_REALTIME); }
  int64_t MonotonicMillis() const override { return read(CLOCK_MONOTONIC); }

 private:
  static int64_t read(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    // Whole milliseconds, the rest dropped: 5 s and 1999999 ns give 5001.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

std::atomic<const LibraryClock*> g_installed{nullptr};

}  // namespace

const LibraryClock& LibraryClock::System() {
  static const SystemClock clock;
  return clock;
}

const LibraryClock& LibraryClock::Current() {
  // Pairs with the release store in Install: a thread that sees the pointer also sees the clock's
  // finished construction.
  const LibraryClock* c = g_installed.load(std::memory_order_acquire);
  return c ? *c : System();
}

void LibraryClock::Install(const LibraryClock* clock) {
  g_installed.store(clock, std::memory_order_release);
}

}  // namespace zaruz::ruvodi::internal
