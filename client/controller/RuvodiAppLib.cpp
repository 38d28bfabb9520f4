/*
 * Keeps the process's library object, configures the library through it and forwards operations to
 * the common library. SetConfig hands a configuration to the factory and then raises the
 * configured flag. Identity operations test that flag first, mostly by way of Guarded, which also
 * logs the outcome. Proxy operations and the token invalidation skip the test.
 */
#include "client/controller/RuvodiAppLib.h"

#include <mutex>
#include <utility>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibConfig.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

constexpr char kAppLibComponent[] = "RuvodiAppLib";

struct AppLibInstance {
  std::mutex mutex;
  std::shared_ptr<RuvodiAppLib> instance;
};

AppLibInstance& appLibInstance() {
  static auto* holder = new AppLibInstance();  // never freed: request threads may outlive exit
  return *holder;
}

}  // namespace

std::shared_ptr<RuvodiAppLib> RuvodiAppLib::GetInstance() {
  AppLibInstance& holder = appLibInstance();
  std::lock_guard<std::mutex> lock(holder.mutex);
  // Created under the lock, so threads racing for the first call all get the same object.
  if (!holder.instance) holder.instance = std::make_shared<RuvodiAppLib>();
  return holder.instance;
}

bool RuvodiAppLib::ResetInstance() {
  // Declared outside the locked block so that the old object, if this is its last owner, is
  // destroyed after the mutex is released.
  std::shared_ptr<RuvodiAppLib> previous;
  {
    AppLibInstance& holder = appLibInstance();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // The replacement goes in within the same locked step, so GetInstance hands out either the old
    // object or the new one.
    previous = std::exchange(holder.instance, std::make_shared<RuvodiAppLib>());
  }
  previous.reset();
  // Comes after the exchange: callers that fetch the instance while the factory is being reset
  // already get the unconfigured one, which refuses identity operations.
  return RuvodiLibFactory::Reset();
}

void RuvodiAppLib::InitSessionLogs(const std::string& appId, const std::string& appVersion) {
  // Held over both the logger lookup and the write, as RuvodiCommonLib::LogStatus does.
  std::lock_guard<std::mutex> lock(LogCallMutex());
  if (LoggerHandle logger = GetLogger(kAppLibComponent, appId, appVersion))
    logger.Info("-------- Initializing session logs --------");
}

APIStatusResult<SetConfigResultInternal> RuvodiAppLib::SetConfig(const RuvodiAppLibConfig& config) {
  APIStatusResult<SetConfigResultInternal> result;
  // Made before the configured test, so a refusal also carries a record, with operating mode 0.
  result.result = std::make_shared<SetConfigResultInternal>();
  if (configured_.load()) {
    result.status = make_error_code(kAlreadyConfigured);
    RuvodiLog(kAppLibComponent, kLogDebug, "", "%s", result.status.message().c_str());
    return result;
  }
  // Has to precede the log lines below, because the session log takes its name from the
  // application on the first line.
  InitSessionLogs(config.appId, config.appVersion);
  OSUtils::InitializePlatform();
  // The decided value, not config.environment, goes into the library configuration and the log.
  int environment = RuvodiLibConfig::DecideEnvironment(config.environment);

  std::string osName, osVersion;
  OSUtils::GetOSName(osName);
  OSUtils::GetOSVersion(osVersion);
  RuvodiLog(kAppLibComponent, kLogInfo, "", "%s: OS Name=%s, OS Version=%s", "SetConfig", osName.c_str(),
            osVersion.c_str());

  // An application that supplied no URL table gets a default-constructed one.
  auto libConfig = std::make_unique<RuvodiLibConfig>(
      config.clientId, config.clientSecret, config.clientScope, config.appId, config.appVersion,
      config.appProfileScope, kRuntimeMode, kLibraryVersion, osName, osVersion, environment,
      config.endpointBaseUrls.value_or(EndpointBaseUrls()));
  // Read before the move below, which leaves libConfig null. It is taken from the built
  // configuration, as the client in use may differ from config.clientId when the application's
  // triple was incomplete.
  std::string clientId = libConfig->GetClientId();
  RuvodiLibFactory::SetLibConfig(std::move(libConfig));
  result.result->operatingMode = 1;

  // Raised after the factory has taken the configuration, so an operation that passes the
  // configured test does not run ahead of it. Moving this line up would open that gap.
  configured_.store(true);
  RuvodiLog(kAppLibComponent, kLogInfo, "", "%s: LibVersion=%s, Environment=%d, RuntimeMode=%s", "SetConfig",
            kLibraryVersion, environment, kRuntimeMode);
  RuvodiLog(kAppLibComponent, kLogInfo, "",
            "SetConfig succeeded - %s: ClientID=%s, AppID=%s, AppVersion=%s, RuvodiRunMode=%ld", "SetConfig",
            clientId.c_str(), config.appId.c_str(), config.appVersion.c_str(), static_cast<long>(config.runMode));
  RuvodiLog(kAppLibComponent, kLogInfo, "", "%s: Config completed", "SetConfig");
  return result;
}

