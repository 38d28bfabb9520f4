#pragma once
// What a run leaves in shared places while it works and must take away when
// it ends: the FIFOs of its channels, the System V semaphore sets of its
// locks and the private folders it hands files over in. Their owners register them here while they exist and remove them
// themselves when they close; the registry covers the ends they never reach:
// a stop by SIGTERM, SIGINT or SIGHUP (InstallRunLeftoverSignalHandlers) and
// exit() without the owners' destructors (RemoveRunLeftoversAtExit).
//
// A FIFO is removed only while it is still the file that was registered
// (device and inode); a semaphore set only while no other process uses it, so
// that a removal never takes a lock away from another installer: a mutex's
// set while semaphore 0 has the value it has while only this process uses it
// (`aloneValue`) and no process waits. For a mutex that is 0, taken by this
// process: a set removed after the mutex was given back could have been
// taken by another process in between; a set with a user count (a log file's,
// a SystemSemaphoreLock's) when this process's attachments leave the count at
// 0 and no other process holds its lock, decided in one semop
// (sysv::DetachCounted). Such a set outlives a user that ends without
// detaching (the system's undo takes the user out of the count but leaves the
// set), so the last user removes it on every road: its close, exit() and the
// signals here.
//
// A set this process created and has not given its value yet (made mark 0,
// SysVSemaphore.h) goes as well, unless someone else made it meanwhile; its
// creator's thread holds the stop signals back until the set is made, and so
// does an owner's detach from a counted set (DetachRunLeftoverCountedSet)
// until it is done, so that a stop never leaves either half done.
//
// A FIFO registered by its fresh name in the moment before it is made goes
// while it is a FIFO of this process's effective user, until it is
// registered as the file.
//
// A private folder is removed through descriptors kept open since it was
// made: its one file, when it has one, is unlinked in the folder itself,
// wherever it was moved, and the folder only while its name in the folder it
// was made in still leads to it (device and inode) and it holds nothing else.
//
// Threads: every call may come from any thread. The removal in the signal
// handler uses only async-signal-safe calls on a fixed table; a registration
// that races with the handler may be missed by it. Each entry belongs to the
// process that registered it: a forked child, which inherits the table but
// neither the attachments nor the channels, removes none of its parent's.

#include <sys/types.h>

#include <string>

#include "core/SysVSemaphore.h"

namespace zevozo {

// At most this many of each kind are kept; further registrations are
// ignored (the owner still removes its own).
constexpr int kRunLeftoverSlots = 16;

// A FIFO by device and inode. When this process registered `path` by name
// alone (RegisterRunLeftoverFifoName), that registration becomes this one,
// with no moment in which the path is unregistered.
void RegisterRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino);
// A FIFO's making, from before its name is registered until it is registered
// as the file it is: once the removal at a stop or at exit() has begun, none
// begins (-1: make nothing), and the removal waits for those under way in
// other threads (a few system calls; at most a few seconds), so that no
// thread makes a FIFO behind the removal's back for the process's end to
// leave. The token goes back to End.
int BeginRunLeftoverFifoMaking();
void EndRunLeftoverFifoMaking(int token);

// A FIFO about to be made at a fresh name, before it exists: until it is
// registered by device and inode, the removal unlinks whatever FIFO of this
// process's effective user it finds at the name.
void RegisterRunLeftoverFifoName(const std::string& path);
// Every registration of the path, by name or by file.
void ForgetRunLeftoverFifo(const std::string& path);
// Only the registration of the path as this file.
void ForgetRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino);
// Unlinks the FIFO when it is still the registered one (or, unregistered,
// when it is a FIFO with this device and inode) and forgets it. True when it
// is gone afterwards.
bool RemoveRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino);

void RegisterRunLeftoverSemaphoreSet(int semId, int aloneValue);
void ForgetRunLeftoverSemaphoreSet(int semId);
// Forgets the set and removes it when semaphore 0 has `value` and nobody
// waits. True when it was removed.
bool RemoveRunLeftoverSemaphoreSet(int semId, int value);

