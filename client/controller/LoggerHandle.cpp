/*
 * Forwards printf-style log calls to the shared logger under the handle's component tag. The level
 * methods gather their arguments into a va_list and go through LogV, which does nothing on an
 * empty handle.
 */
#include "client/controller/LoggerHandle.h"

namespace zaruz::ruvodi {

using namespace internal;

void LoggerHandle::LogV(int level, const char* errorId, const char* detail, const char* format,
                        va_list* args) {
  if (logger_) logger_->LogFor(component_, level, errorId, detail, format, args);
}

void LoggerHandle::LogSessionHeader(const char* codecId, const char* deviceId,
                                    const char* osUserId, const char* fourth) {
  if (logger_) logger_->LogSessionHeader(codecId, deviceId, osUserId, fourth);
}

// A macro because va_start must run in the variadic function itself. A null format returns before
// va_start, so no list is left open. It expands to several statements and has to remain the whole
// body of its method.
#define ZZ_HANDLE_FORWARD(level, errorId)  \
  if (!format) return;                     \
  va_list args;                            \
  va_start(args, format);                  \
  LogV(level, errorId, "", format, &args); \
  va_end(args)

void LoggerHandle::Trace(const char* format, ...) { ZZ_HANDLE_FORWARD(kLogTrace, ""); }
void LoggerHandle::Debug(const char* format, ...) { ZZ_HANDLE_FORWARD(kLogDebug, ""); }
void LoggerHandle::Info(const char* format, ...) { ZZ_HANDLE_FORWARD(kLogInfo, ""); }
void LoggerHandle::Warn(const char* errorId, const char* format, ...) {
  ZZ_HANDLE_FORWARD(kLogWarn, errorId);
}
void LoggerHandle::Error(const char* errorId, const char* format, ...) {
  ZZ_HANDLE_FORWARD(kLogError, errorId);
}
void LoggerHandle::Fatal(const char* errorId, const char* format, ...) {
  ZZ_HANDLE_FORWARD(kLogFatal, errorId);
}

#undef ZZ_HANDLE_FORWARD

}  // namespace zaruz::ruvodi
