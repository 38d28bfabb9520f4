#pragma once
// One range of the file: its place in the file, its bytes in memory while they
// are fetched, and the bookkeeping of the chunks that carry them to disk.
//
// Ownership: a segment is shared by its pool slot and by every job that points
// at it (std::shared_ptr), so that freeing a slot or replacing it never frees a
// segment a queued job still uses. The buffer is shared too: a chunk job keeps
// the buffer it was cut from, so a job that restarts its segment (and gets a
// fresh buffer) never overwrites bytes a queued chunk has yet to write.
//
// Threads: one download job fills a segment at a time (it alone calls set,
// allocateBuffer, releaseBuffer and the counter setters); the chunk bookkeeping
// (chunkQueued, chunkWritten, chunksOutstanding) may be called from any thread.
//
// info() is the record DLE_EVENT_VALIDATE_SEGMENT and DLE_EVENT_SEGMENT_WRITTEN carry:
// {segmentLength, segmentIndex, buffer}, exactly the layout of DLESegmentInfo, the head of this
// object.

#include <cstdint>
#include <memory>
#include <utility>

#include "download/DLEEvents.h"
#include "download/DLEMutex.h"
#include "download/SegmentBufferRecycler.h"

namespace zevado {

class Segment {
 public:
  Segment();
  Segment(uint64_t firstByte, uint64_t length, uint64_t index);
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Places the segment; lastByte = firstByte + length - 1, or 0 for length 0.
  void set(uint64_t firstByte, uint64_t length, uint64_t index);
  // Changes only the length (the last piece of a stream learns its length late).
  void setLength(uint64_t length);

  // Where allocateBuffer takes its buffers from (null: plain allocation).
  void setBufferRecycler(std::shared_ptr<SegmentBufferRecycler> recycler) {
    recycler_ = std::move(recycler);
  }
  // A buffer of size bytes (0: segmentLength); an existing buffer is kept. Its
  // bytes are undefined until written. False (and the engine's error line)
  // when it cannot be allocated.
  bool allocateBuffer(uint64_t size = 0);
  // Drops this segment's reference to its buffer and zeroes both counters.
  void releaseBuffer();
  void resetCounters();

  uint64_t segmentLength() const { return head_.segmentLength; }
  uint64_t segmentIndex() const { return head_.segmentIndex; }
  uint64_t firstByte() const { return firstByte_; }
  uint64_t lastByte() const { return lastByte_; }
  uint8_t* buffer() const { return head_.buffer; }
  // The buffer with its ownership, for a chunk job that must keep it alive.
  std::shared_ptr<uint8_t[]> sharedBuffer() const { return buffer_; }
  uint64_t bufferSize() const { return bufferSize_; }
  const DLESegmentInfo* info() const { return &head_; }

  uint64_t bytesPresent() const { return bytesPresent_; }
  void setBytesPresent(uint64_t bytes) { bytesPresent_ = bytes; }
  uint64_t bytesHandled() const { return bytesHandled_; }
  void setBytesHandled(uint64_t bytes) { bytesHandled_ = bytes; }

  // A chunk of this segment was queued for writing.
  void chunkQueued();
  // A queued chunk was written (last: it completes the segment). True exactly
  // once per completion: when the last chunk has been written and no other
  // chunk of the segment is still outstanding.
  bool chunkWritten(bool last);
  // A queued chunk was dropped without being written (its queue was cleared).
  void chunkDropped();
  uint64_t chunksOutstanding();

 private:
  DLESegmentInfo head_{0, 0, nullptr};
  uint64_t firstByte_ = 0;
  uint64_t lastByte_ = 0;
  uint64_t bytesPresent_ = 0;
  uint64_t bytesHandled_ = 0;
  std::shared_ptr<uint8_t[]> buffer_;
  uint64_t bufferSize_ = 0;
  std::shared_ptr<SegmentBufferRecycler> recycler_;

  DLEMutex chunkMutex_;
  uint64_t chunksOutstanding_ = 0;
  bool lastChunkWritten_ = false;
};

}  // namespace zevado
