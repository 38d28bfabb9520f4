/*
 * Checks with real threads how downloaders are held back while too many writes are queued.
 * waitForSerializationRoom blocks until the serialization queue holds fewer jobs than the given
 * limit, a stop is requested or the queues are cleared; its result tells whether the caller may go
 * on. The main thread plays the writer by popping jobs, and counters in the container show how
 * many waiters were woken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "download/JobPoolContainer.h"
#include "download/StopSignal.h"
#include "testbed/Eventually.h"

namespace zevado {
namespace {

// Stands in for a queued write. It is only counted and popped, never run.
class WriteJob : public BaseJob {
 public:
  explicit WriteJob(int32_t id) : BaseJob(id) {}
  JobRunResult run(int32_t) override { return JOB_DONE; }
  bool forceTerminateJob() override { return true; }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return SERIALIZATION_QUEUE; }
};

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the test
// that called it.
void fill(JobPoolContainer& jobs, int count) {
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(jobs.enqueueJob(std::make_unique<WriteJob>(i), SERIALIZATION_QUEUE));
}

TEST(JobPoolContainerRoomTest, ReturnsAtOnceWithRoomOrAStopOrNoLimit) {
  JobPoolContainer jobs;
  StopSignal stop;
  fill(jobs, 2);
  // Room means strictly fewer jobs than the limit: two queued jobs fit under 3 but not under 2.
  EXPECT_TRUE(jobs.waitForSerializationRoom(3, stop));
  EXPECT_TRUE(jobs.waitForSerializationRoom(0, stop)) << "0: no limit";
  // The download queue does not count.
  ASSERT_TRUE(jobs.enqueueJob(std::make_unique<WriteJob>(9), DOWNLOAD_QUEUE));
  EXPECT_TRUE(jobs.waitForSerializationRoom(3, stop));
  stop.request();
  EXPECT_FALSE(jobs.waitForSerializationRoom(2, stop)) << "full and stopped";
  // A stop wins even when there is no limit to wait for.
  EXPECT_FALSE(jobs.waitForSerializationRoom(0, stop));
}

TEST(JobPoolContainerRoomTest, AWaiterGoesOnWhenTheWriterTakesAJob) {
  JobPoolContainer jobs;
  StopSignal stop;
  fill(jobs, 2);
  // 99 is a length this queue cannot have here, so the final check needs a value stored by the
  // waiter.
  std::atomic<uint64_t> seen{99};
  std::atomic<bool> result{false};
  std::thread waiter([&] {
    result = jobs.waitForSerializationRoom(2, stop);
    seen = jobs.getQueueLength(SERIALIZATION_QUEUE);
  });
  std::unique_ptr<BaseJob> taken;
  // The waiter may start before or after this pop. Either way it can go on only with one job left.
  ASSERT_TRUE(jobs.popNextJob(&taken, SERIALIZATION_QUEUE));
  waiter.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(seen, 1u) << "it went on only once there was room";
}

// Only the write that brings the queue down to a waiter's limit wakes it:
// writes taken above the limit make no room for anyone. Before, every write
// taken woke every waiting downloader (a futex round trip each per segment,
// growing with the thread count) just to let it find the queue still full.
TEST(JobPoolContainerRoomTest, OnlyTheWriteThatMakesRoomWakesTheWaiters) {
  JobPoolContainer jobs;
  StopSignal stops[3];
  fill(jobs, 5);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (StopSignal& stop : stops)
    waiters.emplace_back([&] {
      if (jobs.waitForSerializationRoom(2, stop)) ++through;
    });
  // All three threads must be blocked before the first pop. A late one would find room without
  // being woken, and the count of three wake-ups would fail.
  ASSERT_TRUE(zztestbed::eventually([&] { return jobs.serializationRoomWaiters() == 3; }));
  std::unique_ptr<BaseJob> taken;
  // Three pops take the queue from five jobs to two, which is still not below the limit of 2. The
  // fourth leaves one job and lets all three waiters through.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(jobs.popNextJob(&taken, SERIALIZATION_QUEUE));
  EXPECT_EQ(jobs.roomWakeUps(), 0u) << "five, four and three queued: no room yet";
  EXPECT_EQ(through.load(), 0);
  ASSERT_TRUE(jobs.popNextJob(&taken, SERIALIZATION_QUEUE));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(through.load(), 3) << "one write made room for every waiter";
  EXPECT_EQ(jobs.roomWakeUps(), 3u);
  ASSERT_TRUE(jobs.popNextJob(&taken, SERIALIZATION_QUEUE));
  EXPECT_EQ(jobs.roomWakeUps(), 3u) << "nobody waits any more";
}

TEST(JobPoolContainerRoomTest, AStopOrClearingTheQueuesEndsAWait) {
  for (bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "stop" : "clearAll");
    JobPoolContainer jobs;
    StopSignal stop;
    fill(jobs, 3);
    std::atomic<bool> result{!byStop};
    // Three queued jobs against a limit of 1 leave no room. A stop therefore ends the wait with
    // false, while clearing the queues makes room and ends it with true, whether it comes before
    // or during the wait.
    std::thread waiter([&] { result = jobs.waitForSerializationRoom(1, stop); });
    if (byStop)
      stop.request();
    else
      jobs.clearAll();
    waiter.join();
    EXPECT_EQ(result, !byStop);
  }
}

}  // namespace
}  // namespace zevado
