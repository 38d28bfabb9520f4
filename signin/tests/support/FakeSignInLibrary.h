#pragma once
// A scripted stand-in for the client library's controller: it keeps the
// default callbacks, answers the sign-in and access-token requests as the
// test sets, records what the wrapper handed it, and calls callbacks on
// threads of its own that it joins when it is destroyed.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/controller/RuvodiStatusCode.h"
#include "signin/SignInLibrary.h"

namespace zzsignin::testing {

class FakeSignInLibrary : public SignInLibrary {
 public:
  // What the fake does; set before the wrapper starts it.
  struct Script {
    // At InitializeWorkflows: "data" calls the data callback, a workflow text
    // calls the workflow callback with it, "" answers nothing.
    std::string readiness = "data";
    // The sign-in request's workflow; "" answers nothing, "data" calls the
    // data callback (somebody is signed in).
    std::string signInWorkflow;
    std::error_code processStatus;
    // After ContinueRequestAfterWorkflow: call the data callback.
    bool completeSignIn = true;
    // ... or, when this is not empty, call the workflow callback with it
    // (the library shows the sign-in again: the device token was refused).
    std::string continuedWorkflow;
    // What the finished sign-in reports.
    std::error_code signInStatus;
    // The latest failed token request the library reports, when set.
    bool tokenRequestFailed = false;
    TokenRequestFailure tokenRequestFailure;
    // The access-token request: answer through its data callback with this.
    bool answerAccessToken = true;
    AccessTokenOutcome accessToken;
    std::string userGuid;
    bool hasDeviceToken = false;
    std::pair<std::error_code, std::string> deviceId{std::error_code(), "device-1"};
  };

  explicit FakeSignInLibrary(Script script) : script_(std::move(script)) {}
  ~FakeSignInLibrary() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  void InitializeProfileUpdates(Callback dataCallback, Callback workflowCallback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = std::move(dataCallback);
    workflow_ = std::move(workflowCallback);
  }
  void InitializeWorkflows(const zaruz::ruvodi::AppRuntimeConfig& runtime, bool startWatcher) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runtime_ = runtime;
      watcher_ = startWatcher;
    }
    if (script_.readiness == "data") {
      later(data_, 1);
    } else if (!script_.readiness.empty()) {
      workflowAnswer(1, script_.readiness);
    }
  }
  uint64_t SignInWithoutSpinner() override {
    ++signInRequests_;
    if (script_.signInWorkflow == "data") {
      later(data_, 2);
    } else if (!script_.signInWorkflow.empty()) {
      workflowAnswer(2, script_.signInWorkflow);
    }
    return 2;
  }
  std::string GetWorkflow(uint64_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return workflows_[requestId];
  }
  uint64_t GetDovAccessToken(Callback dataCallback, Callback, bool forceRefresh) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      forceRefresh_ = forceRefresh;
    }
    if (script_.answerAccessToken) later(dataCallback, 3);
    return 3;
  }
  AccessTokenOutcome GetDovAccessTokenOutcome(uint64_t) override { return script_.accessToken; }
  std::error_code ProcessAuthorizationResultSync(const zaruz::ruvodi::internal::WorkflowResult& result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    processed_.push_back(result.GetResponse());
    return script_.processStatus;
  }
  void ContinueRequestAfterWorkflow(const zaruz::ruvodi::internal::WorkflowResult& result) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      continued_.push_back(result.GetId() + "|" + result.GetInstanceId() + "|" + result.GetVersion() + "|" +
                          result.GetType() + "|" + result.GetResponse());
    }
    if (!script_.continuedWorkflow.empty()) {
      workflowAnswer(2, script_.continuedWorkflow);
    } else if (script_.completeSignIn) {
      later(data_, 2);
    }
  }
  std::error_code GetSignInStatus() override { return script_.signInStatus; }
  bool GetLastTokenRequestFailure(TokenRequestFailure& failure) override {
    if (!script_.tokenRequestFailed) return false;
    failure = script_.tokenRequestFailure;
    return true;
  }
  std::string GetCurrentUserGuid() override { return script_.userGuid; }
  bool HasDeviceToken() override { return script_.hasDeviceToken; }
  std::pair<std::error_code, std::string> GetDeviceId() override { return script_.deviceId; }
  std::error_code SetProxyCredentials(const std::string& userName, const std::string& password,
                                      bool persist) override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_ = userName + ":" + password + (persist ? ":saved" : ":session");
    return {};
  }
  bool GetProxyCredentials(std::string& userName, std::string& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (proxy_.empty()) return false;
    userName = proxy_.substr(0, proxy_.find(':'));
    password = "stored";
    return true;
  }

  // A workflow callback the library makes on its own (a network condition).
  void workflowAnswer(uint64_t requestId, const std::string& workflow) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workflows_[requestId] = workflow;
    }
    later(workflow_, requestId);
  }

  std::vector<std::string> processed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return processed_;
  }
  std::vector<std::string> continued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return continued_;
  }
  zaruz::ruvodi::AppRuntimeConfig runtime() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runtime_;
  }
  bool forceRefresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forceRefresh_;
  }
  int signInRequests() const { return signInRequests_.load(); }
  std::string proxy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxy_;
  }

 private:
  void later(const Callback& callback, uint64_t requestId) {
    if (!callback) return;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([callback, requestId] { callback(requestId); });
  }

  Script script_;
  std::mutex mutex_;
  Callback data_;
  Callback workflow_;
  std::map<uint64_t, std::string> workflows_;
  std::vector<std::thread> threads_;
  std::vector<std::string> processed_;
  std::vector<std::string> continued_;
  zaruz::ruvodi::AppRuntimeConfig runtime_;
  bool watcher_ = false;
  bool forceRefresh_ = false;
  std::string proxy_;
  std::atomic<int> signInRequests_{0};
};

// A maker that makes the fake with the script and leaves a pointer to it in
// `made` (owned by the wrapper), plus the configuration it was given.
struct FakeSignInLibraryMaker {
  FakeSignInLibrary::Script script;
  FakeSignInLibrary* made = nullptr;
  zaruz::ruvodi::RuvodiAppLibConfig config;

  SignInLibraryMaker maker() {
    return [this](const zaruz::ruvodi::RuvodiAppLibConfig& given) -> std::unique_ptr<SignInLibrary> {
      config = given;
      auto fake = std::make_unique<FakeSignInLibrary>(script);
      made = fake.get();
      return fake;
    };
  }
};

// A sign-in workflow as the library delivers it.
inline std::string SignInWorkflowText(const std::string& entryUrl, const std::string& id = "voriro_auth_workflow",
                                      const std::string& type = "EMBEDDED_BROWSER_AUTH_WORKFLOW") {
  return "{\"id\":\"" + id + "\",\"type\":\"" + type + "\",\"entryUrl\":\"" + entryUrl +
         "\",\"instanceId\":\"inst-9\",\"version\":\"3\",\"interceptUrl\":\"https://intercept.example/done\"}";
}

}  // namespace zzsignin::testing
