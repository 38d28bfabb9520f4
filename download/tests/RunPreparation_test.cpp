// Preparing and finishing a run: the size request, the partial range, resume
// or fresh start, the output and resume files, rename, gunzip and cleaning.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "download/DownloadGlobalData.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

namespace fs = std::filesystem;
using testing::DownloadFixture;
using testing::EngineLogCapture;
using testing::patternBytes;
using testing::TempDir;

// Compresses the bytes in a single deflate call. Adding 16 to the window bits makes zlib write a
// gzip header and trailer instead of the zlib ones, so the result looks like the body of a
// gzip-encoded HTTP answer.
std::string gzipOf(const std::string& bytes) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after deflateInit2 because it depends on the stream's settings. The
  // buffer has to hold the whole output, since there is no loop that would supply more room.
  std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts the buffer to the bytes really produced. The count is read before deflateEnd, while the
  // stream is still valid.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The error_code overload does not throw. For a path that cannot be read it returns the largest
// uintmax_t value, so a comparison with an expected size fails instead of ending the test with an
// exception.
uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  return fs::file_size(path, ec);
}

// Starts each test with a 1000-byte file, a strong ETag and segments of 65536 bytes, so the whole
// file fits in segment 0. Tests change the server or the input before calling f.prepare(). Loops
// that build their own DownloadFixture get none of these settings and repeat the ones they need.
class RunPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.server.setContent(patternBytes(1000));
    f.server.setHeader("ETag", "\"v1\"");
    f.input.preference.segmentSize = 0x10000;
  }
  DownloadFixture f;
};

TEST_F(RunPreparationTest, AFreshStartMakesTheFolderTheSizedFileAndTheResumeFile) {
  ASSERT_TRUE(f.prepare());
  DownloadGlobalData& data = *f.data;
  // One request learns the size and one probe learns whether ranges work. Both answers are needed
  // before the run can choose between segments and one stream.
  EXPECT_EQ(f.server.headCalls(), 1);
  EXPECT_EQ(f.server.probeCalls(), 1);
  EXPECT_FALSE(data.settings().isSingleStreamFileDownload);
  EXPECT_EQ(data.remoteFileSize(), 1000u);
  EXPECT_EQ(data.downloadStart(), 0u);
  EXPECT_EQ(data.bytesToDownload(), 1000u);
  EXPECT_TRUE(data.settings().startFresh);
  EXPECT_TRUE(data.createdOutputFolder());
  EXPECT_TRUE(data.createdOutputFile());
  // The output file gets its full size during preparation, while progress still reports 0 bytes
  // written. Its size on disk therefore says nothing about how much has arrived.
  EXPECT_EQ(fileSize(f.outputPath()), 1000u);
  EXPECT_TRUE(data.outputFile().isOpen());
  DLEProgress progress = data.progress();
  EXPECT_EQ(progress.bytesWritten, 0u);
  EXPECT_EQ(progress.downloadState, kDownloadStateReady);

  // The ETag: DLE_EVENT_ETAG, the header map, the session's ranged requests.
  auto etag = f.listener.eventsOf(DLE_EVENT_ETAG);
  ASSERT_EQ(etag.size(), 1u);
  EXPECT_EQ(etag[0].text, "The value of ETAG for the file is \"v1\"");
  EXPECT_EQ(data.responseHeader("ETag"), "\"v1\"");
  EXPECT_EQ(f.session->entityTag(), "\"v1\"");

  // The whole map is compared, so an extra key would fail too. Values are decimal text: the
  // segment size 0x10000 is stored as 65536. There is no LAST_MODIFIED key, because the ETag is
  // the validator here.
  VPXDFileManager::KeyValueMap block;
  ASSERT_TRUE(data.resumeFile().checkHeader());
  ASSERT_TRUE(data.resumeFile().readKeyValueBlock(block));
  EXPECT_EQ(block, (VPXDFileManager::KeyValueMap{{"DOWNLOAD_START_ADDRESS", "0"},
                                                 {"ETAG", "\"v1\""},
                                                 {"FILE_SIZE", "1000"},
                                                 {"NO_Of_BYTES_TO_DOWNLOAD", "1000"},
                                                 {"SEGMENT_SIZE", "65536"},
                                                 {"SERVER_PATH", f.input.serverfullpath}}));

  // A second run of the same handle does not ask for the size again.
  data.close();
  // Called directly on the same object after close(), so the size learned by the first run is
  // still held and the HEAD count stays at 1.
  ASSERT_TRUE(data.initializeFileDownload());
  EXPECT_EQ(f.server.headCalls(), 1);
}

