// What a run leaves in shared places goes when its channels close, and when
// the run is stopped by a signal: FIFOs, lock sets, browser hand-over pages,
// empty private folders.
#include "core/RunLeftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrowserHandOver.h"
#include "core/CommBridge.h"
#include "core/LogFileSemaphore.h"
#include "core/RunLeftoverTree.h"
#include "core/SystemSemaphoreLock.h"
#include "core/tests/support/PipeTestRoot.h"
#include "testbed/Eventually.h"
#include "testbed/FreshProcessRun.h"

namespace {

class RunLeftoversTest : public zevozo::testing::PipeTestRoot {
 protected:
  // The forked child runs the run's own code (channels, locks, signal
  // handlers), which is sound only in the child of a process with no other
  // thread. An earlier test of this process may have left one for good (the
  // browser hand-over pages' remover lives until exit): the test then runs
  // alone in a new process of the program, once.
  bool forkIsSound() { return zztestbed::ForkIsSoundOrRunFresh(); }
};

// SIGTERM for a forked child that waits in pause(), sent once it is in that
// call: a ThreadSanitizer child may keep a signal that comes just before
// it, queued for a later call that never comes, and wait for ever.
int StopPausedChild(pid_t child) {
  const std::string syscallFile = "/proc/" + std::to_string(child) + "/syscall";
  const std::string paused = std::to_string(SYS_pause) + " ";
  zztestbed::eventually([&] {
    std::ifstream in(syscallFile);
    std::string line;
    return !std::getline(in, line) || line.rfind(paused, 0) == 0;
  });
  return ::kill(child, SIGTERM);
}

bool RunLeftoversFifoExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool RunLeftoversSetExists(int semId) {
  struct semid_ds ds;
  return ::semctl(semId, 0, IPC_STAT, &ds) == 0;
}

// The set on the key of a log file, or -1.
int RunLeftoversLogSet(const std::string& path) {
  return ::semget(::ftok(path.c_str(), zevozo::LogFileSemaphore::kProjectId), 0, 0);
}

// A lock of the installer's kind: "/tmp" under the root, no name, lock first.
constexpr int kRunLeftoversLockId = 0x5a;
zevozo::SystemSemaphoreLock* RunLeftoversNewLock() {
  return new zevozo::SystemSemaphoreLock(kRunLeftoversLockId, 1, 0, "", 0);
}

TEST_F(RunLeftoversTest, AClosedChannelTakesItsFifosAway) {
  zevozo::CommBridge bridge;
  bridge.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
  // No peer: the FIFOs are made, the open gives up, the close removes them.
  EXPECT_EQ(bridge.initCommBridge(1, name_, false, 0), 4);
  EXPECT_TRUE(RunLeftoversFifoExists(fifo("_IN")));
  EXPECT_TRUE(RunLeftoversFifoExists(fifo("_OUT")));
  EXPECT_EQ(bridge.closeBridge(), 0);
  EXPECT_FALSE(RunLeftoversFifoExists(fifo("_IN")));
  EXPECT_FALSE(RunLeftoversFifoExists(fifo("_OUT")));

  // A file put in a FIFO's place meanwhile is not this channel's: it stays.
  EXPECT_EQ(bridge.initCommBridge(1, name_, false, 0), 4);
  // Made while the old one still exists, so that it cannot reuse its inode.
  ASSERT_EQ(::mkfifo(fifo("_NEW").c_str(), 0600), 0);
  ASSERT_EQ(::rename(fifo("_NEW").c_str(), fifo("_IN").c_str()), 0);
  EXPECT_EQ(bridge.closeBridge(), 0);
  EXPECT_TRUE(RunLeftoversFifoExists(fifo("_IN")));
  EXPECT_FALSE(RunLeftoversFifoExists(fifo("_OUT")));

  // By default the files stay for the next opening of the name.
  zevozo::CommBridge keeping;
  EXPECT_EQ(keeping.initCommBridge(1, name_ + "-kept", false, 0), 4);
  EXPECT_EQ(keeping.closeBridge(), 0);
  EXPECT_TRUE(RunLeftoversFifoExists(tmpFolder() + "/" + name_ + "-kept_IN"));
}

TEST_F(RunLeftoversTest, ARunStoppedBySigtermLeavesNeitherFifosNorItsLockSet) {
  if (!forkIsSound()) return;
  const int semId = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_NE(semId, -1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    zevozo::CommBridge bridge;
    bridge.setFifoCleanup(zevozo::CommBridge::kRemoveFifosAtEnd);
    bridge.initCommBridge(1, name_, false, 0);
    // Held by this process alone: the value 0.
    zevozo::RegisterRunLeftoverSemaphoreSet(semId, 0);
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_TRUE(RunLeftoversFifoExists(fifo("_IN")));
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(RunLeftoversFifoExists(fifo("_IN")));
  EXPECT_FALSE(RunLeftoversFifoExists(fifo("_OUT")));
  EXPECT_FALSE(RunLeftoversSetExists(semId));
  if (RunLeftoversSetExists(semId)) ::semctl(semId, 0, IPC_RMID);
}

// A page handed to the browser lives far longer than the run here: the stop
// takes it and its folder away, and a folder somebody put a file of their
// own in keeps that file (and so stays).
TEST_F(RunLeftoversTest, ARunStoppedBySigtermLeavesNoHandOverPageNorItsFolder) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const fs::path runtime = fs::path(root_) / "run";
  ASSERT_TRUE(fs::create_directory(runtime));
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    zevozo::SetBrowserHandOverPageLifetime(60 * 60 * 1000);
    std::string first, second;
    if (!zevozo::BrowserArgumentFor("https://id.test/cb?code=abc", false, &first) ||
        !zevozo::BrowserArgumentFor("https://id.test/cb?code=def", false, &second))
      _exit(3);
    const std::string both = first.substr(7) + "\n" + second.substr(7) + "\n";
    if (::write(ready[1], both.data(), both.size()) != static_cast<ssize_t>(both.size())) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string text;
  char buffer[PATH_MAX];
  while (std::count(text.begin(), text.end(), '\n') < 2) {
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(ready[0]);
  const fs::path first = text.substr(0, text.find('\n'));
  const fs::path second = text.substr(text.find('\n') + 1, text.rfind('\n') - text.find('\n') - 1);
  ASSERT_TRUE(fs::exists(first)) << text;
  ASSERT_TRUE(fs::exists(second)) << text;
  std::ofstream(second.parent_path() / "mine") << "not the installer's";
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(first.parent_path()));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(second.parent_path() / "mine"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{second.parent_path()});
}

// A private folder registered without a file (the run's temporary folder)
// goes when the stop finds it empty, and stays when it holds anything.
TEST_F(RunLeftoversTest, ARunStoppedBySigtermLeavesItsEmptyPrivateFolderOnly) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const fs::path base = tmpFolder(true);
  const fs::path empty = base / "empty";
  const fs::path holding = base / "holding";
  ASSERT_TRUE(fs::create_directory(empty));
  ASSERT_TRUE(fs::create_directory(holding));
  std::ofstream(holding / "download.zip") << "part of a package";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : {"empty", "holding"}) {
      const int folderFd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (baseFd < 0 || folderFd < 0 || ::fstat(folderFd, &st) != 0) _exit(3);
      zevozo::RegisterRunLeftoverFolder(baseFd, name, folderFd, "", st.st_dev, st.st_ino);
    }
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(holding / "download.zip"));
}

