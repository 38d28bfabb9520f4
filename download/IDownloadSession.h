#pragma once
// What the download state needs of the HTTP session of one download: the
// object every communicator of the download is initialised with (proxy
// manager, settings), made once per handle and given a fresh proxy manager
// when a paused download resumes. The HTTP session implements it (or a thin
// wrapper around it does); tests use a fake.
//
// Contract:
// - init(settings, error): binds the download's settings (not owned; they
//   outlive the session) and makes a new proxy manager. A null settings
//   pointer fails with error -10 (ERROR_INVALID_CONFIGURATION), user-retryable,
//   "Input preference is null". True on success.
// - recreateProxyManager(): the system proxy settings are read again into a
//   new proxy manager; the previous one is released once no request uses it.
//   Called between runs, never while a request of this download is open.
// - httpSession(): what IHttpCommunicator::init receives; valid from init to
//   the destruction of the session; null before init.
// - setEntityTag(etag): the ETag the size request of this run returned (""
//   when none, e.g. a single stream). Ranged requests of the download compare
//   the server's answers against it to notice a file that changed during the
//   run. Called before any ranged request of the run is made.
// - The session is destroyed with the download state, after every job and
//   communicator of the download is gone.

#include <string>

#include "download/DLEErrorInfo.h"

namespace zevado {

class DownloadSettings;
class HttpSession;

class IDownloadSession {
 public:
  virtual ~IDownloadSession() = default;

  virtual bool init(DownloadSettings* settings, DLEErrorInfo& error) = 0;
  virtual bool recreateProxyManager() = 0;
  virtual HttpSession* httpSession() = 0;
  virtual void setEntityTag(const std::string& etag) = 0;
};

}  // namespace zevado