TEST_F(RunPreparationTest, TheResumeBlockStartsOneSlotLateForAWholeMultiple) {
  // 2 * 65536 = 131072 bytes, which divides into exactly two segments with no remainder.
  f.server.setContent(patternBytes(2 * 0x10000));
  ASSERT_TRUE(f.prepare());
  // The block's offset is checked in the raw file: 18 bytes of header plus three slots of 21 bytes
  // is 18 + 63 = 81. Code that computes this offset has to count the extra slot, or it would look
  // for the block 21 bytes too early.
  std::string resume = testing::readAll(f.resumePath());
  // Two whole segments: records 0 and 1, one unused slot, then the block.
  EXPECT_EQ(resume.find("<headers>"), 18u + 21u * 3u);
}

// Both the disk and the handle are checked: the setting must prevent the file from being created,
// not just leave it unused.
TEST_F(RunPreparationTest, WithoutResumeDataNoResumeFileIsMade) {
  f.input.keepResumeData = false;
  ASSERT_TRUE(f.prepare());
  EXPECT_FALSE(fs::exists(f.resumePath()));
  EXPECT_FALSE(f.data->resumeFile().isOpen());
}

// A size of 0 leaves no range to ask for, so the probe is skipped. The ETag from SetUp is still
// sent, so it is the size and not a lack of validator that leads to one stream.
TEST_F(RunPreparationTest, AZeroSizeAnswerMeansOneStreamWithoutProbe) {
  f.server.setContent("");
  ASSERT_TRUE(f.prepare());
  EXPECT_TRUE(f.data->settings().isSingleStreamFileDownload);
  EXPECT_EQ(f.server.probeCalls(), 0);
  EXPECT_FALSE(fs::exists(f.resumePath())) << "a single stream keeps no resume data";
}

TEST_F(RunPreparationTest, AServerWithoutRangesMakesASingleStream) {
  f.server.setRangesAccepted(false);
  ASSERT_TRUE(f.prepare());
  EXPECT_TRUE(f.data->settings().isSingleStreamFileDownload);
  // The size is still known from the first request, so the byte count stays 1000 even though the
  // file cannot be split.
  EXPECT_EQ(f.data->bytesToDownload(), 1000u);
}

TEST_F(RunPreparationTest, PartialRanges) {
  struct Case {
    uint64_t start, length;
    bool ranges;
    bool ok;
    uint64_t expectStart, expectLength;
    int32_t error;
  };
  // A length of 0 means up to the end, so start 100 gives 900 bytes. The start must lie below the
  // size (999 passes, 1000 does not) and start plus length may not exceed it: 100 + 900 = 1000
  // passes, 100 + 901 = 1001 does not. Without range support only the whole file can be had, so
  // 0+1000 passes while 5+0 and 0+999 fail with the range error.
  const Case cases[] = {
      {100, 0, true, true, 100, 900, 0},
      {100, 900, true, true, 100, 900, 0},
      {999, 1, true, true, 999, 1, 0},
      {1000, 0, true, false, 0, 0, ERROR_INVALID_CONFIGURATION},
      {100, 901, true, false, 0, 0, ERROR_INVALID_CONFIGURATION},
      {0, 1000, false, true, 0, 1000, 0},
      {5, 0, false, false, 0, 0, ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED},
      {0, 999, false, false, 0, 0, ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.length << " ranges " << c.ranges);
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    g.server.setRangesAccepted(c.ranges);
    g.input.preference.startAddress = c.start;
    g.input.preference.bytesToDownload = c.length;
    EXPECT_EQ(g.prepare(), c.ok);
    if (c.ok) {
      EXPECT_EQ(g.data->downloadStart(), c.expectStart);
      EXPECT_EQ(g.data->bytesToDownload(), c.expectLength);
      // The output file holds just the requested part: for start 100 it is 900 bytes long, not
      // 1000, so positions in it are relative to the download start.
      EXPECT_EQ(fileSize(g.outputPath()), c.expectLength);
    } else {
      DLEErrorInfo error = g.data->currentError();
      EXPECT_EQ(error.errorType, c.error);
      EXPECT_TRUE(error.userRetryable);
    }
  }
}

