#pragma once
// The engine's current error as a client reads it (getLastError, DLE_EVENT_ERROR).

#include <cstdint>
#include <string>

#include "download/DLEErrorCode.h"

namespace zevado {

struct DLEErrorInfo {
  int32_t errorType = ERROR_NONE;  // a DLEErrorCode
  int64_t extendedErrorCode = 0;   // HTTP status, errno or an engine code
  std::string message;
  int64_t retryWaitSeconds = 0;  // meaningful with ACTION_WAIT_AND_RETRY
  bool userRetryable = true;
  int32_t recoveryAction = ACTION_PAUSE;  // a DLERecoveryAction
};

}  // namespace zevado
