#pragma once
// Activity of one downloader thread, read by the monitor for the dead-connection
// check and DLE_EVENT_THREAD_STATE. Times are seconds since the epoch (the engine clock's
// wall time); 0 means "none yet".

#include <cstdint>

namespace zevado {

struct ThreadStats {
  int64_t jobStartTime = 0;
  int64_t lastActivityTime = 0;
  int64_t jobEndTime = 0;
  bool active = false;
  uint64_t bytesReceived = 0;
};

}  // namespace zevado
