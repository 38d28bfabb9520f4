#include "core/RunLeftovers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/StopSignalBlock.h"
#include "core/SysVSemaphore.h"

namespace zevozo {

namespace {

// A slot is written only while `state` is kWriting by the thread that claimed
// it; the handler reads only slots in kInUse.
constexpr int kSlotFree = 0;
constexpr int kSlotWriting = 1;
constexpr int kSlotInUse = 2;
// A counted set's slot through its owner's detach (`detacher`, a thread id).
constexpr int kSlotDetaching = 3;

// Every slot names the process that registered it: a child forked by this
// process inherits the table but none of what the slots stand for (the
// attachments to a set, the channels), so it leaves the slots it did not make
// alone.
struct FifoSlot {
  std::atomic<int> state{kSlotFree};
  pid_t owner;
  char path[PATH_MAX];
  // Known by its name alone, before the FIFO exists: `dev` and `ino` mean
  // nothing, and any FIFO of this process's effective user at the name goes.
  bool named;
  dev_t dev;
  ino_t ino;
};

struct SetSlot {
  std::atomic<int> state{kSlotFree};
  pid_t owner;
  int semId;
  // A mutex's set: semaphore 0 reads `value` while only this process uses it.
  // A counted set: semaphore `index` counts the users, `value` of them this
  // process's attachments; semaphore `lockIndex` is the lock, `lockValue`
  // while nobody holds it, `holds` of its units held by this process (never
  // more than it holds: noted after a take, forgotten before a release).
  bool counted;
  unsigned short index;
  int value;
  unsigned short lockIndex;
  int lockValue;
  int holds;
  std::atomic<pid_t> detacher{0};
};

struct FolderSlot {
  std::atomic<int> state{kSlotFree};
  pid_t owner;
  int baseFd;
  int folderFd;
  char name[NAME_MAX + 1];
  char file[NAME_MAX + 1];
  bool tree;  // everything it holds goes, not only `file`
  dev_t dev;
  ino_t ino;
};

// The threads making a FIFO now (their ids; 0: a free place). A thread makes
// one FIFO at a time, so a place each for a few dozen threads is plenty; a
// thread that finds none free waits for one.
constexpr int kFifoMakerPlaces = 64;
std::atomic<pid_t> gFifoMakers[kFifoMakerPlaces];
// How long a removal waits for the FIFOs under way in other threads: a few
// system calls each, unless the machine keeps their thread waiting.
constexpr long kFifoMakingWaitMs = 3000;

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// How many folders of a tree its removal holds open at once, the registered
// folder's own descriptor aside. A folder deeper than that is moved up into
// the registered folder and emptied from there, so a tree of any depth goes
// with a fixed table of descriptors and no recursion.
constexpr int kTreeDescriptors = 8;

// The time a removal gives all registered trees together (milliseconds; 0
// restores the default). One walk of a large tree is long by itself, and
// another thread or process may go on writing into it for as long as the
// walks go on: a stop must still end, leaving what is left. A stop by signal
// has a few seconds; exit() has far longer, since a normal end that leaves
// part of a tree leaves it for good.
std::atomic<long> gSignalTreeMs{0};
std::atomic<long> gExitTreeMs{0};

long SignalTreeMs() {
  const long ms = gSignalTreeMs.load();
  return ms > 0 ? ms : static_cast<long>(kRunLeftoverSignalTreeSeconds) * 1000;
}

long ExitTreeMs() {
  const long ms = gExitTreeMs.load();
  return ms > 0 ? ms : static_cast<long>(kRunLeftoverExitTreeSeconds) * 1000;
}

FifoSlot gLeftoverFifos[kRunLeftoverSlots];
FolderSlot gLeftoverFolders[kRunLeftoverSlots];
SetSlot gLeftoverSets[kRunLeftoverSlots];
std::mutex gLeftoverMutex;  // registrations and removals outside the handler
std::atomic<bool> gEnding{false};

// Linux leaves the definition of semctl's fourth argument to the caller.
union LeftoverSemun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

bool UnlinkIfSame(const char* path, dev_t dev, ino_t ino) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISFIFO(st.st_mode) || st.st_dev != dev || st.st_ino != ino) return false;
  return ::unlink(path) == 0 || errno == ENOENT;
}

