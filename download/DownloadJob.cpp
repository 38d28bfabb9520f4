#include "download/DownloadJob.h"

#include <algorithm>
#include <utility>

#include "download/DownloadGlobalData.h"
#include "download/DownloadSettings.h"
#include "download/EngineLog.h"
#include "download/RetryPolicy.h"

namespace zevado {

namespace {

// Codes some platforms use for a dropped or timed-out connection; their
// failures are logged quietly.
constexpr int64_t kQuietFailureCodes[] = {12007, 12029};

bool isStoppingOrStopped(JobState state) {
  return state == STOPPING_STATE || state == STOPPED_STATE;
}

}  // namespace

DownloadJob::DownloadJob(int32_t id) : BaseJob(id) {}

DownloadJob::~DownloadJob() = default;

bool DownloadJob::initialize(DownloadGlobalData* data, SegmentPool::SegmentPtr segment,
                             uint64_t bytesAlreadyDownloaded) {
  if (data == nullptr || !segment) {
    engineLogger().warn("DownloadJob", "DownloadJob::initialize : invalid parameters");
    return false;
  }
  if (!communicator_) communicator_ = data->communicatorFactory().create();
  if (!communicator_) {
    engineLogger().warn("DownloadJob", "DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  segment_ = std::move(segment);
  bytesReceived_ = bytesAlreadyDownloaded;
  serializedOffset_ = bytesAlreadyDownloaded;
  pending_ = 0;
  terminate_.store(false);
  return true;
}

bool DownloadJob::fastRead() {
  // The communicator of another job may switch fast reading off meanwhile.
  return data_->settings().fastReadEnabled();
}

bool DownloadJob::stopRequested() const { return terminate_.load(); }

void DownloadJob::report(const DownloadError& error) {
  failure_ = error;
  // Where the segment broke off: the policy tells a segment that gets no
  // further from one that is getting there.
  if (segment_) {
    failure_.fromSegment = true;
    failure_.segmentIndex = segment_->segmentIndex();
    failure_.bytesReached = bytesReceived_;
  }
  failureTicket_ = data_->queueError(failure_);
}

void DownloadJob::reportCommunicatorError() {
  DownloadError error = communicator_->getLastError();
  error.segmentIndex = segment_ ? segment_->segmentIndex() : 0;
  report(error);
}

void DownloadJob::closeConnection() { communicator_->cancel(); }

bool DownloadJob::fileOffsetOf(uint64_t bufferOffset, uint64_t& fileOffset) {
  uint64_t start = data_->downloadStart();
  if (segment_->firstByte() < start) {
    engineLogger().error("DownloadJob",
                         "segment's (start Download Address) is greater than file part download "
                         "preference's (start Download Address that mean data will be written at "
                         "wrong location.");
    return false;
  }
  fileOffset = segment_->firstByte() + bufferOffset - start;
  return true;
}

bool DownloadJob::handOverStreamPiece(uint64_t truncateTo, uint64_t generation,
                                      const char* failure) {
  // Counted before the hand-over: the serializer may write the piece and count
  // it done at once, and the count must never touch 0 meanwhile, or the
  // monitor finishes the file with the stream half read.
  data_->segmentHandedOver();
  if (!handOver(0, pending_, serializedOffset_, true, truncateTo, generation)) {
    data_->segmentCompleted();
    engineLogger().error("DownloadJob", "%s", failure);
    return false;
  }
  data_->addThreadBytes(threadIndex_, pending_);
  serializedOffset_ += pending_;
  pending_ = 0;
  return true;
}

bool DownloadJob::handOver(uint64_t bufferOffset, uint64_t length, uint64_t fileOffset,
                           bool lastChunk, uint64_t truncateTo, uint64_t generation) {
  if (segment_->buffer() == nullptr || bufferOffset > segment_->bufferSize() ||
      length > segment_->bufferSize() - bufferOffset)
    return false;
  return data_->createAndAddSerializationJob(
      data_, segment_, segment_->segmentIndex(), static_cast<uint32_t>(bufferOffset),
      static_cast<uint32_t>(length), fileOffset, lastChunk, truncateTo, generation);
}

JobRunResult DownloadJob::run(int32_t threadIndex) {
  // A stop asked between the job being taken and run: it ends at once, cancelled.
  if (!transitionUnlessStopping(RUNNING_STATE)) {
    engineLogger().info("the download job (%d) is cancelled", id());
    return JOB_CANCELLED;
  }
  terminate_.store(false);
  wake_.reset();
  threadIndex_ = threadIndex;
  failure_ = DownloadError();

  // A failed init fails the request that follows too; that failure is the one that counts.
  if (!communicator_->init(data_->httpSession(), &data_->settings())) reportCommunicatorError();

  uint64_t length = segment_->segmentLength();
  if (length != 0 && bytesReceived_ >= length) {
    engineLogger().info("segment (%d)is already downloaded. marking it complete", id());
    setState(STOPPED_STATE);
    uint64_t fileOffset = 0;
    if (!fileOffsetOf(0, fileOffset) ||
        !handOver(0, length, fileOffset, true, JobPoolContainer::kNoTruncation, 0)) {
      engineLogger().error("DownloadJob", "failed to create a serialization job");
      bytesReceived_ = 0;
      segment_->resetCounters();
      closeConnection();
      return JOB_FAILED;
    }
    noteLastChunkHandedOver();
    return JOB_DONE;
  }

  data_->noteJobStarted(threadIndex_);
  // A segment of unknown length is read as the whole response (its length 0
  // is what marks it; a one-byte segment at offset 0 also ends at byte 0).
  bool done = (length == 0 || data_->settings().isSingleStreamFileDownload)
                  ? downloadAllPendingBytesForWholeFile()
                  : downloadAllPendingBytesForOneSegment();
  data_->noteJobEnded(threadIndex_);

  if (done) {
    if (segment_) data_->segmentReceived(segment_->segmentIndex());
    setState(COMPLETED_STATE);
    return JOB_DONE;
  }
  // The segment is asked for again only once the policy has counted this
  // failure: a pause or a stop decided meanwhile reaches the job here.
  if (failure_.type != ERROR_TYPE_NONE && failure_.type != http_backoff_error &&
      !RetryPolicy::isJobFatalType(failure_.type) && state() == RUNNING_STATE) {
    data_->waitForErrorJudgement(failureTicket_, wake_);
  }
  switch (state()) {
    case PAUSING_STATE:
      engineLogger().info("the download job (%d) is PAUSED", id());
      setState(STOPPED_STATE);
      closeConnection();
      return JOB_PAUSED;
    case STOPPING_STATE:
      setState(STOPPED_STATE);
      engineLogger().info("the download job (%d) is cancelled", id());
      closeConnection();
      return JOB_CANCELLED;
    default:
      break;
  }
  setState(STOPPED_STATE);
  bool quiet = false;
  for (int64_t code : kQuietFailureCodes)
    if (failure_.code == code) quiet = true;
  if (quiet)
    engineLogger().trace("the download job (%d) failed to execute. The job state is STOPPED_STATE ",
                         id());
  else
    engineLogger().error("DownloadJob",
                         "the download job (%d) failed to execute. The job state is STOPPED_STATE ",
                         id());
  if (RetryPolicy::isJobFatalType(failure_.type)) {
    setState(ERROR_STATE);
    engineLogger().error("DownloadJob",
                         "the download job (%d) failed to execute. The job state is ERROR_STATE ",
                         id());
  } else if (failure_.type == http_backoff_error) {
    setState(PAUSED_STATE);
    engineLogger().info("the download job (%d) failed to execute. The job state is PAUSED_STATE ",
                        id());
    closeConnection();
    return JOB_PAUSED;
  }
  closeConnection();
  return JOB_FAILED;
}

namespace {
// The buffer the current downloader thread handed over last, and whether the
// thread keeps to one buffer at a time (OneBufferPerThread).
thread_local bool tOneBuffer = false;
thread_local std::weak_ptr<uint8_t[]> tHandedOver;
}  // namespace

DownloadJob::OneBufferPerThread::OneBufferPerThread() {
  tOneBuffer = true;
  tHandedOver.reset();
}

DownloadJob::OneBufferPerThread::~OneBufferPerThread() {
  tOneBuffer = false;
  tHandedOver.reset();
}

void DownloadJob::noteLastChunkHandedOver() {
  if (tOneBuffer && segment_) tHandedOver = segment_->sharedBuffer();
}

void DownloadJob::waitForThreadBuffer() {
  // Twelve threads each holding their segment while the one they finished
  // waits in the write queue double the buffers a download needs; the wait is
  // short (one write) and the request is already open, so the bytes queue up
  // in the socket meanwhile. A stop or pause request ends the wait.
  if (!tOneBuffer) return;
  std::shared_ptr<uint8_t[]> last = tHandedOver.lock();
  if (!last) return;
  // With a spare (spareBuffers) the thread keeps receiving into a second
  // buffer while its last segment waits to be written; the spare is free
  // again once that segment is written. Held here, the buffer cannot come
  // back (and miss its spare) before the spare is taken.
  const bool spare = data_->segmentPool().bufferRecycler().takeSpareFor(last);
  last.reset();
  if (!spare) data_->waitForBufferRelease(tHandedOver, wake_);
  tHandedOver.reset();
}

uint64_t DownloadJob::spareBuffers(uint64_t threads) {
  // The memory a download may take is the default thread count's buffers,
  // one per downloader; fewer downloaders use part of the difference.
  const uint64_t room = threads < kDefaultThreadCount ? kDefaultThreadCount - threads : 0;
  return std::min(room, kMaxSpareSegmentBuffers);
}

uint64_t DownloadJob::maxQueuedWrites(bool fastRead, uint64_t segmentSize) {
  if (fastRead) return kMaxQueuedSegmentWrites;
  uint64_t chunks = (segmentSize + kSerializationChunkBytes - 1) / kSerializationChunkBytes;
  return kMaxQueuedSegmentWrites * std::max<uint64_t>(chunks, 1);
}

void DownloadJob::waitForWriteRoom() {
  // Past a couple of segments waiting to be written, another one only adds
  // memory (and pushes the queued bytes out of cache) without being written
  // sooner. The wait comes only before a segment starts, never while its
  // chunks are handed over, so the writer always has what it needs to go on.
  // A stop or pause request ends the wait; the loop then sees it. The segment
  // size is read atomically: a paused run's preferences may change under it.
  const uint64_t segmentSize =
      __atomic_load_n(&data_->settings().preference.segmentSize, __ATOMIC_RELAXED);
  data_->waitForSerializationRoom(maxQueuedWrites(fastRead(), segmentSize), wake_);
}

bool DownloadJob::downloadAllPendingBytesForOneSegment() {
  Segment& segment = *segment_;
  if (bytesReceived_ == 0) waitForWriteRoom();
  if (!communicator_->initHttpDownload(segment.firstByte() + bytesReceived_, segment.lastByte())) {
    if (!stopRequested()) reportCommunicatorError();
    engineLogger().error(
        "DownloadJob",
        "downloadAllPendingBytesForOneSegment: failed to init the http downloader for job(%d)",
        id());
    return false;
  }
  if (segment.buffer() == nullptr) {
    waitForThreadBuffer();
    if (state() <= IDLE_STATE || isStoppingOrStopped(state())) return false;
    if (!segment.allocateBuffer(0)) return false;
  }
  if (isStoppingOrStopped(state())) return false;

  Clock& clock = data_->clock();
  uint64_t length = segment.segmentLength();
  uint64_t remaining = length - bytesReceived_;
  bool done = false;
  bool failed = false;
  while (state() > IDLE_STATE && !failed && !done) {
    if (!fastRead()) clock.sleepMillis(kReadPacingMillis, &wake_);
    uint64_t got = 0;
    int32_t status =
        communicator_->downloadRemainingData(segment.buffer() + bytesReceived_, got, remaining);
    if (status == kReadFailed || status == kReadNotInitialised) {
      if (!stopRequested() && state() != PAUSING_STATE) {
        engineLogger().error("DownloadJob", "error in downloading by job (%d)", id());
        reportCommunicatorError();
      }
      failed = true;
      break;
    }
    if (got > remaining) {
      DownloadError error;
      error.type = ERROR_HTTP_INTERNAL;
      error.message = "more bytes than asked for";
      error.segmentIndex = segment.segmentIndex();
      report(error);
      failed = true;
      break;
    }
    if (got > 0) {
      data_->noteThreadActivity(threadIndex_);
      data_->addReceivedBytes(got);
    }
    bytesReceived_ += got;
    pending_ += got;
    remaining -= got;
    segment.setBytesPresent(bytesReceived_);

    if (status == kReadMoreData) {
      if (!fastRead() && pending_ >= kSerializationChunkBytes) {
        uint64_t fileOffset = 0;
        if (!fileOffsetOf(serializedOffset_, fileOffset) ||
            !handOver(serializedOffset_, pending_, fileOffset, false,
                      JobPoolContainer::kNoTruncation, 0)) {
          engineLogger().error("DownloadJob",
                               "failed to create a partial serialization job for download job(%d)",
                               id());
          failed = true;
          break;
        }
        data_->addThreadBytes(threadIndex_, pending_);
        serializedOffset_ += pending_;
        pending_ = 0;
      }
    } else if (status == kReadEnded) {
      if (remaining != 0) {
        // An answer that ends early is a dropped connection, never a whole segment.
        DownloadError error;
        error.type = ERROR_HTTP_CONNECTION_ERR;
        error.message = "Connection Dropped";
        error.segmentIndex = segment.segmentIndex();
        report(error);
        failed = true;
        break;
      }
      done = true;
      if (!validateSegment()) {
        done = false;
        break;
      }
      // Fast reading hands the segment over once: everything not handed over yet.
      uint64_t fileOffset = 0;
      uint64_t chunk = fastRead() ? length - serializedOffset_ : pending_;
      if (!fileOffsetOf(serializedOffset_, fileOffset) ||
          !handOver(serializedOffset_, chunk, fileOffset, true, JobPoolContainer::kNoTruncation,
                    0)) {
        engineLogger().error(
            "DownloadJob", "failed to create the last chunk serialization job for download job(%d)",
            id());
        done = false;
        break;
      }
      data_->addThreadBytes(threadIndex_, pending_);
      serializedOffset_ += chunk;
      pending_ = 0;
      noteLastChunkHandedOver();
    }
    if (isStoppingOrStopped(state())) break;
  }
  return done;
}

bool DownloadJob::getNewSegment(uint64_t start, uint64_t index) {
  SegmentPool::SegmentPtr made;
  if (!data_->segmentPool().createNextSegmentInPool(index, &made)) {
    engineLogger().error("DownloadJob",
                         "DownloadJob::getNewSegment : failed to create a new segment");
    return false;
  }
  made->set(start, __atomic_load_n(&data_->settings().preference.segmentSize, __ATOMIC_RELAXED),
            index);
  if (!made->allocateBuffer(0)) {
    engineLogger().error("DownloadJob",
                         "DownloadJob::getNewSegment : failed to create a new segment");
    return false;
  }
  segment_ = std::move(made);
  return true;
}

bool DownloadJob::downloadAllPendingBytesForWholeFile() {
  engineLogger().trace("Inside downloadAllPendingBytesForWholeFile API");
  // The piece an earlier attempt was filling never reached the serializer:
  // its slot is freed (one that was handed over is the serializer's to free).
  if (segment_ && segment_->segmentLength() != 0 && segment_->chunksOutstanding() == 0)
    data_->segmentPool().freeSegmentInPool(segment_->segmentIndex(), segment_.get());
  resetJob();
  uint64_t generation = data_->beginStream();
  if (!communicator_->initHttpDownloadWholeFile()) {
    if (!stopRequested()) reportCommunicatorError();
    engineLogger().error("DownloadJob", "failed to init the http downloader for download job(%d)",
                         id());
    return false;
  }
  data_->noteThreadActivity(threadIndex_);
  if (!getNewSegment(serializedOffset_, 0)) return false;

  Clock& clock = data_->clock();
  const uint64_t stallMicros = static_cast<uint64_t>(kStreamStallSeconds) * 1000000;
  uint64_t lastDataMicros = clock.monotonicMicros();
  uint64_t remaining = segment_->segmentLength();
  bool done = false;
  bool failed = false;
  while (state() > IDLE_STATE && !done && !failed) {
    if (!fastRead()) clock.sleepMillis(kReadPacingMillis, &wake_);
    if (data_->streamRestartRequested()) {
      // A piece already written was rejected: the stream starts over.
      engineLogger().info("download job (%d): the stream starts again from its first byte", id());
      failed = true;
      break;
    }
    uint64_t got = 0;
    int32_t status =
        communicator_->downloadRemainingData(segment_->buffer() + bytesReceived_, got, remaining);
    data_->noteThreadActivity(threadIndex_);
    uint64_t now = clock.monotonicMicros();
    if (got > 0 && got <= remaining) {
      lastDataMicros = now;
      data_->addReceivedBytes(got);
    }
    if (status == kReadMoreData && got == 0 && now - lastDataMicros >= stallMicros) {
      engineLogger().error(
          "DownloadJob",
          "Inside downloadAllPendingBytesForWholeFile. Single stream call timed-out.");
      DownloadError error;
      error.type = http_timeout_error;
      error.code = 60;
      error.message =
          "Either the server is not responding or the network bandwidth is too low. Try after "
          "some time.";
      report(error);
      failed = true;
      break;
    }
    if (status == kReadFailed || status == kReadNotInitialised) {
      if (!stopRequested() && state() != PAUSING_STATE) reportCommunicatorError();
      engineLogger().error("DownloadJob", "fatal error in downloading by job (%d)", id());
      failed = true;
      break;
    }
    if (got > remaining) {
      DownloadError error;
      error.type = ERROR_HTTP_INTERNAL;
      error.message = "more bytes than asked for";
      report(error);
      failed = true;
      break;
    }
    pending_ += got;
    bytesReceived_ += got;
    remaining -= got;

    if (status == kReadMoreData) {
      if (remaining == 0) {
        if (!validateSegment()) {
          failed = true;
          break;
        }
        if (!handOverStreamPiece(JobPoolContainer::kNoTruncation, generation,
                                 "failed to create a partial serialization job")) {
          failed = true;
          break;
        }
        bytesReceived_ = 0;
        // One stream feeds the writer at one connection's pace; only its
        // fast-read pieces are bounded.
        if (fastRead()) waitForWriteRoom();
        // Time spent waiting for the writer is not the server's silence.
        lastDataMicros = clock.monotonicMicros();
        if (!getNewSegment(serializedOffset_, segment_->segmentIndex() + 1)) {
          failed = true;
          break;
        }
        remaining = segment_->segmentLength();
      }
    } else if (status == kReadEnded) {
      done = true;
      segment_->setLength(pending_);
      if (!validateSegment()) {
        done = false;
        break;
      }
      // The last piece also cuts the file to the stream's length, so nothing of
      // an earlier, longer answer survives behind it.
      if (!handOverStreamPiece(serializedOffset_ + pending_, generation,
                               "failed to create the last chunk serialization job")) {
        done = false;
        break;
      }
      std::string etag;
      std::string encoding;
      communicator_->getResponseHeaderValue("ETag", etag);
      communicator_->getResponseHeaderValue("Content-Encoding", encoding);
      data_->setResponseHeader("ETag", etag);
      data_->setResponseHeader("Content-Encoding", encoding);
      if (!etag.empty()) engineLogger().info("ETAG header found in the single stream download.");
      if (!encoding.empty())
        engineLogger().info("Encoding found in the single stream download response header.");
    }
    if (isStoppingOrStopped(state())) break;
  }
  if (!done) return false;
  if (!data_->finishStream()) {
    engineLogger().info("download job (%d): the stream starts again from its first byte", id());
    return false;
  }
  data_->segmentCompleted();  // the placeholder segment of the stream
  return true;
}

bool DownloadJob::validateSegment() {
  int32_t result =
      data_->dispatchEvent(DLE_EVENT_VALIDATE_SEGMENT, segment_->info(), sizeof(DLESegmentInfo));
  if (result == 0) return true;
  DownloadError error;
  error.type = ERROR_SEGMENT_VALIDATION_FAILURE;
  error.code = 417;
  error.segmentIndex = segment_->segmentIndex();
  report(error);
  engineLogger().error("DownloadJob", "download job: failed to validate the segment (%d)",
                       static_cast<int>(segment_->segmentIndex()));
  segment_->resetCounters();
  return false;
}

bool DownloadJob::forceTerminateJob() {
  terminate_.store(true);
  // Stopping is recorded before the connection goes, so the run that sees its
  // read fail knows it was cancelled; a run that has just ended keeps its end.
  if (!transitionUnlessEnded(STOPPING_STATE)) {
    terminate_.store(false);
    return true;
  }
  engineLogger().info("forcing to terminate the download job (%d)", id());
  communicator_->cancel();
  wake_.request();
  return true;
}

bool DownloadJob::resetJob() {
  bytesReceived_ = 0;
  serializedOffset_ = 0;
  pending_ = 0;
  // Chunks still queued keep the old buffer; the next attempt fills a new one.
  if (segment_) segment_->releaseBuffer();
  terminate_.store(false);
  return true;
}

}  // namespace zevado
