// The plain-queue runner and the thread checker across threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/QueuedMainThreadTaskRunner.h"
#include "core/ThreadChecker.h"
#include "core/tests/support/TaskRunnerOrderCheck.h"

namespace {

using zevozo::QueuedMainThreadTaskRunner;
using zevozo::ThreadChecker;

TEST(QueuedMainThreadTaskRunnerThreadsTest, PostsFromSeveralThreadsRunInOrderOnTheOwner) {
  auto runner = QueuedMainThreadTaskRunner::create();
  // The helper does the posting and calls back here to run the loop on the thread that created the
  // runner. runUntil must return true, meaning that the condition was met and not that a shutdown
  // ended the loop.
  zevozo::testing::ExpectPostsFromThreadsRunInOrderOnOwner(
      *runner, [&](const std::function<bool()>& done) { EXPECT_TRUE(runner->runUntil(done)); });
}

TEST(QueuedMainThreadTaskRunnerThreadsTest, ShutdownFromAnotherThreadEndsTheLoopAndLaterPosts) {
  auto runner = QueuedMainThreadTaskRunner::create();
  std::atomic<bool> ranAfter{false};
  // ranAfter is captured by reference, so this thread must be joined before the test reads it or
  // returns.
  std::thread other([runner, &ranAfter] {
    runner->post([runner] {});  // makes sure the loop is running tasks
    runner->shutdown();
    EXPECT_FALSE(runner->post([&ranAfter] { ranAfter = true; }));
  });
  // The condition is never met, so the loop can end through the shutdown alone, and false reports
  // that.
  EXPECT_FALSE(runner->runUntil([] { return false; }));
  other.join();
  // A refused post must not stay in the queue either: nothing is left to run.
  EXPECT_EQ(runner->runPending(), 0u);
  EXPECT_FALSE(ranAfter.load());
}

TEST(ThreadCheckerThreadsTest, OnlyTheOwnerThreadIsValid) {
  ThreadChecker constructed;
  ThreadChecker onFirstUse(ThreadChecker::Binding::kFirstUse);
  bool constructedElsewhere = true;
  bool firstUseElsewhere = false;
  // Joining at once makes the two results safe to read here without a lock.
  std::thread([&] {
    constructedElsewhere = constructed.calledOnValidThread();
    firstUseElsewhere = onFirstUse.calledOnValidThread();  // binds it to this thread
  }).join();
  EXPECT_FALSE(constructedElsewhere);
  EXPECT_TRUE(firstUseElsewhere);
  // Being asked from another thread did not move the ownership of the first checker.
  EXPECT_TRUE(constructed.calledOnValidThread());
  EXPECT_FALSE(onFirstUse.calledOnValidThread());

  // Handed over: the next thread to ask becomes the owner.
  constructed.detach();
  bool afterDetach = false;
  std::thread([&] { afterDetach = constructed.calledOnValidThread(); }).join();
  EXPECT_TRUE(afterDetach);
  EXPECT_FALSE(constructed.calledOnValidThread());
}

}  // namespace
