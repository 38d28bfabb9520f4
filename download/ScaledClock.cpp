/*
 * Multiplies the time elapsed since construction by the factor and adds it to both origins, while
 * sleeps are divided by it, so readings and waits agree.
 */
#include "download/ScaledClock.h"

namespace zevado {

ScaledClock::ScaledClock(Clock& below, uint64_t factor)
    : below_(below),
      factor_(factor == 0 ? 1 : factor),
      originMicros_(below.monotonicMicros()),
      originWallSeconds_(below.wallSeconds()) {}

uint64_t ScaledClock::elapsedMicros() {
  return (below_.monotonicMicros() - originMicros_) * factor_;
}

int64_t ScaledClock::wallSeconds() {
  return originWallSeconds_ + static_cast<int64_t>(elapsedMicros() / 1000000);
}

uint64_t ScaledClock::monotonicMicros() { return originMicros_ + elapsedMicros(); }

bool ScaledClock::sleepFor(std::chrono::microseconds duration, StopSignal* stop) {
  if (duration.count() <= 0) return below_.sleepFor(duration, stop);
  auto factor = static_cast<int64_t>(factor_);
  // Rounds up: 10 microseconds at factor 4 become (10 + 3) / 4 = 3 below, which is 12 scaled.
  return below_.sleepFor(std::chrono::microseconds((duration.count() + factor - 1) / factor),
                         stop);
}

}  // namespace zevado