TEST_F(RunPreparationTest, TheSizeRequestRetriesIntermittentErrorsQuickly) {
  f.server.queueHeadFailure({ERROR_HTTP_CONNECTION_ERR, 0, 0, "reset", 0});
  f.server.queueHeadFailure({ERROR_HTTP_CONNECTION_ERR, 0, 0, "reset", 0});
  ASSERT_TRUE(f.prepare());
  EXPECT_EQ(f.server.headCalls(), 3);
  // The waits go through the fake clock, so the test takes no real time. Two failures cause two
  // waits, which together make exactly 200 ms; the third request succeeds.
  EXPECT_EQ(f.fakeClock.totalSlept(), std::chrono::milliseconds(200));
}

TEST_F(RunPreparationTest, TheSizeRequestGivesUpAfterFiveAttempts) {
  EngineLogCapture log;
  // Six failures are queued for five expected attempts, so an extra attempt would fail as well and
  // show up as a sixth HEAD call instead of a success.
  for (int i = 0; i < 6; ++i) f.server.queueHeadFailure({ERROR_HTTP_CONNECTION_ERR, 0, 0, "", 0});
  EXPECT_FALSE(f.prepare());
  EXPECT_EQ(f.server.headCalls(), 5);
  EXPECT_TRUE(log.contains("Retry Count: 5 reached for retriving file size"));
  // Once the attempts are used up, the reported type is no longer the connection error of the
  // single attempts but one for the server as a whole.
  EXPECT_EQ(f.data->currentError().errorType, ERROR_SERVER_UNRESPONSIVE);
}

TEST_F(RunPreparationTest, AFatalSizeAnswerEndsAtOnce) {
  f.server.queueHeadFailure({ERROR_HTTP_NOT_FOUND, 404, 0, "", 0});
  EXPECT_FALSE(f.prepare());
  EXPECT_EQ(f.server.headCalls(), 1);
  DLEErrorInfo error = f.data->currentError();
  // The 404 is translated to the invalid URL type, and the HTTP status survives only in
  // extendedErrorCode. The fatal action is why no second request is made.
  EXPECT_EQ(error.errorType, ERROR_HTTP_INVALID_URL);
  EXPECT_EQ(error.extendedErrorCode, 404);
  EXPECT_EQ(error.recoveryAction, ACTION_FATAL);
}

TEST_F(RunPreparationTest, NothingIsPreparedBeforeInitialize) {
  EngineLogCapture log;
  // make() creates the object without initializing it. The call must then fail before it reaches
  // the server, which the HEAD count of 0 confirms.
  f.make();
  EXPECT_FALSE(f.data->initializeFileDownload());
  EXPECT_TRUE(log.contains("DownloadGlobalData::initializeFileDownload : not initialized"));
  EXPECT_EQ(f.server.headCalls(), 0);
}

TEST_F(RunPreparationTest, SingleStreamAsksForGzipOnceAndKeepsNoResumeData) {
  f.input.preference.singleStream = true;
  ASSERT_TRUE(f.prepare());
  DownloadGlobalData& data = *f.data;
  // A stream requested by the caller needs neither size nor validator up front, so no HEAD is sent
  // at all.
  EXPECT_EQ(f.server.headCalls(), 0);
  EXPECT_TRUE(data.singleStreamRequested());
  EXPECT_TRUE(data.settings().isSingleStreamFileDownload);
  data.close();
  // The second run uses the same settings object. Adding the Accept-Encoding header must be
  // idempotent, or the list would grow by one entry per run.
  ASSERT_TRUE(data.initializeFileDownload());
  int gzip = 0;
  for (auto& [name, value] : data.settings().requestHeaderList)
    if (name == "Accept-Encoding" && value == "gzip") ++gzip;
  EXPECT_EQ(gzip, 1);
  EXPECT_FALSE(fs::exists(f.resumePath()));
  // The server does offer an ETag, but without the size request the session never learns it, so
  // the tag stays empty.
  EXPECT_EQ(f.session->entityTag(), "");

  // Data flowing in a requested single stream leaves the intermittent counts alone.
  for (int i = 0; i < 2; ++i) data.queueError({ERROR_HTTP_CONNECTION_ERR, 0, 0, "", 0});
  DLEErrorInfo decision;
  int32_t type = 0;
  data.takeNextErrorDecision(decision, type);
  data.addThreadBytes(0, 10);
  // Two errors were queued and one decision taken, giving a count of 2. The 10 bytes added
  // afterwards do not reset it, unlike in a stream that was only found by the probe.
  EXPECT_EQ(data.retryTypeCount(ERROR_HTTP_CONNECTION_ERR), 2u);
}

