/*
 * Files targets by name and hands each line to those under the logger's name. Log and
 * WriteSessionHeader take a copy of the list from TargetsOf and call the targets with the mutex
 * released, so a slow target does not block registration. A target is started before it is filed,
 * and taken off its list before its reference is dropped. A static object runs TearDown at exit,
 * while the registry itself stays allocated.
 */
#include "client/platform/LoggingCore.h"

#include <algorithm>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/LogTargetBase.h"

namespace zaruz::ruvodi::internal {

namespace {

// Runs the registry's teardown when static objects are destroyed at exit.
struct TearDownAtExit {
  explicit TearDownAtExit(std::shared_ptr<LoggingCore> core) : core_(std::move(core)) {}
  ~TearDownAtExit() { core_->TearDown(); }
  std::shared_ptr<LoggingCore> core_;
};

}  // namespace

std::shared_ptr<LoggingCore> LoggingCore::GetInstance() {
  // Never freed (see the header); the teardown object holds a reference.
  static auto* instance = new std::shared_ptr<LoggingCore>(std::make_shared<LoggingCore>());
  // Static objects are destroyed in reverse order of construction, so statics completed before the
  // first GetInstance call still exist when this teardown runs.
  static TearDownAtExit teardown(*instance);
  return *instance;
}

bool LoggingCore::AddLogTarget(const std::shared_ptr<LogTargetBase>& target) {
  if (!target || !target->Start()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = targets_[target->GetName()];
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  // Counted once per filing: a duplicate has already returned above, so the single release in
  // RemoveLogTarget balances it.
  target->AddReference();
  list.push_back(target);
  return true;
}

bool LoggingCore::RemoveLogTarget(const std::shared_ptr<LogTargetBase>& target) {
  if (!target) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(target->GetName());
    if (it == targets_.end()) return true;
    auto pos = std::find(it->second.begin(), it->second.end(), target);
    if (pos == it->second.end()) return false;
    // An emptied list stays under its name. Removing the same target a second time therefore
    // returns false, while a name that was never filed returns true.
    it->second.erase(pos);
  }
  // Release and Stop run after the lock's scope has ended, so a slow Stop does not hold up other
  // threads' log lines.
  target->ReleaseReference();
  return target->GetReferenceCount() <= 0 ? target->Stop() : true;
}

void LoggingCore::RemoveAllLogTargets() {
  // Works from a copy because RemoveLogTarget locks the same non-recursive mutex and erases from
  // the lists that would otherwise be walked here.
  std::map<std::string, std::vector<std::shared_ptr<LogTargetBase>>> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = targets_;
  }
  for (const auto& [name, list] : copy)
    for (const auto& target : list) RemoveLogTarget(target);
}

std::vector<std::shared_ptr<LogTargetBase>> LoggingCore::TargetsOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = targets_.find(name);
  return it == targets_.end() ? std::vector<std::shared_ptr<LogTargetBase>>{} : it->second;
}

void LoggingCore::Log(const std::string& loggerName, int level, const std::string& sessionId,
                      const std::string& product, const std::string& module,
                      const std::string& component, const std::string& errorId,
                      const std::string& detail, const char* format, va_list* args,
                      int64_t timeMs) {
  for (const auto& target : TargetsOf(loggerName)) {
    if (args) {
      // Formatting uses up a va_list, so each target gets a fresh copy; with a shared one the
      // second target would read past the arguments.
      va_list copy;
      va_copy(copy, *args);
      target->Write(level, sessionId, product, module, component, errorId, detail, format, &copy,
                    timeMs);
      va_end(copy);
    } else {
      target->Write(level, sessionId, product, module, component, errorId, detail, format, nullptr,
                    timeMs);
    }
  }
}

void LoggingCore::WriteSessionHeader(const std::string& loggerName, const std::string& sessionId,
                                     const std::string& codecId, const std::string& deviceId,
                                     const std::string& osUserId, const std::string& fourth) {
  for (const auto& target : TargetsOf(loggerName))
    target->WriteSessionHeader(sessionId, codecId, deviceId, osUserId, fourth);
}

void LoggingCore::TearDown() {
  zaruz::ruvodi::RuvodiLibFactory::EnterShutdownState();
  RemoveAllLogTargets();
}

}  // namespace zaruz::ruvodi::internal
