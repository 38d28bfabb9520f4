// The file download manager's steps on this thread (no engine thread runs):
// segmentation, queue order, resume data, dead connections, error decisions,
// ETag checks, finalisation and the results of the public calls.

#include "download/FileDownloadManager.h"
#include "testbed/TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/DownloadJob.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeClock.h"
#include "download/tests/support/ManagerRig.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeClock;
using testing::ManagerRig;

// 65536 bytes. The cases write file sizes as multiples of it plus a small remainder, which makes
// the expected split readable: 4 * kSmallSegment + 1 is four whole segments and a fifth of one
// byte.
constexpr uint64_t kSmallSegment = 0x10000;

// Overwrites bytes in place. Opening with in | out keeps the present content but does not create a
// file, so the path must already exist: callers run initializeFileDownload() first. Writing past
// the present end makes the file longer.
void writeAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Plain copies of what the tests compare. The job itself belongs to a local pointer in popAll()
// and is gone once that returns, so nothing here may point into it.
struct QueuedJob {
  int32_t id;
  uint64_t firstByte;
  uint64_t length;
  uint64_t bytesHeld;
  std::string held;  // the bytes already in the segment's buffer
};

// Empties the download queue and returns its jobs in the order they were handed out, so a test's
// expectations on order are expectations on the queue. The jobs are consumed: a second call finds
// only what was queued since.
std::vector<QueuedJob> popAll(DownloadGlobalData& data) {
  std::vector<QueuedJob> jobs;
  std::unique_ptr<BaseJob> job;
  while (data.popNextJob(&job, DOWNLOAD_QUEUE)) {
    // The cast is unchecked. It relies on DOWNLOAD_QUEUE holding nothing but DownloadJob objects.
    auto* download = static_cast<DownloadJob*>(job.get());
    const auto& segment = download->segment();
    std::string held;
    // A segment can have no buffer yet. The copy is skipped then and held stays empty, since
    // assigning from a null pointer is not allowed for a non-zero length.
    if (segment->buffer() != nullptr)
      held.assign(reinterpret_cast<const char*>(segment->buffer()), download->bytesReceived());
    jobs.push_back({job->id(), segment->firstByte(), segment->segmentLength(),
                    download->bytesReceived(), held});
  }
  return jobs;
}

// Calls the manager's steps one by one on the test's own thread, so queues, counters and files can
// be inspected between two steps. Tests with a table of cases build a local rig per case instead
// of using the shared one, so no files or queued jobs carry over from one case to the next.
class ManagerSteps : public ::testing::Test {
 protected:
  // A manager whose run is prepared (size request, output and resume files).
  FileDownloadManager& prepared(uint64_t size) {
    // The served file and the segment size are set before ready(), which hands back a manager
    // already initialised from the rig's input; a later change to that input would come too late
    // for it.
    rig.serve(size);
    rig.input.preference.segmentSize = kSmallSegment;
    FileDownloadManager& manager = rig.ready();
    // EXPECT and not ASSERT, because the fatal macros work only in functions returning void. A
    // failure here is reported, but the calling test goes on.
    EXPECT_TRUE(manager.isInitialised());
    EXPECT_TRUE(manager.data().initializeFileDownload());
    return manager;
  }

  // Must stay declared before rig: members are constructed in declaration order and destroyed in
  // reverse, and rig is constructed from this clock.
  FakeClock clock;
  ManagerRig rig{clock};
};

