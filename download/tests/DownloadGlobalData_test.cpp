/*
 * Tests the shared state of one download: event delivery to listeners, the queue of errors and the
 * decisions drawn from it, per-thread statistics, and the steps of initialize, close and reset.
 * Workers queue error records, and takeNextErrorDecision judges one type at a time, raising that
 * type's retry count as it goes; arriving bytes can clear such counts again. The fixture supplies
 * a fake clock, server and session, so everything runs in the test's own thread.
 */
#include "download/DownloadGlobalData.h"

#include <gtest/gtest.h>

#include <vector>

#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::DownloadFixture;
using testing::EngineLogCapture;

// Appends its name to a list shared by several listeners, which records the order of calls across
// them, and returns a fixed result. The list is not owned and must outlive the listener.
class ScriptedListener : public IDleIntercept {
 public:
  ScriptedListener(std::vector<int>* calls, int name, int32_t result)
      : calls_(calls), name_(name), result_(result) {}
  int32_t onEvent(int32_t, const void*, uint64_t) override {
    calls_->push_back(name_);
    return result_;
  }

 private:
  std::vector<int>* calls_;
  int name_;
  int32_t result_;
};

DownloadError errorOf(int32_t type, uint64_t segment = 0) {
  DownloadError error;
  error.type = type;
  error.segmentIndex = segment;
  return error;
}

TEST(DownloadGlobalDataTest, DispatchCallsListenersInOrderAndStopsAtMinusFive) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  EXPECT_EQ(data.dispatchEvent(DLE_EVENT_PROGRESS, nullptr, 0), 0) << "nobody listens";

  std::vector<int> calls;
  ScriptedListener first(&calls, 1, DLE_STOP_DELIVERY);
  ScriptedListener second(&calls, 2, 7);
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_QUEUE_SIZES, &first));
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_QUEUE_SIZES, &second));
  // The stop result ends the round and is also what dispatchEvent returns; `second` is never
  // reached, so 2 is missing from calls.
  EXPECT_EQ(data.dispatchEvent(DLE_EVENT_QUEUE_SIZES, nullptr, 0), DLE_STOP_DELIVERY);
  EXPECT_EQ(calls, std::vector<int>{1});

  calls.clear();
  ScriptedListener twice(&calls, 3, 4);
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_THREAD_STATE, &twice));
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_THREAD_STATE, &second));
  // Registering a listener twice is allowed and gives it two turns, in the order of registration:
  // 3, 2, 3. The 7 of `second` is overwritten by the final 4.
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_THREAD_STATE, &twice));
  EXPECT_EQ(data.dispatchEvent(DLE_EVENT_THREAD_STATE, nullptr, 0), 4) << "the last result";
  EXPECT_EQ(calls, (std::vector<int>{3, 2, 3}));
}

TEST(DownloadGlobalDataTest, NullListenerIsRefusedWithACurrentError) {
  EngineLogCapture log;
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  EXPECT_FALSE(data.addDLEIntercept(DLE_EVENT_ERROR, nullptr));
  DLEErrorInfo error = data.currentError();
  EXPECT_EQ(error.errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_EQ(error.message, "target object is null");
  EXPECT_TRUE(error.userRetryable);
  EXPECT_TRUE(
      log.contains("DownloadGlobalData::addDLEIntercept : invalid param. intercept is null"));
}

TEST(DownloadGlobalDataTest, ErrorDecisionTakesTheLowestTypeAndKeepsTheOthers) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  DLEErrorInfo decision;
  int32_t type = -1;
  EXPECT_EQ(data.takeNextErrorDecision(decision, type), ACTION_NONE) << "empty queue";
  // With nothing to decide, the output argument is left alone, so callers must look at the
  // returned action first.
  EXPECT_EQ(type, -1);

  data.queueError(errorOf(ERROR_HTTP_INTERMITTENT));
  data.queueError(errorOf(ERROR_HTTP_INTERMITTENT));
  data.queueError(errorOf(ERROR_HTTP_SERVER_UNREACHABLE));
  // Server-unreachable was queued last but has the lower type number, so it is judged first. One
  // call handles a single type and leaves the two type-12 records for the next.
  EXPECT_EQ(data.takeNextErrorDecision(decision, type), ACTION_RETRY_NOW);
  EXPECT_EQ(type, ERROR_HTTP_SERVER_UNREACHABLE);
  EXPECT_EQ(decision.errorType, ERROR_NETWORK_UNAVAILABLE);
  EXPECT_EQ(data.queuedErrorCount(), 2u) << "both type-12 records wait for the next decision";
  EXPECT_EQ(data.takeNextErrorDecision(decision, type), ACTION_RETRY_NOW);
  EXPECT_EQ(type, ERROR_HTTP_INTERMITTENT);
  EXPECT_EQ(data.retryTypeCount(ERROR_HTTP_INTERMITTENT), 2u) << "every record counts";
  EXPECT_EQ(data.queuedErrorCount(), 0u);
}

