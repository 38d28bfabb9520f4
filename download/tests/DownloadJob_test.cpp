// Download and serialization jobs run one at a time on the test thread, over
// scripted communicators and the fake clock.

#include "download/DownloadJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "download/DownloadSettings.h"
#include "download/FileSerializerJob.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

namespace fs = std::filesystem;
using testing::DownloadFixture;
using testing::EngineLogCapture;
using testing::patternBytes;
using testing::RecordingListener;
using testing::ScriptedRequest;
using testing::TempDir;

constexpr uint64_t kSegment = 0x80000;  // 512 KiB: two 256 KiB chunks per segment
// The total is 1100000 bytes, so the file splits into segments 0 and 1 of 524288 bytes and a short
// segment 2 of 51424, which is less than one chunk.
constexpr uint64_t kFileSize = 2 * kSegment + 51424;

// Fixture for ranged downloads: SetUp leaves three download jobs queued, one for each segment, and
// the tests pop and run them by hand. Nothing else drains the queues, so a job that had to wait
// for another thread would hang the test.
class DownloadJobTest : public ::testing::Test {
 protected:
  // The segment size has to be in the input before prepare(), and the jobs are created only after
  // that, because the segment layout follows from it.
  void SetUp() override {
    content = patternBytes(kFileSize);
    f.server.setContent(content);
    f.server.setHeader("ETag", "\"e\"");
    f.server.setReadPiece(100000);
    f.input.preference.segmentSize = kSegment;
    ASSERT_TRUE(f.prepare());
    f.createSegmentsAndJobs();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller owns
  // the job, and ignoring the result destroys it, which is how some tests skip a segment.
  std::unique_ptr<BaseJob> popDownload() {
    std::unique_ptr<BaseJob> job;
    EXPECT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));
    return job;
  }
  // Runs every queued serialization job.
  void serialize() {
    std::unique_ptr<BaseJob> job;
    while (f.data->popNextJob(&job, SERIALIZATION_QUEUE)) ASSERT_EQ(job->run(0), JOB_DONE);
  }
  // Returns the byte count the resume file holds for the segment. The count starts at 0, so a read
  // that leaves it untouched shows up as 0.
  uint64_t record(uint64_t segment) {
    uint64_t bytes = 0;
    f.data->resumeFile().readSegmentRecord(segment, bytes);
    return bytes;
  }
  // Closes the output handle before reading the file back, so call it only after the last write of
  // a test.
  std::string fileBytes() {
    f.data->outputFile().close();
    return testing::readAll(f.outputPath());
  }
  // Drains the error queue through the decision call and rebuilds a DownloadError from each
  // answer, with the decision's extended code as its code. The errors are consumed, so a second
  // call returns only newer ones.
  std::vector<DownloadError> queuedErrors() {
    std::vector<DownloadError> errors;
    DLEErrorInfo decision;
    int32_t type = 0;
    // Each pass judges one type; the test reads the types and codes it saw.
    while (f.data->queuedErrorCount() > 0) {
      uint64_t before = f.data->queuedErrorCount();
      f.data->takeNextErrorDecision(decision, type);
      errors.push_back(DownloadError{type, decision.extendedErrorCode, 0, decision.message, 0});
      // Ends the loop if a pass took nothing off the queue; otherwise the test would spin forever.
      if (f.data->queuedErrorCount() == before) break;
    }
    return errors;
  }

  DownloadFixture f;
  std::string content;
};

