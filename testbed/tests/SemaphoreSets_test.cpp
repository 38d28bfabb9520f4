// Test folders take the System V semaphore sets keyed on their paths with them,
// except a set a live process elsewhere still works on.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "core/LogFileSemaphore.h"
#include "testbed/SemaphoreSets.h"
#include "testbed/TempFolder.h"

namespace {

using zztestbed::TempFolder;

bool SetExists(key_t key) { return ::semget(key, 0, 0) != -1; }

int MakeSet(key_t key) { return ::semget(key, 1, IPC_CREAT | 0600); }

// One semop (release then take) so that the set's last operation is ours.
void Touch(int semId) {
  struct sembuf ops[2] = {{0, 1, 0}, {0, -1, 0}};
  ::semop(semId, ops, 2);
}

TEST(SemaphoreSetsTest, AFolderTakesTheSetsKeyedOnItsPathsAndLeavesOthers) {
  TempFolder unrelated;
  ASSERT_FALSE(unrelated.path().empty());
  const key_t keep = ::ftok(unrelated.path().c_str(), 0x5a);
  key_t lockKey = -1;
  key_t logKey = -1;
  {
    TempFolder folder;
    ASSERT_TRUE(folder.write("tmp/.keep", ""));
    ASSERT_TRUE(folder.write("Library/Logs/run.log", "x"));
    lockKey = ::ftok(folder.at("tmp").c_str(), 0xa8);
    logKey = ::ftok(folder.at("Library/Logs/run.log").c_str(), 11);
    for (key_t key : {lockKey, logKey}) {
      const int id = MakeSet(key);
      ASSERT_NE(id, -1);
      Touch(id);
    }
    ASSERT_NE(MakeSet(keep), -1);
  }
  EXPECT_FALSE(SetExists(lockKey));
  EXPECT_FALSE(SetExists(logKey));
  EXPECT_TRUE(SetExists(keep));
  ::semctl(::semget(keep, 0, 0), 0, IPC_RMID);
}

TEST(SemaphoreSetsTest, ASetALiveProcessElsewhereWorksOnStays) {
  TempFolder folder;
  ASSERT_TRUE(folder.write("tmp/.keep", ""));
  const key_t key = ::ftok(folder.at("tmp").c_str(), 0x9d);
  const int id = MakeSet(key);
  ASSERT_NE(id, -1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    Touch(id);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(zztestbed::RemoveSemaphoreSetsKeyedUnder(folder.path()), 0);
  EXPECT_TRUE(SetExists(key));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Its last worker gone, the set goes with the folder.
  EXPECT_EQ(zztestbed::RemoveSemaphoreSetsKeyedUnder(folder.path()), 1);
  EXPECT_FALSE(SetExists(key));
  ::close(ready[0]);
  ::close(ready[1]);
}

// The clean-up takes only what a test left behind, on whole keys of its
// folder's files made since the folder was: never a set that somebody may
// still use, whose last operator may well have ended. The row: how the set
// is made, and whether it outlives the folder's clean-up.
struct CleanUpRow {
  const char* what;
  bool survives;
};
void PrintTo(const CleanUpRow& row, std::ostream* out) { *out << row.what; }

class SemaphoreSetsCleanUpTest : public ::testing::TestWithParam<CleanUpRow> {
 protected:
  void TearDown() override {
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    for (int set : sets_) ::semctl(set, 0, IPC_RMID);
  }

  // A child that attaches to the log file's set and then stays (or takes and
  // gives back the lock and ends, its place in the count undone by the
  // system: the last operator on every semaphore has then ended); returns
  // once it has attached.
  void attachChild(const std::string& log, bool stays) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      auto* semaphore = new zevozo::LogFileSemaphore();  // never detached
      if (!semaphore->open(log)) ::_exit(3);
      if (!stays && (!semaphore->take(0) || !semaphore->release())) ::_exit(3);
      if (::write(ready[1], "r", 1) != 1) ::_exit(3);
      if (!stays) ::_exit(0);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    if (stays) {
      children_.push_back(child);
    } else {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }

  std::vector<pid_t> children_;
  std::vector<int> sets_;
};

TEST_P(SemaphoreSetsCleanUpTest, OnlyWhatWasLeftBehindGoes) {
  const std::string what = GetParam().what;
  key_t key = -1;
  {
    TempFolder folder;
    ASSERT_TRUE(folder.write("Library/Logs/run.log", "x"));
    ASSERT_TRUE(folder.write("tmp/.keep", ""));
    const std::string log = folder.at("Library/Logs/run.log");
    const key_t logKey = ::ftok(log.c_str(), zevozo::LogFileSemaphore::kProjectId);
    key = logKey;
    if (what == "a live creator's log set in the making") {
      // Made, never given its value: its creator is about to.
      sets_.push_back(::semget(logKey, 2, IPC_CREAT | IPC_EXCL | 0600));
    } else if (what == "a live creator's log set in the making, with its made mark") {
      // The lock given its value, the mark (last) not yet.
      const int set = ::semget(logKey, 3, IPC_CREAT | IPC_EXCL | 0600);
      sets_.push_back(set);
      ASSERT_EQ(::semctl(set, zevozo::LogFileSemaphore::kLockIndex, SETVAL, 1), 0);
    } else if (what == "a log set with a live user attached") {
      attachChild(log, true);
      // The last operation on it is then a user's that ended.
      attachChild(log, false);
      sets_.push_back(::semget(logKey, 0, 0));
      ASSERT_EQ(::semctl(sets_.back(), zevozo::LogFileSemaphore::kCountIndex, GETVAL), 1);
    } else if (what == "a log set a live user is attached to, with its made mark") {
      const int set = ::semget(logKey, 3, IPC_CREAT | IPC_EXCL | 0600);
      sets_.push_back(set);
      ASSERT_EQ(::semctl(set, zevozo::LogFileSemaphore::kLockIndex, SETVAL, 1), 0);
      ASSERT_EQ(::semctl(set, 2, SETVAL, 1), 0);
      attachChild(log, true);
      attachChild(log, false);
    } else if (what == "a log set its last user left") {
      attachChild(log, false);
      sets_.push_back(::semget(logKey, 0, 0));
    } else if (what == "a log set its last user left, with its made mark") {
      const int set = ::semget(logKey, 3, IPC_CREAT | IPC_EXCL | 0600);
      sets_.push_back(set);
      ASSERT_EQ(::semctl(set, zevozo::LogFileSemaphore::kLockIndex, SETVAL, 1), 0);
      ASSERT_EQ(::semctl(set, 2, SETVAL, 1), 0);
      attachChild(log, false);
    } else if (what == "an installer's mutex the test left") {
      key = ::ftok(folder.at("tmp").c_str(), 0xa8);
      const int set = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
      sets_.push_back(set);
      Touch(set);
    } else if (what == "a set on the log file's path with a project id of nobody's") {
      key = ::ftok(log.c_str(), 0x33);
      const int set = ::semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
      sets_.push_back(set);
      Touch(set);
    } else {
      FAIL() << "no such row";
    }
    ASSERT_NE(sets_.back(), -1);
    ASSERT_TRUE(SetExists(key));
  }
  EXPECT_EQ(SetExists(key), GetParam().survives);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SemaphoreSetsCleanUpTest,
    ::testing::Values(CleanUpRow{"a live creator's log set in the making", true},
                      CleanUpRow{"a live creator's log set in the making, with its made mark", true},
                      CleanUpRow{"a log set with a live user attached", true},
                      CleanUpRow{"a log set a live user is attached to, with its made mark", true},
                      CleanUpRow{"a set on the log file's path with a project id of nobody's", true},
                      CleanUpRow{"a log set its last user left", false},
                      CleanUpRow{"a log set its last user left, with its made mark", false},
                      CleanUpRow{"an installer's mutex the test left", false}),
    [](const ::testing::TestParamInfo<CleanUpRow>& info) {
      std::string name;
      bool upper = true;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
          name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
          upper = false;
        } else {
          upper = true;
        }
      }
      return name;
    });

// A set made before the folder was is not the folder's, whatever its key: a
// file moved into the folder keeps its inode, and so the key of a set made
// on it earlier.
TEST(SemaphoreSetsTest, ASetMadeBeforeTheFolderStays) {
  TempFolder outside;
  ASSERT_TRUE(outside.write("earlier.log", "x"));
  const key_t key = ::ftok(outside.at("earlier.log").c_str(), zevozo::LogFileSemaphore::kProjectId);
  const int set = MakeSet(key);
  ASSERT_NE(set, -1);
  Touch(set);
  struct semid_ds ds {};
  ASSERT_EQ(::semctl(set, 0, IPC_STAT, &ds), 0);
  // The folder is made in a later second than the set was.
  while (::time(nullptr) <= ds.sem_ctime) ::usleep(20000);
  {
    TempFolder folder;
    ASSERT_EQ(::rename(outside.at("earlier.log").c_str(), folder.at("earlier.log").c_str()), 0);
  }
  EXPECT_TRUE(SetExists(key));
  ::semctl(set, 0, IPC_RMID);
}

}  // namespace
