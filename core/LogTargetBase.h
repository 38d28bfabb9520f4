#pragma once
// Abstract base of every log target. A target is filed in the LogTargetRegistry
// under its name; the registry starts it when it is added and stops it when the
// last registration is removed. The target formats the message itself, after its
// own level test, from the argument list it is handed (its own copy).
//
// The base also holds the set-up every file target shares: choosing the log
// file (openLogFile) and the level with its marker files (setLogLevel). Both
// run during set-up, before other threads log through the target.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/LogFileStream.h"
#include "core/LogHeader.h"
#include "core/LogLevel.h"

namespace zevozo {

class LogTargetBase {
 public:
  LogTargetBase();
  virtual ~LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens filePath on the stream. The base has no file: false.
  virtual bool openStream(LogFileStream& stream);
  virtual bool start() = 0;
  virtual bool stop() = 0;
  // timeMs: milliseconds since the epoch, 0 meaning now. takeSharedLock: whether
  // the target must take the lock it shares with other processes for this write.
  virtual bool log(int level, const char* label1, const char* label2, const char* module,
                   const char* component, const char* errorId, const char* subTag,
                   const char* format, va_list args, int64_t timeMs, bool takeSharedLock) = 0;
  // Writes a header block (see LogHeader); header null means the target's own.
  // The base writes nothing.
  virtual void printHeader(int level, const char* label1, const char* label2, const char* module,
                           const char* component, const LogHeader* header, bool takeSharedLock);

  const std::string& getName() const { return targetName_; }
  void setName(const std::string& name) { targetName_ = name; }
  int getLogLevel() const { return level_; }
  const std::string& getFileName() const { return fileName_; }
  const std::string& getFilePath() const { return filePath_; }
  bool isEnabled() const { return enabled_; }
  bool isStarted() const { return started_; }

  void incrementRegistrationCount();
  void decrementRegistrationCount();
  int getRegistrationCount() const;

  // Sets the level, then lets marker files in the console user's Library/Logs
  // lower it (<name>.trace and <name>.debug after the log file's own name,
  // then vuz.trace and vuz.debug):
  //   <name>.trace -> 10; else <name>.debug -> 20 when the level is above 20
  //   (and vuz.* are not consulted); else vuz.trace -> 10; else vuz.debug -> 20
  //   when the level is above 20.
  // A marker that is a folder does not count. Missing Library and Library/Logs
  // folders are made, mode 0700, for the console user. False when that folder
  // cannot be found (the level is then `level` as given).
  bool setLogLevel(int level);

  // Chooses the log file: `fileName` (null or empty: keep the current name) in
  // `folder` (null or empty: the console user's Library/Logs/Zadarizizo/RUV,
  // made with its parents when missing, mode 0755, for the console user). A
  // file name with a folder part is refused. The file is created through
  // openStream (the target's own stream when started, else a temporary one).
  // On failure the target is disabled and can no longer be started.
  bool openLogFile(const char* fileName, const char* folder);

 protected:
  // The console user's Library/Logs, made (0700) when missing; looked up by the
  // console user's name when byConsoleName, else through the home of the
  // process's home user.
  static bool userLogsFolder(bool byConsoleName, std::string& folder);

  std::string targetName_;
  const std::string separator_ = " | ";
  std::string fileName_ = "Zevozo.log";
  std::string filePath_;
  int level_ = 30;
  LogFileStream stream_;
  bool enabled_ = true;
  bool started_ = false;

 private:
  int registrationCount_ = 0;
  mutable std::mutex registrationMutex_;
};

}  // namespace zevozo
