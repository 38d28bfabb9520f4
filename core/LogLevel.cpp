/*
 * Turns the seven level numbers into names; matching is exact, so 35 gives "ALL", not the nearest
 * level.
 */
#include "core/LogLevel.h"

namespace zevozo {

const char* LogLevelName(int level) {
  switch (level) {
    case kLogTrace: return "TRACE";
    case kLogDebug: return "DEBUG";
    case kLogInfo: return "INFO";
    case kLogWarn: return "WARN";
    case kLogError: return "ERROR";
    case kLogFatal: return "FATAL";
    case kLogNone: return "NONE";
    default: return "ALL";
  }
}

}  // namespace zevozo
