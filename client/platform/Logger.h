#pragma once
// The library's one logger (the factory's GetLogger hands it out). A line
// carries the session id, the module name and a component tag ("ruvodi-lib_"
// and the tag); the logger hands each message to the targets that LoggingCore
// files under the logger's name.
//
// The component of a line: LogV uses the tag last set with SetComponentName;
// LogFor takes the caller's own tag, which is how the light handle of
// GetLogger writes, so a line never carries another thread's tag.

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/platform/AbstractLogger.h"

namespace zaruz::ruvodi::internal {

class LoggingCore;
class LogTargetBase;

class Logger : public AbstractLogger {
 public:
  // A null name leaves the name empty.
  explicit Logger(const char* name);
  // Removes, stops and drops the targets it was given (AdoptTarget).
  ~Logger() override;

  // Store the text; a null text is refused (false) and the value kept.
  bool SetSessionId(const char* text);
  bool SetProductName(const char* text);
  bool SetModuleName(const char* text);
  bool SetComponentName(const char* text);
  // A target registered for this logger, removed with it.
  void AdoptTarget(std::shared_ptr<LogTargetBase> target);

  void Trace(const char* format, ...) override ZZ_CLIENT_PRINTF(2, 3);
  void Debug(const char* format, ...) override ZZ_CLIENT_PRINTF(2, 3);
  void Info(const char* format, ...) override ZZ_CLIENT_PRINTF(2, 3);
  void Warn(const char* errorId, const char* format, ...) override ZZ_CLIENT_PRINTF(3, 4);
  void Error(const char* errorId, const char* format, ...) override ZZ_CLIENT_PRINTF(3, 4);
  void Fatal(const char* errorId, const char* format, ...) override ZZ_CLIENT_PRINTF(3, 4);
  void Log(int level, const char* errorId, const char* detail, const char* format, ...) override
      ZZ_CLIENT_PRINTF(5, 6);
  void LogSessionHeader(const char* codecId, const char* deviceId, const char* osUserId,
                        const char* fourth) override;
  void LogV(int level, const char* errorId, const char* detail, const char* format,
            va_list* args) override;
  void LogFor(const std::string& component, int level, const char* errorId, const char* detail,
              const char* format, va_list* args);

  std::string GetName() const { return name_; }
  std::string GetSessionId() const;

 private:
  struct Fields {
    std::string session, product, module, component;
  };
  Fields fields() const;

  std::shared_ptr<LoggingCore> core_;
  const std::string name_;
  mutable std::mutex mutex_;
  Fields fields_;
  std::vector<std::shared_ptr<LogTargetBase>> adopted_;
};

}  // namespace zaruz::ruvodi::internal
