/*
 * Writes one log line for a component, looking up the logger and writing under one process-wide
 * mutex.
 */
#include "client/platform/LogCall.h"

#include <cstdarg>

#include "client/controller/RuvodiLibFactory.h"

namespace zaruz::ruvodi::internal {

std::mutex& LogCallMutex() {
  static auto* mutex = new std::mutex();  // never freed: log calls may come late in the exit
  return *mutex;
}

void RuvodiLog(const char* component, int level, const char* errorId, const char* format, ...) {
  if (!format) return;
  // Held until the line is written. std::mutex is not recursive, so logging again from inside
  // GetLogger or LogV would deadlock.
  std::lock_guard<std::mutex> lock(LogCallMutex());
  LoggerHandle logger = zaruz::ruvodi::GetLogger(component ? component : "", "", "");
  if (!logger) return;
  va_list args;
  va_start(args, format);
  logger.LogV(level, errorId, "", format, &args);
  va_end(args);
}

}  // namespace zaruz::ruvodi::internal
