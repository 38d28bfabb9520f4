#pragma once
// A lock shared by every process of the machine, on a System V set of two
// semaphores keyed on ftok(key path, key id) (only the id's low 8 bits count):
// the lock semaphore starts at `initialValue` and each taker subtracts 1 (so up
// to initialValue holders at once), and the user count, which every attached
// object raises by 1. Every change is registered for undo, so a process that
// dies releases what it took; the last object to detach removes the set.
// A set is removed only by a detach that, in one semop, counts its object
// out, finds nobody else counted and nobody holding the lock and takes the
// whole lock (sysv::DetachCounted): an object that attached or took the lock
// meanwhile keeps the set, so the lock never has two holders in two sets. A
// taker or a check that finds the lock taken by such a removal waits until
// the set is gone and looks the key up again; one whose set went under it
// looks the key up again too: neither reports a removal as a holder.
// While attached, the set is registered as a run leftover (RunLeftovers.h):
// a process stopped by a signal or ending through exit() without detaching
// removes it when no other process is attached and nobody else holds the
// lock, and no set is attached to once that removal has begun. A set in the
// making is given its value by its next user (sysv::OpenOrCreateSet). Every
// operation ends by its deadline (sysv::LockOperationDeadline): a set on the
// key that keeps being remade makes it fail, timedOut() then saying so.
//
// Key path by location:
//   0: "/tmp" under the root prefix, + "/" + name when the name is not empty;
//   1: the home folder (password database, under the root prefix), + "/" + name
//      when the name is not empty;
//   other: the name itself (a name is then required).
// A key path where nothing exists gets an empty file for the time the set is
// opened and loses it again. A later opener that creates the file anew may get
// another inode and therefore another key: only a key path that stays in place
// (location 0 without a name, the one the installer uses) names one lock for
// every process.
//
// `held` belongs to this object, not to a thread: a second tryLock on a holding
// object answers true at once. A set of the key that belongs to someone other
// than this user, the console user or root is refused (SysVSemaphore.h):
// refusal() then says why. Nothing here logs.

#include <cstdint>
#include <string>

#include "core/SysVSemaphore.h"

namespace zevozo {

class SystemSemaphoreLock {
 public:
  // lockIndex 0 puts the lock semaphore first and the count second; any other
  // value the other way round. Attaches to (or creates) the set at once.
  SystemSemaphoreLock(int keyId, int initialValue, int location, const std::string& name,
                      uint16_t lockIndex);
  // Releases a held lock, detaches, and removes the set when no user is left
  // (and nobody holds the lock).
  ~SystemSemaphoreLock();
  SystemSemaphoreLock(const SystemSemaphoreLock&) = delete;
  SystemSemaphoreLock& operator=(const SystemSemaphoreLock&) = delete;

  // Attaches to the set (creating it when no process has), adding this object to
  // the user count. True when attached; true at once when already attached.
  // The construction and the first of open, tryLock and isInUse after it
  // share one deadline; every later call has its own.
  bool open();
  // Takes the lock without waiting for a holder (a removal of the set under
  // way is waited for: the lock is then taken in the next set). True when this
  // object holds it afterwards; attaches first when it is not attached.
  bool tryLock();
  // True when not held or released; false when the release fails (still held).
  bool unlock();
  // Whether some process holds the lock: the lock semaphore is below
  // initialValue (an unopened set reads 0, an unreadable one -1). A set
  // removed meanwhile, or being removed, is not in use: the object attaches to
  // the next set of the key and reads that.
  bool isInUse();

  const std::string& keyPath() const { return keyPath_; }
  int semId() const { return semId_; }
  bool isHeld() const { return held_; }
  uint16_t lockIndex() const { return lockIndex_; }
  uint16_t countIndex() const { return countIndex_; }
  // Why the last attempt to attach was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }
  // The last open, tryLock or isInUse (or the constructor's attach) ran out
  // of time: a set on the key kept being remade.
  bool timedOut() const { return timedOut_; }

 private:
  bool openBy(const sysv::LockDeadline& deadline);
  // The deadline of the operation that begins: the construction's for the
  // first one after it, a new one after that. Clears timedOut.
  sysv::LockDeadline operationDeadline();
  // True (and timedOut) once the deadline passed.
  bool outOfTime(const sysv::LockDeadline& deadline);
  // Out of the count; the set goes when nobody else is left in it.
  void detach();
  // The set was removed by another user: nothing of it is this object's any more.
  void forgetRemovedSet();

  int keyId_;
  int semId_ = -1;
  int initialValue_;
  bool held_ = false;
  bool registered_ = false;  // as a run leftover
  bool timedOut_ = false;
  sysv::LockDeadline firstDeadline_;  // 0 once used
  std::string keyPath_;
  std::string refusal_;
  uint16_t lockIndex_;
  uint16_t countIndex_;
};

// Whether some process holds the lock these arguments describe. A temporary lock
// is built and destroyed (so a set nobody else uses is created and removed
// again); true when it cannot be opened, since a lock that cannot be checked
// counts as in use. *timedOut, when given, is the temporary lock's timedOut().
bool IsSystemSemaphoreLockInUse(int keyId, int initialValue, int location,
                                const std::string& name, uint16_t lockIndex,
                                bool* timedOut = nullptr);

}  // namespace zevozo
