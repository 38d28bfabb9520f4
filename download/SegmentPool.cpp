/*
 * Keeps the segments of a download in a vector of shared pointers that one mutex guards. Creating
 * a segment goes through makeSegment, which attaches the shared recycler; the segment is then
 * stored in its slot and the same reference goes to the caller. Where slots are freed, the old
 * pointers are swapped into a local that outlives the lock, so a segment's destructor runs after
 * the mutex is released. A new pool has no slots, so allocatePool or growPool has to come before
 * the first segment.
 */
#include "download/SegmentPool.h"

#include <mutex>
#include <new>
#include <stdexcept>

#include "download/EngineLog.h"

namespace zevado {

SegmentPool::SegmentPool() : recycler_(std::make_shared<SegmentBufferRecycler>()) { mutex_.init(); }

// Reports a failed allocation as false, so the callers return before they touch the slot and its
// old segment stays in place.
bool SegmentPool::makeSegment(SegmentPtr& made) {
  try {
    made = std::make_shared<Segment>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  made->setBufferRecycler(recycler_);
  return true;
}

void SegmentPool::setRecycledBuffers(size_t count) { recycler_->setMaxBuffers(count); }

bool SegmentPool::allocatePool(uint64_t count) {
  std::vector<SegmentPtr> old;
  {
    std::lock_guard<DLEMutex> lock(mutex_);
    old.swap(slots_);
    try {
      // If this fails, the old segments are already out of the pool, so the caller is left with
      // capacity 0, not with the former array.
      slots_.resize(count);
    } catch (const std::bad_alloc&) {
      slots_.clear();
    } catch (const std::length_error&) {
      slots_.clear();
    }
    if (slots_.size() != count) {
      engineLogger().error("SegmentPool",
                           "failed to allocate memory of size (%llu) in the segment Pool",
                           static_cast<unsigned long long>(count));
      return false;
    }
  }
  // The old segments go outside the lock (a segment's buffer can be large).
  old.clear();
  // Comes after old.clear(), so any buffer that reaches the recycler while the segments are
  // destroyed is freed too.
  recycler_->clear();
  return true;
}

// The caller must hold mutex_. When resize throws it leaves the array as it was, so a failure
// loses no segment.
bool SegmentPool::growLocked(uint64_t count) {
  if (count <= slots_.size()) return true;
  try {
    slots_.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool SegmentPool::growPool(uint64_t count) {
  std::lock_guard<DLEMutex> lock(mutex_);
  return growLocked(count);
}

bool SegmentPool::createNextSegmentInPool(uint64_t index, SegmentPtr* segment) {
  if (segment == nullptr) {
    engineLogger().warn("SegmentPool", "createNextSegmentInPool: null param");
    return false;
  }
  // Declared before the lock, so it is destroyed after the unlock and takes the replaced segment
  // with it.
  SegmentPtr replaced;
  std::lock_guard<DLEMutex> lock(mutex_);
  if (index >= slots_.size()) {
    // With 4 slots, index 5 grows the array to 8 and fits, while index 9 also grows it to 8 but is
    // then refused. An array of 0 slots stays at 0.
    if (!growLocked(slots_.size() * 2)) return false;
  }
  if (index >= slots_.size()) {
    engineLogger().warn("SegmentPool", "too big index for a basic pool");
    return false;
  }
  SegmentPtr made;
  if (!makeSegment(made)) return false;
  replaced.swap(slots_[index]);
  slots_[index] = made;
  *segment = made;
  return true;
}

bool SegmentPool::createAndGetSegmentFromPool(uint64_t index, SegmentPtr* segment) {
  if (segment == nullptr) {
    engineLogger().warn("SegmentPool", "createAndGetSegmentFromPool: null param");
    return false;
  }
  std::lock_guard<DLEMutex> lock(mutex_);
  if (index >= slots_.size()) {
    engineLogger().warn(
        "SegmentPool", "createAndGetSegmentFromPool : index (%llu) out of bound (%llu)",
        static_cast<unsigned long long>(index), static_cast<unsigned long long>(slots_.size()));
    return false;
  }
  SegmentPtr made;
  if (!makeSegment(made)) return false;
  slots_[index] = made;
  *segment = made;
  return true;
}

bool SegmentPool::freeSegmentInPool(uint64_t index) {
  SegmentPtr dropped;
  std::lock_guard<DLEMutex> lock(mutex_);
  if (index >= slots_.size()) {
    engineLogger().warn("SegmentPool", "freeSegmentInPool : index (%llu) out of bound (%llu)",
                        static_cast<unsigned long long>(index),
                        static_cast<unsigned long long>(slots_.size()));
    return false;
  }
  dropped.swap(slots_[index]);
  return true;
}

bool SegmentPool::freeSegmentInPool(uint64_t index, const Segment* expected) {
  SegmentPtr dropped;
  std::lock_guard<DLEMutex> lock(mutex_);
  if (index >= slots_.size()) {
    engineLogger().warn("SegmentPool", "freeSegmentInPool : index (%llu) out of bound (%llu)",
                        static_cast<unsigned long long>(index),
                        static_cast<unsigned long long>(slots_.size()));
    return false;
  }
  // A null expected matches an empty slot only, and the swap then changes nothing.
  if (slots_[index].get() == expected) dropped.swap(slots_[index]);
  return true;
}

void SegmentPool::freeAllSegments() {
  std::vector<SegmentPtr> old;
  {
    std::lock_guard<DLEMutex> lock(mutex_);
    old.swap(slots_);
  }
  old.clear();
  recycler_->clear();
}

uint64_t SegmentPool::capacity() {
  std::lock_guard<DLEMutex> lock(mutex_);
  return slots_.size();
}

SegmentPool::SegmentPtr SegmentPool::segmentAt(uint64_t index) {
  std::lock_guard<DLEMutex> lock(mutex_);
  return index < slots_.size() ? slots_[index] : nullptr;
}

uint64_t SegmentPool::usedSlots() {
  std::lock_guard<DLEMutex> lock(mutex_);
  uint64_t used = 0;
  for (const auto& slot : slots_)
    if (slot) ++used;
  return used;
}

}  // namespace zevado
