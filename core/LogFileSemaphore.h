#pragma once
// The write lock that every process writing one log file shares: a System V
// set of two semaphores keyed on ftok(log file path, 11). Semaphore 0 counts
// the targets attached to the file, semaphore 1 is the lock (1 = free). The
// user's process and the elevated one both attach: the set belongs to the
// console user with mode 0600 (root reaches it by privilege), and a set of
// anyone else is refused (SysVSemaphore.h), refusal() saying why.
//
// Every change is registered for undo, so a process that dies releases the
// lock and its place in the count. The last target to detach removes the set,
// in one semop that also takes the whole lock (sysv::DetachCounted): a target
// that attached or took the lock meanwhile keeps the set, so the lock never
// has two holders in two sets. While attached, the set is registered as a run
// leftover (RunLeftovers.h), so that a process stopped by a signal or ending
// through exit() without detaching removes it too when no other process is
// attached and nobody else holds the lock. A set in the making is given its
// value by its next opener (sysv::OpenOrCreateSet). Opening and taking end by
// their deadline (sysv::LockOperationDeadline), whatever is made and removed
// on the key meanwhile.
// Nothing here logs.

#include <string>

#include "core/SysVSemaphore.h"

namespace zevozo {

class LogFileSemaphore {
 public:
  LogFileSemaphore() = default;
  // Detaches (close()) when still attached.
  ~LogFileSemaphore();
  LogFileSemaphore(const LogFileSemaphore&) = delete;
  LogFileSemaphore& operator=(const LogFileSemaphore&) = delete;

  // Attaches to the set of the file (creating it, with the lock free, when no
  // process has) and counts this holder. True at once when already attached;
  // false when the key cannot be made (no file at the path), the set cannot
  // be reached, or the process's end has begun (RunLeftoversEnding), and the
  // id stays -1.
  bool open(const std::string& filePath);

  // Takes the lock, waiting at most waitMs milliseconds for a holder. A set
  // removed while this holder was attached, or being removed (its remover
  // holds the lock only until the set is gone), is left for the next set of
  // the key, attached anew. False when the time ran out, the set cannot be
  // had, or the holder is not attached.
  bool take(int waitMs);
  // Gives the lock back.
  bool release();

  // Leaves the count; removes the set when this was its last user and nobody
  // holds the lock (called while this process holds none). True when not
  // attached or when the set is gone; false when the count could not be
  // changed. The id is -1 afterwards in every case.
  bool close();

  int id() const { return semId_; }
  // Why the last open was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }

  static constexpr int kProjectId = 11;
  static constexpr unsigned short kCountIndex = 0;
  static constexpr unsigned short kLockIndex = 1;

 private:
  bool openBy(const std::string& filePath, const sysv::LockDeadline& deadline);
  // The set was removed by another user: nothing of it is this holder's any more.
  void forgetRemovedSet();

  int semId_ = -1;
  bool registered_ = false;  // as a run leftover
  std::string path_;
  std::string refusal_;
};

}  // namespace zevozo
