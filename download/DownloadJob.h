#pragma once
// Fetches one segment with a ranged GET into the segment's buffer, or, for a
// segment of unknown length or a server without ranges, the whole response
// as one stream cut into pieces of the segment size. Received bytes are handed
// to the file serializer as chunk jobs (every 256 KiB, or once per segment in
// fast-read mode); a complete segment is offered to the listeners of DLE_EVENT_VALIDATE_SEGMENT
// first. In fast-read mode a job starts a segment (or a stream its next piece)
// only while fewer than kMaxQueuedSegmentWrites segments wait to be written.
//
// Errors are not handled here: they are reported to the download state, and
// the run ends done, failed (run again from the start of the segment), paused
// (a back-off; run again later), cancelled (run again from the bytes held) or
// in the error state (never run again).
//
// Threads: the worker thread that runs the job owns it; forceTerminateJob,
// pauseJob and stopJob may come from another thread while it runs.

#include <atomic>
#include <cstdint>
#include <memory>

#include "download/BaseJob.h"
#include "download/DownloadError.h"
#include "download/IHttpCommunicator.h"
#include "download/SegmentPool.h"
#include "download/StopSignal.h"

namespace zevado {

class DownloadGlobalData;

// Bytes collected before they are handed to the serializer (not in fast-read mode).
constexpr uint64_t kSerializationChunkBytes = 256 * 1024;
// Pause before each read (not in fast-read mode).
constexpr int64_t kReadPacingMillis = 10;
// Whole segments queued for writing before a downloader waits for the
// serializer to take one before it starts another segment. Without fast read
// the queue holds chunks: the bound is as many chunks as make up that many
// segments (maxQueuedWrites).
constexpr uint64_t kMaxQueuedSegmentWrites = 2;
// Downloaders that may at once start a segment in a second buffer while the
// one they filled last still waits to be written (spareBuffers).
constexpr uint64_t kMaxSpareSegmentBuffers = 2;
// A single stream that brings no byte for this long fails (http_timeout_error, code 60).
constexpr int64_t kStreamStallSeconds = 60;

class DownloadJob : public BaseJob {
 public:
  explicit DownloadJob(int32_t id);
  ~DownloadJob() override;

  // Jobs the serialization queue may hold before a downloader waits to start
  // a segment: whole segments with fast read, else their chunks.
  static uint64_t maxQueuedWrites(bool fastRead, uint64_t segmentSize);

  // Spare buffers for a download with this many downloader threads: up to
  // kMaxSpareSegmentBuffers, while the threads and their spares stay within
  // the buffers of kDefaultThreadCount threads (none from that count up).
  static uint64_t spareBuffers(uint64_t threads);

  // While one lives on a thread, that thread holds one segment buffer at a
  // time unless it gets one of the recycler's spares (setSpareBuffers): a
  // ranged segment run on it opens its request, then waits until the buffer
  // of the segment the thread finished last is written before it takes a new
  // one (the data waits in the socket meanwhile). Downloader worker threads
  // hold one for their lifetime; a job run on any other thread never waits.
  class OneBufferPerThread {
   public:
    OneBufferPerThread();
    ~OneBufferPerThread();
    OneBufferPerThread(const OneBufferPerThread&) = delete;
    OneBufferPerThread& operator=(const OneBufferPerThread&) = delete;
  };

  // Binds the job to the download and the segment, of which bytesAlreadyDownloaded
  // are held in its buffer already; makes the job's communicator. False for a
  // null argument or when no communicator can be made.
  bool initialize(DownloadGlobalData* data, SegmentPool::SegmentPtr segment,
                  uint64_t bytesAlreadyDownloaded);

  JobRunResult run(int32_t threadIndex) override;
  // Cancels the request in flight (a blocked read returns at once); the run
  // then ends cancelled, keeping the bytes received.
  bool forceTerminateJob() override;
  // The segment starts again from its first byte.
  bool resetJob() override;
  JobQueueId homeQueue() const override { return DOWNLOAD_QUEUE; }

  // For the owning thread (and tests).
  uint64_t bytesReceived() const { return bytesReceived_; }
  const SegmentPool::SegmentPtr& segment() const { return segment_; }

 protected:
  void onStateRequest() override { wake_.request(); }

 private:
  bool downloadAllPendingBytesForOneSegment();
  bool downloadAllPendingBytesForWholeFile();
  bool validateSegment();
  bool getNewSegment(uint64_t start, uint64_t index);
  // Queues a chunk of the current segment's buffer for writing.
  bool handOver(uint64_t bufferOffset, uint64_t length, uint64_t fileOffset, bool lastChunk,
                uint64_t truncateTo, uint64_t generation);
  // A single stream's pending bytes to the serializer at serializedOffset_;
  // false (after logging `failure`) when the job cannot be queued.
  bool handOverStreamPiece(uint64_t truncateTo, uint64_t generation, const char* failure);
  // File offset of a buffer offset of a ranged segment; false when the segment
  // lies before the download's first byte.
  bool fileOffsetOf(uint64_t bufferOffset, uint64_t& fileOffset);
  void report(const DownloadError& error);
  void reportCommunicatorError();
  void closeConnection();
  bool fastRead();
  // Waits while the serialization queue is full (maxQueuedWrites); returns at
  // once on a stop or pause request.
  void waitForWriteRoom();
  // Remembers, for a thread under OneBufferPerThread, the buffer of a segment
  // whose last chunk was just handed over; waitForThreadBuffer waits for it.
  void noteLastChunkHandedOver();
  void waitForThreadBuffer();
  bool stopRequested() const;

  std::atomic<bool> terminate_{false};
  int32_t threadIndex_ = 0;
  DownloadGlobalData* data_ = nullptr;
  SegmentPool::SegmentPtr segment_;
  uint64_t bytesReceived_ = 0;
  std::unique_ptr<IHttpCommunicator> communicator_;
  uint64_t pending_ = 0;
  uint64_t serializedOffset_ = 0;
  StopSignal wake_;
  // The error this run reported last (ERROR_TYPE_NONE: none); decides how a failed run ends.
  DownloadError failure_;
  uint64_t failureTicket_ = 0;  // of failure_ in the download's error queue
};

}  // namespace zevado
