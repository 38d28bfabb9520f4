/*
 * Supplies the process's real clock from time(), steady_clock and either a plain thread sleep or a
 * stop signal's timed wait.
 */
#include "download/Clock.h"

#include <ctime>
#include <thread>

namespace zevado {

namespace {

class SystemClock final : public Clock {
 public:
  int64_t wallSeconds() override { return static_cast<int64_t>(::time(nullptr)); }

  uint64_t monotonicMicros() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  }

  bool sleepFor(std::chrono::microseconds duration, StopSignal* stop) override {
    if (stop) {
      // Nothing to wait for, so the signal is only polled.
      if (duration.count() <= 0) return !stop->requested();
      return stop->waitFor(duration);
    }
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
    return true;
  }
};

}  // namespace

// The function-local static is built once, even when several threads make the first call together.
Clock& Clock::system() {
  // Never destroyed: engine threads may still sleep while statics go away.
  static SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace zevado
