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
  {
    std::lock_guard<DLEMutex> lock(q->mutex);
    if (q->jobs.empty()) return false;
    *job = std::move(q->jobs.front());
    q->jobs.pop_front();
  }
  if (queueId == SERIALIZATION_QUEUE) wakeRoomWaiters();
  return true;
}

void JobPoolContainer::wakeRoomWaiters() {
  std::lock_guard<DLEMutex> lock(roomMutex_);
  for (StopSignal* waiter : roomWaiters_) waiter->wake();
}

bool JobPoolContainer::waitForSerializationRoom(uint64_t maxJobs, StopSignal& stop) {
  if (maxJobs == 0) return !stop.requested();
  {
    std::lock_guard<DLEMutex> lock(roomMutex_);
    try {
      roomWaiters_.push_back(&stop);
    } catch (const std::bad_alloc&) {
      return !stop.requested();  // no room to wait: the queue just grows
    }
  }
  bool room = stop.waitUntil([&] { return getQueueLength(SERIALIZATION_QUEUE) < maxJobs; });
  std::lock_guard<DLEMutex> lock(roomMutex_);
  roomWaiters_.erase(std::remove(roomWaiters_.begin(), roomWaiters_.end(), &stop),
                     roomWaiters_.end());
  return room;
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
  wakeRoomWaiters();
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
