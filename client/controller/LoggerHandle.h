#pragma once
// What GetLogger hands out: a light handle on the library's one logger that
// carries the caller's component tag, so the tag of a line is always its log
// site's. It shares the logger, so a line in flight completes across a
// library reset. Empty (false) when the library is shut down.

#include <cstdarg>
#include <memory>
#include <string>

#include "client/platform/Logger.h"

namespace zaruz::ruvodi {

class LoggerHandle {
 public:
  LoggerHandle() = default;
  LoggerHandle(std::shared_ptr<internal::Logger> logger, std::string component)
      : logger_(std::move(logger)), component_(std::move(component)) {}

  explicit operator bool() const { return logger_ != nullptr; }
  internal::Logger* get() const { return logger_.get(); }
  const std::string& component() const { return component_; }

  void Trace(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3);
  void Debug(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3);
  void Info(const char* format, ...) ZZ_CLIENT_PRINTF(2, 3);
  void Warn(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4);
  void Error(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4);
  void Fatal(const char* errorId, const char* format, ...) ZZ_CLIENT_PRINTF(3, 4);
  void LogV(int level, const char* errorId, const char* detail, const char* format, va_list* args);
  void LogSessionHeader(const char* codecId, const char* deviceId, const char* osUserId,
                        const char* fourth);

 private:
  std::shared_ptr<internal::Logger> logger_;
  std::string component_;
};

}  // namespace zaruz::ruvodi
