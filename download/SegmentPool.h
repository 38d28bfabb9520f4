#pragma once
// The segments of one download, by index, in an array of slots.
//
// A slot holds a shared reference: freeing or replacing a slot drops the
// pool's reference only, so a job still holding the segment keeps it alive.
// Every operation runs entirely under the pool lock and takes it once; the
// pool never calls out while holding it.
//
// The segments it makes take their buffers from the pool's recycler, so a run
// reuses the buffers of finished segments; allocatePool and freeAllSegments
// free the buffers it keeps.

#include <cstdint>
#include <memory>
#include <vector>

#include "download/DLEMutex.h"
#include "download/Segment.h"

namespace zevado {

class SegmentPool {
 public:
  using SegmentPtr = std::shared_ptr<Segment>;

  SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // Drops every segment and makes count empty slots.
  bool allocatePool(uint64_t count);
  // count slots, the existing ones kept in place (never fewer than now).
  bool growPool(uint64_t count);
  // A new, empty segment at index, replacing what the slot held. An index
  // beyond the array first doubles it; an
  // index still beyond fails ("too big index for a basic pool"), as does a
  // missing out pointer.
  bool createNextSegmentInPool(uint64_t index, SegmentPtr* segment);
  // The same without growing: an index beyond the array fails.
  bool createAndGetSegmentFromPool(uint64_t index, SegmentPtr* segment);
  // Empties the slot; an empty slot is success. False beyond the array.
  bool freeSegmentInPool(uint64_t index);
  // Empties the slot only while it still holds this segment (a restarted
  // stream may have put a new segment there). True when the slot no longer
  // holds it afterwards; false beyond the array.
  bool freeSegmentInPool(uint64_t index, const Segment* expected);
  // Drops every segment and the array; capacity 0.
  void freeAllSegments();

  // How many finished segments' buffers are kept for reuse at most.
  void setRecycledBuffers(size_t count);
  SegmentBufferRecycler& bufferRecycler() { return *recycler_; }

  uint64_t capacity();
  // The segment at index, or null (also beyond the array).
  SegmentPtr segmentAt(uint64_t index);
  // Number of slots that hold a segment.
  uint64_t usedSlots();

 private:
  bool growLocked(uint64_t count);

  bool makeSegment(SegmentPtr& made);

  DLEMutex mutex_;
  std::vector<SegmentPtr> slots_;
  const std::shared_ptr<SegmentBufferRecycler> recycler_;
};

}  // namespace zevado
