// The sender over a recording manager: order, batches, flush and stop. The
// manager holds a post until the test lets it go, so every case is decided by
// the test, not by how fast the worker runs.

#include "analytics/AsynchEventProcessor.h"

#include <gtest/gtest.h>

#include "analytics/tests/support/RecordingManager.h"
#include "core/LogTargetRegistry.h"
#include "core/tests/support/CapturingLogTarget.h"

namespace AnalyticsFramework {
namespace {

using testing::Gate;
using testing::RecordingManager;

// The first post waits at the gate; the test queues more meanwhile.
struct HeldSender {
  explicit HeldSender(bool batch) : manager(batch) {
    manager.duringPost = [this] {
      if (!first.exchange(false)) return;
      gate.wait();
    };
    manager.startSender();
  }
  // Submits an event queued for the target; its GUID.
  std::string queue(const char* target) {
    const char* handle = manager.create();
    std::string guid = handle;
    EXPECT_EQ(manager.submitEvent(target, handle, kSubmitQueued), 0);
    return guid;
  }
  RecordingManager manager;
  Gate gate;
  std::atomic<bool> first{true};
};

TEST(AsynchEventProcessorTest, BatchesGroupOneTargetInQueueOrder) {
  HeldSender s(true);
  std::string first = s.queue("key");
  s.manager.waitForPosts(1);
  std::string a1 = s.queue("a");
  std::string b1 = s.queue("b");
  std::string a2 = s.queue("a");
  std::string b2 = s.queue("b");
  std::string a3 = s.queue("a");
  s.gate.open();
  s.manager.waitForPosts(3);
  s.manager.stopSender();
  auto posts = s.manager.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].guids, std::vector<std::string>{first});
  EXPECT_EQ(posts[1].guids, (std::vector<std::string>{a1, a2, a3}));
  EXPECT_EQ(posts[1].targets, (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ(posts[2].guids, (std::vector<std::string>{b1, b2}));
  EXPECT_EQ(s.manager.registeredEventCount(), 0u);
}

TEST(AsynchEventProcessorTest, WithoutBatchingEveryEventIsPostedAloneInOrder) {
  HeldSender s(false);
  std::vector<std::string> guids = {s.queue("app")};
  s.manager.waitForPosts(1);
  for (int i = 0; i < 4; ++i) guids.push_back(s.queue(i % 2 ? "app" : "other"));
  s.gate.open();
  s.manager.stopSender();
  auto posts = s.manager.posts();
  ASSERT_EQ(posts.size(), 5u);
  for (size_t i = 0; i < posts.size(); ++i) EXPECT_EQ(posts[i].guids, std::vector<std::string>{guids[i]});
}

TEST(AsynchEventProcessorTest, StoppingPostsEverythingStillQueued) {
  for (bool batch : {true, false}) {
    RecordingManager manager(batch);
    AsynchEventProcessor* sender = nullptr;
    // The first post returns only once the stop was asked for, so the other
    // five are still queued when it is.
    std::unique_ptr<AsynchEventProcessor> owned;
    manager.duringPost = [&] {
      while (sender->state() != AsynchEventProcessor::kStopRequested) std::this_thread::yield();
    };
    owned = std::make_unique<AsynchEventProcessor>(manager);
    sender = owned.get();
    std::vector<AnalyticsData*> items;
    for (int i = 0; i < 6; ++i) {
      const char* handle = manager.create();
      AnalyticsData* item = manager.findItem(handle);
      item->sendTarget = "key";
      ASSERT_TRUE(sender->enqueue(item));
      if (i == 0) manager.waitForPosts(1);
    }
    owned.reset();
    auto posts = manager.posts();
    ASSERT_EQ(posts.size(), batch ? 2u : 6u) << batch;
    if (batch) {
      EXPECT_EQ(posts[1].guids.size(), 5u);
    }
    EXPECT_EQ(manager.registeredEventCount(), 0u);
  }
}

TEST(AsynchEventProcessorTest, FlushWithNoTimeDiscardsWhatIsQueued) {
  HeldSender s(true);
  zevozo::testing::CapturingLogTarget target("zz.test.analytics");
  zevozo::LogTargetRegistry::getInstance()->addTarget(&target);
  zevozo::Logger logger("zz.test.analytics");
  s.manager.setLogger(&logger);
  s.queue("key");
  s.manager.waitForPosts(1);
  s.queue("key");
  s.queue("key");
  EXPECT_EQ(s.manager.flush(0), 0);
  EXPECT_TRUE(target.contains("Discarding all the queued up events. Total 2 events will be discared"));
  s.gate.open();
  s.manager.stopSender();
  EXPECT_EQ(s.manager.posts().size(), 1u);
  EXPECT_EQ(s.manager.registeredEventCount(), 2u);  // discarded, still registered
  s.manager.setLogger(nullptr);
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);
}

TEST(AsynchEventProcessorTest, FlushWaitsForTheQueueToEmpty) {
  RecordingManager manager(true);
  Gate gate;
  std::atomic<bool> first{true};
  manager.duringPost = [&] {
    if (first.exchange(false)) gate.wait();
  };
  AsynchEventProcessor sender(manager);
  std::vector<long> sleeps;
  // The first wait of the flush lets the worker go on: the queue then empties.
  // A later wait lasts until the worker has posted the rest, as a real one
  // would on a busy machine: a mere yield let all the flush's polls pass
  // before the worker had its turn, the queue was discarded, and the wait
  // for the second post below never ended.
  sender.setSleeper([&](std::chrono::milliseconds d) {
    sleeps.push_back(d.count());
    if (sleeps.size() == 1) {
      gate.open();
    } else {
      manager.waitForPosts(2);
    }
  });
  for (int i = 0; i < 3; ++i) {
    AnalyticsData* item = manager.findItem(manager.create());
    item->sendTarget = "key";
    ASSERT_TRUE(sender.enqueue(item));
    if (i == 0) manager.waitForPosts(1);
  }
  EXPECT_TRUE(sender.flush(20));
  EXPECT_EQ(sender.queueLength(), 0u);
  EXPECT_FALSE(sleeps.empty());
  EXPECT_LE(sleeps.size(), 2000u);
  EXPECT_EQ(sleeps.front(), 10);
  manager.waitForPosts(2);
  EXPECT_EQ(manager.posts()[1].guids.size(), 2u);  // nothing was discarded
}

TEST(AsynchEventProcessorTest, FlushOfAnEmptyQueueReturnsAtOnce) {
  RecordingManager manager(false);
  AsynchEventProcessor sender(manager);
  int sleeps = 0;
  sender.setSleeper([&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_TRUE(sender.flush(20));
  EXPECT_EQ(sleeps, 0);
}

TEST(AsynchEventProcessorTest, WithoutAWorkerEveryItemIsRefused) {
  zevozo::testing::CapturingLogTarget target("zz.test.analytics.noworker");
  zevozo::LogTargetRegistry::getInstance()->addTarget(&target);
  zevozo::Logger logger("zz.test.analytics.noworker");
  RecordingManager manager(true);
  manager.setLogger(&logger);
  manager.startSenderWithoutWorker();
  const char* handle = manager.create();
  EXPECT_EQ(manager.submitEvent("key", handle, kSubmitQueued), kAnalyticsFailed);
  EXPECT_TRUE(target.contains(
      "Thread is not live or event is not created. So event will NOT not be sent"));
  EXPECT_EQ(manager.registeredEventCount(), 0u);
  AsynchEventProcessor bare(manager, false);
  EXPECT_FALSE(bare.hasWorker());
  EXPECT_FALSE(bare.enqueue(nullptr));
  AnalyticsData empty;
  EXPECT_FALSE(bare.enqueue(&empty));
  manager.stopSender();  // does not wait for a worker that never ran
  EXPECT_TRUE(manager.posts().empty());
  manager.setLogger(nullptr);
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);
}

}  // namespace
}  // namespace AnalyticsFramework
