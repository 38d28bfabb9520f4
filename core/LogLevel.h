#pragma once
// Log levels are plain integers; targets write a line whose level is at least
// their own. Names are what appears in the level column of a line.

namespace zevozo {

enum LogLevel : int {
  kLogTrace = 10,
  kLogDebug = 20,
  kLogInfo = 30,
  kLogWarn = 40,
  kLogError = 50,
  kLogFatal = 60,
  kLogNone = 70,
};

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE"; "ALL" for any other value.
const char* LogLevelName(int level);

}  // namespace zevozo
