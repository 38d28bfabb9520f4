/*
 * Routes printf-style log calls to whichever destination is installed. The variadic functions only
 * wrap their arguments in a va_list and hand over to a forwarding function. Framework calls prefer
 * a logger passed in, then the global callback, then the fallback logger; application calls go
 * through AppLogHook to a separate hook logger. A message that finds no destination is dropped
 * silently.
 */
#include "core/ZevozoLog.h"

#include <atomic>
#include <string>

namespace {
std::atomic<ZevozoLogCallback> g_callback{nullptr};
// Borrowed pointers: nothing here deletes a logger, so whoever installs one must replace it or set
// null before destroying it.
std::atomic<zevozo::Logger*> g_fallbackLogger{nullptr};
std::atomic<zevozo::Logger*> g_hookLogger{nullptr};
}  // namespace

AppLogHookRecord AppLogHook = {&AppLogHookCallback, "VURO"};

bool SetZevozoLogCallback(ZevozoLogCallback callback, zevozo::Logger* fallbackLogger) {
  g_callback.store(callback);
  g_fallbackLogger.store(fallbackLogger);
  return true;
}

void ZevozoLogV(int level, const char* component, const char* format, va_list args) {
  if (!format) return;
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // replaces the callback in between. The return matters too: a va_list the callback has read
  // cannot be passed on to the fallback.
  if (ZevozoLogCallback cb = g_callback.load()) {
    cb(level, "ZevozoUtils", component ? component : "", "", "", format, args);
    return;
  }
  if (zevozo::Logger* fallback = g_fallbackLogger.load()) {
    fallback->logV(level, "", component ? component : "", format, args);
  }
}

void ZevozoLog(int level, const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZevozoLogV(level, component, format, args);
  va_end(args);
}

void ZevozoLogToV(zevozo::Logger* logger, int level, const char* component, const char* format,
                  va_list args) {
  if (logger) {
    logger->logV(level, "", component ? component : "", format, args);
  } else {
    ZevozoLogV(level, component, format, args);
  }
}

void ZevozoLogTo(zevozo::Logger* logger, int level, const char* component, const char* format,
                 ...) {
  va_list args;
  va_start(args, format);
  ZevozoLogToV(logger, level, component, format, args);
  va_end(args);
}

// Repeats the destination order instead of delegating to ZevozoLogV, because the callback takes
// component and method as separate arguments while a logger gets them joined in one tag.
void ZevozoLogMethodToV(zevozo::Logger* logger, int level, const char* component,
                        const char* method, const char* format, va_list args) {
  if (!format) return;
  // Component "Engine" with method "start" gives "Engine::start"; a null or empty method gives
  // plain "Engine", without the colons.
  const std::string tag = std::string(component ? component : "") + (method && *method ? "::" : "") +
                          (method ? method : "");
  if (logger) {
    logger->logV(level, "", tag.c_str(), format, args);
  } else if (ZevozoLogCallback cb = g_callback.load()) {
    cb(level, "ZevozoUtils", component ? component : "", "", method ? method : "", format, args);
  } else if (zevozo::Logger* fallback = g_fallbackLogger.load()) {
    fallback->logV(level, "", tag.c_str(), format, args);
  }
}

void ZevozoLogMethodTo(zevozo::Logger* logger, int level, const char* component, const char* method,
                       const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZevozoLogMethodToV(logger, level, component, method, format, args);
  va_end(args);
}

void SetAppLogHookLogger(zevozo::Logger* logger) { g_hookLogger.store(logger); }
zevozo::Logger* GetAppLogHookLogger() { return g_hookLogger.load(); }

long AppLogHookCallback(int level, const char* module, const char* component,
                        const char* /*errorId*/, const char* subTag, const char* format,
                        va_list args) {
  zevozo::Logger* logger = g_hookLogger.load();
  if (!logger) return 0;
  // The error-id column shows the call's fifth argument; the module doubles as
  // the sub-tag so that application lines read "VURO" in both columns.
  logger->logWithLabels(level, module, component, subTag, module, format, args);
  return 0;
}

void AppLog(int level, const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Called through the record rather than directly, so changing AppLogHook's callback or module
  // redirects every AppLog call.
  AppLogHook.callback(level, AppLogHook.module, component, "", "", format, args);
  va_end(args);
}
