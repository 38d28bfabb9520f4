#pragma once
// zevozo::LogTargetDefault: the log file target. It writes the lines of the
// loggers filed under its name to one file (the installer's "ROZ.log", the
// download engine's "ZAV.log"), which the user's process and the elevated one
// share. Set-up: construct, openLogFile, setLogLevel, then add to the
// LogTargetRegistry (which calls start); the owner removes it again (stop)
// before destroying it.
//
// A line:
//   <MM/DD/YY HH:MM:SS:mmm> | [LEVEL] | label1 | label2 | module | component |
//   errorId | subTag | <thread id> | <euid> | <message>
// local time; a missing text gives an empty column. The message is formatted
// in full, redacted (redactMessage), then cut to 4094 characters. Control
// characters anywhere in the line are then spelt out (escapeControlsForLog), so
// each message stays one line whatever text it carries.
//
// Every line is written while holding the file's shared write lock
// (LogFileSemaphore). The lock is awaited at most lockWaitMilliseconds (5 s);
// when it cannot be had, or the lock set could not be opened at start, the
// line is dropped.
//
// Rotation: at start, before a line when the previous line came 900 s or
// more after the last size check, and before a line once this target has
// written rotationCheckBytes (1 MiB) since the last check (a burst of lines
// must not fill the disk within the 900 s), the size of the file is read. At 10 MiB (20
// MiB at level 20, 50 MiB at level 10) the file is copied to
// "<name> YYYY-MM-DD HH-MM-SS.<ext>" beside it and emptied in place; the next
// line is preceded by the header block (level 30). Then old copies are cleaned
// up: of the copies dated today and yesterday the two newest stay with the
// live file, every other file whose name begins with the log's base name is
// deleted, unless "<log folder>/vuz.trace" begins with exactly "keeplogs" and
// holds nothing more.
//
// Repeats: an error line (level 50 and above) whose level, columns and
// message equal those of one of the last four distinct error lines written is
// not written again but counted. The count is written as that line followed
// by " … repeated N times" when the line leaves those four or the target
// stops, so a failure that repeats in a loop leaves a few lines, not
// millions.
//
// Threads: any thread may log; start, stop, openLogFile and setLogLevel run
// during set-up and teardown. Nothing that runs under the lock logs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogClock.h"
#include "core/LogFileSemaphore.h"
#include "core/LogHeader.h"
#include "core/LogSystemFacts.h"
#include "core/LogTargetBase.h"

namespace zevozo {

class LogTargetDefault : public LogTargetBase {
 public:
  // Level 30 through setLogLevel with the default file name "Zevozo.log";
  // nothing is opened. The facts (for the header block) and the clock default
  // to LogSystemFacts::getDefault() and LogClock::system(); either, when
  // given, must outlive the target.
  explicit LogTargetDefault(const char* name, const LogSystemFacts* facts = nullptr,
                            const LogClock* clock = nullptr);
  // Detaches from the lock set (removing it when no one else uses it) and
  // closes the file. It does not remove the target from the registry.
  ~LogTargetDefault() override;

  // Opens filePath for appending on the stream. A symbolic link at the path is
  // removed first (the file is then made anew); a path below a linked folder
  // or a file with several hard links is refused. A new file is mode 0644 and
  // belongs to the console user.
  bool openStream(LogFileStream& stream) override;
  // False when disabled or the file cannot be opened. Opens the lock set (a
  // failure there still starts the target, which then writes nothing) and
  // runs the size check.
  bool start() override;
  // Closes the file and detaches from the lock set. Always true.
  bool stop() override;
  // Always true.
  bool log(int level, const char* label1, const char* label2, const char* module,
           const char* component, const char* errorId, const char* subTag, const char* format,
           va_list args, int64_t timeMs, bool takeSharedLock) override;
  // Writes the top line, the entries and the bottom line through log at
  // `level`. header null: the stored header; with merge set: merged into the
  // stored header, which is then written; otherwise that header alone.
  // takeSharedLock false means the caller holds the target's lock.
  void printHeader(int level, const char* label1, const char* label2, const char* module,
                   const char* component, const LogHeader* header, bool takeSharedLock) override;
  // The text and a line feed to the file, at once. False when not written.
  virtual bool writeLine(const std::string& text);