// One attachment of this process to a set whose semaphore `countIndex`
// counts the attached users (this process's among them) and whose semaphore
// `lockIndex` is a lock that reads `lockValue` while nobody holds it,
// registered once per attachment and forgotten once per detachment (before
// the detach itself). The removal takes the attachments still registered out
// of the count (with undo, like the attachments) and removes the set when the
// count is then 0 and nobody but this process holds the lock, all in one
// semop (sysv::DetachCounted). Register answers whether the attachment was
// registered (false when the table is full). Forget answers whether it still
// was: false once the removal at exit() detached it, and the owner must then
// leave the count alone.
bool RegisterRunLeftoverCountedSet(int semId, unsigned short countIndex, unsigned short lockIndex,
                                   int lockValue);
bool ForgetRunLeftoverCountedSet(int semId, unsigned short countIndex);
// Forgets one registered attachment (registered false: one that never was)
// and detaches it (sysv::DetachCounted, one user, ownHolds of the lock held by
// it), as one step that a stop by signal never splits: the calling thread
// holds the stop signals back meanwhile, and a stop in another thread waits
// for it. kDetached without touching the set when the removal at exit()
// detached the attachment already.
sysv::CountedDetach DetachRunLeftoverCountedSet(int semId, unsigned short countIndex,
                                                unsigned short lockIndex, int lockValue,
                                                int ownHolds, bool registered);
// One unit of the lock taken (after the take) or given back (before the
// release) by this process in a registered counted set, so that the removal
// may take the rest of the lock. False when the set is not registered.
bool NoteRunLeftoverCountedHold(int semId, unsigned short countIndex, bool taken);

// baseFd: the folder the private folder was made in; name: its name there;
// folderFd: the private folder; file: the one file it may hold ("" for a
// folder that is removed only when the stop finds it empty). The owner
// keeps the descriptors open until after ForgetRunLeftoverFolder.
void RegisterRunLeftoverFolder(int baseFd, const std::string& name, int folderFd, const std::string& file,
                               dev_t dev, ino_t ino);
// A private folder made by this run (links in it are never followed) that
// goes with everything it holds: files, links (never followed) and folders of
// any depth. The removal holds a few folders open at once and never goes up
// through "..": a folder deeper than those it holds is first moved up into
// the registered folder, under a name of its own (".zz-deeper-<pid>-<n>").
void RegisterRunLeftoverTree(int baseFd, const std::string& name, int folderFd, dev_t dev, ino_t ino);
// Returns once no removal uses the descriptors any more.
void ForgetRunLeftoverFolder(int folderFd);

// The time all registered trees get together, whatever others write into
// them meanwhile; what is in them then stays. A stop by signal must end soon;
// a normal end removes a large tree whole.
constexpr int kRunLeftoverSignalTreeSeconds = 3;
constexpr int kRunLeftoverExitTreeSeconds = 60;

// Removes everything still registered (async-signal-safe), the trees within
// the signal's bound: for a stop by signal, or an end as sudden.
void RemoveRunLeftovers();
// The same within the bound of exit(): what the handlers installed below run
// at exit().
void RemoveRunLeftoversAtExit();
// For tests only: both bounds in milliseconds (0 restores a default).
void SetRunLeftoverTreeBoundsForTesting(long signalMs, long exitMs);

// True once the removal at exit() or by a signal has begun: a set attached
// after it would never be removed, so none is (LogFileSemaphore,
// SystemSemaphoreLock).
bool RunLeftoversEnding();

// Once per process: SIGTERM, SIGINT and SIGHUP remove the leftovers and then
// end the process as the signal would have (default action, re-raised);
// a handler the program had set for them is replaced. Also removes them at
// exit() (RemoveRunLeftoversAtExit).
void InstallRunLeftoverSignalHandlers();

}  // namespace zevozo