TEST_F(RunPreparationTest, ASingleStreamFoundByTheProbeStillResetsCounts) {
  // Here one stream is the server's doing, not the caller's wish. isSingleStreamFileDownload is
  // true in both cases, so the reset has to depend on singleStreamRequested() instead.
  f.server.setRangesAccepted(false);
  ASSERT_TRUE(f.prepare());
  f.data->queueError({ERROR_HTTP_CONNECTION_ERR, 0, 0, "", 0});
  DLEErrorInfo decision;
  int32_t type = 0;
  f.data->takeNextErrorDecision(decision, type);
  // Arriving bytes show that the connection works again, so the count drops from 1 to 0 and later
  // errors start with a full set of retries.
  f.data->addThreadBytes(0, 10);
  EXPECT_EQ(f.data->retryTypeCount(ERROR_HTTP_CONNECTION_ERR), 0u);
}

TEST_F(RunPreparationTest, ALaterRunResumesFromAMatchingResumeFile) {
  ASSERT_TRUE(f.prepare());
  // Pretends that 600 of the 1000 bytes of segment 0 have arrived. The file is then closed, so the
  // next prepare() has to read the record from disk.
  ASSERT_TRUE(f.data->resumeFile().writeSegmentRecord(0, 600));
  f.data->close();

  ASSERT_TRUE(f.prepare());
  DownloadGlobalData& data = *f.data;
  EXPECT_FALSE(data.settings().startFresh);
  uint64_t bytes = 0;
  ASSERT_TRUE(data.resumeFile().readSegmentRecord(0, bytes));
  EXPECT_EQ(bytes, 600u) << "the records are kept for the manager";
  EXPECT_TRUE(data.outputFile().isOpen());
}

