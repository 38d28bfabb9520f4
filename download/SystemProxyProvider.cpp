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
};

}  // namespace

IProxyProvider& systemProxyProvider() {
  static SystemProxyProvider* provider = new SystemProxyProvider();
  return *provider;
}

}  // namespace zevado
