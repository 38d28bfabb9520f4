/*
 * Drives the request throttle with a clock that moves only when a test advances it, so limits can
 * be checked to the millisecond. A ThrottledRequestState holds the count and first time of one
 * window, and ValidateNextRequest judges the next request against a ThrottlingConfig entry and
 * updates that state. The later test covers DovThrottlingConfig, which fills its entries from JSON
 * settings. That object is a singleton shared by the tests, so teardown puts its defaults back.
 */
#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DovThrottlingConfig.h"
#include "client/identity/ThrottledRequestState.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;

bool SameEntry(const ThrottlingConfig& a, int window, int block, int threshold) {
  return a.windowDurationSeconds == window && a.blockDurationSeconds == block && a.thresholdCount == threshold;
}

class ThrottlingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DovThrottlingConfig::GetInstance().SetDefaults();
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }
  // Sends `count` requests of the state at the clock's current time.
  static std::vector<bool> decide(ThrottledRequestState& state, const ThrottlingConfig& entry, int count) {
    std::vector<bool> answers;
    for (int i = 0; i < count; ++i) answers.push_back(ValidateNextRequest(state, entry));
    return answers;
  }
  // Log checks search the file under the fixture's log root for one line containing the text.
  bool logged(const std::string& text) {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }
  zztest::LogRoot root_;
};

TEST_F(ThrottlingTest, TenRequestsPerWindowThenABlockUntilWindowPlusBlock) {
  const ThrottlingConfig entry;  // 30 s window, 10 s block, 10 requests
  const int64_t start = root_.clock.MonotonicMillis();
  // Constructing the state already counts the first request, so the count starts at 1. The first
  // time is kept in nanoseconds while the clock gives milliseconds, hence the factor 1000000
  // below.
  ThrottledRequestState state("key", 1);
  EXPECT_EQ(state.GetCount(), 1);
  EXPECT_EQ(state.GetFirstTime(), start * 1000000);
  root_.clock.Advance(1000);
  // Nine more requests bring the count from 1 to the threshold of 10; the tenth is still allowed.
  EXPECT_EQ(decide(state, entry, 9), std::vector<bool>(9, true));
  EXPECT_EQ(state.GetCount(), 10);
  root_.clock.Advance(34000);  // 35 s after the first
  // The 30 s window is over, but the threshold was reached, so the block lasts until 30 + 10 = 40
  // s after the first request. A refused request does not raise the count.
  EXPECT_FALSE(ValidateNextRequest(state, entry));
  EXPECT_EQ(state.GetCount(), 10);
  root_.clock.Advance(4999);  // 39.999 s: still blocked
  EXPECT_FALSE(ValidateNextRequest(state, entry));
  root_.clock.Advance(1);  // 40 s: a new window
  EXPECT_TRUE(ValidateNextRequest(state, entry));
  EXPECT_EQ(state.GetCount(), 1);
  // The new window starts at the accepted request: 1000 + 34000 + 4999 + 1 = 40000 ms after the
  // old start.
  EXPECT_EQ(state.GetFirstTime(), (start + 40000) * 1000000);
  EXPECT_TRUE(logged("ValidateNextRequest: Throttle Request: key Type: 1 blocked status removed."));
}

TEST_F(ThrottlingTest, AWindowPassedBelowTheThresholdStartsAgain) {
  const ThrottlingConfig entry;
  ThrottledRequestState state("k", 0);
  EXPECT_EQ(decide(state, entry, 8), std::vector<bool>(8, true));
  EXPECT_EQ(state.GetCount(), 9);
  // The count is 9, below the threshold, so no block time is added and exactly 30 s is enough to
  // start a new window.
  root_.clock.Advance(30000);
  EXPECT_TRUE(ValidateNextRequest(state, entry));
  EXPECT_EQ(state.GetCount(), 1);
  EXPECT_TRUE(logged("Type: 0 reset current state."));
}

