#pragma once
// System V semaphore calls shared by the system-wide locks (SystemLevelMutex,
// SystemSemaphoreLock). Sets are created with mode 0666 so that the root and
// the user processes of the installer reach the same locks. Nothing here logs.

#include <sys/types.h>

#include <string>

namespace zevozo::sysv {

// The key folder of the system-wide locks: "/tmp" under the root prefix. With
// create, a missing folder is made (with its parents, mode 01777 like /tmp).
std::string LockKeyFolder(bool create);

// ftok of the path and id (only the id's low 8 bits count); -1 on failure.
key_t KeyFor(const std::string& path, int id);

// The id of the existing set of at least nsems semaphores for the key; -1 when
// there is none or it cannot be reached.
int OpenExistingSet(key_t key, int nsems);

// The existing set for the key, or a new set of nsems semaphores (created
// exclusively) whose semaphore `index` starts at `initialValue`. A set that
// another process created in the meantime is taken with its values as they
// are. -1 on failure; a set created here whose value cannot be set is removed.
int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue);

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

}  // namespace zevozo::sysv
