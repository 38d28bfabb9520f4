#include "download/JobPoolContainer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "download/DownloadJob.h"
#include "download/EngineLog.h"
#include "download/FileSerializerJob.h"

namespace zevado {

JobPoolContainer::JobPoolContainer() {
  for (Queue& q : queues_) q.mutex.init();
  roomMutex_.init();
}

JobPoolContainer::~JobPoolContainer() { clearAll(); }

JobPoolContainer::Queue* JobPoolContainer::queue(int32_t queueId) {
  if (queueId != DOWNLOAD_QUEUE && queueId != SERIALIZATION_QUEUE) return nullptr;
  return &queues_[queueId];
}

bool JobPoolContainer::insert(std::unique_ptr<BaseJob> job, int32_t queueId, bool atFront) {
  Queue* q = queue(queueId);
  if (!job || q == nullptr) {
    engineLogger().warn("JobPoolContainer",
                        atFront ? "JobPoolContainer::enqueueJobAtFront : invalid parameters. "
                                : "JobPoolContainer::enqueueJob : invalid parameters. ");
    return false;
  }
  std::lock_guard<DLEMutex> lock(q->mutex);
  try {
    if (atFront)
      q->jobs.push_front(std::move(job));
    else
      q->jobs.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Under the lock: a waiter is removed (and may go away) only while holding it.
  for (StopSignal* waiter : q->waiters) waiter->request();
  return true;
}

bool JobPoolContainer::enqueueJob(std::unique_ptr<BaseJob> job, int32_t queueId) {
  return insert(std::move(job), queueId, false);
}

bool JobPoolContainer::enqueueJobAtFront(std::unique_ptr<BaseJob> job, int32_t queueId) {
  return insert(std::move(job), queueId, true);
}

bool JobPoolContainer::popNextJob(std::unique_ptr<BaseJob>* job, int32_t queueId) {
  Queue* q = queue(queueId);
  if (job == nullptr || q == nullptr) {
    engineLogger().warn("JobPoolContainer", "JobPoolContainer::popNextJob : invalid parameters. ");
    return false;
  }
  uint64_t queuedNow = 0;
  {
    std::lock_guard<DLEMutex> lock(q->mutex);
    if (q->jobs.empty()) return false;
    *job = std::move(q->jobs.front());
    q->jobs.pop_front();
    queuedNow = q->jobs.size();
  }
  if (queueId == SERIALIZATION_QUEUE) wakeRoomWaitersAt(queuedNow);
  return true;
}

void JobPoolContainer::wakeRoomWaitersAt(uint64_t queuedNow) {
  std::lock_guard<DLEMutex> lock(roomMutex_);
  // A waiter for room goes on once fewer than its maxJobs writes are queued,
  // and only the write that brings the queue down to maxJobs - 1 makes that
  // room: every later one finds it gone on already. Waking all of them for
  // every write taken woke each waiting downloader once per segment written,
  // a futex round trip each that grew with the thread count. Writes are taken
  // one at a time, so every count on the way down is seen by one call here.
  for (const RoomWaiter& waiter : roomWaiters_)
    if (waiter.buffer == nullptr && (waiter.maxJobs == 0 || queuedNow + 1 == waiter.maxJobs)) {
      roomWakeUps_.fetch_add(1);
      waiter.signal->wake();
    }
}

void JobPoolContainer::wakeRoomWaiters(const uint8_t* buffer, bool all) {
  std::lock_guard<DLEMutex> lock(roomMutex_);
  // Only the waiters of this event: waking every waiting downloader for each
  // chunk written costs a futex round trip each for nothing.
  for (const RoomWaiter& waiter : roomWaiters_)
    if (all || waiter.buffer == buffer) waiter.signal->wake();
}

void JobPoolContainer::chunkReleased(const uint8_t* buffer) {
  if (buffer != nullptr) wakeRoomWaiters(buffer);
}

bool JobPoolContainer::waitForSerializationRoom(uint64_t maxJobs, StopSignal& stop) {
  if (maxJobs == 0) return !stop.requested();
  return waitAsRoomWaiter([&] { return getQueueLength(SERIALIZATION_QUEUE) < maxJobs; }, stop,
                          nullptr, maxJobs);
}

bool JobPoolContainer::waitForBufferRelease(const std::weak_ptr<uint8_t[]>& buffer,
                                            StopSignal& stop) {
  std::shared_ptr<uint8_t[]> held = buffer.lock();
  if (!held) return !stop.requested();
  const uint8_t* address = held.get();
  held.reset();  // the wait must not hold the buffer itself
  return waitAsRoomWaiter([&] { return buffer.expired(); }, stop, address);
}

bool JobPoolContainer::waitAsRoomWaiter(const std::function<bool()>& done, StopSignal& stop,
                                        const uint8_t* buffer, uint64_t maxJobs) {
  // Nothing to wait for: no registration (and no lock) at all.
  if (done()) return !stop.requested();
  {
    std::lock_guard<DLEMutex> lock(roomMutex_);
    try {
      roomWaiters_.push_back(RoomWaiter{&stop, buffer, maxJobs});
    } catch (const std::bad_alloc&) {
      return !stop.requested();  // no room to wait: go on without waiting
    }
  }
  bool met = stop.waitUntil(done);
  std::lock_guard<DLEMutex> lock(roomMutex_);
  auto found = std::find_if(roomWaiters_.begin(), roomWaiters_.end(),
                            [&](const RoomWaiter& w) { return w.signal == &stop; });
  if (found != roomWaiters_.end()) roomWaiters_.erase(found);
  return met;
}

size_t JobPoolContainer::serializationRoomWaiters() {
  std::lock_guard<DLEMutex> lock(roomMutex_);
  return roomWaiters_.size();
}

uint64_t JobPoolContainer::getQueueLength(int32_t queueId) {
  Queue* q = queue(queueId);
  if (q == nullptr) return 0;
  std::lock_guard<DLEMutex> lock(q->mutex);
  return q->jobs.size();
}

bool JobPoolContainer::createAndAddDownloadingJob(DownloadGlobalData* data,
                                                  const SegmentPool::SegmentPtr& segment,
                                                  uint64_t segmentIndex,
                                                  uint64_t bytesAlreadyDownloaded, bool atFront) {
  if (!segment) {
    engineLogger().warn("JobPoolContainer",
                        "JobPoolContainer::createAndAddDownloadingJob : invalid param");
    return false;
  }
  std::unique_ptr<DownloadJob> job(new (std::nothrow)
                                       DownloadJob(static_cast<int32_t>(segmentIndex)));
  if (!job || !job->initialize(data, segment, bytesAlreadyDownloaded)) return false;
  return atFront ? enqueueJobAtFront(std::move(job), DOWNLOAD_QUEUE)
                 : enqueueJob(std::move(job), DOWNLOAD_QUEUE);
}

bool JobPoolContainer::createAndAddSerializationJob(DownloadGlobalData* data,
                                                    const SegmentPool::SegmentPtr& segment,
                                                    uint64_t segmentIndex, uint32_t bufferOffset,
                                                    uint32_t length, uint64_t fileOffset,
                                                    bool lastChunk, uint64_t truncateTo,
                                                    uint64_t generation) {
  if (!segment) {
    engineLogger().warn("JobPoolContainer",
                        "JobPoolContainer::createAndAddSerializationJob : invalid param");
    return false;
  }
  std::unique_ptr<FileSerializerJob> job(new (std::nothrow)
                                             FileSerializerJob(static_cast<int32_t>(segmentIndex)));
  if (!job || !job->initialize(data, segment, fileOffset, length, bufferOffset, lastChunk)) {
    engineLogger().warn(
        "JobPoolContainer",
        "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
    return false;
  }
  job->setTruncation(truncateTo);
  job->setGeneration(generation);
  if (!enqueueJob(std::move(job), SERIALIZATION_QUEUE)) {
    engineLogger().warn(
        "JobPoolContainer",
        "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
    return false;
  }
  return true;
}

void JobPoolContainer::clearAll() {
  for (Queue& q : queues_) {
    std::deque<std::unique_ptr<BaseJob>> dropped;
    {
      std::lock_guard<DLEMutex> lock(q.mutex);
      dropped.swap(q.jobs);
    }
    // Jobs go outside the lock: a job's destructor may touch its segment.
  }
  wakeRoomWaiters(nullptr, true);
}

void JobPoolContainer::addWaiter(int32_t queueId, StopSignal* waiter) {
  Queue* q = queue(queueId);
  if (q == nullptr || waiter == nullptr) return;
  std::lock_guard<DLEMutex> lock(q->mutex);
  if (std::find(q->waiters.begin(), q->waiters.end(), waiter) == q->waiters.end())
    q->waiters.push_back(waiter);
}

void JobPoolContainer::removeWaiter(int32_t queueId, StopSignal* waiter) {
  Queue* q = queue(queueId);
  if (q == nullptr) return;
  std::lock_guard<DLEMutex> lock(q->mutex);
  q->waiters.erase(std::remove(q->waiters.begin(), q->waiters.end(), waiter), q->waiters.end());
}

}  // namespace zevado
