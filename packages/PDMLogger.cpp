/*
 * Hands printf-style lines to one process-wide logger and drops them while none is set.
 */
#include "packages/PDMLogger.h"

#include <cstdarg>

namespace zzpackages {

PDMLogger& PDMLogger::getInstance() {
  static PDMLogger instance;
  return instance;
}

void PDMLogger::setLogger(zevozo::Logger* logger, const std::string& component) {
  component_ = component;
  logger_.store(logger);
}

void PDMLog(int level, const char* tag, const char* format, ...) {
  zevozo::Logger* logger = PDMLogger::getInstance().getLogger();
  if (!logger || !format) return;
  va_list args;
  va_start(args, format);
  // A tag passed with a level below 40, say 30, is replaced by an empty one.
  logger->logV(level, "", level >= 40 && tag ? tag : "", format, args);
  va_end(args);
}

}  // namespace zzpackages
