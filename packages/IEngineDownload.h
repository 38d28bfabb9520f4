#pragma once
// The download engine's per-file calls as the package download manager uses
// them, so the bridge can run over a scripted engine in tests. The real one
// (EngineDownload) forwards to a DLEFileDownloader made by the engine library.

#include <cstdint>

#include "download/DLEErrorInfo.h"
#include "download/DLEInputStructure.h"
#include "download/DLEPreference.h"
#include "download/IDleIntercept.h"

namespace zzpackages {

class IEngineDownload {
 public:
  virtual ~IEngineDownload() = default;
  virtual int32_t init(const zevado::DLEInputStructure& input) = 0;
  virtual int32_t addIntercept(int32_t eventType, zevado::IDleIntercept* listener) = 0;
  virtual int32_t getFileSize(uint64_t& size, bool& rangesSupported) = 0;
  virtual int32_t run() = 0;
  virtual int32_t pause() = 0;
  virtual int32_t resume() = 0;
  // 0 applied; 20 running; -3 rejected; -4 not initialised.
  virtual int32_t setPreference(const zevado::DLEPreference& preference) = 0;
  virtual int32_t getLastError(zevado::DLEErrorInfo& error) = 0;
  virtual int32_t close() = 0;
};

}  // namespace zzpackages