void UnlinkSlotFifo(const FifoSlot& slot) {
  if (!slot.named) {
    UnlinkIfSame(slot.path, slot.dev, slot.ino);
    return;
  }
  struct stat st;
  if (::lstat(slot.path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid())
    ::unlink(slot.path);
}

// The removal's time, on the monotonic clock (async-signal-safe).
struct Deadline {
  struct timespec at;
};

Deadline DeadlineIn(long ms) {
  Deadline deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline.at);
  deadline.at.tv_sec += ms / 1000;
  deadline.at.tv_nsec += (ms % 1000) * 1000000;
  if (deadline.at.tv_nsec >= 1000000000) {
    deadline.at.tv_nsec -= 1000000000;
    ++deadline.at.tv_sec;
  }
  return deadline;
}

bool Passed(const Deadline& deadline) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.at.tv_sec ||
         (now.tv_sec == deadline.at.tv_sec && now.tv_nsec >= deadline.at.tv_nsec);
}

// Writes ".zz-deeper-<pid>-<serial>" (async-signal-safe: no formatting
// call): the name a folder moved up into the registered folder gets.
void MovedFolderName(char (&name)[NAME_MAX + 1], unsigned long serial) {
  static const char kPrefix[] = ".zz-deeper-";
  size_t at = 0;
  for (const char* c = kPrefix; *c != '\0'; ++c) name[at++] = *c;
  auto digits = [&name, &at](unsigned long value) {
    char reversed[24];
    size_t count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) name[at++] = reversed[--count];
  };
  digits(static_cast<unsigned long>(::getpid()));
  name[at++] = '-';
  digits(serial);
  name[at] = '\0';
}

