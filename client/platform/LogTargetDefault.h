#pragma once
// The library's file target: one line per record, appended to a file in the
// user's logs folder (~/Library/Logs/Ruvodi) that is created 0600 and never
// reached through a link (core/LogFileAccess.h); each line is one write.
//
// A record line, fields joined by one space:
//   SessionID=<id> Timestamp=2026-12-13T11:05:48:123+0100 ThreadID=<tid>
//   Component=<module>_<tag> [ErrorID=<id>] [Description="<message>"]
// The message is expanded in full, redacted (LogMessageRedaction.h), then cut
// to 4095 bytes; the quotes around it are not escaped. Control characters of
// the whole line are then spelt out (core/LogRedaction.h), so no message
// makes a line of its own. A session header line carries SessionID,
// Timestamp, ThreadID, CodecID, DeviceID, OSUserID and, when the fourth value
// is not empty, "AppUserID".
//
// Rotation: at start, and before a line whose predecessor was stamped at least
// the check interval after the last rotation (LogTargetBase.h).
//
// Threads: the write lock covers the rotation check, the formatting and the
// write of one line, and Start and Stop.

#include <mutex>

#include "client/platform/LogTargetBase.h"

namespace zaruz::ruvodi::internal {

class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char* name);
  ~LogTargetDefault() override;

  bool OpenStream(zevozo::LogFileStream& stream) override;
  // False when disabled or the file cannot be opened; then rotates once.
  bool Start() override;
  bool Stop() override;
  bool WriteSessionHeader(const std::string& sessionId, const std::string& codecId,
                          const std::string& deviceId, const std::string& osUserId,
                          const std::string& fourth) override;
  bool Write(int level, const std::string& sessionId, const std::string& product,
             const std::string& module, const std::string& component, const std::string& errorId,
             const std::string& detail, const char* format, va_list* args, int64_t timeMs) override;

  // The path becomes the logs folder and the file name.
  bool SetDefaultLogPath(const std::string& fileName);

  // Record formats (the second of the stamp becomes the last-stamp time).
  std::string FormatRecord(int64_t timeMs, const std::string& sessionId, const std::string& module,
                           const std::string& component, const std::string& errorId,
                           const std::string& message);
  std::string FormatSessionHeader(const std::string& sessionId, const std::string& codecId,
                                  const std::string& deviceId, const std::string& osUserId,
                                  const std::string& fourth);
  std::string FormatTimeStamp(int64_t timeMs);
  static std::string GetThreadIdText();

  static constexpr size_t kMaxMessageLength = 4095;

 private:
  void CheckRotation();
  bool WriteLine(const std::string& text);

  int64_t lastRotation_ = 0;
  int64_t lastStamp_ = 0;
  std::mutex writeMutex_;
};

}  // namespace zaruz::ruvodi::internal
