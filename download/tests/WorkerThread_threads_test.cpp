// Worker threads and the thread pool running real jobs over scripted
// communicators. Waits in these tests only bound a failure (a test that would
// hang fails instead); nothing is timed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "download/DownloadJob.h"
#include "download/WorkerThread.h"
#include "download/WorkerThreadPool.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"
#include "testbed/Eventually.h"

namespace zevado {
namespace {

using testing::DownloadFixture;
using testing::EngineLogCapture;
using testing::FakeClock;
using testing::patternBytes;
using testing::ScriptedRequest;

// Polls until the condition holds; false after a generous real-time bound.
using zztestbed::eventually;

// A running download: one serializer and a pool of downloader threads.
class Engine {
 public:
  // The serializer runs before the pool has threads, so the first chunk a downloader queues
  // already has a consumer. createThreads leaves the downloaders inactive; the test activates them
  // when its listeners and jobs are in place. The fixture must outlive the engine, because both
  // members work on f.data.
  Engine(DownloadFixture& f, int threads) : pool(f.data.get()) {
    serializer.init(WORKER_FILE_SERIALIZER, f.data.get());
    serializer.start();
    serializer.resume();
    pool.createThreads(threads);
  }
  ~Engine() {
    // Downloaders end before the serializer they feed, so no new chunks arrive while it is
    // closing.
    pool.destroyThreads();
    serializer.close();
  }
  WorkerThread serializer;
  WorkerThreadPool pool;
};

class WorkerThreadTest : public ::testing::Test {
 protected:
  // The system clock replaces the fixture's default FakeClock, since these threads run and wait in
  // real time.
  WorkerThreadTest() : f(&Clock::system()) {}
  // Content and segment size are set first because f.prepare() hands f.input to initialize(). Add
  // intercepts and create jobs after this call: make() inside it replaces f.data, and whatever was
  // registered on the old one is lost.
  void prepare(uint64_t size, uint64_t segment, uint64_t piece) {
    content = patternBytes(size);
    f.server.setContent(content);
    f.server.setReadPiece(piece);
    f.input.preference.segmentSize = segment;
    ASSERT_TRUE(f.prepare());
  }
  // Closes the engine's own handle before reading by path, so call it once no thread writes to the
  // file.
  std::string fileBytes() {
    f.data->outputFile().close();
    return testing::readAll(f.outputPath());
  }
  // The read result is ignored and the count starts at 0, so 0 stands for a segment with nothing
  // recorded yet.
  uint64_t record(uint64_t segment) {
    uint64_t bytes = 0;
    f.data->resumeFile().readSegmentRecord(segment, bytes);
    return bytes;
  }
  DownloadFixture f;
  std::string content;
};

TEST_F(WorkerThreadTest, ThreadsDownloadEverySegmentIntoPlace) {
  constexpr uint64_t kSegment = 0x80000;
  // 5 * 524288 + 4321 = 2625761 bytes: createSegmentsAndJobs cuts five whole segments and, from
  // the remainder, a sixth of 4321 bytes.
  prepare(5 * kSegment + 4321, kSegment, 128 * 1024);
  // Rejections on the way: segment 3 once before it is handed over, segment 1
  // once after it is on disk.
  struct Rejecting : IDleIntercept {
    int32_t onEvent(int32_t type, const void* data, uint64_t) override {
      auto index = static_cast<const DLESegmentInfo*>(data)->segmentIndex;
      // exchange returns the previous value, so just the first matching call sees false and
      // rejects, even with calls on several threads. The index test comes first, so other segments
      // do not use up the flag.
      if (type == DLE_EVENT_VALIDATE_SEGMENT && index == 3 && !rejected2.exchange(true)) return 1;
      if (type == DLE_EVENT_SEGMENT_WRITTEN && index == 1 && !rejected3.exchange(true)) return 1;
      return 0;
    }
    std::atomic<bool> rejected2{false};
    std::atomic<bool> rejected3{false};
  } rejecting;
  f.data->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &rejecting);
  f.data->addDLEIntercept(DLE_EVENT_SEGMENT_WRITTEN, &rejecting);
  int64_t segments = f.createSegmentsAndJobs();
  ASSERT_EQ(segments, 6);

