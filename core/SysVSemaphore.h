#pragma once
// System V semaphore calls shared by the system-wide locks (SystemLevelMutex,
// SystemSemaphoreLock, LogFileSemaphore).
//
// Keys are predictable, so any local user could create a set first. A set is
// therefore used only when it belongs to the pair of processes of one install:
// its creator and its owner are each this process's user, root or the console
// user (the unelevated end, which a root process serves), and it grants nothing
// to group or others. New sets are created with mode 0600; a root process hands
// a new set to the console user (IPC_SET of the owner), so that the user's
// process reaches it as well, root keeping its access through its privilege.
// A set of the right owners that is open wider (left by an older installer) is
// narrowed to 0600 by root or its owner; any other set is refused with a text
// that says why. Nothing here logs.

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace zevozo::sysv {

// The key folder of the system-wide locks: "/tmp" under the root prefix. With
// create, a missing folder is made (with its parents, mode 01777 like /tmp).
std::string LockKeyFolder(bool create);

// ftok of the path and id (only the id's low 8 bits count); -1 on failure.
key_t KeyFor(const std::string& path, int id);

// The made mark. Every set this project makes has one semaphore more than
// the lock's other users (peers, older builds) give it, last, so that they use
// theirs undisturbed: the mark, 0 while the set is in the making. Whoever
// gives the set its value does so in one semop: mark waits for 0, mark plus
// 1, the lock's value, without waiting and without undo (the value outlives
// its giver). The creator makes that semop, and so does a next user that
// finds the mark at 0: exactly one of them succeeds, the other finds the set
// made and uses it as it is. Whether a set was made is decided by that semop
// alone, never by its age or by reading its values, so a creator paused at
// any moment never shares a lock. `nsems` below is always the number of
// semaphores without the mark: keys are looked up with it (a larger set is
// accepted) and the set's own size tells the two kinds apart.
//
// A set of exactly `nsems` semaphores is a peer's or an older build's: it is
// used as it is and never refused or removed for its size, and only for such
// a set does the age rule (kUnmadeSetAgeSeconds) tell a set in the making
// from one that a stopped creator left. A set of any other size is refused.

// One lock operation's bound in time (open, take or check), on
// CLOCK_MONOTONIC: every look-up and every start-over of the operation ends
// by it, whatever other processes make and remove on the key meanwhile.
struct LockDeadline {
  int64_t monotonicNs = 0;
};
// Seconds a lock operation may last beyond the age of a set in the making.
constexpr int kLockDeadlineMarginSeconds = 5;
// Now plus the age (kUnmadeSetAgeSeconds, or the test's) plus the margin.
LockDeadline LockOperationDeadline();
bool DeadlinePassed(const LockDeadline& deadline);

// The id of the existing set for the key; -1 when there is none (errno
// ENOENT) or it cannot be reached, and -1 with errno ETIMEDOUT when the
// deadline passed first. A set that exists but is refused (see above) also
// gives -1, with the reason in *refusal when given; otherwise *refusal is
// cleared. Nothing is given a value: *made is false for a set of this project
// in the making, which is therefore neither held nor taken.
int OpenExistingSet(key_t key, int nsems, const LockDeadline& deadline, bool* made,
                    std::string* refusal = nullptr);

// The existing set for the key, made when needed, or a new set (created
// exclusively, mode 0600, with the mark) whose semaphore `index` starts at
// `initialValue`. -1 on failure, with errno ETIMEDOUT when the deadline passed
// first; a refused set gives -1 with the reason in *refusal as above. A
// creator whose hand-over or value semop meets a removed set starts over.
int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    const LockDeadline& deadline, std::string* refusal = nullptr);
// The same with a deadline of its own.
int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    std::string* refusal = nullptr);

// A peer's set in the making: made, but never given its value and never
// operated on (sem_otime 0, every semaphore 0). Its creator gives it its value
// at once, so such a set that was made (sem_ctime) more than
// kUnmadeSetAgeSeconds ago was left by a creator that a stop ended in
// between: it would read as taken for ever. The look-ups remove such a set
// and look the key up again; a younger one is waited for (polling) until it is
// ready or that old, and at most the age plus one second on the monotonic
// clock (a wall clock set back keeps a set young). The age is whole seconds
// of sem_ctime: a set goes between the age and the age plus one second after
// it was made.
constexpr int kUnmadeSetAgeSeconds = 5;
// For tests only: the age above (seconds, at least 1); 0 restores it.
void SetUnmadeSetAgeForTesting(int seconds);
// For tests only: the wall clock the age is read on; null restores time().
using WallClock = time_t (*)();
void SetWallClockForTesting(WallClock clock);

