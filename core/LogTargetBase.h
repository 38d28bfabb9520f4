#pragma once
// Abstract base of every log target. A target is filed in the LogTargetRegistry
// under its name; the registry starts it when it is added and stops it when the
// last registration is removed. The target formats the message itself, after its
// own level test, from the argument list it is handed (its own copy).

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace zevozo {

class LogTargetBase {
 public:
  LogTargetBase();
  virtual ~LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  virtual bool start() = 0;
  virtual bool stop() = 0;
  // timeMs: milliseconds since the epoch, 0 meaning now. takeSharedLock: whether
  // the target must take the lock it shares with other processes for this write.
  virtual bool log(int level, const char* label1, const char* label2, const char* module,
                   const char* component, const char* errorId, const char* subTag,
                   const char* format, va_list args, int64_t timeMs, bool takeSharedLock) = 0;

  const std::string& getName() const { return targetName_; }
  void setName(const std::string& name) { targetName_ = name; }
  int getLogLevel() const { return level_; }

  void incrementRegistrationCount();
  void decrementRegistrationCount();
  int getRegistrationCount() const;

 protected:
  std::string targetName_;
  const std::string separator_ = " | ";
  std::string fileName_ = "Zevozo.log";
  std::string filePath_;
  int level_ = 30;
  std::ofstream stream_;
  bool enabled_ = true;
  bool started_ = false;

 private:
  int registrationCount_ = 0;
  mutable std::mutex registrationMutex_;
};

}  // namespace zevozo
