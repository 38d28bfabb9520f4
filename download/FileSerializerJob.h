#pragma once
// Writes one chunk of a segment's bytes into the output file and records how
// much of the segment is on disk in the resume file. The chunk that completes
// its segment (the last chunk, once no other chunk of the segment is still
// outstanding) offers the segment to the listeners of DLE_EVENT_SEGMENT_WRITTEN: accepted, the
// segment's bytes count as done and its pool slot is freed; rejected, the
// segment is fetched again from its start.
//
// Chunks of one segment reach the serializer in order and a failed write is
// retried before any later chunk (it stays at the front of the serialization
// queue), so a segment's resume record, bufferOffset + length after each
// write, never claims bytes that are not on disk.
//
// The job keeps the segment and the buffer it was cut from alive until it is
// gone. Run by the file-serializer thread.

#include <cstdint>
#include <memory>

#include "download/BaseJob.h"
#include "download/DownloadError.h"
#include "download/SegmentPool.h"

namespace zevado {

class DownloadGlobalData;

class FileSerializerJob : public BaseJob {
 public:
  explicit FileSerializerJob(int32_t id);
  ~FileSerializerJob() override;

  // length bytes at bufferOffset of the segment's current buffer go to
  // fileOffset of the output file. False for a null argument or a chunk
  // outside the buffer.
  bool initialize(DownloadGlobalData* data, SegmentPool::SegmentPtr segment, uint64_t fileOffset,
                  uint32_t length, uint32_t bufferOffset, bool lastChunk);
  // After writing, the output file is cut to this length (the end of a stream).
  void setTruncation(uint64_t length) { truncateTo_ = length; }
  // The stream attempt the chunk belongs to (0: not a stream).
  void setGeneration(uint64_t generation) { generation_ = generation; }

  JobRunResult run(int32_t threadIndex) override;
  bool forceTerminateJob() override { return true; }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return SERIALIZATION_QUEUE; }

  const DownloadError& errorRecord() const { return error_; }
  bool isLastChunk() const { return lastChunk_; }
  uint64_t fileOffset() const { return fileOffset_; }
  uint32_t length() const { return length_; }

 private:
  void completeSegment();

  DownloadGlobalData* data_ = nullptr;
  SegmentPool::SegmentPtr segment_;
  std::shared_ptr<uint8_t[]> buffer_;
  bool initialised_ = false;
  uint32_t bufferOffset_ = 0;
  uint32_t length_ = 0;
  uint64_t fileOffset_ = 0;
  bool lastChunk_ = false;
  DownloadError error_;
  uint64_t segmentIndex_ = 0;
  uint64_t truncateTo_ = UINT64_MAX;
  uint64_t generation_ = 0;
  bool written_ = false;
};

}  // namespace zevado
