#pragma once
// A clock on which time passes a whole number of times faster than on the
// clock below it: every sleep lasts 1/factor of its duration there, and the
// monotonic and wall times move factor microseconds per microsecond there,
// from the moment the scaled clock was made. The engine runs on it unchanged,
// so a tool can let the engine wait out long waits (a server's Retry-After, a
// back-off) in a fraction of the time while every wait still takes place, in
// the same order and with the same stop signals.
//
// A sleep below lasts at least duration / factor (rounded up to a whole
// microsecond), so that a sleeper never sees less than its duration go by on
// the scaled monotonic time. All members may be called from any thread.

#include <chrono>
#include <cstdint>

#include "download/Clock.h"

namespace zevado {

class ScaledClock final : public Clock {
 public:
  // factor 0 counts as 1.
  ScaledClock(Clock& below, uint64_t factor);

  int64_t wallSeconds() override;
  uint64_t monotonicMicros() override;
  bool sleepFor(std::chrono::microseconds duration, StopSignal* stop) override;

  uint64_t factor() const { return factor_; }

 private:
  // Scaled microseconds since the clock was made.
  uint64_t elapsedMicros();

  Clock& below_;
  const uint64_t factor_;
  const uint64_t originMicros_;
  const int64_t originWallSeconds_;
};

}  // namespace zevado
