// A download job on its own thread against a full write queue, over the
// scripted communicator and the fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "download/DownloadJob.h"
#include "download/SegmentBufferRecycler.h"
#include "download/tests/support/DownloadFixture.h"
#include "testbed/Eventually.h"

namespace zevado {
namespace {

using testing::DownloadFixture;
using testing::patternBytes;

constexpr uint64_t kJobSegment = 0x80000;  // 512 KiB: two 256 KiB chunks per segment

class QueuedWrite : public BaseJob {
 public:
  explicit QueuedWrite(int32_t id) : BaseJob(id) {}
  JobRunResult run(int32_t) override { return JOB_DONE; }
  bool forceTerminateJob() override { return true; }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return SERIALIZATION_QUEUE; }
};

using zztestbed::eventually;

// With or without fast read, a downloader starts no segment while two
// segments' worth of writes wait in the queue (whole segments with fast
// read, their 256 KiB chunks without): it goes on once the writer takes one.
TEST(DownloadJobWriteRoomTest, ASegmentStartsOnlyWhenTheWriteQueueHasRoom) {
  for (bool fastRead : {true, false}) {
    SCOPED_TRACE(fastRead ? "fast read" : "paced");
    DownloadFixture f;
    f.server.setContent(patternBytes(3 * kJobSegment));
    f.server.setHeader("ETag", "\"e\"");
    f.input.preference.segmentSize = kJobSegment;
    f.input.preference.SkyrushDownload = fastRead;
    ASSERT_TRUE(f.prepare());
    f.createSegmentsAndJobs();
    const uint64_t bound = fastRead ? 2 : 4;
    EXPECT_EQ(DownloadJob::maxQueuedWrites(fastRead, kJobSegment), bound);
    for (uint64_t i = 0; i < bound; ++i)
      ASSERT_TRUE(f.data->enqueueJob(std::make_unique<QueuedWrite>(100 + static_cast<int>(i)),
                                     SERIALIZATION_QUEUE));
    std::unique_ptr<BaseJob> job;
    ASSERT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));

    std::atomic<int> result{-1};
    std::thread downloader([&] { result = job->run(0); });
    bool waited = eventually([&] { return f.data->serializationRoomWaiters() == 1; });
    EXPECT_TRUE(waited) << "the downloader never waited for the writer";
    EXPECT_TRUE(f.server.requests().empty()) << "nothing is asked before there is room";
    std::unique_ptr<BaseJob> taken;
    ASSERT_TRUE(f.data->popNextJob(&taken, SERIALIZATION_QUEUE));
    downloader.join();
    EXPECT_EQ(result.load(), JOB_DONE);
    EXPECT_EQ(f.server.requests().size(), 1u);
    f.data->clearAll();
  }
}

// A downloader thread holds one segment buffer at a time: after handing its
// segment over whole (fast read) it opens the next segment's request but
// takes no new buffer until the writer has written the old one, which it then
// reuses. Before, the thread took a second buffer at once, so twelve threads
// held up to twice the buffers the download needs.
TEST(DownloadJobWriteRoomTest, AThreadTakesItsNextBufferOnlyOnceItsLastSegmentIsWritten) {
  for (bool fastRead : {true, false}) {
    SCOPED_TRACE(fastRead ? "fast read" : "paced");
    DownloadFixture f;
    f.server.setContent(patternBytes(2 * kJobSegment));
    f.server.setHeader("ETag", "\"e\"");
    f.input.preference.segmentSize = kJobSegment;
    f.input.preference.SkyrushDownload = fastRead;
    ASSERT_TRUE(f.prepare());
    f.createSegmentsAndJobs();
    std::unique_ptr<BaseJob> first;
    std::unique_ptr<BaseJob> second;
    ASSERT_TRUE(f.data->popNextJob(&first, DOWNLOAD_QUEUE));
    ASSERT_TRUE(f.data->popNextJob(&second, DOWNLOAD_QUEUE));

    std::atomic<int> firstResult{-1};
    std::atomic<int> secondResult{-1};
    std::atomic<bool> firstDone{false};
    std::atomic<bool> goOn{false};
    std::thread downloader([&] {
      DownloadJob::OneBufferPerThread oneBuffer;
      firstResult = first->run(0);
      first.reset();  // as the worker thread deletes a finished job
      firstDone = true;
      while (!goOn.load()) std::this_thread::yield();
      secondResult = second->run(0);
    });
    ASSERT_TRUE(eventually([&] { return firstDone.load(); }));
    EXPECT_EQ(firstResult.load(), JOB_DONE);
    const uint64_t allocated = f.data->segmentPool().bufferRecycler().allocations();
    goOn = true;
    ASSERT_TRUE(eventually([&] { return f.data->serializationRoomWaiters() == 1; }))
        << "the thread never waited for its last segment to be written";
    EXPECT_EQ(f.server.requests().size(), 2u) << "the request is open while it waits";
    EXPECT_EQ(f.data->segmentPool().bufferRecycler().allocations(), allocated);
    // The writer takes the chunks of the first segment.
    std::unique_ptr<BaseJob> write;
    while (f.data->popNextJob(&write, SERIALIZATION_QUEUE)) {
      EXPECT_EQ(write->run(0), JOB_DONE);
      write.reset();
    }
    downloader.join();
    EXPECT_EQ(secondResult.load(), JOB_DONE);
    EXPECT_EQ(f.data->segmentPool().bufferRecycler().allocations(), allocated)
        << "the second segment reuses the first one's buffer";
    f.data->clearAll();
  }
}

// A downloader with a spare (the manager gives spares to fewer downloaders
// than the default count) keeps receiving into a second buffer while its last
// segment waits to be written; the spare is free again once it is written.
TEST(DownloadJobWriteRoomTest, ADownloaderWithASpareTakesASecondBufferWithoutWaiting) {
  DownloadFixture f;
  f.server.setContent(patternBytes(2 * kJobSegment));
  f.server.setHeader("ETag", "\"e\"");
  f.input.preference.segmentSize = kJobSegment;
  f.input.preference.SkyrushDownload = true;
  ASSERT_TRUE(f.prepare());
  f.createSegmentsAndJobs();
  SegmentBufferRecycler& buffers = f.data->segmentPool().bufferRecycler();
  buffers.setSpareBuffers(1);
  std::unique_ptr<BaseJob> first;
  std::unique_ptr<BaseJob> second;
  ASSERT_TRUE(f.data->popNextJob(&first, DOWNLOAD_QUEUE));
  ASSERT_TRUE(f.data->popNextJob(&second, DOWNLOAD_QUEUE));
  int firstResult = -1;
  int secondResult = -1;
  std::thread downloader([&] {
    DownloadJob::OneBufferPerThread oneBuffer;
    firstResult = first->run(0);
    first.reset();
    secondResult = second->run(0);
  });
  downloader.join();  // nothing is written meanwhile
  EXPECT_EQ(firstResult, JOB_DONE);
  EXPECT_EQ(secondResult, JOB_DONE);
  EXPECT_EQ(buffers.allocations(), 2u);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 2u);
  EXPECT_EQ(buffers.sparesTaken(), 1u) << "the first segment's buffer waits to be written";
  std::unique_ptr<BaseJob> write;
  ASSERT_TRUE(f.data->popNextJob(&write, SERIALIZATION_QUEUE));
  EXPECT_EQ(write->run(0), JOB_DONE);
  write.reset();
  EXPECT_EQ(buffers.sparesTaken(), 0u) << "written: the spare is free again";
  f.data->clearAll();
}

}  // namespace
}  // namespace zevado