TEST_F(RunPreparationTest, AResumeFileThatNoLongerMatchesStartsFresh) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> change;
  };
  // Each case changes one thing the key block records: ETag, segment size, file size, server path
  // or start address. A mismatch in one of them is enough to give up the resume, since the old
  // bytes might not belong to the new download.
  const Case cases[] = {
      {"etag", [](DownloadFixture& g) { g.server.setHeader("ETag", "\"v2\""); }},
      {"segment size", [](DownloadFixture& g) { g.input.preference.segmentSize = 0x20000; }},
      {"file size", [](DownloadFixture& g) { g.server.setContent(patternBytes(1001)); }},
      {"server path",
       [](DownloadFixture& g) { g.input.serverfullpath = "http://files.test/other/file.bin"; }},
      {"range", [](DownloadFixture& g) { g.input.preference.startAddress = 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    g.server.setHeader("ETag", "\"v1\"");
    g.input.preference.segmentSize = 0x10000;
    ASSERT_TRUE(g.prepare());
    ASSERT_TRUE(g.data->resumeFile().writeSegmentRecord(0, 600));
    g.data->close();
    // The change falls between two runs, after the first has written its resume file and closed
    // it, so the file describes the old state and the second run sees the new one.
    c.change(g);
    ASSERT_TRUE(g.prepare());
    EXPECT_TRUE(g.data->settings().startFresh);
    // Starts at 1 so that the expected 0 can only come from the record, not from an untouched
    // variable.
    uint64_t bytes = 1;
    ASSERT_TRUE(g.data->resumeFile().readSegmentRecord(0, bytes));
    EXPECT_EQ(bytes, 0u) << "a new resume file replaced the old one";
  }
}

// A file of an earlier version without the ETag key resumes only where the
// run's validator is not an ETag: the Last-Modified date it then needs is not
// in the file either, so only a server with neither (one stream, no resume
// data) could have matched, and that one no longer resumes at all.
TEST_F(RunPreparationTest, AResumeFileWithoutETagNeverMatchesAServerWithAValidator) {
  struct Case {
    const char* etag;
    const char* lastModified;
  };
  // In the first case the block will lack the ETag the run compares, in the second the
  // Last-Modified date. Both must count as a mismatch, not as nothing to compare.
  const Case cases[] = {{"\"x\"", ""}, {"", "Tue, 01 Dec 2026 10:00:00 GMT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.etag) + c.lastModified);
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    g.server.setHeader("ETag", c.etag);
    g.server.setHeader("Last-Modified", c.lastModified);
    g.input.preference.segmentSize = 0x10000;
    ASSERT_TRUE(g.prepare());
    g.data->close();
    // The same block without the ETag key.
    VPXDFileManager resume;
    // The file made by the first run is rewritten with all its other values unchanged, so the
    // absent validator is the only possible reason for the fresh start.
    ASSERT_TRUE(resume.open(g.resumePath()));
    ASSERT_TRUE(resume.writeKeyValueBlock({{"DOWNLOAD_START_ADDRESS", "0"},
                                           {"FILE_SIZE", "1000"},
                                           {"NO_Of_BYTES_TO_DOWNLOAD", "1000"},
                                           {"SEGMENT_SIZE", "65536"},
                                           {"SERVER_PATH", g.input.serverfullpath}},
                                          0));
    resume.close();
    ASSERT_TRUE(g.prepare());
    EXPECT_TRUE(g.data->settings().startFresh);
  }
}

// A segmented or resumed run needs something that tells versions apart: a
// strong ETag, else Last-Modified (a weak ETag cannot be sent as If-Range);
// without one the file comes as one stream and keeps no resume data.
TEST_F(RunPreparationTest, TheValidatorDecidesBetweenSegmentsAndOneStream) {
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    std::string etag;
    std::string lastModified;
    bool singleStream;
    std::string validator;
  };
  // A strong ETag wins even when a date is sent too. A weak one, marked W/, is passed over for the
  // date, and alone it counts as no validator, so the file comes as one stream.
  const Case cases[] = {
      {"\"s1\"", date, false, "\"s1\""},
      {"\"s1\"", "", false, "\"s1\""},
      {"W/\"w1\"", date, false, date},
      {"", date, false, date},
      {"W/\"w1\"", "", true, ""},
      {"", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etag + " / " + c.lastModified);
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    g.server.setHeader("ETag", c.etag);
    g.server.setHeader("Last-Modified", c.lastModified);
    g.input.preference.segmentSize = 0x10000;
    EngineLogCapture log;
    ASSERT_TRUE(g.prepare());
    EXPECT_EQ(g.data->settings().isSingleStreamFileDownload, c.singleStream);
    EXPECT_EQ(g.session->entityTag(), c.validator);
    EXPECT_EQ(g.data->runValidator(), c.validator);
    // The validator is kept as plain text, so this flag is what tells a date from an ETag. It also
    // decides whether the resume block carries LAST_MODIFIED.
    EXPECT_EQ(g.data->settings().validatorIsLastModified, c.validator == date);
    EXPECT_EQ(fs::exists(g.resumePath()), !c.singleStream);
    EXPECT_EQ(log.contains("neither a strong ETag nor Last-Modified"), c.singleStream);
    // One stream leaves no resume file, so there is no block to read and no second run to compare.
    if (c.singleStream) continue;
    VPXDFileManager::KeyValueMap block;
    ASSERT_TRUE(g.data->resumeFile().readKeyValueBlock(block));
    EXPECT_EQ(block.count("LAST_MODIFIED"), c.validator == date ? 1u : 0u);
    g.data->close();

    // The next run resumes only with the same date.
    ASSERT_TRUE(g.prepare());
    EXPECT_FALSE(g.data->settings().startFresh);
    g.data->close();
    // Only runs validated by the date go on. The step below changes nothing but the date, and a
    // fresh start is expected just where the date is the validator.
    if (c.validator != date) continue;
    g.server.setHeader("Last-Modified", "Wed, 02 Dec 2026 10:00:00 GMT");
    ASSERT_TRUE(g.prepare());
    EXPECT_TRUE(g.data->settings().startFresh);
  }
}

// An ETag or a URL holding the resume file's own delimiters still reads back,
// so such a download resumes.
TEST_F(RunPreparationTest, AnETagOrURLWithTheDelimitersStillResumes) {
  // A reader that simply searched for the delimiters would cut this value at its first @END@ or
  // end the block at </headers>. The stored values would then differ from the server's and the run
  // would start fresh.
  f.server.setHeader("ETag", "\"a@END@b</headers>c\"");
  f.input.serverfullpath = "http://files.test/dir/file.bin?k=@END@</headers>";
  ASSERT_TRUE(f.prepare());
  ASSERT_TRUE(f.data->resumeFile().writeSegmentRecord(0, 600));
  f.data->close();
  ASSERT_TRUE(f.prepare());
  EXPECT_FALSE(f.data->settings().startFresh);
}

TEST_F(RunPreparationTest, ABrokenResumeFileIsDeletedAndReplaced) {
  EngineLogCapture log;
  ASSERT_TRUE(f.prepare());
  f.data->close();
  // Leaves one line of text in place of the whole file, with no segment records and no key block.
  TempDir::write(f.resumePath(), "Zaruz_Download_002\n");
  ASSERT_TRUE(f.prepare());
  EXPECT_TRUE(f.data->settings().startFresh);
  EXPECT_TRUE(log.contains("vpxd file is not valid. And download should begin from beginning."));
  // The check now passes because the file on disk is the replacement; a broken resume file costs
  // the progress but does not fail the run.
  EXPECT_TRUE(f.data->resumeFile().checkHeader());
}

TEST_F(RunPreparationTest, AnExistingOutputFileIsReusedResizedAndKeptByCleaning) {
  fs::create_directories(f.input.targetFolder);
  std::string output = f.input.targetFolder + "/file.bin.vpxdownload";
  // At 5000 bytes the file is longer than the download, so preparation has to shrink it to 1000.
  // Otherwise the finished file would end in old data.
  TempDir::write(output, std::string(5000, 'x'));
  ASSERT_TRUE(f.prepare());
  EXPECT_FALSE(f.data->createdOutputFile());
  EXPECT_FALSE(f.data->createdOutputFolder());
  EXPECT_EQ(fileSize(output), 1000u);

  f.data->close();
  // Cleaning goes by what this download created. The output file was there before, so it stays,
  // while the resume file was made by this run and is removed.
  f.data->cleanOutputFiles();
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(output + ".vpxd"));
}

