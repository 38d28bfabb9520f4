#include "download/EngineLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/LogTargetDefault.h"
#include "core/LogTargetRegistry.h"
#include "download/IConsoleUser.h"
#include "download/LocalFileAccess.h"
#include "platform/ConsoleUser.h"
#include "platform/OwnedPath.h"

namespace zevado {

namespace {

constexpr mode_t kLogFolderMode = 0755;
constexpr mode_t kLibraryFolderMode = 0700;

std::mutex& logMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::atomic<bool> gOpen{false};

// Owned by the log while it is open; guarded by logMutex().
std::unique_ptr<zevozo::LogTargetDefault>& logTarget() {
  static auto* target = new std::unique_ptr<zevozo::LogTargetDefault>();
  return *target;
}

zevozo::Logger& theLogger() {
  static zevozo::Logger* logger = new zevozo::Logger(kEngineLoggerName);
  return *logger;
}

void handOver(const std::string& folder, const zzplatform::PathOwner& owner) {
  int walked = -1;
  if (zzplatform::OpenOwnedFolder(folder, owner, false, zzplatform::kDefaultMode, &walked) != 0)
    return;
  // The walk hands out a path-only descriptor; the folder itself is opened
  // through it, so no name is looked up again.
  int fd = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(walked);
  if (fd < 0) return;
  // Failures are not reported: the log works without the hand-over.
  (void)::fchown(fd, owner.uid, owner.gid);
  (void)::fchmod(fd, kLogFolderMode);
  ::close(fd);
}

// Makes the log folder and returns it; "" when it cannot be made. Nothing here
// may log through the engine logger: the log is being opened.
std::string prepareLogFolder() {
  std::string home;
  if (!getConsoleUserHomeDirectory(systemConsoleUser(), home)) return "";
  uid_t consoleUid = 0;
  bool consoleUser = systemConsoleUser().consoleUserId(consoleUid);
  zzplatform::UserInfo user;
  if (!zzplatform::LookupUserByUid(consoleUser ? consoleUid : ::geteuid(), &user)) return "";
  zzplatform::PathOwner owner{user.uid, user.gid};

  std::string logs = home + "/Library/Logs";
  if (zzplatform::MakeOwnedFolders(logs, owner, kLibraryFolderMode) != 0) return "";
  std::string folder = engineLogFolder(home);
  mode_t mode = consoleUser ? kLogFolderMode : zzplatform::kDefaultMode;
  if (zzplatform::MakeOwnedFolders(folder, owner, mode) != 0) return "";
  if (consoleUser) {
    for (const char* part : {"/Zadarizizo", "/Zadarizizo/RUV", "/Zadarizizo/RUV/ZaruzDownload"})
      handOver(logs + part, owner);
  }
  return folder;
}

}  // namespace

std::string engineLogFolder(const std::string& home) {
  return home + "/Library/Logs/Zadarizizo/RUV/ZaruzDownload";
}

void openEngineLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (gOpen.load()) return;
  theLogger();
  auto target = std::make_unique<zevozo::LogTargetDefault>(kEngineLoggerName);
  std::string folder = prepareLogFolder();
  if (!folder.empty() && target->openLogFile(kEngineLogFileName, folder.c_str())) {
    target->setLogLevel(kEngineLogLevel);
    zevozo::LogTargetRegistry::getInstance()->addTarget(target.get());
  }
  logTarget() = std::move(target);
  gOpen.store(true, std::memory_order_release);
}

zevozo::Logger& engineLogger() {
  if (!gOpen.load(std::memory_order_acquire)) openEngineLog();
  return theLogger();
}

void closeEngineLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (!gOpen.load()) return;
  auto& target = logTarget();
  // Once removed, no thread writes through the target any more (the registry
  // delivers lines under its own lock), so it can go.
  if (target) zevozo::LogTargetRegistry::getInstance()->removeTarget(target.get());
  target.reset();
  gOpen.store(false, std::memory_order_release);
}

bool isEngineLogOpen() { return gOpen.load(); }

}  // namespace zevado
