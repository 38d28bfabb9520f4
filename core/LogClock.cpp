/*
 * Reads the system's real-time clock as whole milliseconds, through one shared object made on
 * first use.
 */
#include "core/LogClock.h"

#include <time.h>

namespace zevozo {

namespace {

class SystemLogClock final : public LogClock {
 public:
  int64_t nowMilliseconds() const override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Widened to 64 bits before multiplying; 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

}  // namespace

const LogClock& LogClock::system() {
  static const SystemLogClock clock;
  return clock;
}

}  // namespace zevozo
