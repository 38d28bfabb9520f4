#pragma once
// Public error codes of the download engine (the errorType of DLEErrorInfo).

#include <cstdint>

namespace zevado {

enum DLEErrorCode : int32_t {
  ERROR_NONE = 0,
  ERROR_HTTP_INVALID_URL = -4,
  ERROR_CLIENT_AUTHENTICATION_REQUIRED = -7,
  ERROR_PROXY_AUTHENTICATION_REQUIRED = -8,
  ERROR_UNKNOWN = -9,
  ERROR_INVALID_CONFIGURATION = -10,
  ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED = -15,
  ERROR_WRITE_PERMISSION = -20,
  ERROR_OUTPUT_DISK_FULL = -30,
  ERROR_HTTP_FAILURE = -40,
  ERROR_SERVER_UNRESPONSIVE = -45,
  ERROR_NETWORK_UNAVAILABLE = -50,
  ERROR_BITS_SWAPPED_ON_SERVER = -55,
  ERROR_DOWNLOAD_FILE_INVALID = -60,
  ERROR_FILE_HANDLING = -70,
  ERROR_BAD_PATH_NAME = -80,
  ERROR_PATH_TOO_LONG = -90,
  ERROR_RENAME_FAILED = -100,
};

// Results of the engine's calls besides 0 (success) and the negative failures.
enum DLECallResult : int32_t {
  DLE_OK = 0,
  DLE_NOT_RUNNING = 10,
  DLE_RUNNING = 20,
  DLE_ALREADY_DONE = 30,
  DLE_FAILURE = -1,
  DLE_REQUEST_FAILED = -2,
  DLE_INVALID_ARGUMENT = -3,
  DLE_NOT_INITIALISED = -4,
  DLE_FILE_CHANGED = -999,
};

// Retry decisions (recoveryAction of DLEErrorInfo).
enum DLERecoveryAction : int32_t {
  ACTION_PAUSE = 0,           // pause; the user may retry
  ACTION_RETRY_NOW = 1,       // retry at once
  ACTION_FATAL = 2,           // stop the download for good
  ACTION_FATAL_CLEANUP = 3,   // stop for good and delete what was downloaded
  ACTION_FILE_CHANGED = 4,    // the file changed on the server
  ACTION_WAIT_AND_RETRY = 5,  // wait retryWaitSeconds, then retry
  ACTION_RETRY_LIMIT = 6,     // retried too often: stop for good
  ACTION_NONE = 7,            // nothing to do
};

}  // namespace zevado
