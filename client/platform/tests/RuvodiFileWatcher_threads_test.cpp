/*
 * Checks that the watcher reports writes and deletion of one file and stops on request.
 * StartWatching blocks its caller, so the fixture runs it on a thread, while callbacks land in a
 * locked list that the test thread waits on. The order matters: wait for IsRunning before touching
 * the file, and stop before joining.
 */
#include "client/platform/RuvodiFileWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"

namespace {

using zaruz::ruvodi::internal::RuvodiFileWatcher;
using namespace std::chrono_literals;

// Collects the callbacks; waits for them with a generous limit so a fault
// fails the test instead of hanging it.
struct Calls {
  void add(int status, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(status, content);
    cv.notify_all();
  }
  // done runs with mutex held, so it may read seen directly but must not call snapshot, which
  // would lock the same non-recursive mutex again.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 30s, done);
  }
  std::vector<std::pair<int, std::string>> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<int, std::string>> seen;
};

// The temporary stream is closed at the end of the statement, so the text is flushed on return.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class RuvodiFileWatcherTest : public ::testing::Test {
 protected:
  void start() {
    thread_ = std::thread([this] { watcher_.StartWatching(); });
    ASSERT_TRUE(zztestbed::eventually([&] { return watcher_.IsRunning(); }));
  }
  // A running watch needs the stop to end, so joining first would hang. A test may have joined
  // already or started no thread, hence the joinable check.
  void TearDown() override {
    watcher_.StopWatching();
    if (thread_.joinable()) thread_.join();
  }
  zztest::TempRoot root_{false};
  Calls calls_;
  // Uses root_ and calls_, so it stays declared after them: members are built in order and
  // destroyed in reverse.
  RuvodiFileWatcher watcher_{root_ / ".varnosessionnotice",
                             [this](int s, const std::string& c) { calls_.add(s, c); }};
  std::thread thread_;
};

TEST_F(RuvodiFileWatcherTest, WritesOfTheFileAreReportedWithTheContentAndSiblingsAreNot) {
  start();
  writeFile(root_ / "sibling", "not this");
  writeFile(root_ / ".varnosessionnotice", "SIGNIN");
  ASSERT_TRUE(calls_.waitFor([&] { return !calls_.seen.empty(); }));
  // The number of reports is left open, but each must have status 0 and the full text.
  for (const auto& [status, content] : calls_.snapshot()) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(content, "SIGNIN");
  }
  std::remove((root_ / ".varnosessionnotice").c_str());
  // Status 2 stands for the deleted file. back() is valid because the list already has an entry
  // and none is removed.
  ASSERT_TRUE(calls_.waitFor([&] { return calls_.seen.back().first == 2; }));
  EXPECT_EQ(calls_.snapshot().back().second, "");
}

TEST_F(RuvodiFileWatcherTest, AStopFromAnotherThreadEndsTheWatch) {
  start();
  watcher_.StopWatching();
  thread_.join();
  EXPECT_FALSE(watcher_.IsRunning());
  EXPECT_TRUE(calls_.snapshot().empty());
  watcher_.StopWatching();  // not running: nothing
}

TEST_F(RuvodiFileWatcherTest, AStopBeforeTheWatchBeganEndsItAtOnce) {
  watcher_.StopWatching();
  watcher_.StartWatching();  // on this thread: would wait for ever without the stop
  writeFile(root_ / ".varnosessionnotice", "SIGNIN");
  EXPECT_FALSE(watcher_.IsRunning());
  EXPECT_TRUE(calls_.snapshot().empty());
}

TEST(RuvodiFileWatcherSetupTest, AMissingFolderIsReportedOnce) {
  zztest::TempRoot root(false);
  Calls calls;
  RuvodiFileWatcher watcher(root / "missing/.varnosessionnotice",
                            [&](int s, const std::string& c) { calls.add(s, c); });
  watcher.StartWatching();  // returns at once
  EXPECT_EQ(calls.snapshot(), (std::vector<std::pair<int, std::string>>{{1, ""}}));
  RuvodiFileWatcher silent(root / "x", nullptr);
  silent.Notify(0);  // no callback: nothing
}

}  // namespace