// Spares go to fewer downloaders than the default count, at most two, and
// never take a download past the default count's buffers.
TEST(DownloadJobSpareBuffersTest, SparesFillTheDefaultCountsBuffersUpToTwo) {
  // Below the default, threads plus spares never exceeds 12: 10 + 2 and 11 + 1 both reach it. The
  // rows for 15 and 50 guard the unsigned subtraction, where 12 - 15 would wrap to a huge count
  // instead of giving 0.
  const struct {
    uint64_t threads;
    uint64_t spares;
  } cases[] = {{0, 2}, {1, 2}, {4, 2}, {10, 2}, {11, 1}, {12, 0}, {15, 0}, {50, 0}};
  static_assert(kDefaultThreadCount == 12, "the table assumes the default of 12 threads");
  for (const auto& c : cases)
    EXPECT_EQ(DownloadJob::spareBuffers(c.threads), c.spares) << c.threads << " threads";
}

TEST_F(DownloadJobTest, SegmentsArriveInChunksAndLandInOrder) {
  // Segment 0 alone: two chunks of its 512 KiB, the second one the last.
  auto job = popDownload();
  ASSERT_EQ(job->run(3), JOB_DONE);
  EXPECT_EQ(job->state(), COMPLETED_STATE);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 2u);
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_TRUE(f.server.requests()[0].ranged);
  EXPECT_EQ(f.server.requests()[0].first, 0u);
  EXPECT_EQ(f.server.requests()[0].last, kSegment - 1);
  // The argument of run() picks the thread's statistics entry, so run(3) must be counted under
  // index 3.
  EXPECT_EQ(f.data->threadStats()[3].bytesReceived, kSegment);

  // The short last segment is one chunk.
  auto last = popDownload();
  auto tail = popDownload();
  ASSERT_EQ(tail->run(0), JOB_DONE);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 3u);
  ASSERT_EQ(last->run(0), JOB_DONE);

  // The chunks were queued in the segment order 0, 2, 1, so the file matches only if each one is
  // written at its own offset.
  serialize();
  EXPECT_EQ(fileBytes(), content);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(record(i), i < 2 ? kSegment : 51424u);
  EXPECT_EQ(f.data->bytesDone(), kFileSize);
  EXPECT_EQ(f.data->segmentsRemaining(), 0);
  EXPECT_EQ(f.data->segmentPool().usedSlots(), 0u);
  EXPECT_EQ(f.data->bytesReceivedTotal(), kFileSize);

  // Per segment: DLE_EVENT_VALIDATE_SEGMENT (with the bytes) before DLE_EVENT_SEGMENT_WRITTEN.
  for (uint64_t i = 0; i < 3; ++i) {
    // Positions in the event list, with -1 for an event that never came. Checking validated
    // against 0 first means that a missing written event also fails the comparison after it.
    int validated = -1, written = -1, n = 0;
    for (auto& e : f.listener.events()) {
      if (e.segmentIndex == i && e.type == DLE_EVENT_VALIDATE_SEGMENT) {
        validated = n;
        EXPECT_EQ(e.digest, testing::bytesDigest(content.substr(i * kSegment, e.segmentLength)));
      }
      if (e.segmentIndex == i && e.type == DLE_EVENT_SEGMENT_WRITTEN) written = n;
      ++n;
    }
    EXPECT_GE(validated, 0);
    EXPECT_GT(written, validated) << "segment " << i;
  }
}

TEST_F(DownloadJobTest, FastReadHandsTheSegmentOverOnceWithoutPacing) {
  // Changed after prepare() and still effective, because the job looks at the setting when it
  // runs. The same test can therefore switch modes between two jobs.
  f.data->settings().preference.SkyrushDownload = true;
  auto job = popDownload();
  ASSERT_EQ(job->run(0), JOB_DONE);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 1u);
  EXPECT_EQ(f.fakeClock.totalSlept().count(), 0);

  f.data->settings().preference.SkyrushDownload = false;
  auto paced = popDownload();
  ASSERT_EQ(paced->run(0), JOB_DONE);
  // Six reads of 100000 bytes for 512 KiB, each after 10 ms.
  EXPECT_EQ(f.fakeClock.totalSlept(), std::chrono::milliseconds(60));
}

