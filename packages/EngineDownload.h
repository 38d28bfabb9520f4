#pragma once
// EngineDownload: IEngineDownload over one engine DLEFileDownloader handle,
// made from the process's library reference and destroyed with this object.

#include <memory>

#include "download/DLEFileDownloader.h"
#include "download/DLELibrary.h"
#include "packages/IEngineDownload.h"

namespace zzpackages {

class EngineDownload : public IEngineDownload {
 public:
  // Null when the engine cannot make a handle (no library reference).
  static std::unique_ptr<EngineDownload> create(zevado::DLELibRef* libRef);
  ~EngineDownload() override;

  int32_t init(const zevado::DLEInputStructure& input) override { return handle_->init(input); }
  int32_t addIntercept(int32_t eventType, zevado::IDleIntercept* listener) override {
    return handle_->addIntercept(eventType, listener);
  }
  int32_t getFileSize(uint64_t& size, bool& rangesSupported) override {
    return handle_->getFileSize(size, rangesSupported);
  }
  int32_t run() override { return handle_->run(); }
  int32_t pause() override { return handle_->pause(); }
  int32_t resume() override { return handle_->resume(); }
  int32_t setPreference(const zevado::DLEPreference& preference) override {
    return handle_->setPreference(preference);
  }
  int32_t getLastError(zevado::DLEErrorInfo& error) override { return handle_->getLastError(error); }
  int32_t close() override { return handle_->close(); }

 private:
  explicit EngineDownload(zevado::DLEFileDownloader* handle) : handle_(handle) {}
  zevado::DLEFileDownloader* handle_;
};

}  // namespace zzpackages
