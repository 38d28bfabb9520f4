// Two installers on the fixed channel: the lock holder and newcomers.

#include "app/gateways/ChannelOtherInstallerHandler.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "testbed/Eventually.h"
#include "app/tests/support/RecordingCalls.h"
#include "platform/ToolRunner.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zzapp {
namespace {

using testing::RecordingCalls;

using zztestbed::eventually;

// A newcomer's wait for the holder's channel: long where a holder listens (its
// thread may come late on a loaded machine), short where none does and the
// row waits for the wait to run out.
constexpr int kHolderComesMs = 60000;
// Only for rows without a listening holder. With one, so short a wait could run out before the
// holder answers and turn the expected result into no-response.
constexpr int kNobodyComesMs = 1000;

// Builds hooks that answer with fixed values and write each action down as text for the tests to
// compare. The lambdas hold the shared pointer by value, so the record stays alive for as long as
// a handler keeps its hooks.
OtherInstallerHooks recordingHooks(std::shared_ptr<RecordingCalls> calls, std::string prodCode,
                                   std::string waitSeconds, int newcomerOpenMs = kHolderComesMs) {
  OtherInstallerHooks h;
  h.prodCode = [prodCode] { return prodCode; };
  // Seconds as text, which getInstallerWaitTimeMs turns into milliseconds. It is separate from
  // newcomerOpenMs, the newcomer's wait for the channel.
  h.waitTimeText = [waitSeconds] { return waitSeconds; };
  h.pageName = [] { return std::string("WELCOME_SCREEN"); };
  h.progress = [] { return 7; };
  h.terminate = [calls] { calls->record("terminate"); };
  h.raiseLockError = [calls] { calls->record("error81"); };
  h.sendViewCommand = [calls](const std::string& c) { calls->record("view(" + c + ")"); };
  h.bringToFront = [calls] { calls->record("front"); };
  // Appends each parameter as ",key=value" in the map's order: the value no-response with one
  // parameter trn.quantity=30 becomes "event(no-response,trn.quantity=30)". The tests often count
  // by the start of this text only.
  h.sendEvent = [calls](const std::string& value, const ParamMap& params) {
    std::string text = "event(" + value;
    for (const auto& [k, v] : params) text += "," + k + "=" + v;
    calls->record(text + ")");
  };
  h.runningInstallerNames = [] { return std::string("Installer | zaruz"); };
  h.newcomerOpenMs = newcomerOpenMs;
  return h;
}

class OtherInstallerTest : public ::testing::Test {
 protected:
  // The tmp folder has to be there before a handler starts. Mode 01777 asks for write access for
  // everyone plus the sticky bit, as /tmp usually has.
  void SetUp() override { ASSERT_EQ(::mkdir(root_.at("tmp").c_str(), 01777), 0); }