// A private tree (the product install's folders) goes whole, however deep
// its copies lie; a link in it is removed, never followed.
TEST_F(RunLeftoversTest, ARunStoppedBySigtermLeavesNothingOfItsPrivateTree) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const fs::path base = tmpFolder(true);
  const fs::path tree = base / "ZZTree-1";
  const fs::path outside = base / "outside";
  ASSERT_TRUE(fs::create_directories(tree / "component.a" / "Lib.bundle" / "Contents"));
  ASSERT_TRUE(fs::create_directory(outside));
  std::ofstream(outside / "keep") << "somebody else's";
  std::ofstream(tree / "productInfo.xml") << "<product_info/>";
  std::ofstream(tree / "component.a" / "Lib.bundle" / "Contents" / "Lib") << "library";
  fs::create_directory_symlink(outside, tree / "component.a" / "elsewhere");
  fs::create_symlink(outside / "keep", tree / "keep");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    auto* leftover = new zevozo::RunLeftoverTree();  // the signal comes before its owner's end
    if (!leftover->adopt(tree.string())) _exit(3);
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

// A registered private tree beside a folder of somebody else's, which links
// in the tree lead to.
class RunLeftoverTreeTest : public RunLeftoversTest {
 protected:
  void SetUp() override {
    RunLeftoversTest::SetUp();
    base_ = tmpFolder(true);
    tree_ = base_ / "ZZTree-deep";
    outside_ = base_ / "outside";
    ASSERT_TRUE(std::filesystem::create_directory(outside_));
    std::ofstream(outside_ / "keep") << "somebody else's";
  }

