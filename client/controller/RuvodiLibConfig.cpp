/*
 * Builds the library's configuration record in one pass: it copies the application's values,
 * replaces an incomplete client, then derives the service addresses and the user agent. The order
 * matters, because the client fallback reads the default tables and the addresses come from the
 * endpoint object made in the initializer list. DecideEnvironment is independent of any record and
 * yields the environment number to build one with.
 */
#include "client/controller/RuvodiLibConfig.h"

#include "client/identity/EnvironmentSelection.h"
#include "client/platform/LogCall.h"
#include "client/platform/TimeTexts.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

// The library's own client, used when the application names none completely.
constexpr char kDefaultClientId[] = "ruvodi_refapp1";
constexpr char kDefaultClientScope[] = "openid,ZaruzID";
// Build settings (client/CMakeLists.txt); never logged.
constexpr char kDefaultClientSecret[] = ZZ_CLIENT_DEFAULT_CLIENT_SECRET;
constexpr char kDefaultRedirectUri[] = ZZ_CLIENT_DEFAULT_REDIRECT_URI;

}  // namespace

RuvodiLibConfig::RuvodiLibConfig(const std::string& clientId, const std::string& clientSecret,
                                 const std::string& clientScope, const std::string& appId,
                                 const std::string& appVersion, const std::string& appProfileScope,
                                 const std::string& runtimeMode, const std::string& libVersion,
                                 const std::string& osName, const std::string& osVersion, int environment,
                                 const EndpointBaseUrls& baseUrls)
    : clientId_(clientId),
      clientSecret_(clientSecret),
      clientScope_(clientScope),
      appId_(appId),
      appVersion_(appVersion),
      appProfileScope_(appProfileScope),
      runtimeMode_(runtimeMode),
      libVersion_(libVersion),
      osName_(osName),
      osVersion_(osVersion),
      environment_(environment),
      endpointConfig_(std::make_unique<ZaruzEndpointConfig>(environment, baseUrls)) {
  // Must run before the fallback below, which reads these tables. All five environments get the
  // same client.
  for (int id = 1; id <= 5; ++id) {
    defaultClientIds_[id] = kDefaultClientId;
    defaultClientSecrets_[id] = kDefaultClientSecret;
    defaultClientScopes_[id] = kDefaultClientScope;
  }
  redirectUri_ = kDefaultRedirectUri;
  // An incomplete client is replaced whole: its parts belong together.
  if (clientId_.empty() || clientSecret_.empty() || clientScope_.empty()) {
    // The environment has to be 1 to 5 here: operator[] would add an empty entry for any other
    // number and leave the client empty.
    clientId_ = defaultClientIds_[environment_];
    clientSecret_ = defaultClientSecrets_[environment_];
    clientScope_ = defaultClientScopes_[environment_];
  }
  workflowServiceUrl_ = endpointConfig_->GetWorkflowServiceBaseUrl();
  dovHost_ = endpointConfig_->GetDovBaseUrl();
  ingestUrl_ = endpointConfig_->GetIngestUrl();
  // The time is taken once, so the text stays the same for the life of the record.
  userAgent_ = "Ruvodi Client/" + libVersion_ + " (" + osName_ + "/" + osVersion_ + ") [" +
               GetCurrentLocalTimeString() + "]";
}

// Only kEnvironmentDiscover leads to the override lookup; for any other number the override is not
// consulted.
int RuvodiLibConfig::DecideEnvironment(int applicationEnvironment) {
  if (applicationEnvironment != kEnvironmentDiscover) return NormalizeEnvironment(applicationEnvironment);
  RuvodiLog("RuvodiAppLib", kLogInfo, "", "%s: Discovering environment", "SetConfig");
  int environment = kEnvironmentProd;
  // Set again on failure, so the result does not depend on what a failed read left in the
  // variable.
  if (!ReadEnvironmentOverride(environment)) environment = kEnvironmentProd;
  return environment;
}

}  // namespace zaruz::ruvodi
