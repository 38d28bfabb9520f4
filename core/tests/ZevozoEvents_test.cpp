/*
 * Checks the event calls on a single thread: a set stays until one wait takes it, repeated sets do
 * not add up, and null events are refused with a log line. WaitforEvent answers 0 when it took a
 * set, 1 when there was none in time and 2 for a null event.
 */
#include "core/ZevozoEvents.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/support/LogCapture.h"

namespace {

class ZevozoEventsTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_NE(event, nullptr); }
  void TearDown() override { EXPECT_EQ(DestroyEvent(event), 0); }
  Zevozo_Event_t* event = CreateEvnt();
};

TEST_F(ZevozoEventsTest, ANewEventIsNotSet) {
  EXPECT_EQ(WaitforEvent(event, 0), 1);
  EXPECT_EQ(WaitforEvent(event, 5), 1);
  EXPECT_EQ(WaitforEvent(event, -5), 1) << "other negative time-outs only look";
}

TEST_F(ZevozoEventsTest, AWaitConsumesTheSet) {
  EXPECT_EQ(SetEvnt(event), 0);
  // -1 waits without limit, so a lost set would hang here instead of failing.
  EXPECT_EQ(WaitforEvent(event, -1), 0) << "already set: no waiting";
  EXPECT_EQ(WaitforEvent(event, 0), 1);

  EXPECT_EQ(SetEvnt(event), 0);
  EXPECT_EQ(SetEvnt(event), 0);
  EXPECT_EQ(WaitforEvent(event, 0), 0);
  EXPECT_EQ(WaitforEvent(event, 5), 1) << "two sets count as one";

  EXPECT_EQ(SetEvnt(event), 0);
  EXPECT_EQ(WaitforEvent(event, 1000), 0);
}

TEST(ZevozoEventsNullTest, NullEventsAreRefusedAndLogged) {
  zevozo::testing::LogCapture capture;
  EXPECT_EQ(SetEvnt(nullptr), -1);
  EXPECT_EQ(WaitforEvent(nullptr, 0), 2);
  EXPECT_EQ(WaitforEvent(nullptr, -1), 2);
  EXPECT_EQ(DestroyEvent(nullptr), -1);
  auto lines = capture.lines();
  // Must be fatal: the loop below indexes the four expected entries by the number of captured
  // lines.
  ASSERT_EQ(lines.size(), 4u);
  const char* expected[] = {
      "NULL Zevozo_Event_t object passed in SetEvnt ",
      "NULL Zevozo_Event_t object passed in WaitforEvent ",
      "NULL Zevozo_Event_t object passed in WaitforEvent ",
      "NULL Zevozo_Event_t object passed in DestroyEvent ",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, expected[i]);
    EXPECT_EQ(lines[i].level, 50);
    EXPECT_EQ(lines[i].module, "ZevozoUtils");
    EXPECT_EQ(lines[i].component, "ZevozoEvents");
  }
}

}  // namespace