  // Hides secrets in a message. A message holding "eyJ" and, from there on,
  // ".eyJ" (an access or device token) becomes kTokenMessage as a whole (the
  // result is then true and the line is written as WARN). Otherwise the values
  // of the XML elements named in sensitiveKeys (tags compared without regard
  // to ASCII case) and the string values of the JSON members "password",
  // "proxypassword" and "proxy-password" become "****"; empty values stay.
  bool redactMessage(std::string& message) const;

  const LogHeader& getHeader() const { return header_; }
  bool isHeaderPending() const { return headerPending_; }
  // For tests: how long a line waits for the shared lock.
  void setLockWaitMilliseconds(int ms) { lockWaitMs_ = ms; }
  // Bytes this target writes between two size checks (0: only the 900 s check).
  void setRotationCheckBytes(uint64_t bytes) { rotationCheckBytes_ = bytes; }

  static constexpr size_t kMaxMessageLength = 4094;
  static constexpr int64_t kRotationCheckSeconds = 900;
  static constexpr uint64_t kRotationCheckBytes = 1024 * 1024;
  static constexpr size_t kRepeatMemory = 4;
  static constexpr int kRepeatLevel = kLogError;
  static constexpr int kLockWaitMilliseconds = 5000;
  static constexpr int kKeepDays = 2;
  static constexpr const char* kTokenMessage = "Found access/device token. Log skipped.";

 private:
  bool writeMessage(int level, const char* label1, const char* label2, const char* module,
                    const char* component, const char* errorId, const char* subTag,
                    const char* format, va_list* args, int64_t timeMs, bool takeSharedLock);
  void writeHeld(int level, const char* label1, const char* label2, const char* module,
                 const char* component, const char* errorId, const char* subTag, const char* format,
                 va_list* args, int64_t timeMs);
  // Takes this process's turn, then the shared lock, both within the lock
  // wait; false leaves neither held. releaseLocks gives both back.
  bool takeLocks();
  void releaseLocks();
  bool takeTurn(std::chrono::steady_clock::time_point deadline);
  void giveTurn();
  bool checkRotation();
  // An error line seen among the recent ones is counted (true: not written).
  bool countRepeat(const std::string& body);
  // The time column of a line at `ms`; its whole seconds go to *seconds.
  static std::string lineStamp(int64_t ms, int64_t* seconds);
  void writeRepeatCount(const std::string& stamp, size_t index);
  // Under the locks: the counts not written yet.
  void writeRepeatCounts();
  bool copyAndEmptyLog(const std::string& copyPath);
  void cleanUpOldLogs(int days);
  void fillHeader();

  std::unique_ptr<LogFileSemaphore> semaphore_;
  // Held when the semaphore set could not be had and the file's own lock
  // stands in for it.
  bool fileLockHeld_ = false;
  LogHeader header_;
  std::atomic<bool> headerPending_{false};
  bool showThreadId_ = true;
  int64_t lastRotationCheck_ = 0;
  int64_t lastLineTime_ = 0;
  std::atomic<uint64_t> rotationCheckBytes_{kRotationCheckBytes};
  uint64_t bytesSinceRotationCheck_ = 0;
  // The recent distinct error lines, oldest first: the line without its time
  // and thread columns (the comparison key), the line split around them, and
  // how often it came again unwritten.
  struct RecentError {
    std::string key;
    std::string head;  // level and label columns, up to the thread column
    std::string tail;  // euid and message
    uint64_t repeats = 0;
  };
  std::vector<RecentError> recentErrors_;
  std::vector<std::string> sensitiveKeys_;
  const LogSystemFacts& facts_;
  const LogClock& clock_;
  // Threads of this process take turns before the shared lock: a flag under a
  // mutex, so that the wait is bounded and the target's fields are guarded in
  // a way the thread tools see.
  std::mutex turnMutex_;
  std::condition_variable turnFree_;
  bool turnTaken_ = false;
  std::atomic<int> lockWaitMs_{kLockWaitMilliseconds};
};

}  // namespace zevozo
