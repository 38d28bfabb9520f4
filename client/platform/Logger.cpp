/*
 * Turns printf-style calls into lines for the targets filed under the logger's name. The variadic
 * methods pack their arguments into a va_list and go to LogV, which adds the stored component tag,
 * then to LogFor, which copies the other fields and passes the line to LoggingCore. Setters and
 * readers share one mutex, held just while fields are copied or changed, so a target's write never
 * runs under it.
 */
#include "client/platform/Logger.h"

#include "client/platform/LoggingCore.h"

namespace zaruz::ruvodi::internal {

namespace {

// Building a std::string from a null pointer is undefined behaviour, so optional texts pass
// through here first.
const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

Logger::Logger(const char* name) : core_(LoggingCore::GetInstance()), name_(orEmpty(name)) {}

Logger::~Logger() {
  // Only its own targets: after a library reset a newer logger's target may
  // already be filed under the same name.
  for (const auto& target : adopted_) core_->RemoveLogTarget(target);
}

bool Logger::SetSessionId(const char* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.session = text;
  return true;
}

bool Logger::SetProductName(const char* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.product = text;
  return true;
}

bool Logger::SetModuleName(const char* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.module = text;
  return true;
}

bool Logger::SetComponentName(const char* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.component = text;
  return true;
}

void Logger::AdoptTarget(std::shared_ptr<LogTargetBase> target) {
  if (target) adopted_.push_back(std::move(target));
}

std::string Logger::GetSessionId() const { return fields().session; }

// Hands out a copy made under the lock, so the caller can go on reading the strings while a setter
// on another thread replaces them.
Logger::Fields Logger::fields() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fields_;
}

// A macro, not a function: va_start must run in the very method that has the "..." and must name
// its last fixed parameter, here `format`. The null check returns from that method before
// va_start, so no va_list is left open.
#define ZZ_LOGGER_FORWARD(level, errorId, detail)  \
  if (!format) return;                             \
  va_list args;                                    \
  va_start(args, format);                          \
  LogV(level, errorId, detail, format, &args);     \
  va_end(args)

void Logger::Trace(const char* format, ...) { ZZ_LOGGER_FORWARD(kLogTrace, "", ""); }
void Logger::Debug(const char* format, ...) { ZZ_LOGGER_FORWARD(kLogDebug, "", ""); }
void Logger::Info(const char* format, ...) { ZZ_LOGGER_FORWARD(kLogInfo, "", ""); }
void Logger::Warn(const char* errorId, const char* format, ...) {
  ZZ_LOGGER_FORWARD(kLogWarn, orEmpty(errorId), "");
}
void Logger::Error(const char* errorId, const char* format, ...) {
  ZZ_LOGGER_FORWARD(kLogError, orEmpty(errorId), "");
}
void Logger::Fatal(const char* errorId, const char* format, ...) {
  ZZ_LOGGER_FORWARD(kLogFatal, orEmpty(errorId), "");
}
void Logger::Log(int level, const char* errorId, const char* detail, const char* format, ...) {
  ZZ_LOGGER_FORWARD(level, orEmpty(errorId), orEmpty(detail));
}

#undef ZZ_LOGGER_FORWARD

void Logger::LogV(int level, const char* errorId, const char* detail, const char* format,
                  va_list* args) {
  // The temporary copy lives until LogFor returns, so the reference to its component stays valid
  // for the whole call.
  LogFor(fields().component, level, errorId, detail, format, args);
}

void Logger::LogFor(const std::string& component, int level, const char* errorId,
                    const char* detail, const char* format, va_list* args) {
  // Checked again because LogV and LogFor can be called directly, without the check in the macro.
  if (!format) return;
  Fields f = fields();
  core_->Log(name_, level, f.session, f.product, f.module, component, orEmpty(errorId),
             orEmpty(detail), format, args, 0);
}

void Logger::LogSessionHeader(const char* codecId, const char* deviceId, const char* osUserId,
                              const char* fourth) {
  core_->WriteSessionHeader(name_, fields().session, orEmpty(codecId), orEmpty(deviceId),
                            orEmpty(osUserId), orEmpty(fourth));
}

}  // namespace zaruz::ruvodi::internal