TEST(DownloadGlobalDataTest, OnePassOverThirteenConnectionErrorsPauses) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  for (int i = 0; i < 13; ++i) data.queueError(errorOf(ERROR_HTTP_CONNECTION_ERR));
  DLEErrorInfo decision;
  int32_t type = 0;
  // One call judges all thirteen records, so their count builds up within it, ends in a pause and
  // leaves the queue empty.
  EXPECT_EQ(data.takeNextErrorDecision(decision, type), ACTION_PAUSE);
  EXPECT_EQ(type, ERROR_HTTP_CONNECTION_ERR);
  EXPECT_EQ(decision.errorType, ERROR_SERVER_UNRESPONSIVE);
  EXPECT_EQ(data.queuedErrorCount(), 0u);
}

TEST(DownloadGlobalDataTest, AFatalDecisionDropsTheRestOfItsType) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  for (int i = 0; i < 3; ++i) data.queueError(errorOf(ERROR_HTTP_FATAL));
  data.queueError(errorOf(ERROR_HTTP_INTERMITTENT));
  DLEErrorInfo decision;
  int32_t type = 0;
  EXPECT_EQ(data.takeNextErrorDecision(decision, type), ACTION_FATAL);
  // Three fatal records were queued, yet the count is 1. The two not judged are dropped as well,
  // so of four records only the intermittent one remains.
  EXPECT_EQ(data.retryTypeCount(ERROR_HTTP_FATAL), 1u) << "judging stops at the fatal one";
  EXPECT_EQ(data.queuedErrorCount(), 1u);
  data.dropQueuedErrors(ERROR_HTTP_INTERMITTENT);
  EXPECT_EQ(data.queuedErrorCount(), 0u);
}

TEST(DownloadGlobalDataTest, DataFlowingAgainResetsIntermittentCounts) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  for (int i = 0; i < 3; ++i) data.queueError(errorOf(ERROR_HTTP_CONNECTION_ERR));
  DLEErrorInfo decision;
  int32_t type = 0;
  data.takeNextErrorDecision(decision, type);
  ASSERT_EQ(data.retryTypeCount(ERROR_HTTP_CONNECTION_ERR), 3u);
  // Bytes on one thread are proof that the connection works, so the count of 3 goes back to 0 for
  // the whole download. They are also credited to thread 2's statistics.
  data.addThreadBytes(2, 4096);
  EXPECT_EQ(data.retryTypeCount(ERROR_HTTP_CONNECTION_ERR), 0u);
  EXPECT_EQ(data.threadStats()[2].bytesReceived, 4096u);
}

TEST(DownloadGlobalDataTest, ThreadStatisticsFollowTheJobs) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  int64_t start = f.fakeClock.wallSeconds();
  data.noteJobStarted(1);
  auto stats = data.threadStats()[1];
  EXPECT_EQ(stats.jobStartTime, start);
  // Starting a job is not activity: this field stays 0 until noteThreadActivity is called.
  EXPECT_EQ(stats.lastActivityTime, 0);
  EXPECT_TRUE(stats.active);
  f.fakeClock.advance(std::chrono::seconds(5));
  data.noteThreadActivity(1);
  f.fakeClock.advance(std::chrono::seconds(5));
  data.noteJobEnded(1);
  stats = data.threadStats()[1];
  // Activity was noted 5 s after the start and the end 5 s after that. Ending the job does not
  // move the activity time.
  EXPECT_EQ(stats.lastActivityTime, start + 5);
  EXPECT_EQ(stats.jobEndTime, start + 10);
  EXPECT_FALSE(stats.active);
}

