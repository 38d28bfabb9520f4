#pragma once
// Where the engine learns the system proxy settings. The proxy manager of a
// download takes a snapshot when it is made and again on refresh (a paused
// download that resumes gets a fresh one), and hands every request a copy;
// a request with no proxy for its scheme goes direct, never through a proxy
// the HTTP library would pick up by itself.

#include "platform/SystemProxy.h"

namespace zevado {

class IProxyProvider {
 public:
  virtual ~IProxyProvider() = default;
  // The settings as they are now. Any thread; never blocks on the network.
  virtual zzplatform::SystemProxySettings currentSettings() = 0;
};

// The platform's settings (the process's proxy environment).
IProxyProvider& systemProxyProvider();

}  // namespace zevado