TEST_F(ThrottlingTest, AThresholdOfOneOrLessAllowsOneRequestPerWindowAndBlock) {
  for (int threshold : {1, 0, -3}) {
    ThrottlingConfig entry;
    entry.thresholdCount = threshold;
    ThrottledRequestState state("t", 2);
    // The constructor's count of 1 already meets a threshold of 1, 0 or -3, so the very next
    // request is refused.
    EXPECT_FALSE(ValidateNextRequest(state, entry)) << threshold;
    root_.clock.Advance(39999);
    EXPECT_FALSE(ValidateNextRequest(state, entry)) << threshold;
    root_.clock.Advance(1);
    EXPECT_TRUE(ValidateNextRequest(state, entry)) << threshold;
    // The request accepted at 40 s is itself the first of the new window and uses it up.
    EXPECT_FALSE(ValidateNextRequest(state, entry)) << threshold;
  }
}

TEST_F(ThrottlingTest, SettingsReplaceTheThreeEntriesOrFallBackToDefaultsWhole) {
  DovThrottlingConfig& config = DovThrottlingConfig::GetInstance();
  Json::Value settings(Json::objectValue);
  settings["dovProfileWindowDuration"] = 60;
  settings["dovProfileThresholdCount"] = 0;
  settings["dovProfileBlockDuration"] = -5;
  settings["dovAccessTokenThresholdCount"] = 3;
  settings["dovContinueTokenBlockDuration"] = Json::Value();  // null counts as 0
  config.DeserialiseAndReset(settings);
  // Numbers are taken as they come, without a range check: the 0 and the -5 both stay. Members not
  // given take the defaults 30, 10 and 10, as the next two entries show.
  EXPECT_TRUE(SameEntry(config.GetProfileConfig(), 60, -5, 0));
  EXPECT_TRUE(SameEntry(config.GetAccessTokenConfig(), 30, 10, 3));
  EXPECT_TRUE(SameEntry(config.GetContinueTokenConfig(), 30, 0, 10));
  EXPECT_FALSE(logged("Failed in parsing Dov Throttling data"));

  // A text member after valid profile members: all three back to defaults.
  settings["dovAccessTokenThresholdCount"] = "3";
  // The profile members are still the valid 60, 0 and -5 from above, so a profile entry of 30, 10,
  // 10 shows that nothing is applied in part.
  config.DeserialiseAndReset(settings);
  EXPECT_TRUE(SameEntry(config.GetProfileConfig(), 30, 10, 10));
  EXPECT_TRUE(SameEntry(config.GetAccessTokenConfig(), 30, 10, 10));
  EXPECT_TRUE(SameEntry(config.GetContinueTokenConfig(), 30, 10, 10));
  EXPECT_TRUE(logged("Failed in parsing Dov Throttling data DeserialiseAndReset"));

  const Json::Value bad[] = {Json::Value(Json::arrayValue), Json::Value("text"),
                             [] {
                               Json::Value v(Json::objectValue);
                               // 2 to the power 40 is a valid JSON integer but does not fit an
                               // int.
                               v["dovContinueTokenWindowDuration"] = Json::Int64(1) << 40;
                               return v;
                             }(),
                             [] {
                               Json::Value v(Json::objectValue);
                               v["dovProfileBlockDuration"] = Json::Value(Json::objectValue);
                               return v;
                             }()};
  for (const auto& value : bad) {
    // Good settings go in first each time, so the default threshold of 10 seen afterwards can only
    // come from the bad value, not from an earlier round.
    settings["dovAccessTokenThresholdCount"] = 3;
    config.DeserialiseAndReset(settings);
    ASSERT_TRUE(SameEntry(config.GetAccessTokenConfig(), 30, 10, 3));
    config.DeserialiseAndReset(value);
    EXPECT_TRUE(SameEntry(config.GetAccessTokenConfig(), 30, 10, 10)) << value.toStyledString();
  }
  config.DeserialiseAndReset(Json::Value());  // null: every member absent
  EXPECT_TRUE(SameEntry(config.GetProfileConfig(), 30, 10, 10));
  EXPECT_TRUE(SameEntry(config.GetFallbackConfig(), 30, 10, 10));
}

}  // namespace