  // tree_ with `depth` folders, one in the other, below it; each holds a file
  // and links out of the tree unless `bare`.
  void makeChain(int depth, bool bare = false) {
    namespace fs = std::filesystem;
    fs::path folder = tree_;
    ASSERT_TRUE(fs::create_directory(tree_));
    for (int level = 1; level <= depth; ++level) {
      folder /= "level" + std::to_string(level);
      ASSERT_TRUE(fs::create_directory(folder)) << folder;
      if (bare) continue;
      std::ofstream(folder / "part") << "part of level " << level;
      fs::create_directory_symlink(outside_, folder / "elsewhere");
      fs::create_symlink(outside_ / "keep", folder / "keep");
    }
  }

  // What the child of startChild does: registers `trees` (tree_ when none)
  // and then waits for the signal, or, with `exitAtOnce`, ends through
  // exit(). With `writer`, a thread of the child, which the signals never
  // interrupt, goes on writing into each tree meanwhile (startWriter).
  // `signalMs` and `exitMs` set the trees' bounds in the child (0: its own).
  // With `channel`, another such thread opens a channel (name_) over and
  // over (startChannelOpener).
  struct ChildPlan {
    bool exitAtOnce = false;
    bool writer = false;
    bool channel = false;
    std::vector<std::filesystem::path> trees;
    long signalMs = 0;
    long exitMs = 0;
  };

