// Whole runs of the file download manager with its monitor, serializer and
// downloader threads over the scripted communicators: completion, resume from
// disk, pause and resume with the ETag check, fatal errors, close while the
// monitor waits, and the handle's close.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "download/DLEFileDownloader.h"
#include "download/FileDownloadManager.h"
#include "testbed/TestFiles.h"
#include "download/tests/support/ManagerRig.h"

namespace zevado {
namespace {

using testing::eventually;
using testing::ManagerRig;
using testing::ScriptedRequest;

// 65536 bytes. Most files here are a few segments long, often with a short last one: 2 *
// kManagerSegment + 123 makes three segments.
constexpr uint64_t kManagerSegment = 0x10000;

// The process's clock, except that waits of holdFrom or longer never end by
// themselves: only a stop request ends them. A wait that close must cut short
// then hangs the test instead of passing slowly.
class HoldingClock : public Clock {
 public:
  explicit HoldingClock(std::chrono::microseconds holdFrom) : holdFrom_(holdFrom) {}
  int64_t wallSeconds() override { return Clock::system().wallSeconds(); }
  uint64_t monotonicMicros() override { return Clock::system().monotonicMicros(); }
  // Waits shorter than holdFrom_ take real time on the system clock. One of exactly holdFrom_ is
  // already held.
  bool sleepFor(std::chrono::microseconds duration, StopSignal* stop) override {
    if (duration < holdFrom_) return Clock::system().sleepFor(duration, stop);
    {
      // The lock covers only the count. Held through the endless wait below, it would keep
      // waitForHold() from ever reading held_.
      std::lock_guard<std::mutex> lock(mutex_);
      ++held_;
    }
    changed_.notify_all();
    // Stands in when the caller passes no stop signal. Nobody can raise this local one, so such a
    // wait blocks for good. The predicate is constantly false, which leaves a stop request as the
    // only way out.
    StopSignal never;
    (stop ? stop : &never)->waitUntil([] { return false; });
    return false;
  }
  // Waits (bounded, real time) until a long wait began.
  bool waitForHold() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate looks at the count and not at the notification, so a wait that began before
    // this call is noticed as well.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ > 0; });
  }

 private:
  const std::chrono::microseconds holdFrom_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Long waits begun so far, guarded by mutex_. It is not lowered when a wait ends.
  int held_ = 0;
};

// Whole runs on real threads. Events and states arrive from those threads, so the tests wait for
// an event or poll with eventually() and do not assume that a call's effect is visible when it
// returns.
class ManagerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.input.preference.segmentSize = kManagerSegment;
    // Keeps the number of working threads fixed, so that tests can reckon with the requests being
    // opened. The test of adaptive control turns it on again.
    rig.input.adaptiveThreadControl = false;
  }
  // Reads that bring nothing, for ever: the run stays busy until paused or closed.
  void stallEveryRequest(int count) {
    // Each queued script answers one request, in order, so count has to cover the requests a test
    // opens, including those made again after a resume.
    ScriptedRequest stall;
    stall.stallReads = -1;
    for (int i = 0; i < count; ++i) rig.server.queueRequest(stall);
  }

  ManagerRig rig;
};