TEST_F(RunPreparationTest, ALinkAtTheOutputPathIsReplacedNotWrittenThrough) {
  fs::create_directories(f.input.targetFolder);
  std::string victim = f.dir.file("victim");
  TempDir::write(victim, "keep me");
  // The link is in place before the first run. Opening the path through it would resize the victim
  // to 1000 bytes and overwrite it.
  ASSERT_EQ(::symlink(victim.c_str(), (f.input.targetFolder + "/file.bin.vpxdownload").c_str()), 0);
  ASSERT_TRUE(f.prepare());
  EXPECT_EQ(testing::readAll(victim), "keep me");
  // is_symlink looks at the path itself. The size check alone would not do, because file_size
  // follows links.
  EXPECT_FALSE(fs::is_symlink(f.outputPath()));
  EXPECT_EQ(fileSize(f.outputPath()), 1000u);
}

// A link or another special file where the partial file or the resume file
// of a resumable download should be: the resume is refused (a log line says
// why) and the download starts fresh in files of its own; nothing the link
// points to is read or written.
TEST_F(RunPreparationTest, ALinkOrASpecialFileIsNeverResumedThrough) {
  struct Case {
    const char* name;
    bool atResumeFile;
    bool fifo;
    const char* logLine;
  };
  const Case cases[] = {
      {"partial file is a link", false, false, "The partial file is not a regular file."},
      {"resume file is a link", true, false, "The vpxd file is not a regular file."},
      {"partial file is a FIFO", false, true, "The partial file is not a regular file."},
      {"resume file is a FIFO", true, true, "The vpxd file is not a regular file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    g.server.setHeader("ETag", "\"v1\"");
    g.input.preference.segmentSize = 0x10000;
    // A full first run with a record leaves a state that would normally resume, so the refusal
    // below can only come from the kind of file at the path.
    ASSERT_TRUE(g.prepare());
    ASSERT_TRUE(g.data->resumeFile().writeSegmentRecord(0, 600));
    g.data->close();
    std::string path = c.atResumeFile ? g.resumePath() : g.outputPath();
    // The link points to a faithful copy, so only the link itself is wrong.
    std::string victim = g.dir.file("victim");
    std::string before = testing::readAll(path);
    TempDir::write(victim, before);
    fs::remove(path);
    // A FIFO matters for another reason than a link: a plain open for reading blocks until a
    // writer appears, so the file type has to be known before such an open.
    if (c.fifo)
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
      ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

    EngineLogCapture log;
    ASSERT_TRUE(g.prepare());
    EXPECT_TRUE(g.data->settings().startFresh);
    EXPECT_TRUE(log.contains(c.logLine));
    // symlink_status does not follow links, so a link to a regular file fails this check too. Both
    // files must be regular, including the one that was not tampered with in this case.
    for (const std::string& own : {g.outputPath(), g.resumePath()})
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own))) << own;
    EXPECT_EQ(fileSize(g.outputPath()), 1000u);
    EXPECT_EQ(testing::readAll(victim), before);
  }
}

