#pragma once
// One downloader handle per file, made by createFileDownloader and destroyed
// by closeFileDownloader. The handle owns the file download manager that does
// the work; the per-file calls (init, addIntercept, getFileSize, run, pause,
// resume, setPreference, getLastError) forward to it.

#include <cstdint>

namespace zevado {

class DLEFileDownloader {
 public:
  DLEFileDownloader() = default;
  ~DLEFileDownloader();
  DLEFileDownloader(const DLEFileDownloader&) = delete;
  DLEFileDownloader& operator=(const DLEFileDownloader&) = delete;

  // Stops the download and ends its threads. 0.
  int32_t close();

  bool isValid() const { return valid_; }

 private:
  bool valid_ = true;
};

}  // namespace zevado