TEST(DownloadGlobalDataTest, InitializeTakesTheInputAndSetsUpTheSession) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  f.input.serverfullpath = "";
  EXPECT_FALSE(data.initialize(f.input));
  EXPECT_EQ(data.currentError().errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_FALSE(data.isInitialised());

  DownloadGlobalData& again = f.make();
  f.input.serverfullpath = "http://files.test/a/b.zip";
  // The flag belongs to the session of this make() only; the next make() brings one that
  // initialises normally, although the flag is never cleared here.
  f.session->failInit = true;
  EXPECT_FALSE(again.initialize(f.input));
  EXPECT_EQ(again.currentError().message, "Input preference is null");

  DownloadGlobalData& good = f.make();
  ASSERT_TRUE(good.initialize(f.input));
  EXPECT_TRUE(good.isInitialised());
  // The session points at the download's own settings object, not at a copy, so later changes to
  // the settings are visible to it.
  EXPECT_EQ(f.session->settings_, &good.settings());
  EXPECT_EQ(good.settings().fileName, "b.zip");
  EXPECT_TRUE(good.recreateProxyManager());
  EXPECT_EQ(f.session->recreations, 1);
  // reset() takes back the initialised state, which close() leaves in place.
  good.reset();
  EXPECT_FALSE(good.isInitialised());
}

TEST(DownloadGlobalDataTest, CloseDropsQueuedJobsAndSegments) {
  DownloadFixture f;
  f.server.setContent(testing::patternBytes(300000));
  ASSERT_TRUE(f.prepare());
  DownloadGlobalData& data = *f.data;
  data.settings().preference.segmentSize = 0x10000;
  f.createSegmentsAndJobs();
  // The test's own pointer keeps this segment alive after close() has emptied the pool, so its
  // chunk count can still be read.
  SegmentPool::SegmentPtr segment = data.segmentPool().segmentAt(0);
  ASSERT_TRUE(segment);
  segment->allocateBuffer();
  ASSERT_TRUE(data.createAndAddSerializationJob(&data, segment, 0, 0, 100, 0, false));
  // Queuing a serialization job marks a chunk as outstanding on its segment; dropping the job
  // unwritten has to undo that.
  EXPECT_EQ(segment->chunksOutstanding(), 1u);
  EXPECT_GT(data.getQueueLength(DOWNLOAD_QUEUE), 0u);

  EXPECT_TRUE(data.close());
  EXPECT_EQ(data.getQueueLength(DOWNLOAD_QUEUE), 0u);
  EXPECT_EQ(data.getQueueLength(SERIALIZATION_QUEUE), 0u);
  EXPECT_EQ(data.segmentPool().capacity(), 0u);
  EXPECT_EQ(segment->chunksOutstanding(), 0u) << "the dropped chunk let go of its segment";
  EXPECT_FALSE(data.outputFile().isOpen());
  EXPECT_TRUE(data.isInitialised()) << "close ends a run, not the download";
}

TEST(DownloadGlobalDataTest, ProgressOfASingleStreamIsZeroedOnlyForASingleStream) {
  DownloadFixture f;
  DownloadGlobalData& data = f.make();
  // The first field is bytesWritten and the third downloadState. Without the single-stream flag
  // the reset leaves the 500 alone; with it the bytes go to 0 and state 4 is kept.
  data.setProgress(DLEProgress{500, 0, 4});
  data.resetProgressIfSingleStream();
  EXPECT_EQ(data.progress().bytesWritten, 500u);
  data.settings().isSingleStreamFileDownload = true;
  data.resetProgressIfSingleStream();
  EXPECT_EQ(data.progress().bytesWritten, 0u);
  EXPECT_EQ(data.progress().downloadState, 4);
}

}  // namespace
}  // namespace zevado
