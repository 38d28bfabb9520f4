#pragma once
// The front end through which the library's components write printf-style
// messages. Formats must be fixed texts: the arguments carry what varies.

#include <cstdarg>

#include "client/platform/LogLevel.h"

namespace zaruz::ruvodi::internal {

class AbstractLogger {
 public:
  virtual ~AbstractLogger() = default;
  // Levels 10, 20, 30: no error id.
  virtual void Trace(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3) = 0;
  virtual void Debug(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3) = 0;
  virtual void Info(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3) = 0;
  // Levels 40, 50, 60 with an error id (null: none).
  virtual void Warn(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4) = 0;
  virtual void Error(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4) = 0;
  virtual void Fatal(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4) = 0;
  virtual void Log(int level, const char* errorId, const char* detail, const char* format, ...)
      ZZ_CLIENT_PRINTF(5, 6) = 0;
  virtual void LogSessionHeader(const char* codecId, const char* deviceId, const char* osUserId,
                                const char* fourth) = 0;
  // A null args: the format itself is the message.
  virtual void LogV(int level, const char* errorId, const char* detail, const char* format,
                    va_list* args) = 0;
};

}  // namespace zaruz::ruvodi::internal
