#pragma once
// The process-wide log callback. Framework code logs through ZevozoLog (module
// "ZevozoUtils"); application code through AppLog (module "VURO", component =
// its class name). Both reach the application context's logger once it has
// installed the application hook.

#include <cstdarg>

#include "core/Logger.h"

// (level, module, component, error id, sub-tag, format, arguments) -> ignored
// result. The arguments travel as a va_list so that variadic callers can forward
// them without formatting first.
typedef long (*ZevozoLogCallback)(int level, const char* module, const char* component,
                                  const char* errorId, const char* subTag, const char* format,
                                  va_list args);

// Stores both (either may be null), replacing earlier values. Always true.
bool SetZevozoLogCallback(ZevozoLogCallback callback, zevozo::Logger* fallbackLogger);

// Framework log rule: callback with module "ZevozoUtils" when set; else the
// fallback logger's log() with the component in the sub-tag column; else dropped.
void ZevozoLog(int level, const char* component, const char* format, ...) ZZ_PRINTF(3, 4);
void ZevozoLogV(int level, const char* component, const char* format, va_list args);

// For framework calls that may be handed a logger of their own: that logger's
// logV (the component in the sub-tag column) when there is one, else ZevozoLog.
void ZevozoLogTo(zevozo::Logger* logger, int level, const char* component, const char* format, ...)
    ZZ_PRINTF(4, 5);
void ZevozoLogToV(zevozo::Logger* logger, int level, const char* component, const char* format,
                  va_list args);

// As ZevozoLogTo, naming the calling method too: the callback receives it as its
// sub-tag, an attached logger in its sub-tag column after the component.
void ZevozoLogMethodTo(zevozo::Logger* logger, int level, const char* component, const char* method,
                       const char* format, ...) ZZ_PRINTF(5, 6);
void ZevozoLogMethodToV(zevozo::Logger* logger, int level, const char* component,
                        const char* method, const char* format, va_list args);

struct AppLogHookRecord {
  ZevozoLogCallback callback;
  const char* module;  // "VURO"
};
extern AppLogHookRecord AppLogHook;

// The logger that the application hook writes to (the application context's
// logger); null makes the hook a no-op. Set by the application context.
void SetAppLogHookLogger(zevozo::Logger* logger);
zevozo::Logger* GetAppLogHookLogger();

// The application hook itself: writes through the hook logger with the call's
// module in both the module and sub-tag columns, and the call's fifth argument
// (the sub-tag parameter, as a rule empty) in the error-id column.
long AppLogHookCallback(int level, const char* module, const char* component,
                        const char* errorId, const char* subTag, const char* format,
                        va_list args);

// Application call shape: AppLogHook.callback(level, "VURO", component, "", "", ...).
void AppLog(int level, const char* component, const char* format, ...) ZZ_PRINTF(3, 4);
