#pragma once
// The two job queues of a download: the download queue (0) that downloader
// threads take from, and the serialization queue (1) of the file-serializer
// thread. The queues own the jobs they hold; a job taken from a queue belongs
// to whoever took it.
//
// Each queue has its own mutex, held only for the queue operation. Idle worker
// threads may register a wake signal per queue: a job put in that queue
// requests every registered signal, so an idle worker does not wait out its
// poll before it sees new work.
//
// Producers of serialization jobs may wait for room in that queue
// (waitForSerializationRoom): every job taken from it, and clearAll, wakes
// them, so the writes queued (and the segment buffers they hold) stay bounded
// without polling.
//
// A downloader may also wait for a buffer it handed over to be written and
// let go (waitForBufferRelease); a serialization job that has written its
// chunk drops its hold on the buffer and calls chunkReleased, which wakes it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "download/BaseJob.h"
#include "download/DLEMutex.h"
#include "download/SegmentPool.h"
#include "download/StopSignal.h"

namespace zevado {

class DownloadGlobalData;

class JobPoolContainer {
 public:
  // No truncation after a chunk (createAndAddSerializationJob).
  static constexpr uint64_t kNoTruncation = UINT64_MAX;

  JobPoolContainer();
  virtual ~JobPoolContainer();
  JobPoolContainer(const JobPoolContainer&) = delete;
  JobPoolContainer& operator=(const JobPoolContainer&) = delete;

  // False for a null job or an unknown queue.
  bool enqueueJob(std::unique_ptr<BaseJob> job, int32_t queueId);
  bool enqueueJobAtFront(std::unique_ptr<BaseJob> job, int32_t queueId);
  // True with the front job, removed; false when the queue is empty or the
  // out argument is missing.
  bool popNextJob(std::unique_ptr<BaseJob>* job, int32_t queueId);
  uint64_t getQueueLength(int32_t queueId);

  // A new download job for the segment (id = index) with bytesAlreadyDownloaded
  // of it held, queued at the front or the back of the download queue.
  bool createAndAddDownloadingJob(DownloadGlobalData* data, const SegmentPool::SegmentPtr& segment,
                                  uint64_t segmentIndex, uint64_t bytesAlreadyDownloaded,
                                  bool atFront);
  // A new serialization job for length bytes at bufferOffset of the segment's
  // current buffer, written at fileOffset, appended to the serialization queue.
  // The segment counts it as outstanding until it is written. truncateTo:
  // after writing, the output file is cut to that length (a completed stream).
  // generation: the stream attempt the chunk belongs to (single stream).
  bool createAndAddSerializationJob(DownloadGlobalData* data,
                                    const SegmentPool::SegmentPtr& segment, uint64_t segmentIndex,
                                    uint32_t bufferOffset, uint32_t length, uint64_t fileOffset,
                                    bool lastChunk, uint64_t truncateTo = kNoTruncation,
                                    uint64_t generation = 0);
  // Pops and deletes every job of both queues.
  void clearAll();

  void addWaiter(int32_t queueId, StopSignal* waiter);
  void removeWaiter(int32_t queueId, StopSignal* waiter);

  // Waits until the serialization queue holds fewer than maxJobs jobs (true)
  // or stop is requested (false, also when it already was). Never waits for
  // maxJobs 0.
  bool waitForSerializationRoom(uint64_t maxJobs, StopSignal& stop);
  // Registers stop among the waiters woken by a taken job or a released chunk
  // while done() is awaited.
  // buffer: what the waiter waits for (null: room in the queue, that is fewer
  // than maxJobs queued writes; 0 wakes it on every job taken).
  bool waitAsRoomWaiter(const std::function<bool()>& done, StopSignal& stop,
                        const uint8_t* buffer, uint64_t maxJobs = 0);
  // Threads waiting in waitForSerializationRoom or waitForBufferRelease now.
  size_t serializationRoomWaiters();
  // Wake-ups sent so far to threads waiting for room in the queue.
  uint64_t roomWakeUps() const { return roomWakeUps_.load(); }
  // Waits until nothing holds buffer any more (true) or stop is requested
  // (false, also when it already was).
  bool waitForBufferRelease(const std::weak_ptr<uint8_t[]>& buffer, StopSignal& stop);
  // A written chunk let go of buffer: wakes the threads waiting for it.
  void chunkReleased(const uint8_t* buffer);

 private:
  struct Queue {
    DLEMutex mutex;
    std::deque<std::unique_ptr<BaseJob>> jobs;
    std::vector<StopSignal*> waiters;
  };
  Queue* queue(int32_t queueId);
  bool insert(std::unique_ptr<BaseJob> job, int32_t queueId, bool atFront);
  // Wakes the waiters waiting for buffer, or all of them.
  void wakeRoomWaiters(const uint8_t* buffer, bool all = false);
  // A write was taken and queuedNow remain: wakes the room waiters for whom
  // this made room.
  void wakeRoomWaitersAt(uint64_t queuedNow);

  Queue queues_[2];
  // Lock order: roomMutex_, then a waiter's signal, then a queue's mutex.
  DLEMutex roomMutex_;
  struct RoomWaiter {
    StopSignal* signal;
    const uint8_t* buffer;
    uint64_t maxJobs;
  };
  std::vector<RoomWaiter> roomWaiters_;
  std::atomic<uint64_t> roomWakeUps_{0};
};

}  // namespace zevado
