#include "client/controller/RuvodiSSOHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/Eventually.h"

namespace {

using zaruz::ruvodicontroller::RuvodiSSOHandler;
using namespace std::chrono_literals;

// The triggers a handler called back with.
struct SSOTriggers {
  void add(int trigger) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(trigger);
    cv.notify_all();
  }
  // The triggers once there is at least one (none after a generous wait).
  std::vector<int> first() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, 60s, [&] { return !seen.empty(); });
    return seen;
  }
  std::vector<int> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> seen;
};

// Changes the notice the way the helper's write shows up (one event), with the
// given modification time already set when it appears under its name.
void writeSSONotice(const std::string& path, const std::string& text, int64_t seconds) {
  const std::string temp = path + ".next";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
}

class SSOHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watch starts at a whole second of the library clock.
    now_ = std::time(nullptr);
    root_.clock.SetWall(now_ * 1000);
  }
  void TearDown() override {
    if (handler_) handler_->Stop();
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }
  void start(std::chrono::milliseconds debounce) {
    handler_ = RuvodiSSOHandler::CreateInstance([this](int trigger) { triggers_.add(trigger); }, debounce);
    ASSERT_FALSE(handler_->GetFlagFilePath().empty());
    handler_->StartWatching();
    ASSERT_TRUE(zztestbed::eventually([&] { return handler_->IsWatching(); }));
  }
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }
  // Writes the notice once the previous change has been read: the watch reads
  // the file when it hears of a change, so quicker writes may be read as one.
  void writeAfter(const std::string& heard, const std::string& text, int64_t seconds) {
    ASSERT_TRUE(zztestbed::eventually([&] { return logged(heard); })) << heard;
    writeSSONotice(handler_->GetFlagFilePath(), text, seconds);
  }

  zztest::LogRoot root_;
  int64_t now_ = 0;
  SSOTriggers triggers_;
  std::shared_ptr<RuvodiSSOHandler> handler_;
};

// The second word must come within the debounce after the first was read,
// which on a loaded machine takes the test and the watch some time: the
// debounce leaves them ten seconds.
TEST_F(SSOHandlerTest, TheLastWordWithinTheDebounceIsCalledBackOnce) {
  start(10s);
  writeSSONotice(handler_->GetFlagFilePath(), "SIGNIN", now_ + 1);
  writeAfter("ProcessSSOFileData: RuvodiU add token detected", "SIGNOUT", now_ + 2);
  EXPECT_EQ(triggers_.first(), (std::vector<int>{2}));
  EXPECT_TRUE(logged("ProcessSSOFileData: RuvodiU remove token detected"));
}

TEST_F(SSOHandlerTest, OnlyTheFirstChangeOfASecondCounts) {
  start(1500ms);
  writeSSONotice(handler_->GetFlagFilePath(), "SIGNIN", now_ + 1);
  writeAfter("RuvodiU add token detected", "SIGNOUT", now_ + 1);
  EXPECT_EQ(triggers_.first(), (std::vector<int>{3}));
  EXPECT_FALSE(logged("RuvodiU remove token detected"));
}

TEST_F(SSOHandlerTest, OldOtherAndUnknownChangesAreIgnoredAndLeaveTheNextOneToCount) {
  start(0ms);
  const std::string path = handler_->GetFlagFilePath();
  writeSSONotice(path, "SIGNIN", now_ - 10);  // older than the watch
  writeSSONotice(path.substr(0, path.rfind('/')) + "/other", "SIGNIN", now_ + 1);
  writeSSONotice(path, "SIGNIN\n", now_ + 1);  // not understood: the time is not taken
  writeAfter("ProcessSSOFileData: Unknown RuvodiU flag content: SIGNIN", "SIGNOUT", now_ + 1);
  EXPECT_EQ(triggers_.first(), (std::vector<int>{2}));
  EXPECT_FALSE(logged("RuvodiU add token detected"));
}

TEST_F(SSOHandlerTest, AStoppedHandlerNeverCallsBackAndTheNextOneDoes) {
  start(1h);
  EXPECT_TRUE(handler_->ProcessSSOFileData("SIGNIN"));
  handler_->Stop();  // does not wait for the hour

  SSOTriggers next;
  auto second = RuvodiSSOHandler::CreateInstance([&](int trigger) { next.add(trigger); }, 0ms);
  second->StartWatching();
  EXPECT_FALSE(second->ProcessSSOFileData("signout"));
  EXPECT_TRUE(second->ProcessSSOFileData("SIGNOUT"));
  EXPECT_EQ(next.first(), (std::vector<int>{2}));
  EXPECT_TRUE(triggers_.snapshot().empty());
  second->Stop();
}

TEST_F(SSOHandlerTest, StopsRightAfterTheStartAndANewInstanceEndTheWatch) {
  for (int i = 0; i < 200; ++i) {
    auto handler = RuvodiSSOHandler::CreateInstance([](int) {}, 0ms);
    handler->StartWatching();
    handler->Stop();
    ASSERT_FALSE(handler->IsWatching());
  }
  start(0ms);
  auto first = handler_;
  handler_ = RuvodiSSOHandler::CreateInstance([](int) {}, 0ms);
  EXPECT_TRUE(first->IsStopped());
  EXPECT_FALSE(first->IsWatching());
  EXPECT_EQ(RuvodiSSOHandler::GetInstance(), handler_);
}

// The stand-in helper signs another application out by writing the notice;
// the watching application hears it once, after the debounce.
TEST_F(SSOHandlerTest, TheHelpersSignOutReachesTheWatchingApplication) {
  zztest::StandInHelper helper(root_.root);
  zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
  root_.clock.SetWall((now_ - 5) * 1000);  // the helper writes within this second
  start(200ms);
  ASSERT_EQ(zaruz::ruvodi::internal::RuvodiUCommands::GetInstance("Other2.0")->Signout("user-1"), 0);
  EXPECT_EQ(triggers_.first(), (std::vector<int>{2}));
  EXPECT_EQ(helper.Notice(), "SIGNOUT");
  zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
}

}  // namespace
