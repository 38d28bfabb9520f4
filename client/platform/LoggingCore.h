#pragma once
// The registry of the library's log targets: target name -> targets in
// registration order. The logger named "Ruvodi" writes to the targets filed as
// "Ruvodi".
//
// Lifetime: one process-wide registry that is never freed, so a late log call
// of an ending thread still finds it. At process end its teardown puts the
// library into the shutdown state (RuvodiLibFactory::EnterShutdownState: no
// logger is handed out any more) and then removes every target.
//
// Threads: a guard covers the map; a line is written to a copy of the target
// list, and a target removed meanwhile stays alive until that line is done.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zaruz::ruvodi::internal {

class LogTargetBase;

class LoggingCore {
 public:
  static std::shared_ptr<LoggingCore> GetInstance();

  // Starts the target (also one already registered); a failed start leaves it
  // out (false). A new registration counts one reference.
  bool AddLogTarget(const std::shared_ptr<LogTargetBase>& target);
  // False for null or a target not in its name's list; true when the name has
  // no list. The last reference stops the target (the result is Stop's).
  bool RemoveLogTarget(const std::shared_ptr<LogTargetBase>& target);
  void RemoveAllLogTargets();
  // The targets filed under the name, in order.
  std::vector<std::shared_ptr<LogTargetBase>> TargetsOf(const std::string& name) const;

  void Log(const std::string& loggerName, int level, const std::string& sessionId,
           const std::string& product, const std::string& module, const std::string& component,
           const std::string& errorId, const std::string& detail, const char* format,
           va_list* args, int64_t timeMs);
  void WriteSessionHeader(const std::string& loggerName, const std::string& sessionId,
                          const std::string& codecId, const std::string& deviceId,
                          const std::string& osUserId, const std::string& fourth);

  // Process end: shutdown state, then every target removed.
  void TearDown();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<LogTargetBase>>> targets_;
};

}  // namespace zaruz::ruvodi::internal