// The final name is already taken: nothing is asked or made, since the
// engine never replaces a file and the whole download would be lost.
TEST_F(RunPreparationTest, ATakenFinalNameIsRefusedBeforeAnythingIsFetched) {
  fs::create_directories(f.input.targetFolder);
  TempDir::write(f.input.targetFolder + "/file.bin", "someone else's");
  EngineLogCapture log;
  EXPECT_FALSE(f.prepare());
  EXPECT_EQ(f.server.headCalls(), 0);
  EXPECT_EQ(f.data->currentError().errorType, ERROR_RENAME_FAILED);
  // The action is a pause and not a fatal end, because the download can go on once the name is
  // free.
  EXPECT_EQ(f.data->currentError().recoveryAction, ACTION_PAUSE);
  EXPECT_FALSE(fs::exists(f.outputPath()));
  EXPECT_FALSE(fs::exists(f.resumePath()));
  EXPECT_EQ(testing::readAll(f.input.targetFolder + "/file.bin"), "someone else's");
}

TEST_F(RunPreparationTest, CleaningRemovesAFolderThisDownloadMade) {
  ASSERT_TRUE(f.prepare());
  f.data->close();
  f.data->cleanOutputFiles();
  // The folder did not exist before prepare(), so it counts as the download's own and goes
  // together with the files in it.
  EXPECT_FALSE(fs::exists(f.input.targetFolder));
}

TEST_F(RunPreparationTest, AFolderThatCannotBeMadeFailsWithAFileError) {
  // A path below a regular file cannot be created by any user, so the failure does not depend on
  // permissions and also happens when the tests run as root.
  TempDir::write(f.dir.file("blocker"), "");
  f.input.targetFolder = f.dir.file("blocker") + "/sub";
  EXPECT_FALSE(f.prepare());
  DLEErrorInfo error = f.data->currentError();
  EXPECT_EQ(error.errorType, ERROR_FILE_HANDLING);
  EXPECT_EQ(error.recoveryAction, ACTION_PAUSE);
}

class FinalisationTest : public RunPreparationTest {
 protected:
  // Stands in for a finished transfer: prepares a run, closes its files and then puts the given
  // bytes at the temporary path. Closing comes first so that the run no longer has the file open
  // when it is overwritten. A failed ASSERT_TRUE leaves only this helper, not the calling test.
  void finishWith(const std::string& bytes) {
    ASSERT_TRUE(f.prepare());
    f.data->close();
    TempDir::write(f.outputPath(), bytes);
  }
};

TEST_F(FinalisationTest, RenameMovesTheFileAndNeverReplacesOne) {
  finishWith("done");
  // An empty name selects the final name derived from the input.
  ASSERT_TRUE(f.data->renameToFinalName(""));
  EXPECT_EQ(testing::readAll(f.finalPath()), "done");
  EXPECT_FALSE(fs::exists(f.outputPath()));

  // A taken name is refused before a run starts: here it is taken during the run.
  fs::rename(f.finalPath(), f.dir.file("first"));
  ASSERT_TRUE(f.prepare());
  fs::rename(f.dir.file("first"), f.finalPath());
  f.data->close();
  TempDir::write(f.outputPath(), "second");
  // The second attempt shows that a refused rename changes nothing: it fails with the same error,
  // and both files keep their contents.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(f.data->renameToFinalName(""));
    DLEErrorInfo error = f.data->currentError();
    EXPECT_EQ(error.errorType, ERROR_RENAME_FAILED);
    EXPECT_EQ(error.message,
              "Failed to rename the file as there is already another file with that name present");
    EXPECT_TRUE(error.userRetryable);
    EXPECT_EQ(error.recoveryAction, ACTION_PAUSE);
  }
  EXPECT_EQ(testing::readAll(f.finalPath()), "done");
  EXPECT_EQ(testing::readAll(f.outputPath()), "second");
}

TEST_F(FinalisationTest, RenameToAGivenNameAndTheTailFirstCase) {
  finishWith("abc");
  ASSERT_TRUE(f.data->renameToFinalName("other.bin"));
  EXPECT_EQ(testing::readAll(f.input.targetFolder + "/other.bin"), "abc");

  DownloadFixture g;
  g.server.setContent(patternBytes(1000));
  // With this preference renameToFinalName() reports success without moving the file, so a true
  // result alone does not mean that the final name exists.
  g.input.preference.tailSegmentsFirst = true;
  ASSERT_TRUE(g.prepare());
  g.data->close();
  EXPECT_TRUE(g.data->renameToFinalName(""));
  EXPECT_TRUE(fs::exists(g.outputPath())) << "the tail-first file keeps its temporary name";
  EXPECT_FALSE(fs::exists(g.finalPath()));
}

