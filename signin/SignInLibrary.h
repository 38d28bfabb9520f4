#pragma once
// The calls the sign-in wrapper makes on the client library's controller,
// so that the wrapper's tests can script the library's callbacks. The real
// one is ControllerSignInLibrary; see RuvodiController for the semantics.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "client/controller/AppRuntimeConfig.h"
#include "client/controller/RuvodiAppLibConfig.h"
#include "client/identity/WorkflowResult.h"

namespace zzsignin {

class SignInLibrary {
 public:
  using Callback = std::function<void(uint64_t requestId)>;

  // An access-token request's stored outcome: the status, and the token
  // answer when the request left a result record.
  struct AccessTokenOutcome {
    std::error_code status;
    bool hasResult = false;
    std::string answer;
  };

  // The latest token request the library saw fail: the answer's HTTP status
  // (0 without an answer), the identity service's error code ("" when it
  // gave none or none that is a plain identifier) and the library's log file.
  struct TokenRequestFailure {
    int httpStatus = 0;
    std::string errorCode;
    std::string logFile;
  };

  virtual ~SignInLibrary() = default;

  virtual void InitializeProfileUpdates(Callback dataCallback, Callback workflowCallback) = 0;
  virtual void InitializeWorkflows(const zaruz::ruvodi::AppRuntimeConfig& runtime, bool startWatcher) = 0;
  virtual uint64_t SignInWithoutSpinner() = 0;
  virtual std::string GetWorkflow(uint64_t requestId) = 0;
  virtual uint64_t GetDovAccessToken(Callback dataCallback, Callback workflowCallback, bool forceRefresh) = 0;
  virtual AccessTokenOutcome GetDovAccessTokenOutcome(uint64_t requestId) = 0;
  virtual std::error_code ProcessAuthorizationResultSync(const zaruz::ruvodi::internal::WorkflowResult& result) = 0;
  virtual void ContinueRequestAfterWorkflow(const zaruz::ruvodi::internal::WorkflowResult& result) = 0;
  // The outcome of the latest sign-in the library finished: success, or
  // why it ended signed out (a refused device token, the network, ...).
  virtual std::error_code GetSignInStatus() = 0;
  // False when the latest token request did not fail.
  virtual bool GetLastTokenRequestFailure(TokenRequestFailure& failure) = 0;
  virtual std::string GetCurrentUserGuid() = 0;
  virtual bool HasDeviceToken() = 0;
  virtual std::pair<std::error_code, std::string> GetDeviceId() = 0;
  virtual std::error_code SetProxyCredentials(const std::string& userName, const std::string& password,
                                              bool persist) = 0;
  // False when the controller returned no result record.
  virtual bool GetProxyCredentials(std::string& userName, std::string& password) = 0;
};

// Makes the library from the configuration record; null when none can be made.
using SignInLibraryMaker = std::function<std::unique_ptr<SignInLibrary>(const zaruz::ruvodi::RuvodiAppLibConfig&)>;

}  // namespace zzsignin
