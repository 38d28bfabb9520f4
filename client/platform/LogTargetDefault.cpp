/*
 * Formats log records and session headers as single lines and appends them to the target's file.
 * Write filters by level and expands the message, then under writeMutex_ checks rotation, formats
 * and writes. Formatting also records the line's second in lastStamp_, which the next rotation
 * check compares with lastRotation_, so the check has to come before the formatting. Until Start
 * succeeds, and again after Stop, records and headers are dropped and reported as success.
 */
#include "client/platform/LogTargetDefault.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "client/platform/LibraryClock.h"
#include "client/platform/LogMessageRedaction.h"
#include "client/platform/OSUtils.h"
#include "client/platform/TimeTexts.h"
#include "core/LogFileAccess.h"
#include "core/LogRedaction.h"

namespace zaruz::ruvodi::internal {

namespace {

std::string expand(const char* format, va_list* args) {
  if (!format) return {};
  if (!args) return format;
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on its own copy and the caller's
  // list stays usable.
  va_copy(copy, *args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n leaves out the closing null: 511 characters fit the buffer, 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One byte more for the null that vsnprintf writes; the resize below takes it off again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, *args);
  std::vsnprintf(out.data(), out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* name) { SetName(name); }

LogTargetDefault::~LogTargetDefault() { stream_.close(); }

bool LogTargetDefault::OpenStream(zevozo::LogFileStream& stream) {
  stream.close();
  int fd = -1;
  if (filePath_.empty() ||
      zevozo::logfile::OpenForWriting(filePath_, true, &fd, nullptr, 0600) != 0)
    return false;
  stream.attach(fd);
  return stream.good();
}

bool LogTargetDefault::SetDefaultLogPath(const std::string& fileName) {
  std::string folder;
  OSUtils::GetRuvodiLogsFolder(folder);
  if (folder.empty() || !OSUtils::AppendPathComponent(folder, fileName)) return false;
  filePath_ = folder;
  return true;
}

bool LogTargetDefault::Start() {
  if (!enabled_) return false;
  std::lock_guard<std::mutex> lock(writeMutex_);
  // A path chosen earlier by SetLogFile is kept; the logs folder is used only when there is none.
  if (filePath_.empty() && !SetDefaultLogPath(fileName_)) return false;
  if (!OpenStream(stream_)) return false;
  // Both times start at the present second, so the first interval runs from Start.
  lastRotation_ = lastStamp_ = LibraryClock::Current().WallMillis() / 1000;
  Rotate();
  started_ = true;
  return true;
}

bool LogTargetDefault::Stop() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  stream_.close();
  started_ = false;
  return true;
}

// Needs writeMutex_ held. With an interval of 1800 and the last rotation at 1000, a previous stamp
// of 2799 is too early and 2800 is due. After a long pause the first line therefore still joins
// the old content, and the line after it brings the rotation. A failed Rotate leaves lastRotation_
// alone, so the next line tries again.
void LogTargetDefault::CheckRotation() {
  // The previous record's stamp, not the time now: as the format of the
  // rotation rule has it.
  if (lastStamp_ - lastRotation_ >= checkInterval_.load() && Rotate()) lastRotation_ = lastStamp_;
}

bool LogTargetDefault::Write(int level, const std::string& sessionId, const std::string&,
                             const std::string& module, const std::string& component,
                             const std::string& errorId, const std::string&, const char* format,
                             va_list* args, int64_t timeMs) {
  // Tested before the expansion and the lock, so a filtered message costs little. It is no
  // failure, hence true.
  if (level < level_.load() || !format) return true;
  // Expanded outside the lock, so a long message does not hold up other threads.
  std::string message = expand(format, args);
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!started_) return true;
  CheckRotation();
  WriteLine(FormatRecord(timeMs, sessionId, module, component, errorId, message));
  return true;
}

bool LogTargetDefault::WriteSessionHeader(const std::string& sessionId, const std::string& codecId,
                                          const std::string& deviceId, const std::string& osUserId,
                                          const std::string& fourth) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!started_) return true;
  CheckRotation();
  WriteLine(FormatSessionHeader(sessionId, codecId, deviceId, osUserId, fourth));
  return true;
}

bool LogTargetDefault::WriteLine(const std::string& text) { return stream_.writeLine(text); }

std::string LogTargetDefault::FormatTimeStamp(int64_t timeMs) {
  int64_t ms = timeMs != 0 ? timeMs : LibraryClock::Current().WallMillis();
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  // Division rounds towards zero, so times before 1970 are corrected: -1 ms gives 0 and -1, which
  // become second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  // A caller's own timeMs counts here too, so the rotation check follows the stamps of the
  // records, not the time of writing.
  lastStamp_ = seconds;
  char millisText[8];
  // Padded to three digits, 7 giving ":007". The stamp is built in two calls so that this goes
  // between the seconds and the zone offset.
  std::snprintf(millisText, sizeof millisText, ":%03d", static_cast<int>(millis));
  // "%X" of the C locale, spelt out so that the process locale cannot change it.
  return FormatLocalTime(seconds * 1000, "%Y-%m-%dT%H:%M:%S") + millisText +
         FormatLocalTime(seconds * 1000, "%z");
}

std::string LogTargetDefault::GetThreadIdText() {
  return std::to_string(static_cast<long>(::syscall(SYS_gettid)));
}

std::string LogTargetDefault::FormatRecord(int64_t timeMs, const std::string& sessionId,
                                           const std::string& module, const std::string& component,
                                           const std::string& errorId, const std::string& message) {
  std::string text = RedactLogMessage(message);
  // The limit counts bytes of the message alone, without its quotes or the other fields.
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  Fields fields{{"SessionID", sessionId},
                {"Timestamp", FormatTimeStamp(timeMs)},
                {"ThreadID", GetThreadIdText()},
                {"Component", module + "_" + component}};
  // Only ErrorID and Description are left out when empty; an empty session id still gives
  // "SessionID=".
  if (!errorId.empty()) fields.emplace_back("ErrorID", errorId);
  if (!text.empty()) fields.emplace_back("Description", "\"" + text + "\"");
  // Done on the joined line, so ids and component names are covered as well as the message.
  return zevozo::escapeControlsForLog(JoinFields(fields));
}

std::string LogTargetDefault::FormatSessionHeader(const std::string& sessionId,
                                                  const std::string& codecId,
                                                  const std::string& deviceId,
                                                  const std::string& osUserId,
                                                  const std::string& fourth) {
  // Zero stamps the header with the present time, which moves lastStamp_ as a record does.
  Fields fields{{"SessionID", sessionId},  {"Timestamp", FormatTimeStamp(0)},
                {"ThreadID", GetThreadIdText()}, {"CodecID", codecId},
                {"DeviceID", deviceId},    {"OSUserID", osUserId}};
  if (!fourth.empty()) fields.emplace_back("AppUserID", fourth);
  return zevozo::escapeControlsForLog(JoinFields(fields));
}

}  // namespace zaruz::ruvodi::internal
