/*
 * Exercises the two job queues, the signals raised when work arrives, the helpers that build and
 * queue jobs, and the state changes of BaseJob. Jobs are owned through unique_ptr: enqueueing
 * hands a job to the container and popNextJob hands it to the caller. Queue order and refusals are
 * tested with a trivial job, whereas the create helpers need a prepared DownloadFixture because
 * they build real jobs from a Segment.
 */
#include "download/JobPoolContainer.h"

#include <gtest/gtest.h>

#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::DownloadFixture;
using testing::EngineLogCapture;

// The smallest job that satisfies the BaseJob interface. The tests tell instances apart by id and
// never run them.
class PooledJob : public BaseJob {
 public:
  explicit PooledJob(int32_t id) : BaseJob(id) {}
  JobRunResult run(int32_t) override { return JOB_DONE; }
  bool forceTerminateJob() override { return true; }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return DOWNLOAD_QUEUE; }
};

TEST(JobPoolContainerTest, QueuesKeepFrontAndBackOrder) {
  EngineLogCapture log;
  JobPoolContainer jobs;
  EXPECT_TRUE(jobs.enqueueJob(std::make_unique<PooledJob>(1), DOWNLOAD_QUEUE));
  EXPECT_TRUE(jobs.enqueueJob(std::make_unique<PooledJob>(2), DOWNLOAD_QUEUE));
  // Queued last but placed at the front, so job 0 must come out before 1 and 2.
  EXPECT_TRUE(jobs.enqueueJobAtFront(std::make_unique<PooledJob>(0), DOWNLOAD_QUEUE));
  // The queue named in the call decides where a job goes; homeQueue of this job says
  // DOWNLOAD_QUEUE.
  EXPECT_TRUE(jobs.enqueueJob(std::make_unique<PooledJob>(7), SERIALIZATION_QUEUE));
  EXPECT_EQ(jobs.getQueueLength(DOWNLOAD_QUEUE), 3u);
  EXPECT_EQ(jobs.getQueueLength(SERIALIZATION_QUEUE), 1u);

  std::unique_ptr<BaseJob> job;
  for (int expected : {0, 1, 2}) {
    ASSERT_TRUE(jobs.popNextJob(&job, DOWNLOAD_QUEUE));
    EXPECT_EQ(job->id(), expected);
  }
  // An empty queue makes popNextJob return false at once instead of waiting for a job.
  EXPECT_FALSE(jobs.popNextJob(&job, DOWNLOAD_QUEUE));

  EXPECT_FALSE(jobs.enqueueJob(nullptr, DOWNLOAD_QUEUE));
  EXPECT_TRUE(log.contains("JobPoolContainer::enqueueJob : invalid parameters. "));
  EXPECT_FALSE(jobs.enqueueJobAtFront(nullptr, DOWNLOAD_QUEUE));
  EXPECT_TRUE(log.contains("JobPoolContainer::enqueueJobAtFront : invalid parameters. "));
  EXPECT_FALSE(jobs.popNextJob(nullptr, DOWNLOAD_QUEUE));
  EXPECT_TRUE(log.contains("JobPoolContainer::popNextJob : invalid parameters. "));
  EXPECT_FALSE(jobs.enqueueJob(std::make_unique<PooledJob>(3), 2)) << "only queues 0 and 1";

  // Job 7 is still queued here, so the length of 0 below comes from clearAll.
  jobs.clearAll();
  EXPECT_EQ(jobs.getQueueLength(SERIALIZATION_QUEUE), 0u);
}

// A waiter is a StopSignal registered for one queue. Adding a job at either end requests the
// signals of that queue only.
TEST(JobPoolContainerTest, AJobInAQueueWakesItsWaiters) {
  JobPoolContainer jobs;
  StopSignal downloader;
  StopSignal serializer;
  jobs.addWaiter(DOWNLOAD_QUEUE, &downloader);
  jobs.addWaiter(SERIALIZATION_QUEUE, &serializer);
  jobs.enqueueJob(std::make_unique<PooledJob>(1), DOWNLOAD_QUEUE);
  EXPECT_TRUE(downloader.requested());
  EXPECT_FALSE(serializer.requested());
  // A requested signal stays set until it is reset. Without this, the last check would still see
  // the first job's request.
  downloader.reset();
  jobs.removeWaiter(DOWNLOAD_QUEUE, &downloader);
  jobs.enqueueJobAtFront(std::make_unique<PooledJob>(2), DOWNLOAD_QUEUE);
  EXPECT_FALSE(downloader.requested());
}