// Moves the folder `name` in `fd` up into the registered folder `topFd`
// under a name of the removal's own, the next serial on a clash. True when it
// moved. The folder stays inside the registered tree, whoever owns the tree.
bool MoveFolderUp(int fd, const char* name, int topFd, unsigned long* serial) {
  char moved[NAME_MAX + 1];
  for (int attempt = 0; attempt < 4096; ++attempt) {
    MovedFolderName(moved, ++*serial);
    if (::renameat2(fd, name, topFd, moved, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return false;
    // A file system without RENAME_NOREPLACE: a plain rename, to a name that
    // is free now (a folder in its place would be replaced only when empty).
    struct stat st;
    if (::fstatat(topFd, moved, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(fd, name, topFd, moved) == 0) return true;
    if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) return false;
  }
  return false;
}

// One folder on the way down: its descriptor, where its reading goes on and
// its name in the folder above.
struct TreeLevel {
  int fd;
  off_t resume;
  char name[NAME_MAX + 1];
};

enum class Walk { kChangedSomething, kChangedNothing, kOutOfTime };

// One walk through the tree below `topFd`, depth first, removing what it can
// and moving up what lies too deep. Links are removed, never followed, and no
// folder is reached through "..": only by descriptors opened downwards from
// `topFd`. Ends early, with the folders it holds closed, once the deadline
// has passed.
Walk WalkTreeOnce(int topFd, unsigned long* serial, const Deadline& deadline) {
  TreeLevel levels[kTreeDescriptors + 1];
  alignas(struct dirent64) char entries[4096];
  int depth = 0;
  levels[0].fd = topFd;
  levels[0].resume = 0;
  levels[0].name[0] = '\0';
  bool progress = false;
  for (;;) {
    TreeLevel& here = levels[depth];
    ssize_t read = -1;
    if (::lseek(here.fd, here.resume, SEEK_SET) != static_cast<off_t>(-1))
      read = ::getdents64(here.fd, entries, sizeof entries);
    bool descended = false;
    for (ssize_t at = 0; at < read && !descended;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      here.resume = entry->d_off;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A folder that somebody keeps filling has no end of its own.
      if (Passed(deadline)) {
        for (; depth > 0; --depth) ::close(levels[depth].fd);
        return Walk::kOutOfTime;
      }
      if (::unlinkat(here.fd, name, 0) == 0 || ::unlinkat(here.fd, name, AT_REMOVEDIR) == 0) {
        progress = true;
        continue;
      }
      if (errno != ENOTEMPTY && errno != EEXIST) continue;  // not a folder, or not removable
      if (depth == kTreeDescriptors) {
        if (MoveFolderUp(here.fd, name, topFd, serial)) progress = true;
        continue;
      }
      const int inner = ::openat(here.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      TreeLevel& below = levels[depth + 1];
      below.fd = inner;
      below.resume = 0;
      std::memcpy(below.name, name, std::strlen(name) + 1);
      ++depth;
      descended = true;
    }
    if (descended || read > 0) continue;
    // This folder is read to its end: back to the one above, which it leaves
    // when it is empty now.
    if (depth == 0) return progress ? Walk::kChangedSomething : Walk::kChangedNothing;
    ::close(here.fd);
    --depth;
    if (::unlinkat(levels[depth].fd, here.name, AT_REMOVEDIR) == 0) progress = true;
  }
}

// Removes everything the folder holds, of any depth (async-signal-safe: a
// fixed table of descriptors and the entries read with getdents64 into the
// stack). Walks again from the top until a walk changes nothing: what a walk
// moved up, or passed over while reading a folder that changed, is taken by
// the next. Stops where it is once the deadline has passed.
void EmptyTree(int folderFd, const Deadline& deadline) {
  unsigned long serial = 0;
  while (WalkTreeOnce(folderFd, &serial, deadline) == Walk::kChangedSomething) {
  }
}

void RemoveFolderIfSame(const FolderSlot& slot, const Deadline& deadline) {
  if (slot.tree) EmptyTree(slot.folderFd, deadline);
  if (slot.file[0] != '\0') ::unlinkat(slot.folderFd, slot.file, 0);
  struct stat st;
  if (::fstatat(slot.baseFd, slot.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode) || st.st_dev != slot.dev || st.st_ino != slot.ino) return;
  ::unlinkat(slot.baseFd, slot.name, AT_REMOVEDIR);  // fails while it holds anything else
}

bool RemoveSetIfUnused(int semId, int freeValue) {
  LeftoverSemun none{};
  none.val = 0;
  if (::semctl(semId, 0, GETVAL, none) != freeValue) return false;
  if (::semctl(semId, 0, GETNCNT, none) != 0 || ::semctl(semId, 0, GETZCNT, none) != 0) return false;
  return ::semctl(semId, 0, IPC_RMID, none) == 0;
}

// Takes this process's attachments out of a counted set's count and removes
// the set when that leaves nobody in it and nobody else holds its lock, in
// one semop as the owners' own detach does (semop and semctl only): of two
// users stopped at the same moment, the later one finds the count at 0.
void DetachCountedSet(const SetSlot& slot) {
  sysv::DetachCounted(slot.semId, slot.index, slot.value, slot.lockIndex, slot.lockValue,
                      slot.holds);
}

void RemoveSlotSet(const SetSlot& slot) {
  if (slot.counted) {
    DetachCountedSet(slot);
  } else {
    RemoveSetIfUnused(slot.semId, slot.value);
  }
}

// Takes slot for a removal when it is in use and this process's; false
// otherwise (then it is left as it was).
template <typename Slot>
bool ClaimOwnSlot(Slot& slot, pid_t self) {
  int expected = kSlotInUse;
  if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) return false;
  if (slot.owner == self) return true;
  slot.state.store(kSlotInUse);
  return false;
}

void LeftoverSignal(int signal) {
  const int saved = errno;
  gEnding.store(true);
  RemoveRunLeftovers();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  errno = saved;
  ::raise(signal);
}

}  // namespace

namespace {

// Fills a slot of this process: the one claimed for `path` by name alone, when
// there is one and `named` is false, else a free one. Called under
// gLeftoverMutex.
void FillFifoSlot(const std::string& path, bool named, dev_t dev, ino_t ino) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  const pid_t self = ::getpid();
  auto fill = [&](FifoSlot& slot) {
    slot.owner = self;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.named = named;
    slot.dev = dev;
    slot.ino = ino;
    slot.state.store(kSlotInUse);
  };
  if (!named) {
    for (FifoSlot& slot : gLeftoverFifos) {
      if (slot.owner != self || !slot.named || path != slot.path) continue;
      // The slot goes from the name to the file without a moment in which
      // neither is registered. A removal that holds it now removes it.
      int expected = kSlotInUse;
      if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
      fill(slot);
      return;
    }
  }
  for (FifoSlot& slot : gLeftoverFifos) {
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
    fill(slot);
    return;
  }
}

}  // namespace

