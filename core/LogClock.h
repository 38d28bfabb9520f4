#pragma once
// The wall clock of the log file target: line time stamps, the 900-second size
// check, the names of rotated copies and the dates that the cleanup keeps all
// come from it, so tests can hand in a clock of their own.

#include <cstdint>

namespace zevozo {

class LogClock {
 public:
  virtual ~LogClock() = default;
  // Milliseconds since the epoch.
  virtual int64_t nowMilliseconds() const = 0;

  // The system's real-time clock; lives for the whole process.
  static const LogClock& system();
};

}  // namespace zevozo
