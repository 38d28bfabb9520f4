// What a run left in its private root: the sets keyed on its paths since it
// began, its FIFOs, the processes whose program lies in it, the folders in its
// tmp; nothing of anyone else's.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "testbed/RootLeftovers.h"
#include "testbed/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using zztestbed::FindRootLeftovers;
using zztestbed::TempFolder;

TEST(RootLeftoversTest, FindsWhatTheRunLeftAndNothingElse) {
  TempFolder root;
  TempFolder elsewhere;
  ASSERT_FALSE(root.path().empty());
  const time_t began = std::time(nullptr);
  EXPECT_EQ(FindRootLeftovers(root.path(), began).describe(),
            "semaphore sets: 0\nFIFOs: 0\nprocesses: 0\nfolders in tmp: 0\n");

  ASSERT_TRUE(root.write("tmp/marker", ""));
  fs::create_directories(root.at("tmp/copy/Install.app"));
  ASSERT_EQ(::mkfifo(root.at("tmp/channel_IN").c_str(), 0600), 0);
  ASSERT_TRUE(root.write("Library/Logs/ZAV.log", ""));
  const int set = ::semget(::ftok(root.at("Library/Logs/ZAV.log").c_str(), 11), 2, IPC_CREAT | 0600);
  ASSERT_NE(set, -1);
  // Touched by this live process: a test running beside this one, whose
  // folder holds a path with the same key bits, then leaves the set alone
  // when it removes its own.
  struct sembuf up {0, 1, 0};
  ASSERT_EQ(::semop(set, &up, 1), 0);
  ASSERT_TRUE(elsewhere.write("other", ""));
  const int other = ::semget(::ftok(elsewhere.at("other").c_str(), 11), 2, IPC_CREAT | 0600);
  ASSERT_NE(other, -1);
  // A program of the run, and one of the same program elsewhere.
  fs::copy_file("/bin/sleep", root.at("sleep"));
  fs::copy_file("/bin/sleep", elsewhere.at("sleep"));
  const auto start = [](const std::string& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const pid_t ours = start(root.at("sleep"));
  const pid_t theirs = start(elsewhere.at("sleep"));
  ASSERT_GT(ours, 0);
  ASSERT_GT(theirs, 0);
  // The exec has happened once the program shows.
  zztestbed::RootLeftovers left;
  for (int i = 0; i < 500 && left.processes.empty(); ++i) {
    left = FindRootLeftovers(root.path(), began);
    if (left.processes.empty()) ::usleep(10000);
  }

  ASSERT_EQ(left.semaphoreSets.size(), 1u) << left.describe();
  EXPECT_EQ(left.semaphoreSets[0], set);
  ASSERT_EQ(left.fifos.size(), 1u);
  EXPECT_EQ(left.fifos[0], root.at("tmp/channel_IN"));
  ASSERT_EQ(left.processes.size(), 1u) << left.describe();
  EXPECT_EQ(left.processes[0], std::to_string(ours) + " " + root.at("sleep"));
  ASSERT_EQ(left.tempFolders.size(), 1u);
  EXPECT_EQ(left.tempFolders[0], root.at("tmp/copy"));

  // The caller's own processes do not count, nor the sets made before the run.
  EXPECT_TRUE(FindRootLeftovers(root.path(), began, {ours}).processes.empty());
  EXPECT_TRUE(FindRootLeftovers(root.path(), began + 3600).semaphoreSets.empty());

  for (pid_t pid : {ours, theirs}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::semctl(other, 0, IPC_RMID);
  ::semctl(set, 0, IPC_RMID);
}

}  // namespace
