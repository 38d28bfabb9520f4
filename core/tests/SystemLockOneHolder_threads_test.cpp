// Every system-wide lock whose set goes when it is let go has one holder at a
// time: processes take and release it as fast as they can, each with objects
// made and destroyed around every take, so that sets are removed and made
// anew all the time. A removal decided apart from the release (the last user
// read the count, then removed the set) let a newcomer take the lock in the
// set about to go while the next taker made a new set and took it as well.
//
// ZZ_ONE_HOLDER_SECONDS sets how long each kind is run (3 s by default), for
// longer runs by hand, e.g. on two busy cores:
//   ZZ_ONE_HOLDER_SECONDS=60 taskset -c 0,1 zz_core_tests --gtest_filter='*OneHolder*'
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "core/LogFileSemaphore.h"
#include "core/SysVSemaphore.h"
#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"
#include "core/tests/support/SysVTestRoot.h"

namespace {

enum class OneHolderKind { kSystemSemaphoreLock, kSystemLevelMutex, kLogFileSemaphore };

struct OneHolderCase {
  const char* name;
  OneHolderKind kind;
};

constexpr int kOneHolderProcesses = 4;

// Shared by the processes (mapped before they are forked).
struct OneHolderTally {
  std::atomic<int> holders;
  std::atomic<long> doubles;
  std::atomic<long> takes;
  std::atomic<long> takesBy[kOneHolderProcesses];
  std::atomic<long> failedReleases;
  std::atomic<long> removedUnderHolder;
};

int OneHolderSeconds() {
  const char* text = std::getenv("ZZ_ONE_HOLDER_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

// Holds the lock for about 20 µs, noting any other holder of the moment and
// whether the set it holds the lock in went meanwhile.
void OneHolderHold(OneHolderTally* tally, int process, int semId) {
  if (tally->holders.fetch_add(1) != 0) tally->doubles.fetch_add(1);
  tally->takes.fetch_add(1);
  tally->takesBy[process].fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
  struct semid_ds ds {};
  if (::semctl(semId, 0, IPC_STAT, &ds) != 0) tally->removedUnderHolder.fetch_add(1);
  tally->holders.fetch_sub(1);
}

class SystemLockOneHolderTest : public zevozo::testing::SysVTestRoot,
                                public ::testing::WithParamInterface<OneHolderCase> {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    id_ = freshId();
    // Keys come from the file's inode: take a log file whose key nothing uses yet.
    for (int i = 0; i < 64; ++i) {
      logFile_ = root_ + "/one-holder" + std::to_string(i) + ".log";
      std::ofstream(logFile_) << "";
      const key_t key = zevozo::sysv::KeyFor(logFile_, zevozo::LogFileSemaphore::kProjectId);
      if (key != -1 && ::semget(key, 0, 0) == -1 && errno == ENOENT) return;
    }
    FAIL() << "no log file with a free key";
  }

  // One take (or none) with objects made for it and destroyed after it.
  void takeOnce(OneHolderTally* tally, int process) {
    switch (GetParam().kind) {
      case OneHolderKind::kSystemSemaphoreLock: {
        zevozo::SystemSemaphoreLock lock(id_, 1, 0, "", 0);
        if (!lock.tryLock()) return;
        OneHolderHold(tally, process, lock.semId());
        if (!lock.unlock()) tally->failedReleases.fetch_add(1);
        return;
      }
      case OneHolderKind::kSystemLevelMutex: {
        ZevozoUtils::SystemLevelMutex mutex(id_);
        mutex.setRemoveWhenReleased(true);
        if (!mutex.tryLock()) return;
        OneHolderHold(tally, process, mutex.semId());
        if (!mutex.unlock()) tally->failedReleases.fetch_add(1);
        return;
      }
      case OneHolderKind::kLogFileSemaphore: {
        zevozo::LogFileSemaphore semaphore;
        if (!semaphore.open(logFile_) || !semaphore.take(0)) return;
        OneHolderHold(tally, process, semaphore.id());
        if (!semaphore.release()) tally->failedReleases.fetch_add(1);
        return;
      }
    }
  }

  // The set on the lock's key, or -1.
  int setLeft() const {
    if (GetParam().kind == OneHolderKind::kLogFileSemaphore) {
      return ::semget(zevozo::sysv::KeyFor(logFile_, zevozo::LogFileSemaphore::kProjectId), 0, 0);
    }
    return existingSet(id_);
  }

  int id_ = 0;
  std::string logFile_;
};

TEST_P(SystemLockOneHolderTest, ProcessesTakingAndLettingGoNeverHoldItTogether) {
  void* memory = ::mmap(nullptr, sizeof(OneHolderTally), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  OneHolderTally* tally = new (memory) OneHolderTally{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(OneHolderSeconds());
  std::vector<pid_t> takers;
  for (int process = 0; process < kOneHolderProcesses; ++process) {
    const pid_t taker = ::fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
      // A taker that a busy machine started late, or kept off the cores for
      // the whole run, goes on until it has had the lock once: whether each
      // one gets it is the check, not how soon.
      const auto latest = end + std::chrono::seconds(60);
      for (auto now = std::chrono::steady_clock::now();
           now < end || (tally->takesBy[process].load() == 0 && now < latest);
           now = std::chrono::steady_clock::now()) {
        takeOnce(tally, process);
      }
      _exit(0);
    }
    takers.push_back(taker);
  }
  for (pid_t taker : takers) {
    int status = 0;
    ASSERT_EQ(::waitpid(taker, &status, 0), taker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const long takes = tally->takes.load();
  std::cout << "[ figures  ] " << GetParam().name << ": " << takes << " takes, "
            << tally->doubles.load() << " double holds, " << tally->removedUnderHolder.load()
            << " sets removed under their holder, " << tally->failedReleases.load()
            << " releases failed" << std::endl;
  EXPECT_EQ(tally->doubles.load(), 0) << "moments with two holders, of " << takes << " takes";
  EXPECT_EQ(tally->removedUnderHolder.load(), 0) << "holders whose set was removed under them";
  EXPECT_EQ(tally->failedReleases.load(), 0);
  for (int process = 0; process < kOneHolderProcesses; ++process) {
    EXPECT_GT(tally->takesBy[process].load(), 0) << "process " << process << " never took it";
  }
  const int left = setLeft();
  EXPECT_EQ(left, -1) << "the last user took the set away";
  track(left);
  ::munmap(memory, sizeof(OneHolderTally));
}

INSTANTIATE_TEST_SUITE_P(
    LockKinds, SystemLockOneHolderTest,
    ::testing::Values(OneHolderCase{"SystemSemaphoreLock", OneHolderKind::kSystemSemaphoreLock},
                      OneHolderCase{"SystemLevelMutex", OneHolderKind::kSystemLevelMutex},
                      OneHolderCase{"LogFileSemaphore", OneHolderKind::kLogFileSemaphore}),
    [](const ::testing::TestParamInfo<OneHolderCase>& info) { return std::string(info.param.name); });

}  // namespace
