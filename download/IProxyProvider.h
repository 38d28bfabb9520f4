#pragma once
// Where the engine learns the system proxy settings. The proxy manager of a
// download takes a snapshot when it is made and again on refresh (a paused
// download that resumes gets a fresh one), and hands every request a copy;
// a request with no proxy for its scheme goes direct, never through a proxy
// the HTTP library would pick up by itself.

#include <string>

#include "platform/SystemProxy.h"

namespace zevado {

class IProxyProvider {
 public:
  virtual ~IProxyProvider() = default;
  // The settings as they are now. Any thread; never blocks on the network.
  virtual zzplatform::SystemProxySettings currentSettings() = 0;
  // Where the system decides per address (a desktop session's resolver): the
  // settings for a request to `url`, true; false when the snapshot applies.
  // Any thread; may block while a resolver reads an automatic configuration.
  virtual bool settingsFor(const std::string& url, zzplatform::SystemProxySettings& out) {
    (void)url;
    (void)out;
    return false;
  }
};

// The platform's settings (zzplatform::SystemProxy's rule: the desktop
// session's resolver per request where there is one, else the environment).
IProxyProvider& systemProxyProvider();

}  // namespace zevado