TEST_F(ManagerRun, ADownloadCompletesWithAsManyThreadsAsSegments) {
  // The longer runs have more segments than downloaders and queued writes
  // together, so that downloaders wait for the writer and buffers are reused.
  struct Case {
    const char* name;
    bool ranges;
    bool fast;
    uint64_t wholeSegments;
    // The threads asked for. With ranges the run lowers this to the number of segments: 12 threads
    // for 2 whole segments and a short one become 3, while 2 threads for 12 segments stay 2.
    uint64_t threads;
  } cases[] = {{"segmented", true, false, 2, 12},
               {"segmented, fast read", true, true, 2, 12},
               {"segmented, fast read, long", true, true, 11, 2},
               {"single stream", false, false, 2, 12},
               {"single stream, fast read, long", false, true, 11, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig local;
    local.input.preference.segmentSize = kManagerSegment;
    local.input.preference.threadCount = c.threads;
    local.input.preference.SkyrushDownload = c.fast;
    local.server.setRangesAccepted(c.ranges);
    local.serve(c.wholeSegments * kManagerSegment + 123);
    FileDownloadManager& manager = local.ready();
    ASSERT_EQ(manager.runThisThread(), DLE_OK);
    ASSERT_TRUE(local.events.waitFor(DLE_EVENT_COMPLETE));
    // The event is delivered from another thread, so the state is polled for and not taken to be
    // set already.
    ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_COMPLETE; }));
    EXPECT_EQ(testing::readAll(local.finalPath()), local.content);
    EXPECT_FALSE(zztestbed::pathExists(local.outputPath()));
    EXPECT_FALSE(zztestbed::pathExists(local.resumePath()));
    EXPECT_EQ(local.events.of(DLE_EVENT_STARTED).size(), 1u);
    EXPECT_TRUE(local.events.of(DLE_EVENT_ERROR).empty());
    if (c.ranges) {
      EXPECT_EQ(manager.data().settings().preference.threadCount,
                std::min(c.threads, c.wholeSegments + 1));
      EXPECT_EQ(manager.threadPool().threadCount(), 0) << "the threads ended with the run";
    }
    // Closed before the progress events are read, so that the run is over and back() really is its
    // last event.
    manager.close();
    auto progress = local.events.of(DLE_EVENT_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().progress.bytesWritten, local.content.size());
    EXPECT_EQ(progress.back().progress.downloadState, MANAGER_COMPLETE);
  }
}

TEST_F(ManagerRun, APausedSingleStreamStartsAgainAndCountsItsBytesOnce) {
  rig.server.setRangesAccepted(false);
  // A segment's worth of data takes 16 pieces and the whole file 97, so the stream is still far
  // from its end when the pause comes.
  rig.server.setReadPiece(4096);  // with paced reads, about 160 ms a piece
  rig.serve(6 * kManagerSegment + 77);
  FileDownloadManager& manager = rig.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  // Waits for bytes that have been counted. A pause before that would not show whether they are
  // counted twice.
  ASSERT_TRUE(eventually([&] { return manager.data().bytesDone() >= kManagerSegment; }));
  ASSERT_EQ(manager.pause(), DLE_OK);
  EXPECT_EQ(manager.resume(), DLE_OK);
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_COMPLETE));
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_COMPLETE; }));
  EXPECT_EQ(testing::readAll(rig.finalPath()), rig.content);
  // Without ranges a resume cannot go on in the middle, so the stream begins again at byte 0 and
  // the count has to begin again with it. Otherwise the total would exceed the file by at least
  // one segment.
  EXPECT_EQ(manager.data().bytesDone(), rig.content.size());
  auto gets = rig.server.requests();
  ASSERT_EQ(gets.size(), 2u) << "the stream started once more";
  // A request without a range asks for the whole file, which confirms the start from the
  // beginning.
  EXPECT_FALSE(gets[1].ranged);
  manager.close();
}

TEST_F(ManagerRun, AResumeWithEverySegmentOnDiskFetchesNothing) {
  rig.serve(3 * kManagerSegment + 10);
  FileDownloadManager& manager = rig.ready();
  // A run that got every byte to disk but ended before its final rename.
  DownloadGlobalData& data = manager.data();
  ASSERT_TRUE(data.initializeFileDownload());
  {
    // The block closes the stream, and so flushes it, before the manager opens the file again.
    std::fstream out(rig.outputPath(), std::ios::in | std::ios::out | std::ios::binary);
    out.write(rig.content.data(), static_cast<std::streamsize>(rig.content.size()));
  }
  // The records are what make the bytes count. Without them the run could not tell the written
  // file from one that still has to be filled, and would fetch the segments again.
  for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(data.resumeFile().writeSegmentRecord(i, kManagerSegment));
  ASSERT_TRUE(data.resumeFile().writeSegmentRecord(3, 10));
  data.close();

  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_COMPLETE));
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_COMPLETE; }));
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_EQ(testing::readAll(rig.finalPath()), rig.content);
  auto progress = rig.events.of(DLE_EVENT_PROGRESS);
  ASSERT_FALSE(progress.empty());
  // Even the first progress event shows the full size, since the bytes found on disk are counted
  // before anything else is reported.
  EXPECT_EQ(progress.front().progress.bytesWritten, rig.content.size());
  // Nothing to fetch: no thread was made, and the preference still allows a later run some.
  EXPECT_TRUE(rig.events.of(DLE_EVENT_THREAD_STATE).empty());
  EXPECT_EQ(data.settings().preference.threadCount, kDefaultThreadCount);
}

