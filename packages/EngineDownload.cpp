/*
 * Ties an engine downloader handle to one object's lifetime: create wraps a handle only if the
 * engine made one, the destructor closes it.
 */
#include "packages/EngineDownload.h"

namespace zzpackages {

std::unique_ptr<EngineDownload> EngineDownload::create(zevado::DLELibRef* libRef) {
  zevado::DLEFileDownloader* handle = nullptr;
  if (zevado::createFileDownloader(libRef, &handle) != 0 || !handle) return nullptr;
  return std::unique_ptr<EngineDownload>(new EngineDownload(handle));
}

EngineDownload::~EngineDownload() { zevado::closeFileDownloader(&handle_); }

}  // namespace zzpackages