TEST_F(ManagerSteps, SegmentsCoverTheRangeExactly) {
  struct Case {
    // start and bytes select the part of the file to fetch. Zero bytes means up to the end of the
    // file, as the first three cases show: their lengths add up to the whole size.
    uint64_t size, start, bytes;
    std::vector<uint64_t> lengths;
  } cases[] = {
      {4 * kSmallSegment,
       0,
       0,
       {kSmallSegment, kSmallSegment, kSmallSegment, kSmallSegment}},
      {4 * kSmallSegment + 1,
       0,
       0,
       {kSmallSegment, kSmallSegment, kSmallSegment, kSmallSegment, 1}},
      {kSmallSegment - 1, 0, 0, {kSmallSegment - 1}},
      {3 * kSmallSegment, 100, kSmallSegment + 5, {kSmallSegment, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ManagerRig local(clock);
    local.serve(c.size);
    local.input.preference.segmentSize = kSmallSegment;
    local.input.preference.startAddress = c.start;
    local.input.preference.bytesToDownload = c.bytes;
    FileDownloadManager& manager = local.ready();
    ASSERT_TRUE(manager.data().initializeFileDownload());
    ASSERT_EQ(manager.createSegmentsAndJobs(), DLE_OK);
    // Checked before popAll(), which takes the jobs away. The count is of segments still to be
    // finished, one for each length in the case.
    EXPECT_EQ(manager.data().segmentsRemaining(), static_cast<int64_t>(c.lengths.size()));
    std::vector<QueuedJob> jobs = popAll(manager.data());
    ASSERT_EQ(jobs.size(), c.lengths.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].id, static_cast<int32_t>(i));
      EXPECT_EQ(jobs[i].length, c.lengths[i]);
      // Offsets are positions in the whole file, not in the requested range. In the last case,
      // start 100 and 65541 bytes give segments at 100 (65536 bytes) and at 65636 (5 bytes).
      EXPECT_EQ(jobs[i].firstByte, c.start + i * kSmallSegment);
    }
  }
}

