// DownloadGlobalData, second half: preparing a run (size request, partial
// range, resume or fresh start, output and resume files) and finishing one
// (rename, gunzip, cleaning after a fatal end).

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/FileUtils.h"
#include "download/DownloadGlobalData.h"
#include "download/EngineLog.h"
#include "download/GzipFileInflater.h"
#include "download/LocalFileAccess.h"

namespace zevado {

namespace {

// Counts the first request too, so at most four retries follow it.
constexpr int kSizeRequestAttempts = 5;
// Compared with whole elapsed seconds by "greater than": 120.9 s counts as 120 and still allows
// another try, 121 s does not.
constexpr uint64_t kSizeRequestWindowSeconds = 120;
constexpr int64_t kSizeRetryMillis = 100;
// Waited before each creation try: none before the first, 500 ms before the second, 1000 ms before
// the third. The loop in startFreshOutput has its own bound of 3, so the two must change together.
constexpr int64_t kCreateWaitsMillis[] = {0, 500, 1000};
// Waited after each failed resize, so the number of entries is also the number of tries: four
// tries and 5000 ms of waiting in the worst case.
constexpr int64_t kResizeWaitsMillis[] = {500, 1000, 1500, 2000};

// These key texts are part of the resume file's content: fillResumeHeaders writes them and
// validateResumeHeaders looks them up. A changed spelling, even of an odd one, makes existing
// resume files mismatch and their downloads start over.
constexpr const char* kKeyFileSize = "FILE_SIZE";
constexpr const char* kKeySegmentSize = "SEGMENT_SIZE";
constexpr const char* kKeyETag = "ETAG";
// Written and compared only when the run's validator is the Last-Modified date.
constexpr const char* kKeyLastModified = "LAST_MODIFIED";
constexpr const char* kKeyServerPath = "SERVER_PATH";
constexpr const char* kKeyDownloadStart = "DOWNLOAD_START_ADDRESS";
constexpr const char* kKeyBytesToDownload = "NO_Of_BYTES_TO_DOWNLOAD";

constexpr const char* kUnzipFailed = "Failed in Unzipping the gzipped http response";

// A missing key and an empty value look the same to the caller, so a file without an ETAG entry
// matches a response without an ETag.
std::string storedValue(const VPXDFileManager::KeyValueMap& stored, const char* key) {
  auto it = stored.find(key);
  return it == stored.end() ? std::string() : it->second;
}

// A stored number equals the value; empty text reads as 0, anything but digits never matches.
bool storedNumberIs(const VPXDFileManager::KeyValueMap& stored, const char* key, uint64_t value) {
  std::string text = storedValue(stored, key);
  uint64_t parsed = 0;
  return parseDecimal(text.data(), text.size(), parsed) && parsed == value;
}

// Something is at the path, a link included (never followed).
bool somethingAt(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A regular file is at the path itself (a link there does not count).
bool regularFileAt(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Prepares one run in a fixed order: final name, remote size, range, then local files. The range
// check needs the size, and both the resume check and the sizing of the output need the
// downloadStart_ and bytesToDownload_ that the range check sets. A false return means the run must
// not start.
bool DownloadGlobalData::initializeFileDownload() {
  if (!initialised_.load()) {
    engineLogger().warn("DownloadGlobalData",
                        "DownloadGlobalData::initializeFileDownload : not initialized");
    return false;
  }
  const DLEPreference& preference = settings_.preference;
  // The engine never replaces a file: a taken final name is refused before
  // anything is asked or made, not after the whole file came.
  if (!preference.tailSegmentsFirst && somethingAt(finalPath(""))) {
    setFinalNameTaken(
        "Failed to rename the file as there is already another file with that name present");
    engineLogger().error("DownloadGlobalData", "%s already exists; nothing is downloaded.",
                         finalPath("").c_str());
    return false;
  }
  singleStreamRequested_ = preference.singleStream;
  // A requested single stream asks for no size, so remoteFileSize_ is 0 and bytesToDownload_
  // becomes 0 below. The headers and the session's entity tag are emptied so that a validator from
  // an earlier run cannot be applied to this stream.
  if (preference.singleStream) {
    remoteFileSize_ = 0;
    settings_.isSingleStreamFileDownload = true;
    setResponseHeader("ETag", "");
    setResponseHeader("Last-Modified", "");
    session_->setEntityTag("");
    settings_.validatorIsLastModified = false;
    if (preference.requestCompression) {
      bool present = false;
      for (const auto& header : settings_.requestHeaderList)
        if (header.first == "Accept-Encoding" && header.second == "gzip") present = true;
      // Every run asks once, not once more per run.
      if (!present) settings_.requestHeaderList.emplace_back("Accept-Encoding", "gzip");
      engineLogger().info("Preference: Preference is set for adding compression header");
    }
    engineLogger().info("Preference: Client has set the preference for single stream download");
  } else if (!retrieveRemoteFileSize()) {
    return false;
  }

  if (preference.noRetryOnHttpErrors) {
    settings_.noRetryOnHttpErrors = true;
    engineLogger().info(
        "Preference: Client has set the preference for No Retrial on Specific HTTP Errors");
  }
  if (preference.maxRetryAfterSeconds != 0 && preference.maxRetryAfterSeconds != 60) {
    settings_.maxRetryAfterSeconds = preference.maxRetryAfterSeconds;
    engineLogger().info(
        "Preference: Client has set the preference for Max Retrial Value for Retry-After header "
        "handling. Val = %llu",
        static_cast<unsigned long long>(preference.maxRetryAfterSeconds));
  }

  // Has to come after the size is settled and before any file is touched: a refused range leaves
  // nothing on disk.
  if (!validatePartialRange()) return false;

  createdOutputFolder_ = false;
  // A single stream is read from its first byte each time, so it neither reads nor writes resume
  // data.
  bool resumable = settings_.keepResumeData && !settings_.isSingleStreamFileDownload;
  // Both files must exist before tryResume is called, because a failed tryResume deletes the
  // resume file. If any part of this is false, the run takes the fresh start below.
  bool resumed = resumable && fileExists(resumePath()) && fileExists(outputPath()) && tryResume();
  if (resumed) {
    settings_.startFresh = false;
  } else {
    settings_.startFresh = true;
    if (!startFreshOutput()) return false;
    // The result is not waited for: without a usable resume file the download still goes on, it
    // just cannot count on being resumed.
    if (resumable) writeNewResumeFile();
  }

  if (!outputFile_.open(outputPath())) {
    decideIntoCurrentError(outputFile_.getLastError());
    engineLogger().error("DownloadGlobalData",
                         "failed to init the file handle for the output file");
    return false;
  }
  // Needed only after a resume; a fresh start has just set the length itself.
  if (resumed && !matchResumedOutputLength()) return false;
  setProgress(DLEProgress{0, 0, kDownloadStateReady});
  std::lock_guard<DLEMutex> lock(statsMutex_);
  retryPolicy_.clearTypeCounts();
  return true;
}

// Returns true only if all the checks pass. On a failure the resume file is deleted, but the
// partial file stays, and startFreshOutput takes it over if it is a regular file.
bool DownloadGlobalData::tryResume() {
  bool ok = true;
  auto fail = [&](const char* warning) {
    engineLogger().warn("DownloadGlobalData", "%s", warning);
    resumeFile_.deleteFile();
    ok = false;
  };
  // Each step runs even after an earlier one failed (and then fails too), so
  // the log tells every reason.
  // Only regular files of this download's own are resumed: a link there could
  // make the run write elsewhere (the fresh start replaces it).
  if (!regularFileAt(outputPath()))
    fail("The partial file is not a regular file. The download would resume from start now.");
  if (!regularFileAt(resumePath()))
    fail("The vpxd file is not a regular file. The download would resume from start now.");
  if (!resumeFile_.open(resumePath())) fail("failed to init vpxd file in write mode.");
  if (!resumeFile_.checkHeader())
    fail("vpxd file is not valid. And download should begin from beginning.");
  VPXDFileManager::KeyValueMap stored;
  uint64_t segmentSize = settings_.preference.segmentSize;
  // Rounded down: 2500 bytes in 1000-byte segments give 2, and the short tail is not counted.
  // writeNewResumeFile must use the same formula, or the block would be read with another count
  // than it was written with. A segment size of 0 gives 0 instead of a division by zero.
  uint64_t wholeSegments = segmentSize == 0 ? 0 : bytesToDownload_ / segmentSize;
  if (!resumeFile_.readKeyValueBlock(stored, wholeSegments))
    fail("Failed to get the headers from the vpxd file.");
  if (!validateResumeHeaders(stored))
    fail("Headers are invalid in VPXD file. The download would resume from start now.");
  return ok;
}

bool DownloadGlobalData::matchResumedOutputLength() {
  // The records say which bytes are in the partial file; a file that is no
  // longer as long as the download cannot hold what records past its end
  // claim (the manager fetches those again), and must not keep more.
  if (!outputFile_.size(resumedOutputLength_)) {
    decideIntoCurrentError(outputFile_.getLastError());
    return false;
  }
  if (resumedOutputLength_ == bytesToDownload_) return true;
  engineLogger().warn("DownloadGlobalData",
                      "The partial file is %llu bytes, not %llu: what lies past its end is "
                      "fetched again.",
                      static_cast<unsigned long long>(resumedOutputLength_),
                      static_cast<unsigned long long>(bytesToDownload_));
  // Works both ways: a longer file is cut, a shorter one extended. resumedOutputLength_ keeps the
  // length found before the change. With 1000 bytes to download and a 600-byte file, the file
  // becomes 1000 bytes long while the member stays 600, which still shows where the real data
  // ended.
  if (outputFile_.setLength(bytesToDownload_)) return true;
  decideIntoCurrentError(outputFile_.getLastError());
  return false;
}

// Makes the folder, then the file, then gives the file its full length; the first step that fails
// records its error and ends the run. On the way it notes in createdOutputFolder_ and
// createdOutputFile_ what this run made, which cleanOutputFiles relies on.
bool DownloadGlobalData::startFreshOutput() {
  const std::string& folder = settings_.targetFolder;
  // An empty folder name skips this step. For a folder that already exists createdOutputFolder_
  // stays false, so a later clean-up does not remove a directory the run found in place.
  if (!folder.empty() && !directoryExists(folder)) {
    int code = 0;
    if (!createDirectory(folder, code)) {
      DLEErrorInfo error = currentError();
      RetryPolicy::mapFileSystemError(code, folder, error);
      setCurrentErrorRecord(error);
      engineLogger().error("DownloadGlobalData", "failed to create a dir - %s on local disk.",
                           folder.c_str());
      return false;
    }
    createdOutputFolder_ = true;
  }

  std::string output = outputPath();
  // A link at the output path is replaced by a file of our own, never written through.
  if (!regularFileAt(output)) {
    bool created = false;
    int error = 0;
    for (int attempt = 1; attempt <= 3 && !created; ++attempt) {
      clock_.sleepMillis(kCreateWaitsMillis[attempt - 1], &stop_);
      created = createLocalFile(output, error);
      if (!created)
        engineLogger().warn("DownloadGlobalData",
                            "Failed to create a file on local disk at %s. Try count: %d.",
                            output.c_str(), attempt);
    }
    if (!created) {
      DLEErrorInfo record = currentError();
      RetryPolicy::mapFileSystemError(error, output, record);
      setCurrentErrorRecord(record);
      engineLogger().error("DownloadGlobalData", "failed to create a file on local disk at %s.",
                           output.c_str());
      return false;
    }
    createdOutputFile_ = true;
  } else {
    // An existing regular file is reused. It was not made by this run, so cleanOutputFiles leaves
    // it alone.
    createdOutputFile_ = false;
  }

  // The file gets its final length up front so that segments arriving in any order can be written
  // at their own offsets. For a single stream of unknown size bytesToDownload_ is 0, which empties
  // the file.
  bool sized = false;
  int error = 0;
  for (int64_t wait : kResizeWaitsMillis) {
    if (truncateFile(output, bytesToDownload_, &error)) {
      sized = true;
      break;
    }
    clock_.sleepMillis(wait, &stop_);
  }
  if (!sized) {
    DLEErrorInfo record = currentError();
    RetryPolicy::mapFileSystemError(error, output, record);
    setCurrentErrorRecord(record);
    // The delete has its own code variable, and the record was filled before it, so the error
    // reported is the one from the failed resize.
    int code = 0;
    zevado::deleteFile(output, code);
    engineLogger().error("DownloadGlobalData", "failed to extend the file size of %s upto %llu.",
                         output.c_str(), static_cast<unsigned long long>(bytesToDownload_));
    return false;
  }
  return true;
}

// Replaces any old resume file by a new one holding the header and then the key/value block, the
// order in which tryResume reads them. Each failure is only logged and ends the writing early; the
// caller is not told.
void DownloadGlobalData::writeNewResumeFile() {
  std::string path = resumePath();
  // tryResume may have left the old file open, so it is closed before the path is deleted and
  // created again.
  resumeFile_.close();
  int code = 0;
  zevado::deleteFile(path, code);
  if (!createLocalFile(path, code)) {
    engineLogger().error("DownloadGlobalData", "failed to create a file (%s) on local disk.",
                         path.c_str());
    return;
  }
  if (!resumeFile_.open(path)) {
    engineLogger().error("DownloadGlobalData", "failed to init vpxd file in write mode.");
    return;
  }
  if (!resumeFile_.writeHeader()) {
    engineLogger().error("DownloadGlobalData",
                         "Failed to write the meta information in the vpxd file");
    return;
  }
  VPXDFileManager::KeyValueMap headers;
  fillResumeHeaders(headers);
  uint64_t segmentSize = settings_.preference.segmentSize;
  uint64_t wholeSegments = segmentSize == 0 ? 0 : bytesToDownload_ / segmentSize;
  if (!resumeFile_.writeKeyValueBlock(headers, wholeSegments))
    engineLogger().error("DownloadGlobalData", "Failed to write the vpxd headers in the file");
}

// Asks the server for the file's size and, from the same answer, settles the validator and whether
// the file can be fetched in ranges. On success remoteSizeKnown_ is set, so later calls keep these
// results without a new request.
bool DownloadGlobalData::retrieveRemoteFileSize() {
  if (remoteSizeKnown_) return true;

  std::unique_ptr<IHttpCommunicator> http = communicators_.create();
  if (!http || !http->init(httpSession(), &settings_)) {
    // Stands in when no communicator could be made at all; otherwise the communicator's own error
    // replaces it.
    DownloadError error;
    error.type = ERROR_HTTP_INTERNAL;
    if (http) error = http->getLastError();
    decideIntoCurrentError(error);
    engineLogger().error("DownloadGlobalData",
                         "failed to init the http downloader to get file Size");
    return false;
  }

  // A policy of its own keeps the failures of this request out of the counts in retryPolicy_,
  // which judges the download itself.
  RetryPolicy policy(random_);
  uint64_t size = 0;
  bool got = false;
  uint64_t firstMicros = clock_.monotonicMicros();
  for (int attempt = 1; attempt <= kSizeRequestAttempts; ++attempt) {
    if (http->getRemoteFileSize(size)) {
      got = true;
      break;
    }
    DownloadError error = http->getLastError();
    // decide comes first, as copyDecision hands out the record of that judgement. Anything but an
    // immediate retry ends the loop with the record as it stands.
    int32_t action = policy.decide(error);
    DLEErrorInfo decision;
    policy.copyDecision(decision);
    if (action != ACTION_RETRY_NOW) {
      setCurrentErrorRecord(decision);
      break;
    }
    engineLogger().info(
        "some intermittent error while fetching remote file size. Retrying now. Error code is %lld "
        "and error type is %d",
        static_cast<long long>(error.code), error.type);
    bool slept = clock_.sleepMillis(kSizeRetryMillis, &stop_);
    // Measured from before the first request, so the time spent in the requests counts as well as
    // the waits between them.
    uint64_t seconds = (clock_.monotonicMicros() - firstMicros) / 1000000;
    if (attempt == kSizeRequestAttempts || seconds > kSizeRequestWindowSeconds || !slept) {
      // The policy would have retried at once, but the tries or the time are used up, or the wait
      // was cut short. The record is turned into a pause, so that it does not ask for a retry
      // nobody makes.
      decision.recoveryAction = ACTION_PAUSE;
      setCurrentErrorRecord(decision);
      engineLogger().info(
          "Retry Count: %d reached for retriving file size and total time taken in seconds is %llu",
          attempt, static_cast<unsigned long long>(seconds));
      break;
    }
  }
  if (!got) {
    engineLogger().trace("failed to retrieve the server file Size");
    decideIntoCurrentError(http->getLastError());
    return false;
  }

  remoteFileSize_ = size;
  std::string etag;
  std::string lastModified;
  http->getResponseHeaderValue("ETag", etag);
  http->getResponseHeaderValue("Last-Modified", lastModified);
  if (etag.empty()) {
    engineLogger().trace("failed to retrieve the ETAG header from the head request");
    decideIntoCurrentError(http->getLastError());
  }
  setResponseHeader("ETag", etag);
  setResponseHeader("Last-Modified", lastModified);
  const std::string validator = validatorOf(etag, lastModified);
  session_->setEntityTag(validator);
  // The validator differs from the ETag only when it was taken from Last-Modified. A strong ETag
  // gives false, a weak ETag with a date gives true, and with neither header the validator is
  // empty and the first test gives false.
  settings_.validatorIsLastModified = !validator.empty() && validator != etag;
  std::string text = "The value of ETAG for the file is " + etag;
  dispatchEvent(DLE_EVENT_ETAG, text.data(), text.size());
  remoteSizeKnown_ = true;

  if (size > 0) {
    // The byte-range check answers whether ranges work, and the setting is its opposite. It is
    // asked only for a size above 0, as an empty or unknown length has no range to test.
    settings_.isSingleStreamFileDownload = !http->checkByteRangeAcceptanceByServer(size, false);
    engineLogger().trace(
        "Inside retrieveRemoteFileSize. checkByteRangeAcceptanceByServer is completed . Setting "
        "isSingleStreamFileDownload preference to %d",
        settings_.isSingleStreamFileDownload ? 1 : 0);
  } else {
    engineLogger().trace("Zero file size obtained from server. Changing to single stream");
    settings_.isSingleStreamFileDownload = true;
  }
  // Without a validator nothing tells whether two ranges come from one
  // version of the file: one stream cannot mix two.
  if (!settings_.isSingleStreamFileDownload && validator.empty()) {
    engineLogger().info(
        "The server sends neither a strong ETag nor Last-Modified: the file is downloaded as one "
        "stream, without resume data.");
    settings_.isSingleStreamFileDownload = true;
  }
  return true;
}

// Picks the text that identifies one version of the file: a strong ETag, otherwise Last-Modified,
// which may be empty. The ETag W/"5" with a date gives the date; "5" gives "5". HTTP marks weak
// ETags with the prefix W/, and they do not promise identical bytes, so ranges cannot be joined on
// them. Called with an empty date, the function tests for a strong ETag: the result is empty if
// there is none.
std::string DownloadGlobalData::validatorOf(const std::string& etag,
                                            const std::string& lastModified) {
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

// Worked out anew from the response headers held at the time of the call, so it follows later
// changes to them, such as the ETag a finished single stream stores.
std::string DownloadGlobalData::runValidator() {
  return validatorOf(responseHeader("ETag"), responseHeader("Last-Modified"));
}

// Turns the preferred range into downloadStart_ and bytesToDownload_. Both are set on each
// successful path and left as they were when the range is refused, in which case the error is
// recorded here.
bool DownloadGlobalData::validatePartialRange() {
  uint64_t start = settings_.preference.startAddress;
  uint64_t length = settings_.preference.bytesToDownload;
  uint64_t size = remoteFileSize_;
  engineLogger().trace(
      "Validating preference for startAddress=%llu and bytesToDownload=%llu for fileSize=%llu",
      static_cast<unsigned long long>(start), static_cast<unsigned long long>(length),
      static_cast<unsigned long long>(size));
  // Start 0 with length 0 asks for the whole file. This comes before the single-stream test, so a
  // stream of unknown size passes with 0 bytes to download.
  if (start == 0 && length == 0) {
    downloadStart_ = 0;
    bytesToDownload_ = size;
    return true;
  }
  if (settings_.isSingleStreamFileDownload) {
    // One stream cannot skip or stop part way, so the only explicit range it accepts is the one
    // that covers the whole file.
    if (start == 0 && length == size) {
      downloadStart_ = 0;
      bytesToDownload_ = length;
      return true;
    }
    const char* message = "File part download is not supported by the server";
    setCurrentError(ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED, message, 0, true);
    engineLogger().info("%s", message);
    return false;
  }
  // Length 0 means up to the end: size 1000 and start 400 give 600. A start at or past the end
  // gives 0 here and is refused by the next test, and the subtraction cannot wrap.
  if (length == 0) length = start < size ? size - start : 0;
  // The start is tested first so that size - start cannot go below zero, and the length is
  // compared with that difference because start + length could overflow. For size 1000 and start
  // 900, a length of 100 passes and 200 is refused.
  if (start >= size || length > size - start) {
    const char* message = "File Part to be downloaded doesn't falls in the range of File size";
    setCurrentError(ERROR_INVALID_CONFIGURATION, message, 0, true);
    engineLogger().trace("%s", message);
    return false;
  }
  downloadStart_ = start;
  bytesToDownload_ = length;
  return true;
}

// Decides whether the partial file still belongs to this download by comparing the stored values
// with those of the current run; the first difference ends the check. It needs the size request
// and validatePartialRange to have run already.
bool DownloadGlobalData::validateResumeHeaders(const VPXDFileManager::KeyValueMap& stored) {
  if (storedValue(stored, kKeyETag) != responseHeader("ETag") ||
      storedValue(stored, kKeyServerPath) != settings_.serverPath) {
    engineLogger().trace(
        "Either ETAG value or server URL is changed from the last download. Hence download will "
        "resume from start again");
    return false;
  }
  const std::string etag = responseHeader("ETag");
  // The date is compared only if the ETag is missing or weak, the same condition under which
  // fillResumeHeaders stores it. With a strong ETag the key is absent from the file, and comparing
  // it would reject a good resume.
  if (validatorOf(etag, "").empty() &&
      storedValue(stored, kKeyLastModified) != responseHeader("Last-Modified")) {
    engineLogger().trace(
        "Last-Modified is changed from the last download. Restarting the download");
    return false;
  }
  if (!storedNumberIs(stored, kKeyFileSize, remoteFileSize_)) {
    engineLogger().trace("File size has changed. Restarting the download");
    return false;
  }
  // The records in the resume file are counted in segments of this size; with another size they
  // would stand for other bytes.
  if (!storedNumberIs(stored, kKeySegmentSize, settings_.preference.segmentSize)) {
    engineLogger().trace("segment size has changed. Restarting the download");
    return false;
  }
  if (!storedNumberIs(stored, kKeyBytesToDownload, bytesToDownload_)) {
    engineLogger().trace("NoOfBytesToDownload has changed. Restarting the download");
    return false;
  }
  // Offsets in the output are counted from the start address. With start 100 the server's byte 150
  // lies at offset 50, with start 0 at offset 150, so data kept from another start would be in the
  // wrong place.
  if (!storedNumberIs(stored, kKeyDownloadStart, downloadStart_)) {
    engineLogger().trace("start address of downloading has changed now. Restarting the download");
    return false;
  }
  return true;
}

// The counterpart of validateResumeHeaders: a key compared there has to be written here, or a
// later resume fails on it.
void DownloadGlobalData::fillResumeHeaders(VPXDFileManager::KeyValueMap& headers) {
  headers.clear();
  headers[kKeyFileSize] = std::to_string(remoteFileSize_);
  headers[kKeySegmentSize] = std::to_string(settings_.preference.segmentSize);
  headers[kKeyETag] = responseHeader("ETag");
  // Reads the ETag entry set just above, so the order of these two statements matters.
  if (validatorOf(headers[kKeyETag], "").empty())
    headers[kKeyLastModified] = responseHeader("Last-Modified");
  headers[kKeyServerPath] = settings_.serverPath;
  headers[kKeyDownloadStart] = std::to_string(downloadStart_);
  headers[kKeyBytesToDownload] = std::to_string(bytesToDownload_);
}

// Removes only what the run may claim as its own. If it made the target folder, removing that
// folder is the whole clean-up; otherwise the output goes only if this run created it, and the
// resume file goes in either case.
void DownloadGlobalData::cleanOutputFiles() {
  int code = 0;
  if (createdOutputFolder_) {
    if (!removeDirectory(settings_.targetFolder, code))
      engineLogger().error("DownloadGlobalData",
                           "failed to clean up the created output directory - %s",
                           settings_.targetFolder.c_str());
    return;
  }
  engineLogger().trace("cleaning the output file");
  if (createdOutputFile_ && !zevado::deleteFile(outputPath(), code))
    engineLogger().error("DownloadGlobalData", "failed to delete the output file - %s",
                         outputPath().c_str());
  // Closed first so that no open handle is left on the file being deleted.
  resumeFile_.close();
  if (!zevado::deleteFile(resumePath(), code))
    engineLogger().warn("DownloadGlobalData", "[WARN] failed to delete the vpxd file");
}

bool DownloadGlobalData::sourceAndDestination(const std::string& newName, std::string& source,
                                              std::string& destination) {
  bool complete = progress().downloadState == kDownloadStateComplete;
  // Once the download is complete the source is the file under fileName, before that the one under
  // temporaryFileName. The name is joined directly to targetFolder, so the folder must end with
  // its own separator.
  source = settings_.targetFolder + (complete ? settings_.fileName : settings_.temporaryFileName);
  destination = finalPath(newName);
  return true;
}

// Shared by the early check, the rename and the unzip. It starts from the current record, so
// fields not set here keep their values. The extended code is 0 because no system call failed, and
// the outcome is a pause the user can retry, since the name may be free again later.
void DownloadGlobalData::setFinalNameTaken(const char* message) {
  DLEErrorInfo error = currentError();
  error.errorType = ERROR_RENAME_FAILED;
  error.extendedErrorCode = 0;
  error.message = message;
  error.userRetryable = true;
  error.recoveryAction = ACTION_PAUSE;
  setCurrentErrorRecord(error);
}

void DownloadGlobalData::dropFinishedOutput() {
  // Without its resume file (gone once the download finished) the temporary
  // file can never be resumed: a later run would start it fresh anyway.
  int code = 0;
  if (!zevado::deleteFile(outputPath(), code))
    engineLogger().warn("DownloadGlobalData", "failed to delete the output file - %s",
                        outputPath().c_str());
}

// Checks the final name once more, as another file may have appeared there since the run was
// prepared. A failure leaves the source where it is.
bool DownloadGlobalData::renameToFinalName(const std::string& newName) {
  std::string source;
  std::string destination;
  sourceAndDestination(newName, source, destination);
  if (somethingAt(destination)) {
    setFinalNameTaken(
        "Failed to rename the file as there is already another file with that name present");
    return false;
  }
  // In this mode no rename is made here; success only means that the final name was free.
  if (settings_.preference.tailSegmentsFirst) return true;

  int code = 0;
  // renameFile takes the destination first, while the fallback renameDirectory takes the source
  // first.
  if (renameFile(destination, source, code)) return true;
  // The plain rename replaces what it finds: never when something is there now.
  if (code != EEXIST && !somethingAt(destination) &&
      FileUtils::renameDirectory(source, destination, &engineLogger()))
    return true;
  engineLogger().error("DownloadGlobalData", "Failed to rename file %s to %s with error code %lu.",
                       source.c_str(), destination.c_str(), static_cast<unsigned long>(code));
  DLEErrorInfo error = currentError();
  // The code is the one from the first rename; the fallback's own failure is not reflected in the
  // record.
  RetryPolicy::mapFileSystemError(code, source, error);
  setCurrentErrorRecord(error);
  return false;
}

// Unzips the downloaded file to its final name. The gzip source is deleted on each way out,
// whether the name was taken, the unzip worked or it failed, so the call cannot be repeated on the
// same download.
bool DownloadGlobalData::gunzipToFinalName(const std::string& newName) {
  std::string source;
  std::string destination;
  sourceAndDestination(newName, source, destination);
  int code = 0;
  auto destinationTaken = [&] {
    setFinalNameTaken(
        "Failed to unzip the file as there is already another file with that name present");
  };
  if (somethingAt(destination)) {
    destinationTaken();
    zevado::deleteFile(source, code);
    return false;
  }

  GzipFileInflater inflater(gunzipOutputLimit_, kGunzipMinFreeBytes, quota_);
  InflateStatus status = inflater.inflate(source, destination);
  zevado::deleteFile(source, code);
  if (status == InflateStatus::kOk) {
    engineLogger().info("successfully unzipped the gzip response");
    return true;
  }
  engineLogger().error("DownloadGlobalData", "%s", kUnzipFailed);
  // The name was free at the check above, but something took it before the inflater could create
  // its file. This is reported like the early case, as a pause and not as a damaged download.
  if (status == InflateStatus::kDestinationExists) {
    destinationTaken();
    return false;
  }
  DLEErrorInfo error = currentError();
  error.errorType = ERROR_FILE_HANDLING;
  error.extendedErrorCode = inflater.lastErrorNumber();
  error.message = kUnzipFailed;
  error.userRetryable = false;
  // The gzip source has been deleted by now, so retrying the unzip would find nothing to read; the
  // failure is therefore final.
  error.recoveryAction = ACTION_FATAL;
  error.retryWaitSeconds = 0;
  setCurrentErrorRecord(error);
  return false;
}

}  // namespace zevado
