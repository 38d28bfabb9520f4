/*
 * Forwards each call on a download handle to the manager it owns, after checking that there is
 * one. A handle without a manager answers by itself: init fails, addIntercept, getLastError and
 * close report DLE_OK, and the remaining calls report DLE_NOT_INITIALISED. Construction failures
 * derived from std::exception thus surface as result codes from later calls, not as exceptions.
 */
#include "download/DLEFileDownloader.h"

#include <exception>
#include <utility>

#include "download/DLEErrorCode.h"

namespace zevado {

DLEFileDownloader::DLEFileDownloader() : DLEFileDownloader(Clock::system()) {}

DLEFileDownloader::DLEFileDownloader(Clock& clock) {
  try {
    manager_ = std::make_unique<FileDownloadManager>(clock);
  } catch (const std::exception&) {
    // No memory for the manager or its HTTP side: the handle stays invalid.
    manager_.reset();
  }
  valid_ = manager_ != nullptr;
}

// valid_ tests the member after the move; this depends on manager_ being declared before valid_.
DLEFileDownloader::DLEFileDownloader(std::unique_ptr<FileDownloadManager> manager)
    : manager_(std::move(manager)), valid_(manager_ != nullptr) {}

// The manager's destructor stops and joins whatever a missing close left running.
DLEFileDownloader::~DLEFileDownloader() { close(); }

int32_t DLEFileDownloader::init(const DLEInputStructure& input) {
  return isValid() ? manager_->init(input) : DLE_FAILURE;
}

int32_t DLEFileDownloader::addIntercept(int32_t eventType, IDleIntercept* listener) {
  return isValid() ? manager_->addIntercept(eventType, listener) : DLE_OK;
}

int32_t DLEFileDownloader::getFileSize(uint64_t& size, bool& rangesSupported) {
  return isValid() ? manager_->getFileSize(size, rangesSupported) : DLE_NOT_INITIALISED;
}

int32_t DLEFileDownloader::run() {
  return isValid() ? manager_->runThisThread() : DLE_NOT_INITIALISED;
}

int32_t DLEFileDownloader::pause() { return isValid() ? manager_->pause() : DLE_NOT_INITIALISED; }

int32_t DLEFileDownloader::resume() { return isValid() ? manager_->resume() : DLE_NOT_INITIALISED; }

int32_t DLEFileDownloader::setPreference(const DLEPreference& preference) {
  return isValid() ? manager_->setPreference(preference) : DLE_NOT_INITIALISED;
}

int32_t DLEFileDownloader::getLastError(DLEErrorInfo& error) {
  if (!isValid()) {
    // Overwrites whatever the caller passed in, so old error data is not mistaken for this
    // handle's.
    error = DLEErrorInfo{};
    return DLE_OK;
  }
  return manager_->getLastError(error);
}

int32_t DLEFileDownloader::close() { return isValid() ? manager_->close() : DLE_OK; }

}  // namespace zevado
