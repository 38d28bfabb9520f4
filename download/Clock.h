#pragma once
// The engine's only source of time, so that every timing path (back-off,
// Retry-After, stalls, dead connections, file retries, the adaptive
// controller's samples) can be driven by a test clock without real waiting.
//
// Contract for implementations:
// - wallSeconds: seconds since the epoch, as time() gives them; may jump.
// - monotonicMicros: microseconds from an arbitrary origin; never decreases.
// - sleepFor: sleeps the duration on the monotonic time line. With a stop
//   signal the sleep ends early when a stop is requested (also one requested
//   before the call); the result is then false. True when the whole duration
//   passed. A zero or negative duration returns at once (false only when a
//   stop is requested).
// All members may be called from any thread.

#include <chrono>
#include <cstdint>

#include "download/StopSignal.h"

namespace zevado {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual int64_t wallSeconds() = 0;
  virtual uint64_t monotonicMicros() = 0;
  virtual bool sleepFor(std::chrono::microseconds duration, StopSignal* stop) = 0;

  uint64_t monotonicMillis() { return monotonicMicros() / 1000; }
  bool sleepMillis(int64_t ms, StopSignal* stop = nullptr) {
    return sleepFor(std::chrono::milliseconds(ms), stop);
  }

  // The process's real clock (system time, steady clock, condition-variable sleeps).
  static Clock& system();
};

}  // namespace zevado