TEST_F(FinalisationTest, GunzipInflatesIntoTheFinalFileAndDropsTheSource) {
  // 700 * 1024 + 17 = 716817 bytes. The number is odd, so with a buffer of even size the last
  // piece is a partial one.
  std::string plain = patternBytes(700 * 1024 + 17);
  finishWith(gzipOf(plain));
  ASSERT_TRUE(f.data->gunzipToFinalName(""));
  EXPECT_EQ(testing::readAll(f.finalPath()), plain);
  EXPECT_FALSE(fs::exists(f.outputPath()));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.input.targetFolder), fs::directory_iterator()),
            1 + 1)
      << "the final file and the resume file, no temporary left";
}

TEST_F(FinalisationTest, AFailedGunzipLeavesNothingAndReportsIt) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t limit;
    uint64_t freeBytes;
  };
  std::string plain(2 * 1024 * 1024, 'a');
  std::string gz = gzipOf(plain);
  // The plain text is 2 MiB. The cap case allows 1 MiB of output, so inflating must stop midway.
  // The room case leaves 1 MiB above the reserve kGunzipMinFreeBytes, so 2 MiB would eat into it.
  // The half stream is valid as far as it goes but never reaches its end, which must count as a
  // failure.
  const Case cases[] = {
      {"corrupt", "not gzip at all", kDefaultGunzipOutputLimit, 1ull << 40},
      {"cut short", gz.substr(0, gz.size() / 2), kDefaultGunzipOutputLimit, 1ull << 40},
      {"over the cap", gz, 1024 * 1024, 1ull << 40},
      {"no room left", gz, kDefaultGunzipOutputLimit, kGunzipMinFreeBytes + 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLogCapture log;
    DownloadFixture g;
    g.server.setContent(patternBytes(1000));
    ASSERT_TRUE(g.prepare());
    g.data->close();
    TempDir::write(g.outputPath(), c.body);
    g.data->setGunzipOutputLimit(c.limit);
    g.quota.freeBytesValue = c.freeBytes;
    EXPECT_FALSE(g.data->gunzipToFinalName(""));
    EXPECT_TRUE(log.contains("Failed in Unzipping the gzipped http response"));
    DLEErrorInfo error = g.data->currentError();
    EXPECT_EQ(error.errorType, ERROR_FILE_HANDLING);
    EXPECT_EQ(error.message, "Failed in Unzipping the gzipped http response");
    EXPECT_FALSE(fs::exists(g.finalPath()));
    // The compressed source is deleted on failure too, so a repeated gunzip has nothing to work on
    // and the data must be downloaded again.
    EXPECT_FALSE(fs::exists(g.outputPath()));
    EXPECT_EQ(std::distance(fs::directory_iterator(g.input.targetFolder), fs::directory_iterator()),
              1)
        << "only the resume file is left";
  }
}

TEST_F(FinalisationTest, GunzipOntoAnExistingFileFailsAndDropsTheSource) {
  finishWith(gzipOf("x"));
  TempDir::write(f.finalPath(), "old");
  EXPECT_FALSE(f.data->gunzipToFinalName(""));
  // A taken name gives the rename error, not the file error of a failed inflate. Unlike
  // renameToFinalName(), which keeps the temporary file, this path deletes it.
  EXPECT_EQ(f.data->currentError().errorType, ERROR_RENAME_FAILED);
  EXPECT_EQ(testing::readAll(f.finalPath()), "old");
  EXPECT_FALSE(fs::exists(f.outputPath()));
}

TEST_F(FinalisationTest, AnEmptyGzipAnswerGivesAnEmptyFile) {
  // Zero bytes are not a valid gzip stream, since even empty data has a header and a trailer. An
  // empty body is therefore a case of its own that succeeds with an empty file.
  finishWith("");
  ASSERT_TRUE(f.data->gunzipToFinalName(""));
  EXPECT_TRUE(fs::exists(f.finalPath()));
  EXPECT_EQ(fileSize(f.finalPath()), 0u);
}

}  // namespace
}  // namespace zevado
