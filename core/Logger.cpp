/*
 * Turns printf-style calls into a single registry call that carries the logger's stored labels.
 * The variadic methods differ only in which columns the caller supplies; they gather their
 * arguments into a va_list and go through emit, which adds the logger name, both labels and the
 * module. logWithLabels goes to the registry directly, because its module comes from the caller as
 * well. Formatting is left to the targets, so format and arguments travel on unexpanded.
 */
#include "core/Logger.h"

#include "core/LogTargetRegistry.h"

namespace zevozo {

namespace {
// Building a std::string from a null pointer is undefined, so nullable text passes through here
// first. The result is either the argument itself or a literal, so there is nothing to free.
const char* orEmpty(const char* s) { return s ? s : ""; }
}  // namespace

// The registry pointer is fetched once and kept; this is sound because the registry instance is
// never destroyed.
Logger::Logger(const char* name, const char* label1, const char* label2, const char* module,
               const char* component)
    : registry_(LogTargetRegistry::getInstance()),
      label1_(orEmpty(label1)),
      label2_(orEmpty(label2)),
      moduleName_(orEmpty(module)),
      componentName_(orEmpty(component)),
      loggerName_(orEmpty(name)) {}

Logger::Logger(const char* name) : Logger(name, nullptr, nullptr, nullptr, nullptr) {}

bool Logger::setModuleName(const char* module) {
  // Null leaves the stored name as it was, while an empty string replaces it.
  if (!module) return false;
  moduleName_ = module;
  return true;
}

bool Logger::setComponentName(const char* component) {
  if (!component) return false;
  componentName_ = component;
  return true;
}

// The component is a parameter, not read from componentName_, so that the For variants can replace
// it for a single line. The c_str pointers are valid only while the strings stay unchanged, so
// labels must not be set while another thread logs through the same logger.
void Logger::emit(int level, const char* component, const char* errorId, const char* subTag,
                  const char* format, va_list args) {
  registry_->logToTargets(loggerName_.c_str(), level, label1_.c_str(), label2_.c_str(),
                          moduleName_.c_str(), component, errorId, subTag, format, args, 0);
}

void Logger::logWithLabels(int level, const char* module, const char* component,
                           const char* errorId, const char* subTag, const char* format,
                           va_list args) {
  // Unlike the For variants, a null component does not drop the line here; it goes out with that
  // column empty, and the stored names are not used in its place.
  if (!format) return;
  registry_->logToTargets(loggerName_.c_str(), level, label1_.c_str(), label2_.c_str(),
                          orEmpty(module), orEmpty(component), orEmpty(errorId), orEmpty(subTag),
                          format, args, 0);
}

// These bodies are macros because va_start has to run in the variadic function itself, so a shared
// helper can only take the finished va_list. The null check returns before va_start, so no va_end
// is owed on that path.
#define ZZ_LOG_PLAIN(fn, lvl)                                    \
  void Logger::fn(const char* format, ...) {                     \
    if (!format) return;                                         \
    va_list args;                                                \
    va_start(args, format);                                      \
    emit(lvl, componentName_.c_str(), "", "", format, args);     \
    va_end(args);                                                \
  }

// A null error id becomes an empty column and the line still goes out: warn(nullptr, "x") logs
// "x".
#define ZZ_LOG_ERRID(fn, lvl)                                                \
  void Logger::fn(const char* errorId, const char* format, ...) {           \
    if (!format) return;                                                     \
    va_list args;                                                            \
    va_start(args, format);                                                  \
    emit(lvl, componentName_.c_str(), orEmpty(errorId), "", format, args);   \
    va_end(args);                                                            \
  }

// The given component stands in for componentName_ on this line only; the stored one is not
// touched.
#define ZZ_LOG_FOR(fn, lvl)                                                  \
  void Logger::fn(const char* component, const char* format, ...) {         \
    if (!component || !format) return;                                       \
    va_list args;                                                            \
    va_start(args, format);                                                  \
    emit(lvl, component, "", "", format, args);                              \
    va_end(args);                                                            \
  }

// Here the error id is required: warnFor("Net", nullptr, "x") logs nothing, although warn(nullptr,
// "x") does log.
#define ZZ_LOG_FOR_ERRID(fn, lvl)                                                           \
  void Logger::fn(const char* component, const char* errorId, const char* format, ...) {   \
    if (!component || !errorId || !format) return;                                          \
    va_list args;                                                                           \
    va_start(args, format);                                                                 \
    emit(lvl, component, errorId, "", format, args);                                        \
    va_end(args);                                                                           \
  }

// The level is fixed by the method name; the form with an error id starts at warn. A new method
// needs a line here and matching declarations in both classes of the header.
ZZ_LOG_PLAIN(trace, kLogTrace)
ZZ_LOG_PLAIN(debug, kLogDebug)
ZZ_LOG_PLAIN(info, kLogInfo)
ZZ_LOG_ERRID(warn, kLogWarn)
ZZ_LOG_ERRID(error, kLogError)
ZZ_LOG_ERRID(fatal, kLogFatal)
ZZ_LOG_FOR(traceFor, kLogTrace)
ZZ_LOG_FOR(debugFor, kLogDebug)
ZZ_LOG_FOR(infoFor, kLogInfo)
ZZ_LOG_FOR_ERRID(warnFor, kLogWarn)
ZZ_LOG_FOR_ERRID(errorFor, kLogError)
ZZ_LOG_FOR_ERRID(fatalFor, kLogFatal)

void Logger::log(int level, const char* errorId, const char* subTag, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  emit(level, componentName_.c_str(), orEmpty(errorId), orEmpty(subTag), format, args);
  va_end(args);
}

// The va_list stays the caller's: it is not ended here, and the caller must call va_end after the
// return.
void Logger::logV(int level, const char* errorId, const char* subTag, const char* format,
                  va_list args) {
  emit(level, componentName_.c_str(), errorId, subTag, format, args);
}

}  // namespace zevozo
