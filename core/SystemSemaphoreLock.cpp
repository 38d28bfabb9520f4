#include "core/SystemSemaphoreLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/RunLeftovers.h"
#include "core/SysVSemaphore.h"
#include "platform/RootPrefix.h"

namespace zevozo {

namespace {

constexpr int kLockSemaphores = 2;

// The effective user's home from the password database, under the root prefix.
std::string HomeFolder() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return "";
  }
  return zzplatform::UnderRoot(found->pw_dir);
}

std::string KeyPathFor(int location, const std::string& name) {
  std::string base;
  if (location == 0) {
    base = sysv::LockKeyFolder(true);
  } else if (location == 1) {
    base = HomeFolder();
    if (base.empty()) return "";
  } else {
    return name;
  }
  return name.empty() ? base : base + "/" + name;
}

// Creates an empty file where nothing exists (a dangling link counts as
// something: it is never followed). True when a file was created here.
bool CreateKeyFileIfMissing(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd == -1) return false;
  ::close(fd);
  return true;
}

}  // namespace

SystemSemaphoreLock::SystemSemaphoreLock(int keyId, int initialValue, int location,
                                         const std::string& name, uint16_t lockIndex)
    : keyId_(keyId),
      initialValue_(initialValue),
      keyPath_(KeyPathFor(location, name)),
      lockIndex_(lockIndex == 0 ? 0 : 1),
      countIndex_(lockIndex == 0 ? 1 : 0) {
  bool createdKeyFile = CreateKeyFileIfMissing(keyPath_);
  // Made to be used at once: the attach here and the first operation after it
  // are one lock operation, with one deadline.
  firstDeadline_ = sysv::LockOperationDeadline();
  openBy(firstDeadline_);
  if (createdKeyFile) ::unlink(keyPath_.c_str());
}

SystemSemaphoreLock::~SystemSemaphoreLock() {
  unlock();
  detach();
}

void SystemSemaphoreLock::detach() {
  if (semId_ != -1) {
    DetachRunLeftoverCountedSet(semId_, countIndex_, lockIndex_, initialValue_, held_ ? 1 : 0,
                                registered_);
  }
  registered_ = false;
  semId_ = -1;
}

void SystemSemaphoreLock::forgetRemovedSet() {
  if (registered_) ForgetRunLeftoverCountedSet(semId_, countIndex_);
  registered_ = false;
  semId_ = -1;
}

sysv::LockDeadline SystemSemaphoreLock::operationDeadline() {
  timedOut_ = false;
  if (firstDeadline_.monotonicNs != 0) {
    const sysv::LockDeadline first = firstDeadline_;
    firstDeadline_ = sysv::LockDeadline{};
    return first;
  }
  return sysv::LockOperationDeadline();
}

bool SystemSemaphoreLock::open() { return openBy(operationDeadline()); }

bool SystemSemaphoreLock::openBy(const sysv::LockDeadline& deadline) {
  if (semId_ != -1) return true;
  if (keyPath_.empty()) return false;
  // A set attached to after the process's leftovers went would stay.
  if (RunLeftoversEnding()) return false;
  key_t key = sysv::KeyFor(keyPath_, keyId_);
  if (key == -1) return false;
  // A set that its last user removed between the look-up and the attach is
  // looked up again (and made anew when nobody has yet), until the deadline.
  for (;;) {
    int id = sysv::OpenOrCreateSet(key, kLockSemaphores, lockIndex_, initialValue_, deadline,
                                   &refusal_);
    if (id == -1) {
      timedOut_ = errno == ETIMEDOUT;
      return false;
    }
    if (sysv::Operate(id, countIndex_, 1, false)) {
      semId_ = id;
      registered_ = RegisterRunLeftoverCountedSet(semId_, countIndex_, lockIndex_, initialValue_);
      return true;
    }
    if (errno != EIDRM && errno != EINVAL) return false;
  }
}

bool SystemSemaphoreLock::outOfTime(const sysv::LockDeadline& deadline) {
  if (!sysv::DeadlinePassed(deadline)) return false;
  timedOut_ = true;
  return true;
}

bool SystemSemaphoreLock::tryLock() {
  if (held_) return true;
  // Each start-over follows a removal by another user: other processes that
  // keep making and removing the set end it at the deadline.
  const sysv::LockDeadline deadline = operationDeadline();
  while (!outOfTime(deadline)) {
    if (!openBy(deadline)) return false;
    sysv::PassSeam(sysv::SeamPoint::kBeforeTake, semId_);
    if (sysv::Operate(semId_, lockIndex_, -1, false)) {
      held_ = true;
      // After the take: the removal by a signal never counts a hold not made.
      if (registered_) NoteRunLeftoverCountedHold(semId_, countIndex_, true);
      return true;
    }
    if (errno == EIDRM || errno == EINVAL) {
      forgetRemovedSet();
      continue;
    }
    if (errno != EAGAIN) return false;
    // Taken: by a holder, or by the user removing the set right now, which
    // holds it only until the set is gone.
    switch (sysv::AwaitRemoval(semId_, countIndex_)) {
      case sysv::RemovalWait::kNoRemoval:
        return false;
      case sysv::RemovalWait::kRemoved:
        forgetRemovedSet();
        break;
      case sysv::RemovalWait::kEnded:
        break;
    }
  }
  return false;
}

bool SystemSemaphoreLock::unlock() {
  if (!held_) return true;
  // Before the release: the removal by a signal never counts a hold given back.
  if (registered_) NoteRunLeftoverCountedHold(semId_, countIndex_, false);
  if (semId_ != -1 && !sysv::Operate(semId_, lockIndex_, 1, false)) {
    if (registered_) NoteRunLeftoverCountedHold(semId_, countIndex_, true);
    return false;
  }
  held_ = false;
  return true;
}

bool SystemSemaphoreLock::isInUse() {
  const sysv::LockDeadline deadline = operationDeadline();
  while (!outOfTime(deadline)) {
    // A set that is not open reads 0.
    if (semId_ == -1) return 0 < initialValue_;
    sysv::PassSeam(sysv::SeamPoint::kBeforeTake, semId_);
    const int value = sysv::Value(semId_, lockIndex_);
    if (value == -1 && (errno == EIDRM || errno == EINVAL)) {
      // Removed by its last other user: this one is attached to the next set.
      forgetRemovedSet();
      openBy(deadline);
      continue;
    }
    if (value >= initialValue_) return false;
    // Held by nobody while the set is removed: then the next set tells.
    if (held_ || value < 0) return true;
    switch (sysv::AwaitRemoval(semId_, countIndex_)) {
      case sysv::RemovalWait::kNoRemoval:
        return true;
      case sysv::RemovalWait::kRemoved:
        forgetRemovedSet();
        openBy(deadline);
        break;
      case sysv::RemovalWait::kEnded:
        break;
    }
  }
  return true;
}

bool IsSystemSemaphoreLockInUse(int keyId, int initialValue, int location,
                                const std::string& name, uint16_t lockIndex, bool* timedOut) {
  SystemSemaphoreLock probe(keyId, initialValue, location, name, lockIndex);
  const bool inUse = !probe.open() || probe.isInUse();
  if (timedOut) *timedOut = probe.timedOut();
  return inUse;
}

}  // namespace zevozo
