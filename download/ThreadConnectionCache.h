#pragma once
// Connection slots kept per thread, so that the requests a downloader thread
// makes one after the other (one communicator per job) reuse its connections.
//
// borrow() lends a slot of the calling thread's cache (a new one when the
// cache has none idle); giveBack() returns it to the cache it came from, from
// any thread: a slot is never used by two requests at once, so handing it
// back from the thread that cancelled its request is safe. A slot whose
// thread has ended, or that finds its cache full, is destroyed instead. Each
// thread keeps at most kMaxIdle slots; they are destroyed when it ends.

#include <cstddef>
#include <memory>

#include "download/ConnectionSlot.h"

namespace zevado {

class ThreadConnectionCache {
 public:
  static constexpr size_t kMaxIdle = 2;

  // Null when libcurl cannot make the handles.
  static std::unique_ptr<ConnectionSlot> borrow();
  static void giveBack(std::unique_ptr<ConnectionSlot> slot);
  // Idle slots of the calling thread (for tests).
  static size_t idleCount();
};

}  // namespace zevado
