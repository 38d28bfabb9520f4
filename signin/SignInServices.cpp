#include "signin/SignInServices.h"

#include <memory>

#include "app/ApplicationContext.h"
#include "signin/ControllerSignInLibrary.h"
#include "signin/UserProfile.h"

namespace zzsignin {

void installSignInServices(zzapp::ContextServices& services) {
  // Without the library's controller nothing could sign in: the inert
  // stand-in answers at once instead of after the readiness wait.
  if (!ControllerSignInLibraryAvailable()) return;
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
