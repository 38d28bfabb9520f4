#pragma once
// The download state's session over the engine's HttpSession: what the
// communicators of one download share (settings, proxy manager, cookie store,
// network options, the run's ETag). The HttpSession is owned; its seams (proxy
// provider, cookie store, clock, options) are set through session() before
// init.

#include <string>

#include "download/HttpSession.h"
#include "download/IDownloadSession.h"

namespace zevado {

class DownloadHttpSession final : public IDownloadSession {
 public:
  bool init(DownloadSettings* settings, DLEErrorInfo& error) override {
    return session_.init(settings, &error);
  }
  bool recreateProxyManager() override {
    session_.recreateProxyManager();
    return true;
  }
  HttpSession* httpSession() override { return &session_; }
  void setEntityTag(const std::string& etag) override { session_.setRunETag(etag); }

  HttpSession& session() { return session_; }

 private:
  HttpSession session_;
};

}  // namespace zevado
