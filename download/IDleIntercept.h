#pragma once
// The listener interface a client implements to receive engine events
// (event types and data records in DLEEvents.h).

#include <cstdint>

namespace zevado {

class IDleIntercept {
 public:
  virtual ~IDleIntercept() = default;
  // data is valid only during the call (null with size 0 for DLE_EVENT_STARTED).
  // DLE_STOP_DELIVERY (-5) keeps this event from listeners registered after
  // this one. For events 2 and 3 any non-zero result marks the segment invalid.
  // Listeners must return quickly and must not register listeners from here.
  virtual int32_t onEvent(int32_t eventType, const void* data, uint64_t size) = 0;
};

}  // namespace zevado
