#pragma once
// One downloader handle per file, made by createFileDownloader and destroyed
// by closeFileDownloader. The handle owns the file download manager that does
// the work; every per-file call forwards to it (results as the manager's:
// FileDownloadManager.h).
//
// close may be called any number of times (the destructor closes again); each
// stops the download and joins its threads, and a closed handle needs init
// again before it can run.

#include <cstdint>
#include <memory>

#include "download/DLEErrorInfo.h"
#include "download/DLEInputStructure.h"
#include "download/DLEPreference.h"
#include "download/FileDownloadManager.h"
#include "download/IDleIntercept.h"

namespace zevado {

class DLEFileDownloader {
 public:
  // The real HTTP side.
  DLEFileDownloader();
  // The real HTTP side on the given clock (tools); the clock outlives the handle.
  explicit DLEFileDownloader(Clock& clock);
  // A handle over a given manager (tests, tools); null makes an invalid handle.
  explicit DLEFileDownloader(std::unique_ptr<FileDownloadManager> manager);
  ~DLEFileDownloader();
  DLEFileDownloader(const DLEFileDownloader&) = delete;
  DLEFileDownloader& operator=(const DLEFileDownloader&) = delete;

  int32_t init(const DLEInputStructure& input);
  int32_t addIntercept(int32_t eventType, IDleIntercept* listener);
  int32_t getFileSize(uint64_t& size, bool& rangesSupported);
  int32_t run();
  int32_t pause();
  int32_t resume();
  int32_t setPreference(const DLEPreference& preference);
  int32_t getLastError(DLEErrorInfo& error);
  // Stops the download and ends its threads. 0.
  int32_t close();

  bool isValid() const { return valid_ && manager_ != nullptr; }
  // The manager behind the handle (null for an invalid handle).
  FileDownloadManager* manager() { return manager_.get(); }

 private:
  std::unique_ptr<FileDownloadManager> manager_;
  bool valid_ = true;
};

}  // namespace zevado
