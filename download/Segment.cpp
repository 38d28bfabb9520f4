/*
 * Places a range in the file, gives it a buffer and tracks the chunks that carry its bytes to
 * disk. The range is set before allocateBuffer(), whose default size is the range's length. Chunk
 * counts sit behind a mutex because chunks may be written while others are being queued.
 */
#include "download/Segment.h"

#include <mutex>
#include <new>

#include "download/EngineLog.h"

namespace zevado {

Segment::Segment() { chunkMutex_.init(); }

Segment::Segment(uint64_t firstByte, uint64_t length, uint64_t index) : Segment() {
  set(firstByte, length, index);
}

void Segment::set(uint64_t firstByte, uint64_t length, uint64_t index) {
  firstByte_ = firstByte;
  head_.segmentIndex = index;
  setLength(length);
}

void Segment::setLength(uint64_t length) {
  head_.segmentLength = length;
  // Without the special case, length 0 at the file's start would wrap below zero.
  lastByte_ = length == 0 ? 0 : firstByte_ + length - 1;
}

bool Segment::allocateBuffer(uint64_t size) {
  if (buffer_) return true;
  if (size == 0) size = head_.segmentLength;
  if (recycler_) {
    buffer_ = SegmentBufferRecycler::acquire(recycler_, size);
  } else {
    uint8_t* bytes = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
    if (bytes != nullptr) {
      try {
        buffer_ = std::shared_ptr<uint8_t[]>(bytes);
      } catch (const std::bad_alloc&) {
        // The shared_ptr constructor has already released the array.
      }
    }
  }
  if (!buffer_) {
    engineLogger().error("Segment", "failed to allocate memory for segment buffer of size - %llu",
                         static_cast<unsigned long long>(size));
    return false;
  }
  bufferSize_ = size;
  head_.buffer = buffer_.get();
  return true;
}

void Segment::releaseBuffer() {
  // Queued chunks that share the buffer keep its bytes alive, and chunksOutstanding_ still counts
  // them.
  buffer_.reset();
  head_.buffer = nullptr;
  bufferSize_ = 0;
  resetCounters();
}

void Segment::resetCounters() {
  bytesPresent_ = 0;
  bytesHandled_ = 0;
}

void Segment::chunkQueued() {
  std::lock_guard<DLEMutex> lock(chunkMutex_);
  ++chunksOutstanding_;
  // Clears a completion mark left by earlier chunks, so it cannot complete the segment while new
  // ones are queued.
  lastChunkWritten_ = false;
}

bool Segment::chunkWritten(bool last) {
  std::lock_guard<DLEMutex> lock(chunkMutex_);
  if (chunksOutstanding_ > 0) --chunksOutstanding_;
  if (last) lastChunkWritten_ = true;
  // Chunks may finish out of order: if the last one lands while another is outstanding, the call
  // that brings the count to 0 returns true.
  if (!lastChunkWritten_ || chunksOutstanding_ != 0) return false;
  lastChunkWritten_ = false;
  return true;
}

void Segment::chunkDropped() {
  std::lock_guard<DLEMutex> lock(chunkMutex_);
  if (chunksOutstanding_ > 0) --chunksOutstanding_;
}

uint64_t Segment::chunksOutstanding() {
  std::lock_guard<DLEMutex> lock(chunkMutex_);
  return chunksOutstanding_;
}

}  // namespace zevado
