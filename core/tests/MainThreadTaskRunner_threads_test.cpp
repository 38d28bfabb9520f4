// The plain-queue runner and the thread checker across threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/QueuedMainThreadTaskRunner.h"
#include "core/ThreadChecker.h"

namespace {

using zevozo::QueuedMainThreadTaskRunner;
using zevozo::ThreadChecker;

TEST(QueuedMainThreadTaskRunnerThreadsTest, PostsFromSeveralThreadsRunInOrderOnTheOwner) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  auto runner = QueuedMainThreadTaskRunner::create();
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // touched by the owner only
  int ran = 0;
  bool allOnOwner = true;
  std::atomic<int> postedOffOwner{0};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      if (!runner->runsTasksOnCurrentThread()) postedOffOwner.fetch_add(1);
      for (int i = 0; i < kPerThread; ++i) {
        runner->post([&, t, i] {
          allOnOwner = allOnOwner && std::this_thread::get_id() == owner &&
                       runner->runsTasksOnCurrentThread();
          seen[t].push_back(i);
          ++ran;
        });
      }
    });
  }
  EXPECT_TRUE(runner->runUntil([&] { return ran == kThreads * kPerThread; }));
  for (auto& p : posters) p.join();

  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(postedOffOwner.load(), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(QueuedMainThreadTaskRunnerThreadsTest, ShutdownFromAnotherThreadEndsTheLoopAndLaterPosts) {
  auto runner = QueuedMainThreadTaskRunner::create();
  std::atomic<bool> ranAfter{false};
  std::thread other([runner, &ranAfter] {
    runner->post([runner] {});  // makes sure the loop is running tasks
    runner->shutdown();
    EXPECT_FALSE(runner->post([&ranAfter] { ranAfter = true; }));
  });
  EXPECT_FALSE(runner->runUntil([] { return false; }));
  other.join();
  EXPECT_EQ(runner->runPending(), 0u);
  EXPECT_FALSE(ranAfter.load());
}

TEST(ThreadCheckerThreadsTest, OnlyTheOwnerThreadIsValid) {
  ThreadChecker constructed;
  ThreadChecker onFirstUse(ThreadChecker::Binding::kFirstUse);
  bool constructedElsewhere = true;
  bool firstUseElsewhere = false;
  std::thread([&] {
    constructedElsewhere = constructed.calledOnValidThread();
    firstUseElsewhere = onFirstUse.calledOnValidThread();  // binds it to this thread
  }).join();
  EXPECT_FALSE(constructedElsewhere);
  EXPECT_TRUE(firstUseElsewhere);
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