TEST_F(DownloadJobTest, AResumedSegmentAsksOnlyForWhatIsMissing) {
  // Drops the jobs from SetUp, so the one added below is the only download in the queue.
  f.data->clearAll();
  SegmentPool::SegmentPtr segment = f.data->segmentPool().segmentAt(1);
  ASSERT_TRUE(segment->allocateBuffer());
  std::memcpy(segment->buffer(), content.data() + kSegment, 1000);
  // The 1000 states how many bytes of the buffer are already valid. The request must then run from
  // 524288 + 1000 = 525288 to 1048575, the last byte of segment 1.
  ASSERT_TRUE(f.data->createAndAddDownloadingJob(f.data.get(), segment, 1, 1000, false));
  auto job = popDownload();
  ASSERT_EQ(job->run(0), JOB_DONE);
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_EQ(f.server.requests()[0].first, kSegment + 1000);
  EXPECT_EQ(f.server.requests()[0].last, 2 * kSegment - 1);
  serialize();
  // The record covers the whole segment, the 1000 bytes held from the start included, not just the
  // 523288 that were fetched.
  EXPECT_EQ(record(1), kSegment);
  EXPECT_EQ(fileBytes().substr(kSegment + 1000, kSegment - 1000),
            content.substr(kSegment + 1000, kSegment - 1000));
}

TEST_F(DownloadJobTest, ASegmentHeldWhollyIsHandedOverWithoutARequest) {
  f.data->clearAll();
  SegmentPool::SegmentPtr segment = f.data->segmentPool().segmentAt(2);
  ASSERT_TRUE(segment->allocateBuffer());
  std::memcpy(segment->buffer(), content.data() + 2 * kSegment, 51424);
  ASSERT_TRUE(f.data->createAndAddDownloadingJob(f.data.get(), segment, 2, 51424, false));
  auto job = popDownload();
  EXPECT_EQ(job->run(0), JOB_DONE);
  // The result is JOB_DONE although the state is not COMPLETED_STATE, since no transfer took
  // place. Code that needs to know whether the segment was handed over has to go by the result.
  EXPECT_EQ(job->state(), STOPPED_STATE);
  EXPECT_TRUE(f.server.requests().empty());
  serialize();
  EXPECT_EQ(record(2), 51424u);
}

TEST_F(DownloadJobTest, AFailedRunKeepsItsQueuedChunkAndStartsTheSegmentAgain) {
  ScriptedRequest failing;
  // With reads of 100000 bytes, the third one passes the chunk size of 262144. The chunk is cut at
  // that read, so it holds 300000 bytes and is already queued when the connection fails.
  failing.failAfterBytes = 300000;
  f.server.queueRequest(failing);
  auto job = popDownload();
  EXPECT_EQ(job->run(0), JOB_FAILED);
  EXPECT_EQ(job->state(), STOPPED_STATE);
  EXPECT_EQ(f.server.cancels(), 1) << "the connection is closed";
  auto errors = queuedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, ERROR_HTTP_CONNECTION_ERR);
  ASSERT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 1u) << "the first 300000 bytes";

  job->resetJob();  // as the worker does: the segment starts again, in a new buffer
  EXPECT_EQ(f.data->segmentPool().segmentAt(0)->buffer(), nullptr);
  // The queued chunk still writes its bytes although the pool's segment 0 no longer has a buffer.
  // A reset must not take the data away from writes that are waiting.
  serialize();
  EXPECT_EQ(record(0), 300000u);
  ASSERT_EQ(job->run(0), JOB_DONE);
  EXPECT_EQ(f.server.requests().back().first, 0u);
  serialize();
  EXPECT_EQ(record(0), kSegment);
  EXPECT_EQ(fileBytes().substr(0, kSegment), content.substr(0, kSegment));
}

