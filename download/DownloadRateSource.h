#pragma once
// The adaptive controller's view of a running download: the download state's
// received-byte counter, its serialization queue and its DLE_EVENT_ADAPTIVE_STATE listeners.

#include <cstdint>

#include "download/IAdaptiveRateSource.h"

namespace zevado {

class DownloadGlobalData;

class DownloadRateSource final : public IAdaptiveRateSource {
 public:
  // data outlives the object.
  explicit DownloadRateSource(DownloadGlobalData& data) : data_(data) {}

  uint64_t bytesReceivedTotal() override;
  uint64_t serializationQueueLength() override;
  void deliverAdaptiveState(const DLEAdaptiveState& state) override;

 private:
  DownloadGlobalData& data_;
};

}  // namespace zevado
