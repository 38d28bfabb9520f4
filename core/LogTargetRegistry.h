#pragma once
// Process-wide map from a target name to the targets filed under it, in the order
// of registration. The registry owns no target. Nothing that runs under the
// registry lock logs.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogTargetBase.h"

namespace zevozo {

class LogTargetRegistry {
 public:
  static LogTargetRegistry* getInstance();

  // Starts the target, then files it under its name. False for a null target or
  // when start fails (nothing is filed then). Adding a filed target again starts
  // it again but files and counts it only once.
  bool addTarget(LogTargetBase* target);

  // True when the name was never filed (nothing stopped); false when the name's
  // list lacks this target. When the target's count drops to 0 the result is
  // that of its stop().
  bool removeTarget(LogTargetBase* target);

  // Hands the message to every target of the name, each with its own copy of args.
  void logToTargets(const char* name, int level, const char* label1, const char* label2,
                    const char* module, const char* component, const char* errorId,
                    const char* subTag, const char* format, va_list args, int64_t timeMs);

  // For tests: whether the name is filed and how many targets it has.
  size_t targetCount(const std::string& name) const;

 private:
  LogTargetRegistry() = default;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::vector<LogTargetBase*>> targets_;
};

}  // namespace zevozo
