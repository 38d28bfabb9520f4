/*
 * Holds the shared state of a download's requests. init must succeed first, since it sets the
 * settings and the first proxy manager. The mutex guards only the proxy manager pointer and the
 * run's ETag; the other pointers are read without it.
 */
#include "download/HttpSession.h"

#include "download/EngineLog.h"

namespace zevado {

HttpSession::HttpSession()
    : proxyProvider_(&systemProxyProvider()),
      cookieStore_(&CookieStore::shared()),
      clock_(&Clock::system()),
      random_(&RandomSource::system()) {}

bool HttpSession::init(DownloadSettings* settings, DLEErrorInfo* error) {
  // Returns before anything is changed, so a failed call leaves earlier settings and proxy manager
  // in place.
  if (!settings) {
    engineLogger().error("HttpSession", "HttpSession::init : Input preference is null");
    if (error) {
      error->errorType = ERROR_INVALID_CONFIGURATION;
      error->extendedErrorCode = 0;
      error->message = "Input preference is null";
      error->userRetryable = true;
    }
    return false;
  }
  settings_ = settings;
  auto manager = std::make_shared<ProxyManager>(*proxyProvider_);
  std::lock_guard<std::mutex> lock(mutex_);
  proxyManager_ = std::move(manager);
  return true;
}

bool HttpSession::isInitialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxyManager_ != nullptr;
}

void HttpSession::recreateProxyManager() {
  // Built before locking, so callers of proxyManager() wait only for the pointer to be replaced,
  // not for construction.
  auto manager = std::make_shared<ProxyManager>(*proxyProvider_);
  std::lock_guard<std::mutex> lock(mutex_);
  proxyManager_ = std::move(manager);
}

std::shared_ptr<ProxyManager> HttpSession::proxyManager() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxyManager_;
}

void HttpSession::setRunETag(const std::string& etag) {
  std::lock_guard<std::mutex> lock(mutex_);
  runETag_ = etag;
}

std::string HttpSession::runETag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runETag_;
}

}  // namespace zevado