int BeginRunLeftoverFifoMaking() {
  const pid_t thread = ThreadId();
  for (;;) {
    for (int place = 0; place < kFifoMakerPlaces; ++place) {
      pid_t expected = 0;
      if (!gFifoMakers[place].compare_exchange_strong(expected, thread)) continue;
      if (gEnding.load()) {
        gFifoMakers[place].store(0);
        return -1;
      }
      return place;
    }
    if (gEnding.load()) return -1;
    ::sched_yield();
  }
}

void EndRunLeftoverFifoMaking(int token) {
  if (token >= 0 && token < kFifoMakerPlaces) gFifoMakers[token].store(0);
}

void RegisterRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  FillFifoSlot(path, false, dev, ino);
}

void RegisterRunLeftoverFifoName(const std::string& path) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  FillFifoSlot(path, true, 0, 0);
}

void ForgetRunLeftoverFifo(const std::string& path) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (FifoSlot& slot : gLeftoverFifos) {
    int expected = kSlotInUse;
    if (slot.owner == self && path == slot.path) slot.state.compare_exchange_strong(expected, kSlotFree);
  }
}

void ForgetRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (FifoSlot& slot : gLeftoverFifos) {
    int expected = kSlotInUse;
    if (slot.owner == self && !slot.named && slot.dev == dev && slot.ino == ino && path == slot.path)
      slot.state.compare_exchange_strong(expected, kSlotFree);
  }
}

bool RemoveRunLeftoverFifo(const std::string& path, dev_t dev, ino_t ino) {
  ForgetRunLeftoverFifo(path);
  return UnlinkIfSame(path.c_str(), dev, ino);
}

void RegisterRunLeftoverSemaphoreSet(int semId, int freeValue) {
  if (semId == -1) return;
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (SetSlot& slot : gLeftoverSets) {
    if (slot.state.load() == kSlotInUse && slot.owner == self && slot.semId == semId &&
        !slot.counted)
      return;
  }
  for (SetSlot& slot : gLeftoverSets) {
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
    slot.owner = self;
    slot.semId = semId;
    slot.counted = false;
    slot.index = 0;
    slot.value = freeValue;
    slot.state.store(kSlotInUse);
    return;
  }
}

void ForgetRunLeftoverSemaphoreSet(int semId) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (SetSlot& slot : gLeftoverSets) {
    int expected = kSlotInUse;
    if (slot.owner == self && slot.semId == semId && !slot.counted)
      slot.state.compare_exchange_strong(expected, kSlotFree);
  }
}

bool RemoveRunLeftoverSemaphoreSet(int semId, int freeValue) {
  // Forgotten and not yet removed, the set would outlive a stop.
  StopSignalBlock stops;
  ForgetRunLeftoverSemaphoreSet(semId);
  return semId != -1 && RemoveSetIfUnused(semId, freeValue);
}