// Three outcomes are told apart: errors that put the job in ERROR_STATE, a backoff that pauses it,
// and errors that only stop it.
TEST_F(DownloadJobTest, HowAFailedRunEndsDependsOnTheErrorType) {
  struct Case {
    int32_t type;
    JobRunResult result;
    JobState state;
  };
  const Case cases[] = {
      {ERROR_HTTP_REQUEST_FAILED, JOB_FAILED, ERROR_STATE},
      {ERROR_HTTP_FATAL, JOB_FAILED, ERROR_STATE},
      {ERROR_HTTP_NOT_FOUND, JOB_FAILED, ERROR_STATE},
      {ERROR_HTTP_AUTHENTICATION, JOB_FAILED, ERROR_STATE},
      {http_backoff_error, JOB_PAUSED, PAUSED_STATE},
      {ERROR_HTTP_INTERMITTENT, JOB_FAILED, STOPPED_STATE},
      {ERROR_HTTP_CONNECTION_ERR, JOB_FAILED, STOPPED_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ScriptedRequest request;
    // The code is 503 in every case, so only the type can account for the different outcomes.
    request.openError = DownloadError{c.type, 503, 0, "", 0};
    f.server.queueRequest(request);
    auto job = popDownload();
    EXPECT_EQ(job->run(0), c.result);
    EXPECT_EQ(job->state(), c.state);
    // Seven cases share three jobs, so each job goes back into the queue; without this the fourth
    // case would find it empty. The state has to be checked before the move.
    f.data->enqueueJob(std::move(job), DOWNLOAD_QUEUE);
  }
}

TEST_F(DownloadJobTest, ASegmentRejectedByEventTwoIsNotHandedOver) {
  f.listener.rejectValidation = 1;
  auto first = popDownload();
  auto second = popDownload();
  // The short segment is used because it never reaches the chunk size. Nothing is queued while it
  // is being received, so an empty queue shows that the rejection stopped the hand-over.
  auto tail = popDownload();
  EXPECT_EQ(tail->run(0), JOB_FAILED);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 0u);
  auto errors = queuedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, ERROR_SEGMENT_VALIDATION_FAILURE);
  EXPECT_EQ(errors[0].code, 417);
  EXPECT_EQ(f.data->retryTypeCount(ERROR_SEGMENT_VALIDATION_FAILURE), 1u);
  // rejectValidation was 1 and is used up by the first run, so the same bytes pass once the job
  // has been reset and run again.
  tail->resetJob();
  EXPECT_EQ(tail->run(0), JOB_DONE);
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 1u);
}

TEST_F(DownloadJobTest, AnAnswerThatEndsEarlyIsADroppedConnection) {
  ScriptedRequest shortAnswer;
  // The answer ends cleanly after 1000 of the 51424 bytes. The job has to compare the length
  // itself, and it must not offer the partial segment for validation.
  shortAnswer.endAfterBytes = 1000;
  f.server.queueRequest(shortAnswer);
  popDownload();
  popDownload();
  auto tail = popDownload();
  EXPECT_EQ(tail->run(0), JOB_FAILED);
  EXPECT_TRUE(f.listener.eventsOf(DLE_EVENT_VALIDATE_SEGMENT).empty());
  auto errors = queuedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, ERROR_HTTP_CONNECTION_ERR);
}

TEST_F(DownloadJobTest, AForcedTerminationKeepsTheBytesAndContinuesFromThere) {
  auto job = popDownload();
  BaseJob* raw = job.get();
  f.server.setReadHook([raw](uint64_t delivered) {
    if (delivered >= 200000) raw->forceTerminateJob();
  });
  EXPECT_EQ(job->run(0), JOB_CANCELLED);
  EXPECT_EQ(job->state(), STOPPED_STATE);
  EXPECT_TRUE(queuedErrors().empty()) << "a cancellation is not an error";
  auto* download = static_cast<DownloadJob*>(raw);
  EXPECT_EQ(download->bytesReceived(), 200000u);

  // The hook has to go before the second run, which would deliver more than 200000 bytes and be
  // terminated again. There is no resetJob() here, since that would throw away the bytes this test
  // wants kept.
  f.server.setReadHook({});
  EXPECT_EQ(job->run(0), JOB_DONE);
  ASSERT_EQ(f.server.requests().size(), 2u);
  EXPECT_EQ(f.server.requests()[1].first, 200000u);
  serialize();
  EXPECT_EQ(fileBytes().substr(0, kSegment), content.substr(0, kSegment));
}

