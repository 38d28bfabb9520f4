#pragma once
// Keeps the buffers of finished segments for the next segments of the same
// download, so that a run touches fresh memory only up to the number of
// segments it holds at once (active downloads + queued writes) instead of
// faulting in a new buffer for every segment.
//
// A buffer handed out returns here when its last owner (segment or chunk job)
// lets go; the recycler keeps at most maxBuffers of them and frees the rest.
// A buffer that outlives its recycler is simply freed. The bytes of a reused
// buffer are whatever its last segment left: callers fill before they read,
// exactly as with a freshly allocated one.
//
// Threads: every call, and the return of a buffer, may come from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zevado {

class SegmentBufferRecycler {
 public:
  explicit SegmentBufferRecycler(size_t maxBuffers = kDefaultMaxBuffers);
  ~SegmentBufferRecycler();
  SegmentBufferRecycler(const SegmentBufferRecycler&) = delete;
  SegmentBufferRecycler& operator=(const SegmentBufferRecycler&) = delete;

  static constexpr size_t kDefaultMaxBuffers = 16;

  // A buffer of at least size bytes (size 0 counts as 1): a kept one when one
  // is large enough, else a new one. Null when it cannot be allocated.
  // self must own this recycler (the returned buffer comes back through it).
  static std::shared_ptr<uint8_t[]> acquire(const std::shared_ptr<SegmentBufferRecycler>& self,
                                            uint64_t size);
  // How many returned buffers are kept at most; extra ones are freed at once.
  void setMaxBuffers(size_t maxBuffers);
  // Frees every kept buffer.
  void clear();

  // Buffers handed out and not yet returned.
  uint64_t buffersInUse() const { return inUse_.load(); }

  // Spare buffers: how many downloaders may at once take a new buffer while
  // the one they filled last still waits to be written (DownloadJob). 0: a
  // downloader always waits for its last one. The recycler itself never
  // refuses a buffer; the spares only bound who skips that wait.
  void setSpareBuffers(uint64_t spares);
  // Takes a spare for buffer, one of this recycler's buffers still in use:
  // true when one was free. The spare comes back the moment buffer returns
  // here, that is once its last owner (the write of its last chunk) lets go.
  // False for a null buffer or one from elsewhere.
  bool takeSpareFor(const std::shared_ptr<uint8_t[]>& buffer);
  // Spares taken and not yet back.
  uint64_t sparesTaken();

  size_t keptBuffers();
  // Buffers allocated anew so far (not served from the kept ones).
  uint64_t allocations();

 private:
  struct Kept {
    uint8_t* bytes;
    uint64_t capacity;
  };
  struct Return;
  void giveBack(uint8_t* bytes, uint64_t capacity);

  std::mutex mutex_;
  std::vector<Kept> kept_;
  size_t maxBuffers_;
  uint64_t allocations_ = 0;
  std::atomic<uint64_t> inUse_{0};
  uint64_t spares_ = 0;
  // The buffers a spare was taken for, until they come back.
  std::vector<const uint8_t*> spareHolders_;
};

}  // namespace zevado
