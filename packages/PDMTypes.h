#pragma once
// The package download manager's client contract: what a client fills
// (PDMInitData), what it reads back (PDMStatus, PDMErrorInfo), the state and
// error values, and the listener interface.

#include <cstdint>
#include <string>

#include "download/DLEPreference.h"

namespace zzpackages {

// What is downloaded and where; the value picks the workflow's state table.
enum PDMOperationMode : int32_t {
  PDM_MODE_PACKAGE_FROM_URL = 0,    // manifest URL -> new working folder; extract into operationUrl
  PDM_MODE_SINGLE_FILE = 1,         // one file from initiatorUrl into operationUrl
  PDM_MODE_PACKAGE_FROM_XML = 2,    // manifest text; download and unpack in operationUrl
  PDM_MODE_PACKAGE_OVERLAPPED = 3,  // as 2, unpacked while it downloads
};

// Tested as bit flags by the manager thread.
enum PDMState : int32_t {
  PDM_STATE_PAUSED = 1,
  PDM_STATE_RETRYABLE_ERROR = 2,
  PDM_STATE_FATAL_ERROR = 4,
  PDM_STATE_NOT_STARTED = 8,  // also after cancel
  PDM_STATE_RUNNING = 16,
  PDM_STATE_FINISHED = 32,
  PDM_STATE_FINISHED_EXTRACTION_FAILED = 64,
  PDM_STATE_FINISHED_EXTRACTION_DONE = 128,
};

enum PDMErrorCode : int32_t {
  PDM_ERROR_NONE = 0,
  PDM_ERROR_MANIFEST_OR_VALIDATION = -3,
  PDM_ERROR_LOCAL_FILE = -190,
  PDM_ERROR_ACTION_WITHOUT_KIND = -201,
  PDM_ERROR_ENGINE = -210,
  PDM_ERROR_SIGNATURE = -220,
  PDM_ERROR_EXTRACTION = -230,
};

enum PDMEventType : int32_t {
  PDM_EVENT_STATUS = 0,
  PDM_EVENT_ERROR = 1,
};

enum PDMClientAction : int32_t {
  PDM_ACTION_PAUSE = 0,
  PDM_ACTION_RESUME = 1,
  PDM_ACTION_STOP = 2,
};

class IPdmIntercept {
 public:
  virtual ~IPdmIntercept() = default;
  // Called on the manager thread inside a workflow step. `record` is a copy of
  // the instance's PDMStatus (status) or PDMErrorInfo (error), valid during the
  // call only. The listener must not call back into the handle. Result ignored.
  virtual int32_t onEvent(const int32_t* eventType, const void* record, uint64_t size) = 0;
};

struct PDMInitData {
  int32_t mode = PDM_MODE_SINGLE_FILE;
  std::string assetBaseUrl;
  std::string initiatorUrl;  // mode 0: manifest URL; mode 1: the file's URL
  std::string headCallUrl;   // mode 1: URL of the size request (empty: the file's)
  std::string initiatorData;  // modes 2 and 3: the manifest XML
  std::string operationUrl;   // the operation folder
  std::string targetFileName;
  std::string extractionFolder;  // mode 3
  int32_t unzipEntryMode = -1;
  bool reservedFlag = true;
  bool verifySignature = true;
  bool sendUserAgent = false;
  IPdmIntercept* intercept = nullptr;  // not owned
  uint64_t expectedFileSize = 0;
  zevado::DLEPreference preference;
};

struct PDMStatus {
  int32_t progress = -1;
  uint64_t assetSize = 0;
  int32_t state = PDM_STATE_NOT_STARTED;
  uint64_t extractedBytes = 0;
};

struct PDMErrorInfo {
  int32_t code = PDM_ERROR_NONE;
  bool userRetryable = true;
  std::string errorChain;
  std::string detail;
};

}  // namespace zzpackages