  // Returns once the child has registered its trees, or -1.
  pid_t startChild(const ChildPlan& plan) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      zevozo::InstallRunLeftoverSignalHandlers();
      zevozo::SetRunLeftoverTreeBoundsForTesting(plan.signalMs, plan.exitMs);
      std::vector<std::filesystem::path> trees = plan.trees;
      if (trees.empty()) trees.push_back(tree_);
      // Their owners' end never comes; reachable to the leak check at exit.
      static auto* held = new std::vector<std::unique_ptr<zevozo::RunLeftoverTree>>();
      for (const auto& tree : trees) {
        held->push_back(std::make_unique<zevozo::RunLeftoverTree>());
        if (!held->back()->adopt(tree.string())) _exit(3);
      }
      if (plan.writer) {
        for (const auto& tree : trees) startWriter(tree);
      }
      if (plan.channel) startChannelOpener();
      if (::write(ready[1], "r", 1) != 1) _exit(3);
      if (plan.exitAtOnce) std::exit(0);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool registered = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return registered ? child : -1;
  }

  pid_t startChildHoldingTheTree(bool exitAtOnce, bool writer = false) {
    ChildPlan plan;
    plan.exitAtOnce = exitAtOnce;
    plan.writer = writer;
    return startChild(plan);
  }

  // A child's writer into `tree`, for far longer than any stop may take. It
  // keeps a few thousand empty folders and links out of the tree in the tree,
  // each made again as soon as it finds it gone: one call each, where the
  // removal needs two for a folder, so a removal that walks again while a
  // walk removed anything never finds the tree empty. Returns once they are
  // all there.
  void startWriter(const std::filesystem::path& tree) {
    const int treeFd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (treeFd < 0) _exit(3);
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    auto filled = std::make_shared<std::atomic<bool>>(false);
    const std::string outside = outside_.string();
    std::thread([treeFd, outside, filled] {
      constexpr int kEntries = 8000;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      char name[32];
      while (std::chrono::steady_clock::now() < until) {
        for (int n = 0; n < kEntries; ++n) {
          std::snprintf(name, sizeof name, "folder%d", n);
          ::mkdirat(treeFd, name, 0700);
          std::snprintf(name, sizeof name, "link%d", n);
          // Only what is gone is made again; a tree gone as a whole ends the round.
          if (::symlinkat(outside.c_str(), treeFd, name) != 0 && errno != EEXIST) break;
        }
        filled->store(true);
      }
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    while (!filled->load()) ::sched_yield();
  }

  // A child's thread that opens the channel name_ again and again, with no
  // peer: each open makes its FIFOs, gives up on the missing reader half a
  // second later and closes the channel, which removes them. Returns once its
  // FIFOs are there.
  void startChannelOpener() {
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    const std::string name = name_;
    std::thread([name] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (std::chrono::steady_clock::now() < until) {
        zevozo::CommBridge bridge;
        bridge.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
        bridge.initCommBridge(1, name, false, 0);
        bridge.closeBridge();
      }
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    while (!RunLeftoversFifoExists(fifo("_OUT"))) ::sched_yield();
  }

  // Waits for the child's end, at most 30 s (then kills it); the time from
  // `stopped` to the end.
  std::chrono::milliseconds waitForEnd(pid_t child, std::chrono::steady_clock::time_point stopped,
                                       int* status) {
    // Beyond exit()'s own bound for the trees (60 s), which a correct child
    // may use up on a busy machine.
    const bool ended = zztestbed::eventually(
        [&] { return ::waitpid(child, status, WNOHANG) == child; }, std::chrono::seconds(120));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, status, 0);
      ADD_FAILURE() << "still running 120 s after the stop";
    }
    return took;
  }

  // What is left in tree_, by relative path.
  std::vector<std::string> leftInTheTree() const {
    namespace fs = std::filesystem;
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tree_, ec), end; !ec && it != end; it.increment(ec))
      left.push_back(it->path().lexically_relative(tree_).string());
    return left;
  }

  void expectNothingLeft() {
    namespace fs = std::filesystem;
    const std::vector<std::string> left = leftInTheTree();
    EXPECT_TRUE(left.empty()) << left.size() << " items left, among them " << left.back();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
    EXPECT_TRUE(fs::exists(outside_ / "keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  }

  std::filesystem::path base_, tree_, outside_;
};

// A private tree of any depth goes whole when a stop by SIGTERM, or exit(),
// finds it registered: the removal holds only a few folders open at once, so
// the deeper ones are moved up inside the tree and taken from there. Every
// folder on the way holds a file and links to a folder and a file outside the
// tree, which are removed, never followed. The row: the depth, and whether
// the run ends through exit() instead of the signal.
class RunLeftoverTreeDepthTest : public RunLeftoverTreeTest,
                                 public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(RunLeftoverTreeDepthTest, ARunStoppedLeavesNothingOfItsTree) {
  if (!forkIsSound()) return;
  const auto [depth, throughExit] = GetParam();
  makeChain(depth);
  const pid_t child = startChildHoldingTheTree(throughExit);
  ASSERT_GT(child, 0);
  if (!throughExit) {
    ASSERT_EQ(StopPausedChild(child), 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (throughExit) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Depths, RunLeftoverTreeDepthTest,
                         ::testing::Combine(::testing::Values(1, 8, 12, 40), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           return "Depth" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "ThroughExit" : "BySigterm");
                         });

// A folder moved up whose first name is taken (here by the folder the walk
// is in) takes the next one, also in a chain of bare folders, where nothing
// else changes before the first move. The row: whether the chain is bare.
class RunLeftoverTreeTakenNameTest : public RunLeftoverTreeTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(RunLeftoverTreeTakenNameTest, AFolderMovedUpTakesAFreeName) {
  if (!forkIsSound()) return;
  makeChain(20, GetParam());
  const pid_t child = startChildHoldingTheTree(false);
  ASSERT_GT(child, 0);
  // The name the removal in the child gives the first folder it moves up.
  const std::string taken = ".zz-deeper-" + std::to_string(child) + "-1";
  ASSERT_EQ(::rename((tree_ / "level1").c_str(), (tree_ / taken).c_str()), 0);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Chains, RunLeftoverTreeTakenNameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Bare" : "WithFilesAndLinks");
                         });

// A stop ends within a bounded time while a thread of the process never
// stops writing into the tree: the removal leaves what is left once its time
// is up, and touches nothing outside the tree. The row: a stop by SIGTERM,
// or exit().
class RunLeftoverTreeWriterTest : public RunLeftoverTreeTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(RunLeftoverTreeWriterTest, AStopEndsWhileAThreadKeepsWritingIntoTheTree) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const bool throughExit = GetParam();
  makeChain(12);
  ChildPlan plan;
  plan.exitAtOnce = throughExit;
  plan.writer = true;
  // Short bounds, the same for both ends: the writer never stops, so a
  // removal that kept no bound would never end at all, and the row's own
  // bound can leave a busy machine any room for the signal and the exit.
  plan.signalMs = 300;
  plan.exitMs = 300;
  const pid_t child = startChild(plan);
  ASSERT_GT(child, 0);
  if (!throughExit) {
    ASSERT_EQ(StopPausedChild(child), 0);
  }
  int status = 0;
  const std::chrono::milliseconds took = waitForEnd(child, std::chrono::steady_clock::now(), &status);
  RecordProperty("ms_from_stop_to_end", static_cast<int>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(30)) << took.count() << " ms";
  if (throughExit) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
  EXPECT_TRUE(fs::exists(outside_ / "keep"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, RunLeftoverTreeWriterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ThroughExit" : "BySigterm");
                         });

// The trees' time is one for all of them: a stop with two trees, each with a
// thread writing into it, ends as soon as one with one tree does.
TEST_F(RunLeftoverTreeTest, AStopWithTwoWrittenTreesEndsWithinTheOneBound) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const fs::path second = base_ / "ZZTree-second";
  makeChain(12);
  ASSERT_TRUE(fs::create_directory(second));
  ChildPlan plan;
  plan.writer = true;
  plan.trees = {tree_, second};
  // A bound long beside what a busy machine adds to a stop (the signal, the
  // process's end), so that one bound for both trees and one for each, twice
  // as long, stay apart.
  constexpr long kBoundMs = 8000;
  plan.signalMs = kBoundMs;
  const pid_t child = startChild(plan);
  ASSERT_GT(child, 0);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  const std::chrono::milliseconds took = waitForEnd(child, std::chrono::steady_clock::now(), &status);
  RecordProperty("ms_from_stop_to_end", static_cast<int>(took.count()));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_LT(took, std::chrono::milliseconds(kBoundMs + kBoundMs * 5 / 8)) << took.count() << " ms";
  EXPECT_TRUE(fs::exists(outside_ / "keep"));
}

// A thread that goes on opening a channel while a stop's removal runs (its
// open finds its FIFOs gone, gives up and opens again) makes no FIFO behind
// the removal's back: the removal's pass over the trees, long here (a writer
// keeps the tree busy for its whole bound), gave it time for a few.
TEST_F(RunLeftoverTreeTest, AChannelOpenedAgainDuringAStopLeavesNoFifo) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  makeChain(4);
  ChildPlan plan;
  plan.writer = true;
  plan.channel = true;
  plan.signalMs = 2000;
  const pid_t child = startChild(plan);
  ASSERT_GT(child, 0);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  waitForEnd(child, std::chrono::steady_clock::now(), &status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmpFolder())) {
    if (entry.path().filename().string().rfind(name_, 0) == 0) left.push_back(entry.path());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A normal end removes a registered tree whole, also one whose removal takes
// longer than a stop by signal may: exit() has a bound of its own. Here the
// signal's is made 1 ms, which a tree of a few thousand entries outlasts in
// part, and exit() keeps its own 60 s, in which the same tree goes whole
// however busy the machine.
TEST_F(RunLeftoverTreeTest, ANormalEndRemovesATreeThatOutlastsTheSignalBound) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const fs::path stopped = base_ / "ZZTree-stopped";
  auto makeWide = [](const fs::path& tree) {
    ASSERT_TRUE(fs::create_directory(tree));
    for (int folder = 0; folder < 30; ++folder) {
      const fs::path inner = tree / ("folder" + std::to_string(folder));
      ASSERT_TRUE(fs::create_directory(inner));
      for (int file = 0; file < 100; ++file) std::ofstream(inner / std::to_string(file)) << file;
    }
  };
  makeWide(stopped);
  makeWide(tree_);
  ChildPlan plan;
  plan.signalMs = 1;
  plan.exitMs = zevozo::kRunLeftoverExitTreeSeconds * 1000;

  plan.trees = {stopped};
  pid_t child = startChild(plan);
  ASSERT_GT(child, 0);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  waitForEnd(child, std::chrono::steady_clock::now(), &status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ASSERT_TRUE(fs::exists(stopped)) << "the tree does not outlast the signal's bound";

  plan.trees = {tree_};
  plan.exitAtOnce = true;
  child = startChild(plan);
  ASSERT_GT(child, 0);
  waitForEnd(child, std::chrono::steady_clock::now(), &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expectNothingLeft();
}

// A stop by SIGTERM at any step of making a channel's FIFO, the first one
// made (the write FIFO) or the second (the read FIFO), leaves no FIFO of the
// channel behind, under its private name or its own, when the end removes its
// FIFOs. An end that keeps them leaves none that was not yet named. The row:
// the step, which FIFO, and the end's cleanup.
struct FifoStopRow {
  zevozo::CommBridge::FifoStep step;
  int nth;
  zevozo::CommBridge::FifoCleanup cleanup;
  const char* name;
};

void PrintTo(const FifoStopRow& row, std::ostream* out) { *out << row.name; }

class RunLeftoverFifoStopTest : public RunLeftoversTest,
                                public ::testing::WithParamInterface<FifoStopRow> {};

TEST_P(RunLeftoverFifoStopTest, AStopWhileAFifoIsMadeLeavesNoFifo) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  const FifoStopRow row = GetParam();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    static int readyFd = ready[1];
    static FifoStopRow stopAt = row;
    static int seen = 0;
    zevozo::CommBridge::SetFifoStepHookForTesting([](zevozo::CommBridge::FifoStep step,
                                                     const char* path) {
      if (step != stopAt.step || ++seen != stopAt.nth) return;
      const std::string line = std::string(path) + "\n";
      if (::write(readyFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
      ::raise(SIGTERM);
    });
    zevozo::CommBridge bridge;
    bridge.setFifoCleanup(row.cleanup);
    bridge.initCommBridge(1, name_, false, 0);
    _exit(4);  // the stop never came
  }
  ::close(ready[1]);
  std::string stoppedAt;
  char c = 0;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') stoppedAt.push_back(c);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const std::string madeFirst = fifo("_OUT"), madeSecond = fifo("_IN");
  ASSERT_EQ(stoppedAt.rfind(row.nth == 1 ? madeFirst : madeSecond, 0), 0u) << stoppedAt;
  EXPECT_FALSE(fs::exists(fs::symlink_status(stoppedAt)));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmpFolder())) {
    if (entry.path().filename().string().rfind(name_, 0) == 0) left.push_back(entry.path());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

constexpr zevozo::CommBridge::FifoCleanup kRemovesFifos = zevozo::CommBridge::kRemoveFifosOnClose;
constexpr zevozo::CommBridge::FifoCleanup kKeepsFifos = zevozo::CommBridge::kKeepFifos;

INSTANTIATE_TEST_SUITE_P(
    Steps, RunLeftoverFifoStopTest,
    ::testing::Values(
        FifoStopRow{zevozo::CommBridge::kFifoMade, 1, kRemovesFifos, "FirstMade"},
        FifoStopRow{zevozo::CommBridge::kFifoIdentified, 1, kRemovesFifos, "FirstIdentified"},
        FifoStopRow{zevozo::CommBridge::kFifoStaged, 1, kRemovesFifos, "FirstStaged"},
        FifoStopRow{zevozo::CommBridge::kFifoNamed, 1, kRemovesFifos, "FirstNamed"},
        FifoStopRow{zevozo::CommBridge::kFifoChecked, 1, kRemovesFifos, "FirstChecked"},
        FifoStopRow{zevozo::CommBridge::kFifoMade, 2, kRemovesFifos, "SecondMade"},
        FifoStopRow{zevozo::CommBridge::kFifoIdentified, 2, kRemovesFifos, "SecondIdentified"},
        FifoStopRow{zevozo::CommBridge::kFifoStaged, 2, kRemovesFifos, "SecondStaged"},
        FifoStopRow{zevozo::CommBridge::kFifoNamed, 2, kRemovesFifos, "SecondNamed"},
        FifoStopRow{zevozo::CommBridge::kFifoChecked, 2, kRemovesFifos, "SecondChecked"},
        FifoStopRow{zevozo::CommBridge::kFifoMade, 1, kKeepsFifos, "FirstMadeKept"},
        FifoStopRow{zevozo::CommBridge::kFifoIdentified, 1, kKeepsFifos, "FirstIdentifiedKept"},
        FifoStopRow{zevozo::CommBridge::kFifoStaged, 1, kKeepsFifos, "FirstStagedKept"}),
    [](const ::testing::TestParamInfo<FifoStopRow>& info) { return std::string(info.param.name); });

// A link in the place of the folder to adopt is refused, never followed: the
// folder it leads to keeps what it holds after a stop by SIGTERM.
TEST_F(RunLeftoverTreeTest, ALinkToAFolderIsNotAdopted) {
  if (!forkIsSound()) return;
  namespace fs = std::filesystem;
  fs::create_directory_symlink(outside_, tree_);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    static auto* leftover = new zevozo::RunLeftoverTree();  // its owner's end never comes
    const char adopted = leftover->adopt(tree_.string()) ? 'y' : 'n';
    if (::write(ready[1], &adopted, 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char adopted = 0;
  ASSERT_EQ(::read(ready[0], &adopted, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(adopted, 'n');
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(fs::exists(outside_ / "keep"));
  EXPECT_TRUE(fs::is_symlink(tree_));
}

// A FIFO registered by its name before it is made goes only when a FIFO of
// this process's user is there; once registered as the file, only that file
// goes. The row: what is at the name when the removal comes.
enum class AtTheName { kOwnFifo, kOwnFile, kOthersFifo, kFifoAfterTheRegisteredOne };

class RunLeftoverFifoNameTest : public RunLeftoversTest,
                                public ::testing::WithParamInterface<AtTheName> {};

TEST_P(RunLeftoverFifoNameTest, TheRemovalTakesOnlyWhatTheRegistrationStandsFor) {
  namespace fs = std::filesystem;
  const std::string path = fifo(".new-staged");
  tmpFolder(true);
  zevozo::RegisterRunLeftoverFifoName(path);
  bool goes = false;
  switch (GetParam()) {
    case AtTheName::kOwnFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      goes = true;
      break;
    case AtTheName::kOwnFile:
      std::ofstream(path) << "not a FIFO";
      break;
    case AtTheName::kOthersFifo:
      if (::geteuid() != 0) {
        zevozo::ForgetRunLeftoverFifo(path);
        GTEST_SKIP() << "needs root to give a FIFO to another user";
      }
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      break;
    case AtTheName::kFifoAfterTheRegisteredOne: {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      zevozo::RegisterRunLeftoverFifo(path, st.st_dev, st.st_ino);
      // Made while the registered one still exists, so that it cannot reuse
      // its inode.
      ASSERT_EQ(::mkfifo(fifo(".other").c_str(), 0600), 0);
      ASSERT_EQ(::rename(fifo(".other").c_str(), path.c_str()), 0);
      break;
    }
  }
  zevozo::RemoveRunLeftovers();
  EXPECT_EQ(fs::exists(fs::symlink_status(path)), !goes);
}

INSTANTIATE_TEST_SUITE_P(Names, RunLeftoverFifoNameTest,
                         ::testing::Values(AtTheName::kOwnFifo, AtTheName::kOwnFile,
                                           AtTheName::kOthersFifo,
                                           AtTheName::kFifoAfterTheRegisteredOne),
                         [](const ::testing::TestParamInfo<AtTheName>& info) {
                           switch (info.param) {
                             case AtTheName::kOwnFifo: return std::string("OwnFifo");
                             case AtTheName::kOwnFile: return std::string("OwnFile");
                             case AtTheName::kOthersFifo: return std::string("OthersFifo");
                             case AtTheName::kFifoAfterTheRegisteredOne: break;
                           }
                           return std::string("FifoAfterTheRegisteredOne");
                         });

// A tree forgotten by its owner (who removes it on the normal road) is left
// to the owner.
TEST_F(RunLeftoversTest, AForgottenTreeStaysForItsOwner) {
  namespace fs = std::filesystem;
  const fs::path tree = fs::path(tmpFolder(true)) / "ZZTree-2";
  ASSERT_TRUE(fs::create_directory(tree));
  std::ofstream(tree / "productInfo.xml") << "<product_info/>";
  {
    zevozo::RunLeftoverTree leftover;
    ASSERT_TRUE(leftover.adopt(tree.string()));
    leftover.forget();
    zevozo::RemoveRunLeftovers();
    EXPECT_TRUE(fs::exists(tree / "productInfo.xml"));
    ASSERT_TRUE(leftover.adopt(tree.string()));
  }
  zevozo::RemoveRunLeftovers();
  EXPECT_TRUE(fs::exists(tree / "productInfo.xml")) << "the destructor forgets it";
  EXPECT_FALSE(zevozo::RunLeftoverTree().adopt((tree / "none").string()));
}

// Sets with a user count (a log file's, a SystemSemaphoreLock's): a run
// stopped by a signal leaves its place in each count and removes those it was
// the last user of, the lock it held and the log's write lock it held among
// them; a set another process is attached to stays, free, for that process.
TEST_F(RunLeftoversTest, ARunStoppedBySigtermRemovesTheCountedSetsNobodyElseUses) {
  if (!forkIsSound()) return;
  tmpFolder(true);
  const std::string alone = root_ + "/alone.log";
  const std::string shared = root_ + "/shared.log";
  std::ofstream(alone) << "";
  std::ofstream(shared) << "";
  zevozo::LogFileSemaphore mine;
  ASSERT_TRUE(mine.open(shared));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    zevozo::InstallRunLeftoverSignalHandlers();
    // Never detached by the program: the signal stops it first.
    auto* aloneLog = new zevozo::LogFileSemaphore();
    auto* sharedLog = new zevozo::LogFileSemaphore();
    zevozo::SystemSemaphoreLock* lock = RunLeftoversNewLock();
    if (!aloneLog->open(alone) || !sharedLog->open(shared) || !sharedLog->take(0) ||
        !lock->tryLock())
      _exit(3);
    if (::write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const int aloneSet = RunLeftoversLogSet(alone);
  const int lockSet =
      ::semget(::ftok(tmpFolder().c_str(), kRunLeftoversLockId), 0, 0);
  ASSERT_NE(aloneSet, -1);
  ASSERT_NE(lockSet, -1);
  ASSERT_EQ(::semctl(mine.id(), zevozo::LogFileSemaphore::kCountIndex, GETVAL), 2);
  ASSERT_EQ(StopPausedChild(child), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(RunLeftoversSetExists(aloneSet));
  EXPECT_FALSE(RunLeftoversSetExists(lockSet));
  EXPECT_EQ(::semctl(mine.id(), zevozo::LogFileSemaphore::kCountIndex, GETVAL), 1);
  EXPECT_TRUE(mine.take(0));
  EXPECT_TRUE(mine.release());
  const int sharedSet = mine.id();
  EXPECT_TRUE(mine.close());
  EXPECT_FALSE(RunLeftoversSetExists(sharedSet));
  for (int set : {aloneSet, lockSet, sharedSet}) {
    if (RunLeftoversSetExists(set)) ::semctl(set, 0, IPC_RMID);
  }
}

// The removal at exit() runs before the destructors of objects made earlier:
// an owner whose attachment it took away leaves the count alone afterwards,
// so that another process's place in it stays.
TEST_F(RunLeftoversTest, AnOwnerDetachedByTheRemovalAtExitLeavesTheCountAlone) {
  if (!forkIsSound()) return;
  tmpFolder(true);
  const std::string shared = root_ + "/shared.log";
  std::ofstream(shared) << "";
  zevozo::LogFileSemaphore mine;
  ASSERT_TRUE(mine.open(shared));
  std::unique_ptr<zevozo::SystemSemaphoreLock> myLock(RunLeftoversNewLock());
  ASSERT_NE(myLock->semId(), -1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zevozo::LogFileSemaphore log;
    std::unique_ptr<zevozo::SystemSemaphoreLock> lock(RunLeftoversNewLock());
    if (!log.open(shared) || lock->semId() == -1) _exit(3);
    zevozo::RemoveRunLeftovers();
    lock.reset();
    log.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(::semctl(mine.id(), zevozo::LogFileSemaphore::kCountIndex, GETVAL), 1);
  EXPECT_EQ(::semctl(myLock->semId(), myLock->countIndex(), GETVAL), 1);
  const int sets[] = {mine.id(), myLock->semId()};
  EXPECT_TRUE(mine.close());
  myLock.reset();
  for (int set : sets) {
    EXPECT_FALSE(RunLeftoversSetExists(set));
    if (RunLeftoversSetExists(set)) ::semctl(set, 0, IPC_RMID);
  }
}

// A process that ends through exit() without detaching removes the sets it
// was the last user of.
TEST_F(RunLeftoversTest, ARunEndingThroughExitRemovesTheCountedSetsItWasTheLastUserOf) {
  if (!forkIsSound()) return;
  tmpFolder(true);
  const std::string alone = root_ + "/alone.log";
  std::ofstream(alone) << "";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zevozo::InstallRunLeftoverSignalHandlers();
    // Never detached: reachable to the leak check at exit, never destroyed.
    static zevozo::LogFileSemaphore* log = new zevozo::LogFileSemaphore();
    static zevozo::SystemSemaphoreLock* lock = RunLeftoversNewLock();
    if (!log->open(alone) || !lock->tryLock()) _exit(3);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(RunLeftoversLogSet(alone), -1);
  EXPECT_EQ(::semget(::ftok(tmpFolder().c_str(), kRunLeftoversLockId), 0, 0), -1);
}

TEST_F(RunLeftoversTest, ASetSomebodyElseUsesStays) {
  const int semId = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_NE(semId, -1);
  // The value is not the one this process would leave alone (someone holds it).
  EXPECT_FALSE(zevozo::RemoveRunLeftoverSemaphoreSet(semId, 1));
  EXPECT_TRUE(RunLeftoversSetExists(semId));
  EXPECT_TRUE(zevozo::RemoveRunLeftoverSemaphoreSet(semId, 0));
  EXPECT_FALSE(RunLeftoversSetExists(semId));
}

}  // namespace
