#pragma once
// zevozo::Logger: a logger name plus four column labels (label1, label2, module,
// component). Each call is forwarded to the targets filed under the logger name
// in the LogTargetRegistry; the call supplies the error id and sub-tag columns.
//
// Null guards: a null format drops the line; the *For variants also drop it for a
// null component (and, for warnFor/errorFor/fatalFor, a null error id).

#include <cstdarg>
#include <string>

#include "core/LogLevel.h"

#define ZZ_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

namespace zevozo {

class LogTargetRegistry;

class AbstractLogger {
 public:
  virtual void trace(const char* format, ...) ZZ_PRINTF(2, 3) = 0;
  virtual void debug(const char* format, ...) ZZ_PRINTF(2, 3) = 0;
  virtual void info(const char* format, ...) ZZ_PRINTF(2, 3) = 0;
  virtual void warn(const char* errorId, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void error(const char* errorId, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void fatal(const char* errorId, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void log(int level, const char* errorId, const char* subTag, const char* format, ...)
      ZZ_PRINTF(5, 6) = 0;
  virtual void logV(int level, const char* errorId, const char* subTag, const char* format,
                    va_list args) = 0;
  virtual void traceFor(const char* component, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void debugFor(const char* component, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void infoFor(const char* component, const char* format, ...) ZZ_PRINTF(3, 4) = 0;
  virtual void warnFor(const char* component, const char* errorId, const char* format, ...)
      ZZ_PRINTF(4, 5) = 0;
  virtual void errorFor(const char* component, const char* errorId, const char* format, ...)
      ZZ_PRINTF(4, 5) = 0;
  virtual void fatalFor(const char* component, const char* errorId, const char* format, ...)
      ZZ_PRINTF(4, 5) = 0;

 protected:
  ~AbstractLogger() = default;
};

class Logger final : public AbstractLogger {
 public:
  Logger(const char* name, const char* label1, const char* label2, const char* module,
         const char* component);
  explicit Logger(const char* name);
  ~Logger() = default;

  bool setModuleName(const char* module);
  bool setComponentName(const char* component);
  // label2 is "Admin" for a root process and "Setup" otherwise (set before sharing).
  void setLabel2(const char* label2) { label2_ = label2 ? label2 : ""; }

  const std::string& loggerName() const { return loggerName_; }
  const std::string& label1() const { return label1_; }
  const std::string& label2() const { return label2_; }
  const std::string& moduleName() const { return moduleName_; }
  const std::string& componentName() const { return componentName_; }

  void trace(const char* format, ...) override ZZ_PRINTF(2, 3);
  void debug(const char* format, ...) override ZZ_PRINTF(2, 3);
  void info(const char* format, ...) override ZZ_PRINTF(2, 3);
  void warn(const char* errorId, const char* format, ...) override ZZ_PRINTF(3, 4);
  void error(const char* errorId, const char* format, ...) override ZZ_PRINTF(3, 4);
  void fatal(const char* errorId, const char* format, ...) override ZZ_PRINTF(3, 4);
  void log(int level, const char* errorId, const char* subTag, const char* format, ...) override
      ZZ_PRINTF(5, 6);
  void logV(int level, const char* errorId, const char* subTag, const char* format,
            va_list args) override;
  void traceFor(const char* component, const char* format, ...) override ZZ_PRINTF(3, 4);
  void debugFor(const char* component, const char* format, ...) override ZZ_PRINTF(3, 4);
  void infoFor(const char* component, const char* format, ...) override ZZ_PRINTF(3, 4);
  void warnFor(const char* component, const char* errorId, const char* format, ...) override
      ZZ_PRINTF(4, 5);
  void errorFor(const char* component, const char* errorId, const char* format, ...) override
      ZZ_PRINTF(4, 5);
  void fatalFor(const char* component, const char* errorId, const char* format, ...) override
      ZZ_PRINTF(4, 5);

  // One line with the module and component given for this line only, without
  // storing them: the application hook uses it so that concurrent callers never
  // see each other's labels.
  void logWithLabels(int level, const char* module, const char* component, const char* errorId,
                     const char* subTag, const char* format, va_list args);

 private:
  void emit(int level, const char* component, const char* errorId, const char* subTag,
            const char* format, va_list args);

  LogTargetRegistry* registry_;
  std::string label1_;
  std::string label2_;
  std::string moduleName_;
  std::string componentName_;
  std::string loggerName_;
};

}  // namespace zevozo