bool RegisterRunLeftoverCountedSet(int semId, unsigned short countIndex, unsigned short lockIndex,
                                   int lockValue) {
  if (semId == -1) return false;
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (SetSlot& slot : gLeftoverSets) {
    // Under the mutex only a removal outside it (the signal handler, exit)
    // holds a slot in kWriting; it frees the slot.
    if (slot.owner != self || slot.semId != semId || !slot.counted || slot.index != countIndex)
      continue;
    int expected = kSlotInUse;
    if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
    ++slot.value;
    slot.state.store(kSlotInUse);
    return true;
  }
  for (SetSlot& slot : gLeftoverSets) {
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
    slot.owner = self;
    slot.semId = semId;
    slot.counted = true;
    slot.index = countIndex;
    slot.value = 1;
    slot.lockIndex = lockIndex;
    slot.lockValue = lockValue;
    slot.holds = 0;
    slot.state.store(kSlotInUse);
    return true;
  }
  return false;
}

namespace {

// The counted set's slot of this process, claimed (kWriting) for a change;
// null when there is none (never registered, or detached by the removal at
// exit). Called under gLeftoverMutex.
SetSlot* ClaimCountedSlot(int semId, unsigned short countIndex) {
  const pid_t self = ::getpid();
  for (SetSlot& slot : gLeftoverSets) {
    if (slot.owner != self || slot.semId != semId || !slot.counted || slot.index != countIndex)
      continue;
    int expected = kSlotInUse;
    // A removal at exit that holds the slot detaches every attachment in it;
    // another thread's detach ends in a few system calls. A detach of this
    // very thread (a lock used from within it, as only tests do) is passed.
    while (!slot.state.compare_exchange_strong(expected, kSlotWriting) &&
           (expected == kSlotWriting ||
            (expected == kSlotDetaching && slot.detacher != static_cast<pid_t>(::gettid())))) {
      expected = kSlotInUse;
      ::sched_yield();
    }
    if (expected != kSlotInUse) continue;  // a free slot that held the set earlier
    return &slot;
  }
  return nullptr;
}

}  // namespace

bool ForgetRunLeftoverCountedSet(int semId, unsigned short countIndex) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  SetSlot* slot = ClaimCountedSlot(semId, countIndex);
  if (!slot) return false;
  slot->state.store(--slot->value > 0 ? kSlotInUse : kSlotFree);
  return true;
}

sysv::CountedDetach DetachRunLeftoverCountedSet(int semId, unsigned short countIndex,
                                                unsigned short lockIndex, int lockValue,
                                                int ownHolds, bool registered) {
  StopSignalBlock stops;
  if (!registered) {
    return sysv::DetachCounted(semId, countIndex, 1, lockIndex, lockValue, ownHolds);
  }
  SetSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLeftoverMutex);
    slot = ClaimCountedSlot(semId, countIndex);
    // Detached already by the removal at exit().
    if (!slot) return sysv::CountedDetach::kDetached;
    slot->detacher = static_cast<pid_t>(::gettid());
    slot->state.store(kSlotDetaching);
  }
  // The slot stays claimed through the detach: a removal by a stop in
  // another thread waits for it instead of ending the process in between.
  const sysv::CountedDetach result =
      sysv::DetachCounted(semId, countIndex, 1, lockIndex, lockValue, ownHolds);
  slot->detacher = 0;
  slot->state.store(--slot->value > 0 ? kSlotInUse : kSlotFree);
  return result;
}

bool NoteRunLeftoverCountedHold(int semId, unsigned short countIndex, bool taken) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  SetSlot* slot = ClaimCountedSlot(semId, countIndex);
  if (!slot) return false;
  if (taken) {
    ++slot->holds;
  } else if (slot->holds > 0) {
    --slot->holds;
  }
  slot->state.store(kSlotInUse);
  return true;
}

namespace {

void RegisterFolder(int baseFd, const std::string& name, int folderFd, const std::string& file,
                    bool tree, dev_t dev, ino_t ino) {
  if (baseFd < 0 || folderFd < 0 || name.empty() || name.size() > NAME_MAX || file.size() > NAME_MAX)
    return;
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  for (FolderSlot& slot : gLeftoverFolders) {
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotWriting)) continue;
    slot.owner = ::getpid();
    slot.baseFd = baseFd;
    slot.folderFd = folderFd;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    std::memcpy(slot.file, file.c_str(), file.size() + 1);
    slot.tree = tree;
    slot.dev = dev;
    slot.ino = ino;
    slot.state.store(kSlotInUse);
    return;
  }
}

}  // namespace

