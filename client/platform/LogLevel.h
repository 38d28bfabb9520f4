#pragma once
// Levels of the client library's logging. A message carries 10 to 60; a target
// any of them, and writes a message whose level is at least its own: ALL lets
// everything through, NONE drops everything, FATAL included.

namespace zaruz::ruvodi::internal {

enum LogLevel : int {
  kLogAll = 0,
  kLogTrace = 10,
  kLogDebug = 20,
  kLogInfo = 30,
  kLogWarn = 40,
  kLogError = 50,
  kLogFatal = 60,
  kLogNone = 70,
};

}  // namespace zaruz::ruvodi::internal

#define ZZ_CLIENT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