TEST(JobPoolContainerTest, CreateHelpersCheckTheirArguments) {
  EngineLogCapture log;
  DownloadFixture f;
  f.server.setContent(testing::patternBytes(100));
  ASSERT_TRUE(f.prepare());
  DownloadGlobalData& data = *f.data;
  EXPECT_FALSE(data.createAndAddDownloadingJob(&data, nullptr, 0, 0, false));
  EXPECT_TRUE(log.contains("JobPoolContainer::createAndAddDownloadingJob : invalid param"));
  EXPECT_FALSE(data.createAndAddSerializationJob(&data, nullptr, 0, 0, 1, 0, true));
  EXPECT_TRUE(log.contains("JobPoolContainer::createAndAddSerializationJob : invalid param"));

  auto segment = std::make_shared<Segment>(0, 100, 0);
  // Null data gets past the helper's own check and is caught when the job is initialised, hence
  // the different log line.
  EXPECT_FALSE(data.createAndAddDownloadingJob(nullptr, segment, 0, 0, false));
  EXPECT_TRUE(log.contains("DownloadJob::initialize : invalid parameters"));
  // A chunk of a segment without bytes, or beyond them, is refused.
  EXPECT_FALSE(data.createAndAddSerializationJob(&data, segment, 0, 0, 10, 0, false));
  ASSERT_TRUE(segment->allocateBuffer());
  // The segment holds 100 bytes: offset 90 plus 11 bytes ends at 101 and is refused, while 90 plus
  // 10 ends exactly at 100 and is accepted.
  EXPECT_FALSE(data.createAndAddSerializationJob(&data, segment, 0, 90, 11, 0, false));
  EXPECT_TRUE(
      log.contains("DownloadGlobalData::createAndAddSerializationJob : failed to create a job"));
  // Refused chunks must not be counted, because no job exists that could ever finish them.
  EXPECT_EQ(segment->chunksOutstanding(), 0u);
  EXPECT_TRUE(data.createAndAddSerializationJob(&data, segment, 0, 90, 10, 0, false));
  EXPECT_EQ(segment->chunksOutstanding(), 1u);

  // Data and segment are valid by now, so the factory is the only reason left for the refusal.
  f.factory.failCreate = true;
  EXPECT_FALSE(data.createAndAddDownloadingJob(&data, segment, 0, 0, false))
      << "a job without a communicator is not made";
  // None of the refused calls may leave a half-made job in the queue.
  EXPECT_EQ(data.getQueueLength(DOWNLOAD_QUEUE), 0u);
}

// Pausing is gradual only for a running job, which passes through PAUSING_STATE; a paused or
// failed job drops straight to IDLE_STATE. Once a job is stopping, stopped or completed, pause and
// resume are refused and change nothing. Stopping a completed job goes directly to STOPPED_STATE,
// with no STOPPING_STATE in between.
TEST(BaseJobTest, PauseResumeAndStopFollowTheStateTable) {
  struct Case {
    JobState from;
    bool pauseOk;
    JobState afterPause;
    bool resumeOk;
    JobState afterStop;
  };
  const Case cases[] = {
      {RUNNING_STATE, true, PAUSING_STATE, true, STOPPING_STATE},
      {IDLE_STATE, true, IDLE_STATE, true, STOPPING_STATE},
      {PAUSED_STATE, true, IDLE_STATE, true, STOPPING_STATE},
      {ERROR_STATE, true, IDLE_STATE, true, STOPPING_STATE},
      {STOPPING_STATE, false, STOPPING_STATE, false, STOPPING_STATE},
      {STOPPED_STATE, false, STOPPED_STATE, false, STOPPED_STATE},
      {COMPLETED_STATE, false, COMPLETED_STATE, false, STOPPED_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    PooledJob job(1);
    job.setState(c.from);
    EXPECT_EQ(job.pauseJob(), c.pauseOk);
    EXPECT_EQ(job.state(), c.afterPause);
    // Each operation may move the job, so the start state is restored before the next one is
    // tried.
    job.setState(c.from);
    EXPECT_EQ(job.resumeJob(), c.resumeOk);
    EXPECT_EQ(job.state(), c.resumeOk ? RUNNING_STATE : c.from);
    job.setState(c.from);
    // stopJob reports success from every state in the table, even when the job has already
    // stopped.
    EXPECT_TRUE(job.stopJob());
    EXPECT_EQ(job.state(), c.afterStop);
  }
}

}  // namespace
}  // namespace zevado
