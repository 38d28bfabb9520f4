// Test folders take the System V semaphore sets keyed on their paths with them,
// except a set a live process elsewhere still works on.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