  {
    // The inner scope joins the workers' end to the closing brace: file, queues and records are
    // checked after the engine is destroyed.
    Engine engine(f, 3);
    engine.pool.activateAll();
    EXPECT_EQ(engine.pool.getActiveThreadCount(), 3);
    ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  }
  EXPECT_EQ(fileBytes(), content);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(record(i), i < 5 ? kSegment : 4321u) << i;
  // Segments 1 and 3 are fetched again after their rejections, yet their bytes count once in the
  // total.
  EXPECT_EQ(f.data->bytesDone(), content.size());
  EXPECT_EQ(f.data->getQueueLength(DOWNLOAD_QUEUE), 0u);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 0u);

  // Every attempt of a segment: DLE_EVENT_VALIDATE_SEGMENT before its DLE_EVENT_SEGMENT_WRITTEN.
  std::map<uint64_t, int> lastValidated;
  // n is the arrival position in the listener's record. A repeated validation overwrites the
  // segment's entry, so a written event is compared with the latest attempt.
  int n = 0;
  for (auto& e : f.listener.events()) {
    if (e.type == DLE_EVENT_VALIDATE_SEGMENT) lastValidated[e.segmentIndex] = n;
    if (e.type == DLE_EVENT_SEGMENT_WRITTEN) {
      ASSERT_TRUE(lastValidated.count(e.segmentIndex));
      EXPECT_LT(lastValidated[e.segmentIndex], n);
    }
    ++n;
  }
  // Six segments plus the repeat of segment 1. The rejection of segment 3 came before it was
  // written, so it adds no event here.
  EXPECT_EQ(f.listener.eventsOf(DLE_EVENT_SEGMENT_WRITTEN).size(), 7u);
}

TEST_F(WorkerThreadTest, AFailedWriteIsRetriedBeforeTheNextChunkOfItsSegment) {
  constexpr uint64_t kSegment = 0x80000;
  prepare(kSegment, kSegment, 128 * 1024);
  // The segment is built and filled by hand, with no download job, so the serializer is the one
  // part under test.
  f.data->segmentPool().allocatePool(1);
  SegmentPool::SegmentPtr segment;
  ASSERT_TRUE(f.data->segmentPool().createAndGetSegmentFromPool(0, &segment));
  segment->set(0, kSegment, 0);
  ASSERT_TRUE(segment->allocateBuffer());
  std::memcpy(segment->buffer(), content.data(), kSegment);
  // createSegmentsAndJobs normally sets this count; without it the wait for 0 below would have
  // nothing to count down.
  f.data->setSegmentsRemaining(1);

  // The volume is full at first.
  ASSERT_TRUE(f.data->outputFile().open("/dev/full", DLEFileHandle::Kind::kRegularFileOrDevice));
  struct OnDisk : IDleIntercept {
    int32_t onEvent(int32_t, const void*, uint64_t) override {
      // Reads the real output file through a separate stream at the moment of the event, to
      // capture what had reached the file by then.
      onDiskAtEvent = testing::readAll(path).substr(0, kSegment);
      return 0;
    }
    std::string path;
    std::string onDiskAtEvent;
  } onDisk;
  onDisk.path = f.outputPath();
  f.data->addDLEIntercept(DLE_EVENT_SEGMENT_WRITTEN, &onDisk);
  // Two chunks of 262144 bytes, at offsets 0 and 262144, both queued before the serializer starts.
  const uint32_t half = kSegment / 2;
  ASSERT_TRUE(f.data->createAndAddSerializationJob(f.data.get(), segment, 0, 0, half, 0, false));
  ASSERT_TRUE(
      f.data->createAndAddSerializationJob(f.data.get(), segment, 0, half, half, half, true));

  WorkerThread serializer;
  ASSERT_TRUE(serializer.init(WORKER_FILE_SERIALIZER, f.data.get()));
  ASSERT_TRUE(serializer.start());
  ASSERT_TRUE(serializer.resume());
  // Waiting for two errors rather than one shows that writing was attempted again after the first
  // failure.
  ASSERT_TRUE(eventually([&] { return f.data->queuedErrorCount() >= 2; }));
  EXPECT_EQ(record(0), 0u);
  EXPECT_EQ(f.data->getQueueLength(DOWNLOAD_QUEUE), 0u) << "a chunk never leaves its queue";
  EXPECT_EQ(f.data->segmentsRemaining(), 1);

  // The serializer is still retrying, so a later attempt finds the real file behind the same
  // handle and succeeds.
  ASSERT_TRUE(f.data->outputFile().open(f.outputPath()));
  ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  // onDiskAtEvent is a plain string filled by the listener during the run, so the thread is closed
  // before it is read.
  serializer.close();
  EXPECT_EQ(onDisk.onDiskAtEvent, content)
      << "DLE_EVENT_SEGMENT_WRITTEN comes when the whole segment is on disk";
  EXPECT_EQ(record(0), kSegment);
}