TEST_F(DownloadJobTest, APauseWhileRunningEndsTheRunAndKeepsTheBytes) {
  auto job = popDownload();
  BaseJob* raw = job.get();
  f.server.setReadHook([raw](uint64_t delivered) {
    if (delivered == 100000) raw->pauseJob();
  });
  EXPECT_EQ(job->run(0), JOB_PAUSED);
  EXPECT_EQ(job->state(), STOPPED_STATE);
  f.server.setReadHook({});
  EXPECT_EQ(job->run(0), JOB_DONE);
  // The pause is requested at 100000 bytes, but one more read is still taken in before the run
  // ends, so the next request starts at 200000.
  EXPECT_EQ(f.server.requests()[1].first, 200000u);
}

TEST_F(DownloadJobTest, ASegmentRejectedByEventThreeIsFetchedAgainFromTheFront) {
  f.listener.rejectWritten = 1;
  auto job = popDownload();
  ASSERT_EQ(job->run(0), JOB_DONE);
  // Both chunks return JOB_DONE even though the listener rejects the segment. The rejection is
  // reported through the error queue and a new download job, not as a failed write.
  serialize();
  EXPECT_EQ(record(0), 0u) << "a rejected segment is not on disk as far as resuming goes";
  EXPECT_EQ(f.data->segmentsRemaining(), 3);
  EXPECT_EQ(f.data->bytesDone(), 0u);
  SegmentPool::SegmentPtr segment = f.data->segmentPool().segmentAt(0);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->buffer(), nullptr);
  auto errors = queuedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, ERROR_SEGMENT_VALIDATION_FAILURE);

  // Segments 1 and 2 are still queued, so getting id 0 here shows that the repeated job went ahead
  // of them.
  auto again = popDownload();
  EXPECT_EQ(again->id(), 0) << "queued at the front";
  EXPECT_EQ(static_cast<DownloadJob*>(again.get())->bytesReceived(), 0u);
  ASSERT_EQ(again->run(0), JOB_DONE);
  serialize();
  EXPECT_EQ(record(0), kSegment);
  EXPECT_EQ(f.data->segmentsRemaining(), 2);
  EXPECT_EQ(f.listener.eventsOf(DLE_EVENT_SEGMENT_WRITTEN).size(), 2u);
}

TEST_F(DownloadJobTest, AFailedWriteIsReportedAndSucceedsWhenRetried) {
  auto job = popDownload();
  ASSERT_EQ(job->run(0), JOB_DONE);
  // A full volume: every write fails with "no space".
  ASSERT_TRUE(f.data->outputFile().open("/dev/full", DLEFileHandle::Kind::kRegularFileOrDevice));
  std::unique_ptr<BaseJob> chunk;
  ASSERT_TRUE(f.data->popNextJob(&chunk, SERIALIZATION_QUEUE));
  EXPECT_EQ(chunk->run(0), JOB_FAILED);
  // The failed chunk stays in RUNNING_STATE and is run again below without a reset. The resume
  // record stays at 0, because it may only cover bytes that reached the file.
  EXPECT_EQ(chunk->state(), RUNNING_STATE);
  EXPECT_EQ(record(0), 0u);
  const DownloadError& error = static_cast<FileSerializerJob*>(chunk.get())->errorRecord();
  EXPECT_EQ(error.type, ERROR_FILE_SYSTEM);
  EXPECT_EQ(error.code, kFileErrorNoSpace);
  EXPECT_EQ(f.data->queuedErrorCount(), 1u);

  // A handle that is not open at all is a file failure too.
  f.data->outputFile().close();
  EXPECT_EQ(chunk->run(0), JOB_FAILED);
  EXPECT_EQ(static_cast<FileSerializerJob*>(chunk.get())->errorRecord().type, ERROR_FILE_SYSTEM);

  ASSERT_TRUE(f.data->outputFile().open(f.outputPath()));
  EXPECT_EQ(chunk->run(0), JOB_DONE);
  // 262144 + 37856 = 300000, the three reads that made up the first chunk. The second chunk of the
  // segment is still in the queue.
  EXPECT_EQ(record(0), kSerializationChunkBytes + 37856u);
}

