#pragma once
// One asynchronous request of the controller, kept in its registry
// (RuvodiControllerMapHander) under its id for the registry's whole life:
// its callbacks, its counters, the workflow texts it announced, how to start
// a run, the future of its latest run, and (in its typed form) the results it
// produced.
//
// The registry's request-map mutex guards the workflow texts and the results;
// the counters are atomics, as runs, callbacks and lookups touch them from
// different threads; the latest run has a lock of its own, so that the
// controller's shutdown can wait for it while a continuation replaces it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/controller/APIStatusResult.h"
#include "client/controller/GetRuvodiProfileResult.h"
#include "client/controller/RuvodiApiResults.h"
#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodicontroller {

// Which result record a request produces.
enum ResultType : int32_t {
  kResultTypeProfile = 1,      // APIStatusResult<GetRuvodiProfileResult>: sign-in, local sign-out
  kResultTypeAccessToken = 2,  // APIStatusResult<GetDovAccessTokenApiResult>: access tokens
};

using ProfileApiResult = ruvodi::APIStatusResult<ruvodi::GetRuvodiProfileResult>;
using AccessTokenApiResult = ruvodi::APIStatusResult<ruvodi::GetDovAccessTokenApiResult>;

template <typename R>
struct ResultTypeOf;
template <>
struct ResultTypeOf<ProfileApiResult> {
  static constexpr ResultType value = kResultTypeProfile;
};
template <>
struct ResultTypeOf<AccessTokenApiResult> {
  static constexpr ResultType value = kResultTypeAccessToken;
};

class Request {
 public:
  using Callback = std::function<void(uint64_t requestId)>;
  // Starts a run on a new thread and hands back its future.
  using Launcher = std::function<std::future<void>()>;

  Request(ResultType type, uint64_t id, Callback dataCallback, Callback workflowCallback, int32_t api,
          Launcher launcher)
      : resultType_(type),
        id_(id),
        dataCallback_(std::move(dataCallback)),
        workflowCallback_(std::move(workflowCallback)),
        api_(api),
        launcher_(std::move(launcher)) {}
  virtual ~Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  ResultType GetResultType() const { return resultType_; }
  uint64_t GetId() const { return id_; }
  int32_t GetApi() const { return api_; }
  const Callback& GetDataCallback() const { return dataCallback_; }
  const Callback& GetWorkflowCallback() const { return workflowCallback_; }
  const Launcher& GetLauncher() const { return launcher_; }

  // True when the URL does not lead through the identity service's jump path.
  static bool LacksJumpPath(const std::string& url) { return url.find("/dov/jump/") == std::string::npos; }

  // Nothing in the library sets a spinner; NotifyWorkflow clears both.
  Callback spinnerCallback;
  std::atomic<bool> spinner{false};
  std::atomic<bool> dataNotificationEnabled{true};

  std::atomic<int32_t> runCount{0};
  std::atomic<int32_t> dataNotificationCount{0};
  std::atomic<int32_t> resultFetchCount{0};
  std::atomic<int32_t> workflowNotificationCount{0};
  std::atomic<int32_t> workflowFetchCount{0};

  // The workflow result a continuation keeps for the request's next run.
  void SetStoredWorkflowResult(std::unique_ptr<ruvodi::internal::WorkflowResult> result) {
    std::lock_guard<std::mutex> lock(storedMutex_);
    storedWorkflowResult_ = std::move(result);
  }
  // A copy, or null when none is stored.
  std::unique_ptr<ruvodi::internal::WorkflowResult> GetStoredWorkflowResult() const {
    std::lock_guard<std::mutex> lock(storedMutex_);
    return storedWorkflowResult_ ? std::make_unique<ruvodi::internal::WorkflowResult>(*storedWorkflowResult_)
                                 : nullptr;
  }

 private:
  friend class RuvodiControllerMapHander;

  const ResultType resultType_;
  const uint64_t id_;
  const Callback dataCallback_;
  const Callback workflowCallback_;
  const int32_t api_;
  const Launcher launcher_;
  std::vector<std::string> workflows_;  // under the registry's request-map mutex
  std::mutex runMutex_;
  std::shared_future<void> latestRun_;  // under runMutex_
  mutable std::mutex storedMutex_;
  std::unique_ptr<ruvodi::internal::WorkflowResult> storedWorkflowResult_;  // under storedMutex_
};

template <typename R>
class TypedRequest : public Request {
 public:
  TypedRequest(uint64_t id, Callback dataCallback, Callback workflowCallback, int32_t api, Launcher launcher)
      : Request(ResultTypeOf<R>::value, id, std::move(dataCallback), std::move(workflowCallback), api,
                std::move(launcher)) {}

 private:
  friend class RuvodiControllerMapHander;
  std::vector<std::shared_ptr<R>> results_;  // under the registry's request-map mutex
};

}  // namespace zaruz::ruvodicontroller
