#pragma once
// The listener interface a client implements to receive engine events
// (event types and data records in DLEEvents.h).
//
// Threads: events arrive on the engine's threads (DLE_EVENT_ETAG on the
// thread that asks for the size, DLE_EVENT_VALIDATE_SEGMENT on downloader
// threads, DLE_EVENT_SEGMENT_WRITTEN on the file-serializer thread,
// DLE_EVENT_STARTED and DLE_EVENT_PROGRESS after a resume on the thread that
// calls run, the others on the monitor thread), and calls on different threads
// may run at the same time: delivery works from a snapshot of the listener
// list and holds no engine lock, so the hashing of segments in
// DLE_EVENT_VALIDATE_SEGMENT proceeds on several threads at once. A listener
// must therefore be thread-safe. What the engine guarantees:
// - for each segment, DLE_EVENT_VALIDATE_SEGMENT (received) precedes
//   DLE_EVENT_SEGMENT_WRITTEN (on disk), and a segment rejected in
//   DLE_EVENT_VALIDATE_SEGMENT gets no DLE_EVENT_SEGMENT_WRITTEN for that
//   attempt;
// - a listener added before the download runs sees every event of the run;
// - listeners of one event are called in registration order, and a listener
//   added during a delivery takes part from the next delivery on.

#include <cstdint>

namespace zevado {

class IDleIntercept {
 public:
  virtual ~IDleIntercept() = default;
  // data is valid only during the call (null with size 0 for DLE_EVENT_STARTED).
  // DLE_STOP_DELIVERY (-5) keeps this event from listeners registered after
  // this one. For DLE_EVENT_VALIDATE_SEGMENT and DLE_EVENT_SEGMENT_WRITTEN any non-zero result
  // marks the segment invalid. Listeners must return quickly.
  virtual int32_t onEvent(int32_t eventType, const void* data, uint64_t size) = 0;
};

}  // namespace zevado
