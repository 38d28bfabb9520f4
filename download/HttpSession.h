#pragma once
// What every HTTP communicator of one download shares: the download's
// settings (not owned), its proxy manager, the cookie store, the network
// options, the clock of its waits and the ETag of the current run.
//
// - init(settings) stores the settings and makes a new proxy manager from the
//   proxy provider. A null settings pointer fails with the error -10
//   (ERROR_INVALID_CONFIGURATION), user-retryable, "Input preference is null".
// - recreateProxyManager() gives the session a new proxy manager (the system
//   settings read again, as on resume); communicators that hold the previous
//   one keep it alive until their request ends.
// - The ETag of the run is the one the size request (or the resume file)
//   gave. When it is a strong ETag, ranged requests ask for the range only if
//   the file is still that version (If-Range); see HttpCommunicator.
//
// The seams (provider, cookie store, clock, random source, options) are set
// before init or while no request of the download runs; the objects handed in
// must outlive the session. proxyManager(), runETag() and setRunETag() may be
// called from any thread.

#include <memory>
#include <mutex>
#include <string>

#include "download/Clock.h"
#include "download/CookieStore.h"
#include "download/DLEErrorInfo.h"
#include "download/HttpTransportOptions.h"
#include "download/IProxyProvider.h"
#include "download/ProxyManager.h"
#include "download/RandomSource.h"

namespace zevado {

class DownloadSettings;

class HttpSession {
 public:
  HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  bool init(DownloadSettings* settings, DLEErrorInfo* error = nullptr);
  bool isInitialised() const;
  void recreateProxyManager();

  DownloadSettings* settings() const { return settings_; }
  // Null before init.
  std::shared_ptr<ProxyManager> proxyManager() const;

  void setProxyProvider(IProxyProvider& provider) { proxyProvider_ = &provider; }
  void setCookieStore(CookieStore& store) { cookieStore_ = &store; }
  void setClock(Clock& clock) { clock_ = &clock; }
  void setRandomSource(RandomSource& random) { random_ = &random; }
  CookieStore& cookieStore() const { return *cookieStore_; }
  Clock& clock() const { return *clock_; }
  RandomSource& randomSource() const { return *random_; }
  HttpTransportOptions& transportOptions() { return options_; }
  const HttpTransportOptions& transportOptions() const { return options_; }

  void setRunETag(const std::string& etag);
  std::string runETag() const;

 private:
  DownloadSettings* settings_ = nullptr;
  IProxyProvider* proxyProvider_;
  CookieStore* cookieStore_;
  Clock* clock_;
  RandomSource* random_;
  HttpTransportOptions options_;
  mutable std::mutex mutex_;  // proxyManager_, runETag_
  std::shared_ptr<ProxyManager> proxyManager_;
  std::string runETag_;
};

}  // namespace zevado
