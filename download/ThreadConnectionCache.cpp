#include "download/ThreadConnectionCache.h"

#include <mutex>
#include <vector>

namespace zevado {

namespace {

struct Cache {
  std::mutex mutex;
  std::vector<std::unique_ptr<ConnectionSlot>> idle;
};

std::shared_ptr<Cache>& threadCache() {
  thread_local std::shared_ptr<Cache> cache = std::make_shared<Cache>();
  return cache;
}

}  // namespace

std::unique_ptr<ConnectionSlot> ThreadConnectionCache::borrow() {
  std::shared_ptr<Cache>& cache = threadCache();
  std::unique_ptr<ConnectionSlot> slot;
  {
    std::lock_guard<std::mutex> lock(cache->mutex);
    if (!cache->idle.empty()) {
      slot = std::move(cache->idle.back());
      cache->idle.pop_back();
    }
  }
  if (!slot) {
    slot = std::make_unique<ConnectionSlot>();
    if (!slot->valid()) return nullptr;
  }
  slot->home_ = std::static_pointer_cast<void>(cache);
  return slot;
}

void ThreadConnectionCache::giveBack(std::unique_ptr<ConnectionSlot> slot) {
  if (!slot) return;
  // Nothing of the last request may call back into its communicator, and no
  // state of it may leak into the next one: a fresh easy handle (the
  // connections stay with the multi handle).
  if (!slot->renewEasy()) return;
  std::shared_ptr<Cache> cache = std::static_pointer_cast<Cache>(slot->home_.lock());
  if (!cache) return;  // its thread has ended
  std::lock_guard<std::mutex> lock(cache->mutex);
  if (cache->idle.size() < kMaxIdle) cache->idle.push_back(std::move(slot));
}

size_t ThreadConnectionCache::idleCount() {
  std::shared_ptr<Cache>& cache = threadCache();
  std::lock_guard<std::mutex> lock(cache->mutex);
  return cache->idle.size();
}

}  // namespace zevado
