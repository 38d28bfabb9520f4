/*
 * Drives a task queue by hand on one thread: post only stores a task, while runPending and
 * runUntil execute stored ones on the caller. The tasks write to captured locals, which shows
 * their order, and the count runPending returns shows how many ran. After shutdown nothing waits
 * and post refuses new tasks.
 */
#include "core/QueuedMainThreadTaskRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zevozo::QueuedMainThreadTaskRunner;

TEST(QueuedMainThreadTaskRunnerTest, RunsWhatWasWaitingInOrderAndTheRestNextTime) {
  auto runner = QueuedMainThreadTaskRunner::create();
  EXPECT_TRUE(runner->runsTasksOnCurrentThread());
  std::string trace;
  EXPECT_TRUE(runner->post([&] {
    trace += "a";
    runner->post([&] { trace += "c"; });  // not inside this round
  }));
  EXPECT_TRUE(runner->post([&] { trace += "b"; }));
  EXPECT_EQ(trace, "");  // nothing runs inside post
  // The round covers the two tasks waiting at its start; the one posted by the first task makes
  // the next call return 1.
  EXPECT_EQ(runner->runPending(), 2u);
  EXPECT_EQ(trace, "ab");
  EXPECT_EQ(runner->runPending(), 1u);
  EXPECT_EQ(trace, "abc");
  EXPECT_EQ(runner->runPending(), 0u);
  EXPECT_FALSE(runner->post(nullptr));
}

TEST(QueuedMainThreadTaskRunnerTest, ShutdownDropsWaitingAndLaterTasks) {
  auto runner = QueuedMainThreadTaskRunner::create();
  auto captured = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_TRUE(runner->post([captured, &ran] { ran = true; }));
  // One reference is the local's, the other the closure's copy, so the count drops to 1 only once
  // the queue destroys the closure.
  EXPECT_EQ(captured.use_count(), 2);
  runner->shutdown();
  EXPECT_TRUE(runner->isShutDown());
  EXPECT_EQ(captured.use_count(), 1);  // the waiting task is gone, not kept
  EXPECT_FALSE(runner->post([captured, &ran] { ran = true; }));
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(runner->runPending(), 0u);
  // The condition never holds, so only the shutdown can end this call, and false reports that it
  // was not met.
  EXPECT_FALSE(runner->runUntil([] { return false; }));  // returns at once
  EXPECT_FALSE(ran);
}

TEST(QueuedMainThreadTaskRunnerTest, ATaskThatShutsTheRunnerDownEndsTheRound) {
  auto runner = QueuedMainThreadTaskRunner::create();
  std::string trace;
  runner->post([&] {
    trace += "a";
    runner->shutdown();
  });
  runner->post([&] { trace += "b"; });
  // The task that calls shutdown still counts as run.
  EXPECT_EQ(runner->runPending(), 1u);
  EXPECT_EQ(trace, "a");
}

TEST(QueuedMainThreadTaskRunnerTest, RunUntilStopsWhenDone) {
  auto runner = QueuedMainThreadTaskRunner::create();
  int count = 0;
  for (int i = 0; i < 5; ++i) runner->post([&] { ++count; });
  // The condition has to be tested between tasks: it holds after the third of five, which leaves
  // two for runPending.
  EXPECT_TRUE(runner->runUntil([&] { return count == 3; }));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(runner->runPending(), 2u);
}

}  // namespace