// Fixture for downloads without ranges, where one request delivers the whole body and the job cuts
// it into pieces of 65536 bytes as it arrives. Preparation is left to start(), so each test can
// choose its body first.
class SingleStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.server.setReadPiece(40000);
    f.server.setHeader("ETag", "\"s\"");
    f.server.setHeader("Content-Encoding", "gzip");
    f.input.preference.singleStream = true;
    f.input.preference.segmentSize = 0x10000;
  }
  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void start(const std::string& body) {
    content = body;
    f.server.setContent(body);
    ASSERT_TRUE(f.prepare());
    f.createSingleStreamSegment();
  }
  std::string fileBytes() {
    f.data->outputFile().close();
    return testing::readAll(f.outputPath());
  }
  DownloadFixture f;
  std::string content;
};

TEST_F(SingleStreamTest, TheStreamIsCutIntoPiecesAndTheFileIsCutToItsLength) {
  start(patternBytes(150000));
  // Left over from an earlier, longer answer.
  TempDir::write(f.outputPath(), std::string(200000, 'x'));
  ASSERT_TRUE(f.data->outputFile().open(f.outputPath()));

  std::unique_ptr<BaseJob> job;
  ASSERT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));
  ASSERT_EQ(job->run(0), JOB_DONE);
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_FALSE(f.server.requests()[0].ranged);
  // 150000 bytes make two pieces of 65536 and a last one of 18928.
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 3u);
  EXPECT_EQ(f.data->segmentsRemaining(), 3) << "three pieces handed over, the placeholder done";
  EXPECT_EQ(f.data->responseHeader("ETag"), "\"s\"");
  EXPECT_EQ(f.data->responseHeader("Content-Encoding"), "gzip");

  f.drain();
  EXPECT_EQ(f.data->segmentsRemaining(), 0);
  EXPECT_EQ(f.data->bytesDone(), 150000u);
  EXPECT_EQ(fileBytes(), content);
  auto written = f.listener.eventsOf(DLE_EVENT_SEGMENT_WRITTEN);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2].segmentIndex, 2u);
  EXPECT_EQ(written[2].segmentLength, 150000u - 2 * 0x10000);
}

TEST_F(SingleStreamTest, ARestartedStreamLeavesNothingOfTheEarlierAnswer) {
  start(patternBytes(200000));
  ScriptedRequest failing;
  // Two full pieces, 131072 bytes, are queued before the failure; the remaining 18928 bytes are
  // never handed over. The second answer has a different body and length, so anything left from
  // the first would show in the file.
  failing.failAfterBytes = 150000;
  f.server.queueRequest(failing);
  ScriptedRequest changed;
  changed.body = std::string(100000, 'B');
  f.server.queueRequest(changed);

  std::unique_ptr<BaseJob> job;
  ASSERT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));
  EXPECT_EQ(job->run(0), JOB_FAILED);
  // The first attempt's pieces are still queued when the stream starts again
  // and puts new segments into their slots.
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 2u);
  job->resetJob();
  EXPECT_EQ(job->run(0), JOB_DONE);
  // Two stale pieces plus the new ones of 65536 and 34464 bytes. The stale ones come first in the
  // queue and must neither count as progress nor survive in the file.
  EXPECT_EQ(f.data->getQueueLength(SERIALIZATION_QUEUE), 4u);
  f.drain();
  EXPECT_EQ(fileBytes(), std::string(100000, 'B'));
  EXPECT_EQ(f.data->bytesDone(), 100000u) << "pieces of the abandoned attempt do not count";
  EXPECT_EQ(f.data->segmentsRemaining(), 0);
  EXPECT_EQ(f.data->segmentPool().usedSlots(), 0u);
}