// A run that knows an ETag sends one HEAD request on resume and goes on only if the value is the
// same. A changed value or a failed request leaves the download paused. Without an ETag there is
// nothing to compare, so no request is sent: the last case queues a HEAD failure and still
// resumes.
TEST_F(ManagerRun, ResumeChecksTheETagOnlyWhenTheRunHasOne) {
  struct Case {
    const char* name;
    std::string etag;       // at the size request
    std::string etagLater;  // when the download resumes
    bool headFails;
    int32_t result;
    ManagerState state;
  } cases[] = {
      {"unchanged", "\"v1\"", "\"v1\"", false, DLE_OK, MANAGER_RUNNING},
      {"changed", "\"v1\"", "\"v2\"", false, DLE_FILE_CHANGED, MANAGER_PAUSED},
      {"HEAD fails", "\"v1\"", "\"v1\"", true, DLE_REQUEST_FAILED, MANAGER_PAUSED},
      {"no ETag", "", "\"v2\"", true, DLE_OK, MANAGER_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig local;
    local.input.preference.segmentSize = kManagerSegment;
    local.input.preference.threadCount = 2;
    local.input.adaptiveThreadControl = false;
    local.server.setHeader("ETag", c.etag);
    local.serve(2 * kManagerSegment);
    ScriptedRequest stall;
    stall.stallReads = -1;
    // Endless reads keep the run busy across both the pause and the resume, so the state checked
    // after resume() cannot have moved on to completion.
    for (int i = 0; i < 20; ++i) local.server.queueRequest(stall);
    FileDownloadManager& manager = local.ready();
    ASSERT_EQ(manager.runThisThread(), DLE_OK);
    // Without a validator the file comes as one stream: one request.
    const size_t requests = c.etag.empty() ? 1 : 2;
    // Pausing only once the requests are open makes sure that there is running work to stop.
    ASSERT_TRUE(eventually([&] { return local.server.requests().size() >= requests; }));
    ASSERT_EQ(manager.pause(), DLE_OK);
    EXPECT_EQ(manager.state(), MANAGER_PAUSED);
    EXPECT_EQ(manager.pause(), DLE_NOT_RUNNING);

    int heads = local.server.headCalls();
    // Changed only now, after the size request has given the run its ETag. Set earlier, the new
    // value would simply be the one the run knows.
    local.server.setHeader("ETag", c.etagLater);
    if (c.headFails) local.server.queueHeadFailure({ERROR_HTTP_CONNECTION_ERR, 7, 0, "", 0});
    EXPECT_EQ(manager.resume(), c.result);
    EXPECT_EQ(manager.state(), c.state);
    EXPECT_EQ(local.server.headCalls(), heads + (c.etag.empty() ? 0 : 1));
    if (c.result == DLE_FILE_CHANGED) {
      DLEErrorInfo error;
      manager.getLastError(error);
      EXPECT_EQ(error.errorType, ERROR_BITS_SWAPPED_ON_SERVER);
      EXPECT_EQ(error.recoveryAction, ACTION_FILE_CHANGED);
    }
    EXPECT_EQ(manager.close(), DLE_OK);
    // Close brings the manager back to MANAGER_READY from the running and the paused state alike.
    EXPECT_EQ(manager.state(), MANAGER_READY);
  }
}

TEST_F(ManagerRun, AFileRemovedDuringTheRunIsFatalAndKeepsThePartialDownload) {
  rig.serve(4 * kManagerSegment);
  // With a single thread the requests follow one another, so the first script serves the first
  // segment and the next ones fail. More threads would use up the scripts in no fixed order.
  rig.input.preference.threadCount = 1;
  // The first segment arrives; then the file is gone, for the GETs and the ETag check alike.
  ScriptedRequest ok;
  rig.server.queueRequest(ok);
  ScriptedRequest gone;
  gone.openError = DownloadError{ERROR_HTTP_NOT_FOUND, 404, 0, "Not Found", 0};
  for (int i = 0; i < 10; ++i) rig.server.queueRequest(gone);
  FileDownloadManager& manager = rig.ready();
  uint64_t size = 0;
  bool known = false;
  // Must come before the HEAD failures are queued. Otherwise the size request would take the first
  // of them and the run would fail before it fetched anything.
  ASSERT_EQ(manager.getFileSize(size, known), DLE_OK);  // the run asks no more
  for (int i = 0; i < 10; ++i) rig.server.queueHeadFailure({ERROR_HTTP_NOT_FOUND, 404, 0, "", 0});
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_ERROR));
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_FATAL_ERROR; }));
  DLEErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(error.errorType, ERROR_HTTP_INVALID_URL);
  EXPECT_EQ(error.recoveryAction, ACTION_FATAL);
  EXPECT_EQ(rig.events.of(DLE_EVENT_ERROR).back().error.errorType, ERROR_HTTP_INVALID_URL);
  // The failed HEAD does not prove that the file changed, so the partial download is kept and may
  // be resumed if the file comes back.
  EXPECT_TRUE(zztestbed::pathExists(rig.outputPath()));
  EXPECT_TRUE(zztestbed::pathExists(rig.resumePath()));
  EXPECT_FALSE(zztestbed::pathExists(rig.finalPath()));
  manager.close();
}

