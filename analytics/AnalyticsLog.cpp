/*
 * Forwards printf-style messages to the installer's logger, passing a missing error tag on as "".
 */
#include "analytics/AnalyticsLog.h"

#include <cstdarg>

namespace AnalyticsFramework {

void AnalyticsLog(zevozo::Logger* logger, int level, const char* errorTag, const char* format,
                  ...) {
  // Returning before va_start means no va_end is owed.
  if (!logger || !format) return;
  va_list args;
  va_start(args, format);
  logger->logV(level, errorTag ? errorTag : "", "", format, args);
  va_end(args);
}

}  // namespace AnalyticsFramework
