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

#include <string>

namespace zevozo::sysv {

// The key folder of the system-wide locks: "/tmp" under the root prefix. With
// create, a missing folder is made (with its parents, mode 01777 like /tmp).
std::string LockKeyFolder(bool create);

// ftok of the path and id (only the id's low 8 bits count); -1 on failure.
key_t KeyFor(const std::string& path, int id);

// The id of the existing set of at least nsems semaphores for the key; -1 when
// there is none or it cannot be reached. A set that exists but is refused (see
// above) also gives -1, with the reason in *refusal when given; otherwise
// *refusal is cleared.
int OpenExistingSet(key_t key, int nsems, std::string* refusal = nullptr);

// The existing set for the key, or a new set of nsems semaphores (created
// exclusively, mode 0600) whose semaphore `index` starts at `initialValue`. A
// set that another process created in the meantime is taken with its values as
// they are. -1 on failure; a set created here whose value cannot be set is
// removed. A refused set gives -1 with the reason in *refusal as above.
int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    std::string* refusal = nullptr);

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