void RegisterRunLeftoverFolder(int baseFd, const std::string& name, int folderFd, const std::string& file,
                               dev_t dev, ino_t ino) {
  RegisterFolder(baseFd, name, folderFd, file, false, dev, ino);
}

void RegisterRunLeftoverTree(int baseFd, const std::string& name, int folderFd, dev_t dev, ino_t ino) {
  RegisterFolder(baseFd, name, folderFd, "", true, dev, ino);
}

void ForgetRunLeftoverFolder(int folderFd) {
  std::lock_guard<std::mutex> lock(gLeftoverMutex);
  const pid_t self = ::getpid();
  for (FolderSlot& slot : gLeftoverFolders) {
    if (slot.owner != self || slot.folderFd != folderFd) continue;  // written only under the mutex
    for (;;) {
      int expected = kSlotInUse;
      if (slot.state.compare_exchange_strong(expected, kSlotFree)) break;
      // Only a removal outside the mutex (the signal handler, exit) holds a
      // slot in kWriting here: the owner closes the descriptors only after it.
      if (expected != kSlotWriting) break;
      ::sched_yield();
    }
  }
}

namespace {

// One deadline for every tree, taken before the first: a tree that somebody
// keeps writing into spends the time of all of them, never more.
// The FIFOs other threads are making are made and registered before they are
// removed: the removal's mark (gEnding) is set before this, and a making
// begins only after its place is taken and the mark read, so every making
// either sees the mark and makes nothing, or is waited for here. The calling
// thread's own making, which the signal interrupted, is not waited for: its
// name was registered first.
void AwaitFifoMakings() {
  const pid_t thread = ThreadId();
  const Deadline deadline = DeadlineIn(kFifoMakingWaitMs);
  for (;;) {
    bool underWay = false;
    for (const std::atomic<pid_t>& maker : gFifoMakers) {
      const pid_t id = maker.load();
      if (id != 0 && id != thread) underWay = true;
    }
    if (!underWay || Passed(deadline)) return;
    struct timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

void RemoveRunLeftoversWithin(long treesMs) {
  const pid_t self = ::getpid();
  const Deadline treesDeadline = DeadlineIn(treesMs);
  sysv::RemoveUnmadeSets();
  AwaitFifoMakings();
  for (FifoSlot& slot : gLeftoverFifos) {
    if (!ClaimOwnSlot(slot, self)) continue;
    UnlinkSlotFifo(slot);
    slot.state.store(kSlotFree);
  }
  for (SetSlot& slot : gLeftoverSets) {
    // Another thread's detach holds its slot until it is done: a few system
    // calls (a registration holds one as briefly).
    for (int waited = 0; waited < 100; ++waited) {
      const int state = slot.state.load();
      if (state != kSlotWriting && state != kSlotDetaching) break;
      struct timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (!ClaimOwnSlot(slot, self)) continue;
    RemoveSlotSet(slot);
    slot.state.store(kSlotFree);
  }
  for (FolderSlot& slot : gLeftoverFolders) {
    if (!ClaimOwnSlot(slot, self)) continue;
    RemoveFolderIfSame(slot, treesDeadline);
    slot.state.store(kSlotFree);
  }
}

}  // namespace

void RemoveRunLeftovers() { RemoveRunLeftoversWithin(SignalTreeMs()); }

void RemoveRunLeftoversAtExit() { RemoveRunLeftoversWithin(ExitTreeMs()); }

void SetRunLeftoverTreeBoundsForTesting(long signalMs, long exitMs) {
  gSignalTreeMs.store(signalMs > 0 ? signalMs : 0);
  gExitTreeMs.store(exitMs > 0 ? exitMs : 0);
}

bool RunLeftoversEnding() { return gEnding.load(); }

void InstallRunLeftoverSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = LeftoverSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    std::atexit([] {
      gEnding.store(true);
      RemoveRunLeftoversAtExit();
    });
  });
}

}  // namespace zevozo