TEST_F(SingleStreamTest, AStreamWithoutDataForSixtySecondsFails) {
  EngineLogCapture log;
  start(patternBytes(1000));
  ScriptedRequest stalled;
  // The request keeps giving no data, so only the job's own time limit can end the run. The minute
  // passes on the fake clock, and the bounds allow at most 100 ms beyond it.
  stalled.stallReads = -1;
  f.server.queueRequest(stalled);
  std::unique_ptr<BaseJob> job;
  ASSERT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));
  uint64_t before = f.fakeClock.monotonicMicros();
  EXPECT_EQ(job->run(0), JOB_FAILED);
  EXPECT_GE(f.fakeClock.monotonicMicros() - before, 60000000u);
  EXPECT_LT(f.fakeClock.monotonicMicros() - before, 60100000u);
  EXPECT_TRUE(log.contains("Single stream call timed-out."));
  DLEErrorInfo decision;
  int32_t type = 0;
  f.data->takeNextErrorDecision(decision, type);
  EXPECT_EQ(type, http_timeout_error);
  EXPECT_EQ(decision.extendedErrorCode, 60);
  EXPECT_EQ(decision.message,
            "Either the server is not responding or the network bandwidth is too low. Try after "
            "some time.");
}

TEST_F(SingleStreamTest, APieceRejectedAfterTheStreamEndedStartsANewStream) {
  start(patternBytes(150000));
  f.listener.rejectWritten = 1;
  auto results = f.drain();
  // drain() returns one result for each download job it ran, so two results mean that the
  // rejection queued a new stream.
  ASSERT_EQ(results.size(), 2u) << "the first stream and the one its rejected piece asked for";
  EXPECT_EQ(results[1], JOB_DONE);
  EXPECT_EQ(f.data->segmentsRemaining(), 0);
  EXPECT_EQ(f.data->bytesDone(), 150000u);
  EXPECT_EQ(fileBytes(), content);
}

TEST_F(SingleStreamTest, APieceRejectedWhileTheStreamRunsRestartsIt) {
  start(patternBytes(150000));
  f.listener.rejectWritten = 1;
  bool rejected = false;
  f.server.setReadHook([&](uint64_t delivered) {
    // The serializer writes the first piece while the stream still runs.
    if (rejected || delivered < 0x10000) return;
    std::unique_ptr<BaseJob> chunk;
    // If no piece is queued yet, the flag stays false and the next read tries again. Once one has
    // been written, the flag keeps the hook from writing any more.
    if (f.data->popNextJob(&chunk, SERIALIZATION_QUEUE)) {
      chunk->run(0);
      rejected = true;
    }
  });
  std::unique_ptr<BaseJob> job;
  ASSERT_TRUE(f.data->popNextJob(&job, DOWNLOAD_QUEUE));
  EXPECT_EQ(job->run(0), JOB_FAILED);
  ASSERT_TRUE(rejected);
  f.server.setReadHook({});
  job->resetJob();
  f.data->enqueueJobAtFront(std::move(job), DOWNLOAD_QUEUE);
  auto results = f.drain();
  // Only the job put back above may run. A second result would mean that the rejection had also
  // queued a stream of its own while this one was still running.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], JOB_DONE);
  EXPECT_EQ(f.data->segmentsRemaining(), 0);
  EXPECT_EQ(f.data->bytesDone(), 150000u);
  EXPECT_EQ(fileBytes(), content);
}

}  // namespace
}  // namespace zevado