TEST_F(WorkerThreadTest, ABackOffPausesTheThreadUntilItIsResumed) {
  // 100000 bytes in segments of 65536 give one whole segment and one of 34464.
  prepare(100000, 0x10000, 64 * 1024);
  ScriptedRequest backoff;
  backoff.openError = DownloadError{http_backoff_error, 503, 12, "", 0};
  f.server.queueRequest(backoff);
  f.createSegmentsAndJobs();  // two segments
  Engine engine(f, 1);
  engine.pool.activate();
  ASSERT_TRUE(eventually([&] { return engine.pool.threadState(0) == THREAD_PAUSED; }));
  EXPECT_EQ(f.data->getQueueLength(DOWNLOAD_QUEUE), 2u) << "the paused job waits first in line";
  EXPECT_EQ(f.data->segmentsRemaining(), 2);
  EXPECT_EQ(engine.pool.getActiveThreadCount(), 1) << "still active: the manager resumes it";

  // The thread stays paused until this call; the job that was backed off is then run again.
  engine.pool.resumeActive();
  ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  // One refused request, then one for each of the two segments.
  EXPECT_EQ(f.server.requests().size(), 3u);
}

TEST_F(WorkerThreadTest, ACancelledJobContinuesFromItsBytes) {
  // The file is smaller than a segment, so there is a single job. Pieces of 50000 bytes let the
  // scripted stall fall exactly after the second piece.
  prepare(300000, 0x80000, 50000);
  ScriptedRequest hanging;
  hanging.blockAfterBytes = 100000;
  f.server.queueRequest(hanging);
  std::atomic<bool> blocked{false};
  f.server.setReadHook([&](uint64_t delivered) {
    if (delivered >= 100000) blocked = true;
  });
  f.createSegmentsAndJobs();
  Engine engine(f, 1);
  engine.pool.activateAll();
  // Cancelling before the stall could leave fewer than 100000 bytes received, and the resumed
  // range below would differ.
  ASSERT_TRUE(eventually([&] { return blocked.load(); }));
  EXPECT_TRUE(engine.pool.cancelJobOfThread(0));
  // The pool has one thread, so index 7 names none and the call is refused.
  EXPECT_FALSE(engine.pool.cancelJobOfThread(7));
  ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The range is inclusive: 100000 to 299999 is the remaining 200000 bytes, with none of the first
  // 100000 fetched again.
  EXPECT_EQ(requests[1].first, 100000u);
  EXPECT_EQ(requests[1].last, 299999u);
  EXPECT_EQ(f.data->queuedErrorCount(), 0u) << "a cancellation is not an error";
}