  // Must stay declared before env_, whose initialiser reads this path. Members are built in this
  // order and destroyed in reverse, so env_ goes before the folder does. Since the channel is
  // fixed, a root of its own keeps each test apart from the others.
  zztestbed::TempFolder root_;
  zztestbed::ScopedEnv env_{"ZADARIZIZO_ROOT", root_.path().c_str()};
  std::shared_ptr<RecordingCalls> holderCalls_ = std::make_shared<RecordingCalls>();
  std::shared_ptr<RecordingCalls> newcomerCalls_ = std::make_shared<RecordingCalls>();
};

TEST_F(OtherInstallerTest, ASecondStartOfTheSameProductBringsTheFirstForward) {
  ChannelOtherInstallerHandler holder(recordingHooks(holderCalls_, "ABC", "30"));
  holder.start(kOtherInstallerLockHolder);
  ChannelOtherInstallerHandler newcomer(recordingHooks(newcomerCalls_, "ABC", "30"));
  newcomer.start(kOtherInstallerNewcomer);
  ASSERT_TRUE(eventually([&] { return holderCalls_->count("front") == 1; }));
  // Checked without waiting, so it relies on the holder sending the view command before it comes
  // to the front.
  EXPECT_EQ(holderCalls_->count("view(showSameInstallerAlreadyRunningExperience)"), 1);
  EXPECT_TRUE(eventually([&] { return newcomerCalls_->count("terminate") == 1; }));
  EXPECT_EQ(newcomerCalls_->count("error81"), 0);
  EXPECT_EQ(newcomerCalls_->count("event(same-product,event.count=7,event.pagename=WELCOME_SCREEN,"),
            1);

  // The holder serves the next newcomer too.
  auto thirdCalls = std::make_shared<RecordingCalls>();
  // XYZ differs from the holder's ABC, so this newcomer raises the lock error instead of ending
  // quietly, and its event names the holder's code as the error description.
  ChannelOtherInstallerHandler third(recordingHooks(thirdCalls, "XYZ", "30"));
  third.start(kOtherInstallerNewcomer);
  ASSERT_TRUE(eventually([&] { return thirdCalls->count("event(different-product") == 1; }));
  EXPECT_EQ(thirdCalls->count("error81"), 1);
  const auto events = thirdCalls->list();
  // Looks at the last record, so the event has to be the newcomer's final call, after the lock
  // error.
  EXPECT_NE(events.back().find("event.error_desc=ABC"), std::string::npos) << events.back();
}

TEST_F(OtherInstallerTest, WithoutAHolderTheNewcomerReportsNoResponse) {
  // Nobody opens the other end, so this start gives up after one second instead of the default
  // minute.
  ChannelOtherInstallerHandler newcomer(recordingHooks(newcomerCalls_, "ABC", "30", kNobodyComesMs));
  newcomer.start(kOtherInstallerNewcomer);
  ASSERT_TRUE(eventually([&] { return newcomerCalls_->count("event(no-response") == 1; }));
  EXPECT_EQ(newcomerCalls_->count("error81"), 1);
  // The product text comes from runningInstallerNames. The quantity is the configured "30" from
  // waitTimeText, not the one second actually spent waiting here.
  EXPECT_EQ(newcomerCalls_->count("event(no-response,dud.sub_error_code=4,event.error_code=81,"
                                  "event.error_desc=commBridgeInitFailed,event.error_type=rez,"
                                  "trn.product=Installer | zaruz,trn.quantity=30)"),
            1);
}

// XML 1.0 does not allow the character 0x01, so this code cannot travel inside a document. Both
// sides hold the same code, so the newcomer must still see its own product and terminate.
TEST_F(OtherInstallerTest, ABareProductCodeStillCompares) {
  // A code an XML document cannot hold goes out bare.
  ChannelOtherInstallerHandler holder(recordingHooks(holderCalls_, "A\x01", "30"));
  holder.start(kOtherInstallerLockHolder);
  ChannelOtherInstallerHandler newcomer(recordingHooks(newcomerCalls_, "A\x01", "30"));
  newcomer.start(kOtherInstallerNewcomer);
  EXPECT_TRUE(eventually([&] { return newcomerCalls_->count("terminate") == 1; }));
}

// A wait time of "0" becomes 0 ms and the holder does not open the channel. To the newcomer this
// looks the same as having no holder at all.
TEST_F(OtherInstallerTest, AHolderWithNoWaitTimeDoesNotListen) {
  ChannelOtherInstallerHandler holder(recordingHooks(holderCalls_, "ABC", "0"));
  holder.start(kOtherInstallerLockHolder);
  ChannelOtherInstallerHandler newcomer(recordingHooks(newcomerCalls_, "ABC", "30", kNobodyComesMs));
  newcomer.start(kOtherInstallerNewcomer);
  EXPECT_TRUE(eventually([&] { return newcomerCalls_->count("event(no-response") == 1; }));
}

// The roles in two processes: the holder here, the newcomer a program of its
// own that prints the calls its hooks received. The holder listens for the
// configuration's default wait time, counted from its construction: longer
// than any wait of the test, so it is still listening whenever the newcomer,
// a whole process to start on a possibly loaded machine, reaches the channel;
// the test's end (the destructor cancels the wait) is what stops it.
struct TwoProcessCase {
  const char* name;
  // Also picks the newcomer's wait: a minute with a holder, one second without.
  bool holder;
  // Compared with the holder's code, which is ABC in every row that has a holder.
  const char* newcomerCode;
  std::vector<std::string> newcomerLines;  // each a prefix of a printed line
  // Whether the holder shows itself. It is false for a different product too, although the holder
  // does answer that newcomer.
  bool holderServes;
};

// Uses WithParamInterface because OtherInstallerTest already derives from ::testing::Test, and
// TestWithParam would bring in a second copy of that base.
class OtherInstallerTwoProcessTest : public OtherInstallerTest,
                                     public ::testing::WithParamInterface<TwoProcessCase> {};

TEST_P(OtherInstallerTwoProcessTest, TheNewcomerLearnsItsRoleFromTheHolder) {
  const TwoProcessCase& c = GetParam();
  std::unique_ptr<ChannelOtherInstallerHandler> holder;
  if (c.holder) {
    // "300" gives 300000 ms, more than the 180000 ms the newcomer program may run, so the holder
    // does not stop listening first.
    holder = std::make_unique<ChannelOtherInstallerHandler>(
        recordingHooks(holderCalls_, "ABC", "300"));
    holder->start(kOtherInstallerLockHolder);
  }
  zzplatform::ToolResult newcomer;
  ASSERT_EQ(zzplatform::RunTool({zztestbed::BinaryDir() + "/app/tests/helpers/zz_installer_peer",
                                 "newcomer", c.newcomerCode,
                                 std::to_string(c.holder ? kHolderComesMs : kNobodyComesMs)},
                                &newcomer, 180000),
            zzplatform::kToolRunOk);
  ASSERT_EQ(newcomer.exitStatus, 0) << newcomer.errors;
  for (const std::string& line : c.newcomerLines) {
    // The line break put before both texts ties the match to the start of a printed line, the very
    // first one included.
    EXPECT_NE(("\n" + newcomer.output).find("\n" + line), std::string::npos) << line << " in\n"
                                                                    << newcomer.output;
  }
  const bool terminated = newcomer.output.find("terminate\n") != std::string::npos;
  // Exactly one outcome is allowed: a newcomer that terminated must not have raised the lock
  // error, and one that did not terminate must have raised it.
  EXPECT_EQ(newcomer.output.find("error81") == std::string::npos, terminated) << newcomer.output;
  if (c.holderServes) {
    EXPECT_TRUE(eventually([&] { return holderCalls_->count("front") == 1; }));
    EXPECT_EQ(holderCalls_->count("view(showSameInstallerAlreadyRunningExperience)"), 1);
  } else {
    EXPECT_EQ(holderCalls_->count("front"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, OtherInstallerTwoProcessTest,
    ::testing::Values(
        TwoProcessCase{"SameProduct", true, "ABC", {"terminate"}, true},
        TwoProcessCase{"DifferentProduct", true, "XYZ",
                       {"error81", "event(different-product,{event.count=7,"
                                   "event.error_code=81,event.error_desc=ABC,"},
                       false},
        TwoProcessCase{"NoHolder", false, "ABC",
                       {"error81", "event(no-response,{dud.sub_error_code=4,event.error_code=81,"
                                   "event.error_desc=commBridgeInitFailed,"},
                       false}),
    [](const ::testing::TestParamInfo<TwoProcessCase>& info) { return info.param.name; });

// The seconds are multiplied by 1000 and capped at 600000: "1200" would be 1200000 and becomes
// 600000. A negative number gives the cap, not 0, which matters because 0 means not listening. A
// 0x prefix is read as hexadecimal, so "0x10" is 16 seconds.
TEST(OtherInstallerWaitTimeTest, SecondsBecomeCappedMilliseconds) {
  EXPECT_EQ(ChannelOtherInstallerHandler::getInstallerWaitTimeMs("0"), 0u);
  EXPECT_EQ(ChannelOtherInstallerHandler::getInstallerWaitTimeMs("300"), 300000u);
  EXPECT_EQ(ChannelOtherInstallerHandler::getInstallerWaitTimeMs("1200"), 600000u);
  EXPECT_EQ(ChannelOtherInstallerHandler::getInstallerWaitTimeMs("-5"), 600000u);
  EXPECT_EQ(ChannelOtherInstallerHandler::getInstallerWaitTimeMs("0x10"), 16000u);
}

}  // namespace
}  // namespace zzapp
