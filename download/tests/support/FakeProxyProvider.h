#pragma once
// Proxy settings as a test sets them (none by default).

#include <mutex>
#include <string>

#include "download/IProxyProvider.h"

namespace zevado::testing {

class FakeProxyProvider : public IProxyProvider {
 public:
  zzplatform::SystemProxySettings currentSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    return settings_;
  }
  void set(const zzplatform::SystemProxySettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
  }
  // Both schemes through an http proxy on 127.0.0.1:port.
  void setLocalProxy(int port) {
    zzplatform::SystemProxySettings settings;
    settings.http = {"http", "127.0.0.1", port, "", ""};
    settings.https = {"http", "127.0.0.1", port, "", ""};
    set(settings);
  }
  int reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  zzplatform::SystemProxySettings settings_;
  int reads_ = 0;
};

}  // namespace zevado::testing
