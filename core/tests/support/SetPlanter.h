#pragma once
// A planter for the lock tests: each time a lock operation finds a key free
// and makes its own set there, a set of the size the lock's peers use takes
// its place first, as if a peer that never gives a value (one stopped in the
// making, again and again) had been quicker. Each such set reads as in the
// making until it is old enough to be taken for one a stop left; its removal
// frees the key for the next round. Acts through the creator seam of
// SysVSemaphore.h (kCreated), so only one planter lives at a time; every set
// it planted is removed when it ends.

#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <mutex>
#include <set>

#include "core/SysVSemaphore.h"

namespace zevozo::testing {

class SetPlanter {
 public:
  // Plants the first set at once.
  SetPlanter(key_t key, int nsems) {
    std::lock_guard<std::mutex> lock(mutex());
    key_() = key;
    nsems_() = nsems;
    count_().store(0);
    plantLocked();
    sysv::SetSeamForTesting(sysv::SeamPoint::kCreated, Replace);
  }
  ~SetPlanter() {
    sysv::SetSeamForTesting(sysv::SeamPoint::kCreated, nullptr);
    std::lock_guard<std::mutex> lock(mutex());
    for (int semId : planted()) ::semctl(semId, 0, IPC_RMID);
    planted().clear();
  }
  SetPlanter(const SetPlanter&) = delete;
  SetPlanter& operator=(const SetPlanter&) = delete;

  // How many sets it planted so far.
  int count() const { return count_().load(); }

 private:
  static void Replace(sysv::SeamPoint point, int made) {
    std::lock_guard<std::mutex> lock(mutex());
    // Sets made on other keys are left alone.
    struct semid_ds ds{};
    if (::semctl(made, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.__key == key_()) {
      ::semctl(made, 0, IPC_RMID);
      plantLocked();
    }
    sysv::SetSeamForTesting(point, Replace);
  }
  static void plantLocked() {
    const int semId = ::semget(key_(), nsems_(), IPC_CREAT | IPC_EXCL | 0600);
    if (semId == -1) return;
    planted().insert(semId);
    count_().fetch_add(1);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static key_t& key_() {
    static key_t k = -1;
    return k;
  }
  static int& nsems_() {
    static int n = 0;
    return n;
  }
  static std::atomic<int>& count_() {
    static std::atomic<int> c{0};
    return c;
  }
  static std::set<int>& planted() {
    static std::set<int> p;
    return p;
  }
};

}  // namespace zevozo::testing
