// What a run left in its private root: its semaphore sets since it began,
// its FIFOs, the sockets nothing listens on, the processes whose program lies
// in it, the folders in its tmp; nothing of anyone else's.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FdGuard.h"
#include "testbed/RootLeftovers.h"
#include "testbed/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using zztestbed::FindRootLeftovers;
using zztestbed::TempFolder;

// A Unix socket listening at `path`; -1 on failure.
int ListenOn(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(RootLeftoversTest, FindsWhatTheRunLeftAndNothingElse) {
  TempFolder root;
  TempFolder elsewhere;
  ASSERT_FALSE(root.path().empty());
  const time_t began = std::time(nullptr);
  EXPECT_EQ(FindRootLeftovers(root.path(), began).describe(),
            "semaphore sets: 0\nFIFOs: 0\nsockets: 0\nprocesses: 0\nfolders in tmp: 0\n");

  ASSERT_TRUE(root.write("tmp/marker", ""));
  fs::create_directories(root.at("tmp/copy/Install.app"));
  ASSERT_EQ(::mkfifo(root.at("tmp/channel_IN").c_str(), 0600), 0);
  // A socket whose listener has gone, and one still listened on.
  zzplatform::FdGuard gone(ListenOn(root.at("run/gone.sock")));
  zzplatform::FdGuard live(ListenOn(root.at("run/live.sock")));
  ASSERT_GE(gone.get(), 0);
  ASSERT_GE(live.get(), 0);
  gone.reset();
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
  EXPECT_EQ(left.sockets, std::vector<std::string>{root.at("run/gone.sock")});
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

// Which sets are the run's: those keyed as the run's programs key theirs
// (a log file's with its project id, a lock's on the root's tmp), whoever of
// the run used them last, and any set a live process of the run used last;
// never a set of a test running beside this one whose key is merely that of
// some other file of the root, as a 24-bit key can be.
TEST(RootLeftoversTest, CountsTheSetsTheRunMadeOrUsedAndNoNeighboursWithACollidingKey) {
  TempFolder root;
  TempFolder elsewhere;
  ASSERT_FALSE(root.path().empty());
  const time_t began = std::time(nullptr);
  ASSERT_TRUE(root.write("Library/Logs/ROZ.log", ""));
  ASSERT_TRUE(root.write("Library/Logs/ZAV.log", ""));
  ASSERT_TRUE(root.write("TSAN_OPTIONS.supp", ""));
  ASSERT_TRUE(root.write("tmp/.keep", ""));
  ASSERT_TRUE(elsewhere.write("other", ""));
  fs::copy_file("/bin/sleep", root.at("sleep"));

  enum class LastUser { kThisProcess, kEnded, kRunProcess, kLiveOutsider };
  const struct {
    const char* what;
    std::string keyPath;
    int projectId;
    LastUser last;
    bool counted;
  } rows[] = {
      {"a log file's set, used last by the caller", root.at("Library/Logs/ROZ.log"), 11,
       LastUser::kThisProcess, true},
      {"the bootstrapper lock's set on the root's tmp, its last user ended", root.at("tmp"),
       36875944, LastUser::kEnded, true},
      {"a neighbour's log set whose key is that of a suppression file of the root",
       root.at("TSAN_OPTIONS.supp"), 11, LastUser::kEnded, false},
      {"a neighbour's set whose key is the root's tmp with a project id of nobody in the run",
       root.at("tmp"), 0x33, LastUser::kEnded, false},
      {"a set keyed elsewhere that a live process of the run used last", elsewhere.at("other"),
       0x5a, LastUser::kRunProcess, true},
      {"a log file's set that a live process outside the run uses",
       root.at("Library/Logs/ZAV.log"), 11, LastUser::kLiveOutsider, false},
  };
  std::vector<int> sets;
  std::vector<pid_t> children;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int set = ::semget(::ftok(row.keyPath.c_str(), row.projectId), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(set, -1) << std::strerror(errno);
    sets.push_back(set);
    struct sembuf up {0, 1, 0};
    if (row.last == LastUser::kThisProcess) {
      ASSERT_EQ(::semop(set, &up, 1), 0);
      continue;
    }
    // A child uses the set, then ends, stays (outside the run: this test's
    // program) or becomes a program of the run (the same process, so the
    // set's last user is the run's).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::semop(set, &up, 1);
      (void)!::write(ready[1], "r", 1);
      if (row.last == LastUser::kRunProcess) {
        ::execl(root.at("sleep").c_str(), "sleep", "60", static_cast<char*>(nullptr));
      } else if (row.last == LastUser::kLiveOutsider) {
        ::pause();
      }
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (row.last == LastUser::kEnded) {
      ::waitpid(child, nullptr, 0);
    } else {
      children.push_back(child);
    }
  }
  // The exec has happened once the program shows.
  zztestbed::RootLeftovers left;
  for (int i = 0; i < 500 && left.processes.empty(); ++i) {
    left = FindRootLeftovers(root.path(), began);
    if (left.processes.empty()) ::usleep(10000);
  }
  ASSERT_EQ(left.processes.size(), 1u) << left.describe();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const bool counted = std::find(left.semaphoreSets.begin(), left.semaphoreSets.end(), sets[i]) !=
                         left.semaphoreSets.end();
    EXPECT_EQ(counted, rows[i].counted) << rows[i].what << "\n" << left.describe();
  }

  for (pid_t pid : children) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  for (int set : sets) ::semctl(set, 0, IPC_RMID);
}

}  // namespace
