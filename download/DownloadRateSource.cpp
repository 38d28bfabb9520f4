/*
 * Forwards each call straight to the download state and keeps no copy, so every reading is current
 * and reports go out on the calling thread.
 */
#include "download/DownloadRateSource.h"

#include "download/BaseJob.h"
#include "download/DownloadGlobalData.h"

namespace zevado {

uint64_t DownloadRateSource::bytesReceivedTotal() { return data_.bytesReceivedTotal(); }

uint64_t DownloadRateSource::serializationQueueLength() {
  return data_.getQueueLength(SERIALIZATION_QUEUE);
}

void DownloadRateSource::deliverAdaptiveState(const DLEAdaptiveState& state) {
  data_.dispatchEvent(DLE_EVENT_ADAPTIVE_STATE, &state, sizeof state);
}

}  // namespace zevado