// Removes the sets that this process created and has not made yet, unless
// another user made one meanwhile (async-signal-safe: semop and semctl; for
// the removal of leftovers at a stop). A creator is never interrupted by
// SIGTERM, SIGINT or SIGHUP between making a set and giving its value; one
// that another thread's removal overtakes finds the set gone.
void RemoveUnmadeSets();

// Adds delta to semaphore `index`, registered for undo at process end. With
// wait false the call fails at once instead of blocking. Retries on EINTR.
bool Operate(int semId, unsigned short index, short delta, bool wait);

// Operate with undo, waiting at most timeoutMs milliseconds (semtimedop) for
// the change to become possible; false when the time ran out or on failure.
// Interruptions do not extend the wait.
bool OperateTimed(int semId, unsigned short index, short delta, int timeoutMs);

// The semaphore's value, or -1 when it cannot be read.
int Value(int semId, unsigned short index);

// Removes the set. False when it cannot be removed.
bool RemoveSet(int semId);

// Sets with a user count (SystemSemaphoreLock, LogFileSemaphore): semaphore
// `count` counts the attached users, semaphore `lock` is the lock, at
// `lockValue` while nobody holds it. Every holder is attached while it holds.
// Such a set is removed only by a user that, in one semop, counts itself out,
// finds the count then at 0, takes the whole lock (all that nobody holds but
// itself) and marks the count with kRemovalMark, all without waiting and with
// undo; it then removes the set. A user that attaches after that semop finds
// the lock taken and the mark in the count: the removal is under way and the
// set about to go, so the lock is not held by anyone (AwaitRemoval). A
// remover that dies before the removal is undone by the system: the set is
// back as it was, with the newcomers in its count.
constexpr int kRemovalMark = 16384;

enum class CountedDetach {
  kRemoved,   // the set was removed by this call
  kDetached,  // counted out; the set stays for the users still in it
  kGone,      // the set no longer exists
  kFailed,    // the count could not be changed
};

// Counts `users` attachments out of a counted set; removes it when that
// leaves the count at 0 and nobody but these users holds the lock (ownHolds:
// how many of its units they hold). When others are counted, or a process
// not counted holds the lock, they are counted out and the set stays. It never
// ends with the set in place, nobody counted and its lock free: when others
// keep leaving and coming between its semops, its last resort counts these
// users out and then tries the removal once more as nobody's user. Uses semop
// and semctl only (async-signal-safe); errno is left as it was.
CountedDetach DetachCounted(int semId, unsigned short countIndex, int users,
                            unsigned short lockIndex, int lockValue, int ownHolds);

enum class RemovalWait {
  kNoRemoval,  // no removal under way: whoever took the lock holds it
  kRemoved,    // the set went: look the key up again
  kEnded,      // the removal ended without removing the set: try again
};

// For an attached user that found the lock of a counted set taken: when the
// count carries kRemovalMark, waits (polling, at most a few seconds) until the
// set is gone or the mark is, since a remover holds the lock only for the
// moment before it removes the set. kNoRemoval also when the wait ran out.
RemovalWait AwaitRemoval(int semId, unsigned short countIndex);

// Test seam, for tests only: lets a test act on a set at one point between a
// look-up and what follows it, once. kLookedUp: OpenOrCreateSet or
// OpenExistingSet found a set and has not checked it; kCreated:
// OpenOrCreateSet made a set and has neither handed it over nor given it its
// value; kGivingValue: OpenOrCreateSet, as the creator or as a next user, is
// about to make the value semop; kBeforeTake: a lock
// (SystemLevelMutex, SystemSemaphoreLock, LogFileSemaphore) has the set of
// its look-up (attached, when it counts its users) and is about to take or
// read its lock; kRemovalUnderWay: a user found a counted set being removed
// and is about to wait for it (AwaitRemoval); kRemoving: the last user of a
// counted set made its removal semop and is about to remove the set;
// kLeaving: a round of DetachCounted found its removal semop refused and is
// about to try its leave semop; kNextRound: a round of DetachCounted ended
// with neither and the next round is about to begin (no seam is called from a
// signal handler unless a test set one). The seam is called with the point
// and the set's id at the first pass through `point` after it was set, and is
// cleared before it is called (it may set itself again). Null clears it.
enum class SeamPoint {
  kLookedUp,
  kCreated,
  kGivingValue,
  kBeforeTake,
  kRemovalUnderWay,
  kRemoving,
  kLeaving,
  kNextRound
};
constexpr int kSeamPoints = 8;
using Seam = void (*)(SeamPoint point, int semId);
void SetSeamForTesting(SeamPoint point, Seam seam);
// Where the locks pass through the seam.
void PassSeam(SeamPoint point, int semId);

}  // namespace zevozo::sysv
