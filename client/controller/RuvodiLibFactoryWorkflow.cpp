// The factory's makers of the web-workflow objects.

#include "client/controller/LibraryIdentityCollaborators.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi {

// The conditional yields a string of its own, so the connector does not depend on the
// configuration staying in place.
std::unique_ptr<internal::GUXWebAPIConnector> RuvodiLibFactory::MakeGUXWebAPIConnector() {
  const auto config = GetLibConfig();
  return std::make_unique<internal::GUXWebAPIConnector>(config ? config->GetWorkflowServiceUrl() : std::string());
}

std::unique_ptr<internal::NUWorkflowMgrTexts> RuvodiLibFactory::MakeNUWorkflowMgrTexts() {
  const auto config = GetLibConfig();
  if (!config) return nullptr;
  auto texts = std::make_unique<internal::NUWorkflowMgrTexts>();
  texts->appId = config->GetAppId();
  texts->appVersion = config->GetAppVersion();
  texts->runtimeMode = config->GetRuntimeMode();
  texts->libVersion = config->GetLibVersion();
  // The run-time settings are set apart from the configuration, so they may still be absent here;
  // the three locale texts then stay empty.
  if (const auto runtime = GetAppRuntimeConfig()) {
    texts->locale = runtime->appLocale;
    texts->appNameForLocale = runtime->appName;
    texts->appVersionForLocale = runtime->appVersion;
  }
  texts->osName = config->GetOSName();
  texts->osVersion = config->GetOSVersion();
  internal::GetDeviceIdentifier(0, texts->deviceId);
  internal::OSUtils::GetUserDeviceHash(texts->osUserId);
  // The placeholder needs both a failed call and an empty name; a name that was filled in despite
  // a failure is kept.
  if (internal::OSUtils::GetMachineName(texts->deviceName) != 0 && texts->deviceName.empty()) {
    texts->deviceName = "unknown-machine";
  }
  texts->clientId = config->GetClientId();
  const auto endpoints = MakeEndpointConfig();
  // Plain concatenation adds no slash, so the base URL and the path must fit together as they are.
  texts->authorizeUrl = endpoints->GetDovBaseUrl() + endpoints->GetDovAuthorizePath();
  texts->scope = config->GetClientScope();
  texts->redirectUri = config->GetRedirectUri();
  // A snapshot: later changes of the library state do not reach these texts.
  texts->launchState = GetLibraryState();
  texts->appProfileScope = config->GetAppProfileScope();
  return texts;
}

// Without texts there is no configuration, so this stops before a connector with an empty URL is
// made. The texts are moved into the implementation, which then owns them together with the new
// connector.
std::unique_ptr<internal::NUWorkflowMgr> RuvodiLibFactory::MakeNUWorkflowMgr(
    const internal::IdentityCollaborators& collaborators) {
  auto texts = MakeNUWorkflowMgrTexts();
  if (!texts) return nullptr;
  return std::make_unique<internal::NUWorkflowMgr>(
      std::make_unique<internal::NUWorkflowMgrImpl>(std::move(*texts), MakeGUXWebAPIConnector(), collaborators));
}

std::unique_ptr<internal::NUWorkflowMgr> RuvodiLibFactory::MakeNUWorkflowMgr() {
  return MakeNUWorkflowMgr(LibraryIdentityCollaborators());
}

}  // namespace zaruz::ruvodi
