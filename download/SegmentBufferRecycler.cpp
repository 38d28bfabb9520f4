#include "download/SegmentBufferRecycler.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zevado {

// The deleter of a handed-out buffer: back to the recycler while it lives.
struct SegmentBufferRecycler::Return {
  std::weak_ptr<SegmentBufferRecycler> owner;
  uint64_t capacity;
  void operator()(uint8_t* bytes) const noexcept {
    if (auto recycler = owner.lock()) {
      recycler->inUse_.fetch_sub(1);
      recycler->giveBack(bytes, capacity);
    }
    else
      delete[] bytes;
  }
};

SegmentBufferRecycler::SegmentBufferRecycler(size_t maxBuffers) : maxBuffers_(maxBuffers) {}

SegmentBufferRecycler::~SegmentBufferRecycler() { clear(); }

std::shared_ptr<uint8_t[]> SegmentBufferRecycler::acquire(
    const std::shared_ptr<SegmentBufferRecycler>& self, uint64_t size) {
  if (!self) return nullptr;
  if (size == 0) size = 1;
  uint8_t* bytes = nullptr;
  uint64_t capacity = 0;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The most recently returned fitting buffer: the likeliest still in cache.
    for (size_t i = self->kept_.size(); i-- > 0;) {
      if (self->kept_[i].capacity >= size) {
        bytes = self->kept_[i].bytes;
        capacity = self->kept_[i].capacity;
        self->kept_.erase(self->kept_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (bytes == nullptr) {
    bytes = new (std::nothrow) uint8_t[size];
    if (bytes == nullptr) return nullptr;
    capacity = size;
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->allocations_;
  }
  // Counted before the deleter can run (it uncounts, also on failure below).
  self->inUse_.fetch_add(1);
  try {
    return std::shared_ptr<uint8_t[]>(bytes, Return{self, capacity});
  } catch (const std::bad_alloc&) {
    // The shared_ptr constructor has already passed the buffer to its deleter.
    return nullptr;
  }
}

void SegmentBufferRecycler::giveBack(uint8_t* bytes, uint64_t capacity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A spare taken for this buffer is free again.
    auto holder = std::find(spareHolders_.begin(), spareHolders_.end(), bytes);
    if (holder != spareHolders_.end()) spareHolders_.erase(holder);
    if (kept_.size() < maxBuffers_) {
      try {
        kept_.push_back(Kept{bytes, capacity});
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: freed below.
      }
    }
  }
  delete[] bytes;
}

void SegmentBufferRecycler::setMaxBuffers(size_t maxBuffers) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxBuffers_ = maxBuffers;
  // The oldest go first: the newest are the likeliest still in cache.
  while (kept_.size() > maxBuffers_) {
    delete[] kept_.front().bytes;
    kept_.erase(kept_.begin());
  }
}

void SegmentBufferRecycler::clear() {
  std::vector<Kept> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(kept_);
  }
  for (const Kept& k : dropped) delete[] k.bytes;
}

void SegmentBufferRecycler::setSpareBuffers(uint64_t spares) {
  std::lock_guard<std::mutex> lock(mutex_);
  spares_ = spares;
}

bool SegmentBufferRecycler::takeSpareFor(const std::shared_ptr<uint8_t[]>& buffer) {
  // Only a buffer that comes back through this recycler gives its spare back.
  const Return* back = buffer ? std::get_deleter<Return>(buffer) : nullptr;
  if (back == nullptr || back->owner.lock().get() != this) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (spareHolders_.size() >= spares_) return false;
  // One spare covers one buffer: a second would let two new buffers in for it.
  if (std::find(spareHolders_.begin(), spareHolders_.end(), buffer.get()) != spareHolders_.end())
    return false;
  try {
    spareHolders_.push_back(buffer.get());
  } catch (const std::bad_alloc&) {
    return false;  // no spare: the caller waits as without one
  }
  return true;
}

uint64_t SegmentBufferRecycler::sparesTaken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spareHolders_.size();
}

size_t SegmentBufferRecycler::keptBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

uint64_t SegmentBufferRecycler::allocations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_;
}

}  // namespace zevado
