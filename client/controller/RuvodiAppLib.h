#pragma once
// The library object through which the controller reaches everything below
// it. It configures the library once (SetConfig: session log, environment,
// operating-system facts, the internal configuration handed to the factory),
// takes the application's run-time settings, and forwards the identity and
// proxy operations to RuvodiCommonLib. The identity operations are refused
// with 2 ("Not Configured") until SetConfig has succeeded, and each logs its
// status ("<operation> Status: <message>"); the proxy operations and the
// token invalidation work before.
//
// One instance per process, behind a shared pointer: ResetInstance installs a
// new, unconfigured one and resets the library, while a caller that still
// holds the previous one finishes its call on it.

#include <atomic>
#include <memory>
#include <string>
#include <system_error>

#include "client/controller/APIStatusResult.h"
#include "client/controller/AppRuntimeConfig.h"
#include "client/controller/RuvodiApiResults.h"
#include "client/controller/RuvodiAppLibConfig.h"
#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodi {

namespace internal {
class InMemoryStorage;
}

class RuvodiAppLib {
 public:
  static constexpr char kLibraryVersion[] = "1.27.0.11";
  static constexpr char kRuntimeMode[] = "NAMED_USER_ONLINE";

  static std::shared_ptr<RuvodiAppLib> GetInstance();
  // A new unconfigured instance, then the library's reset: true when the
  // library had a factory to reset.
  static bool ResetInstance();

  // Opens the session log (named after the application on the library's
  // first log line) and writes its first line.
  void InitSessionLogs(const std::string& appId, const std::string& appVersion);
  // Once: status 0 and operating mode 1. Again: 3 ("Already Configured"),
  // operating mode 0, the first configuration kept.
  APIStatusResult<SetConfigResultInternal> SetConfig(const RuvodiAppLibConfig& config);
  // Stores the locale record (no configured check); always 0.
  std::error_code SetAppRuntimeConfig(const AppRuntimeConfig& runtime);

  // The identity operations of RuvodiCommonLib, refused with 2 and no record
  // (an empty answer for the cached token) until SetConfig has succeeded.
  APIStatusResult<GetDovAccessTokenApiResult> DovAccessToken(bool forceRefresh, bool throttling);
  CachedAccessTokenResult DovCachedAccessToken();
  APIStatusResult<GetDovContinueTokenApiResult> DovContinueToken(const std::string& accessToken,
                                                                 const std::string& targetClientId,
                                                                 const std::string& targetRedirectUri,
                                                                 const std::string& targetScope,
                                                                 const std::string& targetResponseType,
                                                                 bool throttling);
  APIStatusResult<GetPrincipalApiResult> GetPrincipal();
  APIStatusResult<ProcessAuthResultApiResult> ProcessAuthorizationResult(const internal::WorkflowResult& result);

  std::error_code SetProxyCredentials(const std::string& userName, const std::string& password, bool persist);
  APIStatusResult<GetProxyCredentialsApiResult> GetProxyCredentials();
  // The library's sign-out after the identity service refused the stored
  // device token. Like the proxy operations it needs no configuration: the
  // clean-up is local and must not be refused when a refusal arrives between
  // a reset and the next configuration. Always true.
  bool HandleTokenInvalidation();
  internal::InMemoryStorage& GetInMemoryStorage();

  bool IsConfigured() const { return configured_.load(); }

  RuvodiAppLib() = default;
  RuvodiAppLib(const RuvodiAppLib&) = delete;
  RuvodiAppLib& operator=(const RuvodiAppLib&) = delete;

 private:
  // The operation's outcome, or 2 without a record before the configuration;
  // the status is logged under the operation's name.
  template <typename Record, typename Operation>
  APIStatusResult<Record> Guarded(const char* name, Operation operation);

  std::atomic<bool> configured_{false};
};

}  // namespace zaruz::ruvodi