TEST_F(ManagerSteps, TailSegmentsFirstQueuesTheEndOfTheFileFirst) {
  struct Case {
    uint64_t size;
    // The expected ids in queue order. Ids still follow the position in the file; only the order
    // changes. The tail is the last five whole segments plus a short one if there is one: 11 down
    // to 6 in the first case, 11 down to 7 in the second. The tail runs backwards, then the rest
    // runs forwards from 0. With two whole segments and a short one, everything is tail.
    std::vector<int32_t> order;
  } cases[] = {
      // 12 segments, the last one short.
      {11 * kSmallSegment + 100, {11, 10, 9, 8, 7, 6, 0, 1, 2, 3, 4, 5}},
      // 12 whole segments.
      {12 * kSmallSegment, {11, 10, 9, 8, 7, 0, 1, 2, 3, 4, 5, 6}},
      // Fewer segments than the tail.
      {2 * kSmallSegment + 1, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ManagerRig local(clock);
    local.serve(c.size);
    local.input.preference.segmentSize = kSmallSegment;
    local.input.preference.tailSegmentsFirst = true;
    FileDownloadManager& manager = local.ready();
    ASSERT_TRUE(manager.data().initializeFileDownload());
    ASSERT_EQ(manager.createSegmentsAndJobs(), DLE_OK);
    std::vector<int32_t> order;
    for (const QueuedJob& job : popAll(manager.data())) order.push_back(job.id);
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(ManagerSteps, ASingleStreamIsOnePlaceholderSegment) {
  // Set before prepared(), because the size request made there is where the manager learns what
  // the server accepts.
  rig.server.setRangesAccepted(false);
  FileDownloadManager &manager = prepared(3 * kSmallSegment);
  ASSERT_EQ(manager.createSegmentsAndJobs(), DLE_OK);
  std::vector<QueuedJob> jobs = popAll(manager.data());
  ASSERT_EQ(jobs.size(), 1u);
  // Length 0 marks the placeholder, although the file is three segments long. Code that reads a
  // segment's length must therefore not take 0 as "nothing to fetch" in a single stream. It still
  // counts as one remaining segment.
  EXPECT_EQ(jobs[0].length, 0u);
  EXPECT_EQ(manager.data().segmentsRemaining(), 1);
}

TEST_F(ManagerSteps, ResumeDataCountsWholeSegmentsAndReadsPartialOnesBack) {
  uint64_t size = 3 * kSmallSegment + 500;
  FileDownloadManager& manager = prepared(size);
  const std::string& content = rig.content;
  // On disk: segment 0 whole, 1000 bytes of segment 1, nothing of 2, the short last one whole.
  writeAt(rig.outputPath(), 0, content.substr(0, kSmallSegment));
  writeAt(rig.outputPath(), kSmallSegment, content.substr(kSmallSegment, 1000));
  writeAt(rig.outputPath(), 3 * kSmallSegment,
          content.substr(3 * kSmallSegment));
  VPXDFileManager& records = manager.data().resumeFile();
  // A record holds a segment's index and how many of its bytes are on disk. Segment 2 gets none,
  // which must lead to a job that starts from nothing.
  ASSERT_TRUE(records.writeSegmentRecord(0, kSmallSegment));
  ASSERT_TRUE(records.writeSegmentRecord(1, 1000));
  ASSERT_TRUE(records.writeSegmentRecord(3, 500));
  // Closing leaves both files on disk, so the second initializeFileDownload() finds them as a new
  // run would. The startFresh check below proves they were taken up; otherwise the remaining
  // checks would test an empty download.
  manager.data().close();

  ASSERT_TRUE(manager.data().initializeFileDownload());
  ASSERT_FALSE(manager.data().settings().startFresh);
  ASSERT_EQ(manager.createJobsFromResumeData(), DLE_OK);
  EXPECT_EQ(manager.data().segmentsRemaining(), 2);
  // Only finished segments count: 65536 + 500 = 66036. The 1000 bytes of segment 1 are left out
  // until that segment is complete; they travel in its job's buffer instead.
  EXPECT_EQ(manager.data().bytesDone(), kSmallSegment + 500);
  auto progress = rig.events.of(DLE_EVENT_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().progress.bytesWritten, kSmallSegment + 500);

  std::vector<QueuedJob> jobs = popAll(manager.data());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, 1);
  EXPECT_EQ(jobs[0].bytesHeld, 1000u);
  // The partial bytes come back from the output file into the buffer, so the job can go on at byte
  // 1000 of its segment without fetching them again.
  EXPECT_EQ(jobs[0].held, content.substr(kSmallSegment, 1000));
  EXPECT_EQ(jobs[1].id, 2);
  EXPECT_EQ(jobs[1].bytesHeld, 0u);
}

// Records are trusted only when they lie inside their segment and inside the
// partial file as the run found it; any other is refused (a log line says
// which) and its segment fetched again whole.
TEST_F(ManagerSteps, ResumeRecordsThatDoNotFitAreFetchedAgain) {
  const uint64_t size =
      3 * kSmallSegment + 500; // the last segment is 500 bytes
  struct Case {
    const char* name;
    uint64_t record;         // of the last segment
    uint64_t partialLength;  // the partial file's length when the run starts
    bool complete;           // the last segment counts as done
    const char* logLine;
  };
  // The last segment starts at 196608 and ends at 197108. A record of 500 fits exactly and 501 is
  // one too many. With the file cut to 196708 bytes, only 100 of the recorded 500 can be there, so
  // the record is refused although its number alone would be valid.
  const Case cases[] = {
      {"its own length", 500, size, true, nullptr},
      {"a whole segment's", kSmallSegment, size, false,
       "is larger than the segment"},
      {"one byte more", 501, size, false, "is larger than the segment"},
      {"past the file's end", 500, 3 * kSmallSegment + 100, false,
       "reaches past the end"},
      {"a file cut before the segment", 500, kSmallSegment, false,
       "reaches past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock caseClock;
    ManagerRig caseRig{caseClock};
    caseRig.serve(size);
    caseRig.input.preference.segmentSize = kSmallSegment;
    FileDownloadManager& manager = caseRig.ready();
    ASSERT_TRUE(manager.data().initializeFileDownload());
    writeAt(caseRig.outputPath(), 3 * kSmallSegment,
            caseRig.content.substr(3 * kSmallSegment));
    ASSERT_TRUE(manager.data().resumeFile().writeSegmentRecord(3, c.record));
    manager.data().close();
    // Done between close() and the next initialisation, so that the new run meets the shortened
    // file. Where partialLength equals size, this changes nothing, as the write above already
    // reached the end.
    ASSERT_EQ(::truncate(caseRig.outputPath().c_str(), static_cast<off_t>(c.partialLength)), 0);

    // Created before the second initialisation, so that it catches a refusal logged by either of
    // the next two calls.
    EngineLogCapture log;
    ASSERT_TRUE(manager.data().initializeFileDownload());
    ASSERT_FALSE(manager.data().settings().startFresh);
    ASSERT_EQ(manager.createJobsFromResumeData(), DLE_OK);
    // A refused record adds nothing: 0 bytes done and all 4 segments remaining. The accepted one
    // gives 500 bytes and 3 segments.
    EXPECT_EQ(manager.data().bytesDone(), c.complete ? 500u : 0u);
    EXPECT_EQ(manager.data().segmentsRemaining(), c.complete ? 3 : 4);
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine));
    }
    std::vector<QueuedJob> jobs = popAll(manager.data());
    for (const QueuedJob& job : jobs) EXPECT_EQ(job.bytesHeld, 0u) << job.id;
    // The partial file has the download's length again: nothing of an
    // earlier, longer file stays, and nothing is missing at its end.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(caseRig.outputPath(), ec), size);
    manager.close();
  }
}

