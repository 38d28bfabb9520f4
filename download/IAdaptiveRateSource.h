#pragma once
// What the adaptive thread-count controller reads and where it reports: the
// download's received-byte counter, the length of its serialization queue,
// and the delivery of DLE_EVENT_ADAPTIVE_STATE. The file download manager gives it the
// download state (DownloadRateSource); tests give it a fake.
//
// Called only from the monitor thread; implementations read values that other
// threads update, so each call must be safe against those writers.

#include <cstdint>

#include "download/DLEEvents.h"

namespace zevado {

class IAdaptiveRateSource {
 public:
  virtual ~IAdaptiveRateSource() = default;
  // Bytes received from the network since the run started (may be reset by a
  // new run; the controller treats a smaller value as a new reference).
  virtual uint64_t bytesReceivedTotal() = 0;
  // Jobs waiting in the serialization queue.
  virtual uint64_t serializationQueueLength() = 0;
  // Sends DLE_EVENT_ADAPTIVE_STATE with the record (valid only during the call).
  virtual void deliverAdaptiveState(const DLEAdaptiveState& state) = 0;
};

}  // namespace zevado
