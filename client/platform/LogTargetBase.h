#pragma once
// A target of the library logger: its name (the LoggingCore key), level, log
// file and the periodic copy of the file (rotation).
//
// Level (ConfigureLogLevel): the given level, unless the log-control file
// "RuvodiClient_<name>.ruvodilogcontrolconfig" in the logs folder (LogControl.h)
// parses and converts, which sets any level and may lower the rotation
// interval to its uploadInterval; otherwise the first marker file found in the
// logs folder makes the target more verbose: "<stem>.trace" (10),
// "<stem>.debug" (20, only above 20, and it ends the search), "vuz.trace",
// "vuz.debug". The stem is the file name without its extension at that moment.
//
// Rotation (Rotate, under the target's write lock): a non-empty log file is
// copied to "<path without extension> YYYY-MM-DD HH-MM-SS-mmm.<extension>"
// (a new 0600 file, no link followed) and emptied only when the copy is
// complete; a path holding "RuvodiClient_default.log" is never rotated.
// Copies are never deleted here.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/platform/LogLevel.h"
#include "core/LogFileStream.h"

namespace zaruz::ruvodi::internal {

class LogTargetBase {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  LogTargetBase();
  virtual ~LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens the file at the target's path on the stream.
  virtual bool OpenStream(zevozo::LogFileStream& stream) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool WriteSessionHeader(const std::string& sessionId, const std::string& codecId,
                                  const std::string& deviceId, const std::string& osUserId,
                                  const std::string& fourth) = 0;
  // A null args: the format itself is the message. timeMs 0: now.
  virtual bool Write(int level, const std::string& sessionId, const std::string& product,
                     const std::string& module, const std::string& component,
                     const std::string& errorId, const std::string& detail, const char* format,
                     va_list* args, int64_t timeMs) = 0;

  bool SetName(const char* name);
  std::string GetName() const { return name_; }
  int GetLevel() const { return level_.load(); }
  int64_t GetCheckInterval() const { return checkInterval_.load(); }
  std::string GetFileName() const { return fileName_; }
  std::string GetFilePath() const { return filePath_; }
  bool IsEnabled() const { return enabled_; }

  void ConfigureLogLevel(int level, const std::string& name);
  // Chooses the log file: `name` (null or empty: the current file name) must
  // be a bare file name; `folder` (null or empty: the logs folder, made when
  // missing). Creates the file (0600) or, when started, reopens the stream on
  // it. The result becomes the enabled flag; false also for a name with a
  // folder part, which disables the target.
  bool SetLogFile(const char* name, const char* folder);
  // Called with the write lock held.
  bool Rotate();
  std::string JoinFields(const Fields& fields) const;
  void CloseStream();

  void AddReference();
  void ReleaseReference();
  int GetReferenceCount() const;

  static constexpr const char* kDefaultFileName = "RuvodiClientDefault.log";
  static constexpr int64_t kDefaultCheckInterval = 1800;

 protected:
  // Empties the log file in place (no link followed).
  bool TruncateLogFile();

  std::string name_;
  const std::string separator_ = " ";
  std::string fileName_ = kDefaultFileName;
  std::string filePath_;
  std::atomic<int> level_{kLogInfo};
  std::atomic<int64_t> checkInterval_{kDefaultCheckInterval};
  zevozo::LogFileStream stream_;
  bool enabled_ = true;
  bool started_ = false;

 private:
  bool CopyLogTo(const std::string& copyPath);

  int references_ = 0;
  mutable std::mutex referenceMutex_;
};

}  // namespace zaruz::ruvodi::internal