TEST_F(ManagerRun, AnotherVersionSeenByAJobEndsTheRunAsAChangedFile) {
  rig.serve(2 * kManagerSegment);
  rig.input.preference.threadCount = 1;
  ScriptedRequest changed;
  // The open error carries the message a job gives when it meets another version. That alone
  // decides the outcome; the ETag on the scripted server is left as it was.
  changed.openError = DownloadError{ERROR_HTTP_FATAL, 206, 0, kFileChangedDuringRunMessage, 0};
  for (int i = 0; i < 10; ++i) rig.server.queueRequest(changed);
  FileDownloadManager& manager = rig.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_ERROR));
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_FATAL_ERROR; }));
  DLEErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(error.errorType, ERROR_BITS_SWAPPED_ON_SERVER);
  EXPECT_EQ(error.recoveryAction, ACTION_FILE_CHANGED);
  EXPECT_FALSE(error.userRetryable);
  // Both files go, because bytes of the old version must not be joined with bytes of the new one
  // by a later resume.
  EXPECT_FALSE(zztestbed::pathExists(rig.outputPath()));
  EXPECT_FALSE(zztestbed::pathExists(rig.resumePath()));
  manager.close();
}

TEST_F(ManagerRun, CloseCutsAServerBackOffShort) {
  // Five seconds lies below the back-off and so holds it, while shorter waits pass in real time.
  // The clock is declared before the rig that uses it and therefore outlives it.
  HoldingClock clock(std::chrono::seconds(5));
  ManagerRig local(clock);
  local.input.preference.segmentSize = kManagerSegment;
  local.input.preference.threadCount = 1;
  local.serve(2 * kManagerSegment);
  ScriptedRequest busy;
  busy.openError = DownloadError{http_backoff_error, 503, 0, "busy", 0};
  local.server.queueRequest(busy);
  FileDownloadManager& manager = local.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  // The monitor waits out the back-off (10 s or more).
  ASSERT_TRUE(clock.waitForHold());
  // Returns only if the stop request reaches the held wait. If it did not, the monitor would never
  // wake and the test would hang here.
  EXPECT_EQ(manager.close(), DLE_OK);
  EXPECT_EQ(manager.state(), MANAGER_READY);
  EXPECT_FALSE(manager.isInitialised());
}

