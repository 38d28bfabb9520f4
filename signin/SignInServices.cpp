#include "signin/SignInServices.h"

#include <memory>

#include "app/ApplicationContext.h"
#include "signin/ControllerSignInLibrary.h"
#include "signin/UserProfile.h"

namespace zzsignin {

void installSignInServices(zzapp::ContextServices& services) {
  services.userProfile = [](zzapp::ApplicationContext& context) -> std::unique_ptr<zzapp::UserProfile> {
    UserProfileSettings settings;
    zzapp::ApplicationContext* owner = &context;
    settings.cdnBaseUrl = [owner] { return owner->config().getServiceBaseUrl(true); };
    settings.contextId = [owner] { return owner->config().getContextId(); };
    settings.locale = [owner] { return owner->locale(); };
    settings.proxyCredentials = [owner] { return owner->getProxyCredentials(); };
    settings.makeLibrary = ControllerSignInLibraryMaker();
    return std::make_unique<UserProfile>(std::move(settings));
  };
}

}  // namespace zzsignin
