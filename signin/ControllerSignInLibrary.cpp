/*
 * Adapts the client library's controller to the SignInLibrary interface. Most calls go straight to
 * the one controller that each adapter owns; the others reshape the controller's status-and-result
 * answers into the interface's own forms. The adapter class is local to this code and is handed
 * out by a maker function as a pointer to the interface.
 */
#include "signin/ControllerSignInLibrary.h"

#include "client/controller/RuvodiController.h"

namespace zzsignin {

namespace {

class ControllerSignInLibrary : public SignInLibrary {
 public:
  explicit ControllerSignInLibrary(const zaruz::ruvodi::RuvodiAppLibConfig& config) : controller_(config) {}

  void InitializeProfileUpdates(Callback dataCallback, Callback workflowCallback) override {
    controller_.InitializeProfileUpdates(std::move(dataCallback), std::move(workflowCallback));
  }
  void InitializeWorkflows(const zaruz::ruvodi::AppRuntimeConfig& runtime, bool startWatcher) override {
    controller_.InitializeWorkflows(runtime, startWatcher);
  }
  uint64_t SignInWithoutSpinner() override { return controller_.SignInWithoutSpinner(); }
  std::string GetWorkflow(uint64_t requestId) override { return controller_.GetWorkflow(requestId); }
  uint64_t GetDovAccessToken(Callback dataCallback, Callback workflowCallback, bool forceRefresh) override {
    return controller_.GetDovAccessToken(std::move(dataCallback), std::move(workflowCallback), forceRefresh);
  }
  // The controller has one name for asking for a token and for reading the outcome; passing the
  // request id alone picks the reading overload.
  AccessTokenOutcome GetDovAccessTokenOutcome(uint64_t requestId) override {
    auto stored = controller_.GetDovAccessToken(requestId);
    AccessTokenOutcome outcome;
    outcome.status = stored.status;
    // The status is passed on either way, but the answer is filled in only when the controller
    // holds a result, so callers should test hasResult before using it.
    if (stored.result) {
      outcome.hasResult = true;
      outcome.answer = stored.result->answer;
    }
    return outcome;
  }
  // Only the status is handed on; anything else in the controller's answer is dropped.
  std::error_code ProcessAuthorizationResultSync(const zaruz::ruvodi::internal::WorkflowResult& result) override {
    return controller_.ProcessAuthorizationResultSync(result).status;
  }
  void ContinueRequestAfterWorkflow(const zaruz::ruvodi::internal::WorkflowResult& result) override {
    controller_.ContinueRequestAfterWorkflow(result);
  }
  std::error_code GetSignInStatus() override { return controller_.GetCurrentSignInResult().status; }
  bool GetLastTokenRequestFailure(TokenRequestFailure& failure) override {
    return controller_.GetLastTokenRequestFailure(failure.httpStatus, failure.errorCode, failure.logFile);
  }
  std::string GetCurrentUserGuid() override { return controller_.GetCurrentUserGuid(); }
  bool HasDeviceToken() override { return controller_.HasDeviceToken(); }
  std::pair<std::error_code, std::string> GetDeviceId() override { return controller_.GetDeviceId(); }
  std::error_code SetProxyCredentials(const std::string& userName, const std::string& password,
                                      bool persist) override {
    return controller_.SetProxyCredentials(userName, password, persist);
  }
  bool GetProxyCredentials(std::string& userName, std::string& password) override {
    auto stored = controller_.GetProxyCredentials();
    // On false both output strings keep what the caller had in them, and the controller's status
    // is not reported.
    if (!stored.result) return false;
    userName = stored.result->userName;
    password = stored.result->password;
    return true;
  }

 private:
  zaruz::ruvodicontroller::RuvodiController controller_;
};

}  // namespace

// Nothing is built until the returned function is called; each call then makes a new adapter with
// a controller of its own, owned by the caller.
SignInLibraryMaker ControllerSignInLibraryMaker() {
  return [](const zaruz::ruvodi::RuvodiAppLibConfig& config) -> std::unique_ptr<SignInLibrary> {
    return std::make_unique<ControllerSignInLibrary>(config);
  };
}

bool ControllerSignInLibraryAvailable() { return true; }

}  // namespace zzsignin