TEST_F(WorkerThreadTest, EventTwoRunsOnSeveralThreadsAtOnce) {
  prepare(2 * 0x10000, 0x10000, 0x10000);
  // Each listener call waits (bounded) for a call on another thread: with
  // deliveries serialised behind one lock they never overlap.
  struct Meeting : IDleIntercept {
    int32_t onEvent(int32_t, const void*, uint64_t) override {
      std::unique_lock<std::mutex> lock(mutex);
      ++inside;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= 2; })) met = true;
      return 0;
    }
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    bool met = false;
  } meeting;
  f.data->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &meeting);
  // Set on the prepared state, because initialize() has already taken f.input.
  f.data->settings().preference.SkyrushDownload = true;
  f.createSegmentsAndJobs();
  {
    Engine engine(f, 2);
    engine.pool.activateAll();
    ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  }
  std::lock_guard<std::mutex> lock(meeting.mutex);
  EXPECT_TRUE(meeting.met);
}

TEST_F(WorkerThreadTest, AListenerMayRegisterAnotherDuringADelivery) {
  prepare(100, 0x10000, 100);
  struct Registering : IDleIntercept {
    int32_t onEvent(int32_t type, const void*, uint64_t) override {
      // Registers from inside a delivery. If dispatching held a lock that registration also needs,
      // this call would block, the segment would never finish and the wait below would fail.
      if (type == DLE_EVENT_VALIDATE_SEGMENT) data->addDLEIntercept(DLE_EVENT_PROGRESS, this);
      if (type == DLE_EVENT_PROGRESS) ++progress;
      return 0;
    }
    DownloadGlobalData* data = nullptr;
    std::atomic<int> progress{0};
  } registering;
  registering.data = f.data.get();
  f.data->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &registering);
  f.createSegmentsAndJobs();
  {
    Engine engine(f, 1);
    engine.pool.activateAll();
    ASSERT_TRUE(eventually([&] { return f.data->segmentsRemaining() == 0; }));
  }
  // Dispatched by hand after the engine is gone; the count of 1 shows that the registration made
  // during the delivery took effect.
  f.data->dispatchEvent(DLE_EVENT_PROGRESS, nullptr, 0);
  EXPECT_EQ(registering.progress.load(), 1);
}

// A job that ignores stop requests and forced terminations until released.
class StubbornJob : public BaseJob {
 public:
  explicit StubbornJob(Clock& clock) : BaseJob(9), clock_(clock) {}
  JobRunResult run(int32_t) override {
    setState(RUNNING_STATE);
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    cv_.notify_all();
    // Waits on released_ alone, so stop and force requests leave run() blocked. The predicate also
    // covers a release() that comes before the wait.
    cv_.wait(lock, [&] { return released_; });
    setState(STOPPED_STATE);
    return JOB_CANCELLED;
  }
  // Notes the time and reports success without waking run().
  bool stopJob() override {
    stopAt = clock_.monotonicMicros();
    return true;
  }
  bool forceTerminateJob() override {
    forcedAt = clock_.monotonicMicros();
    return true;
  }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return DOWNLOAD_QUEUE; }

  void waitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return started_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Atomic because close() runs on another thread than the test. Both times come from the worker's
  // clock, so their difference counts its waiting passes: 298 intervals of 10000 microseconds are
  // 2980000.
  std::atomic<uint64_t> stopAt{0};
  std::atomic<uint64_t> forcedAt{0};

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

TEST(WorkerThreadCloseTest, AJobIgnoringStopIsForcedThenLeftBehind) {
  EngineLogCapture log;
  FakeClock clock;
  JobPoolContainer jobs;
  auto owned = std::make_unique<StubbornJob>(clock);
  // Ownership moves to the queue below; this pointer stays usable because the job ends up back in
  // that queue.
  StubbornJob* job = owned.get();
  ASSERT_TRUE(jobs.enqueueJob(std::move(owned), DOWNLOAD_QUEUE));
  WorkerThread worker(clock);
  ASSERT_TRUE(worker.init(WORKER_DOWNLOADER, &jobs));
  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(worker.resume());
  // Closing before run() has begun would find no running job to stop or force.
  job->waitStarted();

  // close() gets its own thread so that this one stays free to watch the log and release the job.
  std::thread closer([&] { worker.close(); });
  ASSERT_TRUE(eventually([&] { return log.contains("is still not terminated"); }));
  job->release();
  closer.join();
  EXPECT_EQ(worker.state(), THREAD_STOPPED);
  // Forced in pass 299 and given up in pass 999, 10 ms apart.
  EXPECT_EQ(job->forcedAt - job->stopAt, 298u * 10000u);
  EXPECT_TRUE(log.contains("forcing the job (9) to terminate."));
  EXPECT_EQ(jobs.getQueueLength(DOWNLOAD_QUEUE), 1u) << "the job went back to its queue";
}

