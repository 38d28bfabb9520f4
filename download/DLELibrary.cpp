/*
 * Creates and destroys the library reference and the downloader handles, passing them back through
 * pointers to pointers. A pointer must be null before creation, since a set one counts as
 * existing, and closing nulls it again.
 */
#include "download/DLELibrary.h"

#include <new>

#include "download/DLEErrorCode.h"
#include "download/EngineLog.h"

namespace zevado {

int32_t initializeLibRef(DLELibRef** libRef) {
  openEngineLog();
  engineLogger().info("*******************start of Download****************");
  engineLogger().info("Zevado Version is %s", kEngineVersion);
  if (!libRef) return DLE_INVALID_ARGUMENT;
  if (*libRef) {
    engineLogger().trace("lib ref already initialized");
    return DLE_ALREADY_DONE;
  }
  *libRef = new (std::nothrow) DLELibRef();
  return *libRef ? DLE_OK : DLE_FAILURE;
}

int32_t closeLibRef(DLELibRef** libRef) {
  if (!libRef || !*libRef) return DLE_INVALID_ARGUMENT;
  engineLogger().info("*******************End****************\n\n");
  // The end line above needs the log still open, so the log closes after it.
  closeEngineLog();
  delete *libRef;
  *libRef = nullptr;
  return DLE_OK;
}

int32_t createFileDownloader(DLELibRef* libRef, DLEFileDownloader** handle) {
  if (!libRef || !handle) {
    engineLogger().warn("DLELibrary", "createFileDownloader: invalid param");
    return DLE_INVALID_ARGUMENT;
  }
  if (*handle) return DLE_ALREADY_DONE;
  *handle = new (std::nothrow) DLEFileDownloader();
  // A downloader that was allocated but reports itself invalid is deleted here, so the caller gets
  // the same null handle and DLE_FAILURE as when allocation fails.
  if (*handle && !(*handle)->isValid()) {
    delete *handle;
    *handle = nullptr;
  }
  if (!*handle) {
    engineLogger().warn("DLELibrary", "failed to create file downloader");
    return DLE_FAILURE;
  }
  return DLE_OK;
}

int32_t closeFileDownloader(DLEFileDownloader** handle) {
  if (!handle || !*handle) {
    engineLogger().warn("DLELibrary", "closeFileDownloader: invalid param");
    return DLE_INVALID_ARGUMENT;
  }
  // The result is saved first because the object is gone after the delete.
  int32_t result = (*handle)->close();
  delete *handle;
  *handle = nullptr;
  return result;
}

}  // namespace zevado