TEST_F(ManagerSteps, DeadConnectionsAreCancelledAfterAHundredSecondsOfSilence) {
  FileDownloadManager &manager = prepared(2 * kSmallSegment);
  int64_t now = clock.wallSeconds();
  // In the stats, the first value is the thread's start and the second the time of its last data,
  // 0 when none came. Silence is measured from the last data, or from the start if there was none,
  // and must exceed 100 seconds: 101 counts, exactly 100 does not. A thread that is not running is
  // not counted, however old its data.
  struct Case {
    const char* name;
    ThreadStats stats;
    int32_t count;
  } cases[] = {
      {"silent for 101 s", {now - 200, now - 101, 0, true, 10}, 1},
      {"no data since a start 101 s ago", {now - 101, 0, 0, true, 0}, 1},
      {"silent for exactly 100 s", {now - 200, now - 100, 0, true, 10}, 0},
      {"not running", {now - 500, now - 400, 0, false, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Data one second old on a running thread sets the count back to 0, so no case inherits the
    // count of the one before.
    manager.data().setThreadStats(0, {now - 5, now - 1, 0, true, 10});
    manager.checkDeadConnections();  // data flowed: the count starts again
    ASSERT_EQ(manager.deadConnectionCount(), 0);
    manager.data().setThreadStats(0, c.stats);
    manager.checkDeadConnections();
    EXPECT_EQ(manager.deadConnectionCount(), c.count);
    manager.checkDeadConnections();  // a second pass counts again, or data flowing resets
    EXPECT_EQ(manager.deadConnectionCount(), 2 * c.count);
  }
  // Data on another thread ends the run of dead connections.
  manager.data().setThreadStats(1, {now - 5, now - 1, 0, true, 10});
  manager.checkDeadConnections();
  EXPECT_EQ(manager.deadConnectionCount(), 0);
}

TEST_F(ManagerSteps, MoreThanAHundredDeadConnectionsAreReportedAsType16) {
  FileDownloadManager &manager = prepared(2 * kSmallSegment);
  int64_t now = clock.wallSeconds();
  manager.data().setThreadStats(0, {now - 300, now - 200, 0, true, 0});
  // The count is of passes that found a dead connection, not of seconds: the test leaves the time
  // alone between calls. A hundred passes are still tolerated, with nothing queued. The next one
  // queues the error and starts the count again from 0, so that one long silence is not reported
  // anew on each pass.
  for (int i = 0; i < 100; ++i) manager.checkDeadConnections();
  EXPECT_EQ(manager.deadConnectionCount(), 100);
  EXPECT_EQ(manager.data().queuedErrorCount(), 0u);
  manager.checkDeadConnections();
  EXPECT_EQ(manager.deadConnectionCount(), 0);
  DLEErrorInfo decision;
  int32_t type = 0;
  manager.data().takeNextErrorDecision(decision, type);
  EXPECT_EQ(type, ERROR_DEAD_CONNECTIONS);
  EXPECT_EQ(decision.extendedErrorCode, 503);
}

// Only ACTION_FATAL leads to a HEAD request that compares ETags. A different ETag, or a job's own
// message that the version changed, turns the error into ACTION_FILE_CHANGED and removes the
// partial files. A HEAD that fails proves nothing, so the first error stands and the files stay
// for a later resume.
TEST_F(ManagerSteps, FatalDecisionsReportAChangedFileOnlyOnEvidence) {
  struct Case {
    const char* name;
    int32_t action;
    std::string message;
    bool headFails;
    std::string serverETag;
    int32_t expectedType;
    int32_t expectedAction;
    bool filesKept;
  } cases[] = {
      {"HEAD fails", ACTION_FATAL, "gone", true, "\"v1\"", ERROR_HTTP_INVALID_URL, ACTION_FATAL,
       true},
      {"same ETag", ACTION_FATAL, "gone", false, "\"v1\"", ERROR_HTTP_INVALID_URL, ACTION_FATAL,
       true},
      {"another ETag", ACTION_FATAL, "gone", false, "\"v2\"", ERROR_BITS_SWAPPED_ON_SERVER,
       ACTION_FILE_CHANGED, false},
      {"a job saw another version", ACTION_FATAL, kFileChangedDuringRunMessage, false, "\"v1\"",
       ERROR_BITS_SWAPPED_ON_SERVER, ACTION_FILE_CHANGED, false},
      {"clean-up requested", ACTION_FATAL_CLEANUP, "gone", false, "\"v1\"", ERROR_HTTP_INVALID_URL,
       ACTION_FATAL_CLEANUP, false},
      {"retry limit", ACTION_RETRY_LIMIT, "gone", false, "\"v1\"", ERROR_HTTP_INVALID_URL,
       ACTION_RETRY_LIMIT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig local(clock);
    local.serve(2 * kSmallSegment);
    local.input.preference.segmentSize = kSmallSegment;
    FileDownloadManager& manager = local.ready();
    ASSERT_TRUE(manager.data().initializeFileDownload());
    // Replaced only after initialisation, so the manager already holds the ETag of the served
    // file, and "v2" is seen as a change.
    local.server.setHeader("ETag", c.serverETag);
    if (c.headFails) local.server.queueHeadFailure({ERROR_HTTP_NOT_FOUND, 404, 0, "404", 0});
    int heads = local.server.headCalls();

    DLEErrorInfo record;
    record.errorType = ERROR_HTTP_INVALID_URL;
    record.extendedErrorCode = 404;
    // The text matters: kFileChangedDuringRunMessage is evidence by itself, even while the server
    // still answers with the same ETag.
    record.message = c.message;
    EXPECT_TRUE(manager.handleErrorDecision(c.action, record, ERROR_HTTP_NOT_FOUND));

    EXPECT_EQ(manager.state(), MANAGER_FATAL_ERROR);
    DLEErrorInfo error;
    manager.getLastError(error);
    EXPECT_EQ(error.errorType, c.expectedType);
    EXPECT_EQ(error.recoveryAction, c.expectedAction);
    if (c.action != ACTION_FATAL) {
      EXPECT_EQ(local.server.headCalls(), heads);
    }
    if (c.action == ACTION_RETRY_LIMIT) {
      EXPECT_FALSE(error.userRetryable);
    }
    auto errors = local.events.of(DLE_EVENT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.errorType, c.expectedType);
    EXPECT_EQ(manager.data().progress().downloadState, MANAGER_FATAL_ERROR);
    // The output file and the resume file are kept or removed together; neither is of use for a
    // resume without the other.
    EXPECT_EQ(zztestbed::pathExists(local.outputPath()), c.filesKept);
    EXPECT_EQ(zztestbed::pathExists(local.resumePath()), c.filesKept);
  }
}

TEST_F(ManagerSteps, ARenameThatFailsSixTimesEndsInFinaliseFailed) {
  FileDownloadManager &manager = prepared(kSmallSegment);
  // Something already holds the final name: the engine never replaces it.
  std::ofstream(rig.finalPath()) << "theirs";
  // No job ran, so the test itself declares the download finished, which is the state finalisation
  // starts from.
  manager.data().setSegmentsRemaining(0);

  EXPECT_FALSE(manager.finaliseDownload());
  EXPECT_EQ(manager.state(), MANAGER_FINALISE_FAILED);
  EXPECT_EQ(manager.data().progress().downloadState, MANAGER_FINALISE_FAILED);
  auto errors = rig.events.of(DLE_EVENT_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error.errorType, ERROR_RENAME_FAILED);
  EXPECT_TRUE(rig.events.of(DLE_EVENT_COMPLETE).empty());
  int waits = 0;
  // The fake clock records each requested sleep. Six attempts have five one-second waits between
  // them, as none follows the last attempt. Sleeps of other lengths are ignored.
  for (auto sleep : clock.sleeps())
    if (sleep == std::chrono::seconds(1)) ++waits;
  EXPECT_EQ(waits, 5);
  EXPECT_EQ(testing::readAll(rig.finalPath()), "theirs");
  EXPECT_FALSE(zztestbed::pathExists(rig.resumePath()));
}

TEST_F(ManagerSteps, FinalisationRenamesAndReportsCompletion) {
  FileDownloadManager &manager = prepared(kSmallSegment);
  writeAt(rig.outputPath(), 0, rig.content);
  // The counter is set by hand because the bytes were written directly to the file. The final
  // progress event takes its bytesWritten from it.
  manager.data().setBytesDone(kSmallSegment);
  manager.data().setSegmentsRemaining(0);

  EXPECT_TRUE(manager.finaliseDownload());
  EXPECT_EQ(manager.state(), MANAGER_COMPLETE);
  EXPECT_EQ(testing::readAll(rig.finalPath()), rig.content);
  EXPECT_FALSE(zztestbed::pathExists(rig.outputPath()));
  EXPECT_FALSE(zztestbed::pathExists(rig.resumePath()));
  auto complete = rig.events.of(DLE_EVENT_COMPLETE);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].text, rig.finalPath());
  auto progress = rig.events.of(DLE_EVENT_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().progress.bytesWritten, kSmallSegment);
  EXPECT_EQ(progress.back().progress.downloadState, MANAGER_COMPLETE);
}

TEST_F(ManagerSteps, PublicCallsRefuseWhatTheStateDoesNotAllow) {
  rig.serve(kSmallSegment);
  // make() gives a manager that has not been initialised, unlike ready(), so that the refusals
  // before init() can be seen.
  FileDownloadManager& manager = rig.make();
  uint64_t size = 0;
  bool known = false;
  EXPECT_EQ(manager.runThisThread(), DLE_NOT_INITIALISED);
  DLEErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(error.errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_EQ(error.message, "download yet not initialized");
  EXPECT_EQ(manager.pause(), DLE_NOT_INITIALISED);
  EXPECT_EQ(manager.resume(), DLE_NOT_INITIALISED);
  EXPECT_EQ(manager.setPreference(DLEPreference{}), DLE_NOT_INITIALISED);
  EXPECT_EQ(manager.getFileSize(size, known), DLE_NOT_INITIALISED);

  DLEInputStructure empty;
  // A refused init() leaves the manager uninitialised, so a correct one may follow. After success
  // a further init() changes nothing and answers DLE_ALREADY_DONE.
  EXPECT_EQ(manager.init(empty), DLE_FAILURE);
  EXPECT_EQ(manager.init(rig.input), DLE_OK);
  EXPECT_EQ(manager.init(rig.input), DLE_ALREADY_DONE);
  EXPECT_EQ(manager.pause(), DLE_NOT_RUNNING);
  // Resuming a manager that was never started is accepted but starts nothing: the state stays
  // MANAGER_READY.
  EXPECT_EQ(manager.resume(), DLE_OK);
  EXPECT_EQ(manager.state(), MANAGER_READY);
  DLEPreference preference;
  // Too small a size is not an error. It is raised to kMinSegmentSize, so callers must read the
  // settings back to know the value in use.
  preference.segmentSize = 1;
  EXPECT_EQ(manager.setPreference(preference), DLE_OK);
  EXPECT_EQ(manager.data().settings().preference.segmentSize, kMinSegmentSize);

  EXPECT_EQ(manager.getFileSize(size, known), DLE_OK);
  EXPECT_EQ(size, kSmallSegment);
  EXPECT_TRUE(known);
  EXPECT_EQ(manager.close(), DLE_OK);
  EXPECT_FALSE(manager.isInitialised());
  EXPECT_EQ(manager.close(), DLE_OK);
}

TEST_F(ManagerSteps, AFailedSizeRequestIsMinus2) {
  rig.serve(kSmallSegment);
  // Queued before ready(), and more than one, so that a repeated HEAD request fails too instead of
  // reaching the served file.
  for (int i = 0; i < 5; ++i) rig.server.queueHeadFailure({ERROR_HTTP_NOT_FOUND, 404, 0, "", 0});
  FileDownloadManager& manager = rig.ready();
  uint64_t size = 0;
  bool known = true;
  EXPECT_EQ(manager.getFileSize(size, known), DLE_REQUEST_FAILED);
}

}  // namespace
}  // namespace zevado