TEST(WorkerThreadBasicsTest, RefusalsAndStates) {
  EngineLogCapture log;
  JobPoolContainer jobs;
  // Declared after jobs, so it is destroyed first, while the queues it works on still exist.
  WorkerThread worker;
  EXPECT_FALSE(worker.start());
  EXPECT_TRUE(log.contains("Thread is not initialized, so it cannot run"));
  EXPECT_FALSE(worker.init(2, &jobs));
  EXPECT_FALSE(worker.init(WORKER_DOWNLOADER, nullptr));
  EXPECT_TRUE(log.contains("WorkerThread::init : invalid paramters"));
  EXPECT_FALSE(worker.pause());
  EXPECT_TRUE(worker.stop()) << "nothing to stop";

  ASSERT_TRUE(worker.init(WORKER_DOWNLOADER, &jobs));
  ASSERT_TRUE(worker.start());
  // A started thread waits in the paused state until resume(), which is why Engine calls both.
  EXPECT_EQ(worker.state(), THREAD_PAUSED);
  EXPECT_TRUE(worker.resume());
  EXPECT_TRUE(worker.pause());
  // pause() is a request that the thread honours when it gets there, so the state is polled.
  ASSERT_TRUE(eventually([&] { return worker.state() == THREAD_PAUSED; }));
  EXPECT_TRUE(worker.close());
  EXPECT_EQ(worker.state(), THREAD_STOPPED);
  EXPECT_FALSE(worker.resume());
  EXPECT_TRUE(log.contains("thread is either stopped or not initialized"));
  // A stopped thread can be started again.
  ASSERT_TRUE(worker.start());
  EXPECT_TRUE(worker.resume());
}

TEST(WorkerThreadPoolTest, ActivationGoesUpFromTheLowestAndDownFromTheHighest) {
  EngineLogCapture log;
  JobPoolContainer jobs;
  WorkerThreadPool pool(&jobs);
  EXPECT_TRUE(pool.createThreads(0));
  EXPECT_EQ(pool.threadCount(), 0);
  pool.pauseAll();

  ASSERT_TRUE(pool.createThreads(3));
  EXPECT_EQ(pool.threadCount(), 3);
  EXPECT_EQ(pool.getActiveThreadCount(), 0);
  pool.activate();
  pool.activate();
  EXPECT_TRUE(pool.isActive(0));
  EXPECT_TRUE(pool.isActive(1));
  EXPECT_FALSE(pool.isActive(2));
  EXPECT_TRUE(log.contains("activating a thread - 1"));
  pool.deactivate();
  EXPECT_FALSE(pool.isActive(1));
  EXPECT_EQ(pool.getActiveThreadCount(), 1);
  EXPECT_TRUE(log.contains("deactivating a thread - 1"));
  pool.activateAll();
  EXPECT_EQ(pool.getActiveThreadCount(), 3);
  ASSERT_TRUE(eventually([&] { return pool.threadState(2) == THREAD_RUNNING; }));
  pool.pauseAll();
  // Checked without polling: pauseAll() returns with the threads already paused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.threadState(i), THREAD_PAUSED);
  pool.resumeActive();
  EXPECT_EQ(pool.threadState(0), THREAD_RUNNING);
  pool.destroyThreads();
  EXPECT_EQ(pool.threadCount(), 0);
  EXPECT_EQ(pool.getActiveThreadCount(), 0);
  // With the threads destroyed, index 0 no longer exists and its state reads as -1.
  EXPECT_EQ(pool.threadState(0), -1);
  for (int i = 0; i < 4; ++i) pool.deactivate();  // nothing active: nothing happens
}

}  // namespace
}  // namespace zevado
