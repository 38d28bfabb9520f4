#pragma once
// A mutex shared by every process of the machine: one System V semaphore (1 when
// free, 0 when taken) keyed on ftok("/tmp" under the root prefix, key id). Only
// the low 8 bits of the id take part in the key, so ids that agree there name the
// same mutex. Taking and releasing are registered for undo: when a holder dies
// the system frees the mutex. The set stays unless removeWhenReleased is set:
// then unlock removes it, still holding the mutex, when no other process waits
// for it, and so does a stop by signal (core/RunLeftovers.h) while this object
// holds it. Removing the set is the release: a taker that had the removed set
// open looks the key up again and makes a new set when there is none. A set
// in the making is given its value by its next taker (sysv::OpenOrCreateSet)
// and read as free by a check. Every operation ends by its deadline
// (sysv::LockOperationDeadline): a set on the key that keeps being remade
// makes it fail, timedOut() then saying so.
//
// `held` belongs to this object, not to a thread: a second tryLock on a holding
// object answers true at once. A set of the key that belongs to someone other
// than this user, the console user or root is neither taken nor read
// (SysVSemaphore.h): refusal() then says why. Nothing here logs.

#include <string>

namespace ZevozoUtils {

class SystemLevelMutex {
 public:
  // Stores the id; nothing is opened until tryLock.
  explicit SystemLevelMutex(int keyId);
  // Releases the mutex when this object holds it.
  virtual ~SystemLevelMutex();
  SystemLevelMutex(const SystemLevelMutex&) = delete;
  SystemLevelMutex& operator=(const SystemLevelMutex&) = delete;

  // Takes the mutex without waiting, creating its set when no process has yet.
  // True when this object holds it afterwards.
  virtual bool tryLock();
  // True when not held or released; false when the release fails (still held).
  virtual bool unlock();
  // True while some process (this one included) holds the mutex. Creates nothing
  // and gives nothing a value; no set, a set in the making, an unreadable or a
  // refused one answers false.
  virtual bool isHeldByAnyProcess();
  // Blocks until no process holds the mutex; the mutex is not held afterwards.
  // True at once when no set exists or it is in the making (nobody holds
  // it); false when waiting fails or the set is
  // refused, and at once when this object itself holds the mutex (it could never
  // be released).
  virtual bool waitUntilReleased();

  // For a lock that only this installer's processes use: the set goes when
  // it is released and nobody else wants it. Set before tryLock.
  void setRemoveWhenReleased(bool remove) { removeWhenReleased_ = remove; }

  int keyId() const { return keyId_; }
  int semId() const { return semId_; }
  bool isHeld() const { return held_; }
  // Why the last look at the set was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }
  // The last tryLock, isHeldByAnyProcess or waitUntilReleased ran out of
  // time looking the key up: a set on it kept being remade.
  bool timedOut() const { return timedOut_; }

 private:
  int keyId_;
  int semId_ = -1;
  bool held_ = false;
  bool removeWhenReleased_ = false;
  bool timedOut_ = false;
  std::string refusal_;
};

// Whether any process holds the mutex of this id (a temporary mutex's
// isHeldByAnyProcess); *timedOut, when given, is its timedOut().
bool IsSystemLevelMutexHeld(int keyId, bool* timedOut = nullptr);

}  // namespace ZevozoUtils