std::error_code RuvodiAppLib::SetAppRuntimeConfig(const AppRuntimeConfig& runtime) {
  RuvodiLibFactory::SetAppLocale(runtime);
  RuvodiLog(kAppLibComponent, kLogInfo, "", "%s: AppLocale=%s", "SetAppRuntimeConfig", runtime.appLocale.c_str());
  return make_error_code(kSuccess);
}

// Runs the operation on the common library if configured, and logs the status in both cases.
// Before configuration, DovAccessToken yields status 2 with a null record and the line
// "DovAccessToken Status: Not Configured".
template <typename Record, typename Operation>
APIStatusResult<Record> RuvodiAppLib::Guarded(const char* name, Operation operation) {
  APIStatusResult<Record> result;
  if (!configured_.load()) {
    result.status = make_error_code(kNotConfigured);
  } else {
    result = operation(RuvodiLibFactory::GetCommonLib());
  }
  RuvodiLibFactory::GetCommonLib().LogStatus(kAppLibComponent, name, result.status);
  return result;
}

APIStatusResult<GetDovAccessTokenApiResult> RuvodiAppLib::DovAccessToken(bool forceRefresh, bool throttling) {
  // Capturing by reference is enough, since Guarded calls the operation before it returns and does
  // not keep it.
  return Guarded<GetDovAccessTokenApiResult>("DovAccessToken", [&](RuvodiCommonLib& lib) {
    return lib.DovAccessTokenInternal(forceRefresh, throttling);
  });
}

CachedAccessTokenResult RuvodiAppLib::DovCachedAccessToken() {
  // Tested by hand because this result is not an APIStatusResult and does not fit Guarded; no
  // status line is written here.
  if (!configured_.load()) return {make_error_code(kNotConfigured), ""};
  return RuvodiLibFactory::GetCommonLib().DovCachedAccessToken();
}

APIStatusResult<GetDovContinueTokenApiResult> RuvodiAppLib::DovContinueToken(
    const std::string& accessToken, const std::string& targetClientId, const std::string& targetRedirectUri,
    const std::string& targetScope, const std::string& targetResponseType, bool throttling) {
  return Guarded<GetDovContinueTokenApiResult>("DovContinueToken", [&](RuvodiCommonLib& lib) {
    return lib.DovContinueToken(accessToken, targetClientId, targetRedirectUri, targetScope, targetResponseType,
                                throttling);
  });
}

APIStatusResult<GetPrincipalApiResult> RuvodiAppLib::GetPrincipal() {
  return Guarded<GetPrincipalApiResult>("GetPrincipal", [](RuvodiCommonLib& lib) { return lib.GetPrincipal(); });
}

APIStatusResult<ProcessAuthResultApiResult> RuvodiAppLib::ProcessAuthorizationResult(const WorkflowResult& result) {
  return Guarded<ProcessAuthResultApiResult>("ProcessAuthorizationResult", [&](RuvodiCommonLib& lib) {
    return lib.ProcessAuthorizationResult(result);
  });
}

std::error_code RuvodiAppLib::SetProxyCredentials(const std::string& userName, const std::string& password,
                                                  bool persist) {
  return RuvodiLibFactory::GetCommonLib().SetProxyCredentials(userName, password, persist);
}

APIStatusResult<GetProxyCredentialsApiResult> RuvodiAppLib::GetProxyCredentials() {
  return RuvodiLibFactory::GetCommonLib().GetProxyCredentials();
}

bool RuvodiAppLib::HandleTokenInvalidation() { return RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation(); }

InMemoryStorage& RuvodiAppLib::GetInMemoryStorage() { return RuvodiLibFactory::GetInMemoryStorage(); }

}  // namespace zaruz::ruvodi
