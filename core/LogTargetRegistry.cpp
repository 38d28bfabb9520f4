/*
 * Keeps raw target pointers in lists by name and passes a log call on to the whole list for its
 * name. Adding, removing, logging and counting take the same recursive lock, so no other thread
 * can change a list while a message goes round it. Adding starts a target and raises its
 * registration count; removing lowers the count and stops the target at zero.
 */
#include "core/LogTargetRegistry.h"

#include <algorithm>

namespace zevozo {

LogTargetRegistry* LogTargetRegistry::getInstance() {
  // Never destroyed: targets and loggers may still log from static destructors.
  static LogTargetRegistry* instance = new LogTargetRegistry();
  return instance;
}

bool LogTargetRegistry::addTarget(LogTargetBase* target) {
  if (!target) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The start comes before the look-up, so a failed start leaves the map and the count as they
  // were.
  if (!target->start()) return false;
  auto it = targets_.find(target->getName());
  if (it == targets_.end()) {
    target->incrementRegistrationCount();
    targets_[target->getName()].push_back(target);
    return true;
  }
  auto& list = it->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->incrementRegistrationCount();
  list.push_back(target);
  return true;
}

bool LogTargetRegistry::removeTarget(LogTargetBase* target) {
  if (!target) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = targets_.find(target->getName());
  if (it == targets_.end()) return true;
  auto& list = it->second;
  auto pos = std::find(list.begin(), list.end(), target);
  if (pos == list.end()) return false;
  target->decrementRegistrationCount();
  bool result = true;
  // A failed stop only changes the result: the target still leaves the list below.
  if (target->getRegistrationCount() == 0) result = target->stop();
  list.erase(pos);
  // Dropping the emptied list means a filed name has at least one target, and removing the same
  // target once more then returns true, as for an unknown name.
  if (list.empty()) targets_.erase(it);
  return result;
}

void LogTargetRegistry::logToTargets(const char* name, int level, const char* label1,
                                     const char* label2, const char* module,
                                     const char* component, const char* errorId,
                                     const char* subTag, const char* format, va_list args,
                                     int64_t timeMs) {
  if (!name) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = targets_.find(name);
  if (it == targets_.end()) return;
  for (LogTargetBase* target : it->second) {
    // Reading a va_list uses it up, so a second target given the same one could not read the
    // arguments from the start.
    va_list copy;
    va_copy(copy, args);
    target->log(level, label1, label2, module, component, errorId, subTag, format, copy, timeMs,
                true);
    va_end(copy);
  }
}

size_t LogTargetRegistry::targetCount(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = targets_.find(name);
  return it == targets_.end() ? 0 : it->second.size();
}

}  // namespace zevozo