TEST_F(ManagerRun, TheSizeAskedDuringASingleStreamIsUnavailableAndLeavesTheRunAlone) {
  rig.serve(2 * kManagerSegment);
  rig.input.preference.singleStream = true;
  stallEveryRequest(4);
  FileDownloadManager& manager = rig.ready();
  // Counted after ready() and compared after the size call, to show that the call sends no HEAD
  // request of its own during the run.
  const int heads = rig.server.headCalls();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_RUNNING; }));
  uint64_t size = 7;
  bool known = true;
  EXPECT_EQ(manager.getFileSize(size, known), DLE_REQUEST_FAILED);
  EXPECT_EQ(rig.server.headCalls(), heads);
  // The running transfer depends on this setting, so a question about the size must not switch it.
  EXPECT_TRUE(manager.data().settings().isSingleStreamFileDownload);
  manager.close();
}

TEST_F(ManagerRun, AUserRetryableErrorPausesTheDownload) {
  rig.serve(2 * kManagerSegment);
  rig.input.preference.threadCount = 1;
  ScriptedRequest denied;
  denied.openError = DownloadError{ERROR_HTTP_PROXY_AUTHENTICATION, 407, 0, "proxy", 0};
  rig.server.queueRequest(denied);
  // Queued behind the refusal, so that the resumed run meets stalled reads and stays in
  // MANAGER_RUNNING for the check below.
  stallEveryRequest(10);
  FileDownloadManager& manager = rig.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_ERROR));
  ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_PAUSED; }));
  EXPECT_EQ(rig.events.of(DLE_EVENT_ERROR).back().error.errorType,
            ERROR_PROXY_AUTHENTICATION_REQUIRED);
  // The queue is emptied with the pause. Errors left in it would count against the resumed run.
  EXPECT_EQ(manager.data().queuedErrorCount(), 0u);
  EXPECT_EQ(manager.resume(), DLE_OK);
  EXPECT_EQ(manager.state(), MANAGER_RUNNING);
  manager.close();
}

// A dead server (every connection refused) or a broken one (every range
// answered with a malformed Content-Range): each failure is counted before
// its segment is asked for again, so the policy's thirteenth failure pauses
// the download after at most thirteen requests and one more for each other
// thread. Retrying on their own, four threads asked thousands of times
// before the monitor's first look at the errors.
TEST(ManagerFailures, EachFailureIsCountedBeforeTheNextRequest) {
  struct Case {
    const char* name;
    DownloadError error;
    int32_t errorType;
  };
  const Case cases[] = {
      {"connection refused",
       DownloadError{ERROR_HTTP_CONNECTION_ERR, ECONNREFUSED, 0, "Connection refused", 0},
       ERROR_SERVER_UNRESPONSIVE},
      {"malformed Content-Range",
       DownloadError{ERROR_HTTP_PARSE_FAILURE, 206, 0, "Could not parse the request/response.", 0},
       ERROR_HTTP_FAILURE},
  };
  // One thread may bring the thirteenth failure while the other three already have a request open,
  // hence the limit of 13 + 3 = 16 requests below.
  constexpr int kThreads = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.input.preference.segmentSize = kManagerSegment;
    rig.input.preference.threadCount = kThreads;
    rig.input.adaptiveThreadControl = false;
    rig.serve(8 * kManagerSegment);
    ScriptedRequest failing;
    failing.openError = c.error;
    // Far more failures than the limit allows, so that a run that retries without counting shows
    // up as too many requests and cannot reach a good answer.
    for (int i = 0; i < 5000; ++i) rig.server.queueRequest(failing);
    FileDownloadManager& manager = rig.ready();
    ASSERT_EQ(manager.runThisThread(), DLE_OK);
    ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_ERROR));
    ASSERT_TRUE(eventually([&] { return manager.state() == MANAGER_PAUSED; }));
    EXPECT_LE(rig.server.requests().size(), 13u + (kThreads - 1));
    const DLEErrorInfo error = rig.events.of(DLE_EVENT_ERROR).front().error;
    EXPECT_EQ(error.errorType, c.errorType);
    EXPECT_EQ(error.recoveryAction, ACTION_PAUSE);
    EXPECT_TRUE(error.userRetryable);
    manager.close();
  }
}

