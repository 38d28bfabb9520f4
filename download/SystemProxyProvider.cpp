/*
 * Passes proxy questions to zzplatform::SystemProxy through one shared object that is made on
 * first use and never deleted.
 */
#include "download/IProxyProvider.h"

namespace zevado {

namespace {

class SystemProxyProvider final : public IProxyProvider {
 public:
  zzplatform::SystemProxySettings currentSettings() override {
    zzplatform::SystemProxySettings settings;
    zzplatform::SystemProxy::GetSettings(&settings);
    return settings;
  }
  bool settingsFor(const std::string& url, zzplatform::SystemProxySettings& out) override {
    // Only a desktop source is asked per URL; for another source out is left unchanged.
    if (std::string(zzplatform::SystemProxy::SourceName()) != "desktop") return false;
    return zzplatform::SystemProxy::GetSettingsFor(url, &out);
  }
};

}  // namespace

IProxyProvider& systemProxyProvider() {
  static SystemProxyProvider* provider = new SystemProxyProvider();
  return *provider;
}

}  // namespace zevado