TEST_F(ManagerRun, TheHandleForwardsAndClosesTwiceSafely) {
  rig.serve(2 * kManagerSegment);
  stallEveryRequest(4);
  auto owned = std::make_unique<testing::FakeDownloadSession>();
  // Built directly and not through the rig, because the handle takes ownership of its manager. The
  // rig's factory, random source and quota are still used, so the handle must be destroyed before
  // the rig; as a local variable, it is.
  auto manager = std::make_unique<FileDownloadManager>(rig.factory, std::move(owned),
                                                       Clock::system(), rig.random, rig.quota);
  DLEFileDownloader handle(std::move(manager));
  ASSERT_TRUE(handle.isValid());
  EXPECT_EQ(handle.run(), DLE_NOT_INITIALISED);
  EXPECT_EQ(handle.init(rig.input), DLE_OK);
  EXPECT_EQ(handle.addIntercept(DLE_EVENT_PROGRESS, &rig.events), DLE_OK);
  uint64_t size = 0;
  bool ranges = false;
  EXPECT_EQ(handle.getFileSize(size, ranges), DLE_OK);
  EXPECT_EQ(size, 2 * kManagerSegment);
  EXPECT_EQ(handle.run(), DLE_OK);
  EXPECT_EQ(handle.run(), DLE_ALREADY_DONE);
  // Preferences are refused during a run and accepted once it is paused, which the same call after
  // pause() shows.
  EXPECT_EQ(handle.setPreference(DLEPreference{}), DLE_RUNNING);
  EXPECT_EQ(handle.pause(), DLE_OK);
  EXPECT_EQ(handle.setPreference(DLEPreference{}), DLE_OK);
  EXPECT_EQ(handle.resume(), DLE_OK);
  DLEErrorInfo error;
  EXPECT_EQ(handle.getLastError(error), DLE_OK);
  EXPECT_EQ(handle.close(), DLE_OK);
  // A second close is harmless and also reports success. Afterwards the handle is back to
  // uninitialised, so run() is refused as it was at the start.
  EXPECT_EQ(handle.close(), DLE_OK);
  EXPECT_EQ(handle.run(), DLE_NOT_INITIALISED);
  // The destructor closes once more.
}

TEST_F(ManagerRun, AdaptiveControlStartsHalfTheThreadsAndSamplesTheRate) {
  rig.serve(8 * kManagerSegment);
  rig.input.preference.threadCount = 5;
  rig.input.adaptiveThreadControl = true;
  stallEveryRequest(10);
  FileDownloadManager& manager = rig.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  // Half of 5 threads, rounded up, is 3.
  ASSERT_TRUE(eventually([&] { return manager.threadPool().getActiveThreadCount() == 3; }));
  ASSERT_TRUE(rig.events.waitFor(DLE_EVENT_ADAPTIVE_STATE));
  // The first steps only sample: a decision waits for more samples than a / 4 + 4.
  EXPECT_EQ(manager.threadPool().getActiveThreadCount(), 3);
  // All 5 threads exist from the start. Adaptive control changes only how many of them are active,
  // so the two counts differ.
  EXPECT_EQ(manager.threadPool().threadCount(), 5);
  manager.close();
}

TEST_F(ManagerRun, DestroyingARunningManagerJoinsEveryThread) {
  rig.serve(4 * kManagerSegment);
  rig.input.preference.threadCount = 4;
  stallEveryRequest(8);
  FileDownloadManager& manager = rig.ready();
  ASSERT_EQ(manager.runThisThread(), DLE_OK);
  // By then each of the four threads has a request open whose reads never end, which is the
  // hardest moment to stop them.
  ASSERT_TRUE(eventually([&] { return rig.server.requests().size() >= 4; }));
  // Destroys the manager with neither pause nor close before it. The destructor itself has to stop
  // the stalled reads and join the threads, or this line would not return.
  rig.manager.reset();
  // Ending this way is not a failure of the download, so the partial file stays on disk.
  EXPECT_TRUE(zztestbed::pathExists(rig.dir.path() + "/out/file.bin.vpxdownload"));
}

}  // namespace
}  // namespace zevado
